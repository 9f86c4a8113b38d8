#include "moxstampdict_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxservicelogging_p.h"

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
    stamps.insert(key(path, resource), stamp);
}

quint32 MoxStampDict::stampOf(const QString &path, const QByteArray &resource) const
{
    return stamps.value(key(path, resource), 0);
}

void MoxStampDict::removeStamp(const QString &path, const QByteArray &resource)
{
    stamps.remove(key(path, resource));
}

QStringList MoxStampDict::keys() const
{
    QStringList result = stamps.keys();
    result.sort();
    return result;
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
        stamps.insert(k, stamp);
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
    // Sorted, so that the same files always give the same bytes.
    const QStringList sortedKeys = keys();
    MoxCadexEncoder out;
    for (const QString &k : sortedKeys) {
        out.appendString(k);
        out.appendInt32(qint32(stamps.value(k)));
    }
    out.appendString(QString());
    out.appendInt32(0);
    out.writeTo(stream);
}
