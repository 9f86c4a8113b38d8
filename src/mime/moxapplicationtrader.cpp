#include "moxapplicationtrader.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexmapping_p.h"
#include "moxmimenames_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"
#include "moxservicefactory.h"
#include "moxservicelogging_p.h"

#include <QMimeDatabase>

namespace
{
// Removes in place what the predicate rejects and, when asked, what the current desktop
// does not show; the predicate runs first, the desktop test only on what it accepted.
void filterServices(QList<MoxServicePtr> &list, const MoxApplicationTrader::ServicePredicate &filter, bool desktopCheck)
{
    if (list.isEmpty() || (!filter && !desktopCheck)) {
        return;
    }
    // The tests decode fields of every service listed: one check of the file for all.
    const MoxCadexMapping::CallScope scope(MoxCadex::self()->d->mappedHandle);
    list.removeIf([&](const MoxServicePtr &service) {
        if (filter && !filter(service)) {
            return true;
        }
        return desktopCheck && !service->showInCurrentDesktop();
    });
}

void warnNotFound(const QString &mimeType)
{
    qCWarning(MOXSERVICE_SERVICES) << "MoxApplicationTrader: mimeType" << mimeType << "not found";
}

// The name under which the database files the offers of @p mimeType, as the build
// chose it; empty (after the warning) when it cannot name a type.
QString resolveMimeType(const QString &mimeType)
{
    const QString name = MoxMimeNames::offerKey(mimeType, QMimeDatabase());
    if (name.isEmpty()) {
        warnNotFound(mimeType);
    }
    return name;
}

struct OfferListPosition {
    int mimeTypeOffset = 0;
    int offersOffset = -1;
};

// Where the stored offer list of @p mimeType starts; offersOffset stays negative when
// the database has no list for it.
OfferListPosition locateOffers(const QString &mimeType, const QString &name)
{
    OfferListPosition position;
    MoxCadex::self()->ensureCacheValid();
    MoxMimeTypeFactory *factory = MoxCadex::self()->d->mimeTypeFactory();
    if (!factory) {
        return position;
    }
    position.mimeTypeOffset = factory->dictOffsetOf(name);
    if (position.mimeTypeOffset == 0) {
        if (!MoxMimeNames::isSchemeHandler(mimeType)) {
            warnNotFound(mimeType);
        }
        return position;
    }
    if (position.mimeTypeOffset > 0) {
        position.offersOffset = factory->offerListOffsetOf(name);
    }
    return position;
}
}

namespace MoxApplicationTrader
{

QList<MoxServicePtr> query(ServicePredicate filter)
{
    MoxCadex::self()->ensureCacheValid();
    QList<MoxServicePtr> result;
    if (MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory()) {
        result = factory->allServices();
    }
    filterServices(result, filter, true);
    qCDebug(MOXSERVICE_SERVICES) << "query returning" << result.count() << "offers";
    return result;
}

QList<MoxServicePtr> queryByMimeType(const QString &mimeType, ServicePredicate filter)
{
    QList<MoxServicePtr> result;
    const QString name = resolveMimeType(mimeType);
    if (!name.isEmpty()) {
        const OfferListPosition position = locateOffers(mimeType, name);
        if (position.offersOffset >= 0) {
            if (MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory()) {
                result = factory->serviceOffers(position.mimeTypeOffset, position.offersOffset);
            }
        }
    }
    filterServices(result, filter, false);
    qCDebug(MOXSERVICE_SERVICES) << "query for mimeType" << mimeType << "returning" << result.count() << "offers";
    return result;
}

MoxServicePtr preferredService(const QString &mimeType)
{
    const QString name = resolveMimeType(mimeType);
    if (name.isEmpty()) {
        return MoxServicePtr();
    }
    const OfferListPosition position = locateOffers(mimeType, name);
    if (position.offersOffset < 0) {
        return MoxServicePtr();
    }
    MoxServiceFactory *factory = MoxCadex::self()->d->serviceFactory();
    // Only the best offer is wanted: reading the whole list would build every service.
    return factory ? factory->firstServiceOffer(position.mimeTypeOffset, position.offersOffset) : MoxServicePtr();
}

bool isSubsequence(const QString &pattern, const QString &text, Qt::CaseSensitivity cs)
{
    if (pattern.isEmpty()) {
        return false;
    }
    const bool caseSensitive = cs == Qt::CaseSensitive;
    qsizetype position = 0;
    for (const QChar unit : text) {
        const QChar wanted = pattern.at(position);
        const bool match = caseSensitive ? unit == wanted : unit.toLower() == wanted.toLower();
        if (match && ++position == pattern.size()) {
            return true;
        }
    }
    return false;
}

}
