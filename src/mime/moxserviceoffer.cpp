/*
 * Implements an offer as a value: a service pointer, a preference and an inheritance level, kept
 * in private data that each object owns alone, so changing a copy leaves the original as it was.
 */
#include "moxserviceoffer.h"

class MoxServiceOfferPrivate
{
public:
    int preference = -1;
    int mimeTypeInheritanceLevel = 0;
    MoxServicePtr service;
};

MoxServiceOffer::MoxServiceOffer()
    : d(new MoxServiceOfferPrivate)
{
}

MoxServiceOffer::MoxServiceOffer(const MoxServiceOffer &other)
    : d(new MoxServiceOfferPrivate(*other.d))
{
}

MoxServiceOffer::MoxServiceOffer(const MoxServicePtr &service, int preference, int mimeTypeInheritanceLevel)
    : d(new MoxServiceOfferPrivate)
{
    d->preference = preference;
    d->mimeTypeInheritanceLevel = mimeTypeInheritanceLevel;
    d->service = service;
}

MoxServiceOffer::~MoxServiceOffer() = default;

MoxServiceOffer &MoxServiceOffer::operator=(const MoxServiceOffer &other)
{
    if (this != &other) {
        *d = *other.d;
    }
    return *this;
}

// Level 0 with preference 1 sorts before level 1 with preference 10; within one level 10 sorts
// before 1. The service is not compared, so offers of different services can tie.
bool MoxServiceOffer::operator<(const MoxServiceOffer &other) const
{
    if (d->mimeTypeInheritanceLevel != other.d->mimeTypeInheritanceLevel) {
        return d->mimeTypeInheritanceLevel < other.d->mimeTypeInheritanceLevel;
    }
    return d->preference > other.d->preference;
}

int MoxServiceOffer::preference() const
{
    return d->preference;
}

void MoxServiceOffer::setPreference(int preference)
{
    d->preference = preference;
}

int MoxServiceOffer::mimeTypeInheritanceLevel() const
{
    return d->mimeTypeInheritanceLevel;
}

void MoxServiceOffer::setMimeTypeInheritanceLevel(int level)
{
    d->mimeTypeInheritanceLevel = level;
}

MoxServicePtr MoxServiceOffer::service() const
{
    return d->service;
}

// A default-made offer has preference -1 and is invalid; 0 is the lowest valid preference. The
// service pointer is not consulted.
bool MoxServiceOffer::isValid() const
{
    return d->preference >= 0;
}
