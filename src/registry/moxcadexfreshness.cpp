// When an open database must be reopened or rebuilt, and how listeners learn of it.

#include "moxcadex.h"
#include "moxcadex_p.h"

#include "moxbuildcadex.h"
#include "moxbuildcadex_p.h"
#include "moxbuilding_p.h"
#include "moxcadexlocation_p.h"
#include "moxdefaultmenu_p.h"
#include "moxdirwalk_p.h"
#include "moxdirwatch_p.h"
#include "moxresourcehash_p.h"
#include "moxservicelogging_p.h"
#include "moxwritewatch_p.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>

#include <sys/stat.h>

namespace
{
// The finished-writes watch sees only what is written while the process runs. The user's
// own entries are the ones edited in place (by hand, by menu editors), and there are
// few of them, so a process's first check of a database stats each of them once; the
// system's directories, written by package managers that rename, are left to the
// directory stamps and to the watches of running clients.
std::atomic<qint64> userFilesCheckedFor{0};

bool userFileWrittenSince(qint64 buildTime)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // A time in the future says nothing about when the file was written (and would make
    // every process rebuild); the directory stamps report such files.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool written = false;
    MoxDirWalk walk(MoxDirWalk::FollowLinks | MoxDirWalk::Quiet);
    walk.visit = [&](const MoxDirWalk::Entry &entry) {
        if (!(entry.type == MoxDirWalk::Type::File || entry.type == MoxDirWalk::Type::FileLink) || !entry.name.endsWith(QLatin1String(".desktop"))) {
            return;
        }
        const qint64 modified = MoxResourceHash::modificationTime(entry.path);
        if (modified > buildTime && modified <= now) {
            qCDebug(MOXSERVICE_CADEX) << "file rewritten before this process watched it:" << entry.path;
            written = true;
            walk.stop();
        }
    };
    walk.run(dir);
    return written;
}

qint64 modifiedNSecs(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::numeric_limits<qint64>::min();
    }
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
}

bool MoxCadexPrivate::newerDatabaseMayExist() const
{
    // Only times are compared here: whatever is found is checked when it is opened.
    const MoxCadexLocation::MemoryImage image = MoxCadexLocation::memoryImage(primaryFilePath);
    if (inMemory) {
        const qint64 made = memoryMadeMSecs * 1000000;
        const auto newer = [&](const QString &path) {
            const qint64 time = modifiedNSecs(path);
            return time > made && refusedFiles.value(path, std::numeric_limits<qint64>::min()) != time;
        };
        return image.generation != memoryGeneration || newer(primaryFilePath) || newer(fallbackFilePath);
    }
    if (QFileInfo(filePath).lastModified() != fileModified) {
        return true;
    }
    const qint64 opened = fileModified.toMSecsSinceEpoch() * 1000000 + 999999;
    const QString &other = filePath == primaryFilePath ? fallbackFilePath : primaryFilePath;
    const qint64 otherTime = modifiedNSecs(other);
    // A file refused when the database was located stays refused while it is unchanged.
    const bool otherIsNewer = otherTime > opened && refusedFiles.value(other, std::numeric_limits<qint64>::min()) != otherTime;
    return otherIsNewer || (image.bytes && image.madeMSecs * 1000000 > opened);
}

