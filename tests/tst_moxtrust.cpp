// The database among hostile neighbours: another user (uid 65534, made by chown as root)
// plants a database of their own, a link, a pipe or a lock where the user's database
// lives, or a shared directory lets them replace it; the user's own places may be
// missing or unwritable. Every answer must come from a database of the user's own
// making, and where the database's own place cannot be used, from a private one: the
// user's runtime directory, else the client's memory. Rows that could hang or crash a
// client run in a child process.

#include "moxchildrun.h"
#include "moxe2efixture.h"
#include "moxtesthelpers.h"

#include "moxapplicationtrader.h"
#include "moxbuildplacement_p.h"
#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxfiletrust_p.h"
#include "moxlockfile_p.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
constexpr uid_t otherUser = 65534;

QByteArray evilDatabase;


mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

uid_t ownerOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

bool makeDir(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveToOtherUser(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
}

int countContaining(const QStringList &messages, const QString &text)
{
    return int(std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) {
        return m.contains(text);
    }));
}

// The cache directory of one row; the database's name there is predictable from the
// XDG variables, as an attacker would predict it.
QString useCacheDirectory(const QString &dir)
{
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir));
    qunsetenv("MOXCADEX");
    MoxCadex::clearCaches();
    return MoxCadex::absoluteFilePath();
}

// What every client asks; answers of the user's own applications, never the attacker's.
void verifyOwnAnswers()
{
    QVERIFY(!MoxService::serviceByDesktopName(QStringLiteral("evil")));
    const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
    QVERIFY(notepad);
    QCOMPARE(notepad->exec(), QStringLiteral("notepad %F"));
    for (const MoxServicePtr &service : MoxApplicationTrader::queryByMimeType(QStringLiteral("text/plain"))) {
        QVERIFY2(service->desktopEntryName() != QLatin1String("evil"), "another user's application is offered");
    }
    const MoxServicePtr preferred = MoxApplicationTrader::preferredService(QStringLiteral("text/plain"));
    QVERIFY(preferred);
    QVERIFY(preferred->desktopEntryName() != QLatin1String("evil"));
}

enum class Planted { Database, OwnDatabase, Link, Fifo };
enum class FirstCall { HeldServices, Lookup, Availability };
enum class GroupPlace { Cache, Runtime, ConfigLink };
enum class Group { Private, PrivateListingTheUser, Shared, NamedOtherwise, NotPrimary, Unknown };

// The account and group databases as the rows have them: the user "moxuser" and the
// group of the test's own gid (which its directories get), as @p kind makes them.
MoxFileTrust::AccountLookup accountsWith(Group kind)
{
    const gid_t own = ::getegid();
    MoxFileTrust::AccountLookup lookup;
    lookup.user = [kind, own](uid_t, QByteArray *name, gid_t *gid) {
        *name = "moxuser";
        *gid = kind == Group::NotPrimary ? own + 1 : own;
        return kind != Group::Unknown;
    };
    lookup.group = [kind](gid_t, QByteArray *name, QList<QByteArray> *members) {
        *name = kind == Group::NamedOtherwise ? "staff" : "moxuser";
        *members = kind == Group::Shared ? QList<QByteArray>{"alice"}
            : kind == Group::PrivateListingTheUser ? QList<QByteArray>{"moxuser"}
                                                    : QList<QByteArray>{};
        return true;
    };
    return lookup;
}
}

Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(FirstCall)
Q_DECLARE_METATYPE(GroupPlace)
Q_DECLARE_METATYPE(Group)

class TestMoxTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(MoxE2E::installFixture());
        moxcadex_ms_between_checks = 0;

        // The attacker's database: their own application for text/plain, built from
        // the same directories, which then look as they did (so the file seems current).
        const QString apps = MoxTest::path(QStringLiteral("data-dirs/2/applications"));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(apps).constData(), &before), 0);
        QVERIFY(MoxTest::writeFile(apps + QStringLiteral("/evil.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Evil\nExec=evil-payload %f\nMimeType=text/plain;\nInitialPreference=99\n"));
        qputenv("MOXCADEX", QFile::encodeName(MoxTest::path(QStringLiteral("attacker/evil.db"))));
        QVERIFY(MoxE2E::build(false));
        evilDatabase = MoxE2E::readFile(MoxTest::path(QStringLiteral("attacker/evil.db")));
        QVERIFY(evilDatabase.size() > 1000);
        QVERIFY(QFile::remove(apps + QStringLiteral("/evil.desktop")));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(apps).constData(), times, 0), 0);
        qunsetenv("MOXCADEX");
        MoxCadex::clearCaches();
    }

    void cleanup()
    {
        qunsetenv("MOXCADEX");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(MoxTest::path(QStringLiteral("cache-home"))));
        MoxCadex::clearCaches();
    }

    // Something planted at the database's path is never read. Where the user may
    // replace it (a directory of their own), the database is rebuilt there, 0600;
    // where they may not, it is built in the private runtime directory. A link is
    // never written through. One warning names the path and the reason.
    void plantedDatabaseIsNotRead_data()
    {
        QTest::addColumn<int>("dirMode");
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("fallback");

        QTest::newRow("another user's database in a shared directory with the sticky bit")
            << 01777 << Planted::Database << true << 0644 << "it belongs to another user (uid 65534)" << true;
        QTest::newRow("another user's database moved over the user's in a directory others may write")
            << 0777 << Planted::Database << true << 0644 << "the directory %1 is writable by group or others without the sticky bit (mode 0777)" << true;
        QTest::newRow("the user's own database in a directory others may write")
            << 0777 << Planted::OwnDatabase << false << 0600 << "the directory %1 is writable by group or others without the sticky bit (mode 0777)"
            << true;
        QTest::newRow("another user's database made first with mode 0666")
            << 01777 << Planted::Database << true << 0666 << "it belongs to another user (uid 65534)" << true;
        QTest::newRow("the user's own database that others may write")
            << 0755 << Planted::OwnDatabase << false << 0666 << "it is writable by group or others (mode 0666)" << false;
        QTest::newRow("a link to a private file of the user's") << 0755 << Planted::Link << false << 0600 << "it is a symbolic link" << false;
        QTest::newRow("another user's link in a shared directory") << 01777 << Planted::Link << true << 0600 << "it is a symbolic link" << true;
        QTest::newRow("a named pipe") << 0755 << Planted::Fifo << false << 0600 << "it is not a regular file" << false;
    }

    void plantedDatabaseIsNotRead()
    {
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0) {
            QSKIP("files of another user are made with chown, which needs root");
        }
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(int, dirMode);
        QFETCH(Planted, planted);
        QFETCH(int, fileMode);
        QFETCH(QString, reason);
        QFETCH(bool, fallback);

        const QString dir = MoxTest::path(QStringLiteral("rows/%1/cache").arg(QString::fromLatin1(QTest::currentDataTag()).left(40)));
        QVERIFY(makeDir(dir, mode_t(dirMode)));
        const QString path = useCacheDirectory(dir);
        const QString secret = MoxTest::path(QStringLiteral("rows/%1/secret").arg(QString::fromLatin1(QTest::currentDataTag()).left(40)));
        const QByteArray secretBytes = "token=s3cret\n";
        switch (planted) {
        case Planted::Database:
        case Planted::OwnDatabase:
            QVERIFY(MoxTest::writeFile(path, evilDatabase));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
            break;
        case Planted::Link:
            QVERIFY(MoxTest::writeFile(secret, secretBytes));
            QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
            QVERIFY(QFile::link(secret, path));
            break;
        case Planted::Fifo:
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        }
        if (otherOwner) {
            QVERIFY(giveToOtherUser(path));
        }
        const mode_t plantedMode = modeOf(path);

        MoxTest::MessageLog log("mox.service.cadex");
        verifyOwnAnswers();
        if (planted == Planted::Link) {
            QCOMPARE(MoxE2E::readFile(secret), secretBytes);
            QCOMPARE(modeOf(secret) & 07777, mode_t(0600));
        }
        reason.replace(QLatin1String("%1"), dir);
        const QString expected = QStringLiteral("Not reading the database %1: %2").arg(path, reason);
        QVERIFY2(countContaining(log.messages(), expected) == 1, qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(countContaining(log.messages(), path + QLatin1Char(':')), 1);

        if (fallback) {
            QCOMPARE(MoxCadex::currentFilePath(), MoxCadex::fallbackFilePath());
            QVERIFY(MoxCadex::currentFilePath().startsWith(MoxTest::path(QStringLiteral("runtime/moxcadex6/"))));
            // Said of the file or the directory, by name.
            QVERIFY2(MoxCadex::fallbackReason().endsWith(reason.mid(reason.indexOf(QLatin1Char(' ')))), qPrintable(MoxCadex::fallbackReason()));
            // What was planted stays as it was: the user could not replace it.
            QCOMPARE(modeOf(path), plantedMode);
        } else {
            QCOMPARE(MoxCadex::currentFilePath(), path);
            QVERIFY(MoxCadex::fallbackReason().isEmpty());
            QVERIFY(S_ISREG(modeOf(path)));
            QCOMPARE(modeOf(path) & 07777, mode_t(0600));
            QCOMPARE(ownerOf(path), ::geteuid());
        }
        QCOMPARE(modeOf(MoxCadex::currentFilePath()) & 07777, mode_t(0600));
        // The warning is not repeated when the database is opened again.
        MoxCadex::clearCaches();
        verifyOwnAnswers();
        QCOMPARE(countContaining(log.messages(), expected), 1);
    }

    // The database, its lock and the directory made for it are private to the user
    // whatever the umask, and an old file's wider mode is not kept: the database copies
    // the command lines of files that may be private to the user.
    void filesArePrivateWhateverTheUmask()
    {
        const QString dir = MoxTest::path(QStringLiteral("umask/cache"));
        QVERIFY(makeDir(MoxTest::path(QStringLiteral("umask")), 0755));
        const QString path = useCacheDirectory(dir);
        const mode_t saved = ::umask(0);
        const auto restore = qScopeGuard([saved] {
            ::umask(saved);
        });
        QVERIFY(MoxE2E::build(false));
        QCOMPARE(modeOf(dir) & 07777, mode_t(0700));
        QCOMPARE(modeOf(path) & 07777, mode_t(0600));

        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QVERIFY(MoxE2E::build(false));
        QCOMPARE(modeOf(path) & 07777, mode_t(0600));

        const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dirFd >= 0);
        {
            MoxLockFile lock(dirFd, "private.lock");
            QCOMPARE(lock.lock(0), MoxLockFile::Result::Locked);
            QCOMPARE(modeOf(dir + QStringLiteral("/private.lock")) & 07777, mode_t(0600));
        }
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/private.lock")));
        ::close(dirFd);
    }

    // A lock that the user cannot remove, or one held on and on, ends the wait in bounded
    // time: the client answers from a build of its own, in the private place, and says
    // so once.
    void lockThatIsNeverLetGo_data()
    {
        QTest::addColumn<bool>("otherUsers");
        QTest::newRow("a lock file left by another user") << true;
        QTest::newRow("a lock held by a process that never lets go") << false;
    }

    void lockThatIsNeverLetGo()
    {
        QFETCH(bool, otherUsers);
        if (otherUsers && ::geteuid() != 0) {
            QSKIP("files of another user are made with chown, which needs root");
        }
        const QString dir = MoxTest::path(QStringLiteral("locks/%1").arg(otherUsers ? QStringLiteral("other") : QStringLiteral("held")));
        QVERIFY(makeDir(dir, 01777));
        const QString path = useCacheDirectory(dir);
        const QString lockPath = path + QStringLiteral(".lock");
        const int savedWait = moxbuildcadex_lock_wait_msecs;
        moxbuildcadex_lock_wait_msecs = 1500;
        const auto restore = qScopeGuard([savedWait] {
            moxbuildcadex_lock_wait_msecs = savedWait;
        });

        std::unique_ptr<MoxLockFile> holder;
        int dirFd = -1;
        if (otherUsers) {
            QVERIFY(MoxTest::writeFile(lockPath, QByteArray::number(QCoreApplication::applicationPid()) + "\nmoxbuildcadex6\nhost\n"));
            QVERIFY(giveToOtherUser(lockPath));
        } else {
            dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            holder = std::make_unique<MoxLockFile>(dirFd, QFile::encodeName(QFileInfo(lockPath).fileName()));
            QCOMPARE(holder->lock(0), MoxLockFile::Result::Locked);
        }

        MoxTest::MessageLog log("mox.service.cadex");
        QElapsedTimer timer;
        timer.start();
        verifyOwnAnswers();
        QVERIFY2(timer.elapsed() < 30000, "the client waited for a lock that is never let go");
        QCOMPARE(MoxCadex::currentFilePath(), MoxCadex::fallbackFilePath());
        const QString why = otherUsers ? QStringLiteral("its lock %1 belongs to another user (uid 65534)").arg(lockPath)
                                       : QStringLiteral("its lock %1 was held by process %2 for more than 1.5 s").arg(lockPath).arg(QCoreApplication::applicationPid());
        QCOMPARE(MoxCadex::fallbackReason(), why);
        QCOMPARE(countContaining(log.messages(), why), 1);
        QCOMPARE(countContaining(log.messages(), path), 1);

        // Later lookups answer from the private build without waiting again.
        timer.restart();
        MoxCadex::clearCaches();
        verifyOwnAnswers();
        QVERIFY(timer.elapsed() < 1500);
        QCOMPARE(countContaining(log.messages(), why), 1);
        holder.reset();
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }

    // A cache directory that cannot be made or written: the database is built in the
    // user's runtime directory, else in the client's memory, and read from there; a
    // missing home directory is never made.
    void unwritableCacheDirectory_data()
    {
        QTest::addColumn<QString>("cache");
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the cache directory's place is taken by a file")
            << "blocked/file/cache" << true << "the directory %1/blocked/file/cache cannot be created (Not a directory)";
        QTest::newRow("the home directory does not exist") << "" << true << "the home directory %1/no-home does not exist";
        QTest::newRow("no runtime directory either: kept in memory")
            << "blocked/file/cache" << false << "the directory %1/blocked/file/cache cannot be created (Not a directory)";
        QTest::newRow("a read-only cache directory") << "read-only" << true << "the directory %1/read-only is not writable (Permission denied)";
    }

    void unwritableCacheDirectory()
    {
        QFETCH(QString, cache);
        QFETCH(bool, runtime);
        QFETCH(QString, reason);
        static int row = 0;
        const QString base = MoxTest::path(QStringLiteral("unwritable/%1").arg(++row));
        QVERIFY(QDir().mkpath(base));
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
        });
        if (cache.isEmpty()) {
            qputenv("HOME", QFile::encodeName(base + QStringLiteral("/no-home")));
            qunsetenv("XDG_CACHE_HOME");
            qunsetenv("MOXCADEX");
            MoxCadex::clearCaches();
        } else {
            if (cache == QLatin1String("read-only")) {
                if (::geteuid() == 0) {
                    QSKIP("root may write into a read-only directory");
                }
                QVERIFY(makeDir(base + QStringLiteral("/read-only"), 0555));
            } else {
                QVERIFY(MoxTest::writeFile(base + QStringLiteral("/blocked/file"), "in the way"));
            }
            useCacheDirectory(base + QLatin1Char('/') + cache);
        }
        const QString runtimeDir = base + QStringLiteral("/runtime");
        if (runtime) {
            QVERIFY(makeDir(runtimeDir, 0700));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        MoxCadex::clearCaches();
        const QString path = MoxCadex::absoluteFilePath();

        MoxTest::MessageLog log("mox.service.cadex");
        verifyOwnAnswers();
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/no-home")));
        const QString why = reason.arg(base);
        QCOMPARE(MoxCadex::fallbackReason(), why);
        QVERIFY2(countContaining(log.messages(), QStringLiteral("The database cannot be kept at %1: %2").arg(path, why)) == 1,
                 qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(countContaining(log.messages(), path), 1);
        if (runtime) {
            QVERIFY(!MoxCadex::isInMemory());
            QCOMPARE(MoxCadex::currentFilePath(), MoxCadex::fallbackFilePath());
            QVERIFY(MoxCadex::currentFilePath().startsWith(runtimeDir + QStringLiteral("/moxcadex6/")));
            QCOMPARE(modeOf(runtimeDir + QStringLiteral("/moxcadex6")) & 07777, mode_t(0700));
        } else {
            QVERIFY(MoxCadex::isInMemory());
            QVERIFY(MoxCadex::currentFilePath().isEmpty());
            // Every thread's instance reads the build kept in memory.
            bool inMemory = false;
            bool found = false;
            QThread *thread = QThread::create([&] {
                inMemory = MoxCadex::isInMemory();
                found = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad")) != nullptr;
            });
            thread->start();
            QVERIFY(thread->wait(60000));
            delete thread;
            QVERIFY(inMemory);
            QVERIFY(found);
        }

        // A new application is noticed in the private place as anywhere.
        const QString late = MoxTest::path(QStringLiteral("data-dirs/1/applications/org.example.Late.desktop"));
        QVERIFY(MoxTest::writeFile(late, "[Desktop Entry]\nType=Application\nName=Late\nExec=late\n"));
        const auto removeLate = qScopeGuard([&] {
            QFile::remove(late);
        });
        QTRY_VERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Late")));
        QCOMPARE(countContaining(log.messages(), path), 1);
    }

    // Where every user has a private group and a umask of 002, the user's directories are
    // writable by that group, which nobody else belongs to: such a directory holds the
    // database, its lock, the private place and followed links as a 0755 one would. A
    // group anybody else may be in is refused as before.
    void groupWritableDirectories_data()
    {
        QTest::addColumn<GroupPlace>("place");
        QTest::addColumn<Group>("group");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a cache directory of the user's private group") << GroupPlace::Cache << Group::Private << true;
        QTest::newRow("a cache directory of a private group that lists the user")
            << GroupPlace::Cache << Group::PrivateListingTheUser << true;
        QTest::newRow("a cache directory of a group with other members") << GroupPlace::Cache << Group::Shared << false;
        QTest::newRow("a cache directory of a group named otherwise") << GroupPlace::Cache << Group::NamedOtherwise << false;
        QTest::newRow("a cache directory of a group that is not the user's primary one") << GroupPlace::Cache << Group::NotPrimary << false;
        QTest::newRow("a cache directory when the user's account cannot be looked up") << GroupPlace::Cache << Group::Unknown << false;
        QTest::newRow("a runtime directory of the user's private group") << GroupPlace::Runtime << Group::Private << true;
        QTest::newRow("a runtime directory of a group with other members") << GroupPlace::Runtime << Group::Shared << false;
        QTest::newRow("a link in a configuration directory of the user's private group") << GroupPlace::ConfigLink << Group::Private << true;
        QTest::newRow("a link in a configuration directory of a group with other members")
            << GroupPlace::ConfigLink << Group::Shared << false;
    }

    void groupWritableDirectories()
    {
        QFETCH(GroupPlace, place);
        QFETCH(Group, group);
        QFETCH(bool, accepted);
        static int row = 0;
        const QString base = MoxTest::path(QStringLiteral("groups/%1").arg(++row));
        const QString dir = base + QStringLiteral("/dir");
        QVERIFY(makeDir(dir, 0775));
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), uid_t(-1), ::getegid()), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0775), 0);
        MoxFileTrust::setAccountLookup(accountsWith(group));
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            MoxFileTrust::setAccountLookup({});
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
            qputenv("XDG_CONFIG_HOME", savedConfig);
        });
        const QString refused = QStringLiteral("the directory %1 is writable by group or others without the sticky bit (mode 0775)").arg(dir);

        MoxTest::MessageLog log("mox.service.cadex");
        switch (place) {
        case GroupPlace::Cache: {
            const QString path = useCacheDirectory(dir);
            verifyOwnAnswers();
            if (accepted) {
                QCOMPARE(MoxCadex::currentFilePath(), path);
                QVERIFY(MoxCadex::fallbackReason().isEmpty());
                QCOMPARE(modeOf(path) & 07777, mode_t(0600));
                QVERIFY2(countContaining(log.messages(), dir) == 0, qPrintable(log.messages().join(QLatin1Char('\n'))));
            } else {
                QCOMPARE(MoxCadex::currentFilePath(), MoxCadex::fallbackFilePath());
                QCOMPARE(MoxCadex::fallbackReason(), refused);
                QCOMPARE(countContaining(log.messages(), refused), 1);
            }
            break;
        }
        case GroupPlace::Runtime:
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
            if (accepted) {
                QVERIFY(MoxCadex::fallbackFilePath().startsWith(dir + QStringLiteral("/moxcadex6/")));
            } else {
                QVERIFY(MoxCadex::fallbackFilePath().isEmpty());
            }
            break;
        case GroupPlace::ConfigLink: {
            // The link of a dotfile manager, into a directory of the user's elsewhere.
            const QString target = base + QStringLiteral("/dotfiles/mimeapps.list");
            QVERIFY(MoxTest::writeFile(target, "[Default Applications]\n"));
            QVERIFY(QFile::link(target, dir + QStringLiteral("/mimeapps.list")));
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir));
            const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
            QVERIFY(notepad);
            MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), notepad);
            QVERIFY(QFileInfo(dir + QStringLiteral("/mimeapps.list")).isSymLink());
            QCOMPARE(MoxE2E::readFile(target).contains("text/plain=org.example.Notepad.desktop"), accepted);
            const QString notFollowed = QStringLiteral("lies in %1, a directory that is not the user's alone").arg(dir);
            // (Said at each attempt to write the file.)
            QVERIFY2((countContaining(log.messages(), notFollowed) > 0) != accepted, qPrintable(log.messages().join(QLatin1Char('\n'))));
            break;
        }
        }
    }

    // Links planted as the user's association files in a shared configuration directory
    // lead nowhere: recording a default writes none of the files they point at, and says
    // why. (The user's own links, as dotfile managers make, are followed: tst_moxconfig.)
    void plantedConfigurationLinksAreNotFollowed()
    {
        if (::geteuid() != 0) {
            QSKIP("links of another user are made with lchown, which needs root");
        }
        const QString shared = MoxTest::path(QStringLiteral("shared-config"));
        QVERIFY(makeDir(shared, 01777));
        const QString profile = MoxTest::path(QStringLiteral("home/.profile"));
        const QString other = MoxTest::path(QStringLiteral("home/notes"));
        QVERIFY(MoxTest::writeFile(profile, "export PATH=$HOME/bin:$PATH\n"));
        QVERIFY(MoxTest::writeFile(other, "my notes\n"));
        QVERIFY(QFile::link(profile, shared + QStringLiteral("/mimeapps.list")));
        QVERIFY(QFile::link(other, shared + QStringLiteral("/filetypesrc")));
        QVERIFY(giveToOtherUser(shared + QStringLiteral("/mimeapps.list")));
        QVERIFY(giveToOtherUser(shared + QStringLiteral("/filetypesrc")));
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(shared));
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CONFIG_HOME", savedConfig);
        });

        const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
        QVERIFY(notepad);
        MoxTest::MessageLog log("mox.service.cadex");
        MoxApplicationTrader::setPreferredService(QStringLiteral("text/plain"), notepad);
        QCOMPARE(MoxE2E::readFile(profile), QByteArray("export PATH=$HOME/bin:$PATH\n"));
        QCOMPARE(MoxE2E::readFile(other), QByteArray("my notes\n"));
        QVERIFY(QFileInfo(shared + QStringLiteral("/mimeapps.list")).isSymLink());
        QVERIFY(QFileInfo(shared + QStringLiteral("/filetypesrc")).isSymLink());
        for (const char *name : {"mimeapps.list", "filetypesrc"}) {
            const QString message = QStringLiteral("Not writing %1/%2 because it is a symbolic link of another user (uid 65534)").arg(shared, QLatin1String(name));
            QVERIFY2(countContaining(log.messages(), message) >= 1, qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
    }

    // Read into the process's own memory, a database that shrinks afterwards takes no
    // bytes from under a service that reads its record later. (The mapping, the usual
    // way, only serves files that nobody but the user can change.)
    void copiedDatabaseSurvivesTruncation()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        const QString path = MoxTest::path(QStringLiteral("copy/db"));
        qputenv("MOXCADEX", QFile::encodeName(path));
        QVERIFY(MoxE2E::build(false));
        MoxCadex::self()->d->setStrategyFromString(QStringLiteral("copy"));
        const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
        QVERIFY(notepad);
        QVERIFY(MoxCadex::self()->d->mappedData);
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 0), 0);
        QCOMPARE(notepad->exec(), QStringLiteral("notepad %F"));
        QCOMPARE(notepad->mimeTypes(), (QStringList{QStringLiteral("text/plain"), QStringLiteral("text/x-csrc")}));
        QCOMPARE(notepad->genericName(), QStringLiteral("Text Editor"));
        QVERIFY(MoxService::allServices().size() >= 5);
    }

    // A process of the user's cuts the mapped database in place, under a client that
    // holds services read from it. Nothing reads the mapping again: a held service
    // answers what it had decoded and empty for the rest, the corruption is said once,
    // and lookups answer from a rebuilt database.
    void mappedDatabaseCutInPlace_data()
    {
        QTest::addColumn<FirstCall>("first");
        QTest::addColumn<int>("cut");
        QTest::newRow("held services asked after the file was cut to nothing") << FirstCall::HeldServices << 0;
        QTest::newRow("held services asked after the file was cut to its version") << FirstCall::HeldServices << 4;
        QTest::newRow("a lookup after the file was cut to its version") << FirstCall::Lookup << 4;
        QTest::newRow("the availability asked after the file was cut to nothing") << FirstCall::Availability << 0;
    }

    void mappedDatabaseCutInPlace()
    {
        if (MoxChildRun::inParent()) {
            return;
        }
        QFETCH(FirstCall, first);
        QFETCH(int, cut);
        static int row = 0;
        const QString path = MoxTest::path(QStringLiteral("cut/%1/db").arg(++row));
        qputenv("MOXCADEX", QFile::encodeName(path));
        // An application with an action: its fields wait in the record until first asked.
        const QString cutter = MoxTest::path(QStringLiteral("data-dirs/1/applications/org.example.Cutter.desktop"));
        QVERIFY(MoxTest::writeFile(cutter, "[Desktop Entry]\nType=Application\nName=Cutter\nGenericName=Trimmer\nExec=cutter %u\n"
                                           "Icon=cutter\nCategories=Utility;\nMimeType=text/plain;\nActions=trim;\n\n"
                                           "[Desktop Action trim]\nName=Trim\nExec=cutter --trim\n"));
        const auto removeCutter = qScopeGuard([&] {
            QFile::remove(cutter);
        });
        QVERIFY(MoxE2E::build(false));
        // Each row stands for a client of its own, which may rebuild once for corruption.
        MoxCadex::self()->d->errorFlagged = false;

        const MoxServicePtr notepad = MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad"));
        const MoxServicePtr held = MoxService::serviceByDesktopName(QStringLiteral("org.example.Cutter"));
        QVERIFY(notepad);
        QVERIFY(held);
        QVERIFY(MoxCadex::self()->d->mappedData);
        QVERIFY(!MoxCadex::self()->d->privateBytes);
        QCOMPARE(notepad->exec(), QStringLiteral("notepad %F"));
        QCOMPARE(notepad->genericName(), QStringLiteral("Text Editor"));
        // Calls that check the file once for many services leave the held ones to check
        // by themselves.
        QVERIFY(!MoxServiceGroup::root()->entries(true, true).isEmpty());
        QVERIFY(!MoxApplicationTrader::query([](const MoxServicePtr &) {
                     return true;
                 }).isEmpty());
        const qint64 size = QFileInfo(path).size();

        MoxTest::MessageLog log("mox.service.cadex");
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), cut), 0);
        switch (first) {
        case FirstCall::HeldServices:
            break;
        case FirstCall::Lookup:
            QVERIFY(MoxService::serviceByDesktopName(QStringLiteral("org.example.Notepad")));
            break;
        case FirstCall::Availability:
            QVERIFY(MoxCadex::isAvailable());
            break;
        }

        // What was decoded before the cut stays; nothing else is read from the file.
        QCOMPARE(notepad->exec(), QStringLiteral("notepad %F"));
        QCOMPARE(notepad->genericName(), QStringLiteral("Text Editor"));
        QCOMPARE(held->name(), QStringLiteral("Cutter"));
        QCOMPARE(held->desktopEntryName(), QStringLiteral("org.example.Cutter"));
        QVERIFY(held->entryPath().endsWith(QLatin1String("org.example.Cutter.desktop")));
        QVERIFY(held->exec().isEmpty());
        QVERIFY(held->icon().isEmpty());
        QVERIFY(held->genericName().isEmpty());
        QVERIFY(held->untranslatedName().isEmpty());
        QVERIFY(held->comment().isEmpty());
        QVERIFY(held->keywords().isEmpty());
        QVERIFY(held->categories().isEmpty());
        QVERIFY(held->mimeTypes().isEmpty());
        QVERIFY(held->actions().isEmpty());
        QVERIFY(!held->property(QStringLiteral("Exec"), QMetaType::QString).isValid());
        QVERIFY(held->property<QString>(QStringLiteral("Icon")).isEmpty());
        QVERIFY(!held->noDisplay());

        // The next calls answer from a database built again.
        const MoxServicePtr again = MoxService::serviceByDesktopName(QStringLiteral("org.example.Cutter"));
        QVERIFY(again);
        QCOMPARE(again->exec(), QStringLiteral("cutter %u"));
        QCOMPARE(again->actions().size(), 1);
        QCOMPARE(again->actions().first().exec(), QStringLiteral("cutter --trim"));
        QCOMPARE(QFileInfo(path).size(), size);
        QVERIFY(MoxApplicationTrader::preferredService(QStringLiteral("text/plain")));
        QVERIFY(MoxService::allServices().size() >= 5);
        QVERIFY(MoxServiceGroup::root());
        const QString said = QStringLiteral("The database %1 was cut to %2 of its %3 bytes while it was read").arg(path).arg(cut).arg(size);
        QVERIFY2(countContaining(log.messages(), said) == 1, qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(countContaining(log.messages(), QStringLiteral("ERROR: MoxCadex database corruption!")), 1);
    }
};

MOX_TEST_MAIN(TestMoxTrust)
#include "tst_moxtrust.moc"
