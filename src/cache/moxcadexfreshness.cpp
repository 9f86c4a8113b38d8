/*
 * Notices when the database file has been replaced and drops the open copy. There are two ways in:
 * slotDatabaseChanged() reacts to a signal, ensureCacheValid() polls at intervals. Both compare
 * the file's modification time with fileModified and close the database when they differ; the
 * signal path also looks up the path again and tells listeners.
 */
#include "moxcadex.h"
#include "moxcadex_p.h"

#include "moxdirwatch.h"
#include "moxservicelogging_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QThread>

namespace
{
bool isRebuildTool()
{
    return QCoreApplication::applicationName() == QLatin1String("moxbuildcadex6");
}
}

bool MoxCadexPrivate::needsRebuild()
{
    return false;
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
    return false;
}

void MoxCadexPrivate::slotDatabaseChanged()
{
    qCDebug(MOXSERVICE_CADEX) << QThread::currentThread() << "got a notifyDatabaseChanged signal";
    // An equal time means the announced file is the one already open, so listeners hear nothing.
    // Without isValid(), an unset time would equal the invalid time of a missing file and end the
    // call here.
    if (fileModified.isValid() && fileModified == QFileInfo(filePath).lastModified()) {
        return;
    }
    closeDatabase();
    filePath = findDatabase();
    Q_EMIT owner->databaseChanged();
}

void MoxCadex::ensureCacheValid()
{
    if (isRebuildTool()) {
        return;
    }
    // A failed open returns before the timer starts, so the next call tries again at once.
    if (d->openState != Opened) {
        if (!d->checkDatabase(MoxCadexPrivate::BuildIfMissing)) {
            return;
        }
    }
    // A timer that was never started is invalid and lets the first check through. Later calls
    // inside the interval skip the file lookup, so a replacement can go unnoticed that long.
    if (d->checkTimer.isValid() && d->checkTimer.elapsed() < moxcadex_ms_between_checks) {
        return;
    }
    d->checkTimer.start();
    // Another process replaced the file: reopen lazily at the next access.
    if (QFileInfo(d->filePath).lastModified() != d->fileModified) {
        // Any different time counts, not just a later one, so a file swapped for an older one is
        // dropped too.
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
            // The watcher is null after disableAutoRebuild().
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
    if (isRebuildTool() || instance->isBuilding()) {
        return;
    }
}

void MoxCadex::disableAutoRebuild()
{
    MoxCadexPrivate *priv = self()->d.get();
    delete priv->watcher;
    // connectNotify() tests this pointer, so it must not dangle.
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
    // A failure here surfaces when the file is opened below.
    QDir().mkpath(menusDir);
    QFile file(menusDir + QLatin1String("/applications.menu"));
    // Truncation discards any applications.menu already in the user's configuration directory.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    file.write(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
        "<Menu>\n"
        "  <Name>Applications</Name>\n"
        "  <Directory>Applications.directory</Directory>\n"
        "  <DefaultAppDirs/>\n"
        "  <DefaultDirectoryDirs/>\n"
        "  <MergeDir>applications-merged</MergeDir>\n"
        "  <LegacyDir>/usr/share/applnk</LegacyDir>\n"
        "  <DefaultLayout>\n"
        "    <Merge type=\"menus\"/>\n"
        "    <Merge type=\"files\"/>\n"
        "    <Separator/>\n"
        "    <Menuname>More</Menuname>\n"
        "  </DefaultLayout>\n"
        "</Menu>\n");
}
