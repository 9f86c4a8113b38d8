#include "moxtesthelpers.h"

#include "moxparallel_p.h"
#include "moxsandbox_p.h"
#include "moxshell_p.h"

#include <pwd.h>

#include <atomic>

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
        const int jobs = 4 * MoxParallel::threadCount() + 4;
        for (int j = 0; j < jobs; ++j) {
            outer.append(MoxParallel::Later<int>::start([&done, j] {
                const auto inner = MoxParallel::Later<int>::start([j] {
                    return j * 2;
                }, MoxParallel::Need::Soon);
                std::atomic_int items{0};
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
