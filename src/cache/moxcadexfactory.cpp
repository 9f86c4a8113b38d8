#include "moxcadexfactory.h"
#include "moxcadexfactory_p.h"

#include "moxcadex.h"
#include "moxcadexdict.h"
#include "moxcadexentry_p.h"
#include "moxcadexformat_p.h"
#include "moxcadexstreamutil_p.h"
#include "moxparallel_p.h"
#include "moxservicelogging_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

MoxCadexFactory::MoxCadexFactory(MoxCadexFactoryId id, MoxCadex *db)
    : database(db)
    , d(std::make_unique<MoxCadexFactoryData>())
{
    if (!database->isBuilding()) {
        dataStream = database->findFactory(id);
    }
    if (dataStream) {
        qint32 dictOffset = 0;
        qint32 entriesBegin = 0;
        qint32 entriesEnd = 0;
        *dataStream >> dictOffset >> entriesBegin >> entriesEnd;
        if (dataStream->status() != QDataStream::Ok) {
            // A header cut off by the end of the file: behave as if the section were missing.
            MoxCadex::flagError();
            dataStream = nullptr;
        } else {
            d->dictOffset = dictOffset;
            d->entriesBegin = entriesBegin;
            d->entriesEnd = entriesEnd;
            const qint64 afterHeader = dataStream->device()->pos();
            d->dict = std::make_unique<MoxCadexDict>(dataStream, dictOffset);
            dataStream->resetStatus();
            dataStream->device()->seek(afterHeader);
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
    if (buildEntries->contains(storageId)) {
        removeEntry(storageId);
    }
    buildEntries->insert(storageId, entry);
    d->dict->add(storageId, entry);
}

void MoxCadexFactory::removeEntry(const QString &storageId)
{
    if (!buildEntries || !d->dict) {
        return;
    }
    buildEntries->remove(storageId);
    d->dict->remove(storageId);
}

QList<MoxCadexEntryPtr> MoxCadexFactory::allEntries() const
{
    QList<MoxCadexEntryPtr> result;
    if (!dataStream) {
        return result;
    }
    QIODevice *dev = dataStream->device();
    dataStream->resetStatus();
    qint32 count = -1;
    if (d->entriesEnd > 0 && d->entriesEnd < dev->size() && dev->seek(d->entriesEnd)) {
        *dataStream >> count;
    }
    // No fixed maximum: a valid database may hold any number of entries, but never more
    // offsets than the bytes left in the file can carry.
    if (count < 0 || !MoxCadexStream::checkCount(*dataStream, quint64(count), 4)) {
        qCWarning(MOXSERVICE_CADEX) << QThread::currentThread() << "error detected in factory" << this;
        dataStream->resetStatus();
        MoxCadex::flagError();
        return result;
    }
    QList<qint32> offsets;
    offsets.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        qint32 offset = 0;
        *dataStream >> offset;
        offsets.append(offset);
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
    QStringList storageIds = buildEntries->keys();
    std::sort(storageIds.begin(), storageIds.end());

    d->entriesBegin = qint32(dev->pos());
    // Service records hold no offsets of other records, so thousands of them can be
    // encoded on several threads (or taken from an old file) and then written in
    // storage-id order.
    if (kindId() == FactoryService && (d->encodedAhead.valid() || (storageIds.size() >= MoxParallel::WorthThreads && MoxParallel::threadCount() > 1))) {
        QList<MoxCadexEntryPtr> entries;
        entries.reserve(storageIds.size());
        for (const QString &storageId : std::as_const(storageIds)) {
            entries.append(buildEntries->value(storageId));
        }
        QList<QByteArray> records;
        if (d->encodedAhead.valid()) {
            MoxCadexFactoryData::Encoded encoded = std::move(d->encodedAhead.get());
            d->encodedAhead.reset();
            if (encoded.storageIds == storageIds && encoded.entries == entries) {
                records = std::move(encoded.records);
            }
        }
        if (records.isEmpty()) {
            records = MoxCadexFactoryData::encodeRecords(entries);
        }
        for (qsizetype i = 0; i < entries.size(); ++i) {
            entries.at(i)->entryPrivate()->recordOffset = qint32(dev->pos());
            stream.writeRawData(records.at(i).constData(), int(records.at(i).size()));
        }
    } else {
        for (const QString &storageId : std::as_const(storageIds)) {
            buildEntries->value(storageId)->save(stream);
        }
    }

    d->entriesEnd = qint32(dev->pos());
    stream << qint32(storageIds.count());
    for (const QString &storageId : std::as_const(storageIds)) {
        stream << qint32(buildEntries->value(storageId)->recordOffset());
    }

    // The dictionary holds exactly the entries, one key each; refilling it in storage-id
    // order makes the order of its duplicate lists independent of the order of addEntry.
    d->dict->clear();
    for (const QString &storageId : std::as_const(storageIds)) {
        d->dict->add(storageId, buildEntries->value(storageId));
    }
    d->dictOffset = qint32(dev->pos());
    d->dict->save(stream);

    const qint64 end = dev->pos();
    saveHeader(stream);
    dev->seek(end);
}

QList<QByteArray> MoxCadexFactoryData::encodeRecords(const QList<MoxCadexEntryPtr> &entries)
{
    QList<QByteArray> records(entries.size());
    MoxParallel::forEach(int(entries.size()), [&](int i) {
        // Room for a typical record, so that the buffer seldom grows field by field.
        records[i].reserve(1024);
        QBuffer buffer(&records[i]);
        buffer.open(QIODevice::WriteOnly);
        QDataStream recordStream(&buffer);
        MoxCadexFormat::prepare(recordStream);
        entries.at(i)->save(recordStream);
    });
    return records;
}

void MoxCadexFactory::saveHeader(QDataStream &stream)
{
    stream.device()->seek(d->factoryOffset);
    stream << qint32(d->dictOffset) << qint32(d->entriesBegin) << qint32(d->entriesEnd);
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
