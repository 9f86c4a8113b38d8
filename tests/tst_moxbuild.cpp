// Building the database from an installed-style tree and reading it back: lookups, the
// file layout, the menu, reproducibility and the failure paths of the writer.

#include "moxtesthelpers.h"

#include "moxe2efixture.h"

#include "moxapplicationtrader.h"
#include "moxbuildcadex.h"
#include "moxbuilding_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxctimefactory_p.h"
#include "moxstampdict_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QDateTime>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Filled by collectMessage() while it is installed as the message handler. It has to live at file
// level because qInstallMessageHandler() takes a plain function pointer, which cannot carry an
// object to write to. Whoever installs the handler clears the list before a build and copies it
// afterwards.
QStringList s_messages;

// Drops the severity and the context, so checks on the collected lines can only go by their text.
// It does not pass the message on, so nothing is printed while it is installed.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_messages.append(message);
}
}

// Qt Test runs the private slots in the order they are declared, and each test's _data slot before
// the test itself. The tests share one fixture tree and the database built in initTestCase(). A
// test that needs another database points MOXCADEX at its own file, and has to unset the variable
// and clear the caches afterwards, or the next test would read the wrong one.
class MoxBuildTest : public QObject
{
    Q_OBJECT

private:
    // Where the shared database lies. It is remembered because the path the library works out can
    // change later: the "language" row of reuseNeedsTheSameEnvironment() has to set it explicitly.
    QString databasePath;
    // Milliseconds since the epoch, taken right before and right after the shared build. The build
    // time in the file header must lie between the two, both ends included.
    qint64 buildStarted = 0;
    qint64 buildEnded = 0;