bool MoxCadexPrivate::needsRebuild()
{
    if (headerBuildTime == 0 && openState != WrongVersion) {
        readCadexHeader();
    }
    if (headerBuildTime == 0 && openState == Opened) {
        // No header could be read (or it was damaged): nothing says the file is current.
        return true;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (headerBuildTime != 0) {
        // A file rewritten in place changes no directory stamp: the stamped directories
        // are watched for finished writes, and a file written after the build began is
        // not in the database.
        if (userFilesCheckedFor.exchange(headerBuildTime) != headerBuildTime && userFileWrittenSince(headerBuildTime)) {
            return true;
        }
        MoxWriteWatch::watch(dirStamps.keys());
        const MoxWriteWatch::Written written = MoxWriteWatch::written();
        if (written.overflowed) {
            qCDebug(MOXSERVICE_CADEX) << "Too many files written to follow them";
            return true;
        }
        for (const QString &file : written.files) {
            const qint64 modified = MoxResourceHash::modificationTime(file);
            if (modified > headerBuildTime) {
                qCDebug(MOXSERVICE_CADEX) << "file rewritten:" << file;
                return true;
            }
            MoxWriteWatch::forget(file);
        }
        for (auto it = dirStamps.cbegin(); it != dirStamps.cend(); ++it) {
            if (!MoxResourceHash::checkDirTree(it.key(), it.value(), now)) {
                return true;
            }
        }
        for (auto it = fileStamps.cbegin(); it != fileStamps.cend(); ++it) {
            if (!QFileInfo::exists(it.key()) || !MoxResourceHash::checkFileStamp(it.key(), it.value(), now)) {
                return true;
            }
        }
    }
    // A new or removed association file changes no recorded directory stamp.
    QStringList current = MoxBuildCadex::factoryExtraFiles();
    std::sort(current.begin(), current.end());
    return current != QStringList(fileStamps.keys());
}

bool MoxCadexPrivate::checkDirectories()
{
    if (needsRebuild()) {
        return buildCadex();
    }
    return false;
}

bool MoxCadexPrivate::buildCadex()
{
    {
        MoxBuildCadex builder;
        if (!builder.recreate(true)) {
            return false;
        }
        if (MoxBuilding::inProcessRebuilds()) {
            MoxBuildCadexPrivate::releaseLater(builder);
        }
    }
    closeDatabase();
    if (openDatabase()) {
        Q_EMIT owner->databaseChanged();
        return true;
    }
    qCDebug(MOXSERVICE_CADEX) << "Still no database...";
    return false;
}

void MoxCadexPrivate::slotDatabaseChanged()
{
    qCDebug(MOXSERVICE_CADEX) << QThread::currentThread() << "got a notifyDatabaseChanged signal";
    if ((inMemory || fileModified.isValid()) && !newerDatabaseMayExist()) {
        return;
    }
    closeDatabase();
    filePath = findDatabase();
    Q_EMIT owner->databaseChanged();
}

void MoxCadex::ensureCacheValid()
{
    if (!MoxBuilding::inProcessRebuilds()) {
        return;
    }
    if (d->openState != Opened) {
        if (!d->checkDatabase(MoxCadexPrivate::BuildIfMissing)) {
            return;
        }
    }
    // Every lookup passes here first: a file cut under the mapping is not read on, and
    // the lookup reopens (the file flagError() built, when it could).
    if (!d->mappingIsIntact()) {
        d->closeDatabase();
        return;
    }
    if (d->checkTimer.isValid() && d->checkTimer.elapsed() < moxcadex_ms_between_checks) {
        return;
    }
    d->checkTimer.start();
    // File times first: when another process replaced the file (or a build went to
    // another place), reopen lazily at the next access instead of walking the stamps.
    if (d->newerDatabaseMayExist()) {
        d->closeDatabase();
        return;
    }
    if (d->needsRebuild()) {
        d->buildCadex();
    }
}

void MoxCadex::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&MoxCadex::databaseChanged) && !d->hasListeners) {
        d->hasListeners = true;
        if (!d->filePath.isEmpty()) {
            if (d->watcher) {
                d->watcher->addFile(d->filePath);
            }
        } else {
            d->filePath = d->findDatabase();
        }
    }
    QObject::connectNotify(signal);
}

void MoxCadex::flagError()
{
    qCWarning(MOXSERVICE_CADEX) << "ERROR: MoxCadex database corruption!";
    MoxCadex *instance = self();
    if (instance->d->errorFlagged) {
        return;
    }
    instance->d->errorFlagged = true;
    if (!MoxBuilding::inProcessRebuilds() || MoxBuilding::onThisThread()) {
        return;
    }
    // Nothing of a corrupt file is reused, and it is not reopened here: the caller may be
    // in the middle of reading it. The next freshness check notices the new file.
    {
        MoxBuildCadex builder;
        builder.recreate(false);
        MoxBuildCadexPrivate::releaseLater(builder);
    }
}

void MoxCadex::disableAutoRebuild()
{
    MoxCadexPrivate *priv = self()->d.get();
    delete priv->watcher;
    priv->watcher = nullptr;
}

void MoxCadex::clearCaches()
{
    if (MoxCadex *instance = MoxCadexPrivate::existingInstance()) {
        instance->d->closeDatabase();
    }
}

void MoxCadex::setupTestMenu()
{
    const QString menusDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/menus");
    QDir().mkpath(menusDir);
    QFile file(menusDir + QLatin1String("/applications.menu"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(moxDefaultMenuDocument());
    }
}
