#ifndef MOXCADEXMEMORYREADER_P_H
#define MOXCADEXMEMORYREADER_P_H

#include "moxcadexformat_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QStringList>
#include <QVariant>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Decodes Qt_5_2 big-endian QDataStream encodings straight from the bytes of a
// memory-mapped database, without a QIODevice call per field. Any doubt (an unknown
// variant type, a count that does not fit) makes ok false; the caller then reads the
// record again through the stream.
// Strings that records repeat over and over (MIME types, categories, property names)
// decoded once per thread and then shared: a lookup costs a hash of the bytes, where a
// decoded copy costs an allocation now and a free later. Only short strings are kept,
// and at most a fixed number of them, so the table never grows without bound; the
// table knows nothing of any file, so a replaced database cannot make it wrong.
class MoxStringInterner
{
public:
    static constexpr quint32 MaxBytes = 96;
    static constexpr int SlotCount = 8192;
    static constexpr int MaxEntries = SlotCount / 2;

    /// The string of the UTF-16BE bytes at @p p, @p bytes long (even, at most MaxBytes).
    QString intern(const char *p, quint32 bytes)
    {
        // A word at a time: these strings are short, and a general-purpose hash costs
        // more than the allocation it saves.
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
        const size_t hash = size_t(h ^ (h >> 32));
        for (size_t probe = 0;; ++probe) {
            Slot &slot = table[(hash + probe) & (SlotCount - 1)];
            if (slot.value.isNull()) {
                QString value = decode(p, qsizetype(bytes / 2));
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

private:
    struct Slot {
        size_t hash = 0;
        std::string raw; ///< the encoded bytes, compared as they stand
        QString value;
    };
    std::vector<Slot> table = std::vector<Slot>(SlotCount);
    int entries = 0;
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

class MoxCadexMemoryReader
{
public:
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

    bool ok = true;
    int depth = 0;
    /// Set while reading a string that records repeat.
    MoxStringInterner *interner = nullptr;
    const char *p;
    const char *end;
    const char *begin;

    /// The position in the bytes.
    qint64 pos() const { return p - begin; }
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
    qint32 i32() { return qint32(u32()); }
    qint64 i64()
    {
        if (end - p < 8) {
            ok = false;
            return 0;
        }
        const qint64 v = qFromBigEndian<qint64>(p);
        p += 8;
        return v;
    }

    quint32 u32()
    {
        if (end - p < 4) {
            ok = false;
            return 0;
        }
        const quint32 v = qFromBigEndian<quint32>(p);
        p += 4;
        return v;
    }
    qint8 i8()
    {
        if (end - p < 1) {
            ok = false;
            return 0;
        }
        return qint8(*p++);
    }
    QString string()
    {
        const quint32 bytes = u32();
        if (!ok || bytes == 0xffffffffu) {
            return QString();
        }
        if ((bytes & 1) || quint64(bytes) > quint64(end - p)) {
            ok = false;
            return QString();
        }
        QString s = interner && bytes <= MoxStringInterner::MaxBytes ? interner->intern(p, bytes)
                                                                      : MoxStringInterner::decode(p, qsizetype(bytes / 2));
        p += bytes;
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
    /// Steps over what string() reads, without decoding it.
    void skipString()
    {
        const quint32 bytes = u32();
        if (!ok || bytes == 0xffffffffu) {
            return;
        }
        if ((bytes & 1) || quint64(bytes) > quint64(end - p)) {
            ok = false;
            return;
        }
        p += bytes;
    }
    /// Steps over what stringList() reads.
    void skipStringList()
    {
        const quint32 count = u32();
        if (!ok || quint64(count) * 4 > quint64(end - p)) {
            ok = false;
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
        if (!ok || quint64(count) * 9 > quint64(end - p)) {
            ok = false;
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
        const quint32 type = u32();
        i8(); // null flag
        if (!ok) {
            return;
        }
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
            if (++depth > 16) {
                ok = false;
                return;
            }
            skipVariantMap();
            --depth;
            return;
        case QMetaType::UnknownType:
            return;
        default:
            ok = false;
            return;
        }
    }
    /// @p shared: the items are strings that records repeat (MIME types, categories).
    QStringList stringList(bool shared = false)
    {
        const quint32 count = u32();
        if (!ok || quint64(count) * 4 > quint64(end - p)) {
            ok = false;
            return {};
        }
        QStringList list;
        list.reserve(count);
        for (quint32 i = 0; i < count && ok; ++i) {
            list.append(shared ? sharedString() : string());
        }
        return list;
    }
    QVariant variant()
    {
        const quint32 type = u32();
        i8(); // null flag
        if (!ok) {
            return {};
        }
        switch (type) {
        case QMetaType::QString:
            return string();
        case QMetaType::QStringList:
            return stringList();
        case QMetaType::Bool:
            return bool(i8());
        case QMetaType::Int:
            return qint32(u32());
        case QMetaType::QVariantMap:
            if (++depth > 16) {
                ok = false;
                return {};
            } else {
                const QVariantMap m = variantMap();
                --depth;
                return m;
            }
        case QMetaType::UnknownType:
            return {};
        default:
            ok = false;
            return {};
        }
    }
    QVariantMap variantMap()
    {
        const quint32 count = u32();
        if (!ok || quint64(count) * 9 > quint64(end - p)) {
            ok = false;
            return {};
        }
        QVariantMap map;
        for (quint32 i = 0; i < count && ok; ++i) {
            const QString key = sharedString();
            map.insert(key, variant());
        }
        return map;
    }
};

#endif
