#include "moxoffertable_p.h"

#include "moxparallel_p.h"

#include <QHash>

#include <algorithm>

namespace
{
void addOffer(OfferSlot &slot, const BuildOffer &offer)
{
    if (slot.offeredServices.contains(offer.service)) {
        for (BuildOffer &existing : slot.offers) {
            if (existing.service == offer.service) {
                existing.preference = qMax(existing.preference, offer.preference);
            }
        }
        return;
    }
    slot.offers.append(offer);
    slot.offeredServices.insert(offer.service);
}
}

void MoxOfferTable::insertOffer(const QString &mimeType, const MoxServiceOffer &offer)
{
    addOffer(m_slots[mimeType], BuildOffer{offer.service(), offer.preference(), offer.mimeTypeInheritanceLevel()});
}

void MoxOfferTable::inheritOffers(const QString &mimeType, const QString &parent)
{
    const auto from = m_slots.constFind(parent);
    if (from == m_slots.cend() || from->offers.isEmpty()) {
        return;
    }
    inheritInto(m_slots[mimeType], *from);
}

void MoxOfferTable::inheritOffers(const QList<Inheritance> &steps)
{
    // A step reads its parent's slot and writes its child's. It must come after every
    // earlier step that writes either slot, and after every earlier step that reads the
    // child's slot; such a step is given a later round. Steps of one round touch
    // different slots and can run together; rounds run in order, so every slot sees
    // the same reads and writes as in the order given.
    QList<int> rounds(steps.size());
    QHash<QString, int> lastWrite;
    QHash<QString, int> lastRead;
    int roundCount = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Inheritance &step = steps.at(i);
        const int round = 1 + std::max({lastWrite.value(step.parent, -1), lastWrite.value(step.child, -1), lastRead.value(step.child, -1)});
        rounds[i] = round;
        lastWrite[step.child] = round;
        int &read = lastRead[step.parent];
        read = std::max(read, round);
        roundCount = std::max(roundCount, round + 1);
    }
    QList<QList<qsizetype>> byRound(roundCount);
    // Slot addresses are taken below; a shared map would move its nodes when it detaches.
    m_slots.detach();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        byRound[rounds.at(i)].append(i);
    }

    struct Pending {
        OfferSlot *child;
        const OfferSlot *parent;
    };
    for (const QList<qsizetype> &round : std::as_const(byRound)) {
        // Slots are created here, on one thread, exactly where inheritOffers() would
        // create them: the parents of this round are final already.
        QList<Pending> pending;
        for (const qsizetype i : round) {
            const Inheritance &step = steps.at(i);
            const auto from = m_slots.constFind(step.parent);
            if (from == m_slots.cend() || from->offers.isEmpty()) {
                continue;
            }
            pending.append({&m_slots[step.child], &*from});
        }
        MoxParallel::forEach(int(pending.size()), [&](int i) {
            inheritInto(*pending.at(i).child, *pending.at(i).parent);
        }, 8);
    }
}

void MoxOfferTable::inheritInto(OfferSlot &slot, const OfferSlot &from)
{
    // A copy (shared, not duplicated): the child's slot may be the parent's own.
    const QList<BuildOffer> parentOffers = from.offers;
    const QSet<MoxServicePtr> parentServices = from.offeredServices;
    if (slot.offers.isEmpty() && slot.withdrawnServices.isEmpty() && parentServices.size() == parentOffers.size()) {
        // Nothing to merge with or to leave out: the child starts as a copy of its
        // parent, one level deeper, which is what adding the offers one by one gives.
        slot.offers = parentOffers;
        for (BuildOffer &offer : slot.offers) {
            ++offer.mimeTypeInheritanceLevel;
        }
        slot.offeredServices = parentServices;
        return;
    }
    slot.offers.reserve(slot.offers.size() + parentOffers.size());
    for (const BuildOffer &offer : parentOffers) {
        if (slot.withdrawnServices.contains(offer.service)) {
            continue;
        }
        BuildOffer inherited = offer;
        ++inherited.mimeTypeInheritanceLevel;
        addOffer(slot, inherited);
    }
}

void MoxOfferTable::withdrawService(const QString &mimeType, const MoxServicePtr &service)
{
    OfferSlot &slot = m_slots[mimeType];
    slot.withdrawnServices.insert(service);
    slot.offeredServices.remove(service);
    if (!service) {
        return;
    }
    const QString storageId = service->storageId();
    // A separate object for the same file (a desktop file outside the menu is parsed
    // anew on every lookup) loses its offer too, and with it its place in
    // offeredServices, so that a later addition of that object appends again.
    slot.offers.removeIf([&](const BuildOffer &offer) {
        if (offer.service && offer.service->storageId() == storageId) {
            slot.offeredServices.remove(offer.service);
            return true;
        }
        return false;
    });
}

QList<MoxServiceOffer> MoxOfferTable::copyOffers(const QString &mimeType) const
{
    QList<MoxServiceOffer> result;
    const auto it = m_slots.constFind(mimeType);
    if (it != m_slots.cend()) {
        result.reserve(it->offers.size());
        for (const BuildOffer &offer : it->offers) {
            result.append(offer.toOffer());
        }
    }
    return result;
}

bool MoxOfferTable::isWithdrawn(const QString &mimeType, const MoxServicePtr &service) const
{
    const auto it = m_slots.constFind(mimeType);
    return it != m_slots.cend() && it->withdrawnServices.contains(service);
}
