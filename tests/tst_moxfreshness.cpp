// When a client's open database is reopened or rebuilt: installed files, replaced
// database files, concurrent builders, corruption reports and the rebuild tool.

#include "moxtesthelpers.h"

#include "moxe2efixture.h"

#include "moxbuildcadex.h"
#include "moxbuilding_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxdirwalk_p.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QDateTime>
#include <QLockFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

#include <sys/time.h>

namespace
{
// Set by the message handler in the builder's thread and polled by the test's thread, therefore
// atomic.
std::atomic<bool> builderWaiting{false};
// The handler that was active before, as returned by qInstallMessageHandler(). It must be set
// before anything but debug output is logged, since noticeWaitingBuilder() calls it unchecked.
QtMessageHandler previousHandler = nullptr;

// Turns a log message into a signal for the test: the builder's text about waiting is the sign
// that it has met the lock. If that text changes, builderThatWaitedForTheLock() runs into its
// timeout.
void noticeWaitingBuilder(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("Waiting for already running"))) {
        builderWaiting = true;
    }
    // Debug output is only switched on to see that message.
    if (type != QtDebugMsg) {
        previousHandler(type, context, message);
    }
}
}

class MoxFreshnessTest : public QObject
{
    Q_OBJECT

private:
    // Absolute paths of files that did not exist before the test; cleanup() removes them.
    QStringList createdFiles;
    // The original contents of fixture files, by absolute path; cleanup() writes them back.
    QMap<QString, QByteArray> replacedFiles;
    // Directories whose modification time a test has shifted; cleanup() sets them to the present.
    QStringList touchedDirs;

    // Writes a file below the fixture and notes how to undo it. Only the first call for a path
    // decides that: notes.txt in needsRebuild() is installed twice, is noted as created the first
    // time, and so gets no backup the second time. Its "before" contents would otherwise come back
    // after the removal.
    void install(const QString &rel, const QByteArray &contents)
    {
        const QString file = MoxE2E::path(rel);
        if (QFile::exists(file) && !replacedFiles.contains(file) && !createdFiles.contains(file)) {
            replacedFiles.insert(file, MoxE2E::readFile(file));
        } else if (!QFile::exists(file)) {
            createdFiles.append(file);
        }
        QVERIFY(MoxTest::writeFile(file, contents));
    }

    // The contents are saved before the removal, so that cleanup() can put the file back.
    void removeFixtureFile(const QString &rel)
    {
        const QString file = MoxE2E::path(rel);
        replacedFiles.insert(file, MoxE2E::readFile(file));
        QVERIFY(QFile::remove(file));
    }

    // A minimal application entry. The command is the name in lower case: "Late" gives Exec=late.
    // The category puts it where the fixture's menu collects utilities.
    static QByteArray desktopFile(const QByteArray &name)
    {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name.toLower() + "\nCategories=Utility;\n";
    }

    // Reads the time from the header of the file on disk, not from the open instance. Comparing
    // two values therefore tells whether anyone has written a database in between, in whichever
    // thread or process.
    static qint64 databaseBuildTime()
    {
        return MoxE2E::readHeader(MoxE2E::readFile(MoxCadex::absoluteFilePath())).buildTime;
    }

    // Sets the access and modification times relative to now: -3600 is an hour ago, 0 is the
    // present and 24 * 3600 is tomorrow. utimes() takes the access time first and the modification
    // time second.
    static void setModificationTime(const QString &dir, qint64 secondsFromNow)
    {
        timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec += secondsFromNow;
        times[1] = times[0];
        ::utimes(QFile::encodeName(dir).constData(), times);
    }

    // Runs the rebuild tool to its end and returns true only if it exited by itself with code 0. A
    // tool that needs more than two minutes counts as failed, and then output is left as it was.
    static bool runTool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess tool;
        tool.start(MoxE2E::toolPath(), arguments);
        if (!tool.waitForFinished(120000)) {
            return false;
        }
        if (output) {
            *output = tool.readAllStandardOutput();
        }
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Runs work in a new thread and returns when it is done, so work may capture the caller's
    // locals by reference and they can be read afterwards without a lock. The new thread gets a
    // MoxCadex instance of its own, whose state no earlier test has touched.
    static void inThread(const std::function<void()> &work)
    {
        QThread *thread = QThread::create(work);
        thread->start();
        thread->wait();
        delete thread;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(MoxE2E::installFixture());
        QVERIFY(QFile::exists(MoxE2E::toolPath()));
    }

