#ifndef MOXSTAMPDICT_P_H
#define MOXSTAMPDICT_P_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class MoxCadexMemoryReader;
class QDataStream;

/**
 * The resource hash of every source file used in a build, keyed by resource kind and
 * file path ("apps|org.example.viewer.desktop"), so the next build can tell new,
 * changed and unchanged files apart.
 */
class MoxStampDict
{
public:
    /// Stores @p stamp for the file, replacing an earlier value.
    void setStamp(const QString &path, const QByteArray &resource, quint32 stamp);
    /// The stored stamp, 0 when the file has none.
    quint32 stampOf(const QString &path, const QByteArray &resource) const;
    void removeStamp(const QString &path, const QByteArray &resource);
    /// setStamp() and stampOf() for the @p key that key() made, for a caller that asks
    /// for one file more than once.
    void setStampAt(const QString &key, quint32 stamp);
    quint32 stampAt(const QString &key) const { return stamps.value(key, 0); }
    /// The stamp stored for @p key, or else the one @p take() gives, stored unless it is
    /// 0 (a vanished file), in one lookup: a build stores a stamp for every file it asks
    /// about. @p take must leave this dictionary alone.
    template<typename Take>
    quint32 stampOrTake(const QString &key, Take take)
    {
        const qsizetype before = stamps.size();
        quint32 &stamp = stamps[key];
        if (stamp != 0) {
            return stamp;
        }
        const quint32 taken = take();
        if (taken == 0) {
            if (stamps.size() != before) {
                stamps.remove(key);
            }
            return 0;
        }
        stamp = taken;
        ++changes;
        // A new key goes into the order save() merges from, as setStampAt() puts it.
        if (stamps.size() != before) {
            order.append(key);
        }
        return taken;
    }
    /// Room for @p count stamps without growing again.
    void reserve(qsizetype count) { stamps.reserve(count); }

    bool isEmpty() const { return stamps.isEmpty(); }
    qsizetype count() const { return stamps.size(); }
    /// All keys, sorted. Keys come in sorted runs (a loaded dictionary, a directory's
    /// files), which are merged rather than every key sorted again.
    QStringList keys() const;
    /// One debug message listing every key (only when debug output is enabled).
    void logKeys() const;

    /// Reads pairs until the empty key that ends the dictionary, the end of the data or
    /// a stream error, whichever comes first.
    void load(MoxCadexMemoryReader &r);
    /// The same from @p stream's position.
    void load(QDataStream &stream);
    /// Writes every pair sorted by key, then the end marker (null key, 0).
    void save(QDataStream &stream) const;
    /// The bytes save() writes.
    QByteArray encoded() const;
    /// Counts every change of the stamps, so that bytes encoded earlier are known to
    /// still be right.
    quint64 changeCount() const { return changes; }

    static QString key(const QString &path, const QByteArray &resource);

private:
    QHash<QString, quint32> stamps;
    /// Every key of stamps, in the order they were first stored.
    QStringList order;
    quint64 changes = 0;
};

#endif