    // Builds into @p fileName instead of the default database, leaving the default alone.
    static QByteArray buildInto(const QString &fileName, bool incremental)
    {
        // The variable names the file for the builder as well as for readers, so it has to stay
        // set until the build is over.
        qputenv("MOXCADEX", QFile::encodeName(fileName));
        const bool ok = MoxE2E::build(incremental);
        // The variable goes first and the caches after it, so that the next look-up opens the
        // default database again. A failed build gives an empty array, which is why callers check
        // for emptiness before they compare anything.
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
        return ok ? MoxE2E::readFile(fileName) : QByteArray();
    }

private Q_SLOTS:
    // Qt Test calls this before all other tests, and a failed check here keeps them from running.
    // The fixture has to be in place before the path is asked for and the database is built.
    void initTestCase()
    {
        QVERIFY(MoxE2E::installFixture());
        databasePath = MoxCadex::absoluteFilePath();
        buildStarted = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(MoxE2E::build(false));
        buildEnded = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QFile::exists(databasePath));
    }

    void findsEveryApplication_data()
    {
        QTest::addColumn<QString>("desktopName");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("menuId");
        QTest::addColumn<QString>("name");

        QTest::newRow("application of the first data directory") << "org.example.Slides" << "data-dirs/1/applications/org.example.Slides.desktop"
                                                                  << "org.example.Slides.desktop" << "Slides";
        QTest::newRow("application of the second data directory") << "org.example.Abacus" << "data-dirs/2/applications/org.example.Abacus.desktop"
                                                                   << "org.example.Abacus.desktop" << "Abacus";
        QTest::newRow("the first data directory wins over the second")
            << "org.example.Notepad" << "data-dirs/1/applications/org.example.Notepad.desktop" << "org.example.Notepad.desktop" << "Notepad";
        // The menu id is the path below "applications" with the slash turned into a dash:
        // games/chess.desktop becomes games-chess.desktop. The desktop name stays plain "chess",
        // without the prefix.
        QTest::newRow("sub-directory gives a prefixed menu id") << "chess" << "data-dirs/1/applications/games/chess.desktop"
                                                                << "games-chess.desktop" << "Chess";
        QTest::newRow("hidden application is registered") << "org.example.Secret" << "data-dirs/1/applications/org.example.Secret.desktop"
                                                           << "org.example.Secret.desktop" << "Secret Tool";
        QTest::newRow("application of a deleted menu only is registered")
            << "org.example.Tuner" << "data-dirs/1/applications/org.example.Tuner.desktop" << "org.example.Tuner.desktop" << "Tuner";
    }

    // Asks for the same application by desktop name, file path, menu id and storage id, and wants
    // the same entry from each. For these applications the storage id equals the menu id, so one
    // column serves for both. The record offset must not be 0, which ties the result to a record
    // in the database.
    void findsEveryApplication()
    {
        QFETCH(QString, desktopName);
        QFETCH(QString, file);
        QFETCH(QString, menuId);
        QFETCH(QString, name);
        const QString entryPath = MoxE2E::path(file);

        const MoxServicePtr byName = MoxService::serviceByDesktopName(desktopName);
        QVERIFY(byName);
        QCOMPARE(byName->name(), name);
        QCOMPARE(byName->entryPath(), entryPath);
        QCOMPARE(byName->menuId(), menuId);
        QCOMPARE(byName->storageId(), menuId);
        QVERIFY(byName->recordOffset() != 0);

        const MoxServicePtr byPath = MoxService::serviceByDesktopPath(entryPath);
        QVERIFY(byPath);
        QCOMPARE(byPath->desktopEntryName(), desktopName);
        const MoxServicePtr byMenuId = MoxService::serviceByMenuId(menuId);
        QVERIFY(byMenuId);
        QCOMPARE(byMenuId->entryPath(), entryPath);
        const MoxServicePtr byStorageId = MoxService::serviceByStorageId(menuId);
        QVERIFY(byStorageId);
        QCOMPARE(byStorageId->entryPath(), entryPath);
        QVERIFY(byStorageId->recordOffset() != 0);
    }

    void unknownKeysFindNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("invalid desktop file") << "broken";
        QTest::newRow("a name no service has") << "org.example.Nothing";
        QTest::newRow("empty key") << "";
        QTest::newRow("different case") << "org.example.notepad";
    }

    // Tries one key in three forms. For "org.example.notepad" these are the desktop name itself,
    // the menu id "org.example.notepad.desktop", and the path of a file with that name in the
    // first data directory. Each look-up has to return null; the row with the different case shows
    // that keys are matched case-sensitively.
    void unknownKeysFindNothing()
    {
        QFETCH(QString, key);
        QVERIFY(!MoxService::serviceByDesktopName(key));
        QVERIFY(!MoxService::serviceByMenuId(key + QLatin1String(".desktop")));
        QVERIFY(!MoxService::serviceByDesktopPath(MoxE2E::path(QStringLiteral("data-dirs/1/applications/") + key + QLatin1String(".desktop"))));
    }

    // The counterpart of the row in which the first data directory wins: the losing copy must not
    // even be found by its own full path.
    void shadowedFileIsNotStored()
    {
        QVERIFY(!MoxService::serviceByDesktopPath(MoxE2E::path(QStringLiteral("data-dirs/2/applications/org.example.Notepad.desktop"))));
    }

    // The whole sorted list is compared, so a missing, an additional and a doubled service each
    // make it fail. Sorting keeps the test independent of the order in which the services are
    // returned. The Notepad file that exists in two data directories counts once.
    void allServicesListsEveryApplicationOnce()
    {
        QStringList ids = MoxE2E::storageIds(MoxService::allServices());
        ids.sort();
        const QStringList expected{
            "games-blocks.desktop",
            "games-chess.desktop",
            "org.example.Abacus.desktop",
            "org.example.Coder.desktop",
            "org.example.Elsewhere.desktop",
            "org.example.Notepad.desktop",
            "org.example.Secret.desktop",
            "org.example.Slides.desktop",
            "org.example.Surfer.desktop",
            "org.example.Tuner.desktop",
        };
        QCOMPARE(ids, expected);
    }

    void fileHasFactoryTableAndHeader()
    {
        const MoxE2E::Header header = MoxE2E::readHeader(MoxE2E::readFile(databasePath));
        QCOMPARE(header.factories.size(), 4);
        // The size check above leaves the test on a mismatch, so the four indexes here are within
        // the list.
        const QList<qint32> ids{header.factories[0].first, header.factories[1].first, header.factories[2].first, header.factories[3].first};
        QCOMPARE(ids, (QList<qint32>{FactoryMimeType, FactoryServiceGroup, FactoryService, FactoryCTime}));
        // Starting from 0 means that the first factory must not have position 0 either. Each later
        // one has to lie strictly behind the one before, so no two factories share a position and
        // the table follows the order of the data in the file.
        qint32 previous = 0;
        for (const auto &[id, position] : header.factories) {
            QVERIFY2(position > previous, qPrintable(QString::number(id)));
            previous = position;
        }
        // The header keeps the search order: the user's data directory first, then the system ones
        // in their configured order. That order decides which of two files with the same id wins,
        // so the list is compared unsorted.
        const QStringList dataDirs{MoxE2E::path(QStringLiteral("data-home")), MoxE2E::path(QStringLiteral("data-dirs/1")),
                                   MoxE2E::path(QStringLiteral("data-dirs/2"))};
        QCOMPARE(header.dataDirs, dataDirs.join(QLatin1Char(':')));
        QVERIFY(header.buildTime >= buildStarted && header.buildTime <= buildEnded);
        QCOMPARE(header.language, QLocale().bcp47Name());
        QCOMPARE(header.resourceHash, 0u);
        QVERIFY(std::is_sorted(header.dirs.cbegin(), header.dirs.cend()));
        QVERIFY(header.dirs.contains(MoxE2E::path(QStringLiteral("data-dirs/1/mime"))));
        QVERIFY(header.dirs.contains(MoxE2E::path(QStringLiteral("data-dirs/2/applications"))));
        // Application sub-directories are stamped on their own.
        QVERIFY(header.dirs.contains(MoxE2E::path(QStringLiteral("data-dirs/1/applications/games"))));
        // The association files and the root menu file, sorted.
        QCOMPARE(header.files, (QStringList{MoxE2E::path(QStringLiteral("config-dirs/1/menus/applications.menu")),
                                            MoxE2E::path(QStringLiteral("config-dirs/1/mimeapps.list")),
                                            MoxE2E::path(QStringLiteral("config-home/mimeapps.list"))}));
        QVERIFY(!MoxBuildCadex::cadexPath());
    }

    // A directory of many desktop files is read on several threads, and each file's stamp
    // is taken as it is read: it must still be the file's own modification time, and a
    // file that is no regular one gets none.
    void manyDesktopFilesGetTheirOwnStamps()
    {
        const QString dir = MoxE2E::path(QStringLiteral("data-dirs/2/applications/many"));
        QVERIFY(QDir().mkpath(dir));
        // Runs on every way out of the test, also when a check returns early. Otherwise the
        // hundred applications would stay in the tree and turn up in the databases later tests
        // build.
        const auto removeDir = qScopeGuard([&] {
            QDir(dir).removeRecursively();
        });
        // A bit more than a day in the past. The files below are 7 seconds apart, so the last one
        // gets base + 99 * 7 = base + 693, which is still in the past. As all the times differ, a
        // stamp given to the wrong file is noticed; app42, for example, must have base + 294.
        const qint64 base = QDateTime::currentSecsSinceEpoch() - 100000;
        QHash<QString, quint32> expected;
        for (int i = 0; i < 100; ++i) {
            const QString file = dir + QStringLiteral("/app%1.desktop").arg(i);
            QVERIFY(MoxTest::writeFile(file, "[Desktop Entry]\nType=Application\nName=App " + QByteArray::number(i)
                                                 + "\nExec=app" + QByteArray::number(i) + "\n"));
            // utimensat() takes the access time first and the modification time second. The
            // nanoseconds are 0, since stamps are compared in whole seconds.
            const struct timespec times[2] = {{base + i * 7, 0}, {base + i * 7, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
            expected.insert(file, quint32(base + i * 7));
        }
        // The name fits a desktop file, but it is a FIFO. Opening one for reading normally blocks
        // until somebody opens it for writing, so a builder that tried to read it could hang.
        const QString pipe = dir + QStringLiteral("/pipe.desktop");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0644) == 0);

        const QString database = MoxE2E::path(QStringLiteral("many/db"));
        qputenv("MOXCADEX", QFile::encodeName(database));
        // Guards run in reverse order of declaration: this one lets go of the database first, then
        // removeDir deletes the files it was built from.
        const auto restore = qScopeGuard([] {
            qunsetenv("MOXCADEX");
            MoxCadex::clearCaches();
        });
        // Has to be set up before the build. It also works as a check, because Qt Test fails the
        // test if the announced message does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not a regular file, ignored: .*pipe\\.desktop")));
        QVERIFY(MoxE2E::build(false));
        // The sub-directory becomes the prefix "many-", as with the games directory. The service
        // is looked up to show that the regular files were stored, while the pipe next to them was
        // not.
        QVERIFY(MoxService::serviceByStorageId(QStringLiteral("many-app42.desktop")));
        QVERIFY(!MoxService::serviceByStorageId(QStringLiteral("many-pipe.desktop")));
        auto *reader = new MoxCTimeFactory(MoxCadex::self());
        const MoxStampDict stamps = reader->loadTimeDict();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(stamps.stampOf(it.key(), "apps"), it.value());
        }
        // 0 is the answer for a file without a stamp, so the pipe was not recorded as a source
        // file.
        QCOMPARE(stamps.stampOf(pipe, "apps"), quint32(0));
    }

    void typeFilesOfEveryDataDirectoryAreStored()
    {
        // A type only the second data directory defines, and one both define.
        const QString mimeDir = MoxE2E::path(QStringLiteral("data-dirs/2/mime"));
        QVERIFY(MoxTest::writeFile(mimeDir + QStringLiteral("/image/x-second.xml"), "<mime-info/>\n"));
        QVERIFY(MoxTest::writeFile(mimeDir + QStringLiteral("/text/plain.xml"), "<mime-info/>\n"));
        qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("mimedirs/db"))));
        const bool built = MoxE2E::build(false);
        // The result is dropped. The look-up comes first so that the database just built is in use
        // before its MIME type factory is asked directly.
        MoxService::allServices();
        QStringList names = MoxCadex::self()->d->mimeTypeFactory()->entryNames();
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
        // The names are already copied, so the tree and the environment are put back before the
        // first check on them can leave the test.
        QDir(mimeDir).removeRecursively();

        QVERIFY(built);
        names.sort();
        // Both data directories have text/plain.xml, but the type must be stored a single time.
        QCOMPARE(names.count(QStringLiteral("text/plain")), 1);
        QVERIFY(names.contains(QStringLiteral("image/x-second")));
        QVERIFY(names.contains(QStringLiteral("image/png")));
        // A type only the first directory's package file defines, which has no type file.
        QVERIFY(names.contains(QStringLiteral("text/x-c++src")));
        // The nine type files of the first directory, the new one, the one of the package
        // file and three scheme handlers.
        QCOMPARE(names.size(), 9 + 1 + 1 + 3);
    }

    void typeFileStampsSumEveryDataDirectory_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("inSecond");
        QTest::addColumn<bool>("secondLinked");
        QTest::newRow("a type file of one data directory has its own time") << "image/x-one.xml" << false << false;
        QTest::newRow("a type file of two data directories has the sum of both times") << "image/x-two.xml" << true << false;
        QTest::newRow("a type file below a linked directory of the second data directory counts too")
            << "video/x-linked.xml" << true << true;
    }
    // A type file's stamp sums the times of that file in every data directory, also where
    // the listing did not walk into its directory (a link), as locating it would.
    void typeFileStampsSumEveryDataDirectory()
    {
        QFETCH(QString, file);
        QFETCH(bool, inSecond);
        QFETCH(bool, secondLinked);
        const QString first = MoxE2E::path(QStringLiteral("data-dirs/1/mime/")) + file;
        const QString secondMime = MoxE2E::path(QStringLiteral("data-dirs/2/mime"));
        const QString linkedDir = MoxE2E::path(QStringLiteral("linked-types"));
        const QString folder = file.section(QLatin1Char('/'), 0, 0);
        // For "video/x-linked.xml" the folder is "video" and the rest "x-linked.xml". In the
        // linked case the file is written to linked-types/x-linked.xml and becomes visible as
        // video/x-linked.xml through the link made below. Otherwise, as for "image/x-two.xml", it
        // goes straight to data-dirs/2/mime/image/x-two.xml.
        const QString second = (secondLinked ? linkedDir : secondMime + QLatin1Char('/') + folder) + QLatin1Char('/') + file.section(QLatin1Char('/'), 1);
        // Needed after each row, since the next one expects to find no MIME directory in the
        // second data directory. Removing that directory deletes the link as a link; the directory
        // it points to is removed separately.
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(first);
            QDir(secondMime).removeRecursively();
            QDir(linkedDir).removeRecursively();
            qunsetenv("MOXCADEX");
            MoxCadex::clearCaches();
        });
        const qint64 base = QDateTime::currentSecsSinceEpoch() - 200000;
        const auto writeAt = [](const QString &path, qint64 time) {
            const struct timespec times[2] = {{time, 0}, {time, 0}};
            return MoxTest::writeFile(path, "<mime-info/>\n") && ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
        };
        QVERIFY(writeAt(first, base));
        // The sum is kept in 32 unsigned bits, like the stamp. With a base of 1700000000 the two
        // files give 1700000000 + 1700001000 = 3400001000, which would not fit a signed 32-bit
        // number. The second file is 1000 seconds newer, so the sum differs from twice the first
        // time.
        quint32 expected = quint32(base);
        if (inSecond) {
            QVERIFY(writeAt(second, base + 1000));
            expected += quint32(base + 1000);
            if (secondLinked) {
                // In the linked row the file was written outside the second data directory, so its
                // MIME directory does not exist yet, and a link cannot be made without its parent.
                QVERIFY(QDir().mkpath(secondMime));
                QVERIFY(QFile::link(linkedDir, secondMime + QLatin1Char('/') + folder));
            }
        }
        // The same sum is checked in two places: here as calculated directly from the files, and
        // below as the stamp that a build stored in the database. The two have to agree, or an
        // unchanged type file would look modified.
        QCOMPARE(MoxBuildCadex::calcResourceHash(QStringLiteral("mime"), file), expected);
        qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("typestamps/db"))));
        QVERIFY(MoxE2E::build(false));
        auto *reader = new MoxCTimeFactory(MoxCadex::self());
        QCOMPARE(reader->loadTimeDict().stampOf(file, "xdgdata-mime"), expected);
    }

    void typeDirectoriesAreNoSourceFiles_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("type");
        // An empty type marks a row whose directory belongs to the fixture. mkpath() succeeds for
        // a directory that exists, so this row adds nothing to the tree and only looks at the
        // messages.
        QTest::newRow("a media type's directory is not missed as a file") << "image" << "";
        QTest::newRow("a directory named like a type file gives no type") << "image/x-folder.xml" << "image/x-folder";
    }
    // The MIME listing walks into directories; they are no type files, so no stamp is
    // taken for them and none is reported as deleted.
    void typeDirectoriesAreNoSourceFiles()
    {
        QFETCH(QString, directory);
        QFETCH(QString, type);
        const QString made = MoxE2E::path(QStringLiteral("data-dirs/1/mime/")) + directory;
        QVERIFY(QDir().mkpath(made));
        const auto cleanUp = qScopeGuard([&] {
            // Only a directory made by this test may be removed. For the row "image" this would
            // delete the fixture's own image types, which later tests count on.
            if (!type.isEmpty()) {
                QDir(made).removeRecursively();
            }
            qunsetenv("MOXCADEX");
            MoxCadex::clearCaches();
        });
        qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("typedirs/db"))));
        // Switched on before the build so that the debug output of this category reaches the log,
        // and reset right after it, before a check can leave the test with the rule still set.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        const MoxTest::MessageLog log("mox.service.cadex");
        const bool built = MoxE2E::build(false);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(built);
        const QStringList missed = log.messages().filter(QStringLiteral("File not found anymore"));
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
        MoxService::allServices();
        const QStringList names = MoxCadex::self()->d->mimeTypeFactory()->entryNames();
        // Shows that the list of names was really read. Without it, an empty list would satisfy
        // the check below as well.
        QVERIFY(names.contains(QStringLiteral("image/png")));
        if (!type.isEmpty()) {
            QVERIFY(!names.contains(type));
        }
    }

    void menuListsEntriesInLayoutOrder_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("expected");

        // In the expected lists a name with a trailing slash is a sub-menu, "---" a separator, and
        // anything else the storage id of an application. The comparison includes the order, so
        // Games stands before the separator although the menus after it are sorted by caption.
        QTest::newRow("root: named menu, separator, other menus by caption")
            << "/" << QStringList{"Games/", "---", "Development/", "Graphics/", "Internet/", "Utilities/"};
        QTest::newRow("named file first, separator, hidden ones left out")
            << "Utilities/" << QStringList{"org.example.Abacus.desktop", "---", "org.example.Notepad.desktop"};
        QTest::newRow("sub-menu before the applications") << "Games/" << QStringList{"Games/Board/", "games-blocks.desktop"};
        QTest::newRow("menu without a directory file") << "Games/Board/" << QStringList{"games-chess.desktop"};
        QTest::newRow("menu of one application") << "Internet/" << QStringList{"org.example.Surfer.desktop"};
    }

    void menuListsEntriesInLayoutOrder()
    {
        QFETCH(QString, group);
        QFETCH(QStringList, expected);
        // The top of the tree has its own accessor; the other groups are looked up by their path,
        // which ends in a slash.
        const MoxServiceGroupPtr g = group == QLatin1String("/") ? MoxServiceGroup::root() : MoxServiceGroup::group(group);
        QVERIFY(g);
        QCOMPARE(MoxE2E::describe(g->entries(true, true, true, false)), expected);
    }

    void menuGroupsCarryTheirDirectoryFiles_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("icon");
        QTest::newRow("caption and icon from the .directory file") << "Utilities/" << "Utilities" << "applications-utilities";
        QTest::newRow("no .directory file: last path component and the folder icon") << "Games/Board/" << "Board" << "folder";
    }

    void menuGroupsCarryTheirDirectoryFiles()
    {
        QFETCH(QString, group);
        QFETCH(QString, caption);
        QFETCH(QString, icon);
        const MoxServiceGroupPtr g = MoxServiceGroup::group(group);
        QVERIFY(g);
        QCOMPARE(g->caption(), caption);
        QCOMPARE(g->icon(), icon);
    }

    // A deleted menu can still be asked for by name, while the list of the root's children leaves
    // it out. Its application stays available by storage id, so deleting a menu does not
    // unregister what is in it.
    void deletedMenuIsStoredButNotListed()
    {
        const MoxServiceGroupPtr old = MoxServiceGroup::group(QStringLiteral("Old/"));
        QVERIFY(old);
        const QStringList rootChildren = MoxE2E::describe(MoxServiceGroup::root()->entries(false));
        QVERIFY(!rootChildren.contains(QStringLiteral("Old/")));
        QVERIFY(MoxService::serviceByStorageId(QStringLiteral("org.example.Tuner.desktop")));
    }

    // The three builds write to the same path, one after the other, and buildInto() returns the
    // bytes before the next build replaces them. The third starts from the second's database and
    // still has to give the same bytes as a full build. The build time is taken out because it
    // differs from run to run.
    void twoBuildsOfTheSameFilesAreIdentical()
    {
        const QByteArray full = buildInto(MoxE2E::path(QStringLiteral("repro/full")), false);
        const QByteArray again = buildInto(MoxE2E::path(QStringLiteral("repro/full")), false);
        const QByteArray incremental = buildInto(MoxE2E::path(QStringLiteral("repro/full")), true);
        // Has to come before the comparisons: if the builds failed, empty arrays would be compared
        // with each other.
        QVERIFY(!full.isEmpty());
        QCOMPARE(MoxE2E::withoutBuildTime(again), MoxE2E::withoutBuildTime(full));
        QCOMPARE(MoxE2E::withoutBuildTime(incremental), MoxE2E::withoutBuildTime(full));
    }

    void incrementalBuildReusesWhatDidNotChange()
    {
        // The builder traces the files whose path holds "fake": one MIME type file and one
        // desktop file of that kind are followed through an unchanged and a changed build.
        const QString typeFile = MoxE2E::path(QStringLiteral("data-dirs/1/mime/text/x-fake.xml"));
        const QString appFile = MoxE2E::path(QStringLiteral("data-dirs/2/applications/org.example.fake.desktop"));
        QVERIFY(MoxTest::writeFile(typeFile, "<mime-info/>\n"));
        QVERIFY(MoxTest::writeFile(appFile, "[Desktop Entry]\nType=Application\nName=Fake\nExec=fake\n"));
        // Written before the second in which the first build begins: a file of that second
        // might change after the build read it, and is read again.
        const auto setTime = [&](qint64 secondsAgo) {
            for (const QString &file : {typeFile, appFile}) {
                QFile f(file);
                if (f.open(QIODevice::ReadWrite)) {
                    f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
                }
            }
        };
        setTime(2000);
        const QString fileName = MoxE2E::path(QStringLiteral("reuse/db"));
        const QByteArray full = buildInto(fileName, false);

        // Switched on after the full build, because only the two incremental builds are of
        // interest.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        s_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const QByteArray unchanged = buildInto(fileName, true);
        // Each build's messages are copied before the list is cleared, so the unchanged and the
        // changed build can be checked separately.
        const QStringList unchangedLog = s_messages;
        s_messages.clear();
        setTime(1000);
        const QByteArray changed = buildInto(fileName, true);
        const QStringList changedLog = s_messages;
        // The earlier handler, the filter rules and the fixture tree are restored before the first
        // check, since a failing check returns at once and would leave them altered for the tests
        // that follow.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QFile::remove(typeFile);
        QFile::remove(appFile);

        // True if a single message has the given start, part and end together. An empty QString
        // matches any text, so logged(log, "modified:", QString(), QString()) asks for any line
        // that starts with "modified:". The quotation marks in the parts belong to the logged text
        // and make sure that the name ends there.
        const auto logged = [](const QStringList &log, const QString &start, const QString &part, const QString &end) {
            return std::any_of(log.cbegin(), log.cend(), [&](const QString &m) {
                return m.startsWith(start) && m.contains(part) && m.endsWith(end);
            });
        };
        QVERIFY(!full.isEmpty());
        QVERIFY(logged(unchangedLog, QStringLiteral("reusing old entry for:"), QStringLiteral("\"text/x-fake.xml\""),
                       QStringLiteral("entry= true")));
        // An unchanged service is taken from the old database too, without reading its file.
        QVERIFY(logged(unchangedLog, QStringLiteral("reusing old entry for:"), QStringLiteral("org.example.fake.desktop\""),
                       QStringLiteral("entry= true")));
        // Goes for all files of the tree, not just the two fake ones: with nothing touched, no
        // file may be taken for modified.
        QVERIFY(!logged(unchangedLog, QStringLiteral("modified:"), QString(), QString()));
        QVERIFY(logged(changedLog, QStringLiteral("modified:"), QStringLiteral("\"text/x-fake.xml\""), QString()));
        QVERIFY(logged(changedLog, QStringLiteral("modified:"), QStringLiteral("org.example.fake.desktop\""), QString()));
        QCOMPARE(MoxE2E::withoutBuildTime(unchanged), MoxE2E::withoutBuildTime(full));
        // The last database is only checked to exist. It carries the new stamps of the two files,
        // so it cannot be expected to equal the first one.
        QVERIFY(!changed.isEmpty());
    }

    void reuseNeedsTheSameEnvironment_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reusable");
        QTest::newRow("unchanged environment") << "none" << true;
        QTest::newRow("global trigger file installed") << "trigger" << false;
        QTest::newRow("another language") << "language" << false;
        QTest::newRow("no database yet") << "missing" << false;
        QTest::newRow("a database of a later format") << "later format" << false;
    }

    void reuseNeedsTheSameEnvironment()
    {
        QFETCH(QString, change);
        QFETCH(bool, reusable);
        const QString trigger = MoxE2E::path(QStringLiteral("data-dirs/2/moxservices6/update_moxcadex"));
        // A default-constructed QLocale is a copy of the current default, kept here so that it can
        // be set again at the end.
        const QLocale locale;
        if (change == QLatin1String("trigger")) {
            QVERIFY(MoxTest::writeFile(trigger, "now"));
        } else if (change == QLatin1String("language")) {
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
            // The path follows the language; keep reading the database built above.
            qputenv("MOXCADEX", QFile::encodeName(databasePath));
        } else if (change == QLatin1String("missing")) {
            qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("nowhere/db"))));
        } else if (change == QLatin1String("later format")) {
            // Readers open it, but its records are not for this builder to copy.
            QByteArray bytes = MoxE2E::readFile(databasePath);
            QVERIFY(bytes.size() > 4);
            // The file starts with its format version as a big-endian 32-bit number. Raising it by
            // one in place leaves the rest of the bytes untouched, so the version alone has to
            // make the check fail. The size check above makes sure there are four bytes to write
            // to.
            qToBigEndian<qint32>(MoxCadex::version() + 1, bytes.data());
            const QString later = MoxE2E::path(QStringLiteral("later/db"));
            QVERIFY(MoxTest::writeFile(later, bytes));
            qputenv("MOXCADEX", QFile::encodeName(later));
        }
        // Drops the database that earlier tests have open, so the builder looks at the one chosen
        // by the changed environment.
        MoxCadex::clearCaches();
        {
            // The block ends the builder's life before the environment is restored below.
            MoxBuildCadex builder;
            QCOMPARE(builder.checkGlobalHeader(), reusable);
        }
        // Only the trigger row has made this file; for the others the call just returns false.
        QFile::remove(trigger);
        QLocale::setDefault(locale);
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
    }

    void buildWithoutMenuFileRegistersEveryApplication()
    {
        // Without any menu file the applications are still found by every key and offered
        // for their MIME types, exactly as in the database built with the menu.
        const auto lookups = [] {
            QStringList found;
            for (const MoxServicePtr &service : MoxService::allServices()) {
                const auto path = [](const MoxServicePtr &s) {
                    return s ? s->entryPath() : QStringLiteral("(null)");
                };
                found.append(QStringLiteral("%1: %2 %3 %4 %5")
                                 .arg(service->storageId(), path(MoxService::serviceByDesktopName(service->desktopEntryName())),
                                      path(MoxService::serviceByDesktopPath(service->entryPath())),
                                      path(MoxService::serviceByMenuId(service->menuId())),
                                      path(MoxService::serviceByStorageId(service->storageId()))));
            }
            found.sort();
            return found;
        };
        // The scheme handlers are listed by hand because they have no type file to be found by the
        // loop below. With the nine types it adds, twelve are asked for.
        QStringList mimeTypes{QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https"),
                              QStringLiteral("x-scheme-handler/mailto")};
        // The types the database stores: one type file each.
        const QString mimeDir = MoxE2E::path(QStringLiteral("data-dirs/1/mime"));
        QDirIterator typeFiles(mimeDir, {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
        while (typeFiles.hasNext()) {
            // Cuts the four characters of ".xml" off the path relative to the MIME directory:
            // text/plain.xml becomes "text/plain". Files below "packages/" describe sets of types
            // and do not name a type by their path, so they are skipped.
            const QString type = QDir(mimeDir).relativeFilePath(typeFiles.next()).chopped(4);
            if (!type.startsWith(QLatin1String("packages/"))) {
                mimeTypes.append(type);
            }
        }
        mimeTypes.sort();
        // Each type gives a line even if no application offers it. The number of lines is
        // therefore the number of types asked for, and a type that lost its offers shows up as a
        // difference.
        const auto offers = [&] {
            QStringList result;
            for (const QString &mimeType : std::as_const(mimeTypes)) {
                result.append(mimeType + QLatin1String(": ")
                              + MoxE2E::storageIds(MoxApplicationTrader::queryByMimeType(mimeType)).join(QLatin1Char(' ')));
            }
            return result;
        };
        const QStringList lookupsWithMenu = lookups();
        const QStringList offersWithMenu = offers();
        MoxCadex::clearCaches();

        const QString menuFile = MoxE2E::path(QStringLiteral("config-dirs/1/menus/applications.menu"));
        const QString aside = MoxE2E::path(QStringLiteral("applications.menu.aside"));
        // The menu file is moved away rather than deleted, so that it can be put back unchanged
        // once the results are collected and before they are checked.
        QVERIFY(QFile::rename(menuFile, aside));
        qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("nomenu/db"))));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("applications\\.menu.* not found in ")));
        const bool built = MoxE2E::build(false);
        const QStringList lookupsWithoutMenu = lookups();
        const QStringList offersWithoutMenu = offers();
        // Fetched while MOXCADEX still names the database without a menu. Even there the root
        // group has to exist; the check follows after the clean-up.
        const MoxServiceGroupPtr root = MoxServiceGroup::root();
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
        QVERIFY(QFile::rename(aside, menuFile));

        QVERIFY(built);
        QCOMPARE(lookupsWithMenu.size(), 10);
        // Comparing the two sets of look-ups alone would accept a key that fails in both
        // databases, so the first set is checked for failures on its own.
        QVERIFY(!lookupsWithMenu.join(QLatin1Char('\n')).contains(QLatin1String("(null)")));
        QCOMPARE(lookupsWithoutMenu, lookupsWithMenu);
        QVERIFY(offersWithMenu.contains(QStringLiteral("text/plain: org.example.Abacus.desktop org.example.Coder.desktop "
                                                       "org.example.Notepad.desktop org.example.Secret.desktop")));
        QCOMPARE(offersWithMenu.size(), 3 + 9);
        QCOMPARE(offersWithoutMenu, offersWithMenu);
        QVERIFY(root);
    }

    void readOnlyDatabaseIsReplaced()
    {
        // Permission bits do not stop root, so the read-only file would be no obstacle and the
        // test would show nothing.
        if (::geteuid() == 0) {
            QSKIP("root may write to read-only files");
        }
        const QString fileName = MoxE2E::path(QStringLiteral("readonly/db"));
        QVERIFY(!buildInto(fileName, false).isEmpty());
        QVERIFY(QFile::setPermissions(fileName, QFileDevice::ReadOwner));
        QVERIFY(!buildInto(fileName, false).isEmpty());
        // The new file must not inherit the read-only mode of the one it replaces.
        QVERIFY(QFileInfo(fileName).isWritable());
    }

    // A write that fails everywhere (the file-size limit stands for a full disk) leaves
    // the old file as it was; a client keeps the new build in its memory, the rebuild
    // tool, which has no use for that, fails, and so does a process that turned
    // in-process rebuilds off.
    void writeErrorKeepsTheOldDatabase_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<bool>("rebuildsOff");
        QTest::addColumn<bool>("inMemory");
        // The application name is what distinguishes the rebuild tool from an ordinary client
        // here. The last column says both whether recreate() should succeed and whether the result
        // should be in memory.
        QTest::newRow("a client keeps the build in memory") << QStringLiteral("tst_moxbuild") << false << true;
        QTest::newRow("the rebuild tool fails") << QStringLiteral("moxbuildcadex6") << false << false;
        QTest::newRow("a process without in-process rebuilds fails") << QStringLiteral("tst_moxbuild") << true << false;
    }

    void writeErrorKeepsTheOldDatabase()
    {
        QFETCH(QString, application);
        QFETCH(bool, rebuildsOff);
        QFETCH(bool, inMemory);
        // The first and the last row share a file, as they use the same application name. That
        // does no harm, because each row builds it anew before the limit is set.
        const QString fileName = MoxE2E::path(QStringLiteral("full/%1/db").arg(application));
        const QByteArray before = buildInto(fileName, false);
        // The limit below is 4096 bytes. A database that fits into it would be written without an
        // error, and the test would not reach the failure it is about.
        QVERIFY(before.size() > 4096);

        // A file-size limit below the database's size makes the writes fail.
        std::signal(SIGXFSZ, SIG_IGN);
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with EFBIG instead, and that gives the "File too large" in the
        // expected messages.
        rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        // Only the soft limit is lowered. With the hard limit unchanged, the process may raise it
        // again afterwards without special rights.
        limited.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        qputenv("MOXCADEX", QFile::encodeName(fileName));
        QCoreApplication::setApplicationName(application);
        if (rebuildsOff) {
            MoxBuilding::setInProcessRebuilds(false);
        }
        if (inMemory) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The database cannot be kept at .*: writing .* failed \\(File too large\\);.*it is kept in memory instead$")));
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR writing database .*File too large")));
        }
        // The result is kept and checked later. The limit holds for every file this process
        // writes, so it has to be lifted, and the application name and rebuild setting restored,
        // before a check can leave the test.
        bool built;
        {
            MoxBuildCadex builder;
            built = builder.recreate(false);
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QCoreApplication::setApplicationName(QStringLiteral("tst_moxbuild"));
        MoxBuilding::resetInProcessRebuilds();

        // Success is expected exactly in the row where the build may stay in memory. In all rows
        // the old file must have the same bytes as before, and the directory listing may show
        // nothing but "db".
        QCOMPARE(built, inMemory);
        QCOMPARE(MoxE2E::readFile(fileName), before);
        const QStringList leftovers = QDir(QFileInfo(fileName).absolutePath()).entryList(QDir::Files);
        QCOMPARE(leftovers, QStringList{QStringLiteral("db")});
        if (inMemory) {
            // Clearing the caches does not lose the build kept in memory: the next reader still
            // gets it. There is no file path then, and the reason names the write error.
            MoxCadex::clearCaches();
            QVERIFY(MoxCadex::isInMemory());
            QVERIFY(MoxCadex::currentFilePath().isEmpty());
            QVERIFY2(MoxCadex::fallbackReason().contains(QStringLiteral("File too large")), qPrintable(MoxCadex::fallbackReason()));
            QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad")));
        }
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
    }

    void sudoUserOwnsTheNewFile()
    {
        // Giving a file to another user is reserved to root, the account under which a command
        // started through sudo usually runs.
        if (::geteuid() != 0) {
            QSKIP("changing a file's owner needs root");
        }
        const QString fileName = MoxE2E::path(QStringLiteral("sudo/db"));
        // sudo puts the ids of the calling user into these two variables. The numbers need not
        // belong to an existing account, as ownership is stored as plain numbers.
        qputenv("SUDO_UID", "4242");
        qputenv("SUDO_GID", "4343");
        const QByteArray written = buildInto(fileName, false);
        qunsetenv("SUDO_UID");
        qunsetenv("SUDO_GID");
        QVERIFY(!written.isEmpty());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(fileName).constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(4242));
        QCOMPARE(st.st_gid, gid_t(4343));
    }

    void lockOfAVanishedBuilderIsTakenOver()
    {
        // What a builder killed with SIGKILL leaves behind: a lock naming a process that
        // no longer runs.
        const QString fileName = MoxE2E::path(QStringLiteral("stale/db"));
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        // The child ends at once, which yields a process id that was real but is no longer in use.
        // It leaves through _exit() so that it runs none of the exit handlers and flushes none of
        // the buffers inherited from the test. Waiting for it matters too: an ended child keeps
        // its id as a zombie until it is reaped, and could pass for a running process.
        pid_t deadPid = ::fork();
        if (deadPid == 0) {
            ::_exit(0);
        }
        QVERIFY(deadPid > 0);
        int status = 0;
        ::waitpid(deadPid, &status, 0);
        // The lock has one line each for the process id, the program and the host. The host must
        // be this machine's, since a process id can only be tested for on the machine it belongs
        // to.
        const QByteArray lock = QByteArray::number(deadPid) + "\nmoxbuildcadex6\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        QVERIFY(MoxTest::writeFile(fileName + QLatin1String(".lock"), lock));

        QVERIFY(!buildInto(fileName, false).isEmpty());
        // The new builder must have released the lock it took over, or the next build would find
        // it again.
        QVERIFY(!QFile::exists(fileName + QLatin1String(".lock")));
    }

    // Changes the data directories: runs last.
    void hiddenCopyDeletesTheApplicationEverywhere_data()
    {
        QTest::addColumn<bool>("incremental");
        QTest::newRow("after a full rebuild") << false;
        QTest::newRow("after an incremental rebuild") << true;
    }

    void hiddenCopyDeletesTheApplicationEverywhere()
    {
        QFETCH(bool, incremental);
        const QString id = QStringLiteral("org.example.Shadowed.desktop");
        const QString system = MoxE2E::path(QStringLiteral("data-dirs/2/applications/") + id);
        const QString user = MoxE2E::path(QStringLiteral("data-home/applications/") + id);
        const auto restore = qScopeGuard([&] {
            QFile::remove(system);
            QFile::remove(user);
            qunsetenv("MOXCADEX");
            MoxCadex::clearCaches();
        });
        // Returns the names of the places where the application still turns up, so a failed
        // comparison tells which one was missed. An empty list means it is gone everywhere. The
        // menu group may be null and is tested before its entries are read.
        const auto everywhere = [&] {
            QStringList found;
            const MoxServiceGroupPtr utilities = MoxServiceGroup::group(QStringLiteral("Utilities/"));
            const QList<std::pair<QString, bool>> places{
                {QStringLiteral("storage id"), bool(MoxService::serviceByStorageId(id))},
                {QStringLiteral("desktop name"), bool(MoxService::serviceByDesktopName(QStringLiteral("org.example.Shadowed")))},
                {QStringLiteral("menu id"), bool(MoxService::serviceByMenuId(id))},
                {QStringLiteral("path"), bool(MoxService::serviceByDesktopPath(system))},
                {QStringLiteral("all"), MoxE2E::storageIds(MoxService::allServices()).contains(id)},
                {QStringLiteral("offers"), MoxE2E::storageIds(MoxApplicationTrader::queryByMimeType(QStringLiteral("text/plain"))).contains(id)},
                {QStringLiteral("menu"), utilities && MoxE2E::describe(utilities->entries(false, true)).contains(id)},
            };
            for (const auto &[place, present] : places) {
                if (present) {
                    found.append(place);
                }
            }
            return found;
        };
        // The MIME type makes the application appear among the offers for text/plain, and the
        // category puts it into the Utilities menu.
        QVERIFY(MoxTest::writeFile(system, "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=shadowed\nMimeType=text/plain;\n"
                                           "Categories=Utility;\n"));
        qputenv("MOXCADEX", QFile::encodeName(MoxE2E::path(QStringLiteral("hidden/db"))));
        QVERIFY(MoxE2E::build(false));
        // All seven places must know the application first. Without this, a place that never finds
        // it would make the empty list at the end meaningless.
        QCOMPARE(everywhere().size(), 7);
        MoxCadex::clearCaches();

        // The user's copy deletes the system's file.
        QVERIFY(MoxTest::writeFile(user, "[Desktop Entry]\nHidden=true\n"));
        // MOXCADEX still names the database from the first build. The incremental row therefore
        // starts from records that contain the application, and must not carry them over although
        // the system's file itself has not changed.
        QVERIFY(MoxE2E::build(incremental));
        QCOMPARE(everywhere(), QStringList());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the definition.
MOX_TEST_MAIN(MoxBuildTest)
#include "tst_moxbuild.moc"
