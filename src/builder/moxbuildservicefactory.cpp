/*
 * Turns desktop files into services during a build, indexes them and writes the service section.
 * prepare() may read many files on several threads first; createEntry() then takes those services
 * or reads a file itself, and addEntry() files the result. Once the services are known,
 * indexServices() fills the indexes in storage-id order while the offers are computed, and
 * encodeRecordsAhead() starts on the records in the background. Records and dictionary positions
 * of an old database can be handed in, to spare work where nothing changed. save() comes last and
 * rewrites the header, whose offsets are known only after the body is written.
 */
#include "moxbuildservicefactory_p.h"

#include "moxparallel_p.h"

#include "moxbuildmimetypefactory_p.h"
#include "moxcadexdict.h"
#include "moxcadexdict_p.h"
#include "moxcadexfactory_p.h"
#include "moxcadexmapping_p.h"
#include "moxdesktopfile_p.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxservicelogging_p.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <vector>

// The MIME type factory is dereferenced for its database before the body runs, so it must not be
// null.
MoxBuildServiceFactory::MoxBuildServiceFactory(MoxBuildMimeTypeFactory *mimeTypeFactory)
    : MoxServiceFactory(mimeTypeFactory->database)
    , mimeTypeFactory(mimeTypeFactory)
{
    // The fourth dictionary, by storage id, is the one cadexDict() answers; these three are filled
    // by fillIndexes().
    desktopNameIndex = new MoxCadexDict;
    entryPathIndex = new MoxCadexDict;
    menuIdIndex = new MoxCadexDict;
}

MoxBuildServiceFactory::~MoxBuildServiceFactory() = default;

MoxCadexEntry *MoxBuildServiceFactory::createEntry(const QString &file)
{
    // Without a slash lastIndexOf() gives -1, so the name starts at 0 and a bare "a.desktop" is
    // kept whole.
    const QString fileName = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    if (!fileName.endsWith(QLatin1String(".desktop"))) {
        return nullptr;
    }
    // Taking removes the service from the table, so a second call for the same file reads it from
    // disk again.
    MoxServicePtr service = preparedServices.take(file);
    if (!service) {
        // The guard has to be alive while the service is constructed, since that is when its
        // strings are read; the table outlives it and serves the next file too.
        const MoxServicePrivate::StringSharing sharing(&sharedStrings);
        service = MoxServicePtr(new MoxService(file));
    }
    if (service->isValid() && !service->isDeleted()) {
        // Handed over unreferenced, as a new object: the caller takes the reference.
        MoxService *raw = service.take();
        // take() gives up the pointer without lowering the count. Lowering it by hand deletes
        // nothing, while letting the smart pointer go would destroy the service being returned.
        raw->ref.deref();
        return raw;
    }
    // Hidden services and those whose TryExec program is missing are dropped silently.
    if (service->isDeleted()) {
        // Kept so that isDeletedFile() can answer for this path later; the null result alone does
        // not tell a deleted service from an invalid one.
        deletedFiles.insert(file);
    } else if (!MoxServicePrivate::get(service.data())->notDesktopEntry) {
        qCWarning(MOXSERVICE_CADEX) << "Invalid Service : " << file;
    }
    return nullptr;
}

