/*
 * Exercises two reporters of file changes against real files in directories of their own.
 * MoxWriteWatch is asked through static calls and keeps listing finished writes until they are
 * forgotten; MoxDirWatch is an object that announces by signal that a single file was created,
 * changed or deleted. The MoxDirWatch tests attach a receiver and add the path before they touch
 * the disk, then run an event loop so that the signals can arrive. Where a signal is expected they
 * wait up to five seconds and go on as soon as it comes; where none is expected they have to sit
 * out a short fixed time.
 */
#include "moxtesthelpers.h"

#include "moxdirwatch_p.h"
#include "moxwritewatch_p.h"

#include <QSaveFile>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

class MoxDirWatchTest : public QObject
{
    Q_OBJECT

private:
    // Only ever counts up, so a directory name is not used twice in one run.
    int m_counter = 0;
    // Every test watches its own directory, so no test sees another's events.
    QString freshDir()
    {
        const QString dir = MoxTest::rootPath() + QStringLiteral("/watch%1").arg(++m_counter);
        QDir().mkpath(dir);
        return dir;
    }
    // QSaveFile writes to a temporary file and renames it over path on commit, so the name then
    // belongs to a new file and a watch on the old one would see nothing more. If a step fails,
    // commit() is not reached and the old contents stay.
    static bool replaceAtomically(const QString &path, const QByteArray &contents)
    {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
    }
    // Changes the existing file in place, the counterpart of replaceAtomically(). The file is
    // closed when the function returns, so the write is finished before the caller looks for it.
    static bool append(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(contents) == contents.size();
    }

private Q_SLOTS:
    void finishedWritesOfWatchedDirectories()
    {
        const QString watched = freshDir();
        const QString other = freshDir();
        // The same directory is passed twice on purpose; other is left out, and the write to it
        // below must not be reported.
        MoxWriteWatch::watch({watched, watched});
        // Watching a directory twice costs nothing; a new file's write is reported too.
        QVERIFY(MoxTest::writeFile(watched + QStringLiteral("/b.desktop"), "[Desktop Entry]\n"));
        QVERIFY(MoxWriteWatch::written().files.contains(watched + QStringLiteral("/b.desktop")));
        // Without this, b.desktop would still be listed from its first write, and the check below
        // could not tell whether its second write was noticed.
        MoxWriteWatch::forget(watched + QStringLiteral("/b.desktop"));

        QVERIFY(MoxTest::writeFile(watched + QStringLiteral("/b.desktop"), "[Desktop Entry]\nName=B\n"));
        QVERIFY(append(watched + QStringLiteral("/a.menu"), "<Menu/>\n"));
        QVERIFY(MoxTest::writeFile(watched + QStringLiteral("/notes.txt"), "not a source\n"));
        QVERIFY(MoxTest::writeFile(watched + QStringLiteral("/.hidden.desktop"), "\n"));
        QVERIFY(MoxTest::writeFile(other + QStringLiteral("/c.desktop"), "[Desktop Entry]\n"));
        // Files come in the order of their names, although b.desktop was written before a.menu.
        // The text file, the hidden file and the file in the directory that is not watched are
        // missing.
        const QStringList expected{watched + QStringLiteral("/a.menu"), watched + QStringLiteral("/b.desktop")};
        QCOMPARE(MoxWriteWatch::written().files, expected);
        // Reported until forgotten, whoever asks.
        QCOMPARE(MoxWriteWatch::written().files, expected);
        for (const QString &file : expected) {
            MoxWriteWatch::forget(file);
        }
        QCOMPARE(MoxWriteWatch::written().files, QStringList());
        QVERIFY(!MoxWriteWatch::written().overflowed);
    }

