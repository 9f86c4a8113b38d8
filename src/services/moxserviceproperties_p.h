#ifndef MOXSERVICEPROPERTIES_P_H
#define MOXSERVICEPROPERTIES_P_H

#include <QString>
#include <QStringView>
#include <QVariant>

#include <atomic>
#include <utility>

class MoxCadexEncoder;

/**
 * A service's properties (the keys of its desktop group without a field of their own),
 * or the data of an action read from a desktop file (the other keys of its group), kept
 * as the record stores them: the encoded variant map, keys in the map's order, each
 * once. A build holds thousands of services and actions with a handful of keys each; one
 * run of bytes apiece costs a fraction of a map's nodes and their strings, and the record
 * takes it as it stands. Reads walk the bytes; none of them changes them.
 */
class MoxServiceProperties
{
public:
    MoxServiceProperties() = default;
    MoxServiceProperties(const MoxServiceProperties &other)
        : block(other.block)
    {
        if (block) {
            block->ref.fetch_add(1, std::memory_order_relaxed);
        }
    }
    MoxServiceProperties(MoxServiceProperties &&other) noexcept
        : block(std::exchange(other.block, nullptr))
    {
    }
    MoxServiceProperties &operator=(MoxServiceProperties other) noexcept
    {
        std::swap(block, other.block);
        return *this;
    }
    ~MoxServiceProperties() { release(); }

    static MoxServiceProperties fromMap(const QVariantMap &map);
    /// From the @p count pairs at @p items, sorted by key with no key twice.
    static MoxServiceProperties fromSorted(const std::pair<QString, QVariant> *items, qsizetype count);

    /// The value of @p name; invalid when there is none.
    QVariant value(QStringView name) const;
    QVariantMap toMap() const;
    /// Writes what MoxCadexEncoder::appendVariantMap() writes of toMap().
    void appendTo(MoxCadexEncoder &out) const;
    /// Writes what MoxCadexEncoder::appendVariant() writes of QVariant(toMap()).
    void appendVariantTo(MoxCadexEncoder &out) const;

private:
    /// The bytes behind their count of references and their size, in one allocation that
    /// copies share (a service and the copy its actions point to, an action and its
    /// copies): one pointer in the fields, a header of eight bytes. A map of properties comes from one desktop file or
    /// one record, both far below 4 GiB.
    struct Block {
        std::atomic<quint32> ref;
        quint32 size;
        const char *data() const { return reinterpret_cast<const char *>(this + 1); }
    };
    /// Takes the bytes of @p out; null (no properties) for none.
    static MoxServiceProperties take(MoxCadexEncoder &out);
    void release();
    const char *data() const { return block ? block->data() : nullptr; }
    qsizetype size() const { return block ? qsizetype(block->size) : 0; }

    /// Null for no properties, though the record holds their count even then.
    Block *block = nullptr;
};

#endif
