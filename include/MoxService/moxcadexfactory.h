#ifndef MOXCADEXFACTORY_H
#define MOXCADEXFACTORY_H

#include "moxcadexentry.h"
#include "moxservice_export.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class MoxCadex;
class MoxCadexDict;
class MoxCadexFactoryData;
class QDataStream;

/// The id of a factory in the database's global factory table.
enum MoxCadexFactoryId {
    FactoryService = 1,
    FactoryServiceGroup = 3,
    FactoryMimeType = 6,
    FactoryCTime = 100,
};

/// One kind of source file a factory is built from.
struct MoxResourceSpec {
    /// An empty resource that matches no file kind.
    MoxResourceSpec() = default;
    /// @p pattern such as "*.xml"; the file suffix is the pattern without its first character.
    MoxResourceSpec(const char *kind, const QString &subdir, const QString &pattern)
        : resourceKind(kind)
        , subdirectory(subdir)
        , nameSuffix(pattern.mid(1))
    {
    }

    /// Resource name, such as "xdgdata-mime".
    QByteArray resourceKind;
    /// Searched below every generic data directory, such as "mime".
    QString subdirectory;
    /// A file is taken when its relative path ends with this (case-sensitive).
    QString nameSuffix;
};

/// The resources of a factory, in the order they were declared.
using MoxResourceList = QList<MoxResourceSpec>;

/**
 * Base of every factory: one kind of entry in the cache database.
 *
 * A reading factory (on a database instance that is not building) reads its section of
 * the database and creates a new entry object for every lookup. A building factory
 * collects entries keyed by storage id and writes its section with save().
 *
 * A factory belongs to one database instance, which deletes it when it closes its
 * database; it is used only by that instance's thread.
 */
class MOXSERVICE_EXPORT MoxCadexFactory
{
public:
    /// The id under which the factory's section is listed in the database.
    virtual MoxCadexFactoryId kindId() const = 0;

    /// Registers the factory on @p database, which owns it from then on. On a reading
    /// instance it opens the section of @p id; without one it starts empty, as if building.
    MoxCadexFactory(MoxCadexFactoryId id, MoxCadex *database);
    /// Frees the build-time entries and the dictionary; only the owning database deletes factories.
    virtual ~MoxCadexFactory();

    /// Builds a new entry from a source file (building factories); may answer null.
    virtual MoxCadexEntry *createEntry(const QString &file) = 0;
    /// Files @p entry under its storage id, replacing an entry with the same id (building only).
    virtual void addEntry(const MoxCadexEntryPtr &entry);
    /// Reads the record at @p offset; null when it has the wrong type or is not valid.
    virtual MoxCadexEntry *createEntry(int offset) const = 0;
    /// Every entry of a factory read from the database, in stored order; empty without a database.
    virtual QList<MoxCadexEntryPtr> allEntries() const;
    /// Writes the factory's section at the stream's position (building only).
    virtual void save(QDataStream &stream);
    /// Writes the factory header at offset(); concrete factories append their fields.
    virtual void saveHeader(QDataStream &stream);

    /// Removes @p storageId from the entries and the dictionary (building only).
    void removeEntry(const QString &storageId);
    /// True when no entry record was saved or read.
    bool isEmpty() const;
    /// Position of the factory header in the database; 0 before save().
    int offset() const;
    /// The kinds of source file the factory is built from; empty for a reading factory.
    const MoxResourceList &resourceList() const;
    /// The dictionary keyed by storage id.
    MoxCadexDict *cadexDict() const;
    /// The database stream; null while building or when the database lacks this section.
    QDataStream *stream() const;

    /// Every generic data directory followed by "/" and @p subdir, existing or not.
    static QStringList allDirectories(const QString &subdir);

protected:
    /// Reserved for extensions; does nothing.
    virtual void virtual_hook(int id, void *data);

    /// Filled by the concrete building factories.
    MoxResourceList resources;
    /// Entries of a factory being built, keyed by storage id; null for a reading factory. Owned.
    QHash<QString, MoxCadexEntryPtr> *buildEntries = nullptr;
    /// Not owned: belongs to the database device.
    QDataStream *dataStream = nullptr;
    /// The owning database instance.
    MoxCadex *database = nullptr;

private:
    // Built on the database of the MIME type factory it is given.
    friend class MoxBuildServiceFactory;
    // Lists its entries in the order save() works out once.
    friend class MoxBuildMimeTypeFactory;
    MoxCadexFactory(const MoxCadexFactory &) = delete;
    MoxCadexFactory &operator=(const MoxCadexFactory &) = delete;
    std::unique_ptr<MoxCadexFactoryData> d;
};

#endif
