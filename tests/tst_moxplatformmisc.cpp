/*
 * Tests home-directory expansion, nested parallel jobs, a save device that falls back to memory,
 * and sandbox detection. The save-device test runs writeSections() once on a memory buffer and
 * once on the device under test, then compares the results, so that function must produce the same
 * bytes on each call. Its data rows vary the buffer size and a process-wide file-size limit to
 * move the point at which writing fails. The limit is put back before the results are checked.
 */
#include "moxtesthelpers.h"

#include "moxfiletrust_p.h"
#include "moxparallel_p.h"
#include "moxsandbox_p.h"
#include "moxsavedevice_p.h"
#include "moxshell_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QTemporaryDir>

#include <pwd.h>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Writes as a database is laid out: a header written first and filled in at the end, and
// sections, each with a header of its own filled in once its body is written, in pieces
// of every size.
void writeSections(QIODevice *device)
{
    QDataStream out(device);
    out << quint64(0) << quint64(0);
    // Starting from 1 on each call makes both the piece lengths and the bytes repeatable, which
    // the comparison of two runs depends on.
    quint32 fill = 1;
    qint64 lastSection = 0;
    for (const int size : {10, 300, 5, 1000, 70, 3}) {
        const qint64 section = device->pos();
        out << quint32(0) << quint32(0);
        for (int written = 0; written < size;) {
            // Piece lengths lie between 1 and 97 and follow the number of bytes written so far.
            // The 10-byte section is written as 2, 4 and 4 bytes: fill is 1, then 3, then 7, and
            // the last piece is cut to what remains.
            const int piece = std::min(size - written, 1 + int(fill % 97));
            QByteArray bytes(piece, Qt::Uninitialized);
            for (char &c : bytes) {
                c = char(fill++ * 2654435761u >> 24);
            }
            out.writeRawData(bytes.constData(), int(bytes.size()));
            written += piece;
        }
        const qint64 end = device->pos();
        // The second section starts at offset 34 and has a 300-byte body, so a 64-byte buffer
        // cannot hold both its header and its end when the header is filled in.
        device->seek(section);
        out << quint32(section) << quint32(end);
        device->seek(end);
        lastSection = section;
    }
    const qint64 end = device->pos();
    device->seek(0);
    out << quint64(lastSection) << quint64(end);
    device->seek(end);
}
}

class MoxPlatformMiscTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tildeExpand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        const QString home = qEnvironmentVariable("HOME");
        QTest::newRow("a lone tilde is the home directory") << "~" << home;
        QTest::newRow("a tilde and slash start below home") << "~/" << home + QStringLiteral("/");
        QTest::newRow("a path below home") << "~/work/dir" << home + QStringLiteral("/work/dir");
        QTest::newRow("an unknown user stays as written") << "~no-such-user-here/x" << "~no-such-user-here/x";
        QTest::newRow("an unknown user alone stays as written") << "~no-such-user-here" << "~no-such-user-here";
        QTest::newRow("a tilde later in the path stays") << "/srv/~/x" << "/srv/~/x";
        QTest::newRow("a relative path stays") << "dir/~x" << "dir/~x";
        QTest::newRow("the empty path stays empty") << "" << "";
        // Without a passwd entry for root the two rows are left out. The home directory is copied
        // at once, because a later getpwnam() call may overwrite the entry.
        if (const passwd *root = getpwnam("root")) {
            const QString rootHome = QString::fromLocal8Bit(root->pw_dir);
            QTest::newRow("a user's home directory") << "~root/x" << rootHome + QStringLiteral("/x");
            QTest::newRow("a user alone is that user's home") << "~root" << rootHome;
        }
    }

    void tildeExpand()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(MoxShell::tildeExpand(path), expected);
    }

    void homeIsTheIsolatedOne()
    {
        QVERIFY(MoxShell::tildeExpand(QStringLiteral("~/x")).startsWith(MoxTest::rootPath()));
    }

    // Jobs that wait for jobs and spread work of their own, more of them than the pool
    // has threads: every wait is for work a pool thread has begun or that the waiting
    // thread does itself, so all of them finish and each piece of work is done once.
    void jobsWaitingForJobsFinishOnASmallPool()
    {
        std::atomic_int done{0};
        QList<MoxParallel::Later<int>> outer;
        // With 8 threads this makes 36 outer jobs, enough to fill the whole pool with jobs that
        // wait for inner ones.
        const int jobs = 4 * MoxParallel::threadCount() + 4;
        for (int j = 0; j < jobs; ++j) {
            outer.append(MoxParallel::Later<int>::start([&done, j] {
                const auto inner = MoxParallel::Later<int>::start([j] {
                    return j * 2;
                }, MoxParallel::Need::Soon);
                std::atomic_int items{0};
                // The counter lives on this job's stack, so forEach() must not return before its
                // 1000 calls are finished; the sum returned below shows whether it did.
                MoxParallel::forEach(1000, [&](int) {
                    ++items;
                }, 1);
                ++done;
                return inner.get() + items.load();
            }, j % 2 ? MoxParallel::Need::Ahead : MoxParallel::Need::Soon));
        }
        for (int j = 0; j < jobs; ++j) {
            QCOMPARE(outer.at(j).get(), j * 2 + 1000);
        }
        QCOMPARE(done.load(), jobs);
    }

    void saveDeviceKeepsEveryByte_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<qint64>("bufferSize");
        QTest::addColumn<qint64>("fileSizeLimit");

        QTest::newRow("without a file the bytes are kept in memory") << false << qint64(64) << qint64(0);
        QTest::newRow("a buffer larger than the file is written out at the commit") << true << qint64(1 << 20) << qint64(0);
        QTest::newRow("headers are filled in within the buffer and in the file") << true << qint64(64) << qint64(0);
        QTest::newRow("writes larger than the buffer go straight to the file") << true << qint64(4) << qint64(0);
        // writeSections() produces 1452 bytes: 16 for the leading header, 48 for six section
        // headers and 1388 of bodies. A limit of 700 therefore falls inside the 1000-byte section.
        QTest::newRow("a file that fails midway gives back what it holds and the rest stays in memory") << true << qint64(64) << qint64(700);
        QTest::newRow("a file that fails at the first write leaves everything in memory") << true << qint64(64) << qint64(1);
        // The buffer has room for all 1452 bytes here, so the same limit is first met in commit().
        QTest::newRow("a file that fails at the commit's last write") << true << qint64(1 << 20) << qint64(700);
    }

    // Whatever happens to the file, the bytes are those a buffer in memory would hold: in
    // the committed file, or in memory with the save file gone.
    void saveDeviceKeepsEveryByte()
    {
        QFETCH(bool, toFile);
        QFETCH(qint64, bufferSize);
        QFETCH(qint64, fileSizeLimit);

        QBuffer expected;
        expected.open(QIODevice::WriteOnly);
        writeSections(&expected);

        QTemporaryDir dir(MoxTest::rootPath() + QStringLiteral("/save-XXXXXX"));
        QVERIFY(dir.isValid());
        const MoxFileTrust::Fd dirFd(::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(dirFd.isOpen());
        std::unique_ptr<MoxFileTrust::SaveFile> file;
        // Without a file the pointer handed to the device stays null.
        if (toFile) {
            file = std::make_unique<MoxFileTrust::SaveFile>();
            QString error;
            QVERIFY2(file->create(dirFd.get(), "db", mode_t(0600), &error), qPrintable(error));
        }
        MoxSaveDevice device(std::move(file), 0, bufferSize);

        // A file-size limit makes the writes beyond it fail.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process. The old limit is kept so that it can be restored after the commit.
        rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (fileSizeLimit > 0) {
            rlimit limited = saved;
            // The hard limit stays as it was, since an unprivileged process could not raise it
            // again.
            limited.rlim_cur = rlim_t(fileSizeLimit);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        writeSections(&device);
        QCOMPARE(device.size(), expected.size());
        const bool committed = device.commit();
        ::setrlimit(RLIMIT_FSIZE, &saved);

        // A limit of 0 stands for none. With 700 against 1452 bytes the save cannot fit, so
        // commit() must return false.
        const bool fits = fileSizeLimit == 0 || fileSizeLimit >= expected.size();
        QCOMPARE(committed, toFile && fits);
        if (committed) {
            QCOMPARE(MoxTest::readFile(dir.filePath(QStringLiteral("db"))), expected.data());
            QVERIFY(device.fileError().isEmpty());
        } else {
            QCOMPARE(device.memoryImage(), expected.data());
            // Keeping the bytes in memory because no file was given is not an error, so an error
            // text is expected just for a failed file.
            QCOMPARE(device.fileError().isEmpty(), !toFile);
            if (toFile) {
                QVERIFY2(device.fileError().contains(QStringLiteral("File too large")), qPrintable(device.fileError()));
            }
        }
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, committed ? QStringList{QStringLiteral("db")} : QStringList());
        // Nothing goes anywhere after the commit.
        if (committed) {
            QCOMPARE(device.write("x", 1), qint64(-1));
        }
    }

    void notInASandbox()
    {
        if (QFileInfo::exists(QStringLiteral("/.flatpak-info"))) {
            QSKIP("running inside a sandbox");
        }
        QVERIFY(!MoxSandbox::isFlatpak());
    }
};

MOX_TEST_MAIN(MoxPlatformMiscTest)
#include "tst_moxplatformmisc.moc"
