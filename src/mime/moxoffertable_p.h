#ifndef MOXOFFERTABLE_P_H
#define MOXOFFERTABLE_P_H

#include "moxserviceoffer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <vector>

/// One offer while the database is built: three numbers, since inheritance copies
/// whole lists from parent to child types and a reference per offer would be counted
/// at every copy.
struct BuildOffer {
    /// The table's number of the service (MoxOfferTable::service()).
    int service = -1;
    int preference = -1;
    int mimeTypeInheritanceLevel = 0;

    /// The order of MoxServiceOffer: lower level first, then higher preference.
    bool operator<(const BuildOffer &other) const
    {
        if (mimeTypeInheritanceLevel != other.mimeTypeInheritanceLevel) {
            return mimeTypeInheritanceLevel < other.mimeTypeInheritanceLevel;
        }
        return preference > other.preference;
    }
};

/// The offers of one MIME type while the database is built.
struct OfferSlot {
    /// In insertion order, one per service; sorted only when written.
    std::vector<BuildOffer> offers;
    /// Services (by number) removed for this MIME type; they are not inherited into it.
    QSet<int> withdrawnServices;
    /// Counts the changes of the offers, so that a copy can tell whether it is still one.
    quint64 changes = 0;
    /// The slot this one's offers were copied from whole, one level deeper, as they were
    /// after its change copiedChanges; -1 when they were not. The copy is still one while
    /// this slot's changes are still changesAtCopy.
    int copyOf = -1;
    quint64 copiedChanges = 0;
    quint64 changesAtCopy = 0;
};

/**
 * The offers of every MIME type for one build, keyed by MIME type name exactly as
 * given. A service has at most one offer per MIME type.
 *
 * Types are numbered slots and services numbers of the table (by object identity), so
 * that filling and inheriting offers compares integers. Iteration is sorted by MIME type
 * name: the order decides which of several equally preferred services comes first and
 * the bytes of the file, so it must not depend on hashing or on the numbering.
 */
class MoxOfferTable
{
public:
    /// Adds @p offer, or raises the preference of the service's existing offer to the
    /// larger of both (its level stays). Withdrawals are not consulted.
    void insertOffer(const QString &mimeType, const MoxServiceOffer &offer);
    /// insertOffer() by numbers.
    void insertOffer(int slot, int service, int preference, int level);
    /// Appends an offer that the caller knows to be the service's first for @p slot.
    void appendOffer(int slot, int service, int preference, int level)
    {
        OfferSlot &to = m_slots[size_t(slot)];
        ++to.changes;
        if (slot == m_markedSlot) {
            setPosition(service, int(to.offers.size()));
        }
        to.offers.push_back({service, preference, level});
    }
    /// Removes every offer of @p service (by storage id) and marks it withdrawn.
    void withdrawService(const QString &mimeType, const MoxServicePtr &service);
    /// Gives @p mimeType every offer of @p parent one inheritance level deeper, as
    /// insertOffer() would one by one, except for services withdrawn for @p mimeType.
    void inheritOffers(const QString &mimeType, const QString &parent);
    /// One inheritOffers() step: @c child gets the offers of @c parent.
    struct Inheritance {
        QString child;
        QString parent;
    };
    /// The same as calling inheritOffers() for each of @p steps in order.
    void inheritOffers(const QList<Inheritance> &steps);
    /// A copy of the MIME type's offers; empty when it has no slot.
    QList<MoxServiceOffer> copyOffers(const QString &mimeType) const;
    /// Whether @p service was withdrawn for @p mimeType (object identity).
    bool isWithdrawn(const QString &mimeType, const MoxServicePtr &service) const;

    /// The number of @p service, given one when it has none.
    int serviceNumber(const MoxServicePtr &service);
    /// Numbers @p services in their order when the table knows none of them and none
    /// is listed twice: the first gets the number returned. Otherwise -1, and nothing
    /// is numbered.
    int addServices(const QList<MoxServicePtr> &services);
    const MoxServicePtr &service(int number) const { return m_services.at(number); }
    int serviceCount() const { return int(m_services.size()); }

