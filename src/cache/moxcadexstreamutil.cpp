#include "moxcadexstreamutil_p.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QtEndian>

#include <type_traits>

namespace
{
// Variants inside variants: far more than any record holds, few enough that a crafted
// file cannot exhaust the stack.
constexpr int MaxVariantDepth = 16;

bool readVariantAt(QDataStream &stream, QVariant &value, int depth);

template<typename List>
bool readList(QDataStream &stream, List &list, int minElementSize, int depth)
{
    list.clear();
    quint32 count = 0;
    if (!MoxCadexStream::readCount(stream, count, minElementSize)) {
        return false;
    }
    List result;
    result.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        typename List::value_type item;
        if constexpr (std::is_same_v<typename List::value_type, QVariant>) {
            if (!readVariantAt(stream, item, depth + 1)) {
                return false;
            }
        } else {
            stream >> item;
        }
        if (stream.status() != QDataStream::Ok) {
            return false;
        }
        result.append(item);
    }
    list = std::move(result);
    return true;
}

template<typename Map>
bool readMap(QDataStream &stream, Map &map, int depth)
{
    map.clear();
    quint32 count = 0;
    if (!MoxCadexStream::readCount(stream, count, MoxCadexStream::MinStringSize + MoxCadexStream::MinVariantSize)) {
        return false;
    }
    Map result;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        stream >> key;
        QVariant value;
        if (stream.status() != QDataStream::Ok || !readVariantAt(stream, value, depth + 1)) {
            return false;
        }
        result.insert(key, value);
    }
    map = std::move(result);
    return true;
}

template<typename T>
bool readPlain(QDataStream &stream, QVariant &value)
{
    T item{};
    stream >> item;
    if (stream.status() != QDataStream::Ok) {
        return false;
    }
    value = QVariant::fromValue(item);
    return true;
}

bool readVariantAt(QDataStream &stream, QVariant &value, int depth)
{
    value = QVariant();
    if (stream.status() != QDataStream::Ok) {
        return false;
    }
    if (depth > MaxVariantDepth) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // The null flag only exists from this version on; older layouts are Qt's business.
    if (stream.version() < QDataStream::Qt_4_2 || !stream.device()) {
        stream >> value;
        return stream.status() == QDataStream::Ok;
    }
    char peeked[4];
    if (stream.device()->peek(peeked, sizeof peeked) != qint64(sizeof peeked)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const quint32 typeId =
        stream.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<quint32>(peeked) : qFromLittleEndian<quint32>(peeked);

    // The ids below are the same in every stream version that has the null flag.
    const auto readHeader = [&stream] {
        quint32 id = 0;
        qint8 isNull = 0;
        stream >> id >> isNull;
        return stream.status() == QDataStream::Ok;
    };
    switch (typeId) {
    case QMetaType::Bool:
        return readHeader() && readPlain<bool>(stream, value);
    case QMetaType::Int:
        return readHeader() && readPlain<qint32>(stream, value);
    case QMetaType::UInt:
        return readHeader() && readPlain<quint32>(stream, value);
    case QMetaType::LongLong:
        return readHeader() && readPlain<qint64>(stream, value);
    case QMetaType::ULongLong:
        return readHeader() && readPlain<quint64>(stream, value);
    case QMetaType::Double:
        return readHeader() && readPlain<double>(stream, value);
    case QMetaType::QString:
        return readHeader() && readPlain<QString>(stream, value);
    case QMetaType::QByteArray:
        return readHeader() && readPlain<QByteArray>(stream, value);
    case QMetaType::QStringList: {
        QStringList list;
        if (!readHeader() || !readList(stream, list, MoxCadexStream::MinStringSize, depth)) {
            return false;
        }
        value = list;
        return true;
    }
    case QMetaType::QByteArrayList: {
        QByteArrayList list;
        if (!readHeader() || !readList(stream, list, MoxCadexStream::MinStringSize, depth)) {
            return false;
        }
        value = QVariant::fromValue(list);
        return true;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        if (!readHeader() || !readList(stream, list, MoxCadexStream::MinVariantSize, depth)) {
            return false;
        }
        value = list;
        return true;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        if (!readHeader() || !readMap(stream, map, depth)) {
            return false;
        }
        value = map;
        return true;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash;
        if (!readHeader() || !readMap(stream, hash, depth)) {
            return false;
        }
        value = hash;
        return true;
    }
    default:
        stream >> value;
        return stream.status() == QDataStream::Ok;
    }
}
}

namespace MoxCadexStream
{
qint64 bytesRemaining(const QDataStream &stream)
{
    const QIODevice *device = stream.device();
    if (!device) {
        return 0;
    }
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
    if (!checkCount(stream, stored, minElementSize)) {
        return false;
    }
    count = stored;
    return true;
}

bool readStringList(QDataStream &stream, QStringList &list)
{
    return readList(stream, list, MinStringSize, 0);
}

bool readVariant(QDataStream &stream, QVariant &value)
{
    return readVariantAt(stream, value, 0);
}

bool readVariantMap(QDataStream &stream, QVariantMap &map)
{
    return readMap(stream, map, 0);
}
}
