#ifndef MOXCADEXMEMORYREADER_P_H
#define MOXCADEXMEMORYREADER_P_H

#include <QBuffer>
#include <QDataStream>
#include <QStringList>
#include <QVariant>
#include <QtEndian>

// Decodes Qt_5_2 big-endian QDataStream encodings straight from the bytes of a
// memory-mapped database, without a QIODevice call per field. Any doubt (an unknown
// variant type, a count that does not fit) makes ok false; the caller then reads the
// record again through the stream.
class MoxCadexMemoryReader
{
public:
    MoxCadexMemoryReader(const char *data, qint64 size, qint64 pos)
        : p(data + pos)
        , end(data + size)
    {
    }

    static bool fromStream(QDataStream &stream, const char *&data, qint64 &size, qint64 &pos)
    {
        auto *buffer = qobject_cast<QBuffer *>(stream.device());
        if (!buffer || stream.version() != 15 || stream.byteOrder() != QDataStream::BigEndian) {
            return false;
        }
        data = buffer->data().constData();
        size = buffer->data().size();
        pos = buffer->pos();
        return true;
    }

    bool ok = true;
    int depth = 0;
    const char *p;
    const char *end;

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
        if (bytes == 0) {
            return QString(QLatin1String(""));
        }
        QString s(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromBigEndian<char16_t>(p, bytes / 2, s.data());
        p += bytes;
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
        case QMetaType::QStringList: {
            const quint32 count = u32();
            if (!ok || quint64(count) * 4 > quint64(end - p)) {
                ok = false;
                return;
            }
            for (quint32 i = 0; i < count && ok; ++i) {
                skipString();
            }
            return;
        }
        case QMetaType::Bool:
            i8();
            return;
        case QMetaType::Int:
            u32();
            return;
        case QMetaType::QVariantMap: {
            if (++depth > 16) {
                ok = false;
                return;
            }
            const quint32 count = u32();
            if (!ok || quint64(count) * 9 > quint64(end - p)) {
                ok = false;
                return;
            }
            for (quint32 i = 0; i < count && ok; ++i) {
                skipString();
                skipVariant();
            }
            --depth;
            return;
        }
        case QMetaType::UnknownType:
            return;
        default:
            ok = false;
            return;
        }
    }
    QStringList stringList()
    {
        const quint32 count = u32();
        if (!ok || quint64(count) * 4 > quint64(end - p)) {
            ok = false;
            return {};
        }
        QStringList list;
        list.reserve(count);
        for (quint32 i = 0; i < count && ok; ++i) {
            list.append(string());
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
            const QString key = string();
            map.insert(key, variant());
        }
        return map;
    }
};

#endif
