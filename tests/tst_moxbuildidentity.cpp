// A database is a function of its source files: after any change, an incremental build
// on several threads gives the bytes that a full build of the same files gives on one
// (the build time aside), whatever the incremental build could reuse.

#include "moxe2efixture.h"
#include "moxtesthelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

#include <functional>

namespace
{
// Enough applications that every step of a build runs on several threads.
constexpr int generatedApps = 150;

QByteArray generatedApp(int i, const QByteArray &name)
{
    const char *types[] = {"text/plain;", "text/x-csrc;text/plain;", "image/png;", "application/pdf;", ""};
    const char *categories[] = {"Utility;", "Game;", "Office;", "Development;Utility;", "Graphics;"};
    QByteArray file = "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=" + name + " (de)\nExec=app" + QByteArray::number(i)
        + " %F\nMimeType=" + types[i % 5] + "\nCategories=" + categories[(i / 5) % 5] + "\n";
    if (i % 7 == 0) {
        file += "Actions=new;\n\n[Desktop Action new]\nName=New\nExec=app" + QByteArray::number(i) + " --new\n";
    }
    return file;
}

// A file time that no build of the test reaches.
QDateTime aheadOfTheBuilds()
{
    return QDateTime(QDate(2099, 1, 1), QTime(0, 0));
}

QString tryExecProgram()
{
    return MoxE2E::path(QStringLiteral("bin/org.example.tried"));
}

QString appFile(int i)
{
    // Some in a vendor sub-directory, some in the second data directory.
    const QString dir = i % 3 == 0 ? QStringLiteral("data-dirs/2/applications/") : QStringLiteral("data-dirs/1/applications/vendor/");
    return MoxE2E::path(dir + QStringLiteral("org.example.Gen%1.desktop").arg(i));
}

void setModified(const QString &file, const QDateTime &time)
{
    QFile f(file);
    if (f.open(QIODevice::ReadWrite)) {
        f.setFileTime(time, QFileDevice::FileModificationTime);
    }
}

// Gives the record of the service whose entry path ends in @p fileName a kind that no
// record has, in place: the file keeps its size and its header.
bool damageServiceRecord(const QString &database, const QString &fileName)
{
    QByteArray bytes = MoxE2E::readFile(database);
    QByteArray encoded;
    for (const QChar c : fileName) {
        encoded.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    for (qsizetype at = bytes.indexOf(encoded); at >= 0; at = bytes.indexOf(encoded, at + 1)) {
        const qsizetype end = at + encoded.size();
        // The path's length stands before it, the record's kind before that.
        for (qsizetype start = at; start >= 8 && end - start < 4096; start -= 2) {
            if (qFromBigEndian<quint32>(bytes.constData() + start - 4) == quint32(end - start)
                && qFromBigEndian<qint32>(bytes.constData() + start - 8) == qint32(TypeService)) {
                qToBigEndian<qint32>(0x63, bytes.data() + start - 8);
                return MoxTest::writeFile(database, bytes);
            }
        }
    }
    return false;
}

using Change = std::function<void()>;
}

Q_DECLARE_METATYPE(Change)

class MoxBuildIdentityTest : public QObject
{
    Q_OBJECT

