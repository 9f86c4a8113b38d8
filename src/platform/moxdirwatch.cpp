#include "moxdirwatch_p.h"
#include "moxdirwatchprivate_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>

#include <algorithm>

#include <sys/stat.h>

// A file watch follows an inode, so it is lost when the file is replaced by a rename (as the
// database always is) and cannot exist before the file does. Every file's directory is
// therefore watched as well: a change there re-examines the file, re-adds its watch on the new
// inode and reports creation, replacement or removal. A directory that does not exist yet is
// stood in for by its nearest existing ancestor until it appears.

MoxDirWatchPrivate::MoxDirWatchPrivate(MoxDirWatch *q)
    : q(q)
    , watcher(new QFileSystemWatcher(q))
{
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, q, [this](const QString &path) {
        onFileChanged(path);
    });
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, q, [this](const QString &dir) {
        onDirectoryChanged(dir);
    });
}

MoxDirWatchPrivate::Identity MoxDirWatchPrivate::identify(const QString &path)
{
    Identity id;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return id;
    }
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

QString MoxDirWatchPrivate::nearestExistingDir(const QString &path)
{
    QString dir = QFileInfo(path).absolutePath();
    while (!QFileInfo(dir).isDir()) {
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir) {
            break;
        }
        dir = parent;
    }
    return dir;
}

void MoxDirWatchPrivate::arm(const QString &path, Watched &watched)
{
    watched.dir = nearestExistingDir(path);
    if (!watcher->directories().contains(watched.dir)) {
        watcher->addPath(watched.dir);
    }
    releaseUnusedDirs();
}

void MoxDirWatchPrivate::releaseUnusedDirs()
{
    const QStringList dirs = watcher->directories();
    for (const QString &dir : dirs) {
        const bool used = std::any_of(files.cbegin(), files.cend(), [&](const Watched &w) {
            return w.dir == dir;
        });
        if (!used) {
            watcher->removePath(dir);
        }
    }
}

MoxDirWatchPrivate::Event MoxDirWatchPrivate::evaluate(const QString &path, bool contentChanged)
{
    Watched &watched = files[path];
    // Arm first, then look: a file created meanwhile is seen now or reported later.
    arm(path, watched);
    const Identity now = identify(path);
    Event event = Event::None;
    if (!watched.identity.exists && now.exists) {
        event = Event::Created;
    } else if (watched.identity.exists && !now.exists) {
        event = Event::Deleted;
    } else if (now.exists && (contentChanged || !(now == watched.identity))) {
        event = Event::Dirty;
    }
    const bool fileWatched = watcher->files().contains(path);
    if (now.exists) {
        if (fileWatched && !now.sameFile(watched.identity)) {
            watcher->removePath(path);
        }
        if (!fileWatched || !now.sameFile(watched.identity)) {
            watcher->addPath(path);
        }
    } else if (fileWatched) {
        watcher->removePath(path);
    }
    watched.identity = now;
    return event;
}

void MoxDirWatchPrivate::emitEvents(const QList<QPair<QString, Event>> &events)
{
    // A receiver may delete the watcher.
    QPointer<MoxDirWatch> guard(q);
    for (const auto &[path, event] : events) {
        if (!guard) {
            return;
        }
        switch (event) {
        case Event::Created:
            Q_EMIT q->created(path);
            break;
        case Event::Dirty:
            Q_EMIT q->dirty(path);
            break;
        case Event::Deleted:
            Q_EMIT q->deleted(path);
            break;
        case Event::None:
            break;
        }
    }
}

void MoxDirWatchPrivate::onFileChanged(const QString &path)
{
    if (!files.contains(path)) {
        return;
    }
    // Still watched means the same inode changed in place: report it even if size and
    // times look the same. A dropped watch means removal or replacement; compare.
    const bool inPlace = watcher->files().contains(path) && identify(path).sameFile(files.value(path).identity);
    const Event event = evaluate(path, inPlace);
    emitEvents({{path, event}});
}

void MoxDirWatchPrivate::onDirectoryChanged(const QString &dir)
{
    QList<QPair<QString, Event>> events;
    const QStringList paths = files.keys();
    for (const QString &path : paths) {
        if (files.value(path).dir == dir) {
            events.append({path, evaluate(path, false)});
        }
    }
    emitEvents(events);
}

MoxDirWatch::MoxDirWatch(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<MoxDirWatchPrivate>(this))
{
}

MoxDirWatch::~MoxDirWatch()
{
    // The watcher's connections reach into d; end them before d goes.
    delete d->watcher;
}

static QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void MoxDirWatch::addFile(const QString &path)
{
    if (path.isEmpty()) {
        return;
    }
    const QString clean = cleanPath(path);
    if (d->files.contains(clean)) {
        return;
    }
    MoxDirWatchPrivate::Watched &watched = d->files[clean];
    d->arm(clean, watched);
    watched.identity = MoxDirWatchPrivate::identify(clean);
    if (watched.identity.exists) {
        d->watcher->addPath(clean);
    }
}

void MoxDirWatch::removeFile(const QString &path)
{
    const QString clean = cleanPath(path);
    if (d->files.remove(clean) == 0) {
        return;
    }
    if (d->watcher->files().contains(clean)) {
        d->watcher->removePath(clean);
    }
    d->releaseUnusedDirs();
}

bool MoxDirWatch::contains(const QString &path) const
{
    return d->files.contains(cleanPath(path));
}
