#include "moxbuildcadex.h"
#include "moxbuildcadex_p.h"
#include "moxparallel_p.h"

#include "moxassociationreader_p.h"
#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxbuildservicegroupfactory_p.h"
#include "moxcadex_p.h"
#include "moxcadexdevice_p.h"
#include "moxcadexdict_p.h"
#include "moxcadexencoder_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmapping_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxdesktopfile_p.h"
#include "moxctimefactory_p.h"
#include "moxdirwalk_p.h"
#include "moxgroupbuilder_p.h"
#include "moxresourcehash_p.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxservicelogging_p.h"
#include "moxstampdict_p.h"
#include "moxvfoldermenu_p.h"

#include <QtEndian>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <vector>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>

namespace
{
const QString globalTriggerDir = QStringLiteral("moxservices6");
const QString globalTriggerFile = QStringLiteral("update_moxcadex");

std::atomic<const char *> publishedPath{nullptr};

// The published path must stay valid for whoever read the pointer, so every path ever
// published is kept (one per database path, so only a handful).
const char *stablePathCopy(const QByteArray &path)
{
    static QMutex mutex;
    static QSet<QByteArray> paths;
    QMutexLocker locker(&mutex);
    auto it = paths.constFind(path);
    if (it == paths.constEnd()) {
        it = paths.insert(path);
    }
    return it->constData();
}

// The old database's pages that a batch of service records lies on, let go once the
// batch is read: the build holds what it decoded, and what it reads there again later
// faults back in from the page cache instead of staying in this process meanwhile. A
// fault maps the pages around it too, so reading the next batch brings back some of
// this one's: they go again with the next batch's.
class SpentRecordPages
{
public:
    explicit SpentRecordPages(const MoxCadexMapping *mapping)
        : mapping(mapping)
    {
    }
    void add(const MoxServicePrivate *d, const char *start = nullptr)
    {
        const auto &lazy = d->lazy;
        if (!mapping || !lazy || lazy->keepAlive.get() != mapping || !lazy->base) {
            return;
        }
        const char *from = start ? std::min(start, lazy->base) : lazy->base;
        begin = begin ? std::min(begin, from) : from;
        end = std::max(end, lazy->base + lazy->size);
    }
    void release()
    {
        if (previousBegin) {
            mapping->releasePages(previousBegin, std::size_t(previousEnd - previousBegin));
        }
        if (begin) {
            mapping->releasePages(begin, std::size_t(end - begin));
        }
        previousBegin = begin;
        previousEnd = end;
        begin = end = nullptr;
    }

private:
    const MoxCadexMapping *const mapping;
    const char *begin = nullptr;
    const char *end = nullptr;
    const char *previousBegin = nullptr;
    const char *previousEnd = nullptr;
};

// The directories of a list of absolute paths, each opened once, so that a file's stamp
// looks up its name in its directory instead of walking the whole path again. The stamp
// is the one MoxResourceHash::addFileTime() takes: a readable regular file's time, links
// followed.
class OpenedDirectories
{
public:
    explicit OpenedDirectories(const QStringList &files)
        : dirOf(size_t(files.size()), -1)
        , nameAt(size_t(files.size()), 0)
    {
        QHash<QString, int> known;
        QStringView previous;
        int previousIndex = -1;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString &file = files.at(i);
            const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
            if (slash < 0 || slash == file.size() - 1) {
                continue;
            }
            // Files come directory by directory, a sub-directory's between.
            const QStringView dir = QStringView(file).first(slash + 1);
            if (previousIndex < 0 || dir != previous) {
                const QString key = dir.toString();
                auto it = known.constFind(key);
                if (it == known.cend()) {
                    const QByteArray encoded = QFile::encodeName(key);
                    it = known.insert(key, int(fds.size()));
                    // A tree of many directories keeps to a few descriptors: the rest of
                    // its files are stamped by path.
                    const bool open = encoded.size() < PATH_MAX && fds.size() < MaxOpen;
                    fds.push_back(open ? ::open(encoded.constData(), openFlags) : -1);
                    dirBytes.push_back(encoded.size());
                }
                previous = dir;
                previousIndex = *it;
            }
            dirOf[size_t(i)] = previousIndex;
            nameAt[size_t(i)] = slash + 1;
        }
    }
    ~OpenedDirectories()
    {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    OpenedDirectories(const OpenedDirectories &) = delete;
    OpenedDirectories &operator=(const OpenedDirectories &) = delete;

    /// The stamp of @p files[@p i], or -1 where only the whole path can tell it.
    qint64 stampOf(const QStringList &files, qsizetype i) const
    {
        const int dir = dirOf[size_t(i)];
        const int fd = dir >= 0 ? fds[size_t(dir)] : -1;
        if (fd < 0) {
            return -1;
        }
        const QString &file = files.at(i);
        const QStringView name = QStringView(file).sliced(nameAt[size_t(i)]);
        // Names are nearly always short and ASCII, encoded the same in every locale.
        char buffer[256];
        if (name.size() >= qsizetype(sizeof buffer) || name == QLatin1String(".") || name == QLatin1String("..")) {
            return -1;
        }
        char16_t any = 0;
        for (qsizetype c = 0; c < name.size(); ++c) {
            any |= name.utf16()[c];
            buffer[c] = char(name.utf16()[c]);
        }
        buffer[name.size()] = 0;
        // What the whole path could not name, its parts must not either.
        if (any >= 0x80 || dirBytes[size_t(dir)] + name.size() >= PATH_MAX) {
            return -1;
        }
        struct stat info;
        if (::fstatat(fd, buffer, &info, 0) != 0 || !S_ISREG(info.st_mode) || ::faccessat(fd, buffer, R_OK, 0) != 0) {
            return 0;
        }
        return MoxResourceHash::timeStamp(qint64(info.st_mtim.tv_sec));
    }

private:
    static constexpr size_t MaxOpen = 256;
#ifdef O_PATH
    static constexpr int openFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    static constexpr int openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    std::vector<int> dirOf;
    /// Where each file's name begins.
    std::vector<qsizetype> nameAt;
    std::vector<int> fds;
    std::vector<qsizetype> dirBytes;
};

class PublishedPath
{
public:
    explicit PublishedPath(const QString &path) { publishedPath.store(stablePathCopy(QFile::encodeName(path))); }
    ~PublishedPath() { publishedPath.store(nullptr); }
};

// Relative paths of everything below @p dirs, without duplicates and sorted, so that
// entries reach the factories in the same order in every build; with each path, the
// directories that may hold it: those that listed it, and those whose walk did not list
// the directory it would be in (a link, or a walk cut short), which a stamp must look in.
struct ResourceListing {
    QStringList paths;
    /// One bit per directory of @p dirs, by path; empty for more than 64 directories.
    QList<quint64> holders;
};

ResourceListing collectRelativePaths(const QStringList &dirs)
{
    QHash<QString, quint64> paths;
    std::vector<QSet<QString>> listedDirs(size_t(dirs.size()));
    MoxDirWalk::Budget budget;
    for (qsizetype d = 0; d < dirs.size(); ++d) {
        const quint64 bit = d < 64 ? quint64(1) << d : 0;
        QSet<QString> &listed = listedDirs[size_t(d)];
        // Hidden names, FIFOs, devices and broken links are no sources, and neither are
        // directories (nor links to them): they would only be stamped and found missing.
        MoxDirWalk walk(MoxDirWalk::SkipHidden, QString(), &budget);
        walk.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
            listed.insert(entry.relativePath);
            return true;
        };
        walk.visit = [&](const MoxDirWalk::Entry &entry) {
            if (entry.type == MoxDirWalk::Type::File || entry.type == MoxDirWalk::Type::FileLink) {
                paths[entry.relativePath] |= bit;
            }
        };
        if (!walk.run(dirs.at(d))) {
            // Cut short by a limit: what it did not list may still be there.
            listed.clear();
        }
    }
    ResourceListing listing;
    listing.paths = QStringList(paths.keyBegin(), paths.keyEnd());
    std::sort(listing.paths.begin(), listing.paths.end());
    if (dirs.size() > 64) {
        return listing;
    }
    listing.holders.reserve(listing.paths.size());
    for (const QString &path : std::as_const(listing.paths)) {
        quint64 holders = paths.value(path);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : path.left(slash);
        for (qsizetype d = 0; d < dirs.size(); ++d) {
            if (!listedDirs[size_t(d)].contains(parent)) {
                holders |= quint64(1) << d;
            }
        }
        listing.holders.append(holders);
    }
    return listing;
}