    // Runs the build tool as a client's rebuild would write the file, on @p threads threads,
    // with the variables of @p extra ("NAME=value") set.
    // @p said, when given, receives what the tool wrote to its error output (it then runs
    // without --quiet, which holds messages back).
    static bool runTool(const QString &database, int threads, bool incremental, const QStringList &extra = {}, QByteArray *said = nullptr)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &variable : extra) {
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        }
        environment.insert(QStringLiteral("MOXCADEX"), database);
        environment.insert(QStringLiteral("MOXSERVICE_THREADS"), QString::number(threads));
        tool.setProcessEnvironment(environment);
        QStringList arguments;
        if (!said) {
            arguments.append(QStringLiteral("--quiet"));
        }
        if (!incremental) {
            arguments.append(QStringLiteral("--noincremental"));
        }
        tool.start(MoxE2E::toolPath(), arguments);
        const bool finished = tool.waitForFinished(120000);
        if (finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) {
            if (said) {
                *said = tool.readAllStandardError();
            }
            return true;
        }
        // What the tool said is the only clue to a failure seen on a loaded machine.
        qWarning().noquote() << "the build tool" << (finished ? "failed with exit code " + QString::number(tool.exitCode()) : QStringLiteral("did not finish"))
                             << "and said:" << QString::fromLocal8Bit(tool.readAllStandardError() + tool.readAllStandardOutput());
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxTest::isolateEnvironment();
        QVERIFY(MoxE2E::installFixture());
        for (int i = 0; i < generatedApps; ++i) {
            QVERIFY(MoxTest::writeFile(appFile(i), generatedApp(i, "Generated " + QByteArray::number(i))));
        }
        setModified(appFile(14), aheadOfTheBuilds());
        // One application is there only while the program its TryExec names is; keys
        // that sort beside TryExec and nearly spell it name programs that never exist.
        QVERIFY(MoxTest::writeFile(tryExecProgram(), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(tryExecProgram(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QByteArray keys;
        for (int i = 0; i < 30; ++i) {
            keys += "X-Example-Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
        }
        QVERIFY(MoxTest::writeFile(appFile(generatedApps + 1), generatedApp(generatedApps + 1, "Tried") + keys
                                       + "TryExe=/nonexistent/tryexe\nTryExec=" + QFile::encodeName(tryExecProgram())
                                       + "\nTryExecs=/nonexistent/tryexecs\nX-TryExec=/nonexistent/x-tryexec\n"));
    }

    void incrementalBuildGivesTheFullBuildsBytes_data()
    {
        QTest::addColumn<Change>("change");
        // Variables that the builds after the change run with.
        QTest::addColumn<QStringList>("environment");
        // Of the incremental build.
        QTest::addColumn<int>("threads");
        const QString menu = MoxE2E::path(QStringLiteral("config-dirs/1/menus/applications.menu"));
        const QString associations = MoxE2E::path(QStringLiteral("config-home/mimeapps.list"));
        QTest::newRow("nothing changed") << Change([] {}) << QStringList() << 4;
        QTest::newRow("a desktop file changed") << Change([] {
            MoxTest::writeFile(appFile(10), generatedApp(10, "Renamed"));
            setModified(appFile(10), QDateTime::currentDateTime().addSecs(-100));
        }) << QStringList() << 4;
        QTest::newRow("nothing changed, rebuilt on one thread") << Change([] {}) << QStringList() << 1;
        QTest::newRow("a desktop file changed, rebuilt on one thread") << Change([] {
            MoxTest::writeFile(appFile(12), generatedApp(12, "Renamed on one thread"));
            setModified(appFile(12), QDateTime::currentDateTime().addSecs(-100));
        }) << QStringList() << 1;
        QTest::newRow("a desktop file added") << Change([] {
            MoxTest::writeFile(appFile(generatedApps), generatedApp(generatedApps, "Added"));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file removed") << Change([] {
            QFile::remove(appFile(20));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file rewritten keeps a time not before the old build") << Change([] {
            // Its time is set back to what it was, ahead of every build: a rewrite in the
            // second in which the old build read the file looks the same.
            MoxTest::writeFile(appFile(14), generatedApp(14, "Rewritten"));
            setModified(appFile(14), aheadOfTheBuilds());
        }) << QStringList() << 4;
        QTest::newRow("only a desktop file's time changed") << Change([] {
            setModified(appFile(30), QDateTime::currentDateTime().addSecs(-200));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file of the user's shadows a system one") << Change([] {
            MoxTest::writeFile(MoxE2E::path(QStringLiteral("data-home/applications/vendor-org.example.Gen40.desktop")), generatedApp(40, "Mine"));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file renamed keeps its time but not its path") << Change([] {
            QFile::rename(appFile(50), MoxE2E::path(QStringLiteral("data-dirs/1/applications/vendor/org.example.Renamed50.desktop")));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file replaced by a link to a changed copy") << Change([] {
            // The stamp is the time of the file the link names.
            const QString copy = MoxE2E::path(QStringLiteral("elsewhere/org.example.Gen61.desktop"));
            QVERIFY(MoxTest::writeFile(copy, generatedApp(61, "Linked")));
            setModified(copy, QDateTime::currentDateTime().addSecs(-100));
            QVERIFY(QFile::remove(appFile(61)));
            QVERIFY(QFile::link(copy, appFile(61)));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file made unreadable") << Change([] {
            QVERIFY(QFile::setPermissions(appFile(62), QFileDevice::WriteOwner));
        }) << QStringList() << 4;
        QTest::newRow("a desktop file moved out of its sub-directory keeps its time but not its storage id") << Change([] {
            QFile::rename(appFile(52), MoxE2E::path(QStringLiteral("data-dirs/1/applications/org.example.Gen52.desktop")));
        }) << QStringList() << 4;
        QTest::newRow("the menu gives the files of a sub-directory a second menu id") << Change([menu] {
            QByteArray text = MoxE2E::readFile(menu);
            // Named first, it gives the unchanged files there their first service.
            text.replace("<DefaultAppDirs/>", "<AppDir>" + QFile::encodeName(MoxE2E::path(QStringLiteral("data-dirs/1/applications/vendor")))
                             + "</AppDir><DefaultAppDirs/>");
            MoxTest::writeFile(menu, text);
        }) << QStringList() << 4;
        QTest::newRow("the program an unchanged file's TryExec names is gone") << Change([] {
            QFile::remove(tryExecProgram());
        }) << QStringList() << 4;
        QTest::newRow("a service record of the old database is damaged") << Change([] {
            QVERIFY(damageServiceRecord(MoxE2E::path(QStringLiteral("cache-home/incremental.db")), QStringLiteral("org.example.Gen5.desktop")));
        }) << QStringList() << 4;
        QTest::newRow("the language changed") << Change([] {}) << QStringList{QStringLiteral("LANG=de_DE.UTF-8")} << 4;
        QTest::newRow("a data directory was added") << Change([] {
            QDir().mkpath(MoxE2E::path(QStringLiteral("data-dirs/3/applications")));
        }) << QStringList{QStringLiteral("XDG_DATA_DIRS=") + qEnvironmentVariable("XDG_DATA_DIRS") + QLatin1Char(':')
                          + MoxE2E::path(QStringLiteral("data-dirs/3"))} << 4;
        QTest::newRow("an association file changed") << Change([associations] {
            QByteArray text = MoxE2E::readFile(associations);
            text += "\n[Default Applications]\nimage/png=vendor-org.example.Gen11.desktop;\n";
            MoxTest::writeFile(associations, text);
        }) << QStringList() << 4;
        QTest::newRow("the menu file changed") << Change([menu] {
            QByteArray text = MoxE2E::readFile(menu);
            text.replace("</Menu>\n", "<Menu><Name>Extra</Name><Include><Category>Game</Category></Include></Menu></Menu>\n");
            MoxTest::writeFile(menu, text);
        }) << QStringList() << 4;
    }

    void incrementalBuildGivesTheFullBuildsBytes()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, environment);
        QFETCH(int, threads);
        const QString incremental = MoxE2E::path(QStringLiteral("cache-home/incremental.db"));
        const QString full = MoxE2E::path(QStringLiteral("cache-home/full.db"));
        QVERIFY(runTool(incremental, 4, false));
        // Stamps have a resolution of seconds: a change in the same second as the first
        // build would look like no change at all.
        QTest::qWait(1100);
        change();
        QVERIFY(runTool(incremental, threads, true, environment));
        QVERIFY(runTool(full, 1, false, environment));
        const QByteArray reused = MoxE2E::readFile(incremental);
        QVERIFY(!reused.isEmpty());
        QVERIFY2(MoxE2E::withoutBuildTime(reused) == MoxE2E::withoutBuildTime(MoxE2E::readFile(full)),
                 "the incremental build differs from a full build of the same files");
    }

    void aDamagedOldRecordIsNamedAndItsFileReadAgain_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("the old services are read on the building thread") << 1;
        QTest::newRow("the old services are read on the pool") << 4;
    }