QHash<QString, MoxKeyFile::FileStatus> MoxBuildServiceFactory::prepare(const QStringList &files)
{
    QHash<QString, MoxKeyFile::FileStatus> statuses;
    // A small tree is read on this thread alone, which also keeps its warnings in order.
    if (files.size() < MoxParallel::WorthThreads || MoxParallel::threadCount() < 2) {
        // An empty answer means nothing was prepared, and createEntry() reads every file itself.
        return statuses;
    }
    // Both lists get their full size before the threads start: each worker writes only the slots
    // of the indexes it drew, so no lock is needed. They must stay unshared meanwhile, or
    // operator[] would detach them under the workers.
    QList<MoxServicePtr> services(files.size());
    QList<std::optional<MoxKeyFile::FileStatus>> read(files.size());
    // Each worker shares the strings its services have in common through a table of its own.
    const int count = int(files.size());
    // One worker for every 16 files, within the thread count: 1000 files would ask for 62 workers,
    // and 8 threads cut that to 8. The early return above guarantees an upper bound of at least 2,
    // as std::clamp() needs one not below the lower.
    const int workers = std::clamp(count / 16, 1, MoxParallel::threadCount());
    std::vector<MoxKeyFile::SharedStrings> shared(static_cast<size_t>(workers));
    std::atomic_int next{0};
    MoxParallel::run(workers, [&](int worker) {
        const MoxServicePrivate::StringSharing sharing(&shared[size_t(worker)]);
        // Workers draw the next index from one counter instead of owning fixed ranges, so a few
        // slow files do not leave the others idle. Relaxed order is enough, because the counter
        // only has to hand out each index once and publishes no other data.
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count; i = next.fetch_add(1, std::memory_order_relaxed)) {
            const QString &file = files.at(i);
            if (!file.isEmpty() && file.endsWith(QLatin1String(".desktop"))) {
                const MoxDesktopFile desktopFile(file, MoxDesktopFile::Reading::ForService);
                services[i] = MoxServicePtr(new MoxService(&desktopFile, file));
                // The status comes from the same object the service was built from, so it
                // describes the content that was read and not a later state of the file.
                read[i] = desktopFile.fileStatus();
            }
        }
    });
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Invalid and hidden services are kept here as well: createEntry() judges them, and so
        // warns and notes deleted files just as for a file it reads itself. Slots of files without
        // the ".desktop" ending are still null and are left out.
        if (services.at(i)) {
            preparedServices.insert(files.at(i), services.at(i));
        }
        if (read.at(i)) {
            statuses.insert(files.at(i), *read.at(i));
        }
    }
    return statuses;
}

void MoxBuildServiceFactory::expectServices(qsizetype count, bool reusing)
{
    if (buildEntries) {
        buildEntries->reserve(buildEntries->size() + count);
    }
    addedEntries.reserve(addedEntries.size() + count);
    if (reusing) {
        reusedRecords.reserve(reusedRecords.size() + count);
    }
}

MoxService *MoxBuildServiceFactory::createEntry(int offset) const
{
    Q_UNUSED(offset)
    return nullptr;
}

void MoxBuildServiceFactory::addEntry(const MoxCadexEntryPtr &entry)
{
    if (!entry) {
        return;
    }
    // QSet::insert() does not tell whether the entry was new, so the size does: if it has not
    // grown, this object is filed already and the base class is not called again.
    const qsizetype before = addedEntries.size();
    addedEntries.insert(entry);
    if (addedEntries.size() == before) {
        return;
    }
    // What was found about which offered services have a record here may no longer hold with one
    // more entry, so it is dropped.
    storedOfferServices.clear();
    MoxCadexFactory::addEntry(entry);
}

// Sorts and looks up anew on every call, so a caller that needs the list more than once should
// keep it. Empty when there are no build entries.
QList<MoxServicePtr> MoxBuildServiceFactory::sortedServices() const
{
    QList<MoxServicePtr> result;
    if (!buildEntries) {
        return result;
    }
    const QStringList storageIds = d->sortedStorageIds(*buildEntries);
    result.reserve(storageIds.size());
    for (const QString &storageId : std::as_const(storageIds)) {
        const MoxCadexEntryPtr entry = buildEntries->value(storageId);
        // The type test is what makes the cast below valid; entries of another type are passed
        // over.
        if (entry && entry->isType(TypeService)) {
            result.append(MoxServicePtr(static_cast<MoxService *>(entry.data())));
        }
    }
    return result;
}

