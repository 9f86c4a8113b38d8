#ifndef MOXRESOURCEHASH_P_H
#define MOXRESOURCEHASH_P_H

#include "moxdirwalk_p.h"

#include <QDateTime>
#include <QString>

#include <vector>

/**
 * Fingerprints of source files and resource directories: a file's resource hash is
 * the sum of the modification times of every file of that name in the data
 * directories; a directory's stamp is the newest modification time in its tree.
 */
namespace MoxResourceHash
{
/// Resource hash of @p fileName: an absolute path is hashed alone; a relative one
/// sums every @p subdir/@p fileName of the compiled-in resources (preferred) or of
/// the generic data directories. 0 when nothing readable was found.
quint32 calcResourceHash(const QString &subdir, const QString &fileName);

/// @p sum plus the low 32 bits of the modification time (seconds) of @p path, when
/// that is a readable regular file; @p sum unchanged otherwise.
quint32 addFileTime(const QString &path, quint32 sum);
/// What calcResourceHash() gives for @p relPath (a name below the data directories'
/// subdirectory) when only those of @p dirs whose bits @p holders sets may hold it;
/// @p dirFds are those directories opened (-1 where that failed: looked up by path).
quint32 listedFileStamp(const std::vector<int> &dirFds, const QStringList &dirs, quint64 holders, const QString &relPath);

/// The low 32 bits of a modification time in seconds, as every stamp holds it (a time
/// of 0 counts as fallbackFileTime()).
quint32 timeStamp(qint64 modifiedSecs);

/// Stand-in for a modification time of 0: the current time in seconds, taken once per
/// process, so such a file counts as changed in every new process.
qint64 fallbackFileTime();

/// Newest modification time (ms since the epoch) of @p dir and of its sub-directory
/// tree (hidden directories and symbolic links left out, walked within @p budget, or a
/// budget of its own when null); application directories count with their own time only.
/// @p complete, when given, is false when a walk limit cut the tree short.
qint64 dirStamp(const QString &dir, MoxDirWalk::Budget *budget = nullptr, bool *complete = nullptr);

/// True when no directory of the tree that dirStamp() measures is newer than @p stamp
/// (as far as the walk limits let the walk go).
bool checkDirTree(const QString &dir, qint64 stamp, const QDateTime &now);
/// True when @p dir itself is not newer than @p stamp; logs why otherwise.
bool checkDirStamp(const QString &dir, qint64 stamp, const QDateTime &now);
/// The modification time of @p path in ms since the epoch; 0 when it does not exist.
qint64 modificationTime(const QString &path);
/// True when @p file exists and is not newer than @p stamp; logs why otherwise.
bool checkFileStamp(const QString &file, qint64 stamp, const QDateTime &now);
}

#endif