// The version and the factory table; a section not saved yet stands at 0.
void writeFactoryTable(QDataStream &stream, qint32 version, const MoxCadexFactoryList &factories)
{
    QList<MoxCadexFormat::FactoryTableEntry> table;
    for (const MoxCadexFactory *factory : factories) {
        table.append({qint32(factory->kindId()), qint32(factory->offset())});
    }
    MoxCadexEncoder out;
    MoxCadexFormat::encodeFactoryTable(out, version, table);
    out.writeTo(stream);
}
}

// What the menu rules and the offers read of every old service (its categories and MIME
// types), decoded on the pool in small jobs while the menu step walks the directories
// and hands services out on the building thread. A service whose fields are asked for
// first decodes them there (each group is decoded once, by whoever comes first).
class MoxColdFieldsAhead
{
public:
    MoxColdFieldsAhead(QList<MoxServicePtr> services, std::shared_ptr<const MoxCadexMapping> mapping)
        : services(std::move(services))
        , mapping(std::move(mapping))
    {
        const int count = int(this->services.size());
        if (MoxParallel::threadCount() < 2 || count < MoxParallel::WorthThreads) {
            return;
        }
        jobs.reserve(size_t((count + JobServices - 1) / JobServices));
        for (int begin = 0; begin < count; begin += JobServices) {
            jobs.push_back(MoxParallel::Later<void>::start([this] {
                help();
            }, MoxParallel::Need::Ahead));
        }
    }
    /// Once the sources are read, what the pool has not begun is left.
    ~MoxColdFieldsAhead()
    {
        next.store(int(services.size()));
        for (const MoxParallel::Later<void> &job : jobs) {
            job.get();
        }
    }

private:
    static constexpr int JobServices = 128;
    void help()
    {
        const int count = int(services.size());
        const int begin = next.fetch_add(JobServices);
        if (begin >= count) {
            return;
        }
        using Field = MoxCadexFormat::ServiceRecord::Field;
        const MoxCadexMapping::CallScope scope(mapping);
        SpentRecordPages spent(mapping.get());
        for (int i = begin; i < std::min(count, begin + JobServices); ++i) {
            const MoxServicePrivate *d = MoxServicePrivate::get(services.at(i).data());
            d->coldField<Field::Categories>();
            d->coldField<Field::MimeTypes>();
            spent.add(d);
        }
        spent.release();
    }

    const QList<MoxServicePtr> services;
    const std::shared_ptr<const MoxCadexMapping> mapping;
    std::atomic_int next{0};
    std::vector<MoxParallel::Later<void>> jobs;
};

// The services of the old database, read on the pool while the build reads its other
// sources: a rebuild hands most of them out again. Each thread that takes part decodes
// records 64 at a time; the one that finishes the last also files them by entry path,
// unless a record was anything but a sound service record: those are left to the
// factory, on the building thread, which says what is wrong (see finish()).
class MoxOldServiceReading
{
public:
    /// Null where the records cannot be read in place on several threads: then the
    /// factory reads them all.
    static std::shared_ptr<MoxOldServiceReading> start(MoxCadex *cadex, MoxServiceFactory *services);

    /// Decodes what no thread has taken yet; then waits for the rest, and gives the
    /// records to @p table, with @p mapping and @p earlier.
    void finish(QHash<QString, MoxServicePtr> &table, std::shared_ptr<const MoxCadexMapping> &mapping,
                MoxBuildServiceFactory::EarlierIndexes &earlier, std::unique_ptr<MoxColdFieldsAhead> &ahead);

    /// Files @p all by entry path, as the build looks them up.
    static void file(const QList<MoxServicePtr> &all, QHash<QString, MoxServicePtr> &table);

private:
    /// Records decoded per turn, and per job of the pool.
    static constexpr int Chunk = 64;
    static constexpr int JobRecords = 4 * Chunk;
    /// Decodes at most @p chunks turns of records that no thread has taken yet.
    void help(int chunks = std::numeric_limits<int>::max());
    void fileAll();

    MoxServiceFactory *services = nullptr;
    std::shared_ptr<const MoxCadexMapping> mapping;
    const char *data = nullptr;
    qint64 size = 0;
    QList<qint32> offsets;
    /// One per record, null where it was not sound.
    QList<MoxServicePtr> read;
    std::atomic_int next{0};
    std::atomic_int decoded{0};
    std::atomic_bool sound{true};
    std::vector<MoxParallel::Later<void>> helpers;
    /// Filled by the thread that decoded the last record, when every record was sound.
    bool filed = false;
    QList<MoxServicePtr> all;
    QHash<QString, MoxServicePtr> table;
    MoxBuildServiceFactory::EarlierIndexes earlier;
};

