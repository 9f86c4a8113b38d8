/*
 * Collects the offers of each MIME type during a build, merges those inherited from parent types,
 * and sorts them for output. Types and services are numbered, and a list refers to a service by
 * its number. To find a service in a list quickly, mark() notes the positions of one slot's offers
 * at a time; code that changes the marked list must update those notes or drop them. Each slot
 * counts its changes, which lets Sorted see whether an inherited list is still a plain copy and
 * can share its parent's sorted one.
 */
#include "moxoffertable_p.h"

#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <utility>

int MoxOfferTable::findService(const MoxServicePtr &service) const
{
    // Keyed by the object's address, so two objects made from the same desktop file have different
    // numbers.
    return m_numbers.value(service.data(), -1);
}

int MoxOfferTable::serviceNumber(const MoxServicePtr &service)
{
    const int known = findService(service);
    if (known >= 0) {
        return known;
    }
    // The number is the index into m_services and both mark arrays, so the three must grow
    // together.
    const int number = int(m_services.size());
    m_services.push_back(service);
    m_numbers.insert(service.data(), number);
    m_markGeneration.push_back(0);
    m_markPosition.push_back(-1);
    return number;
}

int MoxOfferTable::addServices(const QList<MoxServicePtr> &services)
{
    // The new services get consecutive numbers: with 5 known, adding 3 gives them 5, 6 and 7 and
    // returns 5.
    const int first = int(m_services.size());
    m_numbers.reserve(m_numbers.size() + services.size());
    for (qsizetype i = 0; i < services.size(); ++i) {
        const MoxService *service = services.at(i).data();
        if (m_numbers.contains(service)) {
            // All or nothing: a service already known, or listed twice, undoes the numbers given
            // so far. Only m_numbers has been touched at this point, so nothing else needs
            // undoing. A service known before the call keeps its number, as only the ones ahead of
            // position i are removed.
            for (qsizetype j = 0; j < i; ++j) {
                m_numbers.remove(services.at(j).data());
            }
            return -1;
        }
        m_numbers.insert(service, first + int(i));
    }
    m_services.insert(m_services.end(), services.cbegin(), services.cend());
    m_markGeneration.resize(m_services.size(), 0);
    m_markPosition.resize(m_services.size(), -1);
    return first;
}

int MoxOfferTable::slotFor(const QString &mimeType)
{
    const auto it = m_slotNumbers.constFind(mimeType);
    if (it != m_slotNumbers.cend()) {
        return *it;
    }
    const int number = int(m_slots.size());
    m_slots.emplace_back();
    m_names.push_back(mimeType);
    m_slotNumbers.insert(mimeType, number);
    // The new name has a place in the sorted order, so the cached order is void. Slot numbers
    // themselves never change.
    m_sorted.clear();
    return number;
}

const std::vector<int> &MoxOfferTable::sortedSlots() const
{
    // slotFor() empties the cache whenever it adds a slot, so comparing the sizes is enough to see
    // that it is stale. Although const, this function writes the cache on the first call after
    // that.
    if (m_sorted.size() != m_slots.size()) {
        m_sorted.resize(m_slots.size());
        for (size_t i = 0; i < m_sorted.size(); ++i) {
            m_sorted[i] = int(i);
        }
        std::sort(m_sorted.begin(), m_sorted.end(), [this](int a, int b) {
            return m_names[size_t(a)] < m_names[size_t(b)];
        });
    }
    return m_sorted;
}

QStringList MoxOfferTable::mimeTypes() const
{
    QStringList names;
    names.reserve(count());
    for (const int slot : sortedSlots()) {
        names.append(m_names[size_t(slot)]);
    }
    return names;
}

void MoxOfferTable::mark(int slot)
{
    // Returning early is right only as long as the notes match the list. So whoever changes the
    // marked slot's offers either calls setPosition() for them or sets m_markedSlot to -1.
    if (m_markedSlot == slot) {
        return;
    }
    m_markedSlot = slot;
    // A new generation voids all earlier notes at once, without clearing the array.
    if (++m_generation == 0) {
        // Wrapped around: old marks could pass for new ones.
        std::fill(m_markGeneration.begin(), m_markGeneration.end(), 0);
        // 0 stays reserved for services that have never been marked.
        m_generation = 1;
    }
    const std::vector<BuildOffer> &offers = m_slots[size_t(slot)].offers;
    for (size_t i = 0; i < offers.size(); ++i) {
        setPosition(offers[i].service, int(i));
    }
}

