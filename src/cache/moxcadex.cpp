#include "moxcadex.h"
#include "moxcadexmemoryreader_p.h"
#include "moxcadex_p.h"

#include "moxcadexdevice_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexstreamutil_p.h"
#include "moxconfiggroup.h"
#include "moxdirwatch.h"
#include "moxsandbox.h"
#include "moxservicefactory.h"
#include "moxservicelogging_p.h"
#include "moxsharedconfig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QThreadStorage>

#include <atomic>

#include <fcntl.h>
#include <sys/mman.h>

namespace
{
Q_GLOBAL_STATIC(QThreadStorage<MoxCadex *>, cadexInstances)

// Only the first open of the process checks for a sandbox: there the existing database
// may come from the host and is rebuilt once; later opens read what was built.
std::atomic_bool firstOpenDone{false};

void setCloseOnExec(int fd)
{
    if (fd >= 0) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

const QString rebuildToolName()
{
    return QStringLiteral("moxbuildcadex6");
}
}

// Devices

MoxCadexAbstractDevice::~MoxCadexAbstractDevice()
{
    delete ownedStream;
}

QDataStream *MoxCadexAbstractDevice::deviceStream()
{
    if (!ownedStream) {
        ownedStream = new QDataStream(ioDevice());
        MoxCadexFormat::prepare(*ownedStream);
    }
    return ownedStream;
}

MoxCadexMmapDevice::MoxCadexMmapDevice(const char *data, std::size_t size)
    : buffer(new QBuffer)
{
    // The bytes stay in the mapping: the buffer reads them in place.
    buffer->setData(QByteArray::fromRawData(data, qsizetype(size)));
}

MoxCadexMmapDevice::~MoxCadexMmapDevice()
{
    delete buffer;
}

MoxCadexFileDevice::MoxCadexFileDevice(const QString &path)
    : file(new QFile(path))
{
}

MoxCadexFileDevice::~MoxCadexFileDevice()
{
    delete file;
}

// The instance

int moxcadex_ms_between_checks = 1500;

MoxCadex::MoxCadex()
    : d(std::make_unique<MoxCadexPrivate>(this))
{
    if (d->watcher) {
        connect(d->watcher, &MoxDirWatch::created, this, [this] {
            d->slotDatabaseChanged();
        });
        connect(d->watcher, &MoxDirWatch::dirty, this, [this] {
            d->slotDatabaseChanged();
        });
    }
}

MoxCadex::MoxCadex(bool building)
    : d(std::make_unique<MoxCadexPrivate>(this))
{
    Q_UNUSED(building)
}

MoxCadex::~MoxCadex()
{
    d->closeDatabase();
}

MoxCadex *MoxCadex::self()
{
    QThreadStorage<MoxCadex *> *store = cadexInstances();
    if (!store->hasLocalData()) {
        store->setLocalData(new MoxCadex);
    }
    return store->localData();
}

MoxCadex *MoxCadexPrivate::existingInstance()
{
    if (cadexInstances.isDestroyed()) {
        return nullptr;
    }
    QThreadStorage<MoxCadex *> *store = cadexInstances();
    return store->hasLocalData() ? store->localData() : nullptr;
}

int MoxCadex::version()
{
    return MoxCadexFormat::DatabaseVersion;
}

QString MoxCadexPrivate::currentLanguage()
{
    return QLocale().bcp47Name();
}

QString MoxCadexPrivate::currentDataDirs()
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).join(QLatin1Char(':'));
}

QString MoxCadex::absoluteFilePath()
{
    const QByteArray env = qgetenv("MOXCADEX");
    if (!env.isEmpty()) {
        return QFile::decodeName(env);
    }
    const QByteArray digest = QCryptographicHash::hash(MoxCadexPrivate::currentDataDirs().toUtf8(), QCryptographicHash::Sha1);
    QString suffix = QLatin1Char('_') + MoxCadexPrivate::currentLanguage() + QLatin1Char('_') + QString::fromLatin1(digest.toBase64());
    // Base64 may produce "/", which must not become a directory separator.
    suffix.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1String("/moxcadex6") + suffix;
}