    // A path may be added before the file exists, and contains() already knows it then.
    void fileCreated()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        MoxDirWatch watch;
        watch.addFile(path);
        QVERIFY(watch.contains(path));
        QSignalSpy created(&watch, &MoxDirWatch::created);
        // The file arrives by a rename, so the watch has to recognise a name that moves in as well
        // as one that is created by opening it.
        QVERIFY(replaceAtomically(path, "new"));
        QVERIFY(created.wait(5000));
        QCOMPARE(created.first().first().toString(), path);
    }

    void fileCreatedBelowMissingDirectories()
    {
        const QString path = freshDir() + QStringLiteral("/a/b/db");
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy created(&watch, &MoxDirWatch::created);
        // The directories and the file are all made before this thread runs its event loop again,
        // so no notice of a new directory can be acted on before the file is there.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(MoxTest::writeFile(path, "x"));
        QVERIFY(created.wait(5000));
        QCOMPARE(created.first().first().toString(), path);
    }

    void fileCreatedWhileItsDirectoryAppearsStepByStep()
    {
        const QString base = freshDir();
        const QString path = base + QStringLiteral("/a/b/db");
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy created(&watch, &MoxDirWatch::created);
        QVERIFY(QDir().mkpath(base + QStringLiteral("/a")));
        // Runs the event loop, so that each new directory is dealt with before the next one
        // appears. This is the opposite of the test above, where everything appears at once.
        QTest::qWait(100);
        QVERIFY(QDir().mkpath(base + QStringLiteral("/a/b")));
        QTest::qWait(100);
        // A directory on the way to the file is not the file: nothing may be announced yet.
        QVERIFY(created.isEmpty());
        QVERIFY(MoxTest::writeFile(path, "x"));
        QVERIFY(created.wait(5000));
    }

    void atomicReplaceIsDirty()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        QVERIFY(MoxTest::writeFile(path, "one"));
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy dirty(&watch, &MoxDirWatch::dirty);
        QSignalSpy deleted(&watch, &MoxDirWatch::deleted);
        QVERIFY(replaceAtomically(path, "two"));
        QVERIFY(dirty.wait(5000));
        QCOMPARE(dirty.first().first().toString(), path);

        // The watch follows the new file: a second replacement and a change in place are seen too.
        dirty.clear();
        QVERIFY(replaceAtomically(path, "three"));
        QVERIFY(dirty.wait(5000));
        // Lets any further signals of this replacement arrive before the spy is cleared. A late
        // one would otherwise satisfy the wait for the append below.
        QTest::qWait(100);
        dirty.clear();
        QVERIFY(append(path, "more"));
        QVERIFY(dirty.wait(5000));
        // The rename drops the old file, but the path never lacks one, so no replacement may be
        // reported as a deletion.
        QVERIFY(deleted.isEmpty());
    }

    void changeInPlaceIsDirty()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        QVERIFY(MoxTest::writeFile(path, "one"));
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy dirty(&watch, &MoxDirWatch::dirty);
        QVERIFY(append(path, "two"));
        QVERIFY(dirty.wait(5000));
    }

    // The path stays watched after its file is gone: it is announced again without a second
    // addFile().
    void removalIsDeletedAndRecreationCreated()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        QVERIFY(MoxTest::writeFile(path, "one"));
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy deleted(&watch, &MoxDirWatch::deleted);
        QSignalSpy created(&watch, &MoxDirWatch::created);
        QVERIFY(QFile::remove(path));
        QVERIFY(deleted.wait(5000));
        QCOMPARE(deleted.first().first().toString(), path);
        QVERIFY(MoxTest::writeFile(path, "again"));
        QVERIFY(created.wait(5000));
    }

    void otherFilesInTheDirectoryAreQuiet()
    {
        const QString dir = freshDir();
        const QString path = dir + QStringLiteral("/db");
        QVERIFY(MoxTest::writeFile(path, "one"));
        MoxDirWatch watch;
        watch.addFile(path);
        QSignalSpy dirty(&watch, &MoxDirWatch::dirty);
        QSignalSpy created(&watch, &MoxDirWatch::created);
        QVERIFY(MoxTest::writeFile(dir + QStringLiteral("/other"), "x"));
        // An atomic write also creates and renames a temporary file in the watched directory, so
        // several foreign names pass by here.
        QVERIFY(replaceAtomically(dir + QStringLiteral("/other2"), "y"));
        // wait() returns false when the time runs out without a signal, so this line always takes
        // the full half second when it succeeds.
        QVERIFY(!dirty.wait(500));
        QVERIFY(created.isEmpty());
    }

    void addingTwiceDoesNoHarm()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        MoxDirWatch watch;
        watch.addFile(path);
        watch.addFile(path);
        // Another spelling of the same path must lead to the same entry, or the file would be
        // announced once for each spelling.
        watch.addFile(QFileInfo(path).absolutePath() + QStringLiteral("/./db"));
        QSignalSpy created(&watch, &MoxDirWatch::created);
        QVERIFY(MoxTest::writeFile(path, "x"));
        QVERIFY(created.wait(5000));
        // The first signal ends the wait above; this gives a duplicate time to show up before the
        // count.
        QTest::qWait(200);
        QCOMPARE(created.size(), 1);
    }

    void removedFileIsQuiet()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        MoxDirWatch watch;
        watch.addFile(path);
        watch.removeFile(path);
        QVERIFY(!watch.contains(path));
        QSignalSpy created(&watch, &MoxDirWatch::created);
        QVERIFY(MoxTest::writeFile(path, "x"));
        QVERIFY(!created.wait(500));
    }

    void notificationsArriveInTheOwnersThread()
    {
        const QString path = freshDir() + QStringLiteral("/db");
        QThread thread;
        // The object is created without a parent, because QObject refuses to move a child to
        // another thread.
        auto *watch = new MoxDirWatch;
        watch->moveToThread(&thread);
        // Written in the watch's thread and polled in this one, therefore atomic.
        std::atomic<QThread *> seenIn = nullptr;
        // The direct connection runs the function in whichever thread emits. A queued one would
        // always run it in the watch's thread and prove nothing about the emitter.
        connect(watch, &MoxDirWatch::created, watch, [&] {
            seenIn = QThread::currentThread();
        }, Qt::DirectConnection);
        thread.start();
        // addFile() runs in the thread that owns the watch, and the call blocks until the path is
        // watched, so the file below cannot be written too early. The thread must already be
        // running, or the call would wait for ever.
        QMetaObject::invokeMethod(watch, [watch, path] {
            watch->addFile(path);
        }, Qt::BlockingQueuedConnection);
        QVERIFY(MoxTest::writeFile(path, "x"));
        QTRY_VERIFY_WITH_TIMEOUT(seenIn.load() != nullptr, 5000);
        QCOMPARE(seenIn.load(), &thread);
        // Blocking: a queued call still pending when the loop quits would never run.
        QMetaObject::invokeMethod(watch, &QObject::deleteLater, Qt::BlockingQueuedConnection);
        thread.quit();
        QVERIFY(thread.wait(5000));
    }

    void receiverMayDeleteTheWatcher()
    {
        const QString dir = freshDir();
        // Allocated on the heap because the receiver deletes it in the middle of its own signal.
        auto *watch = new MoxDirWatch;
        watch->addFile(dir + QStringLiteral("/a"));
        watch->addFile(dir + QStringLiteral("/b"));
        bool gone = false;
        connect(watch, &MoxDirWatch::created, this, [&] {
            delete watch;
            gone = true;
        });
        // One rename makes both appear in a single directory event.
        QVERIFY(MoxTest::writeFile(dir + QStringLiteral("/tmp/a"), "x"));
        QVERIFY(MoxTest::writeFile(dir + QStringLiteral("/tmp/b"), "x"));
        // Both files are in place before the event loop runs, so the watch may still have the
        // second one to announce when the receiver of the first deletes it. It must then not touch
        // its members again.
        QVERIFY(QFile::rename(dir + QStringLiteral("/tmp/a"), dir + QStringLiteral("/a")));
        QVERIFY(QFile::rename(dir + QStringLiteral("/tmp/b"), dir + QStringLiteral("/b")));
        QTRY_VERIFY_WITH_TIMEOUT(gone, 5000);
    }
};

MOX_TEST_MAIN(MoxDirWatchTest)
#include "tst_moxdirwatch.moc"