void MoxOfferTable::insertOffer(const QString &mimeType, const MoxServiceOffer &offer)
{
    insertOffer(slotFor(mimeType), serviceNumber(offer.service()), offer.preference(), offer.mimeTypeInheritanceLevel());
}

void MoxOfferTable::insertOffer(int slot, int service, int preference, int level)
{
    mark(slot);
    // Counted even when the preference turns out unchanged; that can only cost a shared sorted
    // list, never give a wrong one.
    ++m_slots[size_t(slot)].changes;
    std::vector<BuildOffer> &offers = m_slots[size_t(slot)].offers;
    const int at = positionOf(service);
    if (at >= 0) {
        BuildOffer &existing = offers[size_t(at)];
        // A repeated offer keeps its place and its level, and only the preference can rise: 5 at
        // level 0, offered again with 8 at level 1, becomes 8 at level 0.
        existing.preference = std::max(existing.preference, preference);
        return;
    }
    // Has to come before push_back(), while the size is still the index the new offer will get.
    setPosition(service, int(offers.size()));
    offers.push_back({service, preference, level});
}

void MoxOfferTable::inheritOffers(const QString &mimeType, const QString &parent)
{
    const int from = findSlot(parent);
    // Leaving before slotFor() keeps a type that would inherit nothing from getting an empty slot
    // and showing up in mimeTypes().
    if (from < 0 || m_slots[size_t(from)].offers.empty()) {
        return;
    }
    inheritInto(slotFor(mimeType), from);
}

void MoxOfferTable::inheritOffers(const QList<Inheritance> &steps)
{
    // The order of the steps matters, since each takes the parent's list as it stands. With b from
    // a before c from b, the offers of a reach c two levels deeper; the other way round they would
    // not reach it through b.
    for (const Inheritance &step : steps) {
        inheritOffers(step.child, step.parent);
    }
}

void MoxOfferTable::inheritInto(int child, int parent)
{
    // A type that is its own parent already has every offer, none deeper.
    if (child == parent) {
        return;
    }
    OfferSlot &slot = m_slots[size_t(child)];
    const OfferSlot &parentSlot = m_slots[size_t(parent)];
    const std::vector<BuildOffer> &from = parentSlot.offers;
    ++slot.changes;
    if (slot.offers.empty() && slot.withdrawnServices.isEmpty()) {
        // Nothing to merge with or to leave out: the child starts as a copy of its
        // parent, one level deeper, which is what adding the offers one by one gives.
        if (m_markedSlot == child) {
            m_markedSlot = -1;
        }
        slot.offers = from;
        for (BuildOffer &offer : slot.offers) {
            ++offer.mimeTypeInheritanceLevel;
        }
        // Remembers the parent and both change counts, the child's own including the increase
        // above. Sorted::of() takes the child for a copy only while neither count has moved.
        slot.copyOf = parent;
        slot.copiedChanges = parentSlot.changes;
        slot.changesAtCopy = slot.changes;
        return;
    }
    if (slot.withdrawnServices.isEmpty()) {
        // The parent's offers follow the child's own in their order, one level deeper,
        // all but those of services the child offers already: those raise the child's
        // preference instead. Where they are is asked of the parent, so that the rest
        // goes over in pieces; the parent stays marked for its other children.
        mark(parent);
        QVarLengthArray<int, 32> shared;
        for (BuildOffer &own : slot.offers) {
            const int at = positionOf(own.service);
            if (at >= 0) {
                own.preference = std::max(own.preference, from[size_t(at)].preference);
                shared.append(at);
            }
        }
        // Found in the child's order but needed in the parent's. With parent A B C D and child C
        // A, the positions 2 and 0 become 0 and 2, the pieces left between them are B and D, and
        // the child ends as C A B D.
        std::sort(shared.begin(), shared.end());
        const size_t first = slot.offers.size();
        slot.offers.reserve(first + from.size() - size_t(shared.size()));
        auto piece = from.cbegin();
        for (const int at : shared) {
            slot.offers.insert(slot.offers.end(), piece, from.cbegin() + at);
            piece = from.cbegin() + at + 1;
        }
        slot.offers.insert(slot.offers.end(), piece, from.cend());
        // Only the offers just appended go deeper; the child's own ones before first keep their
        // level.
        for (auto offer = slot.offers.begin() + qsizetype(first); offer != slot.offers.end(); ++offer) {
            ++offer->mimeTypeInheritanceLevel;
        }
        return;
    }
    // With withdrawn services each offer has to be checked by itself, so here the child is marked
    // and its notes are kept up to date as it grows.
    mark(child);
    slot.offers.reserve(slot.offers.size() + from.size());
    for (const BuildOffer &offer : from) {
        if (slot.withdrawnServices.contains(offer.service)) {
            continue;
        }
        const int at = positionOf(offer.service);
        if (at >= 0) {
            BuildOffer &existing = slot.offers[size_t(at)];
            existing.preference = std::max(existing.preference, offer.preference);
        } else {
            setPosition(offer.service, int(slot.offers.size()));
            slot.offers.push_back({offer.service, offer.preference, offer.mimeTypeInheritanceLevel + 1});
        }
    }
}