bool MoxCadex::isAvailable()
{
    return self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild);
}

QDataStream *MoxCadex::stream()
{
    return d->stream();
}

QDataStream *MoxCadex::findEntry(int offset, MoxCadexType &type)
{
    type = TypeEntry;
    QDataStream *str = d->stream();
    str->resetStatus();
    QIODevice *dev = str->device();
    // An offset outside the file can only come from a corrupt record or dictionary.
    if (offset <= 0 || offset >= dev->size() || !dev->seek(offset)) {
        flagError();
        return str;
    }
    qint32 storedType = 0;
    *str >> storedType;
    if (str->status() != QDataStream::Ok) {
        return str;
    }
    // Only the known kinds are kept: any other number cannot be held by the enumeration,
    // and no factory would take it anyway.
    switch (storedType) {
    case TypeService:
    case TypeMimeType:
    case TypeServiceGroup:
    case TypeSeparator:
        type = MoxCadexType(storedType);
        break;
    default:
        type = TypeEntry;
        break;
    }
    return str;
}

QDataStream *MoxCadex::findFactory(MoxCadexFactoryId id)
{
    if (!d->checkDatabase(MoxCadexPrivate::BuildIfMissing)) {
        return nullptr;
    }
    QDataStream *str = d->device()->deviceStream();
    // Each pair takes 8 bytes and the stream stops at the end of the data, so a table
    // without its terminating 0 still ends.
    while (true) {
        qint32 factoryId = 0;
        *str >> factoryId;
        if (str->status() != QDataStream::Ok || factoryId == 0) {
            break;
        }
        qint32 position = 0;
        *str >> position;
        if (str->status() != QDataStream::Ok) {
            break;
        }
        if (factoryId == id) {
            QIODevice *dev = str->device();
            if (position <= 0 || position >= dev->size() || !dev->seek(position)) {
                flagError();
                return nullptr;
            }
            return str;
        }
    }
    str->resetStatus();
    qCWarning(MOXSERVICE_CADEX) << "Error, MoxCadexFactory (id =" << int(id) << ") not found!";
    return nullptr;
}

void MoxCadex::addFactory(MoxCadexFactory *factory)
{
    d->factoryList.append(factory);
}

MoxCadexFactoryList *MoxCadex::factories()
{
    return &d->factoryList;
}

QStringList MoxCadex::allResourceDirs()
{
    if (d->headerBuildTime == 0) {
        d->readCadexHeader();
    }
    return d->dirStamps.keys();
}

bool MoxCadex::isBuilding()
{
    return false;
}

// Private data