std::shared_ptr<MoxOldServiceReading> MoxOldServiceReading::start(MoxCadex *cadex, MoxServiceFactory *services)
{
    QDataStream *stream = cadex->findFactory(FactoryService);
    const char *data = nullptr;
    qint64 size = 0;
    qint64 pos = 0;
    if (!stream || MoxParallel::threadCount() < 2 || !MoxCadexMemoryReader::fromStream(*stream, data, size, pos)) {
        return nullptr;
    }
    MoxCadexMemoryReader r(data, size, pos);
    const std::optional<MoxCadexFormat::FactorySection> section = MoxCadexFormat::readFactoryHeader(r, pos);
    qint32 count = -1;
    if (section && section->entriesEnd > 0 && r.seek(section->entriesEnd)) {
        count = r.i32();
    }
    // A record read with this thread's mapping keeps its fields there, as on any thread
    // that reads it as the database's.
    const std::shared_ptr<const MoxCadexMapping> mapping = MoxMappedBytes::current();
    if (!r.ok || count < MoxParallel::WorthThreads || !r.fits(quint64(count), MoxCadexFormat::FactoryHeader::EntryOffsetSize) || !mapping
        || mapping->data() != data) {
        return nullptr;
    }
    auto reading = std::make_shared<MoxOldServiceReading>();
    reading->services = services;
    reading->mapping = mapping;
    reading->data = data;
    reading->size = size;
    reading->offsets.resize(count);
    for (qint32 &offset : reading->offsets) {
        offset = r.i32();
    }
    reading->read.resize(count);
    // Work ahead of need, in small jobs: between two of them the pool takes up what a
    // thread waits for now (the stamps of the other sources).
    const int jobs = (count + JobRecords - 1) / JobRecords;
    reading->helpers.reserve(size_t(jobs));
    for (int i = 0; i < jobs; ++i) {
        reading->helpers.push_back(MoxParallel::Later<void>::start([raw = reading.get()] {
            raw->help(JobRecords / Chunk);
        }, MoxParallel::Need::Ahead));
    }
    return reading;
}

void MoxOldServiceReading::help(int chunks)
{
    const int count = int(offsets.size());
    if (next.load(std::memory_order_relaxed) >= count) {
        return;
    }
    const std::shared_ptr<const MoxCadexMapping> saved = MoxMappedBytes::current();
    MoxMappedBytes::current() = mapping;
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(data, qsizetype(size)));
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    MoxCadexFormat::prepare(in);
    bool last = false;
    SpentRecordPages spent(mapping.get());
    for (int begin = next.fetch_add(Chunk); begin < count; begin = --chunks > 0 ? next.fetch_add(Chunk) : count) {
        const int end = std::min(count, begin + Chunk);
        {
            // One look at the old file's size stands for the fields read here.
            const MoxCadexMapping::CallScope scope(mapping);
            for (int i = begin; i < end; ++i) {
                const qint32 offset = offsets.at(i);
                if (offset <= 0 || offset > size - MoxCadexFormat::EntryRecord::PathAt
                    || qFromBigEndian<qint32>(data + offset + MoxCadexFormat::EntryRecord::TypeAt) != TypeService) {
                    sound.store(false, std::memory_order_relaxed);
                    continue;
                }
                in.resetStatus();
                buffer.seek(offset + MoxCadexFormat::EntryRecord::PathAt);
                MoxServicePtr service(new MoxService(in, offset));
                if (in.status() != QDataStream::Ok) {
                    sound.store(false, std::memory_order_relaxed);
                    continue;
                }
                read[i] = service;
                // What deciding asks of every record (TryExec, among the properties that
                // say where it shows), taken while its pages are here: deciding goes by
                // file, not in the records' order, and would fault them all in again.
                const MoxServicePrivate *d = MoxServicePrivate::get(service.data());
                if (d->lazy) {
                    d->lazy->readShown();
                }
                spent.add(d, data + offset);
            }
            spent.release();
        }
        last = decoded.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count;
    }
    MoxMappedBytes::current() = saved;
    if (last && sound.load(std::memory_order_relaxed)) {
        fileAll();
    }
}

void MoxOldServiceReading::fileAll()
{
    all = read;
    file(all, table);
    earlier = MoxBuildServiceFactory::earlierIndexesOf(services, all);
    filed = true;
}

void MoxOldServiceReading::file(const QList<MoxServicePtr> &all, QHash<QString, MoxServicePtr> &table)
{
    table.reserve(all.size());
    for (const MoxServicePtr &service : all) {
        table.insert(service->entryPath(), service);
    }
}

void MoxOldServiceReading::finish(QHash<QString, MoxServicePtr> &result, std::shared_ptr<const MoxCadexMapping> &resultMapping,
                                  MoxBuildServiceFactory::EarlierIndexes &resultEarlier, std::unique_ptr<MoxColdFieldsAhead> &ahead)
{
    help();
    // A helper the pool has not begun yet is done here, finding nothing left.
    for (const MoxParallel::Later<void> &helper : helpers) {
        helper.get();
    }
    helpers.clear();
    if (!filed) {
        all.clear();
        all.reserve(read.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            if (read.at(i)) {
                all.append(read.at(i));
            } else if (MoxService *service = services->createEntry(offsets.at(i))) {
                all.append(MoxServicePtr(service));
            }
        }
        file(all, table);
        earlier = MoxBuildServiceFactory::earlierIndexesOf(services, all);
    }
    read.clear();
    // Every record is decoded: whatever of their pages came back in meanwhile goes.
    mapping->releasePages(mapping->data(), mapping->size());
    ahead = std::make_unique<MoxColdFieldsAhead>(std::move(all), mapping);
    all.clear();
    result = std::move(table);
    resultMapping = mapping;
    resultEarlier = std::move(earlier);
}

MoxBuildCadexPrivate::MoxBuildCadexPrivate(MoxBuildCadex *builder)
    : q(builder)
{
}

MoxBuildCadexPrivate::~MoxBuildCadexPrivate()
{
    // The pool may still be reading the old services.
    awaitOldServices();
    coldFieldsAhead.reset();
}

MoxServicePtr MoxBuildCadexPrivate::createService(const QString &file)
{
    return q->createService(file);
}

bool MoxBuildCadexPrivate::isDeleted(const QString &file) const
{
    return serviceFactory && serviceFactory->isDeletedFile(file);
}

