// Fuzzes the MIME association files: each input is the user's "mimeapps.list"
// (optionally followed, after a line "#mox-fuzz-next-file", by the desktop-specific
// "fuzzdesk-mimeapps.list" and by the system "mimeapps.list"). The files go through a
// whole build of the offers (association reader, inheritance, the offer-list block) over
// fixed MIME types and services, the database is read back through the trader, and the
// user's file gets a preferred application recorded as a client records it.
//
// Recording a choice must keep every other group and key of the user's file.

#include "moxfuzzcommon.h"
#include "moxfuzzservice.h"

#include "moxapplicationtrader.h"
#include "moxassociationreader_p.h"
#include "moxbuilding_p.h"
#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxcadex.h"
#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxoffertable_p.h"
#include "moxservice.h"
#include "moxtestdatabase.h"

#include <QDirIterator>
#include <QStandardPaths>

namespace
{
// These paths and lists are filled once by LLVMFuzzerInitialize and stay the same for the life of
// the process; only the files behind the paths change from input to input.
QString userFile;
QString desktopFile;
QString systemFile;
QString databasePath;
QStringList mimeFiles;
// Valid fixture applications in file name order. Both the build and recordChoice work on copies,
// so no input alters these objects.
QList<MoxServicePtr> fixtureServices;

// Writes straight to stderr because quietLogging() drops Qt messages, then aborts so that the
// fuzzer records the current input as a crash.
[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz_mimeapps: %s: \"%s\"\n", what, qPrintable(detail));
    std::abort();
}

using ConfigSnapshot = QMap<QString, QMap<QString, QString>>;

// Holds parsed groups, keys and values, so two snapshots differ only when an entry does, not when
// the layout of the file does.
ConfigSnapshot snapshot(const QString &path)
{
    ConfigSnapshot result;
    const MoxConfig config(path, MoxConfig::SimpleConfig);
    for (const QString &group : config.groupList()) {
        result.insert(group, config.entryMap(group));
    }
    return result;
}

// Gathers keys from every group, whether or not they name a MIME type, so that odd names from the
// input are queried too.
QStringList keysOf(const QString &path)
{
    QStringList keys;
    const MoxConfig config(path, MoxConfig::SimpleConfig);
    for (const QString &group : config.groupList()) {
        keys += config.keyList(group);
    }
    // Duplicates go first so that the cap counts distinct keys: a file with 30 different keys
    // yields 24, and buildAndQuery adds its three fixed ones for 27 lookups.
    keys.removeDuplicates();
    return keys.mid(0, 24);
}

void buildAndQuery()
{
    {
        // The inner scope ends the builder and its factories before the reading half starts, so
        // the queries below depend on what was written to the file.
        MoxTest::BuildingCadex cadex;
        auto *mimeTypes = new MoxBuildMimeTypeFactory(&cadex);
        auto *services = new MoxBuildServiceFactory(mimeTypes);
        for (const QString &rel : std::as_const(mimeFiles)) {
            // A null entry means that no MIME type came from this file; it is left out and the
            // build goes on.
            if (MoxCadexEntry *entry = mimeTypes->createEntry(rel)) {
                mimeTypes->addEntry(MoxCadexEntryPtr(entry));
            }
        }
        for (const MoxServicePtr &service : std::as_const(fixtureServices)) {
            // The build gets a fresh copy for each input, which keeps its changes away from the
            // shared fixtures. The reference count lives in the object, so the entry pointer below
            // shares ownership with this one.
            MoxServicePtr copy(new MoxService(*service));
            services->addEntry(MoxCadexEntryPtr(copy.data()));
        }

        // The reader alone, as the build applies it, on a table of its own.
        MoxOfferTable table;
        // The reader is given the service factory, so the fixtures have to be added before this
        // point.
        MoxAssociationReader reader(table, services);
        reader.readAll();
        for (auto it = table.begin(); it != table.end(); ++it) {
            for (const BuildOffer &offer : it.value().offers) {
                (void)offer.preference;
                MoxFuzz::readService(table.service(offer.service));
            }
        }

        if (!MoxTest::writeDatabase(databasePath, *cadex.factories())) {
            fail("the database could not be written", databasePath);
        }
    }

    // The thread's instance may still have the previous input's database open, and its freshness
    // check is throttled, so it is closed here to make the first query open the new file.
    MoxCadex::clearCaches();
    QStringList keys = keysOf(userFile);
    keys << QStringLiteral("text/plain") << QStringLiteral("image/png") << QStringLiteral("x-scheme-handler/http");
    for (const QString &key : std::as_const(keys)) {
        for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(key)) {
            MoxFuzz::readService(service);
        }
        // Null is a normal answer for a type without offers, so only a non-null result is checked.
        // Looking it up again by storage id proves that the offer leads to a service the database
        // can find.
        const MoxServicePtr preferred = MoxApplicationTrader::preferredService(key);
        MoxFuzz::readService(preferred);
        if (preferred && !MoxService::serviceByStorageId(preferred->storageId())) {
            fail("a preferred service is not in the database", preferred->storageId());
        }
    }
    MoxCadex::clearCaches();
}

