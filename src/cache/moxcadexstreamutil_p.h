#ifndef MOXCADEXSTREAMUTIL_P_H
#define MOXCADEXSTREAMUTIL_P_H

#include <QByteArray>
#include <QDataStream>
#include <QStringList>
#include <QVariant>

// Checked readers for the containers inside database records, for code that reads a
// QDataStream.
//
// QDataStream's own container operators reserve the element count they read before
// reading any element, so one corrupt count in a mapped file can ask for gigabytes.
// These readers are MoxCadexMemoryReader's, the database's one decoder: a count is
// accepted only when that many elements, each of at least its smallest encoded size,
// still fit in the bytes left. On an implausible count they set the stream's status to
// ReadCorruptData; every reader stops as soon as the status is not Ok and then leaves
// its output empty. They read exactly the bytes Qt's operators write.
namespace MoxCadexStream
{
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
}

#endif