void MoxBuildCadexPrivate::prepareServices(const QStringList &files)
{
    if (!serviceFactory) {
        return;
    }
    awaitOldServices();
    serviceFactory->expectServices(files.size(), !oldServices.isEmpty());
    if (oldServices.isEmpty()) {
        prepareStamps(files, serviceFactory->prepare(files));
        return;
    }
    // The stamps come first: only the files whose old records cannot stand for them are
    // read. Each stamp is taken before its file is read, so a change during the read is
    // noticed next time. Deciding reads each old record's TryExec and looks for its
    // program: threads share that, in the same pass as the stamps.
    preparedStamps.clear();
    preparedVerdicts.clear();
    if (files.size() < MoxParallel::WorthThreads || MoxParallel::threadCount() < 2) {
        return;
    }
    QList<PreparedVerdict> verdicts(files.size());
    // The places found in oldServices stay valid while nothing is inserted or erased.
    oldServices.detach();
    {
        // Closed before the files are read.
        const OpenedDirectories dirs(files);
        // A few dozen files at a time, each run with one look at the old file's size for
        // all the old records it reads, instead of a system call per file.
        constexpr int run = 32;
        const int count = int(files.size());
        MoxParallel::forEach((count + run - 1) / run, [&](int r) {
            const MoxCadexMapping::CallScope scope(oldMapping);
            for (int i = r * run; i < std::min(count, (r + 1) * run); ++i) {
                const QString &file = files.at(i);
                const qint64 listed = file.startsWith(QLatin1Char('/')) ? dirs.stampOf(files, i) : -1;
                PreparedVerdict &prepared = verdicts[i];
                prepared.stamp = listed >= 0 ? quint32(listed) : takeStamp(file, {});
                prepared.stampKey = MoxStampDict::key(file, currentResource);
                if (prepared.stamp != 0) {
                    prepared.verdict = oldServiceFor(file, prepared.stampKey, prepared.stamp, &prepared.old);
                }
            }
        }, 1);
    }
    // Records decoded from a mapping that was found cut meanwhile lack their fields: from
    // then on every file is read.
    if (oldMapping && !oldMapping->isIntact()) {
        oldMappingCut = true;
    }
    QStringList changed;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (oldMappingCut) {
            verdicts[i].verdict = OldService::Read;
        }
        // A file to read has its verdict kept too: asking again would answer the same.
        if (verdicts.at(i).verdict == OldService::Read) {
            changed.append(files.at(i));
        }
    }
    preparedVerdicts.assign(files, std::move(verdicts));
    serviceFactory->prepare(changed);
}

MoxBuildCadexPrivate::OldService MoxBuildCadexPrivate::oldServiceFor(const QString &file, const QString &stampKey, quint32 stamp,
                                                                     const MoxServicePtr **oldPlace) const
{
    // The database's version, language, data directories and global trigger were checked
    // before anything was loaded for reuse; what is left is the file itself: the same
    // path with the same stamp. Files without an old record (hidden, invalid, a missing
    // TryExec program) are read again. The menu id is the menu step's to give: a record
    // whose menu id changed is encoded again (see MoxBuildServiceFactory::reuseRecord).
    if (!oldTimeDict || oldMappingCut || stamp == 0 || oldTimeDict->stampAt(stampKey) != stamp) {
        return OldService::Read;
    }
    // A stamp counts whole seconds: a file whose time is not before the second in which
    // the old build began may have been rewritten after that build read it.
    if (stamp >= oldBuildSecond) {
        return OldService::Read;
    }
    const auto old = oldServices.constFind(file);
    if (old == oldServices.cend()) {
        return OldService::Read;
    }
    if (oldPlace) {
        *oldPlace = &old.value();
    }
    if (!*old || !(*old)->isValid() || (*old)->entryPath() != file) {
        return OldService::Read;
    }
    // One look at the old file's size stands for every field read here.
    const MoxCadexMapping::CallScope scope(oldMapping);
    const MoxServicePrivate *d = MoxServicePrivate::get(old->data());
    // Every build looks for the TryExec program again: it may be gone since.
    const QVariant tryExec = d->coldProperty(QStringLiteral("TryExec"));
    if (tryExec.isValid() && !MoxDesktopFile::tryExecProgramExists(tryExec.toString())) {
        return OldService::Deleted;
    }
    return OldService::Reusable;
}

quint32 MoxBuildCadexPrivate::takeStamp(const QString &file, const QHash<QString, MoxKeyFile::FileStatus> &statuses) const
{
    // An absolute path's stamp is the time of that one file, which the read saw (before
    // the contents, so a change during the read is noticed next time).
    const auto status = statuses.constFind(file);
    if (status != statuses.cend() && MoxDesktopFile::isCleanAbsolutePath(file)) {
        return status->regular ? MoxResourceHash::timeStamp(status->modifiedSecs) : 0;
    }
    if (file.startsWith(QLatin1Char('/'))) {
        // What calcResourceHash() does for an absolute path, without asking again whether
        // it is one.
        return MoxResourceHash::addFileTime(file, 0);
    }
    return MoxBuildCadex::calcResourceHash(currentSubdir, file);
}

void MoxBuildCadexPrivate::prepareStamps(const QStringList &files, const QHash<QString, MoxKeyFile::FileStatus> &statuses)
{
    // A stamp costs a few system calls (a relative name is looked up in every data
    // directory), which threads overlap. Stamps not used by now belong to other files.
    preparedStamps.clear();
    if (files.size() < MoxParallel::WorthThreads || MoxParallel::threadCount() < 2) {
        return;
    }
    QList<quint32> stamps(files.size());
    MoxParallel::forEach(int(files.size()), [&](int i) {
        stamps[i] = takeStamp(files.at(i), statuses);
    });
    preparedStamps.assign(files, std::move(stamps));
}