void MoxOfferTable::withdrawService(const QString &mimeType, const MoxServicePtr &service)
{
    const int number = slotFor(mimeType);
    OfferSlot &slot = m_slots[size_t(number)];
    ++slot.changes;
    // Remembered even when the type has no such offer now, so that inheritInto() leaves the
    // service out later. insertOffer() does not look at this set, so an explicit addition still
    // works.
    slot.withdrawnServices.insert(serviceNumber(service));
    // A null service has no storage id to compare the offers with.
    if (!service) {
        return;
    }
    // Erasing moves the offers behind the gap forward, which makes their noted positions wrong.
    if (m_markedSlot == number) {
        m_markedSlot = -1;
    }
    const QString storageId = service->storageId();
    // A separate object for the same file (a desktop file outside the menu is parsed
    // anew on every lookup) loses its offer too, so that a later addition of that
    // object appends again.
    std::erase_if(slot.offers, [&](const BuildOffer &offer) {
        const MoxServicePtr &offered = m_services[size_t(offer.service)];
        return offered && offered->storageId() == storageId;
    });
}

QList<MoxServiceOffer> MoxOfferTable::copyOffers(const QString &mimeType) const
{
    // The offers come in the order they are stored in, not sorted; an unknown type gives an empty
    // list.
    QList<MoxServiceOffer> result;
    const int number = findSlot(mimeType);
    if (number >= 0) {
        const std::vector<BuildOffer> &offers = m_slots[size_t(number)].offers;
        result.reserve(qsizetype(offers.size()));
        for (const BuildOffer &offer : offers) {
            result.append(MoxServiceOffer(m_services[size_t(offer.service)], offer.preference, offer.mimeTypeInheritanceLevel));
        }
    }
    return result;
}

bool MoxOfferTable::isWithdrawn(const QString &mimeType, const MoxServicePtr &service) const
{
    // Uses the lookups that add nothing, so asking about an unknown type or service leaves the
    // table as it was.
    const int number = findSlot(mimeType);
    if (number < 0) {
        return false;
    }
    const int serviceAt = findService(service);
    return serviceAt >= 0 && m_slots[size_t(number)].withdrawnServices.contains(serviceAt);
}

