// Fuzzes the database reader: every input is a database file, opened through $MOXCADEX
// the way a client opens it, and read through every lookup, the trader, the MIME type
// factory, the timestamp factory, the whole group tree and the freshness check of the
// header's stamps.
//
// No rebuild may run while fuzzing: it would replace the input with a sound file (and
// cost a build per input). The process carries the rebuild tool's name, in which
// freshness checks and corruption reports never build; the one remaining trigger, a file
// that does not open (too short, older version), is only probed without building.
// After every input the file must still be the one written, or the harness is broken.
//
// Every answer must be either null or an entry whose own key is the one asked for: a
// lookup that answers another application's data aborts.

#include "moxfuzzcommon.h"
#include "moxfuzzservice.h"

#include "moxapplicationtrader.h"
#include "moxbuilding_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexformat_p.h"
#include "moxctimefactory_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxserviceaction.h"
#include "moxservicefactory.h"
#include "moxservicegroup.h"
#include "moxserviceoffer.h"

#include <QDirIterator>
#include <QSet>
#include <QtEndian>

#include <sys/stat.h>

namespace
{
QString databasePath;
QStringList knownNames;

const QStringList &mimeTypeNames()
{
    static const QStringList names{QStringLiteral("text/plain"),      QStringLiteral("text/html"),
                                   QStringLiteral("text/x-csrc"),     QStringLiteral("image/png"),
                                   QStringLiteral("application/pdf"), QStringLiteral("application/xml"),
                                   QStringLiteral("inode/directory"), QStringLiteral("application/octet-stream"),
                                   QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/mailto")};
    return names;
}

[[noreturn]] void fail(const char *what, const QString &key)
{
    std::fprintf(stderr, "fuzz_cadex: %s: \"%s\"\n", what, qPrintable(key));
    std::abort();
}

void checkedLookups(const QString &key)
{
    if (const MoxServicePtr s = MoxService::serviceByDesktopName(key); s && s->desktopEntryName() != key) {
        fail("desktop-name lookup answered another service", key);
    } else {
        MoxFuzz::readService(s);
    }
    if (const MoxServicePtr s = MoxService::serviceByMenuId(key); s && s->menuId() != key) {
        fail("menu-id lookup answered another service", key);
    } else {
        MoxFuzz::readService(s);
    }
    if (const MoxServicePtr s = MoxService::serviceByDesktopPath(key); s && s->entryPath() != key) {
        fail("entry-path lookup answered another service", key);
    } else {
        MoxFuzz::readService(s);
    }
    MoxFuzz::readService(MoxService::serviceByStorageId(key));
}

void walkGroup(const MoxServiceGroupPtr &group, int depth, QSet<QString> &seen)
{
    if (!group || depth > 8 || seen.contains(group->relPath()) || seen.size() > 64) {
        return;
    }
    seen.insert(group->relPath());
    (void)group->caption();
    (void)group->icon();
    (void)group->comment();
    (void)group->childCount();
    (void)group->noDisplay();
    (void)group->layoutInfo();
    (void)group->suppressGenericNames();
    (void)group->baseGroupName();
    (void)group->directoryEntryPath();
    (void)group->entries(false);
    (void)group->entries(true, false, true, true);
    const QList<MoxServiceGroupPtr> children = group->groupEntries(MoxServiceGroup::EntriesWithSeparators);
    for (const MoxServiceGroupPtr &child : children) {
        if (!child || child->isSeparator()) {
            continue;
        }
        if (const MoxServiceGroupPtr byPath = MoxServiceGroup::group(child->relPath()); byPath && byPath->relPath() != child->relPath()) {
            fail("group lookup answered another group", child->relPath());
        }
        walkGroup(child, depth + 1, seen);
    }
}

// Everything once through the mapping; the plain file device only for a walk over all
// records (@p full false), which reaches the same readers at a fraction of the cost.
void readDatabase(bool full)
{
    MoxCadex *cadex = MoxCadex::self();
    (void)MoxCadex::isAvailable();
    (void)cadex->d->readCadexHeader();
    (void)cadex->allResourceDirs();
    // The freshness check walks the directories the header's stamps name.
    (void)cadex->d->needsRebuild();

    const QList<MoxServicePtr> services = MoxService::allServices();
    if (!full) {
        for (const MoxServicePtr &service : services) {
            (void)service->name();
        }
        QSet<QString> seen;
        walkGroup(MoxServiceGroup::root(), 0, seen);
        return;
    }
    int n = 0;
    for (const MoxServicePtr &service : services) {
        MoxFuzz::readService(service);
        if (++n <= 6) {
            checkedLookups(service->desktopEntryName());
            checkedLookups(service->menuId());
            checkedLookups(service->entryPath());
        }
    }
    for (const QString &key : std::as_const(knownNames)) {
        checkedLookups(key);
    }

    MoxMimeTypeFactory *mimeTypes = cadex->d->mimeTypeFactory();
    QStringList names = mimeTypeNames();
    if (mimeTypes) {
        names += mimeTypes->entryNames().mid(0, 6);
    }
    for (const QString &name : std::as_const(names)) {
        for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(name)) {
            MoxFuzz::readService(service);
        }
        MoxFuzz::readService(MoxApplicationTrader::preferredService(name));
        if (mimeTypes) {
            const int dictOffset = mimeTypes->dictOffsetOf(name);
            const int offersOffset = mimeTypes->offerListOffsetOf(name);
            if (MoxServiceFactory *factory = cadex->d->serviceFactory(); factory && offersOffset >= 0) {
                for (const MoxServiceOffer &offer : factory->offers(dictOffset, offersOffset)) {
                    (void)offer.preference();
                    (void)offer.mimeTypeInheritanceLevel();
                    MoxFuzz::readService(offer.service());
                }
                MoxFuzz::readService(factory->firstServiceOffer(dictOffset, offersOffset));
            }
        }
    }
    (void)MoxApplicationTrader::query([](const MoxServicePtr &service) {
        return service->terminal();
    });

    QSet<QString> seen;
    walkGroup(MoxServiceGroup::root(), 0, seen);
    walkGroup(MoxServiceGroup::group(QStringLiteral("Games/")), 0, seen);
    (void)MoxServiceGroup::childGroup(QStringLiteral("Games/"));

    // The builder reads the timestamps of the old database when it reuses entries.
    // The instance owns the factory from here on.
    const MoxCTimeFactory *timeFactory = new MoxCTimeFactory(cadex);
    (void)timeFactory->loadTimeDict().keys();
}

ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    MoxFuzz::isolate();
    MoxFuzz::quietLogging();
    // MIME type names resolve through the platform's MIME database, so it needs one.
    MoxFuzz::copyFixture(QStringLiteral("e2e/data-dirs/1/mime"), MoxFuzz::dataDir() + QStringLiteral("/mime"));
    MoxFuzz::makeApplication(argc, argv);
    MoxBuilding::setInProcessRebuilds(false);

