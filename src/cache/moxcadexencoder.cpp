#include "moxcadexencoder_p.h"

#include "moxcadexformat_p.h"

#include <QBuffer>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void MoxCadexEncoder::appendString(const QString &text)
{
    if (text.isNull()) {
        appendInt32(qint32(-1));
        return;
    }
    const qsizetype length = text.size();
    // The length and the characters in one piece of room; the characters swapped to
    // big-endian while they are copied, eight at a time where the processor can.
    char *at = room(4 + 2 * length);
    qToBigEndian(qint32(2 * length), at);
    at += 4;
    const char16_t *from = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= length; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 2 * i), _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8)));
    }
#endif
    // The rest, fewer than eight on a processor without SSE2, in words: a loop of
    // single characters gets vectorised by the compiler with a setup that costs more than
    // the short strings most records hold.
    for (; i + 4 <= length; i += 4) {
        quint64 units;
        std::memcpy(&units, from + i, 8);
        units = ((units & 0x00ff00ff00ff00ffULL) << 8) | ((units >> 8) & 0x00ff00ff00ff00ffULL);
        std::memcpy(at + 2 * i, &units, 8);
    }
    if (i + 2 <= length) {
        quint32 units;
        std::memcpy(&units, from + i, 4);
        units = ((units & 0x00ff00ffU) << 8) | ((units >> 8) & 0x00ff00ffU);
        std::memcpy(at + 2 * i, &units, 4);
        i += 2;
    }
    if (i < length) {
        at[2 * i] = char(from[i] >> 8);
        at[2 * i + 1] = char(from[i] & 0xff);
    }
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
