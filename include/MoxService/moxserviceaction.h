#ifndef MOXSERVICEACTION_H
#define MOXSERVICEACTION_H

#include "moxservice_export.h"

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

class MoxService;
class MoxServiceActionPrivate;
class QDataStream;

/// An explicitly shared pointer to a service; null means no service.
using MoxServicePtr = QExplicitlySharedDataPointer<MoxService>;

/**
 * One desktop action of a service: an extra command a launcher offers beside the
 * service's main command ("New Window", "Open in Private Mode"), or a separator between
 * such entries.
 *
 * A value class with implicit sharing: copies are cheap and share their data until one
 * of them is changed. Like any Qt value class, one object must not be used from two
 * threads at once; separate copies may.
 */
class MOXSERVICE_EXPORT MoxServiceAction
{
public:
    /// An empty action: no name, invalid data(), not a separator, null service().
    MoxServiceAction();
    /**
     * @param name the action's identifier from the desktop file ("_SEPARATOR_" for a separator)
     * @param text the label shown to the user
     * @param icon the icon name or path
     * @param exec the command line
     * @param noDisplay whether launchers should hide the action
     * @param service the service the action belongs to (may be null)
     */
    MoxServiceAction(const QString &name, const QString &text, const QString &icon, const QString &exec, bool noDisplay,
                     const MoxServicePtr &service);
    /// Shares @p other's data until one of the two is changed.
    MoxServiceAction(const MoxServiceAction &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxServiceAction(MoxServiceAction &&other) noexcept;
    /// Shares @p other's data until one of the two is changed.
    MoxServiceAction &operator=(const MoxServiceAction &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxServiceAction &operator=(MoxServiceAction &&other) noexcept;
    /// Releases this copy's share of the data.
    ~MoxServiceAction();

    /// Free data; actions read from desktop files hold a QVariantMap of their group's other keys.
    QVariant data() const;
    /// Replaces data() of this copy only.
    void setData(const QVariant &userData);

    /// The identifier from the desktop file's Actions list.
    QString name() const;
    /// The label in the user's language (the best translation of the group's Name).
    QString text() const;
    /// The icon name or path; empty when none.
    QString icon() const;
    /// The action's command line; empty for a separator.
    QString exec() const;
    /// Whether launchers should hide the action.
    bool noDisplay() const;
    /// True when the name is exactly "_SEPARATOR_".
    bool isSeparator() const;
    /**
     * The service the action belongs to. For actions of a service this is a copy of the
     * service made when its actions were read, not the owning object itself. Null for an
     * action made without one, or read from a stream and not yet linked.
     */
    MoxServicePtr service() const;

    /**
     * A key of data() (when it is a map), converted to @p type: strings are converted on
     * demand ("true" gives the bool true). Asking for QMetaType::QString returns the
     * stored value as it is. An absent key gives an invalid QVariant.
     */
    QVariant property(const QString &name, QMetaType::Type type) const;

private:
    friend class MoxService;
    friend class MoxServicePrivate;
    friend MOXSERVICE_EXPORT QDataStream &operator>>(QDataStream &stream, MoxServiceAction &action);
    friend MOXSERVICE_EXPORT QDataStream &operator<<(QDataStream &stream, const MoxServiceAction &action);

    // Points the action at the service it belongs to (used when a service links its actions).
    MOXSERVICE_NO_EXPORT void attachService(const MoxServicePtr &service);

    QSharedDataPointer<MoxServiceActionPrivate> d;
};

/// Writes the action's name, text, icon, exec, data and noDisplay (not its service).
MOXSERVICE_EXPORT QDataStream &operator<<(QDataStream &stream, const MoxServiceAction &action);
/// Reads what operator<< wrote. The service is not part of the record and is left as it
/// was (null for a default-constructed action). On corrupt input the stream's status is
/// set and the action holds what could be read.
MOXSERVICE_EXPORT QDataStream &operator>>(QDataStream &stream, MoxServiceAction &action);

#endif
