// Fuzzes the menu step: each input is the system "applications.menu" (optionally
// followed, after a line "<!--mox-fuzz-next-file-->", by a file merged from
// "applications-merged" and by a ".directory" file), evaluated over a fixed tree of
// desktop files, directory files and a legacy directory. The resulting tree is stored
// as groups in a database, which is then read back the way a client lists its menu:
// the layout strings that a hostile menu file produces reach every reader.

#include "moxfuzzcommon.h"
#include "moxfuzzservice.h"

#include "moxbuildcadexinterface_p.h"
#include "moxbuilding_p.h"
#include "moxbuildmimetypefactory_p.h"
#include "moxbuildservicefactory_p.h"
#include "moxbuildservicegroupfactory_p.h"
#include "moxcadex.h"
#include "moxdirwalk_p.h"
#include "moxgroupbuilder_p.h"
#include "moxservicegroup.h"
#include "moxstampdict_p.h"
#include "moxtestdatabase.h"
#include "moxvfoldermenu_p.h"

#include <QSet>

namespace
{
QString menuPath;
QString mergedPath;
QString directoryPath;
QString databasePath;

// Services of the fixture's desktop files, read once; every build gets copies, so no
// build sees what an earlier one set (menu ids).
class CachingBuilder : public MoxBuildCadexInterface
{
public:
    MoxServicePtr createService(const QString &file) override
    {
        auto it = parsed.find(file);
        if (it == parsed.end()) {
            MoxServicePtr service(new MoxService(file));
            it = parsed.insert(file, service->isValid() ? service : MoxServicePtr());
        }
        return it.value() ? MoxServicePtr(new MoxService(*it.value())) : MoxServicePtr();
    }
    QHash<QString, MoxServicePtr> parsed;
};

CachingBuilder *builder = nullptr;


void walkGroup(const MoxServiceGroupPtr &group, int depth, QSet<QString> &seen)
{
    if (!group || depth > 16 || seen.contains(group->relPath()) || seen.size() > 256) {
        return;
    }
    seen.insert(group->relPath());
    (void)group->caption();
    (void)group->childCount();
    (void)group->layoutInfo();
    (void)group->inlineValue();
    for (const MoxCadexEntryPtr &entry : group->entries(true, true, true, false)) {
        if (entry && entry->isType(TypeService)) {
            MoxFuzz::readService(MoxServicePtr(static_cast<MoxService *>(entry.data())));
        }
    }
    (void)group->entries(false);
    (void)group->serviceEntries(MoxServiceGroup::EntriesSorted | MoxServiceGroup::EntriesByGenericName);
    for (const MoxServiceGroupPtr &child : group->groupEntries(MoxServiceGroup::EntriesSorted)) {
        walkGroup(child, depth + 1, seen);
    }
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    MoxFuzz::isolate();
    MoxFuzz::quietLogging();
    MoxFuzz::makeApplication(argc, argv);
    // Reading the written database never starts a build.
    MoxBuilding::setInProcessRebuilds(false);
    MoxFuzz::copyFixture(QStringLiteral("menu/distro"), MoxFuzz::root());
    // Only the fuzzed file is the menu; the user's copy of the fixture would replace it.
    QFile::remove(MoxFuzz::configHome() + QStringLiteral("/menus/applications.menu"));
    menuPath = MoxFuzz::configDir() + QStringLiteral("/menus/applications.menu");
    mergedPath = MoxFuzz::configDir() + QStringLiteral("/menus/applications-merged/zz-fuzz.menu");
    directoryPath = MoxFuzz::dataDir() + QStringLiteral("/desktop-directories/Fuzz.directory");
    databasePath = MoxFuzz::makeDir(QStringLiteral("cache-home")) + QStringLiteral("/moxcadex6-fuzz");
    qputenv("MOXCADEX", QFile::encodeName(databasePath));
    MoxCadex::disableAutoRebuild();
    // An input may name any directory of this machine ("/" included). Small walk limits,
    // still far above the fixture tree, keep such an input quick and the services read
    // from the machine's trees few, and every bound of the walks is still met.
    MoxDirWalk::setLimits(MoxDirWalk::Limits{8, 256, 20000});
    builder = new CachingBuilder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = MoxFuzz::splitParts(data, size, QByteArrayLiteral("<!--mox-fuzz-next-file-->"), 3);
    MoxFuzz::writeFile(menuPath, parts.value(0));
    QFile::remove(mergedPath);
    QFile::remove(directoryPath);
    if (parts.size() > 1) {
        MoxFuzz::writeFile(mergedPath, parts.at(1));
    }
    if (parts.size() > 2) {
        MoxFuzz::writeFile(directoryPath, parts.at(2));
    }

    MoxCadex::clearCaches();
    {
        MoxTest::BuildingCadex cadex;
        auto *mimeTypes = new MoxBuildMimeTypeFactory(&cadex);
        auto *groups = new MoxBuildServiceGroupFactory(&cadex);
        auto *services = new MoxBuildServiceFactory(mimeTypes);
        MoxStampDict stamps;
        MoxGroupBuildContext ctx;
        ctx.serviceFactory = services;
        ctx.builder = builder;
        ctx.groupFactory = groups;
        ctx.stamps = &stamps;
        MoxGroupBuilder groupBuilder(ctx);
        (void)groupBuilder.run();
        if (MoxVFolderMenu *menu = groupBuilder.menu()) {
            (void)menu->menuDirectories();
        }
        if (!MoxTest::writeDatabase(databasePath, *cadex.factories())) {
            std::fprintf(stderr, "fuzz_menu: the database could not be written\n");
            std::abort();
        }
    }

    QSet<QString> seen;
    walkGroup(MoxServiceGroup::root(), 0, seen);
    MoxCadex::clearCaches();
    return 0;
}
