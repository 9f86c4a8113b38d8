// The offers of every MIME type, computed once per build: the MIME types the desktop
// files list, then the association files, then inheritance from parent types. The
// table is visited sorted by MIME type name and the services sorted by storage id, so
// the same files always give the same preferred application and the same bytes.

#include "moxbuildservicefactory_p.h"

#include "moxassociationreader_p.h"
#include "moxbuildmimetypefactory_p.h"
#include "moxcadexformat_p.h"
#include "moxmimenames_p.h"
#include "moxparallel_p.h"
#include "moxsavedevice_p.h"
#include "moxmimetypefactory.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxservicelogging_p.h"
#include "moxserviceoffer.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QMimeDatabase>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <deque>
#include <vector>

namespace
{
// MIME types nest a few levels: in the shared database the deepest type has five levels
// of parents above it (the implicit ones included), and no type more than six ancestors.
// A MIME package may declare a chain of any length, or a cycle; inheritance stops here.
constexpr int maxParentDepth = 64;
}

// Answers of the MIME database asked once per name during a build: each question
// locks the database and walks its files' tables again.
class MoxMimeLookups
{
public:
    explicit MoxMimeLookups(const QMimeDatabase &db)
        : db(db)
        , mixedCase(MoxMimeNames::mixedCaseNames(db))
    {
    }
    /// The types the database spells with capitals, by their lower-cased names.
    const QHash<QString, QString> &mixedCaseNames() const { return mixedCase; }
    QString canonicalName(const QString &name) { return typeFor(name).name(); }
    /// The database's type for @p name in any case (an alias gives its canonical type).
    const QMimeType &typeFor(const QString &name)
    {
        auto it = types.constFind(name);
        if (it == types.cend()) {
            QMimeType type = db.mimeTypeForName(name);
            if (!type.isValid()) {
                const auto spelt = mixedCase.constFind(name.toLower());
                if (spelt != mixedCase.cend()) {
                    type = db.mimeTypeForName(*spelt);
                }
            }
            it = types.insert(name, type);
        }
        return *it;
    }
    const QStringList &parentsOf(const QMimeType &mimeType)
    {
        auto it = parents.constFind(mimeType.name());
        if (it == parents.cend()) {
            it = parents.insert(mimeType.name(), mimeType.parentMimeTypes());
        }
        return *it;
    }
    /// Warns, once per build, that parents nest too deeply at @p mimeType.
    void tooDeep(const QString &mimeType)
    {
        if (!warnedTooDeep) {
            warnedTooDeep = true;
            qCWarning(MOXSERVICE_CADEX) << "MIME type parents nest more than" << maxParentDepth << "levels deep; inheritance stops at" << mimeType;
        }
    }

    /// What a listed name stands for.
    struct Known {
        QString name; ///< the canonical name; empty when the database does not know the type
        int slot = -1; ///< its offer slot, once it has one
    };
    /// What @p listedName stands for, asked of the database the first time.
    Known &learn(const QString &listedName)
    {
        auto it = knownIndex.constFind(listedName);
        if (it == knownIndex.cend()) {
            Known entry;
            const QMimeType &type = typeFor(listedName);
            if (type.isValid()) {
                entry.name = type.name();
            }
            known_.push_back(std::move(entry));
            it = knownIndex.insert(listedName, known_.size() - 1);
        }
        return known_[*it];
    }

    /// learn() for a name held by a service while the offers are filed: the readers share
    /// one string between the services that list a type, so such a name is found by where
    /// its characters lie before it is hashed.
    Known &learnHeld(const QString &listedName)
    {
        const QChar *at = listedName.constData();
        const qsizetype size = listedName.size();
        size_t slot = (quintptr(at) >> 3) * 0x9e3779b97f4a7c15ull >> (64 - HeldBits);
        for (;; slot = (slot + 1) & (HeldSlots - 1)) {
            Held &held = held_[slot];
            if (!held.known) {
                Known &known = learn(listedName);
                // Half full at most, so that a miss ends soon.
                if (heldCount < HeldSlots / 2) {
                    held = {at, size, &known};
                    ++heldCount;
                }
                return known;
            }
            if (held.at == at && held.size == size) {
                return *held.known;
            }
        }
    }

private:
    static constexpr int HeldBits = 12;
    static constexpr size_t HeldSlots = size_t(1) << HeldBits;
    struct Held {
        const QChar *at = nullptr;
        qsizetype size = 0;
        Known *known = nullptr;
    };
    /// Valid while the strings whose characters they point to are: a build's services
    /// outlive the lookups.
    std::vector<Held> held_ = std::vector<Held>(HeldSlots);
    size_t heldCount = 0;
    const QMimeDatabase &db;
    const QHash<QString, QString> mixedCase;
    QHash<QString, QMimeType> types;
    QHash<QString, QStringList> parents;
    QHash<QString, size_t> knownIndex;
    std::deque<Known> known_;
    bool warnedTooDeep = false;
};