    // The seeds were built in another tree: its directories count as this process's
    // too, so that their stamps are read as sound ones.
    const QString seeds = QStringLiteral(MOX_FUZZ_SEED_ROOT);
    qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ':' + QFile::encodeName(seeds + QStringLiteral("/data-home:") + seeds
                                                                                    + QStringLiteral("/data-dirs/1:") + seeds + QStringLiteral("/data-dirs/2")));
    qputenv("XDG_CONFIG_DIRS", qgetenv("XDG_CONFIG_DIRS") + ':' + QFile::encodeName(seeds + QStringLiteral("/config-home:") + seeds
                                                                                        + QStringLiteral("/config-dirs/1")));

    databasePath = MoxFuzz::makeDir(QStringLiteral("cache-home")) + QStringLiteral("/moxcadex6-fuzz");
    qputenv("MOXCADEX", QFile::encodeName(databasePath));
    MoxCadex::disableAutoRebuild();

    // Names of the fixture applications, so that lookups also hit in seed databases.
    QDirIterator it(QStringLiteral(MOX_FUZZ_DATA_DIR), {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    QSet<QString> names;
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        names.insert(info.completeBaseName());
        names.insert(info.fileName());
    }
    knownNames = QStringList(names.begin(), names.end());
    knownNames.sort();
    knownNames = knownNames.mid(0, 12);
    knownNames << QString() << QStringLiteral("/") << QStringLiteral("no-such-application");
    return 0;
}

// Half of the mutations set one aligned 32-bit field to a value a corrupt count or
// offset typically holds; every field of the format is such a word, and byte-wise
// mutations rarely produce these values whole.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    if (size < 8 || seed % 2 == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    static const qint32 values[] = {0, 1, -1, 2, 4, 8, 16, 17, 0x7fffffff, qint32(0x80000000), 0x00ffffff, 0x100000, 1024, 1025, 8192, 8193, 306};
    const size_t position = (size_t(seed / 2) % (size / 4)) * 4;
    qint32 value = values[(seed / 64) % (sizeof values / sizeof values[0])];
    if (seed & 0x40000000) {
        // Offsets just past the end, or into the middle of the file.
        value = qint32(seed & 0x20000000 ? size + (seed % 3) : (seed / 8) % size);
    }
    qToBigEndian<qint32>(value, data + position);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MoxCadex::clearCaches();
    if (!MoxFuzz::writeFile(databasePath, data, size)) {
        std::abort();
    }
    const ino_t written = inodeOf(databasePath);

    // A file that does not open would be rebuilt: probe it without building.
    const bool opens = size >= 4 && qFromBigEndian<qint32>(data) >= MoxCadexFormat::DatabaseVersion;
    if (!opens) {
        if (MoxCadex::isAvailable()) {
            fail("a file that cannot open was taken as a database", databasePath);
        }
        MoxCadex::clearCaches();
        return 0;
    }

    // Both ways of reading the file: the mapping and the plain file device.
    for (const char *strategy : {"mmap", "file"}) {
        MoxCadex::clearCaches();
        MoxCadex::self()->d->setStrategyFromString(QString::fromLatin1(strategy));
        readDatabase(qstrcmp(strategy, "mmap") == 0);
        if (inodeOf(databasePath) != written) {
            fail("the database was rebuilt while fuzzing", databasePath);
        }
    }
    MoxCadex::clearCaches();
    return 0;
}
