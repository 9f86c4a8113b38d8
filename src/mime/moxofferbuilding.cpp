// Provisional; the offer building replaces this.

#include "moxbuildservicefactory_p.h"

#include <QDataStream>
#include <QIODevice>

void MoxBuildServiceFactory::computeOffers()
{
}

void MoxBuildServiceFactory::inheritOffersForAll()
{
}

void MoxBuildServiceFactory::inheritOffers(const QString &mimeType, QSet<QString> &visited)
{
    Q_UNUSED(mimeType)
    Q_UNUSED(visited)
}

void MoxBuildServiceFactory::writeOfferList(QDataStream &stream)
{
    // The position is taken before writing moves the stream. The single zero stands where a MIME
    // type offset would, which readers take as the end of the list.
    offerListOffset = qint32(stream.device()->pos());
    stream << qint32(0);
}
