/*
 * Writes small menu files, desktop files and directory files into a test tree, builds a menu tree
 * from them with MoxVFolderMenu, and compares the result with an expected text. The path is the
 * same in nearly all cases: the tree is filled, a FakeBuilder stands in as the source of services
 * and logs which desktop files were asked for, buildMenuTree() evaluates the root file, and
 * describe() turns the nodes into one line. Other checks read the merged XML document, the layout
 * lists, logged warnings or captured standard output. The cases share process-wide state, namely
 * environment variables, the walk limits and the tree on disk, so init() puts it back before each
 * run. Files, variables and message filters must be in place before buildMenuTree() is called.
 */
#include "moxmenutesthelpers.h"
#include "moxtesthelpers.h"

#include "moxdefaultmenu_p.h"
#include "moxdirwalk_p.h"
#include "moxvfoldermenu_p.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace MoxMenuTest;

using FileMap = QMap<QString, QByteArray>;
// Lets a whole set of files travel through a QVariant as one test column, which addColumn() and
// QFETCH need. The alias above is required because the comma in QMap's template arguments would
// split the macro's argument in two.
Q_DECLARE_METATYPE(FileMap)

namespace
{
// Three applications in data-dirs/1: a.desktop (A;B), b.desktop (A), c.desktop (B),
// and the directory files A.directory and B.directory.
void writeRuleApps()
{
    // The overlap of the two categories is what the expected lists in rules_data() rest on: A
    // holds a.desktop and b.desktop, B holds a.desktop and c.desktop. Changing a category here
    // shifts most of those rows.
    writeApp(dataDir(1) + QStringLiteral("/applications"), QStringLiteral("a.desktop"), QStringLiteral("A;B;"));
    writeApp(dataDir(1) + QStringLiteral("/applications"), QStringLiteral("b.desktop"), QStringLiteral("A;"));
    writeApp(dataDir(1) + QStringLiteral("/applications"), QStringLiteral("c.desktop"), QStringLiteral("B;"));
    MoxTest::writeFile(dataDir(1) + QStringLiteral("/desktop-directories/A.directory"), "[Desktop Entry]\nName=A\n");
    MoxTest::writeFile(dataDir(1) + QStringLiteral("/desktop-directories/B.directory"), "[Desktop Entry]\nName=B\n");
}

// Goes in front of each rule document. The first element fills the pool of applications from the
// standard directories, the second makes names such as A.directory resolvable; without them the
// rules would select from nothing and Directory elements would find no file.
const QByteArray defaultDirs = "<DefaultAppDirs/><DefaultDirectoryDirs/>\n";

// The warnings of walks that were cut off.
QStringList walkWarnings(const MoxTest::MessageLog &log)
{
    // The pattern is anchored at the start, so a message that merely mentions the phrase further
    // on is not counted.
    return log.messages().filter(QRegularExpression(QStringLiteral("^Not walking")));
}

// Lists the texts of the direct children of a menu element, in document order. With a tag it
// returns the bare texts of the children of that name; with an empty tag it takes all child
// elements and puts the name in front, so an empty DefaultAppDirs element gives "DefaultAppDirs=".
QStringList elementTexts(const QDomElement &menu, const QString &tag)
{
    QStringList texts;
    // Stepping from element to element passes over comments and white space between the tags, and
    // it does not descend, so elements of sub-menus stay out of the list.
    for (QDomElement e = menu.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (tag.isEmpty() || e.tagName() == tag) {
            // text() joins the text of all nested elements too. A layout element therefore shows
            // the names written inside it, as in "DefaultLayout=More".
            texts.append(tag.isEmpty() ? e.tagName() + QLatin1Char('=') + e.text() : e.text());
        }
    }
    return texts;
}
}

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name without the ending, which then runs once per row.
class TestMoxVFolderMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a data-driven one, so a
    // row finds an empty tree and must write its own files again.
    void init()
    {
        // A failing check returns from its test function at once and can skip the clean-up at its
        // end. Clearing the variable here keeps a leftover prefix from choosing another root file
        // in the next test.
        qunsetenv("XDG_MENU_PREFIX");
        // The limits are static and outlive a single menu object; one test below lowers them, and
        // the following ones must not inherit that.
        MoxDirWalk::setLimits(MoxDirWalk::DefaultLimits);
        QVERIFY(resetTree());
    }

    void distributionMenuEvaluatesToTree()
    {
        // Replaces the tree that init() has just made with one holding the files of the named
        // fixture.
        QVERIFY(resetTree(QStringLiteral("menu/distro")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *root = menu.buildMenuTree(QStringLiteral("applications.menu"));

        // The notation used throughout: the menu's name, "@" and the directory file if one was
        // found, "!" if the menu is marked as deleted, the ids of its applications in brackets,
        // then its sub-menus in braces. "Obsolete!" shows that a deleted menu stays in the tree
        // and keeps its applications.
        QCOMPARE(describe(root),
                 QStringLiteral("Applications@Applications.directory[legacy-oldnotes.desktop]{"
                                "Utilities@.directory[legacy-oldtool.desktop],"
                                "Development@Development.directory[org.example.Editor.desktop],"
                                "Office@Office.directory[org.example.Calc.desktop,org.example.Hidden.desktop,org.example.Writer.desktop],"
                                "Other[org.example.ApiDocs.desktop,org.example.Orphan.desktop],"
                                "Obsolete![org.example.Hidden.desktop,org.example.Writer.desktop],"
                                "Games@Games.directory[games-blaster.desktop,legacy-oldgame.desktop]{Arcade[games-blaster.desktop]}}"));

        // The user's applications directory comes first in the search path and wins.
        const MoxMenuNode *office = findNode(root, QStringLiteral("Office"));
        // Stops the test here when the menu is absent, since the next lines dereference the
        // pointer.
        QVERIFY(office);
        QCOMPARE(office->includedApps.value(QStringLiteral("org.example.Writer.desktop"))->name(), QStringLiteral("My Writer"));
        // The id held by the service must equal the key it is stored under.
        QCOMPARE(office->includedApps.value(QStringLiteral("org.example.Writer.desktop"))->menuId(), QStringLiteral("org.example.Writer.desktop"));
        // The node holds a resolved path, so the expected one is built from canonicalPath() as
        // well; otherwise a symbolic link on the way to the test tree would make equal files
        // compare unequal.
        QCOMPARE(findNode(root, QStringLiteral("Utilities"))->directoryPath,
                 QDir(configDir()).canonicalPath() + QStringLiteral("/menus/legacy-apps/Utilities/.directory"));
        QCOMPARE(root->directoryPath, QDir(dataDir(1)).canonicalPath() + QStringLiteral("/desktop-directories/Applications.directory"));

        // Codes of a layout list: ":M" stands for the remaining menus, ":F" for the remaining
        // files, ":S" for a separator, and ":O" opens a list of options. The blank at the end of
        // ":ONI " belongs to the value, since an option code other than the alias one is followed
        // by a blank.
        const QStringList rootLayout{QStringLiteral(":ONI "), QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")};
        QCOMPARE(root->layoutInfo, rootLayout);
        // Games has a list of its own, in which the options for the entry "/Arcade" follow that
        // entry. Arcade, although it lies below Games, shows the root's list, as does Other: a
        // menu's own layout is not passed down, a default layout is.
        QCOMPARE(findNode(root, QStringLiteral("Games"))->layoutInfo,
                 (QStringList{QStringLiteral("/Arcade"), QStringLiteral(":OI IL[3] "), QStringLiteral(":F"), QStringLiteral(":S"), QStringLiteral(":M")}));
        QCOMPARE(findNode(root, QStringLiteral("Games/Arcade"))->layoutInfo, rootLayout);
        QCOMPARE(findNode(root, QStringLiteral("Other"))->layoutInfo, rootLayout);

        // A desktop file that is not an application gives no service and is skipped.
        QVERIFY(builder.requested.contains(QDir(dataDir(1)).canonicalPath() + QStringLiteral("/applications/broken.desktop")));
    }

    // Each row gives the content of the root menu behind the default directories and the tree that
    // must result. The pool is the same for all rows: a.desktop, b.desktop and c.desktop from
    // writeRuleApps().
    void rules_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QString>("expected");

        // A gives a and b, B gives a and c, so the intersection is a.desktop. The XML comment sits
        // between the two children to show that a node which is no element is passed over and does
        // not empty the intersection.
        QTest::newRow("And of two categories selects the applications in both; a comment changes nothing")
            << QByteArray("<Menu><Name>X</Name><Include><And><Category>A</Category><!-- and --><Category>B</Category></And></Include></Menu>")
            << QStringLiteral("Applications[]{X[a.desktop]}");
        // Inside And, a Not subtracts from what has been selected so far: a and b without a and c
        // leaves b.desktop.
        QTest::newRow("And with Not leaves out the second category")
            << QByteArray("<Menu><Name>X</Name><Include><And><Category>A</Category><Not><Category>B</Category></Not></And></Include></Menu>")
            << QStringLiteral("Applications[]{X[b.desktop]}");
        QTest::newRow("Or unites its children")
            << QByteArray("<Menu><Name>X</Name><Include><Or><Category>A</Category><Category>B</Category></Or></Include></Menu>")
            << QStringLiteral("Applications[]{X[a.desktop,b.desktop,c.desktop]}");
        // With nothing to subtract from, Not starts from the whole visible pool: a, b and c
        // without a and b leaves c.desktop.
        QTest::newRow("Not alone selects every application but those of its children")
            << QByteArray("<Menu><Name>X</Name><Include><Not><Category>A</Category></Not></Include></Menu>")
            << QStringLiteral("Applications[]{X[c.desktop]}");
        // None of the three children selects anything, and the menu still appears in the tree with
        // an empty list. An unknown element is no error.
        QTest::newRow("Category names are case-sensitive, unknown rules and names select nothing")
            << QByteArray("<Menu><Name>X</Name><Include><Category>a</Category><Filename>zz.desktop</Filename><Nonsense/></Include></Menu>")
            << QStringLiteral("Applications[]{X[]}");
        // Include and Exclude are applied in document order. X goes from a and b to b alone; Y
        // takes the same two steps and then gets a.desktop again from the third element.
        QTest::newRow("a later Exclude removes an application, a later Include brings it back")
            << QByteArray("<Menu><Name>X</Name><Include><Category>A</Category></Include><Exclude><Filename>a.desktop</Filename></Exclude></Menu>"
                          "<Menu><Name>Y</Name><Include><Category>A</Category></Include><Exclude><Filename>a.desktop</Filename></Exclude>"
                          "<Include><Filename>a.desktop</Filename></Include></Menu>")
            << QStringLiteral("Applications[]{X[b.desktop],Y[a.desktop,b.desktop]}");
        // This needs two passes. The ordinary menus come first and allocate a and b through X;
        // after that Other selects from what is left, which is c. In a single pass Other would run
        // before X and receive all three. The position in the tree stays the declared one.
        QTest::newRow("OnlyUnallocated receives what no menu included, even when declared first")
            << QByteArray("<Menu><Name>Other</Name><OnlyUnallocated/><Include><All/></Include></Menu>"
                          "<Menu><Name>X</Name><Include><Category>A</Category></Include></Menu>")
            << QStringLiteral("Applications[]{Other[c.desktop],X[a.desktop,b.desktop]}");
        // Allocation is recorded when an application is included and is not taken back by the
        // Exclude. So a.desktop ends up in neither menu: X dropped it, and Other does not see it.
        QTest::newRow("an application included and then excluded still counts as allocated")
            << QByteArray("<Menu><Name>X</Name><Include><Category>A</Category></Include><Exclude><Filename>a.desktop</Filename></Exclude></Menu>"
                          "<Menu><Name>Other</Name><OnlyUnallocated/><Include><All/></Include></Menu>")
            << QStringLiteral("Applications[]{X[b.desktop],Other[c.desktop]}");
        // Menus of the second pass do not allocate what they take, so c.desktop is still available
        // to O2 after O1 has included it.
        QTest::newRow("two OnlyUnallocated menus may take the same application")
            << QByteArray("<Menu><Name>X</Name><Include><Category>A</Category></Include></Menu>"
                          "<Menu><Name>O1</Name><OnlyUnallocated/><Include><All/></Include></Menu>"
                          "<Menu><Name>O2</Name><OnlyUnallocated/><Include><Filename>c.desktop</Filename></Include></Menu>")
            << QStringLiteral("Applications[]{X[a.desktop,b.desktop],O1[c.desktop],O2[c.desktop]}");
        // X counts as an ordinary menu and gets all three applications. Were OnlyUnallocated still
        // in force, Y would have allocated a and b first and X would hold c.desktop alone.
        QTest::newRow("NotOnlyUnallocated after OnlyUnallocated: the last one wins")
            << QByteArray("<Menu><Name>X</Name><OnlyUnallocated/><NotOnlyUnallocated/><Include><All/></Include></Menu>"
                          "<Menu><Name>Y</Name><Include><Category>A</Category></Include></Menu>")
            << QStringLiteral("Applications[]{X[a.desktop,b.desktop,c.desktop],Y[a.desktop,b.desktop]}");
        // Deleted only sets a mark on the node, shown as "!"; the menu is not taken out of the
        // tree. NotDeleted clears the mark again.
        QTest::newRow("Deleted and NotDeleted: the last one wins")
            << QByteArray("<Menu><Name>X</Name><Deleted/></Menu><Menu><Name>Y</Name><Deleted/><NotDeleted/></Menu>")
            << QStringLiteral("Applications[]{X![],Y[]}");
        // The contents of both X menus are joined, so both Include elements take effect, and the
        // joined menu stands where the second one stood, behind Y.
        QTest::newRow("two sibling menus with one name become one at the later position")
            << QByteArray("<Menu><Name>X</Name><Include><Filename>a.desktop</Filename></Include></Menu>"
                          "<Menu><Name>Y</Name></Menu>"
                          "<Menu><Name>X</Name><Include><Filename>b.desktop</Filename></Include></Menu>")
            << QStringLiteral("Applications[]{Y[],X[a.desktop,b.desktop]}");
        // Both files named in X exist, so the choice of B.directory comes from the order alone. A
        // name that is not found leaves Y without a directory file, and its description has no "@"
        // part.
        QTest::newRow("Directory is looked up in the directory-file directories; the last one wins")
            << QByteArray("<Menu><Name>X</Name><Directory>A.directory</Directory><Directory>B.directory</Directory></Menu>"
                          "<Menu><Name>Y</Name><Directory>Missing.directory</Directory></Menu>")
            << QStringLiteral("Applications[]{X@B.directory[],Y[]}");
        // B is made as an empty menu on the way, and A's content arrives in it under the new name
        // C.
        QTest::newRow("Move to a path whose parent is missing creates the parent")
            << QByteArray("<Menu><Name>A</Name><Include><Filename>a.desktop</Filename></Include></Menu>"
                          "<Move><Old>A</Old><New>B/C</New></Move>")
            << QStringLiteral("Applications[]{B[]{C[a.desktop]}}");
        // The moved content goes in front of the target's. The order is then Include A giving a
        // and b, Include B adding c, Exclude removing a, which leaves b and c, and B.directory is
        // the last directory named. With the moved content behind, Include A would run after the
        // Exclude and bring a.desktop back.
        QTest::newRow("Move onto a sibling merges with reverse priority")
            << QByteArray("<Menu><Name>A</Name><Directory>A.directory</Directory><Include><Category>A</Category></Include></Menu>"
                          "<Menu><Name>B</Name><Directory>B.directory</Directory><Include><Category>B</Category></Include>"
                          "<Exclude><Filename>a.desktop</Filename></Exclude></Menu>"
                          "<Move><Old>A</Old><New>B</New></Move>")
            << QStringLiteral("Applications[]{B@B.directory[b.desktop,c.desktop]}");
        // The moved menu's Directory is now the only one in the joined menu, so it takes effect
        // although it has the lower priority.
        QTest::newRow("Move onto a sibling without a directory file takes the moved menu's")
            << QByteArray("<Menu><Name>A</Name><Directory>A.directory</Directory></Menu><Menu><Name>B</Name></Menu>"
                          "<Move><Old>A</Old><New>B</New></Move>")
            << QStringLiteral("Applications[]{B@A.directory[]}");
        // Only the inner menu is taken out. Its former parent A stays behind, empty.
        QTest::newRow("Move of a nested menu by its path")
            << QByteArray("<Menu><Name>A</Name><Menu><Name>Inner</Name><Include><Filename>c.desktop</Filename></Include></Menu></Menu>"
                          "<Move><Old>A/Inner</Old><New>Top</New></Move>")
            << QStringLiteral("Applications[]{A[],Top[c.desktop]}");
        // The second Move also checks that an existing target is left as it is when there is
        // nothing to move onto it.
        QTest::newRow("Move without New, or of a missing menu, does nothing")
            << QByteArray("<Menu><Name>A</Name></Menu><Move><Old>A</Old></Move><Move><Old>Z</Old><New>A</New></Move>")
            << QStringLiteral("Applications[]{A[]}");
        // The text both share is the "A" of the Old element. The AppDir stands later, so the Move
        // is dropped and the menu keeps its name; a Move that was carried out would give B[].
        QTest::newRow("the later of an AppDir and a Move with the same text remains")
            << QByteArray("<Menu><Name>A</Name></Menu><Move><Old>A</Old><New>B</New></Move><AppDir>A</AppDir>")
            << QStringLiteral("Applications[]{A[]}");
        // Y names no application directory of its own and selects a and c from what the root menu
        // collected. What Y includes does not show up in X.
        QTest::newRow("a sub-menu's Include sees the pool of its parent")
            << QByteArray("<Menu><Name>X</Name><Menu><Name>Y</Name><Include><Category>B</Category></Include></Menu></Menu>")
            << QStringLiteral("Applications[]{X[]{Y[a.desktop,c.desktop]}}");
    }

    void rules()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QString, expected);
        // Written anew for each row, because init() has emptied the tree before it.
        writeRuleApps();
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument(defaultDirs + inner)));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        // The caller gets a plain pointer and does not delete it. The tests read the nodes while
        // the menu object that built them is still in scope, and new tests should keep to that.
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))), expected);
    }

    // A sub-menu that names an application directory after a sibling without one left no
    // pool current opens a pool of its own, in front of its parent's: one menu id may then
    // be in both, and each rule picks the service of one of them.
    void anIdInTwoVisiblePools_data()
    {
        // The column "rules" is placed inside the menu X that owns the inner pool; "expected" is
        // the generic name of the service chosen for a.desktop, which tells the two files apart.
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<QString>("expected");

        QTest::newRow("Category takes the outer pool's service")
            << QByteArray("<Include><Category>A</Category></Include>") << QStringLiteral("outer");
        QTest::newRow("All takes the outer pool's service") << QByteArray("<Include><All/></Include>") << QStringLiteral("outer");
        // No application has the category Z, so Not removes nothing and the result is the whole
        // visible selection, with the outer service for the doubled id.
        QTest::newRow("Not takes the outer pool's service")
            << QByteArray("<Include><Not><Category>Z</Category></Not></Include>") << QStringLiteral("outer");
        QTest::newRow("Filename takes the inner pool's service")
            << QByteArray("<Include><Filename>a.desktop</Filename></Include>") << QStringLiteral("inner");
        // The first child decides which service is held for an id; the children after it only
        // decide whether the id stays. Filename comes first here and brings the inner service, and
        // the outer one that Category would pick does not replace it.
        QTest::newRow("And keeps the service of its first child")
            << QByteArray("<Include><And><Filename>a.desktop</Filename><Category>A</Category><Not><Category>Z</Category></Not></And></Include>")
            << QStringLiteral("inner");
        // The same two rules as above in the other order, so that the result can only come from
        // the position of the child.
        QTest::newRow("And with a category first keeps the outer service")
            << QByteArray("<Include><And><Category>A</Category><Filename>a.desktop</Filename></And></Include>") << QStringLiteral("outer");
        // Each child writes its services over those held so far. Category A puts in the outer one,
        // Filename replaces it with the inner one, and Category Z selects nothing and so leaves
        // the inner one in place.
        QTest::newRow("Or takes the service of its last child that selects the id")
            << QByteArray("<Include><Or><Category>A</Category><Filename>a.desktop</Filename><Category>Z</Category></Or></Include>")
            << QStringLiteral("inner");
        // Children directly inside an Include behave like those of an Or: Filename stores the
        // inner service, then Category stores the outer one under the same id.
        QTest::newRow("a later Include replaces the service of an earlier one")
            << QByteArray("<Include><Filename>a.desktop</Filename><Category>A</Category></Include>") << QStringLiteral("outer");
        // No other menu includes anything, so a.desktop is unallocated in both pools. The
        // b.desktop named beside it exists in the inner pool alone.
        QTest::newRow("OnlyUnallocated sees both pools and takes the outer service")
            << QByteArray("<OnlyUnallocated/><Include><Or><All/><Filename>b.desktop</Filename></Or></Include>") << QStringLiteral("outer");
    }

    void anIdInTwoVisiblePools()
    {
        QFETCH(QByteArray, rules);
        QFETCH(QString, expected);
        const QString outer = dataDir(1) + QStringLiteral("/outer");
        const QString inner = dataDir(1) + QStringLiteral("/inner");
        // Both files have the same name and category, hence the same menu id. GenericName is the
        // one difference the check at the end can read.
        QVERIFY(writeApp(outer, QStringLiteral("a.desktop"), QStringLiteral("A;"), "GenericName=outer\n"));
        QVERIFY(writeApp(inner, QStringLiteral("a.desktop"), QStringLiteral("A;"), "GenericName=inner\n"));
        QVERIFY(writeApp(inner, QStringLiteral("b.desktop"), QStringLiteral("B;")));
        // The menu Empty must stay in front of X: it is the sibling without an application
        // directory on which the situation described above depends. The outer directory belongs to
        // the root menu, the inner one to X.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<AppDir>" + outer.toUtf8() + "</AppDir><Menu><Name>Empty</Name></Menu>"
                                       "<Menu><Name>X</Name><AppDir>" + inner.toUtf8() + "</AppDir>" + rules + "</Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *x = findNode(menu.buildMenuTree(QStringLiteral("applications.menu")), QStringLiteral("X"));
        QVERIFY(x);
        const MoxServicePtr a = x->includedApps.value(QStringLiteral("a.desktop"));
        QVERIFY(a);
        // Both services have the same id, so describe() would give the same text for either; the
        // generic name has to be read from the service itself.
        QCOMPARE(a->genericName(), expected);
    }

    void subdirectoriesGiveDashedIdsAndLaterDirectoriesReplaceEarlier()
    {
        // The path below the application directory becomes part of the id, with dashes for
        // slashes: games/foo.desktop is known as games-foo.desktop.
        writeApp(dataDir(2) + QStringLiteral("/applications/games"), QStringLiteral("foo.desktop"), QStringLiteral("Game;"));
        writeApp(dataDir(2) + QStringLiteral("/applications"), QStringLiteral("same.desktop"), QStringLiteral("Game;"));
        // The same id exists in both directories. The extra line marks this copy, so the check can
        // tell which of the two files was used.
        writeApp(dataDir(1) + QStringLiteral("/applications"), QStringLiteral("same.desktop"), QStringLiteral("Game;"),
                 "GenericName=preferred\n");
        // The first directory is named twice, around the second. If the earlier mention were the
        // one kept, data-dirs/2 would be scanned last and its same.desktop, which has no such
        // mark, would win.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<AppDir>" + dataDir(1).toUtf8() + "/applications</AppDir>"
                                       "<AppDir>" + dataDir(2).toUtf8() + "/applications</AppDir>"
                                       "<AppDir>" + dataDir(1).toUtf8() + "/applications</AppDir>"
                                       "<Menu><Name>G</Name><Include><All/></Include></Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *root = menu.buildMenuTree(QStringLiteral("applications.menu"));
        QCOMPARE(describe(root), QStringLiteral("Applications[]{G[games-foo.desktop,same.desktop]}"));
        // Only the later of the two equal AppDir elements remains, so data-dirs/1 is scanned last.
        QCOMPARE(findNode(root, QStringLiteral("G"))->includedApps.value(QStringLiteral("same.desktop"))->genericName(), QStringLiteral("preferred"));
        // The duplicate is already gone from the merged document, so the removal takes place in
        // the XML and not during the scan.
        QCOMPARE(elementTexts(menu.mergedDocument().documentElement(), QStringLiteral("AppDir")),
                 (QStringList{dataDir(2) + QStringLiteral("/applications"), dataDir(1) + QStringLiteral("/applications")}));
    }

    void defaultDirectoriesExpandInReverseOrder()
    {
        // The two default layouts differ, so the layout list at the end shows which of them was
        // kept.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument("<DefaultAppDirs/><DefaultLayout><Merge type=\"all\"/></DefaultLayout>"
                                                                            "<DefaultLayout><Merge type=\"files\"/></DefaultLayout>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *root = menu.buildMenuTree(QStringLiteral("applications.menu"));
        // Qt returns the locations with the most important one, the user's, at index 0. Since a
        // directory scanned later replaces the ids of an earlier one, they have to be written out
        // backwards for the user's files to win.
        const QStringList standard = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
        // The indexes 0 to 2 below rely on this size; a different number of locations ends the
        // test here.
        QCOMPARE(standard.size(), 3);
        QCOMPARE(elementTexts(menu.mergedDocument().documentElement(), QStringLiteral("AppDir")),
                 (QStringList{standard.at(2), standard.at(1), standard.at(0)}));
        // Only the last DefaultLayout is kept.
        QCOMPARE(elementTexts(menu.mergedDocument().documentElement(), QStringLiteral("DefaultLayout")).size(), 1);
        // ":F" comes from the second element; the first one would give ":A".
        QCOMPARE(root->layoutInfo, QStringList{QStringLiteral(":F")});
    }

    // Each row gives a set of files by path below the menus directory, a piece of an expected
    // warning or an empty string, and the resulting tree. The names of the sub-menus show which
    // files were merged and in which order.
    void mergedFiles_data()
    {
        QTest::addColumn<FileMap>("files");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("expected");

        const auto menu = [](const QByteArray &name) {
            return QByteArray("<Menu><Name>" + name + "</Name></Menu>");
        };

        QTest::newRow("a relative MergeFile splices the other file's menus in its place")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument(menu("First") + "<MergeFile>extra.menu</MergeFile>" + menu("Last"))},
                       {QStringLiteral("extra.menu"), menuDocument(menu("E1") + menu("E2"))}}
            << QString() << QStringLiteral("Applications[]{First[],E1[],E2[],Last[]}");
        // The files are taken in an order that ignores case, a.menu and then B.menu, and the
        // content of the later one is put in front. Sorting by character code would place the
        // capital B first and give A[],B[]. The third file lacks the .menu ending and is passed
        // over.
        QTest::newRow("files of a MergeDir: the later file's content stands first")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeDir>applications-merged</MergeDir>")},
                       {QStringLiteral("applications-merged/a.menu"), menuDocument(menu("A"))},
                       {QStringLiteral("applications-merged/B.menu"), menuDocument(menu("B"))},
                       {QStringLiteral("applications-merged/c.txt"), menuDocument(menu("C"))}}
            << QString() << QStringLiteral("Applications[]{B[],A[]}");
        // The inner merge is refused, and the rest of the file is still evaluated, so X appears.
        QTest::newRow("a file that merges itself is read once")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>applications.menu</MergeFile>" + menu("X"))}}
            << QStringLiteral("applications.menu\" merges itself") << QStringLiteral("Applications[]{X[]}");
        // The root merges a.menu, which merges b.menu, which names a.menu again and is refused
        // there. B stands before A because the MergeFile element precedes A's own menu. The slash
        // in the expected warning makes sure that the file name begins at that point.
        QTest::newRow("a two-file cycle stops where it returns")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>a.menu</MergeFile>")},
                       {QStringLiteral("a.menu"), menuDocument("<MergeFile>b.menu</MergeFile>" + menu("A"))},
                       {QStringLiteral("b.menu"), menuDocument("<MergeFile>a.menu</MergeFile>" + menu("B"))}}
            << QStringLiteral("/a.menu\" merges itself") << QStringLiteral("Applications[]{B[],A[]}");
        // The directory named inside a.menu contains a.menu itself as well as b.menu. Refusing the
        // whole directory would be too much: the tree must hold the menus of both files, with a
        // single warning about a.menu.
        QTest::newRow("a merged file naming its own merge directory refuses only itself")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<DefaultMergeDirs/>")},
                       {QStringLiteral("applications-merged/a.menu"), menuDocument("<DefaultMergeDirs/>" + menu("A"))},
                       {QStringLiteral("applications-merged/b.menu"), menuDocument(menu("B"))}}
            << QStringLiteral("/a.menu\" merges itself") << QStringLiteral("Applications[]{B[],A[]}");
        QTest::newRow("a sub-menu's MergeFile merges into that sub-menu")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<Menu><Name>S</Name><MergeFile>extra.menu</MergeFile></Menu>")},
                       {QStringLiteral("extra.menu"), menuDocument(menu("E"))}}
            << QString() << QStringLiteral("Applications[]{S[]{E[]}}");
        // There are two files named y.menu, one beside x.menu and one at the top of the menus
        // directory. The menu name "Wrong" would show up if the relative name were resolved
        // against the root file's directory.
        QTest::newRow("a MergeFile by absolute path below the menu directories resolves its file's relative merges there")
            << FileMap{{QStringLiteral("applications.menu"),
                        menuDocument("<MergeFile>" + configDir().toUtf8() + "/menus/sub/x.menu</MergeFile>")},
                       {QStringLiteral("sub/x.menu"), menuDocument("<MergeFile>y.menu</MergeFile>" + menu("X"))},
                       {QStringLiteral("sub/y.menu"), menuDocument(menu("Y"))},
                       {QStringLiteral("y.menu"), menuDocument(menu("Wrong"))}}
            << QString() << QStringLiteral("Applications[]{Y[],X[]}");
        QTest::newRow("a MergeFile naming a missing file contributes nothing")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>missing.menu</MergeFile>" + menu("X"))}} << QString()
            << QStringLiteral("Applications[]{X[]}");
        QTest::newRow("an empty merged file contributes nothing")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>empty.menu</MergeFile>" + menu("X"))},
                       {QStringLiteral("empty.menu"), QByteArray()}}
            << QString() << QStringLiteral("Applications[]{X[]}");
        // A parent merge looks for the next file of the same name further down the search path.
        // Nothing follows this one, so the element yields nothing, and it does not fall back on
        // the file itself.
        QTest::newRow("a parent MergeFile in the last file of the search path merges nothing")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile type=\"parent\"/>" + menu("X"))}} << QString()
            << QStringLiteral("Applications[]{X[]}");
        // The parser stops at the closing tag that matches nothing. Good was complete by then, Cut
        // was still open, and both are kept with what had been read of them.
        QTest::newRow("a merged file with a parse error contributes what was read before the error")
            << FileMap{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>broken.menu</MergeFile>" + menu("X"))},
                       {QStringLiteral("broken.menu"), QByteArray("<Menu><Name>Applications</Name><Menu><Name>Good</Name></Menu><Menu><Name>Cut</Name></Oops>")}}
            << QStringLiteral("Parse error") << QStringLiteral("Applications[]{Good[],Cut[],X[]}");

        FileMap many{{QStringLiteral("applications.menu"), menuDocument("<DefaultMergeDirs/>")}};
        QStringList merged;
        for (int i = 0; i < 1500; ++i) {
            // The number is padded to four digits so that the order of the file names equals the
            // numeric order; otherwise M10 would sort before M2 and the first thousand would be a
            // different set.
            const QByteArray name = "M" + QByteArray::number(i).rightJustified(4, '0');
            many.insert(QStringLiteral("applications-merged/%1.menu").arg(QString::fromLatin1(name)), menuDocument(menu(name)));
            // Files 0 to 999 are merged, the rest are left out. Because a later file's content
            // goes in front, the expected list runs from M0999 down to M0000, hence prepend().
            if (i < 1000) {
                merged.prepend(QString::fromLatin1(name) + QStringLiteral("[]"));
            }
        }
        QTest::newRow("a merge directory of 1,500 menu files: the first 1,000 are merged")
            << many << QStringLiteral("More than 1000 menu files to merge")
            << QStringLiteral("Applications[]{") + merged.join(QLatin1Char(',')) + QLatin1Char('}');
        FileMap chain{{QStringLiteral("applications.menu"), menuDocument("<MergeFile>c1.menu</MergeFile>")}};
        QStringList chained;
        for (int i = 1; i <= 40; ++i) {
            const QByteArray name = "C" + QByteArray::number(i);
            // Each file merges its successor ahead of its own menu, so the deepest file's menu
            // comes first in the tree. The last file names c41.menu, which does not exist but lies
            // beyond the limit anyway.
            chain.insert(QStringLiteral("c%1.menu").arg(i), menuDocument("<MergeFile>c" + QByteArray::number(i + 1) + ".menu</MergeFile>" + menu(name)));
            // The root file counts as the first of the 32, so the files c1 to c31 are merged and
            // c32 is refused. The expected list runs from C31 down to C1.
            if (i < 32) {
                chained.prepend(QString::fromLatin1(name) + QStringLiteral("[]"));
            }
        }
        QTest::newRow("a chain of 40 files, each merging the next: merged 32 files deep")
            << chain << QStringLiteral("is merged more than 32 files deep")
            << QStringLiteral("Applications[]{") + chained.join(QLatin1Char(',')) + QLatin1Char('}');
    }

    void mergedFiles()
    {
        QFETCH(FileMap, files);
        QFETCH(QString, warning);
        QFETCH(QString, expected);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // Also creates files in sub-directories, since a key may contain a path such as
            // applications-merged/a.menu. The map hands them out sorted by key; no row depends on
            // the order of writing.
            QVERIFY(writeMenu(it.key(), it.value()));
        }
        if (!warning.isEmpty()) {
            // Works in two ways: it keeps the message out of the output, and it fails the row if
            // the message does not arrive. The text is escaped because it contains dots that a
            // pattern would take as wildcards. One call covers one message.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        }
        // A cycle is reported once, naming the file; a second report fails the row.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("merge cycle")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))), expected);
    }

    // Every file of the merge directory merges that directory again: each is merged once,
    // and each is reported once as the cycle it is, instead of the files splicing each
    // other in every order (nine files would make 362,880 merges).
    void filesThatAllMergeTheirOwnDirectory()
    {
        // The root file and the nine files below all name the same merge directory, so each file
        // meets itself again in its own content.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument("<DefaultMergeDirs/>")));
        QStringList names;
        for (char c = 'a'; c <= 'i'; ++c) {
            const QByteArray name(1, c);
            QVERIFY(writeMenu(QStringLiteral("applications-merged/") + QString::fromLatin1(name) + QStringLiteral(".menu"),
                              menuDocument("<DefaultMergeDirs/><Menu><Name>" + name.toUpper() + "</Name></Menu>")));
            names.prepend(QString::fromLatin1(name.toUpper()) + QStringLiteral("[]"));
        }
        // Must exist before the build, since it can only collect messages that are logged during
        // its lifetime.
        const MoxTest::MessageLog log("mox.service.cadex");
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))),
                 QStringLiteral("Applications[]{") + names.join(QLatin1Char(',')) + QLatin1Char('}'));
        for (char c = 'a'; c <= 'i'; ++c) {
            const QString file = QStringLiteral("/applications-merged/%1.menu\" merges itself").arg(QLatin1Char(c));
            // Exactly one report per file. The directory in the searched text together with the
            // closing quote keeps one file's message from matching another's.
            QCOMPARE(log.messages().filter(file).size(), 1);
        }
    }

    void parentMergeFileMergesTheNextFileOfThatName()
    {
        // This is the user's file, which precedes the one in the system directory. The path
        // written inside the parent element lies outside the test tree and is not used: what gets
        // merged is the next file of the same name, the one written below.
        QVERIFY(MoxTest::writeFile(configHome() + QStringLiteral("/menus/applications.menu"),
                                   menuDocument("<Menu><Name>User</Name></Menu><MergeFile type=\"parent\">/etc/xdg/menus/applications.menu</MergeFile>")));
        // This file asks for its parent as well. It is the last one in the search path, so the
        // chain ends here instead of returning to the user's file.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<Menu><Name>System</Name></Menu><MergeFile type=\"parent\">applications.menu</MergeFile>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))), QStringLiteral("Applications[]{User[],System[]}"));
    }

    void menuPrefixPicksThePrefixedRootFileFirst_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QString>("otherFile");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("rootFile");
        QTest::newRow("the prefixed file exists") << QByteArray("mox-") << QStringLiteral("mox-applications.menu")
                                                  << QStringLiteral("Applications[]{Prefixed[]}") << QStringLiteral("mox-applications.menu");
        // An empty second column means that no other file is written.
        QTest::newRow("only the plain file exists") << QByteArray("mox-") << QString() << QStringLiteral("Applications[]{Plain[]}")
                                                    << QStringLiteral("applications.menu");
        // The file that the prefix points to is really created, so the plain menu can only win
        // because the prefix is turned down, not because the lookup failed.
        QTest::newRow("a prefix that climbs out of the menus directory is ignored")
            << QByteArray("../elsewhere/") << QStringLiteral("../elsewhere/applications.menu") << QStringLiteral("Applications[]{Plain[]}")
            << QStringLiteral("applications.menu");
        QTest::newRow("a prefix naming a sub-directory is ignored") << QByteArray("sub/") << QStringLiteral("sub/applications.menu")
                                                                    << QStringLiteral("Applications[]{Plain[]}")
                                                                    << QStringLiteral("applications.menu");
    }

    void menuPrefixPicksThePrefixedRootFileFirst()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QString, otherFile);
        QFETCH(QString, expected);
        QFETCH(QString, rootFile);
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument("<Menu><Name>Plain</Name></Menu>")));
        if (!otherFile.isEmpty()) {
            QVERIFY(writeMenu(otherFile, menuDocument("<Menu><Name>Prefixed</Name></Menu>")));
        }
        // Has to be set before the calls below, which choose the root file by it.
        qputenv("XDG_MENU_PREFIX", prefix);
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        // The menu names tell which file was read: Plain for the one without a prefix, Prefixed
        // for the other.
        QCOMPARE(describe(menu.buildMenuTree(MoxVFolderMenu::rootMenuName())), expected);
        // The file the database records as its input is the one read.
        QCOMPARE(MoxVFolderMenu::rootMenuFile(), configDir() + QStringLiteral("/menus/") + rootFile);
        qunsetenv("XDG_MENU_PREFIX");
    }

    // Outside a desktop session no prefix is set and distributions install only the
    // desktops' own menus: the current desktop's file, else the only one installed.
    void rootMenuWithoutPlainOrPrefixedFile_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("desktops");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        // Two installed menus make the choice ambiguous when the current desktop matches neither,
        // which the last two rows need.
        const QStringList two{QStringLiteral("gnome-applications.menu"), QStringLiteral("xfce-applications.menu")};
        // The variable is a list separated by colons, in order of preference. Unity has no menu
        // file here, XFCE is the next and matches xfce-applications.menu once it is put in lower
        // case; GNOME has a file too but comes later.
        QTest::newRow("the first current desktop that has a menu file, in lower case")
            << QByteArray() << QByteArray("Unity:XFCE:GNOME") << two << QStringLiteral("xfce-applications.menu");
        // The prefix is tried first, and mate-applications.menu does not exist. It must not end
        // the search.
        QTest::newRow("a prefix naming no file gives way to the current desktop")
            << QByteArray("mate-") << QByteArray("GNOME") << two << QStringLiteral("gnome-applications.menu");
        QTest::newRow("no current desktop: the only installed desktop menu")
            << QByteArray() << QByteArray() << QStringList{QStringLiteral("lxde-applications.menu")} << QStringLiteral("lxde-applications.menu");
        QTest::newRow("a current desktop without a menu file: the only installed one")
            << QByteArray() << QByteArray("Budgie") << QStringList{QStringLiteral("gnome-applications.menu")} << QStringLiteral("gnome-applications.menu");
        // With two candidates and no match there is no ground for picking one, so no file is
        // chosen.
        QTest::newRow("several installed and none of the current desktop: no menu file")
            << QByteArray() << QByteArray("LXQt") << two << QString();
        QTest::newRow("a desktop name that climbs out of the menus directory is ignored")
            << QByteArray() << QByteArray("../evil") << two << QString();
    }

    void rootMenuWithoutPlainOrPrefixedFile()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, desktops);
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        for (const QString &file : installed) {
            // Takes the file name without its directory and drops the part after the last dash:
            // gnome-applications.menu gives "gnome".
            const QByteArray name = file.section(QLatin1Char('/'), -1).section(QLatin1Char('-'), 0, -2).toUtf8();
            QVERIFY(writeMenu(file, menuDocument("<Menu><Name>" + name + "</Name></Menu>")));
        }
        // Where a desktop name of "../evil" would lead.
        QVERIFY(MoxTest::writeFile(configDir() + QStringLiteral("/evil-applications.menu"), menuDocument("<Menu><Name>evil</Name></Menu>")));
        qputenv("XDG_MENU_PREFIX", prefix);
        qputenv("XDG_CURRENT_DESKTOP", desktops);
        // Both results are fetched and the variables cleared before anything is compared. A
        // failing comparison returns at once, and init() clears only the prefix, so the desktop
        // variable would otherwise leak into the following tests.
        const QString chosen = MoxVFolderMenu::rootMenuFile();
        const QString name = MoxVFolderMenu::rootMenuFileName();
        qunsetenv("XDG_MENU_PREFIX");
        qunsetenv("XDG_CURRENT_DESKTOP");
        // When no file is chosen, the path is empty, while the name falls back to the standard
        // root menu name, so a caller of rootMenuFileName() gets a usable name in either case.
        if (expected.isEmpty()) {
            QCOMPARE(chosen, QString());
            QCOMPARE(name, MoxVFolderMenu::rootMenuName());
        } else {
            QCOMPARE(chosen, configDir() + QStringLiteral("/menus/") + expected);
            QCOMPARE(name, expected);
        }
    }

    // Both rows expect the same tree and the same message, so an empty root file counts as no root
    // file.
    void missingRootMenuFallsBackToTheBuiltInMenu_data()
    {
        QTest::addColumn<bool>("writeEmptyFile");
        QTest::newRow("no root menu file at all") << false;
        QTest::newRow("an empty root menu file") << true;
    }

    void missingRootMenuFallsBackToTheBuiltInMenu()
    {
        QFETCH(bool, writeEmptyFile);
        if (writeEmptyFile) {
            QVERIFY(writeMenu(QStringLiteral("applications.menu"), QByteArray()));
        }
        const QString apps = dataDir(1) + QStringLiteral("/applications");
        writeApp(dataHome() + QStringLiteral("/applications"), QStringLiteral("user.desktop"), QStringLiteral("Utility;"));
        // It has no category and lies in a sub-directory of another data directory, so it must
        // turn up in Other as sub-system.desktop.
        writeApp(dataDir(2) + QStringLiteral("/applications/sub"), QStringLiteral("system.desktop"), QString());
        // An entry with Hidden=true counts as absent; its id appears nowhere in the expected tree,
        // not even in Other.
        writeApp(apps, QStringLiteral("invalid.desktop"), QString(), "Hidden=true\n");
        writeApp(apps, QStringLiteral("player.desktop"), QStringLiteral("AudioVideo;Player;"));
        // The next files carry two main categories to show which one decides: Science wins over
        // Education here, Settings over System for admin.desktop, and System over Utility for
        // term.desktop.
        writeApp(apps, QStringLiteral("lab.desktop"), QStringLiteral("Education;Science;"));
        writeApp(apps, QStringLiteral("admin.desktop"), QStringLiteral("Settings;System;"));
        writeApp(apps, QStringLiteral("term.desktop"), QStringLiteral("System;Utility;TerminalEmulator;"));
        writeApp(apps, QStringLiteral("tool.desktop"), QStringLiteral("X-Unknown;"));
        // The first name a distribution uses for a category wins, in whichever directory.
        const QString directories = QStringLiteral("/desktop-directories/");
        MoxTest::writeFile(dataDir(1) + directories + QStringLiteral("AudioVideo.directory"), "[Desktop Entry]\nName=Sound\n");
        // lxde-game.directory lies in the directory searched first, yet the expected tree uses
        // xfce-games.directory from the second one. The order of the candidate names comes before
        // the order of the directories.
        MoxTest::writeFile(dataDir(1) + directories + QStringLiteral("lxde-game.directory"), "[Desktop Entry]\nName=Play\n");
        MoxTest::writeFile(dataDir(2) + directories + QStringLiteral("xfce-games.directory"), "[Desktop Entry]\nName=Games\n");
        MoxTest::writeFile(dataDir(2) + directories + QStringLiteral("lxde-menu-applications.directory"), "[Desktop Entry]\nName=All\n");
        QVERIFY(writeMenu(QStringLiteral("applications-merged/extra.menu"),
                          menuDocument("<Menu><Name>Extra</Name><Include><Filename>user.desktop</Filename></Include></Menu>")));

        // The message is expected for the empty file too. Without this line a missing critical
        // message would go unnoticed.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("applications.menu.* not found in ")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *root = menu.buildMenuTree(QStringLiteral("applications.menu"));
        // Every application directory is scanned and the merge directory merged; every
        // main category has its menu, and what none takes goes to the last one.
        QCOMPARE(describe(root),
                 QStringLiteral("Applications@lxde-menu-applications.directory[]{Extra[user.desktop],Accessories[user.desktop],Development[],"
                                "Education[],Games@xfce-games.directory[],Graphics[],Internet[],Multimedia@AudioVideo.directory[player.desktop],"
                                "Office[],Science[lab.desktop],Settings[admin.desktop],System[term.desktop],Other[sub-system.desktop,tool.desktop]}"));
        // Naming Other after ":M" keeps it behind all the other menus. The sub-menu checked next
        // has the plain list, so this arrangement applies to the root alone.
        QCOMPARE(root->layoutInfo, (QStringList{QStringLiteral(":M"), QStringLiteral("/Other"), QStringLiteral(":F")}));
        QCOMPARE(findNode(root, QStringLiteral("Games"))->layoutInfo, (QStringList{QStringLiteral(":M"), QStringLiteral(":F")}));
    }

    void builtInMenuDocumentIsTheTestMenu()
    {
        QDomDocument doc;
        // Proves that the text is well-formed XML, which the checks on its parts below presuppose.
        QVERIFY(doc.setContent(moxDefaultMenuDocument()));
        QCOMPARE(doc.doctype().name(), QStringLiteral("Menu"));
        QCOMPARE(doc.doctype().publicId(), QStringLiteral("-//freedesktop//DTD Menu 1.0//EN"));
        // With the empty tag all direct children are listed, so the check also fails when an
        // element is added, removed or moved. "More" is text from inside the layout element,
        // picked up because text() includes nested elements.
        QCOMPARE(elementTexts(doc.documentElement(), QString()),
                 (QStringList{QStringLiteral("Name=Applications"), QStringLiteral("Directory=Applications.directory"), QStringLiteral("DefaultAppDirs="),
                              QStringLiteral("DefaultDirectoryDirs="), QStringLiteral("MergeDir=applications-merged"),
                              QStringLiteral("LegacyDir=/usr/share/applnk"), QStringLiteral("DefaultLayout=More")}));
        QVERIFY(moxDefaultMenuDocument().endsWith("</Menu>\n"));
    }

    void rootFileThatIsNotAMenuFileIsNotRead()
    {
        // The content is a valid menu, so the empty result can only come from the file name, which
        // does not end in .menu.
        QVERIFY(writeMenu(QStringLiteral("applications.xml"), menuDocument("<Menu><Name>X</Name></Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        // "[]" is a root node without a name and without applications. The caller still gets a
        // node, not a null pointer.
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.xml"))), QStringLiteral("[]"));
        QVERIFY(builder.requested.isEmpty());
    }

    void rootFileWithParseErrorEvaluatesWhatWasRead()
    {
        writeRuleApps();
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          "<Menu><Name>Applications</Name><DefaultAppDirs/><Menu><Name>X</Name><Include><All/></Include></Menu><Menu><Name>Y</Name><Incl"));
        // The double blanks are part of the message: the debug stream puts a blank between items
        // whose text already ends or begins with one. The column is left open as a number.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Parse error in  \".*applications.menu\" , line  1 , col  \\d+ :  \"")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))),
                 QStringLiteral("Applications[]{X[a.desktop,b.desktop,c.desktop],Y[]}"));
    }

    void relativeDirectoriesThatDoNotExistScanNothing()
    {
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<AppDir>no-such-dir</AppDir><LegacyDir>no-legacy</LegacyDir><DirectoryDir>no-dirs</DirectoryDir>"
                                       "<Directory>x.directory</Directory><Menu><Name>X</Name><Include><All/></Include></Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))), QStringLiteral("Applications[]{X[]}"));
        // The empty log shows that not a single desktop file was looked at, which the empty menu
        // alone would not prove.
        QCOMPARE(builder.requested, QStringList());
    }

    void legacyDirectories()
    {
        const QString legacy = root() + QStringLiteral("/legacy");
        // The prefix given in the menu file is put before the bare file name, so this one becomes
        // legacy-top.desktop. Unlike in an application directory, the sub-directories add nothing
        // to the id: deep.desktop below Tools/Deep is legacy-deep.desktop.
        writeApp(legacy, QStringLiteral("top.desktop"), QString());
        writeApp(legacy, QStringLiteral("categorised.desktop"), QStringLiteral("Office;"));
        writeApp(legacy + QStringLiteral("/Tools"), QStringLiteral("tool.desktop"), QString());
        writeApp(legacy + QStringLiteral("/Tools/Deep"), QStringLiteral("deep.desktop"), QString());
        // A link back into the tree must not make the scan recurse forever.
        QVERIFY(QFile::link(legacy, legacy + QStringLiteral("/Tools/loop")));
        // Tools has the same name as a legacy sub-directory and must merge with it. Rest would
        // collect all applications that no menu has taken, and so it shows whether legacy ones
        // count as allocated.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<LegacyDir prefix=\"legacy-\">" + legacy.toUtf8() + "</LegacyDir>"
                                       "<Menu><Name>Tools</Name><Directory>Tools.directory</Directory></Menu>"
                                       "<Menu><Name>Office</Name><Include><Category>Office</Category></Include></Menu>"
                                       "<Menu><Name>Rest</Name><OnlyUnallocated/><Include><All/></Include></Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *rootNode = menu.buildMenuTree(QStringLiteral("applications.menu"));
        // Legacy sub-directories merge with menus of the same name; applications without
        // categories are placed by the tree, the others only pooled; all count as allocated.
        QCOMPARE(describe(rootNode),
                 QStringLiteral("Applications[legacy-top.desktop]{Tools@.directory[legacy-tool.desktop]{Deep@.directory[legacy-deep.desktop]},"
                                "Office[legacy-categorised.desktop],Rest[]}"));
        QCOMPARE(findNode(rootNode, QStringLiteral("Tools/Deep"))->directoryPath,
                 QDir(legacy).canonicalPath() + QStringLiteral("/Tools/Deep/.directory"));
    }

    void rootDirectoryNamedByAMergedFileIsWalkedWithinTheLimits_data()
    {
        QTest::addColumn<QByteArray>("merged");
        QTest::newRow("as an application directory") << QByteArray("<DefaultAppDirs/><AppDir>/</AppDir><Include><All/></Include>");
        QTest::newRow("as a legacy directory") << QByteArray("<LegacyDir>/</LegacyDir>");
        // Here the file system root comes before the standard directories. A walk that used up a
        // common budget in order would leave nothing for them.
        QTest::newRow("ahead of the standard application directories") << QByteArray("<AppDir>/</AppDir><DefaultAppDirs/>");
        QByteArray many;
        for (int i = 0; i < 100; ++i) {
            // Names the root two hundred times in all. The test still expects a single warning for
            // it.
            many += "<Menu><Name>m" + QByteArray::number(i) + "</Name><AppDir>/</AppDir><LegacyDir>/</LegacyDir></Menu>";
        }
        QTest::newRow("in a hundred sub-menus, twice each") << many;
    }

    void rootDirectoryNamedByAMergedFileIsWalkedWithinTheLimits()
    {
        QFETCH(QByteArray, merged);
        // Small limits, so that the walk of this machine stays short.
        MoxDirWalk::setLimits(MoxDirWalk::Limits{32, 200, 100000});
        writeApp(dataDir(1) + QStringLiteral("/applications"), QStringLiteral("a.desktop"), QStringLiteral("Utility;"));
        // The standard directories and the rule that includes everything belong to the root file,
        // so the row's content arrives solely through the merged file.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument(defaultDirs + "<DefaultMergeDirs/><Include><All/></Include>")));
        QVERIFY(writeMenu(QStringLiteral("applications-merged/hostile.menu"), menuDocument(merged)));
        // The warning names the file that asked for the walk, by its resolved path.
        const QString hostile = QDir(configDir()).canonicalPath() + QStringLiteral("/menus/applications-merged/hostile.menu");

        const MoxTest::MessageLog log("mox.service.cadex");
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *rootNode = menu.buildMenuTree(QStringLiteral("applications.menu"));

        // The build goes on, and the standard application directories are not crowded out.
        QVERIFY(rootNode->includedApps.contains(QStringLiteral("a.desktop")));
        const QStringList warnings = walkWarnings(log);
        // One report for one directory, however often it is named; this matters for the row with a
        // hundred sub-menus.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("below \"/\" (named in \"%1\"): the walk reached its limit of 200 directories").arg(hostile)),
                 qPrintable(warnings.first()));
        // These trees hold devices and kernel data rather than applications, and entering them
        // must be avoided even on a walk from the root.
        for (const QString &top : {QStringLiteral("/dev/"), QStringLiteral("/proc/"), QStringLiteral("/sys/"), QStringLiteral("/run/")}) {
            QVERIFY(builder.requested.filter(QRegularExpression(QStringLiteral("^") + top)).isEmpty());
            // Turns "/dev/" into "dev", the name a sub-menu would have if the directory had been
            // walked as a legacy directory. The request log covers the application directories,
            // this check the legacy ones.
            QVERIFY(!findNode(rootNode, top.mid(1, top.size() - 2)));
        }
    }

    void applicationTreeDeeperThanTheLimitIsWalkedToTheLimit()
    {
        const int limit = MoxDirWalk::DefaultLimits.depth;
        const QString top = QDir(root()).canonicalPath() + QStringLiteral("/deep");
        QString dir = top;
        // Goes one level past the limit and puts one application in each level, so the number of
        // applications found equals the number of levels walked.
        for (int level = 1; level <= limit + 1; ++level) {
            dir += QStringLiteral("/d");
            writeApp(dir, QStringLiteral("at%1.desktop").arg(level), QStringLiteral("Utility;"));
        }
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument("<AppDir>" + top.toUtf8() + "</AppDir><Include><All/></Include>")));

        const MoxTest::MessageLog log("mox.service.cadex");
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *rootNode = menu.buildMenuTree(QStringLiteral("applications.menu"));

        // Sub-directories give dashed ids, down to the limit.
        const QString deepest = QStringLiteral("d-").repeated(limit) + QStringLiteral("at%1.desktop").arg(limit);
        QVERIFY(rootNode->includedApps.contains(deepest));
        // The top directory itself holds no application, so exactly the levels 1 to the limit are
        // in, and the file one level deeper is left out.
        QCOMPARE(rootNode->includedApps.size(), limit);
        const QStringList warnings = walkWarnings(log);
        QCOMPARE(warnings.size(), 1);
        // The message must name the directory that was walked, the menu file that named it, and
        // the limit. The two-argument arg() fills both places in one pass, so a percent sign in
        // the first path is not taken for a marker.
        QVERIFY2(warnings.first().contains(QStringLiteral("below \"%1\" (named in \"%2/menus/applications.menu\"): deeper than the limit of %3 levels")
                                               .arg(top, configDir())
                                               .arg(limit)),
                 qPrintable(warnings.first()));
    }

    void legacyDirectoryReachedTwiceIsOneMenu()
    {
        const QString legacy = QDir(root()).canonicalPath() + QStringLiteral("/legacy-twice");
        writeApp(legacy + QStringLiteral("/Tools/More"), QStringLiteral("tool.desktop"), QString());
        // A second way into the tree, and a link back to its top.
        QVERIFY(QFile::link(legacy + QStringLiteral("/Tools/More"), legacy + QStringLiteral("/Other")));
        QVERIFY(QFile::link(legacy, legacy + QStringLiteral("/Tools/More/top")));
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument("<LegacyDir>" + legacy.toUtf8() + "</LegacyDir>")));

        const MoxTest::MessageLog log("mox.service.cadex");
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        // Other is visited before Tools and reaches the real directory first, so the application
        // is placed there. When the walk comes to Tools/More the directory is already known, and
        // neither a second application nor a menu More is made.
        QCOMPARE(describe(menu.buildMenuTree(QStringLiteral("applications.menu"))),
                 QStringLiteral("Applications[]{Other@.directory[tool.desktop],Tools@.directory[]}"));
        // The desktop file was handed to the builder a single time, although two paths lead to it.
        QCOMPARE(builder.requested.size(), 1);
        // Passing over a directory that has been visited is ordinary and must not be reported like
        // a walk that hit a limit.
        QVERIFY(walkWarnings(log).isEmpty());
    }

    // Columns: the content of the root menu, a piece of an expected warning, the layout list of
    // the root, and that of the sub-menu Sub. An empty last column means that the row has no such
    // sub-menu.
    void layouts_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("rootLayout");
        QTest::addColumn<QStringList>("subLayout");

        const QStringList mf{QStringLiteral(":M"), QStringLiteral(":F")};
        const QByteArray sub = "<Menu><Name>Sub</Name></Menu>";
        const QString missingMerge = QStringLiteral("without the mandatory Merge tag inside");

        QTest::newRow("no layout elements give every menu :M :F") << sub << QString() << mf << mf;
        // The children of the layout element are turned into codes one by one and in order, so a
        // separator between the two merges gives ":S" in the middle.
        QTest::newRow("a DefaultLayout applies to its menu and the menus below")
            << QByteArray("<DefaultLayout><Merge type=\"menus\"/><Separator/><Merge type=\"files\"/></DefaultLayout>" + sub) << QString()
            << QStringList{QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")}
            << QStringList{QStringLiteral(":M"), QStringLiteral(":S"), QStringLiteral(":F")};
        // The sub-menu falls back to ":M", ":F", since no default layout is in force. ":A" is the
        // code for a merge of type all.
        QTest::newRow("a Layout applies to its own menu only")
            << QByteArray("<Layout><Merge type=\"all\"/></Layout>" + sub) << QString() << QStringList{QStringLiteral(":A")} << mf;
        QTest::newRow("a sub-menu's DefaultLayout replaces the inherited one below it")
            << QByteArray("<DefaultLayout><Merge type=\"all\"/></DefaultLayout>"
                          "<Menu><Name>Sub</Name><DefaultLayout><Merge type=\"files\"/><Merge type=\"menus\"/></DefaultLayout></Menu>")
            << QString() << QStringList{QStringLiteral(":A")} << QStringList{QStringLiteral(":F"), QStringLiteral(":M")};
        // A list without any Merge would hide whatever it does not name, so the two general
        // entries are added at the end. The addition stays with this menu; Sub has the standard
        // list.
        QTest::newRow("a Layout of Filename entries only gets :M :F appended and a warning")
            << QByteArray("<Layout><Filename>a.desktop</Filename><Filename>b.desktop</Filename></Layout>" + sub) << missingMerge
            << QStringList{QStringLiteral("a.desktop"), QStringLiteral("b.desktop"), QStringLiteral(":M"), QStringLiteral(":F")} << mf;
        // The Merge element is there, so no warning is expected, but its type yields no code. An
        // empty list counts the same as having no Layout.
        QTest::newRow("a Merge of another type alone gives an empty Layout, so the inherited list is used")
            << QByteArray("<Layout><Merge type=\"other\"/></Layout>" + sub) << QString() << mf << mf;
        // The options of an entry come directly after it as an item of their own, which ties them
        // to "/Games" and not to the whole menu.
        QTest::newRow("Menuname with inline true gives the name and its options")
            << QByteArray("<Layout><Menuname inline=\"true\">Games</Menuname><Merge type=\"menus\"/></Layout>") << QString()
            << QStringList{QStringLiteral("/Games"), QStringLiteral(":OI "), QStringLiteral(":M")} << QStringList();
        // The attributes are written here in a different order from the codes: show_empty gives
        // ME, inline gives I, inline_limit gives IL with the number in brackets, inline_alias
        // gives IA. These options stand at the head of the list because they apply to the menu as
        // a whole.
        QTest::newRow("DefaultLayout options come first, in fixed order")
            << QByteArray("<DefaultLayout inline_alias=\"true\" inline_limit=\"4\" inline=\"true\" show_empty=\"true\"><Merge type=\"menus\"/></DefaultLayout>")
            << QString() << QStringList{QStringLiteral(":OME I IL[4] IA"), QStringLiteral(":M")} << QStringList();
        QTest::newRow("false values give the negated codes")
            << QByteArray("<DefaultLayout show_empty=\"false\" inline=\"false\" inline_header=\"false\" inline_alias=\"false\"><Merge type=\"menus\"/></DefaultLayout>")
            << QString() << QStringList{QStringLiteral(":ONME NI NIH NIA"), QStringLiteral(":M")} << QStringList();
        QTest::newRow("an inline_limit that is no number and an inline of yes add no code")
            << QByteArray("<DefaultLayout inline_limit=\"x4\" inline=\"yes\" inline_header=\"true\"><Merge type=\"files\"/></DefaultLayout>") << QString()
            << QStringList{QStringLiteral(":OIH "), QStringLiteral(":F")} << QStringList();
        QTest::newRow("the options of a Layout element itself are not read")
            << QByteArray("<Layout inline=\"true\"><Merge type=\"files\"/></Layout>") << QString() << QStringList{QStringLiteral(":F")} << QStringList();
    }

    void layouts()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QString, warning);
        QFETCH(QStringList, rootLayout);
        QFETCH(QStringList, subLayout);
        QVERIFY(writeMenu(QStringLiteral("applications.menu"), menuDocument(inner)));
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        }
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        const MoxMenuNode *rootNode = menu.buildMenuTree(QStringLiteral("applications.menu"));
        QCOMPARE(rootNode->layoutInfo, rootLayout);
        // Rows without a sub-menu leave this column empty; findNode() would find no node to read
        // from there.
        if (!subLayout.isEmpty()) {
            QCOMPARE(findNode(rootNode, QStringLiteral("Sub"))->layoutInfo, subLayout);
        }
    }

    void tracedApplicationPrintsItsHandling()
    {
        writeRuleApps();
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument(defaultDirs
                                       + "<Menu><Name>X</Name><Include><Category>A</Category><Category>B</Category></Include>"
                                         "<Exclude><Filename>a.desktop</Filename></Exclude></Menu>"
                                         "<Menu><Name>Y</Name><Include><Filename>c.desktop</Filename></Include></Menu>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        // Set before the build, because the lines are printed while the rules are being applied.
        menu.setTracedId(QStringLiteral("a.desktop"));
        // Stands directly before the build so that the captured text holds the trace lines and
        // nothing from the set-up.
        StdoutCapture capture;
        menu.buildMenuTree(QStringLiteral("applications.menu"));
        // INCL and EXCL count the traced application alone: after the first rule X holds b.desktop
        // as well, yet INCL is 1. Each child of an Include gives its own pair of lines, so the two
        // categories make two pairs, the second without a change. The Exclude moves the
        // application from one count to the other. Y never selects a.desktop and prints nothing.
        QCOMPARE(capture.text(),
                 QStringLiteral("X: Before <Include> INCL 0 EXCL 0\nX: After <Include> INCL 1 EXCL 0\n"
                                "X: Before <Include> INCL 1 EXCL 0\nX: After <Include> INCL 1 EXCL 0\n"
                                "X: Before <Exclude> INCL 1 EXCL 0\nX: After <Exclude> INCL 0 EXCL 1\n"));
    }

    void menuDirectoriesDropNestedDirectories()
    {
        const QString base = QDir(root()).canonicalPath();
        // The directories are real ones, with b inside a and c beside it.
        for (const char *dir : {"/a", "/a/b", "/c"}) {
            QVERIFY(QDir().mkpath(base + QLatin1String(dir)));
        }
        // The nested directory is declared first and its parent last, so dropping it cannot depend
        // on the parent having been seen already.
        QVERIFY(writeMenu(QStringLiteral("applications.menu"),
                          menuDocument("<AppDir>" + base.toUtf8() + "/a/b</AppDir><AppDir>" + base.toUtf8() + "/c</AppDir><AppDir>" + base.toUtf8()
                                       + "/a</AppDir>")));
        FakeBuilder builder;
        MoxVFolderMenu menu(nullptr, &builder);
        menu.buildMenuTree(QStringLiteral("applications.menu"));
        // "/a/b/" is covered by "/a/" and falls away. "/a/" comes before "/c/" although it is
        // declared later, so the list does not follow the document. The directory of the menu
        // files is part of the result and has no slash at the end, unlike the application
        // directories.
        QCOMPARE(menu.menuDirectories(),
                 (QStringList{base + QStringLiteral("/a/"), base + QStringLiteral("/c/"), configDir() + QStringLiteral("/menus")}));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included below, after the class definition.
MOX_TEST_MAIN(TestMoxVFolderMenu)
#include "tst_moxvfoldermenu.moc"