void MoxBuildServiceFactory::reuseRecord(const MoxCadexEntryPtr &service)
{
    if (!service || !service->isType(TypeService)) {
        return;
    }
    // This local d hides the factory's own d for the rest of the method.
    const MoxServicePrivate *d = MoxServicePrivate::get(static_cast<const MoxService *>(service.data()));
    const MoxServicePrivate::LazyRecord *lazy = d->lazy.get();
    // Only a service whose fields are still encoded in a mapping, and whose record position is
    // known, has bytes to copy. The others are simply encoded again.
    if (!lazy || !lazy->keepAlive || d->recordOffset <= 0) {
        return;
    }
    // The record runs from its framing (type and entry path) to the end of its fields.
    const char *data = lazy->keepAlive->data();
    // With a record offset of 1000 and 300 bytes of fields starting at 1040, the bytes run from
    // 1000 up to 1340: 40 of framing and 300 of fields.
    const char *begin = data + d->recordOffset;
    const char *end = lazy->base + lazy->size;
    // The framing must come before the fields and both must lie inside the mapping, or the range
    // would read foreign memory.
    if (begin >= lazy->base || lazy->base < data || end > data + lazy->keepAlive->size()) {
        return;
    }
    // fromRawData() copies nothing, so these bytes are valid only while the mapping is. The menu
    // id and the address of the encoded fields are noted to find out later whether the service
    // still matches them.
    reusedRecords.insert(service.data(), {QByteArray::fromRawData(begin, qsizetype(end - begin)), d->menuId, lazy});
}

MoxBuildServiceFactory::EarlierIndexes MoxBuildServiceFactory::earlierIndexesOf(MoxServiceFactory *old, const QList<MoxServicePtr> &services)
{
    EarlierIndexes earlier;
    if (!old) {
        return earlier;
    }
    // The old factory's dictionaries are members this class inherits.
    MoxCadexDict *const dicts[] = {old->cadexDict(), old->*(&MoxBuildServiceFactory::desktopNameIndex),
                                   old->*(&MoxBuildServiceFactory::entryPathIndex), old->*(&MoxBuildServiceFactory::menuIdIndex)};
    QSet<QString> desktopNames;
    desktopNames.reserve(services.size());
    for (EarlierIndex &index : earlier) {
        index.keys.reserve(services.size());
    }
    for (const MoxServicePtr &service : services) {
        earlier[0].keys.append(service->storageId());
        const QString desktopName = service->desktopEntryName();
        // A desktop name shared by several services is one key in the index, so it is listed only
        // at its first service.
        if (!desktopNames.contains(desktopName)) {
            desktopNames.insert(desktopName);
            earlier[1].keys.append(desktopName);
        }
        earlier[2].keys.append(service->entryPath());
        if (!service->menuId().isEmpty()) {
            earlier[3].keys.append(service->menuId());
        }
    }
    for (size_t i = 0; i < earlier.size(); ++i) {
        if (dicts[i]) {
            earlier[i].positions = dicts[i]->data()->hashPositions;
        } else {
            // Keys without positions are of no use; emptying them makes offerEarlierIndexes() skip
            // this dictionary.
            earlier[i].keys.clear();
        }
    }
    return earlier;
}

void MoxBuildServiceFactory::offerEarlierIndexes(EarlierIndexes earlier)
{
    MoxCadexDict *const dicts[] = {cadexDict(), desktopNameIndex, entryPathIndex, menuIdIndex};
    for (size_t i = 0; i < earlier.size(); ++i) {
        if (dicts[i] && !earlier[i].keys.isEmpty()) {
            // The keys are moved out, which is why the indexes are taken by value.
            dicts[i]->data()->offerEarlierPositions(std::move(earlier[i].keys), earlier[i].positions);
        }
    }
}