namespace
{

MoxMimeTypeFactory::MimeTypeEntry *asMimeTypeEntry(const MoxCadexEntryPtr &entry)
{
    return entry && entry->isType(TypeMimeType) ? static_cast<MoxMimeTypeFactory::MimeTypeEntry *>(entry.data()) : nullptr;
}

// Only services that this factory saves have a record an offer can point to; a service
// read from a file outside the menu (an association naming an absolute path) has none.
// Asked for every offer, so it is answered once per service number of the table.
std::vector<char> storedServices(const MoxOfferTable &table, const QHash<QString, MoxCadexEntryPtr> *entries)
{
    std::vector<char> stored(size_t(table.serviceCount()), 0);
    if (!entries) {
        return stored;
    }
    for (int i = 0; i < table.serviceCount(); ++i) {
        const MoxCadexEntry *service = table.service(i).data();
        if (service) {
            // Filed under its own storage id: an entry whose id changed since is not
            // the one its old key finds.
            const auto it = entries->constFind(service->storageId());
            stored[size_t(i)] = it != entries->cend() && it->data() == service;
        }
    }
    return stored;
}

int storedOfferCount(const std::vector<char> &stored, const OfferSlot &slot)
{
    return int(std::count_if(slot.offers.cbegin(), slot.offers.cend(), [&stored](const BuildOffer &offer) {
        return stored[size_t(offer.service)] != 0;
    }));
}
}

void MoxBuildServiceFactory::fileListedOffers(const QList<MoxServicePtr> &services, MoxMimeLookups &lookups)
{
    // Each listed name is asked of the database once and keeps its slot; the offers are
    // filed in storage-id order.
    const QStringList desktops = MoxServicePrivate::currentDesktops();
    // A fresh table takes the services' offers without looking for earlier ones.
    const int first = offerTable.isEmpty() && offerTable.serviceCount() == 0 ? offerTable.addServices(services) : -1;
    const bool fresh = first >= 0;
    for (qsizetype s = 0; s < services.size(); ++s) {
        const MoxServicePrivate *service = MoxServicePrivate::get(services.at(s).data());
        if (!service->showInDesktops(desktops)) {
            continue;
        }
        const int number = fresh ? first + int(s) : offerTable.serviceNumber(services.at(s));
        // Every type a service lists is offered at level 0, also when it lists an
        // ancestor of it too: inheritance only fills in the types it does not list.
        for (const QString &name : std::as_const(service->coldField<MoxCadexFormat::ServiceRecord::Field::MimeTypes>())) {
            MoxMimeLookups::Known &known = lookups.learnHeld(name);
            int slot = known.slot;
            if (!known.name.isEmpty()) {
                if (slot < 0) {
                    slot = known.slot = offerTable.slotFor(known.name);
                }
            } else if (MoxMimeNames::isSchemeHandler(name) || MoxMimeNames::isWellFormed(name)) {
                // Scheme and type names are case-insensitive; one key per name keeps
                // all of its offers in the one list its entry points to. A type the
                // MIME database does not know is a type of its own.
                const QString key = name.toLower();
                if (MoxMimeNames::isSchemeHandler(key)) {
                    mimeTypeFactory->schemeHandlerEntry(key);
                } else {
                    mimeTypeFactory->ownTypeEntry(key);
                }
                if (slot < 0) {
                    slot = known.slot = offerTable.slotFor(key);
                }
            } else {
                qCDebug(MOXSERVICE_CADEX) << services.at(s)->entryPath() << "specifies undefined MIME type/servicetype" << name;
                continue;
            }
            if (!fresh) {
                offerTable.insertOffer(slot, number, 1, 0);
            } else {
                // Only this loop fills a fresh table, one service after the other: a type
                // listed twice (by one name, or two that stand for it) ends in this
                // service's offer already.
                const std::vector<BuildOffer> &offers = offerTable.slot(slot).offers;
                if (offers.empty() || offers.back().service != number) {
                    offerTable.appendOffer(slot, number, 1, 0);
                }
            }
        }
    }
}

