#ifndef MOXSERVICEOFFER_H
#define MOXSERVICEOFFER_H

#include "moxservice.h"
#include "moxservice_export.h"

#include <QList>

#include <memory>

class MoxServiceOfferPrivate;

/**
 * One application offered for a MIME type: the service, its preference (higher is
 * better) and its inheritance level (0 when the service lists the MIME type itself, n
 * when it was inherited from an ancestor n parent steps away).
 *
 * A value class: every copy owns its own data. An offer is valid when its preference
 * is 0 or more; the default offer is invalid, with level 0 and a null service.
 * Offers may be copied between threads; one object must not be written while another
 * thread reads it.
 */
class MOXSERVICE_EXPORT MoxServiceOffer
{
public:
    /// An invalid offer: preference -1, level 0, null service.
    MoxServiceOffer();
    /// A copy with data of its own.
    MoxServiceOffer(const MoxServiceOffer &other);
    /// Offers @p service with @p preference at @p mimeTypeInheritanceLevel.
    MoxServiceOffer(const MoxServicePtr &service, int preference, int mimeTypeInheritanceLevel);
    /// Releases the offer's reference to its service.
    ~MoxServiceOffer();

    /// Copies the three fields of @p other; assigning an offer to itself changes nothing.
    MoxServiceOffer &operator=(const MoxServiceOffer &other);

    /**
     * Best first: a lower inheritance level sorts before a higher one; at equal levels
     * the higher preference sorts first. Equal level and preference are neither less
     * nor greater, so a stable sort keeps their order.
     */
    bool operator<(const MoxServiceOffer &other) const;

    /// Higher is better; -1 for an invalid offer.
    int preference() const;
    /// A negative preference makes the offer invalid.
    void setPreference(int preference);

    /// 0 when the service lists the MIME type itself; n for an ancestor n steps away.
    int mimeTypeInheritanceLevel() const;
    /// Sets the inheritance level; the preference is unchanged.
    void setMimeTypeInheritanceLevel(int level);

    /// The offered service; null for an invalid offer.
    MoxServicePtr service() const;

    /// True when the preference is 0 or more.
    bool isValid() const;

private:
    std::unique_ptr<MoxServiceOfferPrivate> d;
};

/// A list of offers, best first when it comes from the database.
using MoxServiceOfferList = QList<MoxServiceOffer>;

#endif
