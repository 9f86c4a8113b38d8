/*
 * Checks how a desktop file is found, read and mapped to the user's own copy, on real files below
 * the test's data directories. The fixture is copied once, before the first test, and later slots
 * open its files by absolute path, by id or by location type, or write further files beside it.
 * Slots with a partner ending in _data run once per row. The process environment is shared by them
 * all, so the language is put back after every run.
 */
#include "moxtesthelpers.h"

#include "moxdesktopfile_p.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using MoxTest::dataDir;
using MoxTest::dataHome;

class MoxDesktopFileTest : public QObject
{
    Q_OBJECT

private:
    // An absolute path, so opening it involves no search through the data directories.
    static QString viewer() { return dataDir() + QStringLiteral("/applications/viewer.desktop"); }

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check here makes Qt Test skip the test functions, which would have no files to
        // read.
        QVERIFY(MoxTest::copyFixture(QStringLiteral("platform/share"), dataDir()));
    }

    // Runs after each test function and each data row, also after a failed one. Without it the
    // German locale of translatedName() would stay, and locationType() would read "Betrachter"
    // where it expects "Viewer".
    void cleanup()
    {
        qunsetenv("LANGUAGE");
        qputenv("LANG", "C");
    }

    void readsTheDesktopGroup()
    {
        MoxDesktopFile file(viewer());
        QCOMPARE(file.fileName(), viewer());
        QCOMPARE(file.desktopGroup().name(), QStringLiteral("Desktop Entry"));
        QCOMPARE(file.readName(), QStringLiteral("Viewer"));
        QCOMPARE(file.readGenericName(), QStringLiteral("Image Viewer"));
        QCOMPARE(file.readComment(), QStringLiteral("Shows pictures"));
        QCOMPARE(file.readIcon(), QStringLiteral("viewer"));
        QCOMPARE(file.readType(), QStringLiteral("Application"));
        QVERIFY(file.noDisplay());
        // The list must match exactly, so an empty extra item would fail as well.
        QCOMPARE(file.desktopGroup().readXdgListEntry(QStringLiteral("Keywords")), (QStringList{"photo", "picture"}));
        // A key without an accessor of its own is reached through the group.
        QCOMPARE(file.desktopGroup().readEntry("X-Custom"), QStringLiteral("value"));
    }

    void translatedName()
    {
        // Set before the file object exists, so the result does not depend on whether the language
        // is chosen on opening or on reading. The locale de_DE.UTF-8 has to fall back to the keys
        // marked [de].
        qputenv("LANG", "de_DE.UTF-8");
        MoxDesktopFile file(viewer());
        QCOMPARE(file.readName(), QStringLiteral("Betrachter"));
        QCOMPARE(file.desktopGroup().readEntryUntranslated(QStringLiteral("Name")), QStringLiteral("Viewer"));
        // The map holds a translated entry twice: under the plain key, which carries the value for
        // the current language, and under the key with its language suffix.
        const QMap<QString, QString> map = file.desktopGroup().entryMap();
        QCOMPARE(map.value(QStringLiteral("Comment")), QStringLiteral("Zeigt Bilder"));
        QCOMPARE(map.value(QStringLiteral("Comment[de]")), QStringLiteral("Zeigt Bilder"));
        QCOMPARE(map.value(QStringLiteral("Name[de]")), QStringLiteral("Betrachter"));
        QCOMPARE(file.actionGroup(QStringLiteral("new-window")).readEntry("Name"), QStringLiteral("Neues Fenster"));
    }

    void actions()
    {
        const MoxDesktopFile file(viewer());
        // The list is what the file declares, not what it defines: "missing" is returned although
        // it has no group. Callers have to ask hasActionGroup() before they rely on an action.
        QCOMPARE(file.readActions(), (QStringList{"new-window", "fullscreen", "missing"}));
        QVERIFY(file.hasActionGroup(QStringLiteral("new-window")));
        QVERIFY(file.hasActionGroup(QStringLiteral("fullscreen")));
        QVERIFY(!file.hasActionGroup(QStringLiteral("missing")));
        const MoxConfigGroup group = file.actionGroup(QStringLiteral("fullscreen"));
        QCOMPARE(group.name(), QStringLiteral("Desktop Action fullscreen"));
        QVERIFY(group.hasKey("Name"));
        QVERIFY(group.hasKey("Exec"));
        QCOMPARE(group.readEntry("Exec"), QStringLiteral("viewer --fullscreen"));
        // Asking for an undefined action yields a group that reports it does not exist, not a
        // failure.
        QVERIFY(!file.actionGroup(QStringLiteral("missing")).exists());
    }

    // Without a usable TryExec value there is no condition to fail, so a missing key and an empty
    // one both give true.
    void tryExec_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("expected");

        QTest::newRow("no TryExec key") << QByteArray() << true;
        QTest::newRow("an empty TryExec") << QByteArray("TryExec=\n") << true;
        QTest::newRow("an absolute executable") << QByteArray("TryExec=/bin/sh\n") << true;
        // The fixture's own desktop file serves as a file that exists but has no execute
        // permission.
        QTest::newRow("an absolute file that is not executable") << ("TryExec=" + viewer().toUtf8() + "\n") << false;
        QTest::newRow("an absolute path that does not exist") << QByteArray("TryExec=/nonexistent/program\n") << false;
        // Directories normally carry the execute bit too, so a test of permissions alone would
        // wrongly accept this one.
        QTest::newRow("an absolute directory") << QByteArray("TryExec=/bin\n") << false;
        QTest::newRow("a name found in PATH") << QByteArray("TryExec=sh\n") << true;
        QTest::newRow("a name not in PATH") << QByteArray("TryExec=no-such-program-here\n") << false;
    }

    void tryExec()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, expected);
        // Each row gets its own file, named after its tag: "an empty TryExec" becomes
        // an-empty-TryExec.desktop. No row can see the content of another.
        const QString path = MoxTest::rootPath() + QStringLiteral("/tryexec/") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".desktop");
        QVERIFY(MoxTest::writeFile(path, "[Desktop Entry]\nType=Application\nExec=x\n" + line));
        QCOMPARE(MoxDesktopFile(path).tryExec(), expected);
    }

    void locationType_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("name");

        // The enum values travel as int, the type of the column, and the test casts its result to
        // match.
        const int apps = QStandardPaths::ApplicationsLocation;
        const int data = QStandardPaths::GenericDataLocation;
        QTest::newRow("an absolute path in an applications directory") << viewer() << apps << "Viewer";
        QTest::newRow("an absolute path in a sub-directory of one") << dataDir() + QStringLiteral("/applications/sub/nested.desktop") << apps
                                                                   << "Nested";
        // Once cleaned, sub/.. cancels out and the path is applications/viewer.desktop, inside the
        // applications directory.
        QTest::newRow("an unclean absolute path in an applications directory")
            << dataDir() + QStringLiteral("/applications/sub/../viewer.desktop") << apps << "Viewer";
        QTest::newRow("a desktop-file id is found in the applications directories") << "viewer.desktop" << apps << "Viewer";
        QTest::newRow("a relative id with a sub-directory") << "sub/nested.desktop" << apps << "Nested";
        QTest::newRow("a data-relative path outside the applications directories") << "services/plugin.desktop" << data << "Plugin";
        QTest::newRow("a directory file") << dataDir() + QStringLiteral("/desktop-directories/Graphics.directory") << data << "Graphics";
        // A plain prefix comparison would take applications-old for applications; the match has to
        // end at a path separator.
        QTest::newRow("a directory next to applications is not inside it")
            << dataDir() + QStringLiteral("/applications-old/x.desktop") << data << "";
        // When nothing is found the type falls back to generic data and the name is empty.
        QTest::newRow("a missing relative file") << "nowhere.desktop" << data << "";
    }

    void locationType()
    {
        QFETCH(QString, path);
        QFETCH(int, expected);
        QFETCH(QString, name);
        const MoxDesktopFile file(path);
        QCOMPARE(int(file.locationType()), expected);
        QCOMPARE(file.readName(), name);
        // The file name is the path as it was passed in, even when a search found the file:
        // "viewer.desktop" stays "viewer.desktop".
        QCOMPARE(file.fileName(), path);
    }

    void openedByLocationType()
    {
        const MoxDesktopFile file(QStandardPaths::GenericDataLocation, QStringLiteral("desktop-directories/Graphics.directory"));
        QCOMPARE(file.readName(), QStringLiteral("Graphics"));
        // Opened with a location type, the file reports the full path it was found at, unlike one
        // opened by a relative path alone.
        QCOMPARE(file.fileName(), dataDir() + QStringLiteral("/desktop-directories/Graphics.directory"));
        QCOMPARE(file.locationType(), QStandardPaths::GenericDataLocation);

        const MoxDesktopFile app(QStandardPaths::ApplicationsLocation, QStringLiteral("viewer.desktop"));
        QCOMPARE(app.readName(), QStringLiteral("Viewer"));
        QCOMPARE(app.locationType(), QStandardPaths::ApplicationsLocation);
    }

    // The same id exists in both places, and the one in the user's data directory has to win.
    void userCopyShadowsTheSystemFile()
    {
        const QString userCopy = dataHome() + QStringLiteral("/applications/shadowed.desktop");
        QVERIFY(MoxTest::writeFile(dataDir() + QStringLiteral("/applications/shadowed.desktop"), "[Desktop Entry]\nName=System\n"));
        QVERIFY(MoxTest::writeFile(userCopy, "[Desktop Entry]\nName=User\n"));
        const MoxDesktopFile file(QStringLiteral("shadowed.desktop"));
        QCOMPARE(file.readName(), QStringLiteral("User"));
        QCOMPARE(file.locationType(), QStandardPaths::ApplicationsLocation);
        QVERIFY(QFile::remove(userCopy));
    }

    void missingFileReadsAsEmpty()
    {
        const QString path = MoxTest::rootPath() + QStringLiteral("/missing/none.desktop");
        const MoxDesktopFile file(path);
        QCOMPARE(file.fileName(), path);
        QVERIFY(file.groupList().isEmpty());
        QVERIFY(file.readName().isEmpty());
        QVERIFY(file.readActions().isEmpty());
        // No file means no TryExec key, so this is true while the other answers are empty or
        // false.
        QVERIFY(file.tryExec());
        QVERIFY(!file.noDisplay());
        QVERIFY(file.desktopGroup().entryMap().isEmpty());
        QVERIFY(!file.desktopGroup().exists());
    }

    void anAbsolutePathIsReadAsCleaned_data()
    {
        QTest::addColumn<QString>("relative");

        QTest::newRow("a clean path") << "paths/app.desktop";
        // By name, link/.. cancels out and leaves paths/app.desktop, which exists. Following the
        // link first would lead to paths/real/target, then up to paths/real, which holds no
        // app.desktop.
        QTest::newRow("a parent segment after a link leaves the link's name, not its target") << "paths/link/../app.desktop";
        QTest::newRow("a trailing slash is dropped") << "paths/app.desktop/";
        // The "." and the empty segment must vanish first. If ".." cancelled the "." instead, the
        // result would be paths/link/app.desktop.
        QTest::newRow("dot segments and doubled slashes go before the parent segment") << "paths/link/.//../app.desktop";
    }

    // Cleaned by name, as paths are elsewhere: the system would follow the link first.
    void anAbsolutePathIsReadAsCleaned()
    {
        QFETCH(QString, relative);
        const QString root = MoxTest::rootPath() + QStringLiteral("/paths");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/real/target")));
        // The function runs once per row, and QFile::copy() does not overwrite, so the copy of the
        // previous row has to go. The same holds for the link below.
        QFile::remove(root + QStringLiteral("/app.desktop"));
        QVERIFY(QFile::copy(viewer(), root + QStringLiteral("/app.desktop")));
        QFile::remove(root + QStringLiteral("/link"));
        // A relative link target is resolved from the link's own directory, here to
        // paths/real/target.
        QVERIFY(QFile::link(QStringLiteral("real/target"), root + QStringLiteral("/link")));

        const QString path = MoxTest::rootPath() + QLatin1Char('/') + relative;
        const MoxDesktopFile file(path);
        QCOMPARE(file.fileName(), path);
        QCOMPARE(file.readName(), QStringLiteral("Viewer"));
    }

    void locateLocal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a system desktop file maps to the same place below the user's data")
            << viewer() << dataHome() + QStringLiteral("/applications/viewer.desktop");
        QTest::newRow("a sub-directory is kept") << dataDir() + QStringLiteral("/applications/sub/nested.desktop")
                                                 << dataHome() + QStringLiteral("/applications/sub/nested.desktop");
        QTest::newRow("a system directory file maps to the same place")
            << dataDir() + QStringLiteral("/desktop-directories/Graphics.directory")
            << dataHome() + QStringLiteral("/desktop-directories/Graphics.directory");
        // Mapping a path that is already local changes nothing.
        QTest::newRow("the user's own file maps to itself") << dataHome() + QStringLiteral("/applications/mine.desktop")
                                                            << dataHome() + QStringLiteral("/applications/mine.desktop");
        QTest::newRow("a configuration file maps below the user's configuration")
            << MoxTest::rootPath() + QStringLiteral("/config-dirs/1/menus/applications.menu")
            << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/menus/applications.menu");
        // For relative paths the suffix picks the directory: .desktop goes to applications,
        // .directory to desktop-directories, and other names directly below the user's data.
        QTest::newRow("a relative desktop file is an application id") << "sub/app.desktop"
                                                                      << dataHome() + QStringLiteral("/applications/sub/app.desktop");
        QTest::newRow("a relative directory file is a menu directory entry")
            << "Games.directory" << dataHome() + QStringLiteral("/desktop-directories/Games.directory");
        QTest::newRow("another relative path is below the user's data") << "icons/x.png" << dataHome() + QStringLiteral("/icons/x.png");
        // Only the last segment survives: "etc" is dropped together with the parent segments, so
        // the result stays inside applications.
        QTest::newRow("a relative path cannot climb out") << "../../etc/evil.desktop"
                                                          << dataHome() + QStringLiteral("/applications/evil.desktop");
        // The path lies below no data directory, so there is no relative part to keep, only the
        // file name.
        QTest::newRow("a desktop file elsewhere keeps its name") << "/opt/vendor/tool.desktop"
                                                                 << dataHome() + QStringLiteral("/applications/tool.desktop");
    }

    void locateLocal()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(MoxDesktopFile::locateLocal(path), expected);
    }

    void isDesktopFile()
    {
        QVERIFY(MoxDesktopFile::isDesktopFile(QStringLiteral("/a/b.desktop")));
        QVERIFY(!MoxDesktopFile::isDesktopFile(QStringLiteral("/a/b.directory")));
        // The suffix has to end the name; finding ".desktop" somewhere inside it is not enough.
        QVERIFY(!MoxDesktopFile::isDesktopFile(QStringLiteral("/a/b.desktop.orig")));
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
MOX_TEST_MAIN(MoxDesktopFileTest)
#include "tst_moxdesktopfile.moc"
