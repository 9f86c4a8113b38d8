#ifndef MOXCADEXLOCATION_P_H
#define MOXCADEXLOCATION_P_H

#include <QByteArray>
#include <QString>

#include <memory>

/**
 * Where the database lives.
 *
 * Its own place is MoxCadex::absoluteFilePath(). When the file there cannot be trusted
 * (a link, a pipe, another user's file, one others may write, a directory others may
 * change) or the directory cannot be written (a read-only or missing home, another
 * user's lock), the database is built in a private place instead: a file of the user's
 * runtime directory ($XDG_RUNTIME_DIR/moxcadex6/, 0700), else, for a client, in the
 * memory of the process, where every thread's instance reads the same bytes.
 *
 * A reader opens the newest of these that passes the checks: a build that had to go
 * elsewhere is newer than the file it could not replace, and a later build in the own
 * place is newer again. So no process needs to know why another one chose a place.
 * All functions may be called from any thread.
 */
namespace MoxCadexLocation
{
/// The private file used instead of @p path: the file name of @p path and a short hash
/// of the whole path, in $XDG_RUNTIME_DIR/moxcadex6. Empty when there is no runtime
/// directory of this user's (@p problem then says why).
QString fallbackPath(const QString &path, QString *problem = nullptr);

/// The database built in this process's memory for one database path, shared by the
/// process's threads.
struct MemoryImage {
    std::shared_ptr<const QByteArray> bytes;
    /// Counts the builds kept in memory: 0 before the first.
    quint64 generation = 0;
    /// When it was made (ms since the epoch).
    qint64 madeMSecs = 0;
};
/// The build kept in memory for the database @p path; null bytes when there is none.
MemoryImage memoryImage(const QString &path);
/// Keeps @p bytes as the database @p path in memory, replacing an earlier build (whose
/// readers keep their copy until they let go of it).
void setMemoryImage(const QString &path, const QByteArray &bytes);

/// Records that @p path cannot hold the database, and why (@p problem names what is
/// wrong, "the directory /x is writable by others"), and warns with @p message, once per
/// process for each path.
void reportProblem(const QString &path, const QString &problem, const QString &message);
/// The problem last recorded for @p path in this process; empty when none was.
QString recordedProblem(const QString &path);

/// The directories that must be made, outermost first, for @p dir to exist; empty when it
/// exists. @p problem says why they cannot be: in the way of a file, or a missing home
/// directory (or one above it), which is never made.
QStringList missingDirectories(const QString &dir, QString *problem);

/// Why @p path cannot hold the database, as far as can be told without writing there:
/// its directory missing, untrusted or not writable, or another user's file in its place.
/// Empty when nothing is seen to be wrong.
QString diagnose(const QString &path);
}

#endif