void MoxBuildServiceFactory::computeOffers(const QList<MoxServicePtr> &services, const std::function<void()> &alongside)
{
    const QMimeDatabase db;
    MoxMimeLookups lookups(db);

    // The offers the services list themselves need only the services and the MIME
    // database; what runs alongside (the indexes) must not touch the offer table, the
    // MIME type entries or the lookups. The association files come after both, as they
    // name services through the indexes.
    const auto listOffers = [&] { fileListedOffers(services, lookups); };
    if (MoxParallel::threadCount() > 1 && services.size() >= MoxParallel::WorthThreads) {
        const auto listed = MoxParallel::Later<void>::start(listOffers, MoxParallel::Need::Soon);
        alongside();
        listed.get();
    } else {
        alongside();
        listOffers();
    }

    MoxAssociationReader(offerTable, this, &lookups.mixedCaseNames()).readAll();
    // A type that only an association file names, unknown to the MIME database, is a
    // type of its own too; inheritance visits the entries, so they must exist by now.
    // The entries found are asked for again below, while no entry was added since.
    std::vector<MoxCadexEntryPtr> found(size_t(offerTable.count()));
    bool added = false;
    for (auto it = offerTable.begin(); it != offerTable.end(); ++it) {
        if (it->offers.empty()) {
            continue;
        }
        MoxCadexEntryPtr &entry = found[size_t(it.number())];
        entry = mimeTypeFactory->entryByName(it.key());
        if (!entry && MoxMimeNames::isOwnType(it.key(), db)) {
            mimeTypeFactory->ownTypeEntry(it.key());
            added = true;
        }
    }

    inheritOffersForAll(lookups);

    // Must visit the table as writeOfferList() does and agree on which lists get records.
    storedOfferServices = storedServices(offerTable, buildEntries);
    storedOfferEntries = buildEntries ? buildEntries->size() : 0;
    const std::vector<char> &stored = storedOfferServices;
    int position = 0;
    for (const int slot : offerTable.sortedSlots()) {
        const QString &name = offerTable.mimeTypeOf(slot);
        // Inheritance adds slots, but no entries.
        MoxCadexEntryPtr entry = !added && size_t(slot) < found.size() && found[size_t(slot)] ? found[size_t(slot)] : mimeTypeFactory->entryByName(name);
        if (!entry && MoxMimeNames::isSchemeHandler(name)) {
            entry = mimeTypeFactory->schemeHandlerEntry(name);
            added = true;
        }
        if (MoxMimeTypeFactory::MimeTypeEntry *mimeEntry = asMimeTypeEntry(entry)) {
            mimeEntry->setServiceOffersOffset(position);
            position += MoxCadexFormat::OfferRecord::Size * storedOfferCount(stored, offerTable.slot(slot));
        } else if (!name.isEmpty()) {
            qCWarning(MOXSERVICE_CADEX) << "Service type not found:" << name;
        } else {
            qCDebug(MOXSERVICE_CADEX) << "Empty service type";
        }
    }
}

void MoxBuildServiceFactory::inheritOffersForAll(MoxMimeLookups &lookups)
{
    // Entry names are lower-cased, but the MIME database knows a few types only in
    // their mixed-case spelling; those would otherwise inherit nothing.
    const QHash<QString, QString> &mixedCaseNames = lookups.mixedCaseNames();
    QSet<QString> visited;
    QList<MoxOfferTable::Inheritance> steps;
    const QStringList names = mimeTypeFactory->entryNames();
    for (const QString &name : names) {
        inheritanceSteps(mixedCaseNames.value(name, name), visited, lookups, steps);
    }
    offerTable.inheritOffers(steps);
}

bool MoxBuildServiceFactory::inheritanceSteps(const QString &mimeType, QSet<QString> &visited, MoxMimeLookups &lookups,
                                              QList<MoxOfferTable::Inheritance> &steps, int depth)
{
    if (visited.contains(mimeType)) {
        return true;
    }
    // Left unvisited: the type's own inheritance is worked out when the loop over all types
    // reaches it, without the types below it.
    if (depth > maxParentDepth) {
        lookups.tooDeep(mimeType);
        return false;
    }
    visited.insert(mimeType);

    const QMimeType type = lookups.typeFor(mimeType);
    if (!type.isValid()) {
        // A type of its own has only the parent every type has implicitly.
        const QString parent = MoxMimeNames::isWellFormed(mimeType) ? MoxMimeNames::implicitParent(mimeType) : QString();
        if (!parent.isEmpty()) {
            const QMimeType parentType = lookups.typeFor(parent);
            const QString parentName = parentType.isValid() ? parentType.name() : parent;
            if (inheritanceSteps(parentName, visited, lookups, steps, depth + 1)) {
                steps.append({mimeType, parentName});
            }
        }
        return true;
    }
    const QStringList parents = lookups.parentsOf(type);
    for (const QString &parent : parents) {
        const QMimeType parentType = lookups.typeFor(parent);
        const QString parentName = parentType.isValid() ? parentType.name() : parent;
        // The parent is complete before its offers are used.
        if (inheritanceSteps(parentName, visited, lookups, steps, depth + 1)) {
            steps.append({mimeType, parentName});
        }
    }
    return true;
}