void MoxBuildCadexPrivate::prepareListedStamps(const QStringList &dirs, const QStringList &files, const QList<quint64> &holders)
{
    preparedStamps.clear();
    if (holders.size() != files.size()) {
        prepareStamps(files);
        return;
    }
    // Each stamp looks only in the directories that may hold the file, relative to the
    // directory opened once, instead of locating it in every data directory.
    std::vector<int> dirFds;
    dirFds.reserve(size_t(dirs.size()));
    for (const QString &dir : dirs) {
        dirFds.push_back(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    QList<quint32> stamps(files.size());
    // A compiled-in resource stands for the file, as when it is located; most programs
    // have none below the subdirectory, which one look tells.
    const QString resourceDir = QStringLiteral(":/") + currentSubdir;
    const bool resources = QFileInfo(resourceDir).isDir();
    const auto stampOf = [&](int i) {
        const QString &file = files.at(i);
        if (resources && QFile::exists(resourceDir + QLatin1Char('/') + file)) {
            stamps[i] = MoxBuildCadex::calcResourceHash(currentSubdir, file);
        } else {
            stamps[i] = MoxResourceHash::listedFileStamp(dirFds, dirs, holders.at(i), file);
        }
    };
    if (files.size() < MoxParallel::WorthThreads) {
        for (int i = 0; i < int(files.size()); ++i) {
            stampOf(i);
        }
    } else {
        MoxParallel::forEach(int(files.size()), stampOf);
    }
    for (const int fd : dirFds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    preparedStamps.assign(files, std::move(stamps));
}

MoxCadexEntryPtr MoxBuildCadexPrivate::entryForFile(MoxCadexFactory *factory, const QString &file)
{
    MoxStampDict *timeDict = timeFactory->dict();
    // A desktop file read ahead comes with its stamp, its key and its old record's
    // verdict, all worked out on the threads.
    const bool service = oldTimeDict && factory == serviceFactory;
    if (service) {
        awaitOldServices();
    }
    const PreparedVerdict *prepared = service ? preparedVerdicts.constFind(file) : preparedVerdicts.cend();
    // Both dictionaries are asked for the one key; this build's takes the stamp in the
    // same lookup.
    const QString stampKey = prepared ? prepared->stampKey : MoxStampDict::key(file, currentResource);
    const quint32 stamp = timeDict->stampOrTake(stampKey, [&] {
        if (prepared) {
            return prepared->stamp;
        }
        const auto preparedStamp = preparedStamps.constFind(file);
        if (preparedStamp == preparedStamps.cend()) {
            return MoxBuildCadex::calcResourceHash(currentSubdir, file);
        }
        const quint32 taken = *preparedStamp;
        preparedStamps.erase(preparedStamp);
        return taken;
    });
    if (stamp == 0) {
        preparedVerdicts.erase(prepared);
        return MoxCadexEntryPtr();
    }

    MoxCadexEntryPtr entry;
    bool deleted = false;
    if (oldTimeDict) {
        if (factory != serviceFactory) {
            if (currentOldEntries && oldTimeDict->stampAt(stampKey) == stamp) {
                entry = currentOldEntries->value(file);
            }
        } else {
            OldService verdict;
            const MoxServicePtr *old = nullptr;
            if (prepared && prepared->stamp == stamp) {
                verdict = prepared->verdict;
                old = prepared->old;
            } else {
                verdict = oldServiceFor(file, stampKey, stamp, &old);
            }
            preparedVerdicts.erase(prepared);
            // A file listed twice was handed out at its first listing.
            if (verdict == OldService::Reusable && (!old || !*old)) {
                verdict = OldService::Read;
            }
            switch (verdict) {
            case OldService::Reusable:
                // Handed out once: the menu step sets the menu id of what it is given, and
                // a file listed twice gets two services, as when it is read. Its place
                // stays, empty, so that the places kept for other files stay valid.
                entry = MoxCadexEntryPtr(old->data());
                const_cast<MoxServicePtr *>(old)->reset();
                serviceFactory->reuseRecord(entry);
                break;
            case OldService::Deleted:
                serviceFactory->noteDeleted(file);
                deleted = true;
                break;
            case OldService::Read:
                break;
            }
        }
        if (MOXSERVICE_CADEX().isDebugEnabled()) {
            const quint32 oldStamp = oldTimeDict->stampAt(stampKey);
            if (file.contains(QLatin1String("fake"))) {
                qCDebug(MOXSERVICE_CADEX) << "m_ctimeDict->ctime(" << file << ") = " << oldStamp << "compared with" << stamp;
                if (oldStamp == stamp) {
                    qCDebug(MOXSERVICE_CADEX) << "reusing old entry for:" << file << "entry=" << (entry ? "true" : "false");
                }
            }
            if (oldStamp != stamp) {
                qCDebug(MOXSERVICE_CADEX) << (oldStamp != 0 ? "modified:" : "new:") << file;
            }
        }
        if (deleted) {
            return MoxCadexEntryPtr();
        }
    }

    if (entry) {
        // An old MIME type entry still carries the offer position of the old file; the
        // offer building of this build sets it again when the type has offers.
        if (factory == mimeTypeFactory && entry->isType(TypeMimeType)) {
            static_cast<MoxMimeTypeFactory::MimeTypeEntry *>(entry.data())->setServiceOffersOffset(-1);
        }
    } else {
        entry = MoxCadexEntryPtr(factory->createEntry(file));
        if (!entry) {
            return MoxCadexEntryPtr();
        }
    }
    return entry->isValid() ? entry : MoxCadexEntryPtr();
}

bool MoxBuildCadexPrivate::scanAndBuild()
{
    const MoxCadexFactoryList &factories = q->d->factoryList;

    // Old entries by entry path, one table per factory, matched by position with the
    // lists of oldEntries (MIME types, groups, services: the creation order).
    oldEntryTables.clear();
    oldEntryTables.resize(factories.size());
    for (qsizetype i = 0; i < factories.size(); ++i) {
        if (oldEntries && i < oldEntries->size()) {
            for (const MoxCadexEntryPtr &entry : oldEntries->at(i)) {
                oldEntryTables[i].insert(entry->entryPath(), entry);
            }
        }
        if (factories.at(i) == serviceFactory) {
            oldServiceEntries = &oldEntryTables[i];
        } else if (factories.at(i) == groupFactory) {
            oldGroupEntries = &oldEntryTables[i];
        }
    }

    stampBudget = MoxDirWalk::Budget();
    for (const QString &dir : MoxBuildCadex::factoryResourceDirs()) {
        MoxDirWalk::Budget own;
        stampDirectory(dir, &own);
    }
    for (const QString &file : MoxBuildCadex::factoryExtraFiles()) {
        const QDateTime modified = QFileInfo(file).lastModified();
        fileStamps.insert(file, modified.isValid() ? modified.toMSecsSinceEpoch() : 0);
    }

    QMap<QString, QByteArray> resources;
    for (const MoxCadexFactory *factory : factories) {
        for (const MoxResourceSpec &resource : factory->resourceList()) {
            resources.insert(resource.subdirectory, resource.resourceKind);
        }
    }

    timeFactory = new MoxCTimeFactory(q);
    // A rebuild stamps about the files the last one did.
    if (oldTimeDict) {
        timeFactory->dict()->reserve(oldTimeDict->count());
    }
    QElapsedTimer timer;
    timer.start();
    scanResources(resources);
    // Queries ask the MIME database, which also knows types without a type file (a
    // package's definitions not compiled yet): build and queries must agree on the types.
    if (mimeTypeFactory) {
        mimeTypeFactory->addDatabaseTypes();
    }
    qCDebug(MOXSERVICE_CADEX) << "Resources scanned in" << timer.restart() << "ms";
    runMenuStep();
    // Also where no service was asked for: the earlier indexes and a damaged record's
    // warning come with them.
    awaitOldServices();
    qCDebug(MOXSERVICE_CADEX) << "Menu step done in" << timer.restart() << "ms";

    return !menuTestMode;
}

void MoxBuildCadexPrivate::scanResources(const QMap<QString, QByteArray> &resources)
{
    // Copied: the timestamp factory joins the list while the scan runs.
    const MoxCadexFactoryList factories = q->d->factoryList;
    for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
        currentSubdir = it.key();
        currentResource = it.value();
        const QStringList dirs = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, currentSubdir,
                                                           QStandardPaths::LocateDirectory);
        qCDebug(MOXSERVICE_CADEX) << "Looking for subdir" << currentSubdir << "=>" << dirs;
        const ResourceListing listing = collectRelativePaths(dirs);
        const QStringList &files = listing.paths;
        prepareListedStamps(dirs, listing.paths, listing.holders);

        for (qsizetype i = 0; i < factories.size(); ++i) {
            MoxCadexFactory *factory = factories.at(i);
            currentOldEntries = i < oldEntryTables.size() ? &oldEntryTables[i] : nullptr;
            for (const MoxResourceSpec &resource : factory->resourceList()) {
                if (resource.resourceKind != currentResource) {
                    continue;
                }
                for (const QString &file : files) {
                    if (!file.endsWith(resource.nameSuffix)) {
                        continue;
                    }
                    const MoxCadexEntryPtr entry = entryForFile(factory, file);
                    if (entry) {
                        factory->addEntry(entry);
                    }
                }
            }
        }
    }
    currentOldEntries = nullptr;
}

void MoxBuildCadexPrivate::runMenuStep()
{
    currentResource = "apps";
    currentSubdir = QStringLiteral("applications");
    currentOldEntries = oldServiceEntries;

    MoxGroupBuildContext context;
    context.serviceFactory = serviceFactory;
    context.builder = this;
    context.menuTraceId = menuTraceId;
    context.groupFactory = groupFactory;
    context.stamps = timeFactory->dict();
    context.oldStamps = oldTimeDict.get();
    context.oldGroupEntries = oldGroupEntries;
    context.hasOldEntries = oldEntries != nullptr;
    context.currentResource = currentResource;
    context.currentSubdir = currentSubdir;
    context.menuTestMode = menuTestMode;
    menu = std::make_unique<MoxGroupBuilder>(context);
    const QStringList menuDirs = menu->run();

    // A reader takes a stamp outside the data and configuration directories for damage,
    // so such a directory (named by a menu file) is left unwatched.
    const QStringList roots = MoxCadexPrivate::stampRoots();
    for (QString dir : menuDirs) {
        if (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) {
            dir.chop(1);
        }
        if (!MoxCadexPrivate::isStampPath(dir, roots)) {
            qCDebug(MOXSERVICE_CADEX) << "Not watching" << dir << "for changes: it is outside the data and configuration directories";
            continue;
        }
        if (!dirStamps.contains(dir)) {
            stampDirectory(dir, &stampBudget);
        }
    }
    // An application directory's stamp is its own time only, so a desktop file installed
    // in one of its sub-directories (applications/games/) would go unnoticed: every such
    // sub-directory gets a stamp of its own.
    const QStringList stamped = dirStamps.keys();
    const QStringList standard = MoxBuildCadex::factoryResourceDirs();
    for (const QString &dir : stamped) {
        if (dir.contains(QLatin1String("/applications"))) {
            MoxDirWalk::Budget own;
            stampSubdirectories(dir, standard.contains(dir) ? &own : &stampBudget);
        }
    }
    currentOldEntries = nullptr;
}

void MoxBuildCadexPrivate::stampDirectory(const QString &dir, MoxDirWalk::Budget *budget)
{
    // A tree too large to walk whole is left out of the stamps: the freshness check would
    // walk a different part of it at every client start, find a newer directory there and
    // rebuild each time. (The walk that listed the tree for its sources warned.)
    bool complete = true;
    const qint64 stamp = MoxResourceHash::dirStamp(dir, budget, &complete);
    if (complete) {
        dirStamps.insert(dir, stamp);
    } else {
        qCDebug(MOXSERVICE_CADEX) << "Not watching" << dir << "for changes: too large a tree";
    }
}

void MoxBuildCadexPrivate::stampSubdirectories(const QString &dir, MoxDirWalk::Budget *budget)
{
    // Hidden directories are no sources. The walks that listed these trees for their
    // desktop files warned already where a tree was cut off.
    MoxDirWalk walk(MoxDirWalk::SkipHidden | MoxDirWalk::Quiet, QString(), budget);
    walk.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
        if (entry.depth == 0) {
            return true;
        }
        if (dirStamps.contains(entry.path)) {
            return false;
        }
        dirStamps.insert(entry.path, entry.modifiedMSecs);
        return true;
    };
    walk.run(dir);
}