// Must run after buildAndQuery, because it rewrites the user's file that the build takes as input.
void recordChoice()
{
    const ConfigSnapshot before = snapshot(userFile);
    const QString mimeType = QStringLiteral("text/plain");
    const MoxServicePtr service(new MoxService(*fixtureServices.constFirst()));
    MoxApplicationTrader::setPreferredService(mimeType, service);

    const ConfigSnapshot after = snapshot(userFile);
    const QString storageId = service->storageId();
    const MoxConfig written(userFile, MoxConfig::SimpleConfig);
    // The list must hold exactly the new id: an older default left behind it counts as a failure
    // too.
    if (MoxConfigGroup(&written, QStringLiteral("Default Applications")).readXdgListEntry(mimeType) != QStringList{storageId}) {
        fail("the recorded default does not read back", userFile);
    }
    // Walks the groups that existed before, so a newly created group passes. A group that vanished
    // compares as an empty map and fails if it had other entries.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QMap<QString, QString> was = it.value();
        QMap<QString, QString> now = after.value(it.key());
        // Only the text/plain key may differ, and only in these two groups. With text/plain and
        // image/png under the defaults, image/png alone is compared; in any other group text/plain
        // is compared as well.
        if (it.key() == QLatin1String("Default Applications") || it.key() == QLatin1String("Added Associations")) {
            was.remove(mimeType);
            now.remove(mimeType);
        }
        if (was != now) {
            fail("recording a choice changed another key of group", it.key());
        }
    }
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Has to come first: the directory helpers build on the root it creates, and it unsets
    // XDG_CURRENT_DESKTOP and MOXCADEX, which are set again below.
    MoxFuzz::isolate();
    MoxFuzz::quietLogging();
    // The lower-case form of this name is the prefix of the desktop-specific file,
    // "fuzzdesk-mimeapps.list".
    qputenv("XDG_CURRENT_DESKTOP", "FuzzDesk");
    MoxFuzz::copyFixture(QStringLiteral("mime/mime"), MoxFuzz::dataDir() + QStringLiteral("/mime"));
    MoxFuzz::copyFixture(QStringLiteral("mime/applications"), MoxFuzz::dataDir() + QStringLiteral("/applications"));
    MoxFuzz::makeApplication(argc, argv);
    MoxBuilding::setInProcessRebuilds(false);
    userFile = MoxFuzz::configHome() + QStringLiteral("/mimeapps.list");
    desktopFile = MoxFuzz::configHome() + QStringLiteral("/fuzzdesk-mimeapps.list");
    systemFile = MoxFuzz::configDir() + QStringLiteral("/mimeapps.list");
    databasePath = MoxFuzz::makeDir(QStringLiteral("cache-home")) + QStringLiteral("/moxcadex6-fuzz");
    // Makes the reading side open the same file that buildAndQuery writes.
    qputenv("MOXCADEX", QFile::encodeName(databasePath));
    MoxCadex::disableAutoRebuild();

    const QString mimeDir = MoxFuzz::dataDir() + QStringLiteral("/mime");
    QDirIterator it(mimeDir, {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Stored relative to the mime directory, for example "text/plain.xml", which is the form
        // createEntry is given.
        mimeFiles.append(QDir(mimeDir).relativeFilePath(it.next()));
    }
    // QDirIterator promises no order, so sorting keeps the build order, and with it a crash,
    // reproducible.
    mimeFiles.sort();
    const QString appDir = MoxFuzz::dataDir() + QStringLiteral("/applications");
    const QStringList apps = QDir(appDir).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString &name : apps) {
        MoxServicePtr service(new MoxService(appDir + QLatin1Char('/') + name));
        if (service->isValid()) {
            // The listing does not descend into subdirectories, so the bare file name is the whole
            // desktop file id.
            service->setMenuId(name);
            fixtureServices.append(service);
        }
    }
    // The results of copyFixture are not looked at, so a missing application fixture shows up
    // here; recordChoice also relies on the list having a first element.
    if (fixtureServices.isEmpty()) {
        fail("no fixture services", appDir);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // "A", the marker line and "B" give the parts "A\n" and "B". At most two markers split; a
    // third stays as text in the last part.
    const QList<QByteArray> parts = MoxFuzz::splitParts(data, size, QByteArrayLiteral("#mox-fuzz-next-file"), 3);
    // These two are written only when the input has such parts, so leftovers would leak into the
    // next input. The user's file needs no removal, as it is truncated and rewritten each time,
    // even when empty.
    QFile::remove(desktopFile);
    QFile::remove(systemFile);
    MoxFuzz::writeFile(userFile, parts.value(0));
    if (parts.size() > 1) {
        MoxFuzz::writeFile(desktopFile, parts.at(1));
    }
    if (parts.size() > 2) {
        MoxFuzz::writeFile(systemFile, parts.at(2));
    }
    buildAndQuery();
    recordChoice();
    // Recording a choice also writes this file, which would otherwise carry over to the next
    // input.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/filetypesrc"));
    return 0;
}
