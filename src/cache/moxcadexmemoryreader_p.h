#ifndef MOXCADEXMEMORYREADER_P_H
#define MOXCADEXMEMORYREADER_P_H

#include "moxcadexformat_p.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QDataStream>
#include <QStringList>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Values decoded from bytes that records repeat over and over, kept by those bytes: a
// lookup costs a hash of the bytes, where decoding costs allocations now and frees
// later. Only short byte runs are kept, and at most a fixed number of them, so the
// table never grows without bound; it knows nothing of any file, so a replaced database
// cannot make it wrong.
template<typename Value, int Slots>
class MoxBytesInterner
{
public:
    static constexpr int SlotCount = Slots;
    static constexpr int MaxEntries = SlotCount / 2;

    /// The value of the @p bytes bytes at @p p: the one kept for them, else decode()'s.
    template<typename Decode>
    Value intern(const char *p, quint32 bytes, Decode &&decode)
    {
        // A word at a time: these runs are short, and a general-purpose hash costs more
        // than the allocation it saves.
        quint64 h = 0x9e3779b97f4a7c15ull ^ bytes;
        quint32 i = 0;
        for (; i + 8 <= bytes; i += 8) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        if (i < bytes) {
            quint64 word = 0;
            std::memcpy(&word, p + i, bytes - i);
            h = (h ^ word) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        // 0 marks a free slot.
        const size_t hash = std::max<size_t>(size_t(h ^ (h >> 32)), 1);
        for (size_t probe = 0;; ++probe) {
            Slot &slot = table[(hash + probe) & (SlotCount - 1)];
            if (slot.hash == 0) {
                Value value = decode();
                if (entries < MaxEntries) {
                    slot.hash = hash;
                    slot.raw = std::string(p, bytes);
                    slot.value = value;
                    ++entries;
                }
                return value;
            }
            if (slot.hash == hash && slot.raw.size() == bytes && std::memcmp(slot.raw.data(), p, bytes) == 0) {
                return slot.value;
            }
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        std::string raw; ///< the encoded bytes, compared as they stand
        Value value;
    };
    std::vector<Slot> table = std::vector<Slot>(SlotCount);
    int entries = 0;
};

// Strings that records repeat (MIME types, categories, property names).
class MoxStringInterner : public MoxBytesInterner<QString, 8192>
{
public:
    static constexpr quint32 MaxBytes = 96;

    /// The string of the UTF-16BE bytes at @p p, @p bytes long (even, at most MaxBytes).
    QString intern(const char *p, quint32 bytes)
    {
        return MoxBytesInterner::intern(p, bytes, [p, bytes] {
            return decode(p, qsizetype(bytes / 2));
        });
    }

    static QString decode(const char *p, qsizetype length)
    {
        if (length == 0) {
            return QString(QLatin1String(""));
        }
        QString s(length, Qt::Uninitialized);
        qFromBigEndian<char16_t>(p, length, s.data());
        return s;
    }

    /// The table of the calling thread.
    static MoxStringInterner &forThisThread()
    {
        static thread_local MoxStringInterner interner;
        return interner;
    }
};

// Whole string lists that records repeat as they stand (the categories of most
// applications are one of a few lists): one shared list instead of one per record.
class MoxStringListInterner : public MoxBytesInterner<QStringList, 1024>
{
public:
    /// Longer lists are decoded each time.
    static constexpr quint32 MaxBytes = 512;

    static MoxStringListInterner &forThisThread()
    {
        static thread_local MoxStringListInterner interner;
        return interner;
    }
};

class MoxCadexMapping;

// The mapping that the calling thread's database reads from (each thread has its own
// database instance), so that a record read from it can keep bytes of it for later.
struct MoxMappedBytes {
    static std::shared_ptr<const MoxCadexMapping> &current()
    {
        static thread_local std::shared_ptr<const MoxCadexMapping> mapping;
        return mapping;
    }
};

/**
 * The checked reader of the database's encoding (see MoxCadexFormat), straight from the
 * bytes in memory, without a device call per field: every record, table and header is
 * read through it. Every read checks that its bytes lie inside the data, and a count
 * is accepted only when that many items of their smallest size still fit, so a damaged
 * file never makes it read outside the bytes or reserve memory they cannot fill. The
 * first failure turns ok false; every later read then answers empty.
 */
class MoxCadexMemoryReader
{
public:
    /// Variants inside variants: far more than any record holds, few enough that a
    /// crafted file cannot exhaust the stack.
    static constexpr int MaxVariantDepth = 16;
    /// Smallest encoded sizes: a string or byte array is at least its length, a variant
    /// at least its type id and null flag.
    static constexpr int MinStringSize = 4;
    static constexpr int MinVariantSize = 5;

    MoxCadexMemoryReader(const char *data, qint64 size, qint64 pos)
        : p(data + pos)
        , end(data + size)
        , begin(data)
    {
        if (pos < 0 || pos > size) {
            p = end;
            ok = false;
        }
    }

    /// The bytes @p stream reads in memory, and its position; false when its device is
    /// no buffer or it reads another encoding.
    static bool fromStream(QDataStream &stream, const char *&data, qint64 &size, qint64 &pos)
    {
        auto *buffer = qobject_cast<QBuffer *>(stream.device());
        if (!buffer || stream.version() != MoxCadexFormat::StreamVersion || stream.byteOrder() != QDataStream::BigEndian) {
            return false;
        }
        data = buffer->data().constData();
        size = buffer->data().size();
        pos = buffer->pos();
        return true;
    }

    /// A reader at @p stream's position over the bytes it reads; one that reads nothing
    /// (ok false) when the stream does not read bytes in memory in the database's encoding.
    static MoxCadexMemoryReader at(QDataStream &stream)
    {
        const char *data = nullptr;
        qint64 size = 0;
        qint64 pos = 0;
        if (!fromStream(stream, data, size, pos)) {
            MoxCadexMemoryReader none(nullptr, 0, 0);
            none.ok = false;
            return none;
        }
        return MoxCadexMemoryReader(data, size, pos);
    }

    /**
     * Runs @p decode with a reader at @p stream's position: over the bytes in place when
     * the stream reads a database's bytes, else over a copy of what is left on its device
     * (read in the database's encoding). Afterwards the stream stands behind what was
     * read; when the reader failed, its status says why (ReadPastEnd for data that ended
     * early, ReadCorruptData for impossible contents). Nothing is read from a stream whose
     * status is not Ok.
     */
    template<typename Decode>
    static bool readFrom(QDataStream &stream, Decode &&decode)
    {
        QIODevice *device = stream.device();
        if (stream.status() != QDataStream::Ok || !device) {
            if (stream.status() == QDataStream::Ok) {
                stream.setStatus(QDataStream::ReadPastEnd);
            }
            return false;
        }
        const char *data = nullptr;
        qint64 size = 0;
        qint64 pos = 0;
        QByteArray copy;
        const bool inPlace = fromStream(stream, data, size, pos);
        if (!inPlace) {
            copy = device->peek(device->isSequential() ? device->bytesAvailable() : device->size() - device->pos());
            data = copy.constData();
            size = copy.size();
        }
        MoxCadexMemoryReader r(data, size, pos);
        decode(r);
        if (!r.ok) {
            stream.setStatus(r.pastEnd ? QDataStream::ReadPastEnd : QDataStream::ReadCorruptData);
            return false;
        }
        if (inPlace) {
            device->seek(r.pos());
        } else {
            device->skip(r.pos());
        }
        return true;
    }

    bool ok = true;
    /// Set with ok when a read needed bytes behind the end of the data.
    bool pastEnd = false;
    int depth = 0;
    /// Set while reading a string that records repeat.
    MoxStringInterner *interner = nullptr;
    const char *p;
    const char *end;
    const char *begin;

    /// The position in the bytes.
    qint64 pos() const { return p - begin; }
    /// Bytes left behind the position.
    qint64 remaining() const { return end - p; }
    /// Goes to @p position; ok turns false when it lies outside the bytes.
    bool seek(qint64 position)
    {
        if (position < 0 || position > end - begin) {
            ok = false;
            return false;
        }
        p = begin + position;
        return true;
    }
    /// Whether @p count items of at least @p minSize bytes each fit in the bytes left;
    /// ok turns false when not.
    bool fits(quint64 count, int minSize)
    {
        if (ok && count * quint64(minSize) <= quint64(end - p)) {
            return true;
        }
        ok = false;
        return false;
    }

    quint32 u32() { return number<quint32>(); }
    qint32 i32() { return number<qint32>(); }
    qint64 i64() { return number<qint64>(); }
    qint8 i8() { return number<qint8>(); }

    QString string()
    {
        const quint32 bytes = u32();
        if (!ok || bytes == 0xffffffffu) {
            return QString();
        }
        if ((bytes & 1) || !take(bytes)) {
            ok = false;
            return QString();
        }
        QString s = interner && bytes <= MoxStringInterner::MaxBytes ? interner->intern(p - bytes, bytes)
                                                                      : MoxStringInterner::decode(p - bytes, qsizetype(bytes / 2));
        return s;
    }
    /// A string that records repeat: decoded through the thread's interner.
    QString sharedString()
    {
        MoxStringInterner *saved = interner;
        interner = &MoxStringInterner::forThisThread();
        QString s = string();
        interner = saved;
        return s;
    }
    QByteArray byteArray()
    {
        const quint32 bytes = u32();
        if (!ok || bytes == 0xffffffffu) {
            return QByteArray();
        }
        if (!take(bytes)) {
            return QByteArray();
        }
        return QByteArray(p - bytes, qsizetype(bytes));
    }
    /// Steps over what string() reads, without decoding it.
    void skipString()
    {
        const quint32 bytes = u32();
        if (!ok || bytes == 0xffffffffu) {
            return;
        }
        if ((bytes & 1) || !take(bytes)) {
            ok = false;
        }
    }
    /// Steps over what stringList() reads.
    void skipStringList()
    {
        const quint32 count = u32();
        if (!fits(count, MinStringSize)) {
            return;
        }
        for (quint32 i = 0; i < count && ok; ++i) {
            skipString();
        }
    }
    /// Steps over what variantMap() reads; ok turns false where variantMap() would fail.
    void skipVariantMap()
    {
        const quint32 count = u32();
        if (!fits(count, MinStringSize + MinVariantSize)) {
            return;
        }
        for (quint32 i = 0; i < count && ok; ++i) {
            skipString();
            skipVariant();
        }
    }
    /// Steps over what variant() reads; ok turns false where variant() would fail.
    void skipVariant()
    {
        const char *start = p;
        const quint32 type = u32();
        i8(); // null flag
        if (!ok) {
            return;
        }
        // The kinds records hold are stepped over; any other is read and dropped.
        switch (type) {
        case QMetaType::QString:
            skipString();
            return;
        case QMetaType::QStringList:
            skipStringList();
            return;
        case QMetaType::Bool:
            i8();
            return;
        case QMetaType::Int:
            u32();
            return;
        case QMetaType::QVariantMap:
            if (++depth > MaxVariantDepth) {
                ok = false;
            } else {
                skipVariantMap();
            }
            --depth;
            return;
        case QMetaType::UnknownType:
            return;
        default:
            p = start;
            variant();
            return;
        }
    }
    /// A string list that records repeat whole (categories): the thread's copy of the
    /// same encoded list when there is one. Reads as stringList(true).
    QStringList sharedStringList()
    {
        const char *start = p;
        skipStringList();
        if (!ok) {
            return {};
        }
        if (quint64(p - start) > MoxStringListInterner::MaxBytes) {
            p = start;
            return stringList(true);
        }
        // The bytes were just stepped over whole: decoding them cannot fail.
        const char *listEnd = p;
        return MoxStringListInterner::forThisThread().intern(start, quint32(listEnd - start), [start, listEnd] {
            MoxCadexMemoryReader again(start, listEnd - start, 0);
            return again.stringList(true);
        });
    }
    /// @p shared: the items are strings that records repeat (MIME types, categories).
    QStringList stringList(bool shared = false)
    {
        const quint32 count = u32();
        if (!fits(count, MinStringSize)) {
            return {};
        }
        QStringList list;
        list.reserve(count);
        // The thread's table is looked up once for all items.
        MoxStringInterner *saved = interner;
        if (shared) {
            interner = &MoxStringInterner::forThisThread();
        }
        for (quint32 i = 0; i < count && ok; ++i) {
            list.append(string());
        }
        interner = saved;
        return ok ? list : QStringList();
    }
    /// A variant as Qt writes it. Strings, byte arrays, numbers, flags, and string, byte
    /// array and variant lists, maps and hashes are read here (nested up to
    /// MaxVariantDepth); any other kind through Qt's own operator, which checks the type.
    QVariant variant()
    {
        const char *start = p;
        const quint32 type = u32();
        i8(); // null flag
        if (!ok) {
            return {};
        }
        QVariant value;
        switch (type) {
        case QMetaType::UnknownType:
            return {};
        case QMetaType::QString:
            value = string();
            break;
        case QMetaType::QByteArray:
            value = byteArray();
            break;
        case QMetaType::Bool:
            value = bool(i8());
            break;
        case QMetaType::Int:
            value = i32();
            break;
        case QMetaType::UInt:
            value = u32();
            break;
        case QMetaType::LongLong:
            value = i64();
            break;
        case QMetaType::ULongLong:
            value = number<quint64>();
            break;
        case QMetaType::Double: {
            const quint64 bits = number<quint64>();
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            value = d;
            break;
        }
        case QMetaType::QStringList:
            value = stringList();
            break;
        case QMetaType::QByteArrayList:
            value = QVariant::fromValue(nested<QByteArrayList>(MinStringSize, [this](QByteArrayList &list) {
                list.append(byteArray());
            }));
            break;
        case QMetaType::QVariantList:
            value = nested<QVariantList>(MinVariantSize, [this](QVariantList &list) {
                list.append(variant());
            });
            break;
        case QMetaType::QVariantMap:
            value = nested<QVariantMap>(MinStringSize + MinVariantSize, [this](QVariantMap &map) {
                const QString key = sharedString();
                map.insert(key, variant());
            });
            break;
        case QMetaType::QVariantHash:
            value = nested<QVariantHash>(MinStringSize + MinVariantSize, [this](QVariantHash &hash) {
                const QString key = sharedString();
                hash.insert(key, variant());
            });
            break;
        default:
            value = throughQt(start);
            break;
        }
        return ok ? value : QVariant();
    }
    QVariantMap variantMap()
    {
        const quint32 count = u32();
        if (!fits(count, MinStringSize + MinVariantSize)) {
            return {};
        }
        QVariantMap map;
        for (quint32 i = 0; i < count && ok; ++i) {
            const QString key = sharedString();
            map.insert(key, variant());
        }
        return ok ? map : QVariantMap();
    }

private:
    template<typename T>
    T number()
    {
        if (!take(sizeof(T))) {
            return 0;
        }
        return qFromBigEndian<T>(p - sizeof(T));
    }
    // Steps over @p bytes bytes; false (and not ok) when fewer are left.
    bool take(quint64 bytes)
    {
        if (!ok) {
            return false;
        }
        if (bytes > quint64(end - p)) {
            ok = false;
            pastEnd = true;
            p = end;
            return false;
        }
        p += bytes;
        return true;
    }
    // A container inside a variant, one level deeper: its count, then the items, each
    // of at least @p minItemSize bytes, read into it by @p readItem.
    template<typename Container, typename ReadItem>
    Container nested(int minItemSize, ReadItem readItem)
    {
        Container items;
        if (++depth <= MaxVariantDepth) {
            const quint32 count = u32();
            const bool plausible = fits(count, minItemSize);
            for (quint32 i = 0; plausible && i < count && ok; ++i) {
                readItem(items);
            }
        } else {
            ok = false;
        }
        --depth;
        return ok ? items : Container();
    }
    // The variant at @p start, read by Qt's own operator over the bytes left.
    QVariant throughQt(const char *start)
    {
        const QByteArray rest = QByteArray::fromRawData(start, end - start);
        QDataStream stream(rest);
        MoxCadexFormat::prepare(stream);
        QVariant value;
        stream >> value;
        if (stream.status() != QDataStream::Ok) {
            ok = false;
            pastEnd = stream.status() == QDataStream::ReadPastEnd;
            return {};
        }
        p = start + stream.device()->pos();
        return value;
    }
};

#endif
