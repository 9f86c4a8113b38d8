#include "moxstampdict_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxservicelogging_p.h"
#include "moxsortedruns_p.h"

#include <QDataStream>

QString MoxStampDict::key(const QString &path, const QByteArray &resource)
{
    // One allocation: every source file of a build is looked up by such a key.
    QString key;
    key.reserve(resource.size() + 1 + path.size());
    key.append(QLatin1StringView(resource)).append(QLatin1Char('|')).append(path);
    return key;
}

void MoxStampDict::setStamp(const QString &path, const QByteArray &resource, quint32 stamp)
{
    setStampAt(key(path, resource), stamp);
}

void MoxStampDict::setStampAt(const QString &key, quint32 stamp)
{
    const qsizetype before = stamps.size();
    stamps.insert(key, stamp);
    ++changes;
    if (stamps.size() != before) {
        order.append(key);
    }
}

quint32 MoxStampDict::stampOf(const QString &path, const QByteArray &resource) const
{
    return stamps.value(key(path, resource), 0);
}

void MoxStampDict::removeStamp(const QString &path, const QByteArray &resource)
{
    const QString k = key(path, resource);
    if (stamps.remove(k)) {
        order.removeOne(k);
        ++changes;
    }
}

QStringList MoxStampDict::keys() const
{
    QStringList sorted = order;
    MoxSortedRuns::sort(sorted);
    return sorted;
}

void MoxStampDict::logKeys() const
{
    if (MOXSERVICE_CADEX().isDebugEnabled()) {
        qCDebug(MOXSERVICE_CADEX) << keys();
    }
}

void MoxStampDict::load(MoxCadexMemoryReader &r)
{
    // A truncated or corrupt dictionary ends at the data's end: the reader then yields
    // empty strings and is no longer ok, either of which stops the loop.
    while (r.ok) {
        const QString k = r.string();
        const quint32 stamp = r.u32();
        if (k.isEmpty() || !r.ok) {
            break;
        }
        setStampAt(k, stamp);
    }
}

void MoxStampDict::load(QDataStream &stream)
{
    MoxCadexMemoryReader::readFrom(stream, [this](MoxCadexMemoryReader &r) {
        load(r);
    });
}

void MoxStampDict::save(QDataStream &stream) const
{
    const QByteArray bytes = encoded();
    stream.writeRawData(bytes.constData(), int(bytes.size()));
}

QByteArray MoxStampDict::encoded() const
{
    // Sorted, so that the same files always give the same bytes.
    const QStringList sortedKeys = keys();
    MoxCadexEncoder out;
    for (const QString &k : sortedKeys) {
        out.appendString(k);
        out.appendInt32(qint32(stamps.value(k)));
    }
    out.appendString(QString());
    out.appendInt32(0);
    return out.take();
}