    /// The slot of @p mimeType, made when it has none.
    int slotFor(const QString &mimeType);
    /// The slot of @p mimeType; -1 when it has none.
    int findSlot(const QString &mimeType) const { return m_slotNumbers.value(mimeType, -1); }
    const OfferSlot &slot(int number) const { return m_slots.at(number); }
    const QString &mimeTypeOf(int slot) const { return m_names.at(slot); }
    /// The slots sorted by MIME type name.
    const std::vector<int> &sortedSlots() const;

    bool isEmpty() const { return m_slots.empty(); }
    qsizetype count() const { return qsizetype(m_slots.size()); }
    /// The MIME type names that have a slot, sorted.
    QStringList mimeTypes() const;

    /// Sorts @p offers as std::stable_sort() would, ties kept in their order. A list that
    /// comes in a few sorted runs has them merged. Otherwise, as a list holds few distinct
    /// pairs of level and preference (the listed preference, a few from the association
    /// files, a handful of levels), each offer is moved once, to the run of its pair.
    /// @p scratch is room for the moves; the first @p sortedUntil offers are known to be
    /// in order.
    static void sortOffers(std::vector<BuildOffer> &offers, std::vector<BuildOffer> &scratch, size_t sortedUntil = 0);

    /// The offers of slots sorted as sortOffers() sorts them. A list that is still the copy
    /// of its parent's is the parent's sorted list one level deeper: the long lists that
    /// many types inherit are sorted once, not once per type.
    class Sorted
    {
    public:
        explicit Sorted(const MoxOfferTable &table);
        struct List {
            const std::vector<BuildOffer> *offers = nullptr;
            /// Added to the level of each offer.
            int deeper = 0;
        };
        /// Valid until the next call; the table must not change meanwhile.
        List of(int slot);

    private:
        const MoxOfferTable &m_table;
        /// The sorted lists of slots that others are copies of, kept as they are asked
        /// again; empty for those not sorted yet.
        std::vector<std::vector<BuildOffer>> m_kept;
        std::vector<char> m_isKept;
        std::vector<BuildOffer> m_last;
        std::vector<BuildOffer> m_scratch;
    };

    /// Whether @p offers are in the order sortOffers() gives.
    static bool isSorted(const std::vector<BuildOffer> &offers) { return std::is_sorted(offers.cbegin(), offers.cend()); }

    /// Visits the slots sorted by MIME type name.
    class const_iterator
    {
    public:
        const_iterator(const MoxOfferTable *table, size_t at)
            : m_table(table)
            , m_sorted(&table->sortedSlots())
            , m_at(at)
        {
        }
        const QString &key() const { return m_table->mimeTypeOf(number()); }
        const OfferSlot &value() const { return m_table->slot(number()); }
        const OfferSlot &operator*() const { return value(); }
        const OfferSlot *operator->() const { return &value(); }
        int number() const { return (*m_sorted)[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator &other) const { return m_at != other.m_at; }

    private:
        const MoxOfferTable *m_table;
        const std::vector<int> *m_sorted;
        size_t m_at;
    };
    /// Valid while no slot is added.
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_slots.size()); }

private:
    void inheritInto(int child, int parent);
    /// Makes positionOf() answer for @p slot.
    void mark(int slot);
    /// The position of @p service in the marked slot's offers; -1 when it has none.
    int positionOf(int service) const
    {
        return m_markGeneration[size_t(service)] == m_generation ? m_markPosition[size_t(service)] : -1;
    }
    void setPosition(int service, int position)
    {
        m_markGeneration[size_t(service)] = m_generation;
        m_markPosition[size_t(service)] = position;
    }

    std::vector<OfferSlot> m_slots;
    std::vector<QString> m_names;
    QHash<QString, int> m_slotNumbers;
    mutable std::vector<int> m_sorted;

    std::vector<MoxServicePtr> m_services;
    /// By object identity.
    QHash<const MoxService *, int> m_numbers;
    int findService(const MoxServicePtr &service) const;

    // One slot at a time knows where each service's offer is, for the merges of
    // insertOffer() and inheritance: a generation per service says whether its position
    // belongs to the marked slot, so that marking another needs no clearing.
    int m_markedSlot = -1;
    quint32 m_generation = 0;
    std::vector<quint32> m_markGeneration;
    std::vector<int> m_markPosition;
};

#endif
