/*
 * Checks how a tree of menu nodes becomes service groups, and how those groups come back from a
 * written database. The smaller tests drive the group factory directly or let a builder walk a
 * hand-made node tree, then look at the groups by path. The last two run a whole build over a
 * fixture tree: one writes the database and reads it through the public lookups, the other
 * compares the bytes of two builds. What the tests share is the file tree on disk, which is reset
 * before each of them, while factories and stamps live in a MenuBuild local to the test or loop
 * round.
 */
#include "moxmenutestdatabase.h"
#include "moxtesthelpers.h"

#include "moxservicegroup.h"
#include "moxresourcehash_p.h"
#include "moxservicegroup_p.h"
#include "moxservicegroupfactory_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdict.h"

#include <QRegularExpression>
#include <QTest>

using namespace MoxMenuTest;

namespace
{
// The node is handed to its parent through appendSubNode; the tests use the returned pointer only
// to fill the node in and never delete it. An empty name is allowed and is a case of its own, see
// unnamedMenuBelowTheRootJoinsTheRoot.
MoxMenuNode *addNode(MoxMenuNode *parent, const QString &name)
{
    auto *node = new MoxMenuNode;
    node->menuName = name;
    parent->appendSubNode(node);
    return node;
}

// Files the service under its own menu id, so the key in includedApps always agrees with the
// service it leads to.
void include(MoxMenuNode *node, const MoxServicePtr &service)
{
    node->includedApps.insert(service->menuId(), service);
}

// Reads the private child list instead of calling entries(), so the labels show the children in
// the order in which they were filed. In the expected strings a group has a leading slash and a
// service is given by its menu id.
QString childLabels(const MoxServiceGroupPtr &group)
{
    return entryLabels(group->d_func()->children);
}
}