    // A record the pool cannot read is left to the factory, which warns, on the building
    // thread; the file is read again, so the bytes are those of a full build.
    void aDamagedOldRecordIsNamedAndItsFileReadAgain()
    {
        QFETCH(int, threads);
        const QString incremental = MoxE2E::path(QStringLiteral("cache-home/damaged.db"));
        const QString full = MoxE2E::path(QStringLiteral("cache-home/damaged-full.db"));
        QVERIFY(runTool(incremental, threads, false));
        QVERIFY(damageServiceRecord(incremental, QStringLiteral("org.example.Gen7.desktop")));
        QByteArray said;
        QVERIFY(runTool(incremental, threads, true, {}, &said));
        QVERIFY2(said.contains("MoxServiceFactory: unexpected object entry in MoxCadex database"), said.constData());
        QVERIFY(runTool(full, 1, false));
        QVERIFY2(MoxE2E::withoutBuildTime(MoxE2E::readFile(incremental)) == MoxE2E::withoutBuildTime(MoxE2E::readFile(full)),
                 "the build differs from a full build of the same files");
    }

    void manyServicesGiveTheSameBytesOnAnyThreadCount_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("incremental");
        QTest::newRow("a full build on two threads") << 2 << false;
        QTest::newRow("a full build on four threads") << 4 << false;
        QTest::newRow("an incremental build after a change, on four threads") << 4 << true;
    }

    // More records than are encoded ahead, in more than one batch: some come from the
    // encoding ahead, the rest are encoded while their section is written, and the
    // incremental build copies most of them from the old file. The bytes are the same as
    // those of a build on one thread, which encodes each while it writes it.
    void manyServicesGiveTheSameBytesOnAnyThreadCount()
    {
        QFETCH(int, threads);
        QFETCH(bool, incremental);
        constexpr int many = 700;
        QByteArray comments;
        for (const char *language : {"de", "fr", "es", "it", "nl", "sv", "pl", "cs", "ru", "ja", "zh_CN", "ko", "pt", "fi", "da", "tr"}) {
            comments += QByteArray("Comment[") + language + "]=A longer comment so that a record takes a kilobyte or more, in " + language + "\n";
        }
        QStringList added;
        const auto removeAdded = qScopeGuard([&] {
            for (const QString &file : std::as_const(added)) {
                QFile::remove(file);
            }
        });
        for (int i = generatedApps + 10; i < generatedApps + 10 + many; ++i) {
            added.append(appFile(i));
            QVERIFY(MoxTest::writeFile(added.constLast(), generatedApp(i, "Many " + QByteArray::number(i)) + comments));
        }
        const QString built = MoxE2E::path(QStringLiteral("cache-home/many.db"));
        const QString reference = MoxE2E::path(QStringLiteral("cache-home/many-reference.db"));
        QVERIFY(runTool(built, threads, false));
        if (incremental) {
            QTest::qWait(1100);
            QVERIFY(MoxTest::writeFile(added.at(many / 2), generatedApp(generatedApps + 10 + many / 2, "Changed") + comments));
            QVERIFY(runTool(built, threads, true));
        }
        QVERIFY(runTool(reference, 1, false));
        const QByteArray bytes = MoxE2E::readFile(built);
        QVERIFY(bytes.size() > 1024 * 1024);
        QVERIFY2(MoxE2E::withoutBuildTime(bytes) == MoxE2E::withoutBuildTime(MoxE2E::readFile(reference)),
                 "the build differs from a full build of the same files on one thread");
    }

    // A rebuild stamps a listing's files from their directories, but keeps only so many
    // of those open: files in directories beyond them, changed or not, are told apart
    // as well.
    void filesInManyDirectoriesAreStampedAsInFew()
    {
        constexpr int dirs = 300;
        const QString root = MoxE2E::path(QStringLiteral("data-dirs/2/applications/spread"));
        const auto fileIn = [&root](int i) {
            return root + QStringLiteral("/d%1/org.example.Spread%1.desktop").arg(i, 3, 10, QLatin1Char('0'));
        };
        const auto removeSpread = qScopeGuard([&root] {
            QDir(root).removeRecursively();
        });
        for (int i = 0; i < dirs; ++i) {
            QVERIFY(MoxTest::writeFile(fileIn(i), generatedApp(i, "Spread " + QByteArray::number(i))));
        }
        const QString built = MoxE2E::path(QStringLiteral("cache-home/spread.db"));
        const QString reference = MoxE2E::path(QStringLiteral("cache-home/spread-reference.db"));
        QVERIFY(runTool(built, 4, false));
        QTest::qWait(1100);
        // One in the first directories, one in the last.
        QVERIFY(MoxTest::writeFile(fileIn(3), generatedApp(3, "Changed early")));
        QVERIFY(MoxTest::writeFile(fileIn(dirs - 3), generatedApp(dirs - 3, "Changed late")));
        QVERIFY(runTool(built, 4, true));
        QVERIFY(runTool(reference, 1, false));
        QVERIFY2(MoxE2E::withoutBuildTime(MoxE2E::readFile(built)) == MoxE2E::withoutBuildTime(MoxE2E::readFile(reference)),
                 "the incremental build differs from a full build of the same files");
    }
};

QTEST_GUILESS_MAIN(MoxBuildIdentityTest)
#include "tst_moxbuildidentity.moc"
