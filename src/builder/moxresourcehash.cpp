/*
 * Measures how recent source files and directories are, in two forms. Files are summed:
 * calcResourceHash() and listedFileStamp() add up, over the data directories, the low 32 bits of
 * each readable copy's modification time in seconds, so adding, touching or removing one copy
 * normally changes the sum. Directories are compared: dirStamp() gives the newest time of a tree
 * in milliseconds, and checkDirTree() later walks the same tree and stops at the first directory
 * newer than that stamp. Nearly all times come through fileTimes(); only listedFileStamp() calls
 * fstatat() itself, on directories its caller has already opened.
 */
#include "moxresourcehash_p.h"

#include "moxservicelogging_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Plain stat() calls: freshness checks run at every client start, and a QDateTime per
// file costs more than the stat itself.
struct FileTimes {
    bool exists = false;
    bool isFile = false;
    qint64 modifiedMSecs = 0;
    qint64 modifiedSecs = 0;
};

// Names are nearly always ASCII, which encodes the same in every encoding, and more
// cheaply by narrowing than through the locale's encoder.
QByteArray encodedName(const QString &path)
{
    const char16_t *begin = reinterpret_cast<const char16_t *>(path.constData());
    const char16_t *end = begin + path.size();
    if (!std::all_of(begin, end, [](char16_t c) {
            return c < 0x80;
        })) {
        return QFile::encodeName(path);
    }
    // One byte per UTF-16 unit is enough here, since every unit was found to be below 0x80.
    QByteArray name(path.size(), Qt::Uninitialized);
    std::transform(begin, end, name.data(), [](char16_t c) {
        return char(c);
    });
    return name;
}

// The encoded name is used only for stat(); a path starting with ':' goes through QFileInfo and
// may come with an empty name. On failure all fields keep their defaults, so a missing path has
// time 0.
FileTimes fileTimes(const QString &path, const QByteArray &name)
{
    FileTimes times;
    if (path.startsWith(QLatin1Char(':'))) {
        // Compiled-in resources exist only for Qt's file engine.
        const QFileInfo info(path);
        const QDateTime modified = info.lastModified();
        times.exists = info.exists();
        times.isFile = info.isFile() && info.isReadable();
        times.modifiedSecs = modified.isValid() ? modified.toSecsSinceEpoch() : 0;
        times.modifiedMSecs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
        return times;
    }
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        return times;
    }
    times.exists = true;
    times.isFile = S_ISREG(info.st_mode);
    times.modifiedSecs = qint64(info.st_mtim.tv_sec);
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
    times.modifiedMSecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return times;
}

FileTimes fileTimes(const QString &path)
{
    return fileTimes(path, path.startsWith(QLatin1Char(':')) ? QByteArray() : encodedName(path));
}

// Only application directories are stamped by their own time: the menu step records
// every menu-related directory under them separately.
bool stampsSubdirectories(const QString &dir)
{
    // The text may stand anywhere in the path, so directories below an applications directory
    // count by their own time too.
    return !dir.contains(QLatin1String("/applications"));
}

bool checkStamp(const char *what, const QString &path, qint64 t, qint64 stamp, const QDateTime &now)
{
    // An equal time counts as unchanged. The current time only decides whether the extra message
    // about a future time is logged, not the result.
    if (t <= stamp) {
        return true;
    }
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(t);
    if (modified > now) {
        qCDebug(MOXSERVICE_CADEX) << path << "has a modification time in the future" << modified;
    }
    qCDebug(MOXSERVICE_CADEX) << what << path << modified << ">" << QDateTime::fromMSecsSinceEpoch(stamp);
    return false;
}
}

