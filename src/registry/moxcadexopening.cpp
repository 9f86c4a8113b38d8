// Where a database instance finds its database: the file at its own place, the private
// file that stands in for it, or the build kept in this process's memory, whichever is
// newest of those that pass the checks; and a build in process when there is none.

#include "moxcadex.h"
#include "moxcadex_p.h"

#include "moxbuilding_p.h"
#include "moxcadexdevice_p.h"
#include "moxcadexlocation_p.h"
#include "moxdirwatch_p.h"
#include "moxfiletrust_p.h"
#include "moxsandbox_p.h"
#include "moxservicelogging_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// Only the first open of the process checks for a sandbox: there the existing database
// may come from the host and is rebuilt once; later opens read what was built.
std::atomic_bool firstOpenDone{false};

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}
}

QString MoxCadex::absoluteFilePath()
{
    const QByteArray env = qgetenv("MOXCADEX");
    if (!env.isEmpty()) {
        return QFile::decodeName(env);
    }
    const QByteArray digest = QCryptographicHash::hash(MoxCadexPrivate::currentDataDirs().toUtf8(), QCryptographicHash::Sha1);
    QString suffix = QLatin1Char('_') + MoxCadexPrivate::currentLanguage() + QLatin1Char('_') + QString::fromLatin1(digest.toBase64());
    // Base64 may produce "/", which must not become a directory separator.
    suffix.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1String("/moxcadex6") + suffix;
}

bool MoxCadex::isAvailable()
{
    return self()->d->checkDatabase(MoxCadexPrivate::DoNotBuild);
}

QString MoxCadex::fallbackFilePath()
{
    return MoxCadexLocation::fallbackPath(absoluteFilePath());
}

QString MoxCadex::currentFilePath()
{
    MoxCadexPrivate *priv = self()->d.get();
    if (priv->openState != Opened && !priv->checkDatabase(MoxCadexPrivate::DoNotBuild)) {
        return QString();
    }
    return priv->inMemory ? QString() : priv->filePath;
}

bool MoxCadex::isInMemory()
{
    MoxCadexPrivate *priv = self()->d.get();
    return (priv->openState == Opened || priv->checkDatabase(MoxCadexPrivate::DoNotBuild)) && priv->inMemory;
}

QString MoxCadex::fallbackReason()
{
    MoxCadexPrivate *priv = self()->d.get();
    if (priv->openState != Opened && !priv->checkDatabase(MoxCadexPrivate::DoNotBuild)) {
        return QString();
    }
    const QString own = priv->primaryFilePath;
    if (!priv->inMemory && priv->filePath == own) {
        return QString();
    }
    // This process may never have tried the own place: another one built elsewhere.
    QString reason = MoxCadexLocation::recordedProblem(own);
    if (reason.isEmpty()) {
        reason = MoxCadexLocation::diagnose(own);
    }
    if (reason.isEmpty()) {
        reason = QStringLiteral("the database at %1 is missing or older than this one").arg(own);
    }
    return reason;
}

QString MoxCadexPrivate::findDatabase()
{
    closeDescriptor();
    fileModified = QDateTime();
    refusedFiles.clear();
    const QString path = MoxCadex::absoluteFilePath();
    primaryFilePath = path;
    QString best;
    MoxFileTrust::Fd bestFd;
    struct stat bestInfo {};
    qint64 bestTime = std::numeric_limits<qint64>::min();
    // Either file is only read when it passes the checks; of those that do, the newer
    // one is the later build.
    const auto consider = [&](const QString &candidate) {
        const QString dir = MoxFileTrust::directoryOf(candidate);
        QString problem;
        bool missing = false;
        const MoxFileTrust::Fd dirFd = MoxFileTrust::openDirectory(dir, &problem, &missing);
        if (!dirFd.isOpen()) {
            if (!missing) {
                const QString why = QStringLiteral("the directory %1 %2").arg(dir, problem);
                MoxCadexLocation::reportProblem(candidate, why, QStringLiteral("Not reading the database %1: %2").arg(candidate, why));
            }
            return;
        }
        MoxFileTrust::Fd fd;
        struct stat info;
        switch (MoxFileTrust::openFile(dirFd.get(), MoxFileTrust::fileNameOf(candidate), &fd, &info, &problem)) {
        case MoxFileTrust::OpenResult::Missing:
            return;
        case MoxFileTrust::OpenResult::Refused: {
            struct stat refused;
            if (::fstatat(dirFd.get(), MoxFileTrust::fileNameOf(candidate).constData(), &refused, AT_SYMLINK_NOFOLLOW) == 0) {
                refusedFiles.insert(candidate, nanoseconds(refused.st_mtim));
            }
            const QString why = QStringLiteral("the file %1 %2").arg(candidate, problem);
            MoxCadexLocation::reportProblem(candidate, why, QStringLiteral("Not reading the database %1: it %2").arg(candidate, problem));
            return;
        }
        case MoxFileTrust::OpenResult::Opened:
            break;
        }
        if (nanoseconds(info.st_mtim) > bestTime) {
            best = candidate;
            bestFd = std::move(fd);
            bestInfo = info;
            bestTime = nanoseconds(info.st_mtim);
        }
    };
    consider(path);
    fallbackFilePath = MoxCadexLocation::fallbackPath(path);
    if (!fallbackFilePath.isEmpty()) {
        consider(fallbackFilePath);
    }
    const MoxCadexLocation::MemoryImage image = MoxCadexLocation::memoryImage(path);
    if (image.bytes && image.madeMSecs * 1000000 >= bestTime) {
        inMemory = true;
        privateBytes = image.bytes;
        memoryGeneration = image.generation;
        memoryMadeMSecs = image.madeMSecs;
        best.clear();
        bestFd.reset();
    }
    if (watcher && (best.isEmpty() || hasListeners)) {
        // Watch the missing file too, so that its creation is noticed.
        watcher->addFile(path);
        if (!best.isEmpty() && best != path) {
            watcher->addFile(best);
        }
    }
    if (bestFd.isOpen()) {
        databaseFd = bestFd.release();
        openedSize = qint64(bestInfo.st_size);
        fileModified = QDateTime::fromMSecsSinceEpoch(bestTime / 1000000);
    }
    return best;
}

bool MoxCadexPrivate::openDatabase()
{
    delete currentDevice;
    currentDevice = nullptr;
    if (databaseFd < 0 && !inMemory) {
        filePath = findDatabase();
        if (filePath.isEmpty() && !inMemory) {
            return false;
        }
    }
    if (!firstOpenDone.exchange(true) && MoxSandbox::isFlatpak()) {
        qCDebug(MOXSERVICE_CADEX) << "flatpak detected, ignoring" << filePath;
        closeDescriptor();
        return false;
    }
    if (inMemory) {
        qCDebug(MOXSERVICE_CADEX) << "Opening moxcadex from memory";
    } else {
        qCDebug(MOXSERVICE_CADEX) << "Opening moxcadex from" << filePath;
    }
    return checkVersion();
}

bool MoxCadexPrivate::checkDatabase(BehaviorIfNotFound ifNotFound)
{
    if (openState == Opened && checkVersion()) {
        return true;
    }
    closeDatabase();
    if (!openDatabase()) {
        if (ifNotFound & BuildIfMissing) {
            return buildCadex();
        }
        return false;
    }
    if (!MoxBuilding::inProcessRebuilds()) {
        return true;
    }
    if (ifNotFound != DoNotBuild) {
        if (needsRebuild()) {
            buildCadex();
        }
        checkTimer.start();
    }
    return true;
}
