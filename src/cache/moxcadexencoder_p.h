#ifndef MOXCADEXENCODER_P_H
#define MOXCADEXENCODER_P_H

#include <QByteArray>
#include <QDataStream>
#include <QStringList>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <utility>

/**
 * Puts database bytes together in memory: the encoding of the database stream (see
 * MoxCadexFormat::StreamVersion: big-endian numbers, UTF-16 strings behind their byte
 * length), appended to one buffer. A stream costs a device call per field, more than
 * the field itself in records of thousands of services; the buffer is written with one
 * call. The bytes are exactly those of QDataStream's operators.
 */
class MoxCadexEncoder
{
public:
    void reserve(qsizetype bytes)
    {
        if (bytes > m_bytes.size()) {
            m_bytes.resize(bytes);
        }
    }
    qsizetype size() const { return m_size; }
    const char *data() const { return m_bytes.constData(); }
    /// Forgets the bytes, keeping the room they took.
    void clear() { m_size = 0; }

    void appendInt8(qint8 value) { *room(1) = char(value); }
    /// A flag as the records store it: one byte, 1 or 0.
    void appendBool(bool value) { appendInt8(value ? 1 : 0); }
    void appendInt32(qint32 value) { qToBigEndian(value, room(4)); }
    void appendInt64(qint64 value) { qToBigEndian(value, room(8)); }
    /// Its byte length (0xFFFFFFFF when null), then UTF-16.
    void appendString(const QString &text);
    /// The count, then the strings.
    void appendStringList(const QStringList &list);
    /// Type id, null flag, value; the types records hold directly, any other through
    /// QDataStream's own operator.
    void appendVariant(const QVariant &value);
    /// The count, then key and value pairs in key order.
    void appendVariantMap(const QVariantMap &map);
    void appendRaw(const char *bytes, qsizetype length);

    /// The encoded size of @p text, as appendString() writes it.
    static qint64 stringSize(const QString &text) { return 4 + (text.isNull() ? 0 : 2 * qint64(text.size())); }

    void writeTo(QDataStream &stream) const { stream.writeRawData(m_bytes.constData(), int(m_size)); }
    QByteArray toByteArray() const { return QByteArray(m_bytes.constData(), m_size); }
    /// The bytes, without a copy; the encoder is empty afterwards.
    QByteArray take()
    {
        m_bytes.truncate(m_size);
        m_size = 0;
        return std::exchange(m_bytes, QByteArray());
    }

private:
    // The next @p bytes bytes of the buffer, to be filled by the caller.
    char *room(qsizetype bytes)
    {
        if (m_size + bytes > m_bytes.size()) {
            m_bytes.resize(std::max(m_bytes.size() * 2, m_size + bytes));
        }
        char *at = m_bytes.data() + m_size;
        m_size += bytes;
        return at;
    }

    QByteArray m_bytes;
    qsizetype m_size = 0;
};

#endif
