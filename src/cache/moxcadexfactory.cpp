#include "moxcadexfactory.h"
#include "moxcadexfactory_p.h"

#include "moxcadex.h"
#include "moxcadexdict.h"
#include "moxcadexdict_p.h"
#include "moxcadexencoder_p.h"
#include "moxcadexentry_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexmemoryreader_p.h"
#include "moxparallel_p.h"
#include "moxservicelogging_p.h"
#include "moxsortedruns_p.h"

#include <QDataStream>
#include <QIODevice>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <limits>

MoxCadexFactory::MoxCadexFactory(MoxCadexFactoryId id, MoxCadex *db)
    : database(db)
    , d(std::make_unique<MoxCadexFactoryData>())
{
    if (!database->isBuilding()) {
        dataStream = database->findFactory(id);
    }
    if (dataStream) {
        MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*dataStream);
        const std::optional<MoxCadexFormat::FactorySection> section = MoxCadexFormat::readFactoryHeader(r, r.pos());
        if (!section) {
            // A header cut off by the end of the file: behave as if the section were missing.
            MoxCadex::flagError();
            dataStream = nullptr;
        } else {
            d->dictOffset = section->dictOffset;
            d->entriesBegin = section->entriesBegin;
            d->entriesEnd = section->entriesEnd;
            d->dict = std::make_unique<MoxCadexDict>(dataStream, section->dictOffset);
            // What a kind adds to the header follows.
            dataStream->resetStatus();
            dataStream->device()->seek(r.pos());
        }
    }
    if (!dataStream) {
        buildEntries = new QHash<QString, MoxCadexEntryPtr>;
        d->dict = std::make_unique<MoxCadexDict>();
        d->entriesBegin = 0;
        d->entriesEnd = 0;
    }
    database->addFactory(this);
}

MoxCadexFactory::~MoxCadexFactory()
{
    delete buildEntries;
}

void MoxCadexFactory::addEntry(const MoxCadexEntryPtr &entry)
{
    if (!buildEntries || !d->dict || !entry) {
        return;
    }
    const QString storageId = entry->storageId();
    // One lookup for an id not there yet, as nearly every id is.
    const qsizetype before = buildEntries->size();
    MoxCadexEntryPtr &place = (*buildEntries)[storageId];
    if (buildEntries->size() == before) {
        removeEntry(storageId);
        buildEntries->insert(storageId, entry);
    } else {
        place = entry;
    }
    d->addedIds.append(storageId);
    d->sortedIds.reset();
    d->dict->add(storageId, entry);
}

void MoxCadexFactory::removeEntry(const QString &storageId)
{
    if (!buildEntries || !d->dict) {
        return;
    }
    buildEntries->remove(storageId);
    d->sortedIds.reset();
    // The dictionary holds each entry's key once, and save() refills it in storage-id
    // order: the order of its keys until then does not count, so the last key takes the
    // place of the one removed. A replaced entry was most likely added lately (a
    // directory at a time), so it is looked for from the end.
    std::vector<MoxCadexDictKey> &keys = d->dict->data()->keys;
    const auto it = std::find_if(keys.rbegin(), keys.rend(), [&storageId](const MoxCadexDictKey &record) {
        return record.keyText == storageId;
    });
    if (it == keys.rend()) {
        // Not there: the dictionary says so.
        d->dict->remove(storageId);
        return;
    }
    if (it != keys.rbegin()) {
        *it = std::move(keys.back());
    }
    keys.pop_back();
    ++d->dict->data()->keysVersion;
}

QList<MoxCadexEntryPtr> MoxCadexFactory::allEntries() const
{
    QList<MoxCadexEntryPtr> result;
    if (!dataStream) {
        return result;
    }
    MoxCadexMemoryReader r = MoxCadexMemoryReader::at(*dataStream);
    qint32 count = -1;
    if (d->entriesEnd > 0 && r.seek(d->entriesEnd)) {
        count = r.i32();
    }
    // No fixed maximum: a valid database may hold any number of entries, but never more
    // offsets than the bytes left in the file can carry.
    if (!r.ok || count < 0 || !r.fits(quint64(count), MoxCadexFormat::FactoryHeader::EntryOffsetSize)) {
        qCWarning(MOXSERVICE_CADEX) << QThread::currentThread() << "error detected in factory" << this;
        MoxCadex::flagError();
        return result;
    }
    QList<qint32> offsets;
    offsets.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        offsets.append(r.i32());
    }
    for (qint32 offset : std::as_const(offsets)) {
        if (MoxCadexEntry *entry = createEntry(offset)) {
            result.append(MoxCadexEntryPtr(entry));
        }
    }
    return result;
}