void MoxBuildServiceFactory::encodeRecordsAhead()
{
    // Copying reused records pays also on one thread and in a small tree.
    if (!buildEntries || (reusedRecords.isEmpty() && (buildEntries->size() < MoxParallel::WorthThreads || MoxParallel::threadCount() == 1))) {
        return;
    }
    MoxCadexFactoryData::Encoded encoded;
    // The ids and entries travel with the records, as a snapshot of what they were encoded for.
    encoded.storageIds = d->sortedStorageIds(*buildEntries);
    encoded.entries.reserve(encoded.storageIds.size());
    for (const QString &storageId : std::as_const(encoded.storageIds)) {
        encoded.entries.append(buildEntries->value(storageId));
    }
    // A reused record is copied as it was, unless the menu step gave its service another
    // menu id (a file that shadowed it appeared or went): a record's bytes hold no offsets.
    encoded.records.resize(encoded.entries.size());
    QList<qsizetype> changedAt;
    // Every reused record lies in the one old mapping, whose size is asked once.
    const MoxCadexMapping *checked = nullptr;
    bool intact = false;
    for (qsizetype i = 0; i < encoded.entries.size(); ++i) {
        const MoxCadexEntry *entry = encoded.entries.at(i).data();
        const auto reused = reusedRecords.constFind(entry);
        const MoxServicePrivate *service = reused == reusedRecords.cend() ? nullptr : MoxServicePrivate::get(static_cast<const MoxService *>(entry));
        // The same address of encoded fields means that the service was not changed since
        // reuseRecord(). It is compared before anything is read through the remembered pointer,
        // which would dangle if the fields were gone.
        if (service && service->lazy.get() == reused->lazy && service->menuId == reused->menuId) {
            if (checked != reused->lazy->keepAlive.get()) {
                checked = reused->lazy->keepAlive.get();
                intact = checked->isIntact();
            }
        }
        if (service && service->lazy.get() == reused->lazy && service->menuId == reused->menuId && intact) {
            encoded.records[i] = reused->bytes;
            // The record still points into the old mapping, so the result holds a reference that
            // keeps the mapping in place until the bytes are written.
            encoded.copiedFrom = reused->lazy->keepAlive;
        } else {
            changedAt.append(i);
        }
    }
    qCDebug(MOXSERVICE_CADEX) << encoded.entries.size() - changedAt.size() << "service records copied," << changedAt.size() << "to encode";
    // Records encoded ahead wait for their section: only the first of them, up to a few
    // hundred KiB, are; save() encodes the rest as it writes them.
    d->encodedAhead = MoxParallel::Later<MoxCadexFactoryData::Encoded>::start(
        [encoded = std::move(encoded), changedAt = std::move(changedAt)]() mutable {
            constexpr qsizetype aheadBytes = 512 * 1024;
            constexpr qsizetype batch = 64;
            qsizetype bytes = 0;
            for (qsizetype c = 0; c < changedAt.size() && bytes < aheadBytes; c += batch) {
                const qsizetype end = std::min(changedAt.size(), c + batch);
                // The span runs from the first changed index of the batch to just past the last,
                // so it can take in copied records between them: 3, 7 and 9 give 3 up to 10.
                MoxCadexFactoryData::encodeRecords(encoded.entries, encoded.records, changedAt.at(c), changedAt.at(end - 1) + 1, true);
                // Only newly encoded records count towards the limit. It is tested between
                // batches, so the last batch may go beyond it.
                for (qsizetype k = c; k < end; ++k) {
                    bytes += encoded.records.at(changedAt.at(k)).size();
                }
            }
            // A captured variable is not moved on return by itself; without std::move() the lists
            // would be copied.
            return std::move(encoded);
        },
        MoxParallel::Need::Ahead);
}

void MoxBuildServiceFactory::indexServices()
{
    const QList<MoxServicePtr> services = sortedServices();
    // The callback reads the services by reference, and computeOffers() runs it on this thread, so
    // the lookups and indexes need no lock.
    computeOffers(services, [&] {
        fillIndexes(services);
        // The dictionaries' keys are final now (the offers add none): their hash
        // positions, the costliest part of writing them, are chosen while the offers and
        // the other sections are worked out.
        QList<const MoxCadexDictData *> started;
        for (MoxCadexDict *dict : {desktopNameIndex, entryPathIndex, menuIdIndex, cadexDict()}) {
            if (dict) {
                dict->data()->choosePositionsAhead(started);
                started.append(dict->data());
            }
        }
    });
}

