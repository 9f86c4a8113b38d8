/*
 * Takes an exclusive flock() on a named file inside a directory and leaves the holder's process
 * id, application and host in it as text. lock() polls, opening the file anew each round, until it
 * has the lock, meets an error or runs out of time; holder() then supplies the process id for the
 * message. The flock alone decides ownership, and the text is informative. Since unlock() removes
 * the file, a lock counts only while the name still leads to the locked file.
 */
#include "moxlockfile_p.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Duplicates the directory descriptor, so the caller may close its own; a failed duplication shows
// up in lock().
MoxLockFile::MoxLockFile(int dir, const QByteArray &name)
    : m_dir(::fcntl(dir, F_DUPFD_CLOEXEC, 0))
    , m_name(name)
{
}

MoxLockFile::~MoxLockFile()
{
    unlock();
}

// A second call while the lock is held competes with the first: each open has its own flock, even
// within one process.
MoxLockFile::Result MoxLockFile::lock(int waitMSecs, const std::function<void()> &waiting)
{
    m_problem.clear();
    if (!m_dir.isOpen()) {
        m_problem = QStringLiteral("has no directory");
        return Result::Refused;
    }
    // With 0 the deadline has already expired, which still allows one full attempt.
    const QDeadlineTimer deadline(waitMSecs);
    bool announced = false;
    while (true) {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP.
        MoxFileTrust::Fd fd(::openat(m_dir.get(), m_name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.isOpen()) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            struct stat other;
            if ((error == EACCES || error == EPERM) && ::fstatat(m_dir.get(), m_name.constData(), &other, AT_SYMLINK_NOFOLLOW) == 0
                && other.st_uid != ::geteuid()) {
                m_problem = QStringLiteral("belongs to another user (uid %1)").arg(other.st_uid);
            } else {
                m_problem = error == ELOOP ? QStringLiteral("is a symbolic link")
                                           : QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            }
            return Result::Refused;
        }
        struct stat info;
        if (::fstat(fd.get(), &info) != 0) {
            m_problem = QStringLiteral("cannot be examined");
            return Result::Refused;
        }
        if (!S_ISREG(info.st_mode)) {
            m_problem = QStringLiteral("is not a regular file");
            return Result::Refused;
        }
        if (info.st_uid != ::geteuid()) {
            m_problem = QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
            return Result::Refused;
        }
        // Covers an existing file with other permissions as well as a new one whose bits the umask
        // cut.
        if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
            m_problem = QStringLiteral("cannot be made private");
            return Result::Refused;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // The holder before removed the file after this one opened it: the lock on
            // that file guards nothing any more.
            struct stat named;
            if (::fstatat(m_dir.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev
                || named.st_ino != info.st_ino) {
                continue;
            }
            // The holder's process, application and host, as Qt's lock files say it.
            const QByteArray owner = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
            // Emptied only under the lock, so a waiter can't erase the holder's text, and no tail
            // of a longer one remains.
            if (::ftruncate(fd.get(), 0) == 0) {
                [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), owner.constData(), size_t(owner.size()), 0);
            }
            // The lock lasts as long as this descriptor stays open.
            m_fd = std::move(fd);
            return Result::Locked;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_problem = QStringLiteral("cannot be locked (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return Result::Refused;
        }
        if (!announced) {
            announced = true;
            if (waiting) {
                waiting();
            }
        }
        if (deadline.hasExpired()) {
            const qint64 pid = holder();
            const QString seconds = QString::number(waitMSecs / 1000.0);
            m_problem = pid > 0 ? QStringLiteral("was held by process %1 for more than %2 s").arg(pid).arg(seconds)
                                : QStringLiteral("was held by another process for more than %1 s").arg(seconds);
            return Result::Busy;
        }
        // Sleeps at most 100 ms, less near the end: with 30 ms left it sleeps 30, then tries once
        // more.
        QThread::msleep(ulong(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
    }
}

void MoxLockFile::unlock()
{
    // Without this check, an object that never got the lock would remove another holder's file.
    if (!m_fd.isOpen()) {
        return;
    }
    // Removed while still held, so that nobody locks the file after it was let go.
    ::unlinkat(m_dir.get(), m_name.constData(), 0);
    m_fd.reset();
}

// Answers 0 when the file is gone, still empty or doesn't start with a number line; "4242\napp\n"
// gives 4242.
qint64 MoxLockFile::holder() const
{
    MoxFileTrust::Fd fd(::openat(m_dir.get(), m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) {
        return 0;
    }
    char buffer[32];
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer - 1, 0);
    if (n <= 0) {
        return 0;
    }
    buffer[n] = 0;
    return QByteArray(buffer).split('\n').value(0).toLongLong();
}
