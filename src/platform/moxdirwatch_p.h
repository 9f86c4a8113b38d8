#ifndef MOXDIRWATCH_P_H
#define MOXDIRWATCH_P_H

#include <QObject>
#include <QStringList>

#include <memory>

class MoxDirWatchPrivate;

/**
 * Watches files, existing or not. created() when a watched file appears, dirty() when
 * it changes or is replaced by a rename, deleted() when it goes. Notifications arrive
 * through the event loop of the thread that owns the watcher.
 */
class MoxDirWatch : public QObject
{
    Q_OBJECT
public:
    explicit MoxDirWatch(QObject *parent = nullptr);
    ~MoxDirWatch() override;

    /// Adding a path twice does no harm.
    void addFile(const QString &path);
    void removeFile(const QString &path);
    bool contains(const QString &path) const;

Q_SIGNALS:
    void created(const QString &path);
    void dirty(const QString &path);
    void deleted(const QString &path);

private:
    std::unique_ptr<MoxDirWatchPrivate> d;
};

#endif
