/*
 * Reads counts and containers from a stream without trusting the sizes stored in it. Counts are
 * checked against the bytes left; containers go through MoxCadexMemoryReader, and failures show in
 * the stream's status.
 */
#include "moxcadexstreamutil_p.h"

#include "moxcadexmemoryreader_p.h"

#include <QIODevice>

namespace MoxCadexStream
{
qint64 bytesRemaining(const QDataStream &stream)
{
    const QIODevice *device = stream.device();
    if (!device) {
        return 0;
    }
    // A sequential device has no usable size or position, so only the bytes already available
    // count.
    if (device->isSequential()) {
        return device->bytesAvailable();
    }
    return qMax<qint64>(0, device->size() - device->pos());
}

bool checkCount(QDataStream &stream, quint64 count, int minElementSize)
{
    if (stream.status() != QDataStream::Ok) {
        return false;
    }
    // count < 2^32 and minElementSize < 2^31, so the product cannot overflow 64 bits.
    if (count > 0xffffffffULL || minElementSize < 0
        || count * quint64(qMax(minElementSize, 1)) > quint64(bytesRemaining(stream))) {
        // A minimum size of 0 counts as 1, so 5 such items still need 5 bytes.
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool readCount(QDataStream &stream, quint32 &count, int minElementSize)
{
    count = 0;
    if (stream.status() != QDataStream::Ok) {
        return false;
    }
    quint32 stored = 0;
    stream >> stored;
    // This also catches a failed read of the count itself, through the stream's status.
    if (!checkCount(stream, stored, minElementSize)) {
        return false;
    }
    count = stored;
    return true;
}

// The containers are read by the database's one decoder.

bool readStringList(QDataStream &stream, QStringList &list)
{
    // readFrom() can return without running the lambda, so old contents are cleared first.
    list.clear();
    return MoxCadexMemoryReader::readFrom(stream, [&list](MoxCadexMemoryReader &r) {
        list = r.stringList();
    });
}

bool readVariant(QDataStream &stream, QVariant &value)
{
    value = QVariant();
    return MoxCadexMemoryReader::readFrom(stream, [&value](MoxCadexMemoryReader &r) {
        value = r.variant();
    });
}

bool readVariantMap(QDataStream &stream, QVariantMap &map)
{
    map.clear();
    return MoxCadexMemoryReader::readFrom(stream, [&map](MoxCadexMemoryReader &r) {
        map = r.variantMap();
    });
}
}
