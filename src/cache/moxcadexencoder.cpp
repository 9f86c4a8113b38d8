#include "moxcadexencoder_p.h"

#include "moxcadexformat_p.h"

#include <QBuffer>

void MoxCadexEncoder::appendString(const QString &text)
{
    if (text.isNull()) {
        appendInt32(qint32(-1));
        return;
    }
    appendInt32(qint32(2 * text.size()));
    qToBigEndian<quint16>(text.utf16(), text.size(), room(2 * text.size()));
}

void MoxCadexEncoder::appendStringList(const QStringList &list)
{
    appendInt32(qint32(list.size()));
    for (const QString &item : list) {
        appendString(item);
    }
}

void MoxCadexEncoder::appendVariant(const QVariant &value)
{
    // The ids are the same in the stream's version and in this Qt.
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::UnknownType:
        // An invalid variant is null.
        appendInt32(0);
        appendInt8(1);
        return;
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::QVariantMap:
        appendInt32(type);
        appendInt8(0);
        break;
    default: {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        MoxCadexFormat::prepare(stream);
        stream << value;
        appendRaw(bytes.constData(), bytes.size());
        return;
    }
    }
    switch (type) {
    case QMetaType::QString:
        appendString(value.toString());
        return;
    case QMetaType::QStringList:
        appendStringList(value.toStringList());
        return;
    case QMetaType::Bool:
        appendBool(value.toBool());
        return;
    case QMetaType::Int:
        appendInt32(value.toInt());
        return;
    default:
        appendVariantMap(value.toMap());
        return;
    }
}

void MoxCadexEncoder::appendVariantMap(const QVariantMap &map)
{
    appendInt32(qint32(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        appendString(it.key());
        appendVariant(it.value());
    }
}

void MoxCadexEncoder::appendRaw(const char *bytes, qsizetype length)
{
    if (length > 0) {
        std::memcpy(room(length), bytes, size_t(length));
    }
}
