#ifndef MOXDIRWATCHPRIVATE_P_H
#define MOXDIRWATCHPRIVATE_P_H

#include "moxdirwatch_p.h"

#include <QMap>
#include <QString>

class QFileSystemWatcher;

class MoxDirWatchPrivate
{
public:
    /// What a path is on disk: a rename replaces the inode, a write changes size or times.
    struct Identity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool sameFile(const Identity &other) const
        {
            return exists == other.exists && device == other.device && inode == other.inode;
        }
        bool operator==(const Identity &other) const
        {
            return sameFile(other) && size == other.size && mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs;
        }
    };
    struct Watched {
        Identity identity;
        /// The directory watched for the file: its parent, or the nearest ancestor that exists.
        QString dir;
    };
    enum class Event {
        None,
        Created,
        Dirty,
        Deleted,
    };

    explicit MoxDirWatchPrivate(MoxDirWatch *q);

    static Identity identify(const QString &path);
    static QString nearestExistingDir(const QString &path);
    void arm(const QString &path, Watched &watched);
    void releaseUnusedDirs();
    Event evaluate(const QString &path, bool contentChanged);
    void emitEvents(const QList<QPair<QString, Event>> &events);
    void onFileChanged(const QString &path);
    void onDirectoryChanged(const QString &dir);

    MoxDirWatch *const q;
    QFileSystemWatcher *watcher; ///< owned by q (a child object, so it follows q's thread)
    QMap<QString, Watched> files;
};

#endif
