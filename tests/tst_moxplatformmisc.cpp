#include "moxtesthelpers.h"

#include "moxsandbox_p.h"
#include "moxshell_p.h"

#include <pwd.h>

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
