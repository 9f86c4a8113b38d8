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

class MoxCadexAbstractDevice;
class MoxDirWatch;
class MoxMimeTypeFactory;
class MoxServiceFactory;
class MoxServiceGroupFactory;
class QDataStream;
class QFile;

enum MoxCadexOpenState {
    NotOpened = 0,
    WrongVersion = 1,
    Opened = 2,
};

enum MoxCadexReadStrategy {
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

/// State of one thread's database instance.
class MOXSERVICE_EXPORT MoxCadexPrivate
{
public:
    enum BehaviorIfNotFoundFlag {
        DoNotBuild = 0,
        BuildIfMissing = 1,
    };
    Q_DECLARE_FLAGS(BehaviorIfNotFound, BehaviorIfNotFoundFlag)

    explicit MoxCadexPrivate(MoxCadex *owner);
    ~MoxCadexPrivate();

    /// The calling thread's instance if it has one; never creates one.
    static MoxCadex *existingInstance();
    /// The language a database is built for: the default locale's BCP 47 name ("en-US").
    static QString currentLanguage();
    /// The generic data directories joined with ":", as the database header records them.
    static QString currentDataDirs();

    void setStrategyFromString(const QString &strategy);
    bool tryMmap();
    /// The database path when that file is readable, else empty; starts watching it.
    QString findDatabase();
    bool openDatabase();
    /// Reads the version at position 0; on success the stream stands at the factory table.
    bool checkVersion();
    MoxCadexAbstractDevice *device();
    QDataStream *stream();
    /// Drops the device, the mapping, every factory and the path.
    void closeDatabase();
    /// Reads the global header without moving the stream.
    MoxCadexHeader readCadexHeader();
    /// Opens the database when needed; may build it when @p ifNotFound has BuildIfMissing.
    bool checkDatabase(BehaviorIfNotFound ifNotFound);

    MoxMimeTypeFactory *mimeTypeFactory();
    MoxServiceFactory *serviceFactory();
    MoxServiceGroupFactory *serviceGroupFactory();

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