    // Each row starts from a database built of the unchanged fixture. That holds because cleanup()
    // has put the sources back before this build runs.
    void init()
    {
        moxcadex_ms_between_checks = 1500;
        QVERIFY(MoxE2E::build(false));
    }

    // Runs after each row, also a failed one, so it undoes everything a test may have left behind.
    // The sources come first and the caches last; the next init() builds from what is on the disk
    // and in the environment then.
    void cleanup()
    {
        for (const QString &file : std::as_const(createdFiles)) {
            QFile::remove(file);
        }
        for (auto it = replacedFiles.cbegin(); it != replacedFiles.cend(); ++it) {
            MoxTest::writeFile(it.key(), it.value());
        }
        for (const QString &dir : std::as_const(touchedDirs)) {
            // A directory left with a time in the future would make every later database look
            // stale.
            setModificationTime(dir, 0);
        }
        createdFiles.clear();
        replacedFiles.clear();
        touchedDirs.clear();
        // Both variables influence which association and menu files count as sources, so a
        // leftover value would make the next database depend on another set of files.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_MENU_PREFIX");
        // The process is taken for the rebuild tool by its application name, so a name changed by
        // a test would keep later ones from rebuilding.
        QCoreApplication::setApplicationName(QStringLiteral("tst_moxfreshness"));
        MoxBuilding::resetInProcessRebuilds();
        moxcadex_ms_between_checks = 1500;
        // The next row must not be answered from the database that this one has open.
        MoxCadex::clearCaches();
    }