void MoxBuildCadexPrivate::writeDatabase(QDataStream &stream)
{
    MoxCadexFormat::HeaderFields header;
    header.dataDirs = MoxCadexPrivate::currentDataDirs();
    header.buildTime = buildStartTime;
    header.language = MoxCadexPrivate::currentLanguage();
    header.resourceHash = MoxBuildCadex::calcResourceHash(globalTriggerDir, globalTriggerFile);
    header.dirStamps = dirStamps;
    header.fileStamps = fileStamps;
    writeDatabase(stream, q->d->factoryList, header);
}

bool MoxBuildCadexPrivate::writeDatabase(QDataStream &stream, const MoxCadexFactoryList &factories, const MoxCadexFormat::HeaderFields &header)
{
    QIODevice *device = stream.device();
    device->seek(MoxCadexFormat::GlobalHeader::VersionAt);
    writeFactoryTable(stream, header.version, factories);
    MoxCadexEncoder fields;
    MoxCadexFormat::encodeHeaderFields(fields, header);
    fields.writeTo(stream);
    if (stream.status() != QDataStream::Ok) {
        return false;
    }

    for (MoxCadexFactory *factory : factories) {
        if (auto *services = factory->kindId() == FactoryService ? dynamic_cast<MoxBuildServiceFactory *>(factory) : nullptr) {
            services->encodeRecordsAhead();
            services->indexServices();
            break;
        }
    }
    // The stamps are final once the sources are read: their section, saved last, is
    // encoded while the others are written (not before the offers, whose pool job the
    // build waits for).
    for (MoxCadexFactory *factory : factories) {
        if (auto *stamps = factory->kindId() == FactoryCTime ? dynamic_cast<MoxCTimeFactory *>(factory) : nullptr) {
            stamps->encodeAhead();
        }
    }

    qCDebug(MOXSERVICE_CADEX) << "Saving";
    QElapsedTimer timer;
    timer.start();
    for (MoxCadexFactory *factory : factories) {
        factory->save(stream);
        qCDebug(MOXSERVICE_CADEX) << "Factory" << factory->kindId() << "saved in" << timer.restart() << "ms";
        if (stream.status() != QDataStream::Ok) {
            return false;
        }
    }

    // The table has a fixed size, so the real offsets replace the placeholders exactly.
    const qint64 end = device->pos();
    device->seek(MoxCadexFormat::GlobalHeader::VersionAt);
    writeFactoryTable(stream, header.version, factories);
    device->seek(end);
    return stream.status() == QDataStream::Ok;
}

