// The readers of the offer block of the service section (MoxCadexFormat::OfferRecord).

#include "moxservicefactory.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxmimetypefactory.h"
#include "moxservice_p.h"
#include "moxserviceoffer.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeDatabase>

namespace
{
// One decoded record. The fields are complete only when readRecord() returned true; at the
// terminator just mimeTypeOffset has been set.
struct OfferRecord {
    qint32 mimeTypeOffset = 0;
    qint32 serviceOffset = 0;
    qint32 preference = 0;
    qint32 level = 0;
};

// Positions @p stream at the list; false when the position lies outside the data.
bool seekToList(QDataStream *stream, int offerListOffset, int offersOffset)
{
    // An offersOffset of -1 is how a type without offers arrives here, and an offerListOffset of 0
    // means there is no list at all.
    if (!stream || !stream->device() || offerListOffset <= 0 || offersOffset < 0) {
        return false;
    }
    // Added in 64 bits, because two large offsets can exceed an int: 2000000000 + 1000000000 would
    // overflow.
    const qint64 position = qint64(offerListOffset) + qint64(offersOffset);
    if (position >= stream->device()->size()) {
        return false;
    }
    // QDataStream keeps the first error until it is reset, so a failed read earlier on would still
    // show after the seek.
    stream->resetStatus();
    return stream->device()->seek(position);
}

// Reads the next record of the list of @p mimeTypeOffset; false at the terminator, at
// another MIME type's record and at the end of the data.
bool readRecord(QDataStream &stream, int mimeTypeOffset, OfferRecord &record)
{
    using namespace MoxCadexFormat::OfferRecord;
    // Set only once all fields were read and the stream stands at the next record, so a record cut
    // off by the end of the data is never reported.
    bool another = false;
    const bool read = MoxCadexMemoryReader::readFrom(stream, [&](MoxCadexMemoryReader &r) {
        const qint64 at = r.pos();
        const auto field = [&](qint64 position) {
            // Each field is sought from the start of the record, so the layout comes from the
            // MoxCadexFormat constants alone and not from the order of these calls.
            r.seek(at + position);
            return r.i32();
        };
        record.mimeTypeOffset = field(MimeTypeAt);
        // The terminator can be a lone zero with nothing after it, so reading further fields could
        // run past the end of the data.
        if (record.mimeTypeOffset == 0 || !r.ok) {
            return;
        }
        record.serviceOffset = field(ServiceAt);
        record.preference = field(PreferenceAt);
        record.level = field(LevelAt);
        // Steps over the whole record whichever field was read last.
        another = r.ok && r.seek(at + Size);
    });
    // The records of one type lie together, so a different MIME type offset ends the list just as
    // the terminator does.
    return read && another && record.mimeTypeOffset == mimeTypeOffset;
}
}

template<typename Append>
static void readList(MoxServiceFactory *factory, QDataStream *stream, int mimeTypeOffset, Append append)
{
    // The stream must already stand at the list, which is why the callers return early when
    // seekToList() fails.
    const qint64 size = stream->device()->size();
    OfferRecord record;
    while (readRecord(*stream, mimeTypeOffset, record)) {
        // createEntry() may move this same stream, so the position of the next record is saved
        // before the call and sought again after it.
        const qint64 position = stream->device()->pos();
        // A service offset outside the data cannot be a record; skip it like a record
        // whose service cannot be read.
        if (record.serviceOffset > 0 && record.serviceOffset < size) {
            const MoxServicePtr service(factory->createEntry(record.serviceOffset));
            if (service) {
                append(service, record);
            }
        }
        if (!stream->device()->seek(position)) {
            break;
        }
    }
}

QList<MoxServiceOffer> MoxServiceFactory::offers(int mimeTypeOffset, int offersOffset)
{
    QList<MoxServiceOffer> list;
    QDataStream *str = stream();
    if (!seekToList(str, offerListOffset, offersOffset)) {
        return list;
    }
    // The stored preference only ordered the list; callers see every offer with 1.
    readList(this, str, mimeTypeOffset, [&](const MoxServicePtr &service, const OfferRecord &record) {
        list.append(MoxServiceOffer(service, 1, record.level));
    });
    return list;
}

