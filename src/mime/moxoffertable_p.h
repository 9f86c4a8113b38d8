#ifndef MOXOFFERTABLE_P_H
#define MOXOFFERTABLE_P_H

#include "moxserviceoffer.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

/// One offer while the database is built: a plain record, cheap to copy, since
/// inheritance copies whole lists from parent to child types.
struct BuildOffer {
    MoxServicePtr service;
    int preference = -1;
    int mimeTypeInheritanceLevel = 0;

    MoxServiceOffer toOffer() const { return MoxServiceOffer(service, preference, mimeTypeInheritanceLevel); }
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
    /// In insertion order; sorted only when written.
    QList<BuildOffer> offers;
    /// The services that have an offer in @c offers (by object identity).
    QSet<MoxServicePtr> offeredServices;
    /// Services removed for this MIME type; they are not inherited into it.
    QSet<MoxServicePtr> withdrawnServices;
};

/**
 * The offers of every MIME type for one build, keyed by MIME type name exactly as
 * given. A service has at most one offer per MIME type.
 *
 * Iteration is sorted by MIME type name: the order decides which of several equally
 * preferred services comes first and the bytes of the file, so it must not depend on
 * hashing.
 */
class MoxOfferTable
{
public:
    using SlotMap = QMap<QString, OfferSlot>;

    /// Adds @p offer, or raises the preference of the service's existing offer to the
    /// larger of both (its level stays). Withdrawals are not consulted.
    void insertOffer(const QString &mimeType, const MoxServiceOffer &offer);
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
    /// The same as calling inheritOffers() for each of @p steps in order, with steps
    /// that do not depend on each other run on several threads.
    void inheritOffers(const QList<Inheritance> &steps);
    /// A copy of the MIME type's offers; empty when it has no slot.
    QList<MoxServiceOffer> copyOffers(const QString &mimeType) const;
    /// Whether @p service was withdrawn for @p mimeType (object identity).
    bool isWithdrawn(const QString &mimeType, const MoxServicePtr &service) const;

    bool isEmpty() const { return m_slots.isEmpty(); }
    qsizetype count() const { return m_slots.size(); }
    /// The MIME type names that have a slot, sorted.
    QStringList mimeTypes() const { return m_slots.keys(); }

    SlotMap::const_iterator begin() const { return m_slots.cbegin(); }
    SlotMap::const_iterator end() const { return m_slots.cend(); }

private:
    static void inheritInto(OfferSlot &slot, const OfferSlot &from);

    SlotMap m_slots;
};

#endif