MoxCadexPrivate::MoxCadexPrivate(MoxCadex *q)
    : watcher(new MoxDirWatch)
    , owner(q)
{
    MoxSharedConfig::Ptr config = MoxSharedConfig::openConfig(QString(), MoxConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    const MoxConfigGroup group(config.data(), QStringLiteral("MoxCadex"));
    setStrategyFromString(group.readEntry(QStringLiteral("strategy"), QString()));
}

MoxCadexPrivate::~MoxCadexPrivate()
{
    closeDatabase();
    delete watcher;
}

void MoxCadexPrivate::setStrategyFromString(const QString &strategy)
{
    if (strategy.isEmpty()) {
        return;
    }
    if (strategy == QLatin1String("mmap")) {
        readStrategy = StrategyMmap;
    } else if (strategy == QLatin1String("sharedmem")) {
        readStrategy = StrategySharedMem;
    } else if (strategy == QLatin1String("file")) {
        readStrategy = StrategyFile;
    } else {
        qCWarning(MOXSERVICE_CADEX) << "Unknown cadex strategy:" << strategy;
    }
}

bool MoxCadexPrivate::tryMmap()
{
    // A mapping left from an earlier open of this instance is replaced, not leaked.
    releaseMapping();
    delete mappedFile;
    mappedFile = new QFile(filePath);
    if (!mappedFile->open(QIODevice::ReadOnly)) {
        return false;
    }
    setCloseOnExec(mappedFile->handle());
    mappedSize = std::size_t(mappedFile->size());
    void *mapping = mmap(nullptr, mappedSize, PROT_READ, MAP_SHARED, mappedFile->handle(), 0);
    if (!mapping || mapping == MAP_FAILED) {
        qCDebug(MOXSERVICE_CADEX).nospace() << "mmap failed. (length = " << mappedSize << ")";
        mappedData = nullptr;
        return false;
    }
    const std::size_t size = mappedSize;
    mappedHandle = std::shared_ptr<const char>(static_cast<const char *>(mapping), [size](const char *data) {
        munmap(const_cast<char *>(data), size);
    });
    mappedData = mappedHandle.get();
    MoxMappedBytes::current() = mappedHandle;
    return true;
}

void MoxCadexPrivate::releaseMapping()
{
    if (mappedHandle && MoxMappedBytes::current() == mappedHandle) {
        MoxMappedBytes::current().reset();
    }
    mappedHandle.reset();
    mappedData = nullptr;
}

QString MoxCadexPrivate::findDatabase()
{
    const QString path = MoxCadex::absoluteFilePath();
    const QFileInfo info(path);
    if (info.isReadable()) {
        if (hasListeners && watcher) {
            watcher->addFile(path);
        }
        return path;
    }
    // Watch the missing file too, so that its creation is noticed.
    if (watcher) {
        watcher->addFile(path);
    }
    return QString();
}

bool MoxCadexPrivate::openDatabase()
{
    delete currentDevice;
    currentDevice = nullptr;
    if (filePath.isEmpty()) {
        filePath = findDatabase();
        if (filePath.isEmpty()) {
            return false;
        }
    }
    if (!firstOpenDone.exchange(true) && MoxSandbox::isFlatpak()) {
        qCDebug(MOXSERVICE_CADEX) << "flatpak detected, ignoring" << filePath;
        return false;
    }
    qCDebug(MOXSERVICE_CADEX) << "Opening moxcadex from" << filePath;
    fileModified = QFileInfo(filePath).lastModified();
    return checkVersion();
}

bool MoxCadexPrivate::checkVersion()
{
    QDataStream *str = device()->deviceStream();
    str->resetStatus();
    qint32 storedVersion = 0;
    if (str->device()->seek(0)) {
        *str >> storedVersion;
    }
    if (str->status() == QDataStream::Ok && storedVersion >= MoxCadexFormat::DatabaseVersion) {
        openState = Opened;
        return true;
    }
    str->resetStatus();
    qCDebug(MOXSERVICE_CADEX) << "Found version" << storedVersion << ", expecting version" << MoxCadexFormat::DatabaseVersion
                              << "or higher.";
    openState = WrongVersion;
    return false;
}

MoxCadexAbstractDevice *MoxCadexPrivate::device()
{
    if (currentDevice) {
        return currentDevice;
    }
    if (readStrategy == StrategyMmap && tryMmap()) {
        auto *mmapDevice = new MoxCadexMmapDevice(mappedData, mappedSize);
        if (mmapDevice->buffer->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            currentDevice = mmapDevice;
            return currentDevice;
        }
        delete mmapDevice;
    }
    auto *fileDevice = new MoxCadexFileDevice(filePath);
    if (fileDevice->file->open(QIODevice::ReadOnly)) {
        setCloseOnExec(fileDevice->file->handle());
    } else {
        qCWarning(MOXSERVICE_CADEX) << "Couldn't open" << filePath << "even though it is readable? Impossible.";
    }
    currentDevice = fileDevice;
    return currentDevice;
}

QDataStream *MoxCadexPrivate::stream()
{
    if (!currentDevice) {
        if (openState == NotOpened) {
            checkDatabase(BuildIfMissing);
        }
    }
    return device()->deviceStream();
}

void MoxCadexPrivate::closeDatabase()
{
    delete currentDevice;
    currentDevice = nullptr;

    // Taken out of the list first: a factory's destructor must not see itself listed.
    const MoxCadexFactoryList factories = std::exchange(factoryList, {});
    qDeleteAll(factories);
    cachedMimeTypeFactory = nullptr;
    cachedServiceFactory = nullptr;
    cachedServiceGroupFactory = nullptr;

    releaseMapping();
    mappedSize = 0;
    delete mappedFile;
    mappedFile = nullptr;

    openState = NotOpened;
    filePath.clear();
    headerBuildTime = 0;
}

bool MoxCadexPrivate::checkDatabase(BehaviorIfNotFound ifNotFound)
{
    if (openState == Opened && checkVersion()) {
        return true;
    }
    closeDatabase();
    if (!openDatabase()) {
        if (ifNotFound & BuildIfMissing) {
            return buildCadex();
        }
        return false;
    }
    if (QCoreApplication::applicationName() == rebuildToolName()) {
        return true;
    }
    if (ifNotFound != DoNotBuild) {
        if (needsRebuild()) {
            buildCadex();
        }
        checkTimer.start();
    }
    return true;
}

MoxCadexHeader MoxCadexPrivate::readCadexHeader()
{
    MoxCadexHeader header;
    // Checking the database rewinds the stream to the factory table; a reader that was in
    // the middle of something gets its position back.
    QIODevice *previousDevice = currentDevice ? currentDevice->ioDevice() : nullptr;
    const qint64 previousPosition = previousDevice ? previousDevice->pos() : -1;
    if (!checkDatabase(DoNotBuild)) {
        return header;
    }
    QDataStream *str = device()->deviceStream();
    QIODevice *dev = str->device();
    const qint64 tablePosition = dev == previousDevice ? previousPosition : dev->pos();

    while (true) {
        qint32 id = 0;
        *str >> id;
        if (str->status() != QDataStream::Ok || id == 0) {
            break;
        }
        qint32 position = 0;
        *str >> position;
    }

    QString dataDirs;
    qint64 buildTime = 0;
    QString language;
    qint32 resourceHash = 0;
    *str >> dataDirs >> buildTime >> language >> resourceHash;

    QMap<QString, qint64> dirs;
    QMap<QString, qint64> files;
    QStringList names;
    if (MoxCadexStream::readStringList(*str, names) && MoxCadexStream::checkCount(*str, quint64(names.size()), 8)) {
        for (const QString &name : std::as_const(names)) {
            qint64 stamp = 0;
            *str >> stamp;
            dirs.insert(name, stamp);
        }
    }
    if (MoxCadexStream::readStringList(*str, names) && MoxCadexStream::checkCount(*str, quint64(names.size()), 8)) {
        for (const QString &name : std::as_const(names)) {
            qint64 stamp = 0;
            *str >> stamp;
            files.insert(name, stamp);
        }
    }
    const bool ok = str->status() == QDataStream::Ok;
    str->resetStatus();
    dev->seek(tablePosition);

    if (!ok) {
        // A cut-off header: nothing of it can be trusted, and stamps of an earlier file
        // must not stand for this one.
        dirStamps.clear();
        fileStamps.clear();
        headerBuildTime = 0;
        MoxCadex::flagError();
        return header;
    }
    dirStamps = dirs;
    fileStamps = files;
    header.dataDirs = dataDirs;
    header.buildTime = buildTime;
    header.language = language;
    header.resourceHash = quint32(resourceHash);
    headerBuildTime = buildTime;
    headerLanguage = language;
    headerResourceHash = quint32(resourceHash);
    return header;
}

MoxServiceFactory *MoxCadexPrivate::serviceFactory()
{
    if (!cachedServiceFactory) {
        cachedServiceFactory = new MoxServiceFactory(owner);
    }
    return cachedServiceFactory;
}
