#include "moxoffertable_p.h"

void MoxOfferTable::insertOffer(const QString &mimeType, const MoxServiceOffer &offer)
{
    OfferSlot &slot = m_slots[mimeType];
    const MoxServicePtr service = offer.service();
    if (slot.offeredServices.contains(service)) {
        for (MoxServiceOffer &existing : slot.offers) {
            if (existing.service() == service) {
                existing.setPreference(qMax(existing.preference(), offer.preference()));
            }
        }
        return;
    }
    slot.offers.append(offer);
    slot.offeredServices.insert(service);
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
    slot.offers.removeIf([&](const MoxServiceOffer &offer) {
        const MoxServicePtr offered = offer.service();
        if (offered && offered->storageId() == storageId) {
            slot.offeredServices.remove(offered);
            return true;
        }
        return false;
    });
}

QList<MoxServiceOffer> MoxOfferTable::copyOffers(const QString &mimeType) const
{
    const auto it = m_slots.constFind(mimeType);
    return it == m_slots.cend() ? QList<MoxServiceOffer>() : it->offers;
}

bool MoxOfferTable::isWithdrawn(const QString &mimeType, const MoxServicePtr &service) const
{
    const auto it = m_slots.constFind(mimeType);
    return it != m_slots.cend() && it->withdrawnServices.contains(service);
}
