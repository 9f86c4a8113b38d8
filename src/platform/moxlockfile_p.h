#ifndef MOXLOCKFILE_P_H
#define MOXLOCKFILE_P_H

#include "moxfiletrust_p.h"

#include <QByteArray>
#include <QString>

#include <functional>

/**
 * A lock file that serialises the writers of one file, held by an flock() on it.
 *
 * The kernel drops the lock with its holder's last descriptor, so the lock of a writer
 * that died is free at once, whatever its file says and however old it is; no guess about
 * stale owners is needed. (Qt's lock files take the same flock(), so a holder of either
 * kind excludes the other.) The file is created 0600 in a directory the caller checked,
 * never through a link, and must belong to this user: another user's file under the name
 * can be neither locked safely nor removed, so it ends the attempt at once.
 *
 * The holder removes the file when it lets go; a waiter that locked a file removed
 * meanwhile notices that the name now means another file and starts again.
 */
class MoxLockFile
{
public:
    enum class Result {
        Locked,
        /// Another process held it for the whole wait.
        Busy,
        /// The name cannot serve as this user's lock (problem() says why).
        Refused,
    };

    /// The lock @p name in the directory @p dir (the lock keeps a descriptor of its own).
    MoxLockFile(int dir, const QByteArray &name);
    /// Lets go of the lock if held.
    ~MoxLockFile();

    /// Takes the lock, waiting at most @p waitMSecs for another holder to let go;
    /// @p waiting runs once when the wait begins.
    Result lock(int waitMSecs, const std::function<void()> &waiting = {});
    /// Removes the file and lets go; nothing when not held.
    void unlock();
    bool isLocked() const { return m_fd.isOpen(); }
    /// Why the last lock() was refused or gave up.
    QString problem() const { return m_problem; }
    /// The process named in the file as its holder (0 when it names none).
    qint64 holder() const;

private:
    MoxLockFile(const MoxLockFile &) = delete;
    MoxLockFile &operator=(const MoxLockFile &) = delete;
    MoxFileTrust::Fd m_dir;
    QByteArray m_name;
    MoxFileTrust::Fd m_fd;
    QString m_problem;
};

#endif
