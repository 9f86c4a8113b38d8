// Hostile source files: desktop files, menu files and association files that are
// empty, binary, huge, deeply nested, self-referencing or not regular files. Each table
// runs in a child process that may not allocate more than 32 MiB at once: a file costs a
// warning and a safe answer, never a crash, a hang or a huge allocation.

#include "moxchildrun.h"
#include "moxmenutesthelpers.h"
#include "moxmimetestbuild.h"
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxassociationreader_p.h"
#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxdesktopfile_p.h"
#include "moxoffertable_p.h"
#include "moxservice.h"
#include "moxservicegroup.h"
#include "moxvfoldermenu_p.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>

namespace
{
// Reserving the full length first avoids growing in steps. The longest result in these tables,
// 100,000 times the 15 bytes of "editor.desktop;", is 1.5 MB and stays well under the 32 MiB limit
// on one allocation.
QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray result;
    result.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) {
        result += piece;
    }
    return result;
}

// A fixed seed gives the same bytes on each run, so a failing row can be repeated.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    // The bytes may start uninitialised because the loop below writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        // The upper bound is excluded, so the values run from 0 to 255 and can include NUL,
        // newline and bytes that are not valid UTF-8.
        c = char(generator.bounded(256));
    }
    return bytes;
}

// Ends inside the main group and with a newline, so keys appended to it belong to that group and
// do not run into the Exec line.
const QByteArray entryHead = "[Desktop Entry]\nType=Application\nName=Hostile\nExec=hostile\n";

// How a row's file is put on disk: written, replaced by something that is not a file.
enum class Kind { Contents, Fifo, Directory, SparseHuge, SelfLink };

// MIME types whose parents no real database declares: a cycle of two, a type that is its
// own parent, and a chain far deeper than any real hierarchy. Written into the fixture's
// MIME directory, with a type file each, before the child first asks the MIME database.
constexpr int parentChainLength = 2000;

void installHostileMimeTypes()
{
    const QString mime = MoxTest::rootPath() + QStringLiteral("/data-dirs/1/mime");
    // The package file is written last, so once it exists the 2,003 type files are there too:
    // three for the cycle and the type that is its own parent, 2,000 for the chain.
    if (QFile::exists(mime + QStringLiteral("/packages/hostile.xml"))) {
        return;
    }
    QByteArray package = "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    // The parent is stated in the package alone; the type's own file carries just a comment.
    const auto add = [&](const QByteArray &type, const QByteArray &parent) {
        package += "<mime-type type=\"" + type + "\"><comment>" + type + "</comment><sub-class-of type=\"" + parent + "\"/></mime-type>\n";
        MoxTest::writeFile(mime + QLatin1Char('/') + QString::fromLatin1(type) + QStringLiteral(".xml"),
                           "<?xml version=\"1.0\"?>\n<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\" type=\"" + type
                               + "\"><comment>" + type + "</comment></mime-type>\n");
    };
    add("application/x-cycle-a", "application/x-cycle-b");
    add("application/x-cycle-b", "application/x-cycle-a");
    add("application/x-own-parent", "application/x-own-parent");
    add("application/x-chain-0", "application/octet-stream");
    // Type i names type i - 1 as its parent, so application/x-chain-1999 is 1,999 steps below
    // application/x-chain-0.
    for (int i = 1; i < parentChainLength; ++i) {
        add("application/x-chain-" + QByteArray::number(i), "application/x-chain-" + QByteArray::number(i - 1));
    }
    MoxTest::writeFile(mime + QStringLiteral("/packages/hostile.xml"), package + "</mime-info>\n");
}

bool place(const QString &path, Kind kind, const QByteArray &contents)
{
    // remove() takes away a file, link or pipe left by an earlier row but not a directory, which
    // the next call handles. Their results are ignored because there may be nothing to remove.
    QFile::remove(path);
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case Kind::Contents:
        return MoxTest::writeFile(path, contents);
    case Kind::Fifo:
        // Opening a pipe for reading normally blocks until a writer turns up. There is none here,
        // so code that opened it that way would hang.
        return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::Directory:
        return QDir().mkpath(path);
    case Kind::SparseHuge: {
        QFile file(path);
        // The content starts as a good desktop file, so size is the one reason to refuse it.
        // resize() stretches it to 68,157,441 bytes, one more than 65 MiB, without those bytes
        // being written out.
        return file.open(QIODevice::WriteOnly) && file.write(entryHead) > 0 && file.resize(65 * 1024 * 1024 + 1);
    }
    case Kind::SelfLink:
        // The link's target is its own name, so following it ends in an error from the system and
        // not at a file.
        return QFile::link(path, path);
    }
    return false;
}
}

