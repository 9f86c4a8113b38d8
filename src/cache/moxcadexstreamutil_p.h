#ifndef MOXCADEXSTREAMUTIL_P_H
#define MOXCADEXSTREAMUTIL_P_H

#include <QByteArray>
#include <QDataStream>
#include <QtEndian>

#include <algorithm>
#include <vector>
#include <QStringList>
#include <QVariant>

// Checked readers for the containers inside database records.
//
// QDataStream's own container operators reserve the element count they read before
// reading any element, so one corrupt count in a mapped file can ask for gigabytes.
// These readers accept a count only when that many elements, each of at least its
// smallest encoded size, still fit in the bytes left on the device. On an implausible
// count they set the stream's status to ReadCorruptData; every reader stops as soon as
// the status is not Ok and then leaves its output empty. They read exactly the bytes
// Qt's operators write, so records are still written with the plain operators.
namespace MoxCadexStream
{
/// Smallest encoded sizes: a QString or QByteArray is at least its 4-byte length, a
/// QVariant at least its type id and null flag.
constexpr int MinStringSize = 4;
constexpr int MinVariantSize = 5;

/// Bytes left on the stream's device after its current position (0 without a device).
qint64 bytesRemaining(const QDataStream &stream);

/// True when the status is Ok and @p count elements of at least @p minElementSize bytes
/// each fit in the bytes remaining; otherwise sets ReadCorruptData and answers false.
bool checkCount(QDataStream &stream, quint64 count, int minElementSize);

/// Reads a quint32 count and checks it as checkCount() does.
bool readCount(QDataStream &stream, quint32 &count, int minElementSize);

/// A QStringList as Qt writes it (quint32 count, then the strings).
bool readStringList(QDataStream &stream, QStringList &list);

/**
 * A QVariant as Qt writes it. Strings, byte arrays, numbers, bools, and string, byte
 * array and variant lists, maps and hashes are read with the checked readers (nested up
 * to a fixed depth); any other type through Qt's own operator, which checks the type.
 */
bool readVariant(QDataStream &stream, QVariant &value);

/// A QMap<QString, QVariant> as Qt writes it (quint32 count, then key and value pairs).
bool readVariantMap(QDataStream &stream, QVariantMap &map);

/**
 * Bytes of a block put together in memory and written with one call: a stream writes
 * every number through its device, which costs more than the number itself in tables
 * of many thousand slots. The encoding is the stream's (version 15, big-endian).
 */
class Block
{
public:
    void reserve(qsizetype bytes)
    {
        if (bytes > qsizetype(m_bytes.size())) {
            m_bytes.resize(size_t(bytes));
        }
    }
    qsizetype size() const { return m_size; }
    void appendInt(qint32 value) { qToBigEndian(value, room(4)); }
    /// As QDataStream writes a QString: its byte length (0xFFFFFFFF when null), then UTF-16.
    void appendString(const QString &text);
    /// The encoded size of @p text, as appendString() writes it.
    static qint64 stringSize(const QString &text) { return 4 + (text.isNull() ? 0 : 2 * qint64(text.size())); }
    void writeTo(QDataStream &stream) const { stream.writeRawData(m_bytes.data(), int(m_size)); }

private:
    // The next @p bytes bytes of the block, to be filled by the caller.
    char *room(qsizetype bytes)
    {
        if (m_size + bytes > qsizetype(m_bytes.size())) {
            m_bytes.resize(std::max(m_bytes.size() * 2, size_t(m_size + bytes)));
        }
        char *at = m_bytes.data() + m_size;
        m_size += bytes;
        return at;
    }

    std::vector<char> m_bytes;
    qsizetype m_size = 0;
};
}

#endif
