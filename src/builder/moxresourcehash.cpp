#include "moxresourcehash_p.h"

#include "moxservicelogging_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
qint64 modificationMSecs(const QFileInfo &info)
{
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
}

// Only application directories are stamped by their own time: the menu step records
// every menu-related directory under them separately.
bool stampsSubdirectories(const QString &dir)
{
    return !dir.contains(QLatin1String("/applications"));
}

QFileInfoList subdirectories(const QString &dir)
{
    QFileInfoList result;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : entries) {
        if (info.isDir() && !info.isSymLink() && !info.isBundle()) {
            result.append(info);
        }
    }
    return result;
}

void stampTree(const QString &dir, qint64 &stamp)
{
    const QFileInfoList subs = subdirectories(dir);
    for (const QFileInfo &sub : subs) {
        stamp = qMax(stamp, modificationMSecs(sub));
        stampTree(sub.filePath(), stamp);
    }
}

bool checkTree(const QString &dir, qint64 stamp, const QDateTime &now)
{
    const QFileInfoList subs = subdirectories(dir);
    for (const QFileInfo &sub : subs) {
        if (!MoxResourceHash::checkDirStamp(sub.filePath(), stamp, now) || !checkTree(sub.filePath(), stamp, now)) {
            return false;
        }
    }
    return true;
}

bool checkStamp(const char *what, const QString &path, qint64 stamp, const QDateTime &now)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    const qint64 t = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    if (t <= stamp) {
        return true;
    }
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
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return sum;
    }
    const QDateTime modified = info.lastModified();
    qint64 seconds = modified.isValid() ? modified.toSecsSinceEpoch() : 0;
    if (seconds == 0) {
        seconds = fallbackFileTime();
    }
    return sum + quint32(quint64(seconds) & 0xffffffffu);
}

quint32 calcResourceHash(const QString &subdir, const QString &fileName)
{
    if (!QDir::isRelativePath(fileName)) {
        return addFileTime(fileName, 0);
    }
    const QString relPath = subdir + QLatin1Char('/') + fileName;
    QStringList files;
    const QString resourcePath = QStringLiteral(":/") + relPath;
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

qint64 dirStamp(const QString &dir)
{
    qint64 stamp = qMax<qint64>(0, modificationMSecs(QFileInfo(dir)));
    if (stampsSubdirectories(dir)) {
        stampTree(dir, stamp);
    }
    return stamp;
}

bool checkDirStamp(const QString &dir, qint64 stamp, const QDateTime &now)
{
    return checkStamp("dir timestamp changed:", dir, stamp, now);
}

bool checkFileStamp(const QString &file, qint64 stamp, const QDateTime &now)
{
    if (!QFileInfo::exists(file)) {
        return false;
    }
    return checkStamp("file timestamp changed:", file, stamp, now);
}

bool checkDirTree(const QString &dir, qint64 stamp, const QDateTime &now)
{
    if (!checkDirStamp(dir, stamp, now)) {
        return false;
    }
    if (!stampsSubdirectories(dir)) {
        return true;
    }
    return checkTree(dir, stamp, now);
}
}
