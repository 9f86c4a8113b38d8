#ifndef MOXWRITEWATCH_P_H
#define MOXWRITEWATCH_P_H

#include <QStringList>

/**
 * Files rewritten in place in watched directories, for freshness checks that run
 * without an event loop.
 *
 * A desktop file rewritten in place (opened, truncated, written) changes no directory's
 * time, so the directory stamps that reveal new, removed and renamed files miss it, and
 * a stamp of every file at every check would cost a stat per application. Instead the
 * directories are watched, once per process, for files written and closed (inotify's
 * IN_CLOSE_WRITE); a check reads what arrived without blocking. Only names of desktop,
 * directory and menu files are kept. Where the platform offers no such watch, nothing
 * is ever reported.
 */
namespace MoxWriteWatch
{
/// Watches @p dirs (absolute paths) from now on; directories already watched, missing or
/// unreadable ones cost nothing more. Thread-safe.
void watch(const QStringList &dirs);

/// What the watched directories saw.
struct Written {
    /// The desktop, directory and menu files written and closed since they were last
    /// forgotten, sorted.
    QStringList files;
    /// More happened than the system could queue: any file may have changed. Reported once.
    bool overflowed = false;
};
/// Reads the notifications that arrived, without blocking. Thread-safe.
Written written();
/// Drops @p file from what written() reports, until it is written again.
void forget(const QString &file);
}

#endif