void MoxBuildServiceFactory::writeOfferList(QDataStream &stream)
{
    offerListOffset = qint32(stream.device()->pos());

    // Which services have records was worked out with the offsets, unless an entry
    // was added since.
    const bool known = storedOfferServices.size() == size_t(offerTable.serviceCount())
        && storedOfferEntries == (buildEntries ? buildEntries->size() : 0);
    const std::vector<char> stored = known ? std::move(storedOfferServices) : storedServices(offerTable, buildEntries);
    storedOfferServices.clear();
    const bool allStored = std::find(stored.cbegin(), stored.cend(), 0) == stored.cend();
    // Big-endian already: each is written as often as the service is offered.
    std::vector<quint32> recordOffsets(stored.size(), 0);
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i]) {
            recordOffsets[i] = qToBigEndian(quint32(offerTable.service(int(i))->recordOffset()));
        }
    }
    // The records go out a piece at a time: the whole list of a large installation is
    // megabytes, held while the build peaks. A piece as large as the save device's buffer
    // is written through, not copied into it.
    constexpr qsizetype PieceRecords = MoxSaveDevice::DefaultBufferSize / MoxCadexFormat::OfferRecord::Size;
    QByteArray piece(MoxCadexFormat::OfferRecord::Size * PieceRecords, Qt::Uninitialized);
    static_assert(MoxCadexFormat::OfferRecord::TerminatorSize <= MoxCadexFormat::OfferRecord::Size);
    static_assert(MoxCadexFormat::OfferRecord::MimeTypeAt == 0 && MoxCadexFormat::OfferRecord::ServiceAt == 4
                  && MoxCadexFormat::OfferRecord::PreferenceAt == 8 && MoxCadexFormat::OfferRecord::LevelAt == 12);
    char *out = piece.data();
    const char *const pieceEnd = piece.constData() + piece.size();
    const auto flush = [&] {
        stream.writeRawData(piece.constData(), int(out - piece.constData()));
        out = piece.data();
    };
    MoxOfferTable::Sorted sorted(offerTable);
    std::vector<BuildOffer> records;
    for (const int slot : offerTable.sortedSlots()) {
        const QString &name = offerTable.mimeTypeOf(slot);
        const MoxCadexEntryPtr entry = mimeTypeFactory->entryByName(name);
        // A record offset of 0 would read as the block's terminator.
        if (!entry || entry->recordOffset() <= 0) {
            qCDebug(MOXSERVICE_CADEX) << "Didn't find servicetype or MIME type" << name;
            continue;
        }
        const MoxOfferTable::Sorted::List list = sorted.of(slot);
        const std::vector<BuildOffer> *offers = list.offers;
        if (!allStored) {
            records.clear();
            std::copy_if(offers->cbegin(), offers->cend(), std::back_inserter(records), [&stored](const BuildOffer &offer) {
                return stored[size_t(offer.service)] != 0;
            });
            offers = &records;
        }
        const quint32 typeOffset = qToBigEndian(quint32(entry->recordOffset()));
        // In the order of MoxCadexFormat::OfferRecord.
        for (auto record = offers->cbegin(); record != offers->cend();) {
            if (out == pieceEnd) {
                flush();
            }
            const auto room = std::min<qsizetype>(offers->cend() - record, (pieceEnd - out) / MoxCadexFormat::OfferRecord::Size);
            for (const auto end = record + room; record != end; ++record) {
                const quint32 fields[] = {typeOffset, recordOffsets[size_t(record->service)], qToBigEndian(quint32(record->preference)),
                                          qToBigEndian(quint32(record->mimeTypeInheritanceLevel + list.deeper))};
                memcpy(out, fields, sizeof(fields));
                out += sizeof(fields);
            }
        }
    }
    if (out == pieceEnd) {
        flush();
    }
    qToBigEndian(qint32(0), out); // the terminator
    out += MoxCadexFormat::OfferRecord::TerminatorSize;
    flush();
}
