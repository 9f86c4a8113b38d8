#ifndef MOXCADEX_P_H
#define MOXCADEX_P_H

#include "moxcadex.h"
#include "moxservice_export.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFlags>
#include <QMap>
#include <QString>

#include <cstddef>
#include <memory>

class MoxCadexAbstractDevice;
class MoxDirWatch;
class MoxMimeTypeFactory;
class MoxServiceFactory;
class MoxServiceGroupFactory;
class QDataStream;
class QFile;

/// Whether a database instance has its file open.
enum MoxCadexOpenState {
    NotOpened = 0,
    /// The file exists but is older than the version this library reads.
    WrongVersion = 1,
    Opened = 2,
};

/// How the database file is read, from the "strategy" key of the "MoxCadex" group.
enum MoxCadexReadStrategy {
    /// Map the file into memory, falling back to reading it when that fails.
    StrategyMmap = 0,
    // Read through the file device, like StrategyFile.
    StrategySharedMem = 1,
    StrategyFile = 2,
};

/// Fields of the database's global header; empty or 0 when no database could be read.
struct MoxCadexHeader {
    QString dataDirs;
    qint64 buildTime = 0;
    QString language;
    quint32 resourceHash = 0;
};

/**
 * State of one thread's database instance: the open file, its header, the freshness
 * bookkeeping and the factories. Like its MoxCadex, it is used only by that thread.
 */
class MOXSERVICE_EXPORT MoxCadexPrivate
{
public:
    /// What checkDatabase() may do when no usable database file can be opened.
    enum BehaviorIfNotFoundFlag {
        DoNotBuild = 0,
        /// Build the database in this process.
        BuildIfMissing = 1,
    };
    Q_DECLARE_FLAGS(BehaviorIfNotFound, BehaviorIfNotFoundFlag)

    /// State for @p owner; reads the read strategy from the application's configuration.
    explicit MoxCadexPrivate(MoxCadex *owner);
    /// Closes the database and deletes the watcher.
    ~MoxCadexPrivate();

    /// The calling thread's instance if it has one; never creates one.
    static MoxCadex *existingInstance();
    /// The language a database is built for: the default locale's BCP 47 name ("en-US").
    static QString currentLanguage();
    /// The generic data directories joined with ":", as the database header records them.
    static QString currentDataDirs();

    /// "mmap", "sharedmem" or "file" select the read strategy; empty keeps it; anything
    /// else is warned about and keeps it.
    void setStrategyFromString(const QString &strategy);
    /// Lets go of the mapping (it is unmapped once no service keeps a part of it).
    void releaseMapping();
    /// Maps the file at filePath read-only; false (mappedData null) when that fails.
    bool tryMmap();
    /// The database path when that file is readable, else empty; starts watching it.
    QString findDatabase();
    /// Locates the file when needed and checks its version; false when there is no
    /// readable file of a version this library reads, and at the process's first open
    /// inside a Flatpak sandbox (the caller then builds a database of its own).
    bool openDatabase();
    /// Reads the version at position 0; on success the stream stands at the factory table.
    bool checkVersion();
    /// The device the stream reads from, created on first use: the mapping under the
    /// mmap strategy when it works, otherwise the file.
    MoxCadexAbstractDevice *device();
    /// The database stream; a database that was never opened is opened (or built) first.
    QDataStream *stream();
    /// Drops the device, the mapping, every factory and the path.
    void closeDatabase();
    /// Reads the global header without moving the stream.
    MoxCadexHeader readCadexHeader();
    /// Opens the database when needed; may build it when @p ifNotFound has BuildIfMissing.
    bool checkDatabase(BehaviorIfNotFound ifNotFound);

    /// The factories of this instance, created on first use and deleted by closeDatabase().
    /// Never null; without a database they find nothing.
    MoxMimeTypeFactory *mimeTypeFactory();
    MoxServiceFactory *serviceFactory();
    MoxServiceGroupFactory *serviceGroupFactory();

    /// The watcher saw the database file created or changed: closes the database,
    /// locates the file again and emits databaseChanged() unless the file is unchanged.
    void slotDatabaseChanged();
    /// Rebuilds when the sources changed; answers the build's result, false when none was needed.
    bool checkDirectories();
    /// Builds the database in this process and reopens it.
    bool buildCadex();
    /// Whether the sources changed since the open database was built.
    bool needsRebuild();

    MoxCadexOpenState openState = NotOpened;
    /// flagError() already ran for this instance.
    bool errorFlagged = false;
    /// 0 until the header was read.
    qint64 headerBuildTime = 0;
    MoxCadexReadStrategy readStrategy = StrategyMmap;
    QString filePath;
    QString headerLanguage;
    quint32 headerResourceHash = 0;
    QMap<QString, qint64> dirStamps;
    QMap<QString, qint64> fileStamps;
    QElapsedTimer checkTimer;
    QDateTime fileModified;
    /// Owned; null after disableAutoRebuild().
    MoxDirWatch *watcher = nullptr;
    bool hasListeners = false;
    MoxCadex *owner = nullptr;
    /// Owned, in registration order.
    MoxCadexFactoryList factoryList;
    std::size_t mappedSize = 0;
    /// The read-only shared mapping of the file; null when not mapped.
    const char *mappedData = nullptr;
    /// Owns the mapping: services read from it may keep parts of a record in it for
    /// later, so it is unmapped when the last of them lets go.
    std::shared_ptr<const char> mappedHandle;
    /// Owned: the file opened for mapping.
    QFile *mappedFile = nullptr;
    /// Owned: the device the stream reads from.
    MoxCadexAbstractDevice *currentDevice = nullptr;
    /// Not owned: these are also in factoryList.
    MoxMimeTypeFactory *cachedMimeTypeFactory = nullptr;
    MoxServiceFactory *cachedServiceFactory = nullptr;
    MoxServiceGroupFactory *cachedServiceGroupFactory = nullptr;

private:
    MoxCadexPrivate(const MoxCadexPrivate &) = delete;
    MoxCadexPrivate &operator=(const MoxCadexPrivate &) = delete;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxCadexPrivate::BehaviorIfNotFound)

#endif
