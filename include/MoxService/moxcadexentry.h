#ifndef MOXCADEXENTRY_H
#define MOXCADEXENTRY_H

#include "moxservice_export.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>

#include <memory>

/// The kind of an entry, stored as qint32 at the head of every database record.
enum MoxCadexType {
    TypeEntry = 0,
    TypeService = 1,
    TypeMimeType = 6,
    TypeServiceGroup = 7,
    TypeSeparator = 10,
};

class MoxCadexEntryPrivate;
class QDataStream;

/**
 * Base of every object stored in the cache database (services, MIME-type entries,
 * service groups). Entries are reference counted and shared through
 * MoxCadexEntryPtr; they are read-only once built, so a pointer may cross threads.
 *
 * A default-constructed entry is "bare": it is not valid and counts as a separator.
 */
class MOXSERVICE_EXPORT MoxCadexEntry : public QSharedData
{
public:
    /// A bare entry without data: not valid, a separator; it has no type, path or name.
    MoxCadexEntry();
    /// Destroys the entry's data; runs when the last MoxCadexEntryPtr lets go.
    virtual ~MoxCadexEntry();

    /// True when the entry is of @p type (every entry is also TypeEntry).
    bool isType(MoxCadexType type) const;
    /// The entry's own kind, as stored at the head of its record.
    MoxCadexType cadexType() const;
    /// The path the entry was made from (for a service: its desktop file path).
    QString entryPath() const;
    /// The key the entry is filed under in its factory (for a service: its menu id, or
    /// its entry path when it has none); by default the name.
    QString storageId() const;
    /// The entry's name (service name, MIME type name, group path); empty makes it invalid.
    QString name() const;
    /// False for a bare entry and for an entry without a name.
    bool isValid() const;
    /// Only meaningful while the database is built.
    bool isDeleted() const;
    /// Marks the entry deleted (a hidden desktop or ".directory" file); never stored.
    void setDeleted(bool deleted);
    /// True for a bare entry and for separators.
    bool isSeparator() const;

    /// Position of the entry's record in the database; 0 when not stored. Internal.
    MOXSERVICE_NO_EXPORT int recordOffset() const;
    /// Writes the entry's record at the stream's position and remembers it. Internal.
    MOXSERVICE_NO_EXPORT void save(QDataStream &stream);
    /// The private core, for the library's own classes. Internal.
    MOXSERVICE_NO_EXPORT MoxCadexEntryPrivate *entryPrivate() const { return d_ptr.get(); }

protected:
    /// Takes ownership of @p dd, the private core of a concrete kind. Internal.
    MOXSERVICE_NO_EXPORT explicit MoxCadexEntry(MoxCadexEntryPrivate *dd);
    /// The private core; null for a bare entry.
    const std::unique_ptr<MoxCadexEntryPrivate> d_ptr;

private:
    MoxCadexEntry(const MoxCadexEntry &) = delete;
    MoxCadexEntry &operator=(const MoxCadexEntry &) = delete;
    friend class MoxCadexEntryPrivate;
};

/// An explicitly shared pointer to an entry; null means no entry.
using MoxCadexEntryPtr = QExplicitlySharedDataPointer<MoxCadexEntry>;

#endif
