/*
 * Records which source files were closed after writing in a set of watched directories. watch()
 * registers directories with one inotify descriptor; the kernel queues events there until
 * written() drains them into the shared state and reports it. Files stay reported until forget()
 * takes them out, whereas the overflow flag is cleared by the report that carries it. drain()
 * expects its caller to hold the state's mutex.
 */
#include "moxwritewatch_p.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace
{
// One watch for the whole process: every thread's database instance asks it, and each
// inotify instance counts against a small per-user limit.
struct WriteWatchState {
    QMutex mutex;
    int fd = -2; ///< -2: not opened yet, -1: unavailable
    QHash<int, QString> dirsByWatch;
    QSet<QString> watchedDirs;
    QSet<QString> written;
    bool overflowed = false;

    ~WriteWatchState()
    {
#ifdef Q_OS_LINUX
        if (fd >= 0) {
            ::close(fd);
        }
#endif
    }
};

WriteWatchState &state()
{
    static WriteWatchState instance;
    return instance;
}

bool isSourceName(QStringView name)
{
    // Hidden names are refused, which also leaves out temporary files that begin with a dot.
    if (name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    return name.endsWith(QLatin1String(".desktop")) || name.endsWith(QLatin1String(".directory")) || name.endsWith(QLatin1String(".menu"));
}

#ifdef Q_OS_LINUX
void drain(WriteWatchState &s)
{
    if (s.fd < 0) {
        return;
    }
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
        const ssize_t got = ::read(s.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor does not block, so an empty queue ends the loop here with an error
        // instead of waiting.
        if (got <= 0) {
            return;
        }
        for (const char *p = buffer; p < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + event->len;
            // Handled before any lookup, as an overflow event belongs to no watch.
            if (event->mask & IN_Q_OVERFLOW) {
                s.overflowed = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The directory went away; watched again if a later build stamps it.
                s.watchedDirs.remove(s.dirsByWatch.take(event->wd));
                continue;
            }
            // An event about the watched directory itself carries no name, so its length is 0.
            if ((event->mask & IN_CLOSE_WRITE) && event->len > 0) {
                const QString name = QFile::decodeName(event->name);
                const QString dir = s.dirsByWatch.value(event->wd);
                if (!dir.isEmpty() && isSourceName(name)) {
                    s.written.insert(dir + QLatin1Char('/') + name);
                }
            }
        }
    }
}
#endif
}

namespace MoxWriteWatch
{
void watch(const QStringList &dirs)
{
#ifdef Q_OS_LINUX
    WriteWatchState &s = state();
    const QMutexLocker locker(&s.mutex);
    if (s.fd == -2) {
        s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (s.fd < 0) {
        return;
    }
    for (const QString &dir : dirs) {
        if (s.watchedDirs.contains(dir)) {
            continue;
        }
        const int wd = ::inotify_add_watch(s.fd, QFile::encodeName(dir).constData(), IN_CLOSE_WRITE | IN_ONLYDIR);
        if (wd >= 0) {
            // Recorded only on success, so a directory that could not be watched is tried again by
            // the next call naming it.
            s.watchedDirs.insert(dir);
            s.dirsByWatch.insert(wd, dir);
        }
    }
#else
    Q_UNUSED(dirs)
#endif
}

Written written()
{
    Written result;
#ifdef Q_OS_LINUX
    WriteWatchState &s = state();
    const QMutexLocker locker(&s.mutex);
    drain(s);
    result.files = QStringList(s.written.cbegin(), s.written.cend());
    std::sort(result.files.begin(), result.files.end());
    result.overflowed = std::exchange(s.overflowed, false);
#endif
    return result;
}

void forget(const QString &file)
{
    WriteWatchState &s = state();
    const QMutexLocker locker(&s.mutex);
    // Events still queued are not drained here, so they can bring the file back at the next
    // written().
    s.written.remove(file);
}
}