namespace MoxResourceHash
{
qint64 fallbackFileTime()
{
    static const qint64 time = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
    return time;
}

quint32 addFileTime(const QString &path, quint32 sum)
{
    const bool resource = path.startsWith(QLatin1Char(':'));
    const QByteArray name = resource ? QByteArray() : encodedName(path);
    const FileTimes times = fileTimes(path, name);
    // For a compiled-in resource, isFile already includes readability; for other files access()
    // has to be asked separately.
    if (!times.isFile || (!resource && ::access(name.constData(), R_OK) != 0)) {
        return sum;
    }
    // Unsigned addition wraps at 32 bits, so the order in which the files are added does not
    // matter.
    return sum + timeStamp(times.modifiedSecs);
}

quint32 listedFileStamp(const std::vector<int> &dirFds, const QStringList &dirs, quint64 holders, const QString &relPath)
{
    const QByteArray name = encodedName(relPath);
    quint32 sum = 0;
    bool found = false;
    // The holders mask has 64 bits, one per directory; shifting by 64 or more would be undefined.
    for (qsizetype d = 0; d < dirs.size() && d < 64; ++d) {
        if (!(holders & (quint64(1) << d))) {
            continue;
        }
        // A descriptor list shorter than the directories is accepted: those without one are looked
        // up by path.
        const int fd = size_t(d) < dirFds.size() ? dirFds[size_t(d)] : -1;
        if (fd < 0) {
            const QString path = dirs.at(d) + QLatin1Char('/') + relPath;
            // Asked separately because addFileTime() returns the sum unchanged for a missing and
            // for an unreadable file alike.
            found = found || QFileInfo(path).isFile();
            sum = addFileTime(path, sum);
            continue;
        }
        struct stat info;
        if (::fstatat(fd, name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // Set before the access check, so that the message below can tell an unreadable file from
        // a deleted one.
        found = true;
        if (::faccessat(fd, name.constData(), R_OK, 0) == 0) {
            sum += timeStamp(qint64(info.st_mtim.tv_sec));
        }
    }
    if (sum == 0 && !relPath.endsWith(QLatin1String(".directory"))) {
        if (found) {
            qCDebug(MOXSERVICE_CADEX) << "File(s) found but not readable (or disappeared meanwhile)" << relPath;
        } else {
            qCDebug(MOXSERVICE_CADEX) << "File not found anymore:" << relPath << " -- probably deleted meanwhile";
        }
    }
    return sum;
}

quint32 timeStamp(qint64 modifiedSecs)
{
    const qint64 seconds = modifiedSecs == 0 ? fallbackFileTime() : modifiedSecs;
    // For example, 4294967301 seconds (2^32 + 5) is kept as 5.
    return quint32(quint64(seconds) & 0xffffffffu);
}

quint32 calcResourceHash(const QString &subdir, const QString &fileName)
{
    if (!QDir::isRelativePath(fileName)) {
        return addFileTime(fileName, 0);
    }
    const QString relPath = subdir + QLatin1Char('/') + fileName;
    QStringList files;
    const QString resourcePath = QStringLiteral(":/") + relPath;
    // A compiled-in file hides all copies in the data directories: they are neither located nor
    // summed.
    if (QFile::exists(resourcePath)) {
        files.append(resourcePath);
    } else {
        files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, relPath, QStandardPaths::LocateFile);
    }
    quint32 sum = 0;
    for (const QString &file : std::as_const(files)) {
        sum = addFileTime(file, sum);
    }
    if (sum == 0 && !fileName.endsWith(QLatin1String("update_moxcadex")) && !fileName.endsWith(QLatin1String(".directory"))) {
        if (!files.isEmpty()) {
            qCDebug(MOXSERVICE_CADEX) << "File(s) found but not readable (or disappeared meanwhile)" << files;
        } else {
            qCDebug(MOXSERVICE_CADEX) << "File not found anymore:" << fileName << " -- probably deleted meanwhile";
        }
    }
    return sum;
}

// The stamps walk the trees that the build lists for its sources, and those walks warn
// where a tree is cut off; a freshness check at every client start repeats no warning.
// Hidden directories are no sources.
qint64 dirStamp(const QString &dir, MoxDirWalk::Budget *budget, bool *complete)
{
    // The directory's own time is the starting value; a missing directory gives 0.
    qint64 stamp = qMax<qint64>(0, fileTimes(dir).modifiedMSecs);
    bool whole = true;
    if (stampsSubdirectories(dir)) {
        MoxDirWalk walk(MoxDirWalk::SkipHidden | MoxDirWalk::Quiet, QString(), budget);
        walk.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
            stamp = qMax(stamp, entry.modifiedMSecs);
            return true;
        };
        whole = walk.run(dir);
    }
    if (complete) {
        *complete = whole;
    }
    return stamp;
}

bool checkDirStamp(const QString &dir, qint64 stamp, const QDateTime &now)
{
    return checkStamp("dir timestamp changed:", dir, fileTimes(dir).modifiedMSecs, stamp, now);
}

qint64 modificationTime(const QString &path)
{
    return fileTimes(path).modifiedMSecs;
}

bool checkFileStamp(const QString &file, qint64 stamp, const QDateTime &now)
{
    const FileTimes times = fileTimes(file);
    // Without this check a missing file would have time 0 and pass as not newer than the stamp.
    if (!times.exists) {
        return false;
    }
    return checkStamp("file timestamp changed:", file, times.modifiedMSecs, stamp, now);
}

bool checkDirTree(const QString &dir, qint64 stamp, const QDateTime &now)
{
    if (!checkDirStamp(dir, stamp, now)) {
        return false;
    }
    if (!stampsSubdirectories(dir)) {
        return true;
    }
    // Only trees that a build walked whole have a stamp, so the walk has a budget of its own.
    bool fresh = true;
    MoxDirWalk walk(MoxDirWalk::SkipHidden | MoxDirWalk::Quiet);
    walk.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
        // The top directory was already checked above, so only those below it are compared here.
        if (entry.depth > 0 && !checkStamp("dir timestamp changed:", entry.path, entry.modifiedMSecs, stamp, now)) {
            fresh = false;
            walk.stop();
            return false;
        }
        return true;
    };
    // The walk's result is not used: a walk cut short by its limits still counts as fresh if
    // nothing newer was met.
    walk.run(dir);
    return fresh;
}
}