void MoxBuildServiceFactory::fillIndexes(const QList<MoxServicePtr> &services)
{
    // About one key per service in each.
    for (QHash<QString, MoxServicePtr> *lookup : {&desktopNameLookup, &entryPathLookup, &menuIdLookup}) {
        lookup->reserve(lookup->size() + services.size());
    }
    for (MoxCadexDict *dict : {desktopNameIndex, entryPathIndex, menuIdIndex}) {
        dict->data()->keys.reserve(dict->data()->keys.size() + size_t(services.size()));
    }
    for (const MoxServicePtr &service : services) {
        // The count lives in the object itself, so a second smart pointer made from the raw one
        // shares it.
        const MoxCadexEntryPtr entry(service.data());

        // Of two services with one desktop name, the one whose storage id ends the other's
        // keeps the name; otherwise the first one visited does.
        const QString desktopName = service->desktopEntryName();
        // One lookup: a name not there yet, as nearly every name is, gets its place.
        MoxServicePtr &registered = desktopNameLookup[desktopName];
        if (registered) {
            // With "x-foo.desktop" registered, "foo.desktop" takes the name over. Visited the
            // other way round, "foo.desktop" stays, as it does not end with the longer id. The
            // index and the lookup change together, so that both name the same service.
            if (registered->storageId().endsWith(service->storageId())) {
                desktopNameIndex->remove(desktopName);
                desktopNameIndex->add(desktopName, entry);
                registered = service;
            }
        } else {
            desktopNameIndex->add(desktopName, entry);
            registered = service;
        }

        entryPathIndex->add(service->entryPath(), entry);
        entryPathLookup.insert(service->entryPath(), service);

        const QString menuId = service->menuId();
        // A service without a menu id is left out, or all such services would meet under the empty
        // key.
        if (!menuId.isEmpty()) {
            menuIdIndex->add(menuId, entry);
            menuIdLookup.insert(menuId, service);
        }
    }
}

void MoxBuildServiceFactory::save(QDataStream &stream)
{
    MoxCadexFactory::save(stream);
    QIODevice *dev = stream.device();

    // Each offset is taken just before its block is written. writeOfferList() notes its own.
    desktopNameIndexOffset = qint32(dev->pos());
    desktopNameIndex->save(stream);

    entryPathIndexOffset = qint32(dev->pos());
    entryPathIndex->save(stream);

    writeOfferList(stream);

    menuIdIndexOffset = qint32(dev->pos());
    menuIdIndex->save(stream);

    const qint64 end = dev->pos();
    // The header written with the base section held offsets not yet known, so it is written again.
    // Seeking back to the end lets the next section follow this one instead of overwriting it.
    saveHeader(stream);
    dev->seek(end);
}

void MoxBuildServiceFactory::saveHeader(QDataStream &stream)
{
    MoxCadexFactory::saveHeader(stream);
    // Four 32-bit positions follow the base header. Their order is part of the file format, so a
    // reader has to take them in this sequence.
    stream << qint32(desktopNameIndexOffset) << qint32(entryPathIndexOffset) << qint32(offerListOffset) << qint32(menuIdIndexOffset);
}

// This and the two lookups below answer from the hashes that fillIndexes() fills, so they find
// nothing before it has run; an unknown key gives a null pointer.
MoxServicePtr MoxBuildServiceFactory::findServiceByDesktopName(const QString &name)
{
    return desktopNameLookup.value(name);
}

MoxServicePtr MoxBuildServiceFactory::findServiceByDesktopPath(const QString &path)
{
    return entryPathLookup.value(path);
}

MoxServicePtr MoxBuildServiceFactory::findServiceByMenuId(const QString &menuId)
{
    return menuIdLookup.value(menuId);
}