void MoxOfferTable::sortOffers(std::vector<BuildOffer> &offers, std::vector<BuildOffer> &scratch, size_t sortedUntil)
{
    // Most lists come in a few sorted runs (the listed offers and the inherited ones,
    // an association's offer after them): those runs are merged, which keeps ties in
    // their order as well.
    constexpr qsizetype maxMergedRuns = 8;
    QVarLengthArray<size_t, maxMergedRuns + 1> bounds{0};
    // Notes where each sorted run starts. The search begins at sortedUntil, as everything before
    // it is known to be in order, and at 1 at the least because of the look back at i - 1. It
    // gives up once a ninth run has been found.
    for (size_t i = std::max<size_t>(sortedUntil, 1); i < offers.size() && bounds.size() <= maxMergedRuns; ++i) {
        if (offers[i] < offers[i - 1]) {
            bounds.append(i);
        }
    }
    if (bounds.size() <= maxMergedRuns) {
        bounds.append(offers.size());
        while (bounds.size() > 2) {
            scratch.resize(offers.size());
            QVarLengthArray<size_t, maxMergedRuns + 1> merged{0};
            // Merges neighbouring runs in pairs until one is left. Bounds 0 3 5 9 become 0 5 9 and
            // then 0 9. A run without a partner is merged with an empty range, which simply copies
            // it to the scratch list.
            for (qsizetype run = 0; run + 1 < bounds.size(); run += 2) {
                const auto begin = offers.cbegin() + qsizetype(bounds[run]);
                const auto middle = offers.cbegin() + qsizetype(bounds[run + 1]);
                const auto end = run + 2 < bounds.size() ? offers.cbegin() + qsizetype(bounds[run + 2]) : middle;
                // std::merge takes from the first range on a tie, so equal offers stay in their
                // order.
                std::merge(begin, middle, middle, end, scratch.begin() + qsizetype(bounds[run]));
                merged.append(size_t(end - offers.cbegin()));
            }
            offers.swap(scratch);
            bounds = merged;
        }
        return;
    }

    // From here on it is a counting sort: one Run for each distinct pair of level and preference,
    // with begin first used as a counter and then as the next free place in the output.
    struct Run {
        BuildOffer key;
        size_t begin = 0;
    };
    constexpr int maxRuns = 32;
    QVarLengthArray<Run, maxRuns> runs;
    // A byte is enough for an index, as there are at most 32 runs.
    std::vector<quint8> runOf(offers.size());
    int last = 0;
    for (size_t i = 0; i < offers.size(); ++i) {
        const BuildOffer &offer = offers[i];
        const auto same = [&offer](const Run &run) {
            return run.key.mimeTypeInheritanceLevel == offer.mimeTypeInheritanceLevel && run.key.preference == offer.preference;
        };
        // The run of the previous offer is tried first, which saves the search while neighbours
        // have the same key.
        if (runs.isEmpty() || !same(runs[last])) {
            last = int(std::find_if(runs.cbegin(), runs.cend(), same) - runs.cbegin());
            if (last == runs.size()) {
                if (runs.size() == maxRuns) {
                    // A 33rd distinct key does not fit. The offers have only been counted so far
                    // and not moved, so they can still be sorted from scratch, again keeping ties
                    // in order.
                    std::stable_sort(offers.begin(), offers.end());
                    return;
                }
                runs.append({offer, 0});
            }
        }
        runOf[i] = quint8(last);
        ++runs[last].begin; // counted here, made a position below
    }
    QVarLengthArray<int, maxRuns> order(runs.size());
    for (int i = 0; i < runs.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&runs](int a, int b) {
        return runs[a].key < runs[b].key;
    });
    size_t position = 0;
    for (const int run : order) {
        // Swaps each count for the start of its run and adds the count to the position: counts 3,
        // 2 and 4 in sorted order give the starts 0, 3 and 5.
        position += std::exchange(runs[run].begin, position);
    }
    scratch.resize(offers.size());
    for (size_t i = 0; i < offers.size(); ++i) {
        // Going through the offers in their old order and filling each run from its start keeps
        // ties as they were.
        scratch[runs[runOf[i]].begin++] = offers[i];
    }
    offers.swap(scratch);
}

// Sized for the slots the table has now, and sorted lists once kept are not refreshed. So it
// should be made when the table is complete, and the table must outlive it unchanged.
MoxOfferTable::Sorted::Sorted(const MoxOfferTable &table)
    : m_table(table)
    , m_kept(table.m_slots.size())
    , m_isKept(table.m_slots.size(), 0)
{
}

MoxOfferTable::Sorted::List MoxOfferTable::Sorted::of(int slot)
{
    // Down the copies to the list they all come from; a copy is no more one once its
    // own list or the one it was copied from changed.
    int deeper = 0;
    int source = slot;
    for (;;) {
        // With c copied from b and b from a, all unchanged since, the search ends at a with deeper
        // 2: an offer of level 0 there has level 2 for c. The caller has to add deeper to each
        // level. Adding the same number to all of them does not change their order, so one sorted
        // list serves every copy.
        const OfferSlot &at = m_table.m_slots[size_t(source)];
        if (at.copyOf < 0 || at.changes != at.changesAtCopy || m_table.m_slots[size_t(at.copyOf)].changes != at.copiedChanges
            || deeper == std::numeric_limits<int>::max()) {
            break;
        }
        source = at.copyOf;
        ++deeper;
    }
    const std::vector<BuildOffer> &offers = m_table.m_slots[size_t(source)].offers;
    const size_t sortedUntil = size_t(std::is_sorted_until(offers.cbegin(), offers.cend()) - offers.cbegin());
    // A list already in order is handed out straight from the table, without a copy.
    if (sortedUntil == offers.size()) {
        return {&offers, deeper};
    }
    if (m_isKept[size_t(source)]) {
        return {&m_kept[size_t(source)], deeper};
    }
    // A list reached through a copy is kept, since other copies may ask for it too. One asked for
    // directly goes into m_last, which a later call may overwrite, so the result must be used
    // before of() is called again.
    std::vector<BuildOffer> &sorted = deeper > 0 ? m_kept[size_t(source)] : m_last;
    sorted = offers;
    sortOffers(sorted, m_scratch, sortedUntil);
    if (deeper > 0) {
        m_isKept[size_t(source)] = 1;
    }
    return {&sorted, deeper};
}