void MoxBuildCadexPrivate::readWrittenCounts(QByteArrayView bytes)
{
    writtenServices = writtenMimeTypes = writtenGroups = 0;
    MoxCadexMemoryReader r(bytes.data(), bytes.size(), 0);
    const std::optional<QList<MoxCadexFormat::FactoryTableEntry>> table = MoxCadexFormat::readFactoryTable(r);
    if (!table) {
        return;
    }
    for (const MoxCadexFormat::FactoryTableEntry &entry : *table) {
        const std::optional<MoxCadexFormat::FactorySection> section = MoxCadexFormat::readFactoryHeader(r, entry.position);
        if (!section || section->entriesEnd <= 0 || !r.seek(section->entriesEnd)) {
            r.ok = true;
            continue;
        }
        const qint32 count = r.i32();
        if (!r.ok) {
            break;
        }
        switch (entry.id) {
        case FactoryService:
            writtenServices = count;
            break;
        case FactoryMimeType:
            writtenMimeTypes = count;
            break;
        case FactoryServiceGroup:
            writtenGroups = count;
            break;
        default:
            break;
        }
    }
}

void MoxBuildCadexPrivate::clearResults()
{
    writtenPath.clear();
    writtenServices = writtenMimeTypes = writtenGroups = 0;
}

void MoxBuildCadexPrivate::loadReusableEntries(bool incremental, const QString &path)
{
    awaitOldServices();
    oldEntries.reset();
    oldTimeDict.reset();
    oldServices.clear();
    oldMapping.reset();
    oldMappingCut = false;
    const PublishedPath published(path);
    if (!incremental || !q->checkGlobalHeader()) {
        return;
    }
    qCDebug(MOXSERVICE_CADEX) << "Reusing existing moxcadex";
    MoxCadex *cadex = MoxCadex::self();
    MoxCadexPrivate *reader = cadex->d.get();
    // Services first: their records are read on the pool while this thread goes on to
    // the other entries and sources, until the first service is asked for (see
    // awaitOldServices()). Nothing else of the old database is read on the pool.
    if (MoxServiceFactory *services = reader->serviceFactory()) {
        oldServiceReading = MoxOldServiceReading::start(cadex, services);
        if (!oldServiceReading) {
            const QList<MoxServicePtr> all = services->allServices();
            MoxOldServiceReading::file(all, oldServices);
            for (const MoxServicePtr &service : all) {
                const auto &lazy = MoxServicePrivate::get(service.data())->lazy;
                if (lazy) {
                    oldMapping = lazy->keepAlive;
                    break;
                }
            }
            earlierServiceIndexes = MoxBuildServiceFactory::earlierIndexesOf(services, all);
            coldFieldsAhead = std::make_unique<MoxColdFieldsAhead>(all, oldMapping);
        }
    }
    oldEntries = std::make_unique<QList<QList<MoxCadexEntryPtr>>>();
    const auto entriesOf = [](const MoxCadexFactory *factory) {
        return factory ? factory->allEntries() : QList<MoxCadexEntryPtr>();
    };
    oldEntries->append(entriesOf(reader->mimeTypeFactory()));
    MoxServiceGroupFactory *groups = reader->serviceGroupFactory();
    oldEntries->append(groups ? groups->allGroupsWithoutChildren() : QList<MoxCadexEntryPtr>());
    // Services are looked up by entry path, as the menu step asks for them; their records
    // stay in the old mapping until they are copied.
    oldEntries->append(QList<MoxCadexEntryPtr>());
    oldBuildSecond = quint32(quint64(reader->readCadexHeader().buildTime / 1000) & 0xffffffffu);
    const auto earlierOf = [](const MoxCadexFactory *factory, const QList<MoxCadexEntryPtr> &entries) {
        EarlierPositions earlier;
        if (factory && factory->cadexDict()) {
            earlier.positions = factory->cadexDict()->data()->hashPositions;
            for (const MoxCadexEntryPtr &entry : entries) {
                earlier.keys.append(entry->storageId());
            }
        }
        return earlier;
    };
    earlierMimeTypePositions = earlierOf(reader->mimeTypeFactory(), oldEntries->at(0));
    earlierGroupPositions = earlierOf(groups, oldEntries->at(1));
    // Only needed for its dictionary: dropped from the reader again at once.
    auto *oldTimeFactory = new MoxCTimeFactory(cadex);
    oldTimeDict = std::make_unique<MoxStampDict>(oldTimeFactory->loadTimeDict());
    reader->factoryList.removeOne(oldTimeFactory);
    delete oldTimeFactory;
    // The stamps, the MIME types and the groups are decoded: the pages read for them go
    // (the services being read meanwhile fault theirs back in).
    if (const std::shared_ptr<const MoxCadexMapping> mapping = oldServiceReading ? MoxMappedBytes::current() : oldMapping) {
        mapping->releasePages(mapping->data(), mapping->size());
    }
}

void MoxBuildCadexPrivate::awaitOldServices()
{
    if (!oldServiceReading) {
        return;
    }
    const std::shared_ptr<MoxOldServiceReading> reading = std::move(oldServiceReading);
    oldServiceReading.reset();
    reading->finish(oldServices, oldMapping, earlierServiceIndexes, coldFieldsAhead);
    // Records decoded from a mapping that was found cut meanwhile lack their fields.
    if (oldMapping && !oldMapping->isIntact()) {
        oldMappingCut = true;
    }
    if (serviceFactory) {
        serviceFactory->offerEarlierIndexes(std::move(earlierServiceIndexes));
        earlierServiceIndexes = {};
    }
}

void MoxBuildCadexPrivate::createFactories()
{
    MoxCadexPrivate *d = q->d.get();
    mimeTypeFactory = new MoxBuildMimeTypeFactory(q);
    d->cachedMimeTypeFactory = mimeTypeFactory;
    groupFactory = new MoxBuildServiceGroupFactory(q);
    d->cachedServiceGroupFactory = groupFactory;
    serviceFactory = new MoxBuildServiceFactory(mimeTypeFactory);
    d->cachedServiceFactory = serviceFactory;
    // A dictionary's hash positions depend only on its keys: those of the old database
    // are taken again if the keys turn out the same.
    const auto offer = [](MoxCadexFactory *factory, EarlierPositions &earlier) {
        if (!earlier.keys.isEmpty() && factory->cadexDict()) {
            factory->cadexDict()->data()->offerEarlierPositions(std::move(earlier.keys), earlier.positions);
        }
        earlier = {};
    };
    offer(mimeTypeFactory, earlierMimeTypePositions);
    offer(groupFactory, earlierGroupPositions);
    serviceFactory->offerEarlierIndexes(std::move(earlierServiceIndexes));
    earlierServiceIndexes = {};
}

