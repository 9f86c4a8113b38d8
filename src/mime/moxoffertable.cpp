#include "moxoffertable_p.h"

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
    // A copy (shared, not duplicated): the child's slot may be the parent's own.
    const QList<BuildOffer> parentOffers = from->offers;
    const QSet<MoxServicePtr> parentServices = from->offeredServices;
    OfferSlot &slot = m_slots[mimeType];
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