QList<MoxServicePtr> MoxServiceFactory::serviceOffers(int mimeTypeOffset, int offersOffset)
{
    QList<MoxServicePtr> list;
    QDataStream *str = stream();
    if (!seekToList(str, offerListOffset, offersOffset)) {
        return list;
    }
    // Gives the same services in the same order as offers(), without their inheritance levels.
    readList(this, str, mimeTypeOffset, [&](const MoxServicePtr &service, const OfferRecord &) {
        list.append(service);
    });
    return list;
}

MoxServicePtr MoxServiceFactory::firstServiceOffer(int mimeTypeOffset, int offersOffset)
{
    QDataStream *str = stream();
    if (!seekToList(str, offerListOffset, offersOffset)) {
        return MoxServicePtr();
    }
    const qint64 size = str->device()->size();
    OfferRecord record;
    // A loop of its own instead of readList(), so that it stops at the first service that can be
    // read. If the first record's service cannot be, the second one is returned, and no entries
    // after it are created.
    while (readRecord(*str, mimeTypeOffset, record)) {
        const qint64 position = str->device()->pos();
        if (record.serviceOffset > 0 && record.serviceOffset < size) {
            const MoxServicePtr service(createEntry(record.serviceOffset));
            if (service) {
                return service;
            }
        }
        if (!str->device()->seek(position)) {
            break;
        }
    }
    return MoxServicePtr();
}

bool MoxServiceFactory::hasOffer(int mimeTypeOffset, int offersOffset, int serviceOffset)
{
    QDataStream *str = stream();
    if (!str || !str->device()) {
        return false;
    }
    // The position is put back at the end, so a caller that is itself reading from the stream can
    // go on undisturbed.
    const qint64 saved = str->device()->pos();
    bool found = false;
    if (seekToList(str, offerListOffset, offersOffset)) {
        OfferRecord record;
        while (readRecord(*str, mimeTypeOffset, record)) {
            // Only offsets are compared and no service is created, so a check costs no more than
            // walking the type's records.
            if (record.serviceOffset == serviceOffset) {
                found = true;
                break;
            }
        }
    }
    // Running into the end of the data may have left an error on the stream, which must not reach
    // the next reader.
    str->resetStatus();
    str->device()->seek(saved);
    return found;
}

bool MoxService::hasMimeType(const QString &mimeTypeName) const
{
    // Turns an alias into the type's own name, as offers are filed under that name.
    const QString name = QMimeDatabase().mimeTypeForName(mimeTypeName).name();
    if (name.isEmpty()) {
        return false;
    }
    // A service with a record in the database is checked against the offer list, which includes
    // inherited and associated offers. One without a record, parsed from its file, has only its
    // own list of MIME types.
    if (recordOffset() != 0) {
        MoxCadex *cadex = MoxCadex::self();
        cadex->ensureCacheValid();
        MoxMimeTypeFactory *mimeFactory = cadex->d->mimeTypeFactory();
        if (!mimeFactory) {
            return false;
        }
        const int mimeTypeOffset = mimeFactory->dictOffsetOf(name);
        const int offersOffset = mimeFactory->offerListOffsetOf(name);
        // This covers the dictionary offset above too: offerListOffsetOf() looks up the same name
        // and gives -1 unless the record found carries it.
        if (offersOffset == -1) {
            return false;
        }
        MoxServiceFactory *serviceFactory = cadex->d->serviceFactory();
        return serviceFactory && serviceFactory->hasOffer(mimeTypeOffset, offersOffset, recordOffset());
    }
    return d_func()->coldField<MoxCadexFormat::ServiceRecord::Field::MimeTypes>().contains(name);
}
