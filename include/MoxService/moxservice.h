#ifndef MOXSERVICE_H
#define MOXSERVICE_H

#include "moxcadexentry.h"
#include "moxservice_export.h"
#include "moxserviceaction.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <optional>

class MoxDesktopFile;
class MoxServicePrivate;
class QDataStream;

class MoxService;
/// An explicitly shared pointer to a service; null means no service.
using MoxServicePtr = QExplicitlySharedDataPointer<MoxService>;

/**
 * One installed application: the contents of a desktop-entry file whose Type is
 * "Application" or "Service", a record of the cache database, or a synthetic service
 * made from a name, a command and an icon.
 *
 * Services are reference counted and handed around as MoxServicePtr. A service is
 * read-only once built (but for the few setters below), so a MoxServicePtr may cross
 * threads; setters must not run while another thread reads the same service.
 *
 * Texts meant for the user (name(), genericName(), comment(), keywords(), the actions'
 * texts) are the best translations for the user's language; untranslatedName() and
 * untranslatedGenericName() are as written in the file.
 */
class MOXSERVICE_EXPORT MoxService : public MoxCadexEntry
{
public:
    /**
     * Reads the desktop file at @p entryPath. The result is invalid (isValid() false)
     * when the path is empty, the file is hidden or its TryExec program is missing (both
     * also mark it deleted), or when its Type is neither "Application" nor "Service".
     */
    explicit MoxService(const QString &entryPath);
    /**
     * Reads an already opened desktop file, which stays the caller's. An empty
     * @p entryPath means the file's own name.
     */
    explicit MoxService(const MoxDesktopFile *desktopFile, const QString &entryPath = QString());
    /// A valid application that names no file.
    MoxService(const QString &name, const QString &exec, const QString &icon);
    /// A copy of every field, including entry path, record offset and deleted mark.
    MoxService(const MoxService &other);
    /// Reads a service record; the stream stands after the record's type field. Internal.
    MOXSERVICE_NO_EXPORT MoxService(QDataStream &stream, int offset);
    /// Runs when the last MoxServicePtr lets go; the service's actions keep their own copy.
    ~MoxService() override;

    /// True when the Type is exactly "Application".
    bool isApplication() const;

    /// The command line (with its field codes, such as "%U").
    QString exec() const;
    /// The icon name or path; empty when none.
    QString icon() const;
    /// Whether the program runs in a terminal.
    bool terminal() const;
    /// Options for the terminal program; empty when none.
    QString terminalOptions() const;
    /// The working directory ("Path", with "~" expanded); empty when none.
    QString workingDirectory() const;
    /// The tooltip text in the user's language.
    QString comment() const;
    /// The generic name ("Web Browser") in the user's language.
    QString genericName() const;
    /// The generic name as written, not translated.
    QString untranslatedGenericName() const;
    /// The name as written, not translated.
    QString untranslatedName() const;
    /// The desktop file's name without directory and extension ("org.example.Viewer").
    QString desktopEntryName() const;
    /// Search words in the user's language, then the vendor keywords.
    QStringList keywords() const;
    /// The menu categories ("Utility", "TextEditor"), in file order; empty when none.
    QStringList categories() const;
    /// The id in the application menu ("dir-viewer.desktop"); empty for a service outside it.
    QString menuId() const;
    /// The desktop actions, separators included, in file order.
    QList<MoxServiceAction> actions() const;

    /**
     * The value of a key of the desktop group. "Terminal", "Keywords", "Categories",
     * "FormFactors" and "AllowAsDefault" come from their fields, whatever @p type asks
     * for. Other keys are converted from their stored string to @p type on demand.
     * An absent key gives an invalid QVariant.
     */
    QVariant property(const QString &name, QMetaType::Type type) const;
    /// property(name, type of T) as a T; QString is specialised to also answer the fixed
    /// fields ("Name", "Exec", "Icon", "Path", "DesktopEntryPath", ...).
    template<typename T>
    T property(const QString &name) const
    {
        return qvariant_cast<T>(property(name, static_cast<QMetaType::Type>(QMetaType::fromType<T>().id())));
    }