void MoxCadexFactory::save(QDataStream &stream)
{
    if (!buildEntries || !d->dict) {
        return;
    }
    QIODevice *dev = stream.device();
    d->factoryOffset = qint32(dev->pos());
    d->dictOffset = 0;
    saveHeader(stream);

    // Storage-id order, so that the same entries always give the same bytes.
    const QStringList storageIds = d->sortedStorageIds(*buildEntries);

    QList<MoxCadexEntryPtr> entries;
    entries.reserve(storageIds.size());
    for (const QString &storageId : storageIds) {
        entries.append(buildEntries->value(storageId));
    }

    d->entriesBegin = qint32(dev->pos());
    // Service records hold no offsets of other records, so thousands of them can be
    // encoded on several threads (or taken from an old file) and then written in
    // storage-id order.
    if (kindId() == FactoryService && (d->encodedAhead.valid() || (storageIds.size() >= MoxParallel::WorthThreads && MoxParallel::threadCount() > 1))) {
        QList<QByteArray> records;
        std::shared_ptr<const MoxCadexMapping> copiedFrom;
        if (d->encodedAhead.valid()) {
            MoxCadexFactoryData::Encoded encoded = std::move(d->encodedAhead.get());
            d->encodedAhead.reset();
            if (encoded.storageIds == storageIds && encoded.entries == entries && encoded.records.size() == entries.size()) {
                records = std::move(encoded.records);
                copiedFrom = std::move(encoded.copiedFrom);
            }
        }
        if (records.size() != entries.size()) {
            records = QList<QByteArray>(entries.size());
        }
        // The rest is encoded a batch at a time, each batch written and let go before the
        // next: the records of thousands of services are never all held at once.
        constexpr qsizetype batch = 256;
        for (qsizetype from = 0; from < entries.size(); from += batch) {
            const qsizetype to = std::min(entries.size(), from + batch);
            MoxCadexFactoryData::encodeRecords(entries, records, from, to, false);
            // Records copied from an old database lie in its mapping in the same order:
            // neighbours there go out in one write, and the pages they were on are not
            // needed again.
            const char *copiedBegin = nullptr;
            const char *copiedEnd = nullptr;
            const char *pending = nullptr;
            qint64 pendingSize = 0;
            const auto writePending = [&] {
                if (pendingSize > 0) {
                    stream.writeRawData(pending, int(pendingSize));
                }
                pendingSize = 0;
            };
            qint64 at = dev->pos();
            for (qsizetype i = from; i < to; ++i) {
                entries.at(i)->entryPrivate()->recordOffset = qint32(at);
                const QByteArray &record = records.at(i);
                at += record.size();
                const bool copied = copiedFrom && record.constData() >= copiedFrom->data()
                    && record.constData() < copiedFrom->data() + copiedFrom->size();
                if (copied) {
                    copiedBegin = copiedBegin ? std::min(copiedBegin, record.constData()) : record.constData();
                    copiedEnd = std::max(copiedEnd, record.constData() + record.size());
                    if (pendingSize > 0 && pending + pendingSize == record.constData() && pendingSize + record.size() <= std::numeric_limits<int>::max()) {
                        pendingSize += record.size();
                        continue;
                    }
                }
                writePending();
                if (copied) {
                    pending = record.constData();
                    pendingSize = record.size();
                } else {
                    stream.writeRawData(record.constData(), int(record.size()));
                    records[i] = QByteArray();
                }
            }
            writePending();
            for (qsizetype i = from; i < to; ++i) {
                records[i] = QByteArray();
            }
            if (copiedBegin) {
                copiedFrom->releasePages(copiedBegin, std::size_t(copiedEnd - copiedBegin));
            }
        }
    } else {
        // Encoded one after the other and written in blocks, not a write per entry.
        constexpr qsizetype gatheredBytes = 64 * 1024;
        MoxCadexEncoder gathered;
        qint64 at = dev->pos();
        for (const MoxCadexEntryPtr &entry : std::as_const(entries)) {
            MoxCadexEntryPrivate *entryData = entry->entryPrivate();
            if (!entryData) {
                continue;
            }
            entryData->recordOffset = qint32(at + gathered.size());
            entryData->encode(gathered);
            if (gathered.size() >= gatheredBytes) {
                at += gathered.size();
                gathered.writeTo(stream);
                gathered.clear();
            }
        }
        gathered.writeTo(stream);
    }

    d->entriesEnd = qint32(dev->pos());
    MoxCadexEncoder offsets;
    offsets.reserve(MoxCadexFormat::FactoryHeader::EntryOffsetSize * (entries.size() + 1));
    offsets.appendInt32(qint32(entries.size()));
    for (const MoxCadexEntryPtr &entry : std::as_const(entries)) {
        offsets.appendInt32(qint32(entry->recordOffset()));
    }
    offsets.writeTo(stream);

    // The dictionary holds exactly the entries, one key each; refilling it in storage-id
    // order makes the order of its duplicate lists independent of the order of addEntry.
    d->dict->clear();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        d->dict->add(storageIds.at(i), entries.at(i));
    }
    d->dictOffset = qint32(dev->pos());
    d->dict->save(stream);

    const qint64 end = dev->pos();
    saveHeader(stream);
    dev->seek(end);
}