// Qt Test runs each private slot as a test of its own, apart from init(), which it calls before
// every one of them. A failing QVERIFY or QCOMPARE leaves the current function at once, so the
// lines after a pointer check can rely on it.
class TestMoxGroupBuilding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Gives every test a fresh tree, so directory files written by one test are not seen by the
    // next. The tests that need the distribution fixture call resetTree again with its name.
    void init()
    {
        QVERIFY(resetTree());
    }

    // A group finds its parent by its path: "Games/Arcade/" goes into "Games/", and "Games/" into
    // "/". The parent therefore has to be added first.
    void groupsAttachToTheirParents()
    {
        MenuBuild build;
        MoxBuildServiceGroupFactory *groups = build.groups;
        const MoxServiceGroupPtr rootGroup = groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        const MoxServiceGroupPtr games = groups->addGroup(QStringLiteral("Games/"), QString(), MoxServiceGroupPtr(), false);
        const MoxServiceGroupPtr arcade = groups->addGroup(QStringLiteral("Games/Arcade/"), QString(), MoxServiceGroupPtr(), false);
        QCOMPARE(childLabels(rootGroup), QStringLiteral("/Games"));
        QCOMPARE(childLabels(games), QStringLiteral("/Arcade"));
        QCOMPARE(groups->groupByPath(QStringLiteral("Games/Arcade/"), true).data(), arcade.data());

        // A deleted group and a group hidden by its .directory are stored, but not listed.
        const QString hiddenFile = dataDir(1) + QStringLiteral("/hidden.directory");
        QVERIFY(MoxTest::writeFile(hiddenFile, "[Desktop Entry]\nName=Hidden\nHidden=true\n"));
        QVERIFY(groups->addGroup(QStringLiteral("Old/"), QString(), MoxServiceGroupPtr(), true));
        QVERIFY(groups->addGroup(QStringLiteral("Hidden/"), hiddenFile, MoxServiceGroupPtr(), false));
        QVERIFY(groups->groupByPath(QStringLiteral("Old/"), false));
        QVERIFY(groups->groupByPath(QStringLiteral("Hidden/"), false));
        QCOMPARE(childLabels(rootGroup), QStringLiteral("/Games"));

        // An expected message must be announced before the call that prints it, and the test fails
        // if it doesn't arrive. A plain string has to match in full, double spaces included.
        // Adding a path twice returns the first group and doesn't list it in the root a second
        // time.
        QTest::ignoreMessage(QtWarningMsg, "(  \"Games/\" ,  \"other.directory\"  ): menu already exists!");
        QCOMPARE(groups->addGroup(QStringLiteral("Games/"), QStringLiteral("other.directory"), MoxServiceGroupPtr(), false).data(), games.data());
        QCOMPARE(childLabels(rootGroup), QStringLiteral("/Games"));

        // A missing parent costs only a warning: the group is still made and returned, though no
        // parent lists it.
        QTest::ignoreMessage(QtWarningMsg, "(  \"Lost/Child/\" ,  \"\"  ): parent menu does not exist!");
        QVERIFY(groups->addGroup(QStringLiteral("Lost/Child/"), QString(), MoxServiceGroupPtr(), false));

        const MoxServicePtr service = makeService(QStringLiteral("a.desktop"));
        // The service is appended behind the sub-group that is already there. For an unknown path,
        // below, the call warns.
        groups->addServiceTo(QStringLiteral("Games/"), service);
        QCOMPARE(childLabels(games), QStringLiteral("/Arcade a.desktop"));
        QTest::ignoreMessage(QtWarningMsg, "(  \"Nowhere/\" ,  \"a\"  ): menu does not exists!");
        groups->addServiceTo(QStringLiteral("Nowhere/"), service);

        // This factory makes no group from a file name alone; createEntry warns and returns null.
        QTest::ignoreMessage(QtWarningMsg, "called!");
        QVERIFY(!groups->createEntry(QStringLiteral("x.directory")));
    }

    // The root gets a.desktop before the Games node is added, yet the expected label is "/Games
    // a.desktop". The order thus comes from the walk, which handles sub-menus before a menu's own
    // services, and not from the order in which the tree was filled.
    void walkCreatesSubGroupsBeforeServices()
    {
        MenuBuild build;
        MoxMenuNode rootNode;
        include(&rootNode, makeService(QStringLiteral("a.desktop")));
        MoxMenuNode *games = addNode(&rootNode, QStringLiteral("Games"));
        include(games, makeService(QStringLiteral("b.desktop")));
        games->layoutInfo = QStringList{QStringLiteral(":F")};
        MoxMenuNode *old = addNode(&rootNode, QStringLiteral("Old"));
        old->deleted = true;
        include(old, makeService(QStringLiteral("c.desktop")));
        addNode(games, QStringLiteral("Arcade"));

        MoxGroupBuilder builder(build.context());
        // The walk files the root's services under "/", so the test adds that group before it
        // calls buildGroups. The two empty strings start the walk at the root.
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        builder.buildGroups(QString(), QString(), &rootNode);

        const MoxServiceGroupPtr rootGroup = build.groups->groupByPath(QStringLiteral("/"), true);
        QCOMPARE(childLabels(rootGroup), QStringLiteral("/Games a.desktop"));
        const MoxServiceGroupPtr gamesGroup = build.groups->groupByPath(QStringLiteral("Games/"), true);
        QCOMPARE(childLabels(gamesGroup), QStringLiteral("/Arcade b.desktop"));
        QCOMPARE(gamesGroup->layoutInfo(), QStringList{QStringLiteral(":F")});
        // Without a directory file of its own, a group reads its path followed by ".directory".
        const MoxServiceGroupPtr arcade = build.groups->groupByPath(QStringLiteral("Games/Arcade/"), true);
        QCOMPARE(arcade->directoryEntryPath(), QStringLiteral("Games/Arcade/.directory"));
        // The test writes no such directory file, so the caption falls back to the last part of
        // the path and the icon to "folder".
        QCOMPARE(arcade->caption(), QStringLiteral("Arcade"));
        QCOMPARE(arcade->icon(), QStringLiteral("folder"));
        // A deleted menu is a group that can be found, with its services, but is not listed.
        const MoxServiceGroupPtr oldGroup = build.groups->groupByPath(QStringLiteral("Old/"), true);
        QVERIFY(oldGroup);
        QCOMPARE(childLabels(oldGroup), QStringLiteral("c.desktop"));
    }

    // The services go in as m, b, z, a and must come out as a, b, m, z. A fixed order keeps the
    // result independent of how the node's container happens to iterate, which
    // sameInputGivesTheSameDatabase also needs.
    void servicesAreFiledInMenuIdOrder()
    {
        MenuBuild build;
        MoxMenuNode rootNode;
        for (const char *name : {"m.desktop", "b.desktop", "z.desktop", "a.desktop"}) {
            include(&rootNode, makeService(QString::fromLatin1(name)));
        }
        MoxGroupBuilder builder(build.context());
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        builder.buildGroups(QString(), QString(), &rootNode);
        QCOMPARE(childLabels(build.groups->groupByPath(QStringLiteral("/"), true)), QStringLiteral("a.desktop b.desktop m.desktop z.desktop"));
    }

    // With an empty name the sub-menu's path comes out as "/", which exists already. The factory
    // warns and hands back the root group, so the sub-menu's layout and services end up there.
    void unnamedMenuBelowTheRootJoinsTheRoot()
    {
        MenuBuild build;
        MoxMenuNode rootNode;
        MoxMenuNode *unnamed = addNode(&rootNode, QString());
        unnamed->layoutInfo = QStringList{QStringLiteral(":A")};
        include(unnamed, makeService(QStringLiteral("u.desktop")));
        MoxGroupBuilder builder(build.context());
        const MoxServiceGroupPtr rootGroup = build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        // The pattern leaves the middle of the message open and pins down only the path and the
        // complaint.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\"/\" .* menu already exists!")));
        builder.buildGroups(QString(), QString(), &rootNode);
        QCOMPARE(rootGroup->layoutInfo(), QStringList{QStringLiteral(":A")});
        QCOMPARE(childLabels(rootGroup), QStringLiteral("u.desktop"));
    }

    // In this mode the walk prints one line for each visible service: the menu's caption path, the
    // menu id and the file path, separated by tabs. "Games/" is printed as "Spiele/" because the
    // caption comes from the directory file, while the group is still looked up as "Games/".
    void menuTestModePrintsTheMenu()
    {
        MenuBuild build;
        const QString hiddenDir = dataDir(1) + QStringLiteral("/noshow.directory");
        QVERIFY(MoxTest::writeFile(hiddenDir, "[Desktop Entry]\nName=No Show\nNoDisplay=true\n"));
        const QString gamesDir = dataDir(1) + QStringLiteral("/games.directory");
        QVERIFY(MoxTest::writeFile(gamesDir, "[Desktop Entry]\nName=Spiele\n"));

        MoxMenuNode rootNode;
        const MoxServicePtr a = makeService(QStringLiteral("a.desktop"));
        include(&rootNode, a);
        MoxMenuNode *games = addNode(&rootNode, QStringLiteral("Games"));
        games->directoryPath = gamesDir;
        const MoxServicePtr b = makeService(QStringLiteral("b.desktop"));
        include(games, b);
        include(games, makeService(QStringLiteral("hidden.desktop"), "NoDisplay=true\n"));
        MoxMenuNode *old = addNode(&rootNode, QStringLiteral("Old"));
        old->deleted = true;
        include(old, makeService(QStringLiteral("c.desktop")));
        MoxMenuNode *noShow = addNode(&rootNode, QStringLiteral("NoShow"));
        noShow->directoryPath = hiddenDir;
        // Inner and its service are not hidden themselves, so their absence from the output can
        // only come from the hidden menu above them.
        include(addNode(noShow, QStringLiteral("Inner")), makeService(QStringLiteral("d.desktop")));

        MoxGroupBuildContext ctx = build.context();
        ctx.menuTestMode = true;
        MoxGroupBuilder builder(ctx);
        build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
        // Set up last, just before the walk, so that it captures the printed menu.
        StdoutCapture capture;
        builder.buildGroups(QString(), QString(), &rootNode);
        // Sub-menus are printed before the root's own services, hence b before a. hidden.desktop,
        // the deleted menu and everything under NoShow leave no line.
        QCOMPARE(capture.text(), QStringLiteral("Spiele/\tb.desktop\t%1\n/\ta.desktop\t%2\n").arg(b->entryPath(), a->entryPath()));

        // Groups are made, but receive no services; nothing below a hidden group is visited.
        QVERIFY(childLabels(build.groups->groupByPath(QStringLiteral("Games/"), true)).isEmpty());
        QVERIFY(build.groups->groupByPath(QStringLiteral("NoShow/"), true));
        QVERIFY(!build.groups->groupByPath(QStringLiteral("NoShow/Inner/"), true));
    }

    // An old group is taken over only if old entries are in use and the stamp of its directory
    // file is unchanged. Each round breaks at most one of these conditions. All objects are made
    // anew in the loop, since reuse changes the old group by emptying its children.
    void unchangedDirectoryFilesReuseTheOldGroups()
    {
        const QString gamesDir = dataDir(1) + QStringLiteral("/games.directory");
        QVERIFY(MoxTest::writeFile(gamesDir, "[Desktop Entry]\nName=Games\n"));
        const quint32 stamp = MoxResourceHash::calcResourceHash(QStringLiteral("applications"), gamesDir);
        // The checks below take a stamp other than 0 as proof that the key is present, so the real
        // stamp must not be 0 itself.
        QVERIFY(stamp != 0);

        for (int round = 0; round < 3; ++round) {
            MenuBuild build;
            MoxMenuNode rootNode;
            MoxMenuNode *games = addNode(&rootNode, QStringLiteral("Games"));
            games->directoryPath = gamesDir;

            MoxServiceGroupPtr oldGroup(new MoxServiceGroup(gamesDir, QStringLiteral("Games/")));
            // Wraps the same object again through its raw pointer, which requires the reference
            // count to be kept in the object. The stale child is there so that the later check for
            // an empty list has something to detect.
            oldGroup->addEntry(MoxCadexEntryPtr(makeService(QStringLiteral("stale.desktop")).data()));
            // The old entries are keyed by group path, whereas the stamps are keyed by the path of
            // the directory file.
            QHash<QString, MoxCadexEntryPtr> oldEntries{{QStringLiteral("Games/"), MoxCadexEntryPtr(oldGroup.data())}};
            MoxStampDict oldStamps;
            // Round 0: same stamp, reused; round 1: changed file; round 2: no old entries.
            oldStamps.setStamp(gamesDir, "apps", round == 1 ? stamp + 1 : stamp);

            MoxGroupBuildContext ctx = build.context();
            // The context holds plain pointers to these locals. They are declared before the
            // builder and so outlive it.
            ctx.oldStamps = &oldStamps;
            ctx.oldGroupEntries = &oldEntries;
            // In round 2 the stamp matches and the old group is in the hash; this flag alone
            // prevents the reuse.
            ctx.hasOldEntries = round != 2;
            MoxGroupBuilder builder(ctx);
            build.groups->addGroup(QStringLiteral("/"), QString(), MoxServiceGroupPtr(), false);
            builder.buildGroups(QString(), QString(), &rootNode);

            const MoxServiceGroupPtr built = build.groups->groupByPath(QStringLiteral("Games/"), true);
            // One comparison serves all three rounds: the pointers must be equal in round 0 and
            // differ in rounds 1 and 2.
            QCOMPARE(built.data() == oldGroup.data(), round == 0);
            // A reused group starts without the children it had.
            QVERIFY(built->d_func()->children.isEmpty());
            // The new stamp is recorded whether or not the group was reused, and it is the file's
            // current one, not the altered value of round 1.
            QCOMPARE(build.stamps.stampOf(gamesDir, "apps"), stamp);
            // The old dictionary keeps its key.
            QVERIFY(oldStamps.stampOf(gamesDir, "apps") != 0);
        }
    }

    void distributionMenuIsStoredAsGroups()
    {
        QVERIFY(resetTree(QStringLiteral("menu/distro")));
        MenuBuild build;
        const QStringList dirs = build.run();
        QVERIFY(dirs.contains(configDir() + QStringLiteral("/menus")));
        // Stamps are looked up by the path's exact text, so the data directory is made canonical
        // first; a symbolic link in it would otherwise give another string.
        const QString gamesDirectory = QDir(dataDir(1)).canonicalPath() + QStringLiteral("/desktop-directories/Games.directory");
        QVERIFY(build.stamps.stampOf(gamesDirectory, "apps") != 0);
        QVERIFY(build.writeAndUse());

        // The build must be written and put to use before this point, because the static lookups
        // read the database in use and not the builder's factories.
        const MoxServiceGroupPtr rootGroup = MoxServiceGroup::root();
        QVERIFY(rootGroup);
        QCOMPARE(rootGroup->caption(), QStringLiteral("All Applications"));
        QCOMPARE(rootGroup->icon(), QStringLiteral("applications-all"));
        QCOMPARE(rootGroup->layoutInfo(), (QStringList{QStringLiteral(":ONI "), QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")}));
        QCOMPARE(entryLabels(rootGroup->entries(false)),
                 QStringLiteral("/Legacy Utilities /Development /Office /Other /Games legacy-oldnotes.desktop"));
        // The count reaches into sub-groups: the root lists only six entries of its own.
        QCOMPARE(rootGroup->childCount(), 10);
        QCOMPARE(entryLabels(rootGroup->entries(true, true, true, false)),
                 QStringLiteral("/Development /Games /Legacy Utilities /Office /Other -- legacy-oldnotes.desktop"));

        const MoxServiceGroupPtr games = MoxServiceGroup::group(QStringLiteral("Games/"));
        QVERIFY(games);
        QCOMPARE(games->baseGroupName(), QStringLiteral("games"));
        // The stored dictionary of base group names leads to that group's record.
        MoxServiceGroupFactory *groupFactory = MoxCadex::self()->d->serviceGroupFactory();
        QVERIFY(groupFactory && groupFactory->baseGroupNames());
        // The dictionary yields the record's offset in the database, and 0 stands for a name that
        // isn't there.
        QCOMPARE(groupFactory->baseGroupNames()->find_string(QStringLiteral("games")), games->recordOffset());
        QCOMPARE(groupFactory->baseGroupNames()->find_string(QStringLiteral("no-such-base")), 0);
        QCOMPARE(games->directoryEntryPath(), gamesDirectory);
        QCOMPARE(games->layoutInfo(),
                 (QStringList{QStringLiteral("/Arcade"), QStringLiteral(":OI IL[3] "), QStringLiteral(":F"), QStringLiteral(":S"), QStringLiteral(":M")}));
        QCOMPARE(entryLabels(games->entries(false)), QStringLiteral("/Arcade games-blaster.desktop legacy-oldgame.desktop"));
        const QList<MoxServiceGroupPtr> gameGroups = games->groupEntries(MoxServiceGroup::EntriesSorted);
        QCOMPARE(entryLabels(gameGroups), QStringLiteral("/Arcade"));
        // The options that follow "/Arcade" in the layout of Games show up on the Arcade group
        // that Games hands out, with 3 as the inline value.
        QVERIFY(gameGroups.first()->allowInline());
        QCOMPARE(gameGroups.first()->inlineValue(), 3);
        QCOMPARE(entryLabels(games->serviceEntries(MoxServiceGroup::EntriesWithSeparators)),
                 QStringLiteral("games-blaster.desktop legacy-oldgame.desktop"));

        const MoxServiceGroupPtr arcade = MoxServiceGroup::group(QStringLiteral("Games/Arcade/"));
        QVERIFY(arcade);
        QCOMPARE(arcade->caption(), QStringLiteral("Arcade"));
        QCOMPARE(entryLabels(arcade->entries(false)), QStringLiteral("games-blaster.desktop"));

        const MoxServiceGroupPtr office = MoxServiceGroup::group(QStringLiteral("Office/"));
        // The group holds three services, but one is hidden: entries(true) leaves it out and
        // childCount() gives 2.
        QCOMPARE(office->suppressGenericNames(), (QStringList{QStringLiteral("Word Processor"), QStringLiteral("Spreadsheet")}));
        QCOMPARE(entryLabels(office->entries(false)), QStringLiteral("org.example.Calc.desktop org.example.Hidden.desktop org.example.Writer.desktop"));
        QCOMPARE(entryLabels(office->entries(true)), QStringLiteral("org.example.Calc.desktop org.example.Writer.desktop"));
        QCOMPARE(office->childCount(), 2);

        const MoxServiceGroupPtr other = MoxServiceGroup::group(QStringLiteral("Other/"));
        QCOMPARE(other->caption(), QStringLiteral("Other"));
        QCOMPARE(other->icon(), QStringLiteral("folder"));
        QCOMPARE(other->directoryEntryPath(), QStringLiteral("Other/.directory"));

        // The deleted menu is stored but listed nowhere.
        const MoxServiceGroupPtr obsolete = MoxServiceGroup::group(QStringLiteral("Obsolete/"));
        QVERIFY(obsolete);
        QCOMPARE(entryLabels(obsolete->entries(false)), QStringLiteral("org.example.Hidden.desktop org.example.Writer.desktop"));

        // Every scanned application is stored, also those that no menu lists.
        MoxServiceFactory *services = MoxCadex::self()->d->serviceFactory();
        QVERIFY(services->findServiceByMenuId(QStringLiteral("org.example.Solitaire.desktop")));
        QCOMPARE(services->findServiceByMenuId(QStringLiteral("org.example.Writer.desktop"))->name(), QStringLiteral("My Writer"));
    }

    // The tree is set up once, so both builds read the same files. Any order taken over from an
    // unordered container could make the bytes differ.
    void sameInputGivesTheSameDatabase()
    {
        QVERIFY(resetTree(QStringLiteral("menu/distro")));
        QByteArray first;
        for (int i = 0; i < 2; ++i) {
            MenuBuild build;
            build.run();
            MoxTest::DatabaseHeader header;
            // A fixed build time, because a real one in the header could differ between the two
            // rounds.
            header.buildTime = 1;
            const QByteArray bytes = MoxTest::databaseBytes(*build.cadex.factories(), header);
            if (i == 0) {
                first = bytes;
            } else {
                QCOMPARE(bytes.size(), first.size());
                QVERIFY(bytes == first);
            }
        }
    }
};

// The class with Q_OBJECT is declared in a source file, so the generated moc code has to be
// included here, after its definition.
MOX_TEST_MAIN(TestMoxGroupBuilding)
#include "tst_moxgroupbuilding.moc"