    /// True when the service is hidden: NoDisplay, or not meant for this desktop or platform.
    bool noDisplay() const;
    /// Whether the program should run as another user (see username()).
    bool substituteUid() const;
    /// The user to run as: "X-MOX-Username", else $ADMIN_ACCOUNT, else "root".
    QString username() const;
    /// The path of the documentation; empty when none.
    QString docPath() const;
    /// True when the command line accepts several files or URLs at once (%F, %U, %N, %D).
    bool allowMultipleFiles() const;
    /// Whether the program prefers the discrete graphics card.
    bool runOnDiscreteGpu() const;
    /// Whether the program reports its start-up; empty when the file does not say.
    std::optional<bool> startupNotify() const;
    /// The desktop entry name of the service this one stands in for; empty when none.
    QString aliasFor() const;
    /// The MIME types of the file that the MIME database knows, as written, in file order.
    QStringList mimeTypes() const;
    /// The URL schemes handled ("x-scheme-handler/<scheme>" types), in file order.
    QStringList schemeHandlers() const;
    /// schemeHandlers() followed by the further protocols of "X-MOX-Protocols".
    QStringList supportedProtocols() const;
    /// Whether OnlyShowIn/NotShowIn allow the current desktop ($XDG_CURRENT_DESKTOP).
    bool showInCurrentDesktop() const;
    /// Whether the service is meant for the running application's Qt platform.
    bool showOnCurrentPlatform() const;
    /// The path where a user-writable copy of this service belongs.
    QString locateLocal() const;

    /// Sets the menu id, and so the storage id.
    void setMenuId(const QString &menuId);
    /// Sets whether the program runs in a terminal; the entry path stays.
    void setTerminal(bool terminal);
    /// Replaces the terminal options; the entry path stays.
    void setTerminalOptions(const QString &options);
    /// An empty @p exec changes nothing; otherwise the service no longer names its file.
    void setExec(const QString &exec);
    /// An empty @p workingDir changes nothing; otherwise the service no longer names its file.
    void setWorkingDirectory(const QString &workingDir);
    /// Replaces the desktop actions.
    void setActions(const QList<MoxServiceAction> &actions);

    /**
     * Whether this service is offered for @p mimeTypeName. A service from the database
     * also answers for inherited types and associations; one built from a file only for
     * the types it lists. Unknown MIME types give false.
     */
    bool hasMimeType(const QString &mimeTypeName) const;

    /// The service whose desktop file has the path @p path; null when none.
    /// These lookups use the calling thread's database and may refresh it.
    static MoxServicePtr serviceByDesktopPath(const QString &path);
    /// The service with desktop entry name @p name ("org.example.Viewer"); null when none.
    static MoxServicePtr serviceByDesktopName(const QString &name);
    /// The service with menu id @p menuId ("org.example.Viewer.desktop"); null when none.
    static MoxServicePtr serviceByMenuId(const QString &menuId);
    /// The service with storage id @p storageId (a menu id, a path or a desktop name); null when none.
    static MoxServicePtr serviceByStorageId(const QString &storageId);
    /// Every service of the database; empty when it cannot be opened.
    static QList<MoxServicePtr> allServices();
    /**
     * The path under the user's applications directory where a new service should be
     * written: @p suggestedName ".desktop", or "-2", "-3", ... before the extension when
     * taken. @p menuId receives the chosen menu id; names in @p reservedMenuIds count as
     * taken. @p showInMenu has no influence.
     */
    static QString newServicePath(bool showInMenu, const QString &suggestedName, QString *menuId = nullptr,
                                  const QList<QString> *reservedMenuIds = nullptr);

private:
    /// A service without data: the separator placeholder of MoxServiceGroup::serviceEntries().
    MOXSERVICE_NO_EXPORT explicit MoxService(std::nullptr_t);
    /// The service's private data. Internal.
    MOXSERVICE_NO_EXPORT MoxServicePrivate *d_func() const;
    friend class MoxServicePrivate;
    friend class MoxServiceGroup;
};

/// A key of the desktop group as a string, including the fixed fields ("Name", "Exec",
/// "Icon", "Path", "DesktopEntryPath", ...); empty when the key is absent.
template<>
MOXSERVICE_EXPORT QString MoxService::property<QString>(const QString &name) const;

#endif