// Lets the test table keep a Kind in a QVariant. It stands outside the unnamed namespace because
// the macro specialises a Qt template.
Q_DECLARE_METATYPE(Kind)

class TestMoxHostileFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        moxcadex_ms_between_checks = 0;
    }

    void hostileDesktopFile_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("contents");
        // 1 valid, 0 invalid, -1 either (a file without a type is an application).
        QTest::addColumn<int>("valid");
        QTest::addRow("an empty file") << Kind::Contents << QByteArray() << -1;
        QTest::addRow("random bytes") << Kind::Contents << randomBytes(4096, 1) << -1;
        // The length is given because a QByteArray made from a plain C string ends at the first
        // NUL. It counts 8 bytes for "Comment=", 5 for the value and 1 for the newline.
        QTest::addRow("NUL bytes inside values") << Kind::Contents << (entryHead + QByteArray("Comment=a\0b\0c\n", 14)) << -1;
        // Holds bytes that UTF-8 does not allow: FF and FE, an overlong NUL (C0 80), an encoded
        // surrogate (ED A0 80) and the start of a five-byte sequence (F8).
        QTest::addRow("invalid UTF-8 in every field")
            << Kind::Contents << QByteArray("[Desktop Entry]\nType=Application\nName=\xff\xfe\xc0\x80\nExec=\xed\xa0\x80\nIcon=\xf8\x88\x80\x80\x80\n") << -1;
        QTest::addRow("a group header that never closes") << Kind::Contents << QByteArray("[Desktop Entry\nName=x\nExec=x\n") << -1;
        QTest::addRow("keys before any group") << Kind::Contents << QByteArray("Name=x\nExec=x\nType=Application\n") << -1;
        // The head is complete and comes first, so the broken keys after it must not cost the
        // service its validity.
        QTest::addRow("broken locale suffixes")
            << Kind::Contents << (entryHead + "Name[=a\nName[]=b\nName[de=c\nName]]=d\nName[de][fr]=e\nName[$e]=~/f\n") << 1;
        QTest::addRow("a type that is no application") << Kind::Contents << QByteArray("[Desktop Entry]\nType=Link\nName=x\nURL=x\n") << 0;
        // The line is an eighth of the 32 MiB limit, so ordinary copies of it fit, while a buffer
        // grown to many times its length does not.
        QTest::addRow("a 4 MiB line") << Kind::Contents << (entryHead + "Comment=" + QByteArray(4 * 1024 * 1024, 'x') + '\n') << 1;
        QTest::addRow("100,000 keys") << Kind::Contents << (entryHead + repeated("X-Key=value\n", 100000)) << 1;
        QTest::addRow("20,000 groups") << Kind::Contents << (entryHead + repeated("[Group]\nk=v\n", 20000)) << 1;
        QByteArray groups = entryHead;
        // Unlike the row before, each header is new, so a reader that keeps one record for each
        // name ends up with 50,001 of them, the main group included.
        for (int i = 0; i < 50000; ++i) {
            groups += "[G" + QByteArray::number(i) + "]\nk=v\n";
        }
        QTest::addRow("50,000 different groups") << Kind::Contents << groups << 1;
        QTest::addRow("10,000 actions, none defined")
            << Kind::Contents << (entryHead + "Actions=" + repeated("a;", 10000) + '\n') << 1;
        QTest::addRow("10,000 MIME types") << Kind::Contents << (entryHead + "MimeType=" + repeated("text/x-h;", 10000) + '\n') << 1;
        // Each piece ends in a lone backslash that pairs with the first one of the next piece. The
        // semicolon is therefore escaped in the first piece and a real separator in the others,
        // and the value as a whole ends in an unfinished escape.
        QTest::addRow("a list of escapes") << Kind::Contents << (entryHead + "Keywords=" + repeated("\\\\\\;\\s\\n\\", 50000) + '\n') << 1;
        QTest::addRow("an Exec line of unbalanced quotes")
            << Kind::Contents << QByteArray("[Desktop Entry]\nType=Application\nName=q\nExec=\"a \\\"b 'c %f %F %u %U %% %\n") << -1;
        QTest::addRow("a FIFO is not opened") << Kind::Fifo << QByteArray() << -1;
        QTest::addRow("a directory named like a desktop file") << Kind::Directory << QByteArray() << -1;
        QTest::addRow("a file above the size limit is not read") << Kind::SparseHuge << QByteArray() << -1;
        QTest::addRow("a symbolic link to itself") << Kind::SelfLink << QByteArray() << -1;
    }

    void hostileDesktopFile()
    {
        // In the parent process the test ends here. What follows, the writing of files included,
        // takes place in the child that runs under the allocation limit; the other tests begin the
        // same way.
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(Kind, kind);
        QFETCH(QByteArray, contents);
        QFETCH(int, valid);
        const QString path = MoxMenuTest::dataDir(1) + QStringLiteral("/applications/hostile.desktop");
        QVERIFY(place(path, kind, contents));

        // Apart from validity, the results of the calls below are thrown away: what counts is that
        // each call returns, whatever the file holds.
        const MoxService service(path);
        if (valid >= 0) {
            QCOMPARE(service.isValid(), valid == 1);
        }
        (void)service.name();
        (void)service.exec();
        (void)service.keywords();
        (void)service.mimeTypes();
        (void)service.actions();
        (void)service.showInCurrentDesktop();

        // The same path is now read by the lower-level class, and after that as the directory file
        // of a group.
        const MoxDesktopFile file(path);
        (void)file.readName();
        (void)file.readActions();
        // One row has 50,000 groups, so ten stand for the rest; mid() copes with shorter lists.
        for (const QString &group : file.groupList().mid(0, 10)) {
            (void)file.entryMap(group);
        }
        const MoxServiceGroup group(path, QStringLiteral("Hostile/"));
        (void)group.caption();
    }

    void hostileMenuFile_data()
    {
        QTest::addColumn<QByteArray>("menu");
        const QByteArray apps = "<DefaultAppDirs/><DefaultDirectoryDirs/>";
        QTest::addRow("not XML") << QByteArray("this is not a menu <<<>>> &&&");
        QTest::addRow("random bytes") << randomBytes(8192, 2);
        QTest::addRow("a root element that is no menu") << QByteArray("<Other><Name>x</Name></Other>");
        QTest::addRow("1,000 nested menus")
            << MoxMenuTest::menuDocument(apps + repeated("<Menu><Name>m</Name>", 1000) + repeated("</Menu>", 1000));
        // A walk that calls itself once for each level would need 10,000 nested calls here, ten
        // times as many as in the row before.
        QTest::addRow("10,000 nested menus")
            << MoxMenuTest::menuDocument(apps + repeated("<Menu><Name>m</Name>", 10000) + repeated("</Menu>", 10000));
        QTest::addRow("10,000 nested menus never closed")
            << MoxMenuTest::menuDocument(apps + repeated("<Menu><Name>m</Name>", 10000));
        // Each repeat opens two elements, which makes 20,000 levels. The number of negations is
        // even, so in logic the rule amounts to plain All.
        QTest::addRow("10,000 nested rules")
            << MoxMenuTest::menuDocument(apps + "<Include>" + repeated("<Not><Or>", 10000) + "<All/>" + repeated("</Or></Not>", 10000)
                                         + "</Include>");
        // Entity a is 10 characters and each later one is ten of the one before, so i stands for a
        // billion characters, about 30 times the allocation limit even at one byte each.
        QTest::addRow("entities expanding a billion times")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE Menu [\n<!ENTITY a \"aaaaaaaaaa\">\n"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
                          "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
                          "<Menu><Name>&i;</Name><DefaultAppDirs/></Menu>\n");
        // /dev/zero has no end, so a parser that fetched the entity would not finish reading it.
        QTest::addRow("an external entity is not read")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE Menu [<!ENTITY x SYSTEM \"file:///dev/zero\">]>\n"
                          "<Menu><Name>&x;</Name><DefaultAppDirs/></Menu>\n");
        // hostileMenuFile() writes each row's text as applications.menu, so this merge names the
        // file it stands in.
        QTest::addRow("a menu merging itself") << MoxMenuTest::menuDocument(apps + "<MergeFile>applications.menu</MergeFile>");
        QTest::addRow("a menu merging its parent directory's menus")
            << MoxMenuTest::menuDocument(apps + "<MergeDir>.</MergeDir><MergeDir>..</MergeDir><MergeFile type=\"parent\"/>");
        QTest::addRow("merging endless devices")
            << MoxMenuTest::menuDocument(apps + "<MergeFile>/dev/zero</MergeFile><MergeFile>/dev/urandom</MergeFile><MergeDir>/dev</MergeDir>");
        QTest::addRow("10,000 separators and merges")
            << MoxMenuTest::menuDocument(apps + "<Layout>" + repeated("<Separator/><Merge type=\"all\"/><Menuname>x</Menuname>", 10000)
                                         + "</Layout>");
        // The first move puts A at B/A. The second then wants B inside A, which by now lies within
        // B, and the pair is repeated 50 times.
        QTest::addRow("moves that chase each other")
            << MoxMenuTest::menuDocument(apps + "<Menu><Name>A</Name></Menu><Menu><Name>B</Name></Menu>"
                                         + repeated("<Move><Old>A</Old><New>B/A</New></Move><Move><Old>B</Old><New>A/B</New></Move>", 50));
        QTest::addRow("a legacy directory looping through a link")
            << MoxMenuTest::menuDocument(apps + "<LegacyDir>legacy</LegacyDir><AppDir>legacy</AppDir>");
        // Found by fuzzing: the build walked every directory of the machine.
        QTest::addRow("the root directory as an application directory")
            << QByteArray("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" "
                          "\"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                          "<Menu><Name>Applications</Name><DefaultAppDirs/><AppDir>/</AppDir><Include><All/></Include></Menu>\n");
        QTest::addRow("the root directory as a legacy directory")
            << MoxMenuTest::menuDocument(apps + "<LegacyDir>/</LegacyDir><Include><All/></Include>");
        QByteArray siblings;
        // The names differ, so the menus cannot be combined as duplicates. The text comes to about
        // 3.2 MB, less than the 5 MiB used in the row for the size limit.
        for (int i = 0; i < 100000; ++i) {
            siblings += "<Menu><Name>m" + QByteArray::number(i) + "</Name></Menu>";
        }
        QTest::addRow("100,000 sibling menus") << MoxMenuTest::menuDocument(apps + siblings);
        // The new path has 50,001 parts: A would become the last x, below 50,000 other menus.
        QTest::addRow("a move into a path 50,000 menus deep")
            << MoxMenuTest::menuDocument(apps + "<Menu><Name>A</Name></Menu><Move><Old>A</Old><New>" + repeated("x/", 50000) + "x</New></Move>");
        QByteArray nesting;
        for (int i = 0; i < 20000; ++i) {
            nesting += "<Menu><Name>m" + QByteArray::number(i) + "</Name></Menu>";
        }
        // Move 0 makes m1/m0, move 1 takes that pair along to m2/m1/m0, and so on, until all menus
        // hang in one chain below m19999. The bound i + 1 keeps the last target among the menus
        // created above.
        for (int i = 0; i + 1 < 20000; ++i) {
            nesting += "<Move><Old>m" + QByteArray::number(i) + "</Old><New>m" + QByteArray::number(i + 1) + "/m" + QByteArray::number(i) + "</New></Move>";
        }
        QTest::addRow("20,000 moves, each nesting the menus one level deeper") << MoxMenuTest::menuDocument(apps + nesting);
        QByteArray directoryDirs;
        // None of these paths is meant to exist. Searching each of them for each of the 1,000 Menu
        // elements below would come to 60 million file checks.
        for (int i = 0; i < 60000; ++i) {
            directoryDirs += "<DirectoryDir>/nowhere/" + QByteArray::number(i) + "</DirectoryDir>";
        }
        QTest::addRow("60,000 directories for directory files")
            << MoxMenuTest::menuDocument(apps + directoryDirs + repeated("<Menu><Name>m</Name><Directory>m.directory</Directory></Menu>", 1000));
        QTest::addRow("merging a named pipe") << MoxMenuTest::menuDocument(apps + "<MergeFile>pipe.menu</MergeFile>");
        // The padding is an XML comment in an otherwise ordinary menu, so the size is what this
        // row tests.
        QTest::addRow("a menu file above the size limit")
            << MoxMenuTest::menuDocument(apps + "<!--" + QByteArray(5 * 1024 * 1024, 'x') + "--><Include><All/></Include>");
    }

    void hostileMenuFile()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(QByteArray, menu);
        // The link and the pipe below are made anew for each row. mkfifo() fails on a name that
        // exists, so leftovers from an earlier row would fail this one.
        QVERIFY(MoxMenuTest::resetTree());
        const QString legacy = MoxMenuTest::configDir() + QStringLiteral("/menus/legacy");
        QVERIFY(MoxMenuTest::writeApp(legacy, QStringLiteral("a.desktop"), QStringLiteral("Utility;")));
        // The link sits inside legacy and points back to it, so a walk that follows links would
        // find legacy/loop/loop and so on, ever deeper.
        QVERIFY(QFile::link(legacy, legacy + QStringLiteral("/loop")));
        QVERIFY(mkfifo(QFile::encodeName(MoxMenuTest::configDir() + QStringLiteral("/menus/pipe.menu")).constData(), 0600) == 0);
        QVERIFY(MoxMenuTest::writeApp(MoxMenuTest::dataDir(1) + QStringLiteral("/applications"), QStringLiteral("b.desktop"),
                                      QStringLiteral("Utility;")));
        QVERIFY(MoxMenuTest::writeMenu(QStringLiteral("applications.menu"), menu));

        MoxMenuTest::FakeBuilder builder;
        MoxVFolderMenu evaluator(nullptr, &builder);
        const MoxMenuNode *root = evaluator.buildMenuTree(QStringLiteral("applications.menu"));
        // A tree is wanted for each row, even where the input is not XML or not a menu; a null
        // result counts as a failure.
        QVERIFY(root);
        (void)MoxMenuTest::describe(root).size();
    }

    // The first column is the type the service lists in its desktop file. The second is a type
    // that gets the service through its parent, and is empty where the row checks no such type.
    void hostileMimeDatabase_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("inheriting");
        QTest::addRow("two types that are each other's parent") << QStringLiteral("application/x-cycle-a") << QStringLiteral("application/x-cycle-b");
        QTest::addRow("a type that is its own parent") << QStringLiteral("application/x-own-parent") << QString();
        QTest::addRow("a chain of parents 2,000 types deep, listed at its top")
            << QStringLiteral("application/x-chain-0") << QStringLiteral("application/x-chain-1");
        // The chain is numbered from 0, so its bottom is parentChainLength - 1, that is
        // application/x-chain-1999.
        QTest::addRow("the same chain, listed at its bottom") << QStringLiteral("application/x-chain-%1").arg(parentChainLength - 1) << QString();
    }

    void hostileMimeDatabase()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(QString, listed);
        QFETCH(QString, inheriting);
        MoxMimeTest::installFixtures();
        // Comes after installFixtures(), since it adds its own types to the MIME directory of the
        // same test tree.
        installHostileMimeTypes();
        const QString app = MoxTest::rootPath() + QStringLiteral("/data-dirs/2/applications/hostile.desktop");
        QVERIFY(MoxTest::writeFile(app, entryHead + "MimeType=" + listed.toUtf8() + ";\n"));

        MoxMimeTest::Build build({app});
        const QString database = MoxTest::databasePath(QStringLiteral("hostile-mime.db"));
        QVERIFY(build.write(database));
        // The second number is 0 for the type the service lists itself and 1 below for a type one
        // step under it. In the cycle this also shows that going round does not add the service to
        // its own type again.
        QCOMPARE(build.offersOf(listed), QStringLiteral("hostile 1/0"));
        if (!inheriting.isEmpty()) {
            QCOMPARE(build.offersOf(inheriting), QStringLiteral("hostile 1/1"));
        }
        MoxTest::useDatabase(database);
        // Asks once more, this time through the database just written: the service must be found
        // exactly once.
        QCOMPARE(MoxApplicationTrader::queryByMimeType(listed).size(), 1);
        MoxCadex::clearCaches();
    }

    void hostileAssociationFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addRow("random bytes") << randomBytes(4096, 3);
        QTest::addRow("100,000 services for one type")
            << ("[Added Associations]\ntext/plain=" + repeated("editor.desktop;", 100000) + '\n');
        // As type names these are, in turn, an empty one, a path leading upwards, one with two
        // slashes, one in capitals, one with a locale suffix and a bare slash.
        QTest::addRow("odd MIME type names")
            << QByteArray("[Default Applications]\n=editor.desktop\n../../x=editor.desktop\na/b/c=editor.desktop\n"
                          "X-SCHEME-HANDLER/HTTP=browser.desktop\ntext/plain[de]=editor.desktop\n/=editor.desktop\n");
        // Absolute and relative paths stand where a desktop file id belongs, and the doubled
        // semicolon adds an empty id.
        QTest::addRow("storage ids that are paths")
            << QByteArray("[Added Associations]\ntext/plain=/dev/zero;/;../../etc/passwd;/proc/self/fd/0;;\n");
        // The key is repeated within one group, and the group header comes a second time with
        // nothing under it.
        QTest::addRow("a removal of everything, twice")
            << ("[Removed Associations]\n" + repeated("text/plain=editor.desktop;writer.desktop;\n", 2) + "[Removed Associations]\n");
        QTest::addRow("10,000 MIME types") << ("[Added Associations]\n" + repeated("text/x-h=editor.desktop;\n", 10000));
        QByteArray types = "[Added Associations]\n";
        // Here each key is new, whereas the row before repeats a single key 10,000 times.
        for (int i = 0; i < 5000; ++i) {
            types += "x-test/t" + QByteArray::number(i) + "=editor.desktop;\n";
        }
        QTest::addRow("5,000 different MIME types") << types;
    }

    void hostileAssociationFile()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(QByteArray, contents);
        MoxMimeTest::installFixtures();
        // The same file is the hostile input and, further down, the one in which
        // setPreferredService() records its choice.
        const QString user = MoxTest::rootPath() + QStringLiteral("/config-home/mimeapps.list");
        QVERIFY(MoxTest::writeFile(user, contents));

        MoxMimeTest::Build build;
        MoxOfferTable table;
        // The table is not looked at afterwards; that the reader gets to the end of the file is
        // the check.
        MoxAssociationReader(table, build.services).readAll();
        const QString database = MoxTest::databasePath(QStringLiteral("hostile.db"));
        QVERIFY(build.write(database));
        MoxTest::useDatabase(database);
        // Rows above give associations for these two types, the second one in capitals. Whatever
        // they name, a query may return valid services and nothing else.
        for (const QString &mimeType : {QStringLiteral("text/plain"), QStringLiteral("x-scheme-handler/http")}) {
            for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(mimeType)) {
                QVERIFY(service && service->isValid());
            }
        }

        // Recording a choice keeps every other group of the file.
        const MoxConfig before(user, MoxConfig::SimpleConfig);
        const QStringList groups = before.groupList();
        // The lookup needs the database put in use above. It takes the name without its suffix,
        // while the entry checked at the end holds "editor.desktop".
        const MoxServicePtr editor = MoxService::serviceByDesktopName(QStringLiteral("editor"));
        QVERIFY(editor);
        // One MoxConfig is made before this call and one after it, so that the two can show the
        // file's old and new state.
        MoxApplicationTrader::setPreferredService(QStringLiteral("image/png"), editor);
        const MoxConfig after(user, MoxConfig::SimpleConfig);
        for (const QString &group : groups) {
            // The choice may change the image/png entry, so that key is taken out of both copies
            // and the rest must match. Removing a key that is not there does nothing, and a group
            // that is new in the file is not compared.
            QMap<QString, QString> was = before.entryMap(group);
            QMap<QString, QString> now = after.entryMap(group);
            was.remove(QStringLiteral("image/png"));
            now.remove(QStringLiteral("image/png"));
            QCOMPARE(now, was);
        }
        // The new choice must be the whole list for this type, with nothing from the hostile
        // content before or after it.
        QCOMPARE(MoxConfigGroup(&after, QStringLiteral("Default Applications")).readXdgListEntry(QStringLiteral("image/png")),
                 QStringList{QStringLiteral("editor.desktop")});
        MoxCadex::clearCaches();
    }
};

MOX_TEST_MAIN(TestMoxHostileFiles)
#include "tst_moxhostilefiles.moc"