MoxBuildCadexPrivate::Assembly MoxBuildCadexPrivate::assemble(const QString &path, const QString &placePath, QIODevice *out)
{
    // Each section goes to @p out as it is produced; the header is filled in at the end.
    // The writes' results are checked through the stream's status.
    auto stream = std::make_unique<QDataStream>(out);
    MoxCadexFormat::prepare(*stream);
    buildStartTime = QDateTime::currentMSecsSinceEpoch();
    qCDebug(MOXSERVICE_CADEX).nospace() << "Recreating moxcadex file (" << (placePath.isEmpty() ? QStringLiteral("in memory") : placePath)
                                        << ", version " << MoxCadexFormat::DatabaseVersion << ")";

    createFactories();
    QElapsedTimer phase;
    phase.start();
    if (!scanAndBuild()) {
        return Assembly::MenuListed;
    }
    qCDebug(MOXSERVICE_CADEX) << "Sources read in" << phase.restart() << "ms";
    releaseSources();

    writeDatabase(*stream);
    qCDebug(MOXSERVICE_CADEX) << "Database put together in" << phase.restart() << "ms";
    const bool assembled = stream->status() == QDataStream::Ok;
    stream.reset();
    if (!assembled) {
        const QString why = out->errorString();
        qCWarning(MOXSERVICE_CADEX).noquote() << QStringLiteral("ERROR writing database %1: the database could not be put together").arg(path)
                                              << (why.isEmpty() || why == QLatin1String("Unknown error") ? QString() : QStringLiteral("(%1)").arg(why));
        return Assembly::Failed;
    }
    return Assembly::Assembled;
}

void MoxBuildCadexPrivate::releaseSources()
{
    // The reuse decisions are made and the groups filled: what was kept for them, the old
    // services not reused and the menu tree, goes before the sections are written, where
    // the build peaks. The old database's pages that were read go from this process's
    // memory too; the few still read again (fields of reused services) come back.
    coldFieldsAhead.reset();
    oldServices.clear();
    preparedStamps.clear();
    oldTimeDict.reset();
    currentOldEntries = oldGroupEntries = oldServiceEntries = nullptr;
    oldEntryTables.clear();
    oldEntries.reset();
    menu.reset();
    if (oldMapping) {
        oldMapping->releasePages(oldMapping->data(), oldMapping->size());
        oldMapping.reset();
    }
}

void MoxBuildCadexPrivate::releaseBuild()
{
    awaitOldServices();
    coldFieldsAhead.reset();
    oldServices.clear();
    oldMapping.reset();
    oldTimeDict.reset();
    oldEntries.reset();
    menu.reset();
}

void MoxBuildCadexPrivate::releaseLater(MoxBuildCadex &builder)
{
    MoxBuildCadexPrivate *bd = builder.bd.get();
    bd->releaseBuild();
    // Only what nothing but reference counts shares goes: the builder itself, a QObject
    // with a watcher, stays on its thread, and its factories are taken out of its reach.
    MoxCadexPrivate *d = builder.d.get();
    auto factories = std::make_shared<MoxCadexFactoryList>(std::exchange(d->factoryList, {}));
    d->cachedMimeTypeFactory = nullptr;
    d->cachedServiceFactory = nullptr;
    d->cachedServiceGroupFactory = nullptr;
    bd->mimeTypeFactory = nullptr;
    bd->groupFactory = nullptr;
    bd->serviceFactory = nullptr;
    bd->timeFactory = nullptr;
    auto created = std::make_shared<QList<MoxCadexEntryPtr>>(std::exchange(bd->createdServices, {}));
    MoxParallel::releaseLater([factories, created] {
        // The factories hold entries that the services made share; they go first.
        qDeleteAll(*factories);
        factories->clear();
        created->clear();
    });
}

MoxBuildCadex::MoxBuildCadex()
    : MoxCadex(true)
    , bd(std::make_unique<MoxBuildCadexPrivate>(this))
{
}

MoxBuildCadex::~MoxBuildCadex()
{
    // The factories hold entries that the menu and the reuse tables share; they go first.
    d->closeDatabase();
    bd.reset();
}

bool MoxBuildCadex::isBuilding()
{
    return MoxCadex::isBuilding();
}

MoxServicePtr MoxBuildCadex::createService(const QString &file)
{
    if (!bd->serviceFactory || !bd->timeFactory) {
        return MoxServicePtr();
    }
    const MoxCadexEntryPtr entry = bd->entryForFile(bd->serviceFactory, file);
    if (!entry) {
        return MoxServicePtr();
    }
    bd->createdServices.append(entry);
    return MoxServicePtr(static_cast<MoxService *>(entry.data()));
}

bool MoxBuildCadex::checkGlobalHeader()
{
    MoxCadexPrivate *reader = MoxCadex::self()->d.get();
    const MoxCadexHeader header = reader->readCadexHeader();
    // A reader opens a database of a later format too, but its records are not this
    // build's to copy.
    if (reader->mappedData && reader->mappedSize >= sizeof(qint32)
        && qFromBigEndian<qint32>(reader->mappedData) != qint32(MoxCadexFormat::DatabaseVersion)) {
        return false;
    }
    return header.buildTime != 0 && header.resourceHash == calcResourceHash(globalTriggerDir, globalTriggerFile)
        && header.language == MoxCadexPrivate::currentLanguage() && header.dataDirs == MoxCadexPrivate::currentDataDirs();
}

QStringList MoxBuildCadex::factoryResourceDirs()
{
    static const QStringList dirs = MoxMimeTypeFactory::resourceDirs() + MoxServiceFactory::resourceDirs();
    return dirs;
}

QStringList MoxBuildCadex::factoryExtraFiles()
{
    QStringList files = MoxAssociationReader::associationFiles();
    // Logging into another desktop selects another root menu while every directory
    // stays as it was: the file chosen is an input in its own right.
    const QString menu = MoxVFolderMenu::rootMenuFile();
    if (!menu.isEmpty() && !files.contains(menu)) {
        files.append(menu);
    }
    return files;
}

QStringList MoxBuildCadex::existingResourceDirs()
{
    static const QStringList dirs = [] {
        QStringList existing;
        for (const QString &dir : factoryResourceDirs()) {
            const QFileInfo info(dir);
            if (info.isDir() && info.isReadable()) {
                existing.append(dir);
            }
        }
        return existing;
    }();
    return dirs;
}

quint32 MoxBuildCadex::calcResourceHash(const QString &subdir, const QString &fileName)
{
    return MoxResourceHash::calcResourceHash(subdir, fileName);
}

const char *MoxBuildCadex::cadexPath()
{
    return publishedPath.load();
}

void MoxBuildCadex::setMenuTraceId(const QString &menuId)
{
    bd->menuTraceId = menuId;
}

QString MoxBuildCadex::menuTraceId() const
{
    return bd->menuTraceId;
}

void MoxBuildCadex::setMenuTestMode(bool on)
{
    bd->menuTestMode = on;
}

bool MoxBuildCadex::menuTestMode() const
{
    return bd->menuTestMode;
}

int MoxBuildCadex::writtenServiceCount() const
{
    return bd->writtenServices;
}

int MoxBuildCadex::writtenMimeTypeCount() const
{
    return bd->writtenMimeTypes;
}

int MoxBuildCadex::writtenGroupCount() const
{
    return bd->writtenGroups;
}

QString MoxBuildCadex::writtenFilePath() const
{
    return bd->writtenPath;
}
