#include "moxstampdict_p.h"

#include "moxservicelogging_p.h"

#include <QDataStream>

QString MoxStampDict::key(const QString &path, const QByteArray &resource)
{
    return QString::fromLatin1(resource) + QLatin1Char('|') + path;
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

void MoxStampDict::load(QDataStream &stream)
{
    // A truncated or corrupt dictionary ends at the data's end: the stream then
    // yields empty strings and leaves the Ok status, either of which stops the loop.
    while (stream.status() == QDataStream::Ok) {
        QString k;
        quint32 stamp = 0;
        stream >> k >> stamp;
        if (k.isEmpty() || stream.status() != QDataStream::Ok) {
            break;
        }
        stamps.insert(k, stamp);
    }
}

void MoxStampDict::save(QDataStream &stream) const
{
    // Sorted, so that the same files always give the same bytes.
    const QStringList sortedKeys = keys();
    for (const QString &k : sortedKeys) {
        stream << k << qint32(stamps.value(k));
    }
    stream << QString() << qint32(0);
}
