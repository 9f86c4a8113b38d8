// Many readers and writers at once: threads that look up, query and list the menu while
// other processes rebuild the database; builders started together; preferred
// applications recorded by two processes while a third program rewrites the file.
//
// The number of rebuild rounds is MOX_STRESS_ROUNDS (3 by default; scripts/stress.sh
// runs 50).

#include "moxe2efixture.h"
#include "moxtestdatabase.h"
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxcadex.h"
#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QLockFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/stat.h>

namespace
{
using MoxTest::toolPath;

// Stresses a shared application database and the user's association file from several threads and
// processes at once. initTestCase() installs the fixture, builds the database and records each
// application's command in expectedExec, which the later tests read as the truth. Reader threads
// run readerLoop() and pass their answers to a shared Verdicts while the builder tool rewrites the
// database; other tests start several builders or recorders as child processes. Children and the
// test process reach the same database through the MOXCADEX variable.
QString appsPath()
{
    return toolPath(QStringLiteral("moxapps"));
}

// Used for the children by toolEnvironment() and for this process by initTestCase(); the two must
// agree, or the readers would look at a file nobody rebuilds.
QString databasePath()
{
    return MoxTest::databasePath(QStringLiteral("concurrent.db"));
}

// The application that comes and goes between rebuilds. It is absent when expectedExec is filled,
// so Verdicts::check() treats it separately.
QString extraApp()
{
    return MoxTest::rootPath() + QStringLiteral("/data-dirs/1/applications/org.example.Extra.desktop");
}

// An unset variable or one that is not a number reads as 0, and that or a negative value falls
// back to 3.
int rounds()
{
    const int n = qEnvironmentVariableIntValue("MOX_STRESS_ROUNDS");
    return n > 0 ? n : 3;
}

// Copies this process's environment, so the children see the same test directories. With debug
// set, the messages of one logging category are let through, which
// buildersStartedTogetherWriteOnce() needs to follow the builders.
QProcessEnvironment toolEnvironment(bool debug = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOXCADEX"), databasePath());
    // Of several matching logging rules the last one wins, so the general "false" has to come
    // before the category that is switched on.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), debug ? QStringLiteral("*=false\nmox.service.cadex.debug=true") : QStringLiteral("*=false"));
    return env;
}

// Waits for the tool and returns false alike for a timeout, a crash and an exit code other than 0.
bool runTool(const QStringList &arguments = {QStringLiteral("--quiet")})
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.start(toolPath(), arguments);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// What every answer must match: the command of each application of the fixture.
QHash<QString, QString> expectedExec;

// Checks one answer; a wrong one is counted with its description.
struct Verdicts {
    // Counts missing answers too, so it shows how much the readers did and not how much they
    // found.
    QAtomicInt answers;
    QAtomicInt wrong;
    // Guards descriptions; the two counters are atomic and need no lock.
    QMutex mutex;
    QStringList descriptions;