    // The menu id of a file in a sub-directory joins the directory and the file name with a dash:
    // games/late.desktop becomes games-late.desktop. The last row names a directory that the build
    // did not find, so its creation must be noticed too.
    void installedApplicationIsFoundAfterTheCheckInterval_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("menuId");
        QTest::newRow("in a system applications directory") << "data-dirs/1/applications/org.example.Late.desktop"
                                                            << "org.example.Late.desktop";
        QTest::newRow("in a sub-directory of an applications directory") << "data-dirs/1/applications/games/late.desktop"
                                                                         << "games-late.desktop";
        QTest::newRow("in the user's applications directory, created after the build")
            << "data-home/applications/org.example.Late.desktop" << "org.example.Late.desktop";
    }

    void installedApplicationIsFoundAfterTheCheckInterval()
    {
        QFETCH(QString, file);
        QFETCH(QString, menuId);
        QSignalSpy changed(MoxCadex::self(), &MoxCadex::databaseChanged);

        // About seventeen minutes, so that no check can fall due during the first half of the
        // test.
        moxcadex_ms_between_checks = 1000000;
        // This lookup also opens the database, and the interval is counted from there.
        QVERIFY(!MoxService::serviceByMenuId(menuId));
        install(file, desktopFile("Late"));
        // Within the interval no check runs.
        QVERIFY(!MoxService::serviceByMenuId(menuId));
        QCOMPARE(changed.count(), 0);

        // The wait is longer than the interval, so the next lookup is certain to check its
        // sources.
        moxcadex_ms_between_checks = 1;
        QTest::qWait(5);
        // One lookup does it all: it notices the new file, rebuilds, reopens the database and
        // answers from the new one.
        const MoxServicePtr late = MoxService::serviceByMenuId(menuId);
        QVERIFY(late);
        QCOMPARE(late->entryPath(), MoxE2E::path(file));
        // The rebuild and the reopening together are one change to a listener.
        QCOMPARE(changed.count(), 1);

        // The watcher's report of the new file is no second change.
        QTest::qWait(300);
        QVERIFY(MoxService::serviceByMenuId(menuId));
        QCOMPARE(changed.count(), 1);
    }

    // The hard case for a check by time: a rewrite in place leaves the time of the directory
    // alone, so the change can be seen only from the file itself.
    void rewrittenDesktopFileIsAnsweredAfterTheCheckInterval()
    {
        QSignalSpy changed(MoxCadex::self(), &MoxCadex::databaseChanged);
        const QString rel = QStringLiteral("data-dirs/1/applications/org.example.Notepad.desktop");
        const QString dir = MoxE2E::path(QStringLiteral("data-dirs/1/applications"));
        const qint64 dirTime = QFileInfo(dir).lastModified().toMSecsSinceEpoch();

        moxcadex_ms_between_checks = 1000000;
        QCOMPARE(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"))->name(), QStringLiteral("Notepad"));
        // Rewritten in place, as some editors and scripts do: the directory keeps its time.
        install(rel, MoxE2E::readFile(MoxE2E::path(rel)).replace("Name=Notepad", "Name=Jotter"));
        // Checks the premise of the test. If the helper ever replaced the file by a rename, the
        // directory's time would change and the test would no longer cover this case.
        QCOMPARE(QFileInfo(dir).lastModified().toMSecsSinceEpoch(), dirTime);
        QCOMPARE(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"))->name(), QStringLiteral("Notepad"));

        moxcadex_ms_between_checks = 1;
        QTest::qWait(5);
        QCOMPARE(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"))->name(), QStringLiteral("Jotter"));
        QCOMPARE(changed.count(), 1);
        // The rewrite is in the new database: no second rebuild.
        QTest::qWait(5);
        QVERIFY(!MoxCadex::self()->d->needsRebuild());
    }

    void databaseReplacedByAnotherProcessIsReopened()
    {
        moxcadex_ms_between_checks = 1000000;
        // Opens the old database first; otherwise the lookup after the tool's run would simply
        // open the new one and no reopening would be tested.
        QVERIFY(!MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
        install(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop"), desktopFile("Late"));
        QVERIFY(runTool({QStringLiteral("--quiet")}));
        const qint64 writtenByTool = databaseBuildTime();

        moxcadex_ms_between_checks = 1;
        QTest::qWait(5);
        QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
        // The build time is still the tool's, so the client has reopened that file and not built
        // one of its own.
        QCOMPARE(databaseBuildTime(), writtenByTool);
    }

    // Unlike the test above, nothing is looked up between the tool's run and the signal: the
    // watcher alone has to bring the news through the event loop.
    void listenerLearnsOfADatabaseWrittenByAnotherProcess()
    {
        QSignalSpy changed(MoxCadex::self(), &MoxCadex::databaseChanged);
        // The database has to be open before it can be replaced under the listener.
        QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad")));
        install(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop"), desktopFile("Late"));
        QVERIFY(runTool({QStringLiteral("--quiet")}));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 15000);
        QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
    }

    // Three tools start together, each told not to reuse the old database. They may take turns in
    // any order, but each must succeed and report the full contents.
    void concurrentBuildersLeaveOneConsistentFile()
    {
        install(QStringLiteral("data-dirs/1/applications/org.example.Late.desktop"), desktopFile("Late"));
        QList<QProcess *> tools;
        for (int i = 0; i < 3; ++i) {
            auto *tool = new QProcess(this);
            tool->start(MoxE2E::toolPath(), {QStringLiteral("--noincremental")});
            tools.append(tool);
        }
        for (QProcess *tool : std::as_const(tools)) {
            QVERIFY(tool->waitForFinished(120000));
            const QByteArray output = tool->readAllStandardOutput();
            QCOMPARE(tool->exitCode(), 0);
            // Eleven applications are the ten of the fixture and the one installed above. A tool
            // that had read a half-written file would count fewer.
            QVERIFY2(output.contains(": 11 applications, 13 MIME types, 8 menus in "), output.constData());
            delete tool;
        }

        const QString cacheDir = QFileInfo(MoxCadex::absoluteFilePath()).absolutePath();
        // Hidden files are listed too, so a lock or a temporary file left by one of the builders
        // makes this fail.
        QCOMPARE(QDir(cacheDir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(MoxCadex::absoluteFilePath()).fileName()});
        QCOMPARE(MoxService::allServices().size(), 11);
        QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
        QVERIFY(MoxServiceGroup::group(QStringLiteral("Utilities/")));
    }

    void builderThatWaitedForTheLock_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("writes");
        QTest::newRow("the other builder left a current database: nothing is written") << "none" << false;
        QTest::newRow("sources changed: it builds") << "install" << true;
        QTest::newRow("the other builder left no database: it builds") << "remove" << true;
    }

    // The test plays the other builder: it holds the lock, changes the situation as the row
    // demands, and lets the waiting builder go on. What that builder does must depend on the state
    // it finds after the wait, not on the state before.
    void builderThatWaitedForTheLock()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, writes);
        const QString database = MoxCadex::absoluteFilePath();
        const qint64 before = databaseBuildTime();

        // The name has to be the one the builders use, or the builder below would never meet the
        // lock.
        QLockFile lock(database + QLatin1String(".lock"));
        QVERIFY(lock.tryLock(0));
        // The change is made while the lock is held and before the builder starts, so the builder
        // cannot get past it.
        if (meanwhile == QLatin1String("install")) {
            install(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop"), desktopFile("Late"));
        } else if (meanwhile == QLatin1String("remove")) {
            QVERIFY(QFile::remove(database));
        }

        // An earlier row has left this true, which would release the lock too soon.
        builderWaiting = false;
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        previousHandler = qInstallMessageHandler(noticeWaitingBuilder);
        bool built = false;
        // recreate() blocks while the lock is taken, so it needs a thread of its own; this one has
        // to stay free to release the lock.
        QThread *thread = QThread::create([&] {
            MoxBuildCadex builder;
            built = builder.recreate(true);
        });
        thread->start();
        // The lock is released only after the builder has said that it waits. Released earlier, it
        // might be free when the builder arrives, and the row would pass without any waiting.
        QTRY_VERIFY_WITH_TIMEOUT(builderWaiting, 30000);
        lock.unlock();
        QVERIFY(thread->wait(120000));
        delete thread;
        // The handler is put back after the thread has ended, since the builder may log until
        // then.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());

        QVERIFY(built);
        QVERIFY(QFile::exists(database));
        // An unchanged build time in the first row shows that the builder returned success without
        // writing. In the other two rows a new time is expected.
        QCOMPARE(databaseBuildTime() != before, writes);
        QCOMPARE(MoxService::allServices().size(), meanwhile == QLatin1String("install") ? 11 : 10);
    }

    // The same contest as between processes, but inside one, where a lock tied to the process
    // alone would not keep the two builders apart.
    void twoThreadsBuildingAtOnceLeaveOneConsistentFile()
    {
        install(QStringLiteral("data-dirs/1/applications/org.example.Late.desktop"), desktopFile("Late"));
        bool first = false;
        bool second = false;
        QThread *a = QThread::create([&] {
            first = MoxBuildCadex().recreate(false);
        });
        QThread *b = QThread::create([&] {
            second = MoxBuildCadex().recreate(false);
        });
        a->start();
        b->start();
        QVERIFY(a->wait(120000) && b->wait(120000));
        delete a;
        delete b;
        // Both report success: the one that comes second must not take the other's work for an
        // error of its own.
        QVERIFY(first && second);
        QCOMPARE(MoxService::allServices().size(), 11);
        const QString cacheDir = QFileInfo(MoxCadex::absoluteFilePath()).absolutePath();
        QCOMPARE(QDir(cacheDir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(MoxCadex::absoluteFilePath()).fileName()});
    }

    void damagedDatabaseIsRebuilt_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("older version") << "version";
        QTest::newRow("garbage behind the version") << "garbage";
        QTest::newRow("truncated in the middle") << "truncated";
        QTest::newRow("empty file") << "empty";
    }

    void damagedDatabaseIsRebuilt()
    {
        QFETCH(QString, damage);
        const QString database = MoxCadex::absoluteFilePath();
        QByteArray bytes = MoxE2E::readFile(database);
        if (damage == QLatin1String("version")) {
            // The version is in the first four bytes. Everything behind it stays valid, so only
            // the version can give the file away.
            bytes.replace(0, 4, QByteArray::fromHex("00000131"));
        } else if (damage == QLatin1String("garbage")) {
            // Leaves the version alone and fills the rest with a fixed pattern, so each run meets
            // the same damage: the byte at 4 becomes 31676 & 0xff, which is 188.
            for (qsizetype i = 4; i < bytes.size(); ++i) {
                bytes[i] = char((i * 7919) & 0xff);
            }
        } else if (damage == QLatin1String("truncated")) {
            // The beginning is intact here, so the damage may show only when something in the
            // missing half is read.
            bytes.truncate(bytes.size() / 2);
        } else {
            bytes.clear();
        }
        QVERIFY(MoxTest::writeFile(database, bytes));
        // With an interval of 0 each lookup checks the database, so the attempts below need no
        // pauses.
        moxcadex_ms_between_checks = 0;

        // A damaged file may answer nothing until the rebuild it caused is reopened. Each
        // thread's instance rebuilds for corruption once, so every row uses a new thread.
        bool found = false;
        qsizetype services = 0;
        inThread([&] {
            // Three attempts are the most a client may need; the loop ends with the first answer.
            for (int attempt = 0; attempt < 3 && !found; ++attempt) {
                found = bool(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad")));
            }
            services = MoxService::allServices().size();
        });
        QVERIFY(found);
        QCOMPARE(services, 10);
        // The file on disk is whole again, which the answers alone would not prove.
        QCOMPARE(MoxE2E::readHeader(MoxE2E::readFile(database)).factories.size(), 4);
    }

    // One row for each kind of change. Two rows expect no rebuild, and they matter as much as the
    // others: a check that always said yes would rebuild at every interval.
    void needsRebuild_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing changed") << "none" << false;
        QTest::newRow("desktop file added") << "desktop" << true;
        QTest::newRow("desktop file added to a sub-directory of an applications directory") << "subdir-desktop" << true;
        QTest::newRow("file added to a sub-directory of a mime directory") << "mime-package" << true;
        QTest::newRow("mime directory created in a data directory that had none") << "new-mime-dir" << true;
        QTest::newRow("association file rewritten") << "association-touched" << true;
        QTest::newRow("association file removed") << "association-removed" << true;
        QTest::newRow("association file of the current desktop added") << "association-added" << true;
        QTest::newRow("menu file replaced") << "menu-replaced" << true;
        QTest::newRow("desktop file rewritten in place") << "desktop-in-place" << true;
        QTest::newRow("a file that is no source rewritten in place") << "other-in-place" << false;
        QTest::newRow("directory with a modification time in the future") << "future" << true;
    }

    void needsRebuild()
    {
        QFETCH(QString, change);
        QFETCH(bool, expected);
        // Opens the current database without permission to build, so the answers below compare the
        // sources with the database made by init().
        QVERIFY(MoxCadex::self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild));
        QVERIFY(!MoxCadex::self()->d->needsRebuild());

        if (change == QLatin1String("desktop")) {
            install(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop"), desktopFile("Late"));
        } else if (change == QLatin1String("subdir-desktop")) {
            install(QStringLiteral("data-dirs/1/applications/games/late.desktop"), desktopFile("Late"));
        } else if (change == QLatin1String("mime-package")) {
            install(QStringLiteral("data-dirs/1/mime/packages/late.xml"),
                    "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\"/>\n");
        } else if (change == QLatin1String("new-mime-dir")) {
            // The directory stays empty: its appearance alone has to be noticed.
            QVERIFY(QDir().mkpath(MoxE2E::path(QStringLiteral("data-dirs/2/mime"))));
        } else if (change == QLatin1String("association-touched")) {
            // The added line break changes nothing in the meaning of the file, but a rewrite
            // counts whatever was written.
            const QString rel = QStringLiteral("config-dirs/1/mimeapps.list");
            install(rel, MoxE2E::readFile(MoxE2E::path(rel)) + "\n");
        } else if (change == QLatin1String("association-removed")) {
            removeFixtureFile(QStringLiteral("config-dirs/1/mimeapps.list"));
        } else if (change == QLatin1String("association-added")) {
            // The desktop's name in lower case selects the file: "Mox" makes mox-mimeapps.list a
            // source. Both the variable and the file are new since the build.
            qputenv("XDG_CURRENT_DESKTOP", "Mox");
            install(QStringLiteral("config-home/mox-mimeapps.list"), "[Default Applications]\ntext/plain=org.example.Coder.desktop;\n");
        } else if (change == QLatin1String("menu-replaced")) {
            // The file is replaced by one with the same contents, so a comparison of the bytes
            // would find nothing. The backup is noted by hand because the write does not go
            // through install().
            const QString menu = MoxE2E::path(QStringLiteral("config-dirs/1/menus/applications.menu"));
            const QByteArray contents = MoxE2E::readFile(menu);
            replacedFiles.insert(menu, contents);
            QSaveFile file(menu);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
            QVERIFY(file.commit());
        } else if (change == QLatin1String("desktop-in-place")) {
            const QString rel = QStringLiteral("data-dirs/1/applications/org.example.Notepad.desktop");
            install(rel, MoxE2E::readFile(MoxE2E::path(rel)).replace("Name=Notepad", "Name=Jotter"));
        } else if (change == QLatin1String("other-in-place")) {
            // Creating notes.txt changes the directory's time, which would make the database stale
            // by itself. So the file is created first, the directory is dated back an hour and the
            // database is built again; after that the rewrite is the only change left to notice.
            const QString rel = QStringLiteral("data-dirs/1/applications/notes.txt");
            install(rel, "before\n");
            setModificationTime(MoxE2E::path(QStringLiteral("data-dirs/1/applications")), -3600);
            touchedDirs.append(MoxE2E::path(QStringLiteral("data-dirs/1/applications")));
            QVERIFY(MoxE2E::build(false));
            QVERIFY(MoxCadex::self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild));
            QVERIFY(!MoxCadex::self()->d->needsRebuild());
            install(rel, "after\n");
        } else if (change == QLatin1String("future")) {
            // Nothing is added or rewritten here; the time alone has to make the database stale.
            const QString dir = MoxE2E::path(QStringLiteral("data-dirs/2/applications"));
            touchedDirs.append(dir);
            setModificationTime(dir, 24 * 3600);
        }
        QCOMPARE(MoxCadex::self()->d->needsRebuild(), expected);
    }

    void menuPrefixOfAnotherDesktop_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("a prefix that selects another menu file makes the database stale") << QByteArray("other-") << true;
        QTest::newRow("a prefix without a menu file of its own changes nothing") << QByteArray("none-") << false;
    }

    void menuPrefixOfAnotherDesktop()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, rebuilt);
        // Both desktops' menu files are installed before the build, as on a machine where
        // the user logs into one desktop and then into the other.
        install(QStringLiteral("config-dirs/1/menus/other-applications.menu"),
                "<Menu><Name>Applications</Name><DefaultAppDirs/><Menu><Name>Elsewhere</Name>"
                "<Include><All/></Include></Menu></Menu>\n");
        // Built without a prefix, so the database holds the menu with Utilities, although the
        // other menu file is already there. What changes later is only the environment.
        QVERIFY(MoxE2E::build(false));
        QVERIFY(MoxCadex::self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild));
        QVERIFY(!MoxCadex::self()->d->needsRebuild());
        QVERIFY(MoxServiceGroup::group(QStringLiteral("Utilities/")));

        // "other-" now selects other-applications.menu; for "none-" there is no such file and the
        // choice stays the same.
        qputenv("XDG_MENU_PREFIX", prefix);
        QCOMPARE(MoxCadex::self()->d->needsRebuild(), rebuilt);
        moxcadex_ms_between_checks = 0;
        // Exactly one of the two groups can be there: Elsewhere exists only in the other menu file
        // and Utilities only in the usual one.
        QCOMPARE(bool(MoxServiceGroup::group(QStringLiteral("Elsewhere/"))), rebuilt);
        QCOMPARE(bool(MoxServiceGroup::group(QStringLiteral("Utilities/"))), !rebuilt);
    }

    // The limit set below is 30 directories. The tree with 5 sub-directories fits, while the one
    // with 40 is cut off.
    void treeTooLargeToWalkWholeIsNotWatched_data()
    {
        QTest::addColumn<int>("directories");
        QTest::addColumn<bool>("watched");
        QTest::newRow("a legacy tree walked whole is watched") << 5 << true;
        QTest::newRow("a legacy tree cut off by the walk limits is not: the check would walk another part of it") << 40 << false;
    }

    void treeTooLargeToWalkWholeIsNotWatched()
    {
        QFETCH(int, directories);
        QFETCH(bool, watched);
        const QString tree = QDir(MoxE2E::path(QStringLiteral("data-dirs/1/legacy-tree"))).absolutePath();
        QDir(tree).removeRecursively();
        for (int i = 0; i < directories; ++i) {
            QVERIFY(QDir().mkpath(tree + QStringLiteral("/d%1").arg(i)));
        }
        // The menu file makes the tree a source by naming it as a legacy directory. It has to be
        // written after the tree's path is known and before the build.
        install(QStringLiteral("config-home/menus/applications.menu"),
                "<Menu><Name>Applications</Name><DefaultAppDirs/><LegacyDir>" + tree.toUtf8() + "</LegacyDir></Menu>");
        MoxDirWalk::setLimits(MoxDirWalk::Limits{MoxDirWalk::DefaultLimits.depth, 30, MoxDirWalk::DefaultLimits.entries});
        if (!watched) {
            // The warning is expected in the row that is cut and only there. QTest fails the row
            // if an announced message does not come.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not walking .* below \"%1/\" .*limit of 30 directories").arg(tree)));
        }
        const bool built = MoxE2E::build(false);
        // The limits are restored before the result is checked, because a failed QVERIFY leaves
        // the function at once and this class has no other place that resets them.
        MoxDirWalk::setLimits(MoxDirWalk::DefaultLimits);
        QVERIFY(built);

        QVERIFY(MoxCadex::self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild));
        QCOMPARE(MoxCadex::self()->allResourceDirs().contains(tree), watched);
        QVERIFY(!MoxCadex::self()->d->needsRebuild());
        touchedDirs.append(tree + QStringLiteral("/d0"));
        // The same change for both rows: a sub-directory gets a time an hour ahead. It makes the
        // database stale where the tree is watched and goes unnoticed where it is not.
        setModificationTime(tree + QStringLiteral("/d0"), 3600);
        QCOMPARE(MoxCadex::self()->d->needsRebuild(), watched);
        // The tree is no part of the fixture and is in no list of created files. cleanup() will
        // not find d0 any more, and its attempt to set the time then has no effect.
        QDir(tree).removeRecursively();
    }

    // The row "future" above checks the answer; this checks that the reason can be read in the
    // debug output.
    void futureModificationTimeIsReported()
    {
        const QString dir = MoxE2E::path(QStringLiteral("data-dirs/2/applications"));
        QVERIFY(MoxCadex::self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild));
        touchedDirs.append(dir);
        setModificationTime(dir, 24 * 3600);
        // The messages are debug output, so without this rule they would not appear and the
        // expected ones would be missing.
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.cadex.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("has a modification time in the future")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^dir timestamp changed:")));
        // The answer is kept and checked only after the filter rules are reset, since a failed
        // check would leave the function with debug output still on.
        const bool changed = MoxCadex::self()->d->needsRebuild();
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(changed);
    }

    // Two reports of corruption in one thread give two warnings but one build. A database that
    // stayed unreadable would otherwise be rebuilt without end.
    void flagErrorRebuildsOncePerInstance()
    {
        const qint64 before = databaseBuildTime();
        qint64 afterFirst = 0;
        qint64 afterSecond = 0;
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        // A new thread has an instance that has not rebuilt yet. The build times are read inside
        // it because flagError() returns only after the build.
        inThread([&] {
            MoxCadex::flagError();
            afterFirst = databaseBuildTime();
            MoxCadex::flagError();
            afterSecond = databaseBuildTime();
        });
        QVERIFY(afterFirst > before);
        QCOMPARE(afterSecond, afterFirst);
    }

    // The old database a build reads for reuse may turn out damaged or gone: on the
    // building thread that starts no second build, which would wait for the first one's lock.
    void aBuildingThreadStartsNoSecondBuild()
    {
        const qint64 before = databaseBuildTime();
        // Starts as true, so the check below fails if the builder is never reached.
        bool nestedBuilt = true;
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        inThread([&] {
            // Marks this thread as building until the function ends, as a real build does for its
            // own thread.
            const MoxBuilding::ThreadScope building;
            MoxCadex::flagError();
            // Not only the report but also a direct request is turned down: recreate() returns
            // false and does not wait for a lock that its own thread would be holding.
            MoxBuildCadex builder;
            nestedBuilt = builder.recreate(false);
        });
        QVERIFY(!nestedBuilt);
        QCOMPARE(databaseBuildTime(), before);
    }

    // The rebuild tool is known by its name; tests and fuzzers say it with a call.
    void withoutInProcessRebuildsOnlyAMissingDatabaseIsBuilt_data()
    {
        QTest::addColumn<bool>("byName");
        QTest::newRow("the rebuild tool") << true;
        QTest::newRow("a process that turned in-process rebuilds off") << false;
    }

    void withoutInProcessRebuildsOnlyAMissingDatabaseIsBuilt()
    {
        QFETCH(bool, byName);
        if (byName) {
            // Nothing else is set in this row, so the name has to be enough. cleanup() restores
            // both the name and the switch of the other row.
            QCoreApplication::setApplicationName(QStringLiteral("moxbuildcadex6"));
        } else {
            MoxBuilding::setInProcessRebuilds(false);
        }
        const qint64 before = databaseBuildTime();
        install(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop"), desktopFile("Late"));
        moxcadex_ms_between_checks = 0;
        // The sources have changed and a check is due, but the old database has to remain in use:
        // it answers with the ten applications of the fixture.
        MoxCadex::self()->ensureCacheValid();
        QVERIFY(MoxService::allServices().size() == 10);
        QTest::ignoreMessage(QtWarningMsg, "ERROR: MoxCadex database corruption!");
        // A report of corruption, which normally leads to a build, must not cause one either.
        inThread([] {
            MoxCadex::flagError();
        });
        QCOMPARE(databaseBuildTime(), before);

        // The open database is let go before its file is removed, so that the next lookup has to
        // go to the disk.
        MoxCadex::clearCaches();
        QVERIFY(QFile::remove(MoxCadex::absoluteFilePath()));
        // Without any database there is nothing to fall back on, so it is built after all, and now
        // it contains the application that was ignored before.
        QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
        QVERIFY(databaseBuildTime() > before);
    }

    void disableAutoRebuildStopsOnlyTheWatcher()
    {
        bool watcherGone = false;
        bool found = false;
        int changes = -1;
        // Done in a thread of its own, so that the instance of the main thread keeps its watcher
        // for the other tests.
        inThread([&] {
            MoxCadex::disableAutoRebuild();
            watcherGone = MoxCadex::self()->d->watcher == nullptr;
            QSignalSpy changed(MoxCadex::self(), &MoxCadex::databaseChanged);
            moxcadex_ms_between_checks = 1000000;
            MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
            // install() is not used here: it changes the lists of the test object, which belong to
            // the other thread. The file is entered for removal after the thread has ended.
            MoxTest::writeFile(MoxE2E::path(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop")), desktopFile("Late"));
            moxcadex_ms_between_checks = 0;
            // With the watcher gone, the check made by a lookup still finds the new file and
            // rebuilds.
            found = bool(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
            changes = changed.count();
        });
        createdFiles.append(MoxE2E::path(QStringLiteral("data-dirs/2/applications/org.example.Late.desktop")));
        QVERIFY(watcherGone);
        QVERIFY(found);
        QCOMPARE(changes, 1);
    }

    void clearCachesCreatesNoInstance()
    {
        // Starts as true, so that the test cannot pass unless the thread has really looked.
        bool created = true;
        inThread([&] {
            // In a new thread there is no instance and hence nothing to clear. The call must not
            // create one only to empty it.
            MoxCadex::clearCaches();
            created = MoxCadexPrivate::existingInstance() != nullptr;
        });
        QVERIFY(!created);
    }

    void setupTestMenuWritesAKnownRootMenu()
    {
        const QString menu = MoxE2E::path(QStringLiteral("config-home/menus/applications.menu"));
        // The file is written by setupTestMenu() and not by install(), so it is entered here for
        // removal, and before the call in case a check below fails.
        createdFiles.append(menu);
        MoxCadex::setupTestMenu();
        const QByteArray document = MoxE2E::readFile(menu);
        // Only the beginning, the head of the menu and the end are compared, so the entries
        // between them may change without touching this test.
        QVERIFY(document.startsWith("<?xml version=\"1.0\"?>\n<!DOCTYPE Menu PUBLIC "));
        QVERIFY(document.contains("\n<Menu>\n  <Name>Applications</Name>\n  <Directory>Applications.directory</Directory>\n"));
        QVERIFY(document.endsWith("    <Menuname>More</Menuname>\n  </DefaultLayout>\n</Menu>\n"));

        QVERIFY(MoxE2E::build(false));
        const MoxServiceGroupPtr root = MoxServiceGroup::root();
        QVERIFY(root);
        // The layout ends with the menu that the document names last: its Menuname "More" is
        // reported as "/More".
        QCOMPARE(root->layoutInfo(), (QStringList{":M", ":F", ":S", "/More"}));
        QCOMPARE(MoxService::allServices().size(), 10);
    }
};

MOX_TEST_MAIN(MoxFreshnessTest)
#include "tst_moxfreshness.moc"
