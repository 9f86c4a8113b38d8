#ifndef MOXCADEX_P_H
#define MOXCADEX_P_H

#include "moxcadex.h"
#include "moxservice_export.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFlags>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>

class MoxCadexAbstractDevice;
class MoxCadexMapping;
class MoxDirWatch;
class MoxMimeTypeFactory;
class MoxServiceFactory;
class MoxServiceGroupFactory;
class QByteArray;
class QDataStream;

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
    /// Read the whole file into the process's memory when opening it: a file that shrinks
    /// afterwards cannot take bytes from under the readers. Chosen for files on network
    /// and user-space file systems under StrategyMmap too.
    StrategyCopy = 3,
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
    /// The directories every stamp of a header lies in: the data and configuration
    /// directories of now, cleaned.
    static QStringList stampRoots();
    /// Whether @p path may be a stamp of a sound header: absolute, without NUL and without
    /// "." or ".." steps, and inside one of @p roots. The builder records no other.
    static bool isStampPath(const QString &path, const QStringList &roots);

    /// "mmap", "sharedmem", "file" or "copy" select the read strategy; empty keeps it;
    /// anything else is warned about and keeps it.
    void setStrategyFromString(const QString &strategy);
    /// Lets go of the mapping (it is unmapped once no service keeps a part of it).
    void releaseMapping();
    /// Maps the open file read-only; false (mappedData null) when that fails.
    bool tryMmap();
    /// Reads from privateBytes: the database built in memory, or a copy of the open file
    /// made now; false when there is nothing to read.
    bool usePrivateBytes();
    /// Closes the open file and lets go of the private bytes.
    void closeDescriptor();
    /// Opens the newest database that passes the trust checks: the file at
    /// MoxCadex::absoluteFilePath(), the private fallback file, or the build kept in this
    /// process's memory. Answers its path (empty for memory, which sets inMemory, and when
    /// there is none); a refused file is warned about once. Starts watching the file.
    QString findDatabase();
    /// Locates the database when needed and checks its version; false when there is no
    /// trusted database of a version this library reads, and at the process's first open
    /// inside a Flatpak sandbox (the caller then builds a database of its own).
    bool openDatabase();
    /// Reads the version at position 0; on success the stream stands at the factory table.
    /// False, and nothing read, when the mapped file was cut (see mappingIsIntact()).
    bool checkVersion();
    /// Whether the bytes read in place are still all there. When the mapped file was cut,
    /// false: the database counts as corrupt (MoxCadex::flagError()), and the caller
    /// closes it without reading it again.
    bool mappingIsIntact();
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
    /// Whether a database newer than the open one may be found: the open file was replaced,
    /// another place holds a newer file, or another thread kept a newer build in memory.
    bool newerDatabaseMayExist() const;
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
    /// The file read; empty when none is or when the database is read from memory.
    QString filePath;
    /// MoxCadex::absoluteFilePath() when the database was located.
    QString primaryFilePath;
    /// The private file that stands in for the database's own one (see findDatabase()).
    QString fallbackFilePath;
    /// Files findDatabase() refused, with their modification times (ns) then.
    QMap<QString, qint64> refusedFiles;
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
    /// The bytes read in place: the read-only shared mapping of the file, or the private
    /// bytes; null when neither is used.
    const char *mappedData = nullptr;
    /// Owns the mapping: services read from it may keep parts of a record in it for
    /// later, so it is unmapped when the last of them lets go.
    std::shared_ptr<const MoxCadexMapping> mappedHandle;
    /// Owned: the database file, opened and checked by findDatabase(); -1 when none is open.
    int databaseFd = -1;
    /// The open file's size when it was checked.
    qint64 openedSize = 0;
    /// The database is the build kept in this process's memory.
    bool inMemory = false;
    /// Which build of the process's memory is read (see MoxCadexLocation).
    quint64 memoryGeneration = 0;
    qint64 memoryMadeMSecs = 0;
    /// The bytes read instead of a mapping: the memory build or the copy of the file.
    std::shared_ptr<const QByteArray> privateBytes;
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