    // Called from all reader threads at once. Pass the name that was asked for to have it
    // compared; leave it empty for results of queries and listings, where any known application is
    // a valid answer.
    void check(const MoxServicePtr &service, const QString &asked = QString())
    {
        answers.ref();
        // Finding nothing is not an error here, since an application may be absent at that moment;
        // what counts as wrong is a record with another application's content.
        if (!service) {
            return;
        }
        const QString name = service->desktopEntryName();
        QString problem;
        if (!asked.isEmpty() && name != asked) {
            problem = QStringLiteral("asked for %1, got %2").arg(asked, name);
        } else if (name == QLatin1String("org.example.Extra")) {
            // The command carries the number of the round that wrote it, "extra 0" or "extra 2",
            // and a reader cannot know which one is current, so just the prefix is compared.
            if (!service->exec().startsWith(QLatin1String("extra "))) {
                problem = QStringLiteral("Extra runs %1").arg(service->exec());
            }
        } else if (!expectedExec.contains(name)) {
            problem = QStringLiteral("unknown application %1").arg(name);
        } else if (service->exec() != expectedExec.value(name)) {
            problem = QStringLiteral("%1 runs %2").arg(name, service->exec());
        }
        if (!problem.isEmpty()) {
            wrong.ref();
            QMutexLocker locker(&mutex);
            // Keeps the first ten descriptions for the failure message, while the counter goes on
            // counting.
            if (descriptions.size() < 10) {
                descriptions.append(problem);
            }
        }
    }
};

// Goes through single lookups, MIME queries and the menu tree until stop is set, so that different
// ways of reading the database overlap with its replacement. The seed gives each thread another
// starting name.
void readerLoop(Verdicts &verdicts, const std::atomic_bool &stop, int seed)
{
    const QStringList names = expectedExec.keys();
    int i = seed;
    while (!stop.load()) {
        // With five names and seed 3 the order is 3, 4, 0, 1, 2 and so on. The list must not be
        // empty, which initTestCase() makes sure of.
        const QString name = names.at(i++ % names.size());
        verdicts.check(MoxService::serviceByDesktopName(name), name);
        verdicts.check(MoxService::serviceByDesktopName(QStringLiteral("org.example.Extra")), QStringLiteral("org.example.Extra"));
        for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(QStringLiteral("text/plain"))) {
            verdicts.check(service);
        }
        verdicts.check(MoxApplicationTrader::preferredService(QStringLiteral("text/html")));
        // The menu may have no root at this moment; the turn then goes on without it.
        if (const MoxServiceGroupPtr root = MoxServiceGroup::root()) {
            for (const MoxCadexEntryPtr &entry : root->entries(true, true, true, false)) {
                // The entries mix sub-menus and applications, so the type test is what makes the
                // cast below valid.
                if (entry && entry->isType(TypeService)) {
                    verdicts.check(MoxServicePtr(static_cast<MoxService *>(entry.data())));
                }
            }
            for (const MoxServiceGroupPtr &group : root->groupEntries()) {
                for (const MoxServicePtr &service : group->serviceEntries()) {
                    verdicts.check(service);
                }
            }
        }
        // i was already raised above, so a full listing happens in one turn out of seven,
        // whichever seed the thread started with.
        if (i % 7 == 0) {
            for (const MoxServicePtr &service : MoxService::allServices()) {
                verdicts.check(service);
            }
        }
    }
    MoxCadex::clearCaches();
}

// Copies the file into maps of group, key and value. The maps do not depend on the MoxConfig, so a
// snapshot stays as it was while other processes change the file.
QMap<QString, QMap<QString, QString>> snapshot(const QString &path)
{
    QMap<QString, QMap<QString, QString>> result;
    const MoxConfig config(path, MoxConfig::SimpleConfig);
    for (const QString &group : config.groupList()) {
        result.insert(group, config.entryMap(group));
    }
    return result;
}

// The one file that the recorders, the foreign writer and setPreferredService() compete for.
QString userAssociations()
{
    return MoxTest::rootPath() + QStringLiteral("/config-home/mimeapps.list");
}

// A process that records @p application as the default of each of @p mimeTypes, @p times over.
QProcess *startRecorder(const QStringList &mimeTypes, const QStringList &applications, int times)
{
    QStringList script;
    for (int i = 0; i < times; ++i) {
        for (const QString &mimeType : mimeTypes) {
            // One command per line, with the application changing from round to round: six rounds
            // of two types give twelve commands. The exit ends the script at the first failure and
            // passes on the tool's exit code.
            script.append(QStringLiteral("\"$1\" default %1 %2 >/dev/null || exit $?").arg(mimeType, applications.at(i % applications.size())));
        }
    }
    auto *process = new QProcess;
    // Error messages have to arrive in the same stream, because the test searches the output for
    // "could not record".
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(toolEnvironment());
    // "sh" becomes $0 and the tool's path $1. The quotes around $1 in the script keep a path with
    // blanks in one piece. The caller owns the returned process.
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script.join(QLatin1Char('\n')), QStringLiteral("sh"), appsPath()});
    return process;
}
}

class TestMoxConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(toolPath()).isExecutable(), "build the moxbuildcadex6 target first");
        QVERIFY(MoxE2E::installFixture());
        // Set before this process looks anything up, so that its first access already goes to the
        // test's database.
        qputenv("MOXCADEX", QFile::encodeName(databasePath()));
        QDir().mkpath(MoxTest::rootPath() + QStringLiteral("/cache-home"));
        QVERIFY(runTool());
        MoxCadex::clearCaches();
        // Read once while nothing else is writing, so these commands can serve as the reference
        // for the concurrent reads.
        for (const MoxServicePtr &service : MoxService::allServices()) {
            expectedExec.insert(service->desktopEntryName(), service->exec());
        }
        MoxCadex::clearCaches();
        // Guards against a fixture that installed little or nothing, with which the readers would
        // have hardly anything to confuse.
        QVERIFY(expectedExec.size() >= 5);
    }

    // Eight threads read while another process rebuilds the file again and again, each
    // time with one application more or less, so that records move between files.
    void readersDuringRebuilds()
    {
        // Lowered from the 1500 set again at the end, so that readers notice a replaced file
        // within a short round. It is changed before the threads start.
        moxcadex_ms_between_checks = 100;
        Verdicts verdicts;
        std::atomic_bool stop{false};
        QList<QThread *> threads;
        for (int t = 0; t < 8; ++t) {
            // verdicts and stop are captured by reference and so have to outlive the threads; t
            // changes with the loop and is copied.
            threads.append(QThread::create([&verdicts, &stop, t] {
                readerLoop(verdicts, stop, t);
            }));
            threads.last()->start();
        }
        // Failures are collected and checked after the threads have ended. A QVERIFY inside the
        // loop would return at once, while the readers still use the local variables.
        bool rebuilt = true;
        for (int round = 0; round < rounds(); ++round) {
            // Even rounds write the application and odd ones remove it. Three rounds therefore end
            // with it present, which is why it is removed once more at the end.
            if (round % 2 == 0) {
                rebuilt &= MoxTest::writeFile(extraApp(), "[Desktop Entry]\nType=Application\nName=Extra\nExec=extra " + QByteArray::number(round) + "\n");
            } else {
                QFile::remove(extraApp());
            }
            rebuilt &= runTool({QStringLiteral("--noincremental"), QStringLiteral("--quiet")});
        }
        stop = true;
        for (QThread *thread : std::as_const(threads)) {
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        QVERIFY(rebuilt);
        // Shows that the readers really ran during the rebuilds; without it, zero wrong answers
        // could mean zero answers.
        QVERIFY(verdicts.answers.loadRelaxed() > 100);
        QVERIFY2(verdicts.wrong.loadRelaxed() == 0, qPrintable(verdicts.descriptions.join(QStringLiteral("; "))));
        QFile::remove(extraApp());
        moxcadex_ms_between_checks = 1500;
    }

    // Four builders started while a fifth holds the lock: once it is free one of them
    // writes, the others find the fresh file, and all succeed.
    void buildersStartedTogetherWriteOnce()
    {
        // With no database present one builder has to write, and the others have something fresh
        // to find.
        QFile::remove(databasePath());
        // Must be the same lock file the tool uses, or the builders would not wait.
        QLockFile held(databasePath() + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        QList<QProcess *> builders;
        for (int i = 0; i < 4; ++i) {
            auto *builder = new QProcess;
            builder->setProcessEnvironment(toolEnvironment(true));
            // Both output channels are read as one, so the log messages searched for below are
            // found whichever channel they use.
            builder->setProcessChannelMode(QProcess::MergedChannels);
            // --verbose: the messages of a quiet build are held back otherwise.
            builder->start(toolPath(), {QStringLiteral("--quiet"), QStringLiteral("--verbose")});
            QVERIFY(builder->waitForStarted());
            builders.append(builder);
        }
        // Each of them announces that it waits for the lock.
        QList<QByteArray> outputs(builders.size());
        // Every builder gets up to 20 seconds of its own. Output is gathered piece by piece
        // because a message may arrive split over two reads. Once this loop is through, all four
        // are known to be waiting, so none can start late and find the work already done.
        for (qsizetype i = 0; i < builders.size(); ++i) {
            const QDeadlineTimer deadline(20000);
            while (!outputs[i].contains("Waiting for already running") && !deadline.hasExpired()) {
                builders[i]->waitForReadyRead(100);
                outputs[i] += builders[i]->readAll();
            }
            QVERIFY2(outputs[i].contains("Waiting for already running"), outputs[i].constData());
        }
        held.unlock();
        int writers = 0;
        for (qsizetype i = 0; i < builders.size(); ++i) {
            QVERIFY(builders[i]->waitForFinished(120000));
            QCOMPARE(builders[i]->exitStatus(), QProcess::NormalExit);
            QCOMPARE(builders[i]->exitCode(), 0);
            // Appended to what was read while waiting, since readAll() hands over a piece of
            // output just once.
            outputs[i] += builders[i]->readAll();
            // Printed by a builder that writes the file; one that finds a fresh database does not
            // print it, so the count gives the number of writes.
            if (outputs[i].contains("Recreating moxcadex file (")) {
                ++writers;
            }
        }
        qDeleteAll(builders);
        QCOMPARE(writers, 1);
        MoxCadex::clearCaches();
        // The database must also be complete: the extra application was removed by the test
        // before, so the number is that of the first build.
        QCOMPARE(MoxService::allServices().size(), expectedExec.size());
        MoxCadex::clearCaches();
    }

    // Two processes record defaults at once while another program keeps rewriting the
    // file (by renaming a new copy over it, without the lock): every key that neither
    // of them touched survives, and the recorders lose nothing of each other's.
    void concurrentChoicesKeepEveryOtherKey_data()
    {
        QTest::addColumn<bool>("foreignWriter");
        QTest::addRow("two recorders") << false;
        QTest::addRow("two recorders and a program rewriting the file") << true;
    }

    void concurrentChoicesKeepEveryOtherKey()
    {
        QFETCH(bool, foreignWriter);
        QVERIFY2(QFileInfo(appsPath()).isExecutable(), "build the moxapps target first");
        QVERIFY(runTool());
        // text/x-chdr sits in the very groups the recorders change, while "Other Program" is a
        // group they have no business with. The values include blanks and semicolons, which a
        // careless rewrite would alter.
        const QByteArray original = "[Default Applications]\ntext/x-chdr=org.example.Notepad.desktop;\n\n"
                                    "[Added Associations]\ntext/x-chdr=org.example.Notepad.desktop;\n\n"
                                    "[Other Program]\nkey-a=1\nkey-b=two words\nkey-c=a;b;c;\n";
        QVERIFY(MoxTest::writeFile(userAssociations(), original));
        // Taken before the recorders start, as it is the measure for what has to survive.
        const auto before = snapshot(userAssociations());

        const QStringList apps{QStringLiteral("org.example.Notepad"), QStringLiteral("org.example.Slides")};
        // The two recorders share no MIME type, so each key has one recorder writing it and its
        // last value can be predicted.
        const QStringList firstTypes{QStringLiteral("text/plain"), QStringLiteral("image/png")};
        const QStringList secondTypes{QStringLiteral("text/html"), QStringLiteral("application/pdf")};
        const int times = 6;
        std::unique_ptr<QProcess> first(startRecorder(firstTypes, apps, times));
        std::unique_ptr<QProcess> second(startRecorder(secondTypes, apps, times));
        // Numbers the added groups, so every rewrite really changes the content of the file.
        int rewrites = 0;
        // Not entered at all without the foreign writer; otherwise it keeps rewriting until both
        // recorders have ended.
        while (foreignWriter && (first->state() != QProcess::NotRunning || second->state() != QProcess::NotRunning)) {
            QFile current(userAssociations());
            QVERIFY(current.open(QIODevice::ReadOnly));
            const QByteArray text = current.readAll() + "\n[Foreign " + QByteArray::number(rewrites) + "]\nk=v\n";
            current.close();
            // QSaveFile writes a temporary file and renames it on commit, so others see either the
            // old or the new content whole. A choice recorded between the read above and this
            // rename is lost, which is the conflict being tested.
            QSaveFile save(userAssociations());
            QVERIFY(save.open(QIODevice::WriteOnly));
            save.write(text);
            QVERIFY(save.commit());
            ++rewrites;
            // These waits do more than pause: no event loop runs here, so they are also what lets
            // state() notice that a process has ended.
            first->waitForFinished(20);
            second->waitForFinished(20);
        }
        for (QProcess *recorder : {first.get(), second.get()}) {
            // waitForFinished() returns false for a process that has already ended, so the state
            // is asked first.
            QVERIFY(recorder->state() == QProcess::NotRunning || recorder->waitForFinished(120000));
        }
        for (QProcess *recorder : {first.get(), second.get()}) {
            const QByteArray output = recorder->readAll();
            // A program that ignores the lock can undo a choice just recorded; the
            // recorder notices and says so, which is all it can do.
            const bool undone = foreignWriter && output.contains("could not record");
            QVERIFY2(recorder->exitCode() == 0 || undone, output.constData());
        }

        const auto after = snapshot(userAssociations());
        // Goes by the earlier snapshot, so added keys and groups are allowed, and a lost or
        // changed one fails.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            for (auto key = it.value().cbegin(); key != it.value().cend(); ++key) {
                QCOMPARE(after.value(it.key()).value(key.key()), key.value());
            }
        }
        if (!foreignWriter) {
            // Without a writer that ignores the lock, the last choice of each wins.
            const QString last = apps.at((times - 1) % apps.size()) + QStringLiteral(".desktop;");
            // With six rounds and two applications the index is (6 - 1) % 2 = 1, so every type has
            // to end up with org.example.Slides.desktop.
            for (const QString &mimeType : firstTypes + secondTypes) {
                QCOMPARE(after.value(QStringLiteral("Default Applications")).value(mimeType), last);
            }
        }
    }

    // Recording a choice writes through a symbolic link to the user's file.
    void recordedChoiceKeepsTheLink()
    {
        QVERIFY(runTool());
        const QString target = MoxTest::rootPath() + QStringLiteral("/home/dotfiles/mimeapps.list");
        QVERIFY(MoxTest::writeFile(target, "[Other Program]\nkey=1\n"));
        // The file left by an earlier test has to go first, because QFile::link does not replace
        // an existing name.
        QFile::remove(userAssociations());
        QVERIFY(QFile::link(target, userAssociations()));
        MoxCadex::clearCaches();
        const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
        QVERIFY(notepad);
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), notepad);
        // Renaming a new file over the path would have turned the link into a plain file.
        QVERIFY(QFileInfo(userAssociations()).isSymLink());
        // Opened by the target's own path and not through the link, which proves that the choice
        // arrived there.
        const MoxConfig config(target, MoxConfig::SimpleConfig);
        QCOMPARE(MoxConfigGroup(&config, QStringLiteral("Default Applications")).readXdgListEntry(QStringLiteral("text/plain")),
                 QStringList{notepad->storageId()});
        // The entry from before must still be there, so the target was extended and not started
        // anew.
        QCOMPARE(MoxConfigGroup(&config, QStringLiteral("Other Program")).readEntry(QStringLiteral("key"), QString()), QStringLiteral("1"));
        MoxCadex::clearCaches();
    }
};

MOX_TEST_MAIN(TestMoxConcurrency)
#include "tst_moxconcurrency.moc"
