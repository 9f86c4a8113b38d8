#include "moxstampdict_p.h"

#include "moxcadexencoder_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxservicelogging_p.h"
#include "moxsortedruns_p.h"

#include <QDataStream>
#include <QtEndian>

#include <algorithm>

namespace
{
// The key of @p path written into @p key, whose size it sets: one copy of each part.
void writeKey(QString &key, const QString &path, const QByteArray &resource)
{
    key.resize(resource.size() + 1 + path.size());
    char16_t *out = reinterpret_cast<char16_t *>(key.data());
    // Resource kinds are plain ASCII names.
    for (const char c : resource) {
        *out++ = char16_t(uchar(c));
    }
    *out++ = u'|';
    std::copy_n(reinterpret_cast<const char16_t *>(path.constData()), path.size(), out);
}
}

QString MoxStampDict::key(const QString &path, const QByteArray &resource)
{
    // One allocation at the key's size: every source file of a build is looked up by
    // such a key.
    QString key(resource.size() + 1 + path.size(), Qt::Uninitialized);
    writeKey(key, path, resource);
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
    // A lookup needs no key of its own: each thread writes its keys into one buffer,
    // which keeps its room from one file to the next.
    thread_local QString scratch;
    writeKey(scratch, path, resource);
    return stamps.value(scratch, 0);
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
    // empty strings and is no longer ok, either of which stops the loop. The pairs are
    // counted first, so that the table is made once at its size.
    MoxCadexMemoryReader counter = r;
    qsizetype count = 0;
    while (counter.ok && counter.remaining() >= 4 && qFromBigEndian<quint32>(counter.p) - 1 < 0xfffffffeu) {
        counter.skipString();
        counter.u32();
        count += counter.ok ? 1 : 0;
    }
    stamps.reserve(stamps.size() + count);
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
    // Made at its size: the section is about a megabyte at 5,000 applications, which
    // growing by doubling would copy several times and overshoot at the build's peak.
    qsizetype size = 8;
    for (const QString &k : sortedKeys) {
        size += 8 + 2 * k.size();
    }
    MoxCadexEncoder out;
    out.reserve(size);
    for (const QString &k : sortedKeys) {
        out.appendString(k);
        out.appendInt32(qint32(stamps.value(k)));
    }
    out.appendString(QString());
    out.appendInt32(0);
    return out.take();
}
