#include "moxcadex.h"
#include "moxcadexmemoryreader_p.h"
#include "moxcadex_p.h"

#include "moxbuilding_p.h"
#include "moxcadexdevice_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmapping_p.h"
#include "moxconfiggroup_p.h"
#include "moxdirwatch_p.h"
#include "moxfiletrust_p.h"
#include "moxservicelogging_p.h"
#include "moxsharedconfig_p.h"

#include <QDataStream>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QThreadStorage>

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace
{
Q_GLOBAL_STATIC(QThreadStorage<MoxCadex *>, cadexInstances)

// The checked reader over the bytes the instance reads, at @p position.
MoxCadexMemoryReader readerOf(MoxCadexPrivate *d, qint64 position)
{
    d->device();
    return MoxCadexMemoryReader(d->mappedData, qint64(d->mappedSize), position);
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
    // The bytes stay where they are: the buffer reads them in place.
    buffer->setData(QByteArray::fromRawData(data, qsizetype(size)));
    buffer->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

MoxCadexMmapDevice::~MoxCadexMmapDevice()
{
    delete buffer;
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
    MoxBuilding::setBuilder(this, building);
}

MoxCadex::~MoxCadex()
{
    d->closeDatabase();
    MoxBuilding::setBuilder(this, false);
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

QDataStream *MoxCadex::stream()
{
    return d->stream();
}

QDataStream *MoxCadex::findEntry(int offset, MoxCadexType &type)
{
    type = TypeEntry;
    QDataStream *str = d->stream();
    str->resetStatus();
    // An offset outside the file can only come from a corrupt record or dictionary.
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*str);
    if (offset <= 0 || !r.seek(offset) || r.remaining() == 0) {
        flagError();
        return str;
    }
    const qint32 storedType = r.i32();
    if (!r.ok) {
        str->setStatus(QDataStream::ReadPastEnd);
        return str;
    }
    // The kind's fields follow.
    str->device()->seek(r.pos());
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
    MoxCadexMemoryReader r = readerOf(d.get(), 0);
    const std::optional<QList<MoxCadexFormat::FactoryTableEntry>> table = MoxCadexFormat::readFactoryTable(r);
    for (const MoxCadexFormat::FactoryTableEntry &entry : table ? *table : QList<MoxCadexFormat::FactoryTableEntry>()) {
        if (entry.id == id) {
            QDataStream *str = d->device()->deviceStream();
            str->resetStatus();
            if (entry.position <= 0 || qint64(entry.position) >= qint64(d->mappedSize) || !str->device()->seek(entry.position)) {
                flagError();
                return nullptr;
            }
            return str;
        }
    }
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
    return MoxBuilding::isBuilder(this);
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
    } else if (strategy == QLatin1String("copy")) {
        readStrategy = StrategyCopy;
    } else {
        qCWarning(MOXSERVICE_CADEX) << "Unknown cadex strategy:" << strategy;
    }
}

bool MoxCadexPrivate::tryMmap()
{
    // A mapping left from an earlier open of this instance is replaced, not leaked.
    releaseMapping();
    if (databaseFd < 0 || openedSize <= 0) {
        return false;
    }
    mappedHandle = MoxCadexMapping::map(databaseFd, std::size_t(openedSize), filePath);
    if (!mappedHandle) {
        qCDebug(MOXSERVICE_CADEX).nospace() << "mmap failed. (length = " << openedSize << ")";
        return false;
    }
    mappedData = mappedHandle->data();
    mappedSize = mappedHandle->size();
    MoxMappedBytes::current() = mappedHandle;
    return true;
}

bool MoxCadexPrivate::usePrivateBytes()
{
    releaseMapping();
    if (!inMemory) {
        // Read once, whole: the copy cannot shrink, whatever happens to the file.
        privateBytes.reset();
        if (databaseFd < 0 || openedSize <= 0 || openedSize > std::numeric_limits<qint32>::max()) {
            return false;
        }
        QByteArray bytes(qsizetype(openedSize), Qt::Uninitialized);
        qint64 filled = 0;
        while (filled < openedSize) {
            const ssize_t got = ::pread(databaseFd, bytes.data() + filled, std::size_t(openedSize - filled), filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            filled += got;
        }
        bytes.truncate(filled);
        privateBytes = std::make_shared<const QByteArray>(std::move(bytes));
    }
    mappedHandle = MoxCadexMapping::fromBytes(privateBytes);
    if (!mappedHandle) {
        return false;
    }
    mappedData = mappedHandle->data();
    mappedSize = mappedHandle->size();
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
    mappedSize = 0;
}

void MoxCadexPrivate::closeDescriptor()
{
    if (databaseFd >= 0) {
        ::close(databaseFd);
        databaseFd = -1;
    }
    openedSize = 0;
    inMemory = false;
    privateBytes.reset();
}

bool MoxCadexPrivate::checkVersion()
{
    MoxCadexMemoryReader r = readerOf(this, MoxCadexFormat::GlobalHeader::VersionAt);
    if (!mappingIsIntact()) {
        openState = NotOpened;
        return false;
    }
    const qint32 storedVersion = r.i32();
    if (r.ok && storedVersion >= MoxCadexFormat::DatabaseVersion) {
        // A reader of a newly opened stream finds the factory table first; one that is
        // in the middle of the file keeps its place.
        if (openState != Opened) {
            QDataStream *str = device()->deviceStream();
            str->resetStatus();
            str->device()->seek(MoxCadexFormat::GlobalHeader::FactoryTableAt);
        }
        openState = Opened;
        return true;
    }
    qCDebug(MOXSERVICE_CADEX) << "Found version" << storedVersion << ", expecting version" << MoxCadexFormat::DatabaseVersion
                              << "or higher.";
    openState = WrongVersion;
    return false;
}

bool MoxCadexPrivate::mappingIsIntact()
{
    if (!mappedHandle || mappedHandle->isIntact()) {
        return true;
    }
    // Services read from the file find it cut by themselves; the instance lets go of it.
    MoxCadex::flagError();
    return false;
}

MoxCadexAbstractDevice *MoxCadexPrivate::device()
{
    if (currentDevice) {
        return currentDevice;
    }
    // A file on a file system shared with other machines is copied: another machine's
    // rename can take the pages of a mapping away, and touching them would kill the process.
    // Every other strategy, and a file that cannot be mapped, is read into memory too, so
    // that one decoder reads every database.
    const bool copy = inMemory || readStrategy != StrategyMmap
        || (databaseFd >= 0 && MoxFileTrust::isSharedFileSystem(databaseFd));
    if (!(copy ? usePrivateBytes() : tryMmap() || usePrivateBytes())) {
        qCDebug(MOXSERVICE_CADEX) << "No database file is open";
    }
    currentDevice = new MoxCadexMmapDevice(mappedData, mappedSize);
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
    closeDescriptor();

    openState = NotOpened;
    filePath.clear();
    headerBuildTime = 0;
}

MoxCadexHeader MoxCadexPrivate::readCadexHeader()
{
    MoxCadexHeader header;
    if (!checkDatabase(DoNotBuild)) {
        return header;
    }
    MoxCadexMemoryReader r = readerOf(this, MoxCadexFormat::GlobalHeader::VersionAt);
    const qint32 version = r.i32();
    std::optional<MoxCadexFormat::HeaderFields> fields;
    if (r.ok && MoxCadexFormat::readFactoryTable(r)) {
        fields = MoxCadexFormat::readHeaderFields(r, version);
    }
    bool ok = fields.has_value();
    const QMap<QString, qint64> dirs = ok ? fields->dirStamps : QMap<QString, qint64>();
    const QMap<QString, qint64> files = ok ? fields->fileStamps : QMap<QString, qint64>();

    // The freshness check walks the trees below the stamps' paths: a damaged path must
    // not send it elsewhere (a NUL cuts the name short when it reaches the system, and
    // what lies below a cut name is the same again and again).
    if (ok) {
        const QStringList roots = stampRoots();
        for (const QMap<QString, qint64> *stamps : {&dirs, &files}) {
            for (auto it = stamps->cbegin(); ok && it != stamps->cend(); ++it) {
                if (!isStampPath(it.key(), roots)) {
                    qCWarning(MOXSERVICE_CADEX) << "The database header names" << it.key()
                                                << "which is no path below the data or configuration directories";
                    ok = false;
                }
            }
        }
    }

    if (!ok) {
        // A cut-off or damaged header: nothing of it can be trusted, and stamps of an
        // earlier file must not stand for this one.
        dirStamps.clear();
        fileStamps.clear();
        headerBuildTime = 0;
        MoxCadex::flagError();
        return header;
    }
    dirStamps = dirs;
    fileStamps = files;
    header.dataDirs = fields->dataDirs;
    header.buildTime = fields->buildTime;
    header.language = fields->language;
    header.resourceHash = fields->resourceHash;
    headerBuildTime = fields->buildTime;
    headerLanguage = fields->language;
    headerResourceHash = fields->resourceHash;
    return header;
}

QStringList MoxCadexPrivate::stampRoots()
{
    QStringList roots = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)
        + QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (QString &root : roots) {
        root = QDir::cleanPath(root);
    }
    return roots;
}

bool MoxCadexPrivate::isStampPath(const QString &path, const QStringList &roots)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return false;
    }
    // Doubled slashes come from the environment's own directory names; steps up or
    // in place would let a path leave the directory it starts in.
    for (const QStringView step : QStringView(path).split(QLatin1Char('/'))) {
        if (step == QLatin1String(".") || step == QLatin1String("..")) {
            return false;
        }
    }
    const QString clean = QDir::cleanPath(path);
    for (const QString &root : roots) {
        if (clean == root || root == QLatin1String("/") || clean.startsWith(root + QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}
