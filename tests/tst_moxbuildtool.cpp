// The rebuild tool: building for the current environment, its options and its exit
// status, and what a second process reads from the database it wrote.

#include "moxtesthelpers.h"

#include "moxe2efixture.h"

#include "moxcadex.h"
#include "moxservice.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

// Each test starts the real tool as a child process and judges it by exit status, output and the
// files it leaves. Settings travel in the environment handed to the child, so this process keeps
// its own paths and can open the same database as a second reader.
class MoxBuildToolTest : public QObject
{
    Q_OBJECT

private:
    // exitCode stays -1 when the tool did not start, crashed or ran out of time, so a comparison
    // with 0 or 2 fails then. Where a test asks just for a nonzero status, it must look at err as
    // well, which is empty for such a run.
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Blocks until the tool ends, for two minutes at most. Standard output and standard error stay
    // apart, which the tests for the summary and the warnings depend on.
    static Run runTool(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(MoxE2E::toolPath(), arguments);
        Run run;
        // waitForFinished() is also false when the program could not be started. The exit status
        // is asked for separately because the exit code means nothing after a crash.
        if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit) {
            return run;
        }
        run.exitCode = tool.exitCode();
        run.out = tool.readAllStandardOutput();
        run.err = tool.readAllStandardError();
        return run;
    }

    // Changes a copy of the environment. MoxCadex::absoluteFilePath() in this process still gives
    // the default path afterwards.
    static QProcessEnvironment withDatabase(const QString &fileName)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MOXCADEX"), fileName);
        return environment;
    }

    // Hidden files are listed too, so a lock or temporary file left beside the database makes a
    // comparison with the one expected name fail.
    static QStringList cacheFiles()
    {
        return QDir(QFileInfo(MoxCadex::absoluteFilePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixture or tool that is not there stops the run here, instead of showing up as exit
        // code -1 in test after test.
        QVERIFY(MoxE2E::installFixture());
        QVERIFY(QFile::exists(MoxE2E::toolPath()));
    }

    // Runs after each test and each data row, also after a failed one, so that what this process
    // has read of one database is not carried into the next test.
    void cleanup()
    {
        MoxCadex::clearCaches();
    }

    void buildsTheDatabaseThatASecondProcessReads()
    {
        const QString database = MoxCadex::absoluteFilePath();
        // A database from an earlier run would let the checks below pass without a build. The
        // result is ignored, since having no file to remove is fine.
        QFile::remove(database);
        const Run run = runTool({});
        QCOMPARE(run.exitCode, 0);
        // The path is escaped because the Base64 part of the file name can hold a "+", which a
        // pattern would read as a repetition. The milliseconds are the one part left open.
        const QRegularExpression summary(QStringLiteral("^%1: 10 applications, 13 MIME types, 8 menus in \\d+ ms\\n$")
                                             .arg(QRegularExpression::escape(database)));
        QVERIFY2(summary.match(QString::fromLocal8Bit(run.out)).hasMatch(), run.out.constData());
        QCOMPARE(cacheFiles(), QStringList{QFileInfo(database).fileName()});

        const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
        QVERIFY(notepad);
        QCOMPARE(notepad->entryPath(), MoxE2E::path(QStringLiteral("data-dirs/1/applications/org.example.Notepad.desktop")));
        // The same 10 that the summary line counts as applications.
        QCOMPARE(MoxService::allServices().size(), 10);
    }

    void messagesByOption_data()
    {
        // The fixture holds a desktop file the library warns about.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<bool>("warnings");
        QTest::addColumn<bool>("debug");
        QTest::newRow("by default the summary and the library's warnings") << QStringList{} << true << true << false;
        QTest::newRow("quiet prints nothing at all after a successful build") << QStringList{"--quiet"} << false << false << false;
        QTest::newRow("verbose adds the library's debug output") << QStringList{"--verbose"} << true << true << true;
        // --quiet takes away the summary on standard output, while --verbose brings both kinds of
        // messages back on standard error: false, true, true.
        QTest::newRow("quiet and verbose: the messages without the summary")
            << QStringList{"--quiet", "--verbose"} << false << true << true;
    }
    // The summary is looked for on standard output, warnings and debug text on standard error.
    // Each check compares a found text with the expected flag, so a message that appears uninvited
    // fails just as a lost one does.
    void messagesByOption()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, summary);
        QFETCH(bool, warnings);
        QFETCH(bool, debug);
        // Rules from the environment would outrank the tool's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        const Run run = runTool(options + QStringList{QStringLiteral("--noincremental")}, environment);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(!run.out.isEmpty(), summary);
        QVERIFY2(run.err.contains("broken.desktop") == warnings, run.err.constData());
        QVERIFY2(run.err.contains("Recreating moxcadex file") == debug, run.err.constData());
        // Stricter than the two searches above: in the row with --quiet alone, standard error must
        // hold no byte.
        if (!warnings) {
            QCOMPARE(run.err, QByteArray());
        }
    }

    void menuTestPrintsTheMenuAndWritesNothing()
    {
        const QString database = MoxE2E::path(QStringLiteral("menutest/db"));
        const Run run = runTool({QStringLiteral("--menutest")}, withDatabase(database));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFile::exists(database));
        QVERIFY(!QFile::exists(database + QLatin1String(".lock")));
        // entryList() is also empty when the directory does not exist, so the tool may leave out
        // creating it.
        QVERIFY(QDir(MoxE2E::path(QStringLiteral("menutest"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

        const QStringList lines = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString apps1 = MoxE2E::path(QStringLiteral("data-dirs/1/applications/"));
        const QString apps2 = MoxE2E::path(QStringLiteral("data-dirs/2/applications/"));
        // Each line is menu path, menu id and file, separated by tabs, and the order counts. A
        // file in a subdirectory has the directory in its id: games/chess.desktop becomes
        // games-chess.desktop. The submenu Games/Board/ comes before the entries of Games/ itself.
        // Seven of the ten applications have a line.
        const QStringList expected{
            "Utilities/\torg.example.Abacus.desktop\t" + apps2 + "org.example.Abacus.desktop",
            "Utilities/\torg.example.Notepad.desktop\t" + apps1 + "org.example.Notepad.desktop",
            "Graphics/\torg.example.Slides.desktop\t" + apps1 + "org.example.Slides.desktop",
            "Games/Board/\tgames-chess.desktop\t" + apps1 + "games/chess.desktop",
            "Games/\tgames-blocks.desktop\t" + apps1 + "games/blocks.desktop",
            "Development/\torg.example.Coder.desktop\t" + apps2 + "org.example.Coder.desktop",
            "Internet/\torg.example.Surfer.desktop\t" + apps1 + "org.example.Surfer.desktop",
        };
        QCOMPARE(lines, expected);

        // An existing database is left as it was.
        const QString existing = MoxCadex::absoluteFilePath();
        // Makes sure there is a database to leave alone. Its bytes must not be empty, or the
        // comparison at the end would prove nothing.
        QCOMPARE(runTool({QStringLiteral("--quiet")}).exitCode, 0);
        const QByteArray before = MoxE2E::readFile(existing);
        QVERIFY(!before.isEmpty());
        const Run again = runTool({QStringLiteral("--menutest"), QStringLiteral("--noincremental")});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(again.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        // The build time is not cut out here as it is for the reproducible builds: even a rewrite
        // with the same contents counts as a change.
        QCOMPARE(MoxE2E::readFile(existing), before);
        QCOMPARE(cacheFiles(), QStringList{QFileInfo(existing).fileName()});
    }

    void trackTracesOneApplication()
    {
        const Run run = runTool({QStringLiteral("--menutest"), QStringLiteral("--track"), QStringLiteral("org.example.Notepad.desktop")},
                                withDatabase(MoxE2E::path(QStringLiteral("track/db"))));
        QCOMPARE(run.exitCode, 0);
        // Notepad belongs to Utilities, so that menu is traced. Graphics holds another application
        // and must not show up.
        QVERIFY2(run.out.contains("Utilities: After <Include>"), run.out.constData());
        QVERIFY(!run.out.contains("Graphics: After <Include>"));
    }

    void testModeUsesTheTestLocations()
    {
        const Run run = runTool({QStringLiteral("--testmode")});
        QCOMPARE(run.exitCode, 0);
        // In the test mode of QStandardPaths the cache lies in .qttest/cache below the home
        // directory, here the fixture's "home".
        const QString testCache = MoxE2E::path(QStringLiteral("home/.qttest/cache"));
        QVERIFY2(run.out.startsWith(QFile::encodeName(testCache) + "/moxcadex6_"), run.out.constData());
        QCOMPARE(QDir(testCache).entryList({QStringLiteral("moxcadex6_*")}, QDir::Files).size(), 1);
    }

    // Three builds are compared: two by the tool, with and without --noincremental, and one by
    // this process over the second file. The build time is cut out first, because it differs from
    // run to run.
    void buildsOfTwoProcessesAreIdentical()
    {
        const QString first = MoxE2E::path(QStringLiteral("repro/first"));
        const QString second = MoxE2E::path(QStringLiteral("repro/second"));
        QCOMPARE(runTool({QStringLiteral("--quiet"), QStringLiteral("--noincremental")}, withDatabase(first)).exitCode, 0);
        QCOMPARE(runTool({QStringLiteral("--quiet")}, withDatabase(second)).exitCode, 0);
        const QByteArray a = MoxE2E::readFile(first);
        QVERIFY(!a.isEmpty());
        QCOMPARE(MoxE2E::withoutBuildTime(MoxE2E::readFile(second)), MoxE2E::withoutBuildTime(a));

        // This process hashes with another seed than the tool did.
        qputenv("MOXCADEX", QFile::encodeName(second));
        // The result is kept until MOXCADEX is unset again. A failing QVERIFY returns at once, and
        // cleanup() does not reset the variable.
        const bool built = MoxE2E::build(false);
        qunsetenv("MOXCADEX");
        QVERIFY(built);
        QCOMPARE(MoxE2E::withoutBuildTime(MoxE2E::readFile(second)), MoxE2E::withoutBuildTime(a));
    }

    // Status 0 goes with answered questions such as --version, status 2 with bad usage.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "moxbuildcadex6 1.0.0";
        QTest::newRow("help lists the options") << QStringList{"--help"} << 0 << "--noincremental";
        QTest::newRow("an unknown option is bad usage") << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
        QTest::newRow("stray argument") << QStringList{"extra"} << 2 << "unexpected argument \"extra\"";
        QTest::newRow("track without a menu id is bad usage") << QStringList{"--track"} << 2 << "Missing value after '--track'";
    }

    // Both streams are searched as one, so a row need not say where its text is printed. The text
    // is a part of the output, not the whole.
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((run.out + run.err).contains(output.toLocal8Bit()), (run.out + run.err).constData());
    }

    // Where the cache directory cannot be made, the database goes to the user's private
    // runtime directory, with one warning naming the directory and why; without a private
    // runtime directory there is nowhere left, and the tool fails.
    void unwritableCacheDirectory_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("built in the runtime directory") << QStringLiteral("runtime") << true << QStringList{};
        QTest::newRow("no runtime directory: the tool fails") << QString() << false << QStringList{};
        QTest::newRow("no runtime directory, quiet: the tool still says why") << QString() << false << QStringList{"--quiet"};
        QTest::newRow("a runtime directory others may write: the tool fails") << QStringLiteral("shared-runtime") << false << QStringList{};
    }

    void unwritableCacheDirectory()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, built);
        QFETCH(QStringList, options);
        // A plain file in place of a parent directory makes mkdir fail with "Not a directory" for
        // root as well, whom permission bits would not stop.
        const QString blocker = MoxE2E::path(QStringLiteral("not-a-directory"));
        QVERIFY(MoxTest::writeFile(blocker, "file"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), blocker + QLatin1String("/cache"));
        if (runtime.isEmpty()) {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            const QString dir = MoxE2E::path(runtime);
            QVERIFY(QDir().mkpath(dir));
            // The mode is set by chmod because the one mkpath() gives depends on the umask. 0700
            // is private to the user, 0777 lets others write.
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), runtime == QLatin1String("runtime") ? 0700 : 0777) == 0);
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        }
        const Run run = runTool(options, environment);
        const QByteArray reason = "the directory " + QFile::encodeName(blocker) + "/cache cannot be created (Not a directory)";
        // Checked in every row, so --quiet must not hide the reason.
        QVERIFY2(run.err.contains(reason), run.err.constData());
        if (built) {
            QCOMPARE(run.exitCode, 0);
            const QByteArray fallback = QFile::encodeName(MoxE2E::path(QStringLiteral("runtime/moxcadex6/")));
            QVERIFY2(run.out.startsWith(fallback + "moxcadex6_"), run.out.constData());
            // The search above would also accept a warning printed twice.
            QCOMPARE(run.err.count(reason), 1);
            struct stat info;
            // The summary begins with the path and a colon, so cutting at the first colon gives
            // the file's name. This needs a test path without a colon.
            QCOMPARE(::stat(run.out.left(run.out.indexOf(':')).constData(), &info), 0);
            // The mask 07777 drops the file type and keeps the permission and special bits: the
            // owner may read and write, and nobody else has access.
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
        } else {
            // The exact status is left open. The message below tells a refusal by the tool from a
            // run that never ended normally.
            QVERIFY(run.exitCode != 0);
            QVERIFY2(run.err.contains("moxbuildcadex6: could not write the database"), run.err.constData());
            QCOMPARE(run.out, QByteArray());
        }
    }
};

MOX_TEST_MAIN(MoxBuildToolTest)
#include "tst_moxbuildtool.moc"
