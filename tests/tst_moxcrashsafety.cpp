// The rebuild tool interrupted at the worst moments: killed at random points while it
// writes, stopped by a full disk, facing a database file it may not write. The database
// that readers see is always a whole file, the old one or the new one, and the next build
// succeeds.

#include "moxe2efixture.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include "moxbuilding_p.h"
#include "moxcadex.h"
#include "moxservice.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
using MoxTest::readFile;
using MoxTest::toolPath;

QString databasePath()
{
    return MoxTest::databasePath(QStringLiteral("crash.db"));
}

ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The tool with the isolated environment of this test; $MOXCADEX names the file.
void prepare(QProcess &tool, const QStringList &arguments = {QStringLiteral("--noincremental"), QStringLiteral("--quiet")})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOXCADEX"), databasePath());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
    tool.setProcessEnvironment(env);
    tool.setProgram(toolPath());
    tool.setArguments(arguments);
    tool.setProcessChannelMode(QProcess::MergedChannels);
}

bool runTool(int *exitCode = nullptr, QByteArray *output = nullptr)
{
    QProcess tool;
    prepare(tool);
    tool.start();
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (output) {
        *output = tool.readAll();
    }
    if (exitCode) {
        *exitCode = tool.exitCode();
    }
    return tool.exitStatus() == QProcess::NormalExit;
}

// A database that opens and answers: the applications the builds agree on are there.
void verifyReadable(const QString &path)
{
    MoxCadex::clearCaches();
    MoxTest::useDatabase(path);
    QVERIFY2(MoxCadex::isAvailable(), qPrintable(path));
    const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
    QVERIFY(notepad);
    QCOMPARE(notepad->exec(), QStringLiteral("notepad %F"));
    QVERIFY(MoxService::allServices().size() >= 5);
    MoxCadex::clearCaches();
}

// Files below the cache directory other than the database and its lock.
QStringList strayFiles()
{
    QStringList stray;
    QDirIterator it(MoxTest::rootPath() + QStringLiteral("/cache-home"), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name != QLatin1String("crash.db") && name != QLatin1String("crash.db.lock")) {
            stray.append(name);
        }
    }
    return stray;
}
}

class TestMoxCrashSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(toolPath()).isExecutable(), "build the moxbuildcadex6 target first");
        QVERIFY(MoxE2E::installFixture());
        // Readers in this process never rebuild: every answer comes from the tool's file.
        MoxBuilding::setInProcessRebuilds(false);
        QDir().mkpath(MoxTest::rootPath() + QStringLiteral("/cache-home"));
    }

    void init()
    {
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(runTool());
        verifyReadable(databasePath());
    }

    // Each round changes the applications, so that the interrupted build would write a
    // different file, and kills the tool after a random delay up to its usual run time.
    void killedBuildLeavesAWholeDatabase()
    {
        QElapsedTimer timer;
        timer.start();
        QVERIFY(runTool());
        const qint64 usual = qMax<qint64>(timer.elapsed(), 20);

        // scripts/stress.sh runs more rounds, from other seeds.
        const int rounds = qEnvironmentVariableIntValue("MOX_STRESS_ROUNDS") > 0 ? qEnvironmentVariableIntValue("MOX_STRESS_ROUNDS") : 12;
        const quint32 seed = qEnvironmentVariableIsSet("MOX_STRESS_SEED") ? quint32(qEnvironmentVariableIntValue("MOX_STRESS_SEED")) : 20240611;
        QRandomGenerator random(seed);
        const QString extra = MoxTest::rootPath() + QStringLiteral("/data-dirs/1/applications/org.example.Extra.desktop");
        int killed = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                QVERIFY(MoxTest::writeFile(extra, "[Desktop Entry]\nType=Application\nName=Extra\nExec=extra " + QByteArray::number(round) + "\n"));
            } else {
                QFile::remove(extra);
            }
            const QByteArray before = readFile(databasePath());

            QProcess tool;
            prepare(tool);
            tool.start();
            QVERIFY(tool.waitForStarted());
            QThread::usleep(random.bounded(quint32(usual * 1000)));
            if (tool.state() == QProcess::Running) {
                ::kill(pid_t(tool.processId()), SIGKILL);
                ++killed;
            }
            tool.waitForFinished();

            const QByteArray after = readFile(databasePath());
            QVERIFY2(!after.isEmpty(), "the database vanished");
            if (after != before) {
                // The build got to its commit: the file is the whole new one.
                verifyReadable(databasePath());
            }
            verifyReadable(databasePath());
        }
        QVERIFY2(killed > 0, "no build was interrupted");

        // The lock of a killed builder is stale at once; the next build takes it over.
        timer.restart();
        int exitCode = -1;
        QVERIFY(runTool(&exitCode));
        QCOMPARE(exitCode, 0);
        QVERIFY2(timer.elapsed() < 30000, "the next build waited for a dead builder's lock");
        verifyReadable(databasePath());
        QCOMPARE(strayFiles(), QStringList());
    }

    // What a builder killed at the worst moments leaves: a save file that never got to
    // its commit, and a lock file that names no owner because the kill came before its
    // owner was written. The next build clears both and does not wait out the lock; files
    // beside the database that only look alike are none of its business.
    void deadBuildersLeftoversAreCleared_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a save file that never got to its commit is removed") << "crash.db.moxsave-Xq3b9Z" << false << true;
        QTest::newRow("a neighbour with a six-letter suffix stays") << "crash.db.backup" << false << false;
        QTest::newRow("a neighbour with six letters and digits stays") << "crash.db.draft1" << false << false;
        QTest::newRow("a longer name that starts like a save file stays") << "crash.db.moxsave-Xq3b9Z7" << false << false;
        QTest::newRow("another user's file under a save file's name stays") << "crash.db.moxsave-Ab3dEf" << true << false;
    }

    void deadBuildersLeftoversAreCleared()
    {
        QFETCH(QString, name);
        QFETCH(bool, otherUser);
        QFETCH(bool, removed);
        if (otherUser && ::geteuid() != 0) {
            QSKIP("files of another user are made with chown, which needs root");
        }
        const QString leftover = MoxTest::databasePath(name);
        QVERIFY(MoxTest::writeFile(leftover, "half a database"));
        const auto removeLeftover = qScopeGuard([&] {
            QFile::remove(leftover);
        });
        if (otherUser) {
            QVERIFY(::chown(QFile::encodeName(leftover).constData(), 65534, 65534) == 0);
        }
        const QString lockFile = databasePath() + QStringLiteral(".lock");
        QVERIFY(MoxTest::writeFile(lockFile, QByteArray()));
        const timeval old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        QCOMPARE(::utimes(QFile::encodeName(lockFile).constData(), old), 0);
        QCOMPARE(strayFiles(), QStringList{name});

        QElapsedTimer timer;
        timer.start();
        int exitCode = -1;
        QByteArray output;
        QVERIFY(runTool(&exitCode, &output));
        QVERIFY2(exitCode == 0, output.constData());
        QVERIFY2(timer.elapsed() < 30000, "the build waited for a lock that names no owner");
        QCOMPARE(QFileInfo::exists(leftover), !removed);
        QFile::remove(leftover);
        QCOMPARE(strayFiles(), QStringList());
        verifyReadable(databasePath());
    }

    // A write that fails (the file size limit stands for a full disk) cancels the save
    // file: the tool reports the failure and the old database stays as it was.
    void failedWriteKeepsTheOldDatabase()
    {
        const QByteArray before = readFile(databasePath());
        const ino_t inode = inodeOf(databasePath());
        QVERIFY(MoxTest::writeFile(MoxTest::rootPath() + QStringLiteral("/data-dirs/1/applications/org.example.Big.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Big\nExec=big\nComment=" + QByteArray(8192, 'b') + "\n"));
        QProcess tool;
        prepare(tool);
        tool.setChildProcessModifier([] {
            // Past the limit a write fails with EFBIG instead of killing the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        tool.start();
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tool.exitCode() != 0, tool.readAll().constData());
        QCOMPARE(inodeOf(databasePath()), inode);
        QCOMPARE(readFile(databasePath()), before);
        verifyReadable(databasePath());
        QCOMPARE(strayFiles(), QStringList());
        QFile::remove(MoxTest::rootPath() + QStringLiteral("/data-dirs/1/applications/org.example.Big.desktop"));
    }

    void readOnlyDatabaseIsReplaced()
    {
        const ino_t inode = inodeOf(databasePath());
        QVERIFY(QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        int exitCode = -1;
        QVERIFY(runTool(&exitCode));
        QCOMPARE(exitCode, 0);
        QVERIFY(inodeOf(databasePath()) != inode);
        verifyReadable(databasePath());
    }
};

MOX_TEST_MAIN(TestMoxCrashSafety)
#include "tst_moxcrashsafety.moc"