const QStringList &MoxCadexFactoryData::sortedStorageIds(const QHash<QString, MoxCadexEntryPtr> &entries)
{
    if (!sortedIds) {
        // The ids in the order they were added come in runs (a directory at a time), which
        // are merged; ids added twice or removed since go then.
        QStringList ids = std::move(addedIds);
        MoxSortedRuns::sort(ids);
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        ids.removeIf([&entries](const QString &id) {
            return !entries.contains(id);
        });
        if (ids.size() != entries.size()) {
            // Entries that did not come through addEntry().
            ids = entries.keys();
            std::sort(ids.begin(), ids.end());
        }
        addedIds = ids;
        sortedIds = std::move(ids);
    }
    return *sortedIds;
}

void MoxCadexFactoryData::encodeRecords(const QList<MoxCadexEntryPtr> &entries, QList<QByteArray> &records, qsizetype from, qsizetype to, bool kept)
{
    QList<qsizetype> missing;
    for (qsizetype i = from; i < to; ++i) {
        if (records.at(i).isNull()) {
            missing.append(i);
        }
    }
    MoxParallel::forEach(int(missing.size()), [&](int m) {
        const qsizetype i = missing.at(m);
        MoxCadexEncoder out;
        // Room for a typical record, so that the buffer seldom grows field by field.
        out.reserve(1024);
        entries.at(i)->entryPrivate()->encode(out);
        records[i] = out.take();
        // Without the room the buffer grew into, which is up to half of each.
        if (kept) {
            records[i].squeeze();
        }
    });
}

void MoxCadexFactory::saveHeader(QDataStream &stream)
{
    stream.device()->seek(d->factoryOffset);
    MoxCadexEncoder out;
    MoxCadexFormat::encodeFactoryHeader(out, {d->dictOffset, d->entriesBegin, d->entriesEnd});
    out.writeTo(stream);
}

bool MoxCadexFactory::isEmpty() const
{
    return d->entriesBegin == d->entriesEnd;
}

int MoxCadexFactory::offset() const
{
    return d->factoryOffset;
}

const MoxResourceList &MoxCadexFactory::resourceList() const
{
    return resources;
}

MoxCadexDict *MoxCadexFactory::cadexDict() const
{
    return d->dict.get();
}

QDataStream *MoxCadexFactory::stream() const
{
    return dataStream;
}

QStringList MoxCadexFactory::allDirectories(const QString &subdir)
{
    QStringList result;
    const QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    result.reserve(dataDirs.size());
    for (const QString &dir : dataDirs) {
        result.append(dir + QLatin1Char('/') + subdir);
    }
    return result;
}

void MoxCadexFactory::virtual_hook(int id, void *data)
{
    Q_UNUSED(id)
    Q_UNUSED(data)
}
