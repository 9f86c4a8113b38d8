// The offers of every MIME type, computed once per build: the MIME types the desktop
// files list, then the association files, then inheritance from parent types. The
// table is visited sorted by MIME type name and the services sorted by storage id, so
// the same files always give the same preferred application and the same bytes.

#include "moxbuildservicefactory_p.h"

#include "moxassociationreader_p.h"
#include "moxbuildmimetypefactory_p.h"
#include "moxcadexencoder_p.h"
#include "moxcadexformat_p.h"
#include "moxmimenames_p.h"
#include "moxparallel_p.h"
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

#include <algorithm>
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

    /// What a listed name stands for, kept so that threads reading it copy nothing: a
    /// copy of a type or of its name would count references on memory that every
    /// thread shares.
    struct Known {
        QMimeType type;
        QString name; ///< the canonical name
    };
    /// Asks about @p listedName now, for known() to answer later.
    void learn(const QString &listedName)
    {
        if (known_.contains(listedName)) {
            return;
        }
        Known entry;
        entry.type = typeFor(listedName);
        if (entry.type.isValid()) {
            entry.name = entry.type.name();
        }
        known_.insert(listedName, std::move(entry));
    }
    /// Read only, so that several threads may ask at once: null when @p listedName was
    /// not learnt or names no type the database knows.
    const Known *known(const QString &listedName) const
    {
        const auto it = known_.constFind(listedName);
        return it == known_.cend() || !it->type.isValid() ? nullptr : &*it;
    }

private:
    const QMimeDatabase &db;
    const QHash<QString, QString> mixedCase;
    QHash<QString, QMimeType> types;
    QHash<QString, QStringList> parents;
    QHash<QString, Known> known_;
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
// Asked for every offer, so the stored objects are collected once.
class StoredServices
{
public:
    explicit StoredServices(const QHash<QString, MoxCadexEntryPtr> *entries)
    {
        if (entries) {
            stored.reserve(entries->size());
            for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
                // Filed under its own storage id: an entry whose id changed since is not
                // the one its old key finds.
                if (it.value() && it.value()->storageId() == it.key()) {
                    stored.insert(it.value().data());
                }
            }
        }
    }
    bool contains(const MoxServicePtr &service) const { return service && stored.contains(service.data()); }

private:
    QSet<const MoxCadexEntry *> stored;
};

int storedOfferCount(const StoredServices &stored, const QList<BuildOffer> &offers)
{
    return int(std::count_if(offers.cbegin(), offers.cend(), [&stored](const BuildOffer &offer) {
        return stored.contains(offer.service);
    }));
}
}

void MoxBuildServiceFactory::fileListedOffers(const QList<MoxServicePtr> &services, MoxMimeLookups &lookups)
{
    // Every listed name is asked of the database once, here; the services are then
    // looked at on several threads, which only read those answers, and their offers
    // are filed in storage-id order.
    for (const MoxServicePtr &service : services) {
        for (const QString &name : std::as_const(MoxServicePrivate::get(service.data())->coldField<MoxCadexFormat::ServiceRecord::Field::MimeTypes>())) {
            lookups.learn(name);
        }
    }
    struct Listed {
        const MoxMimeLookups::Known *known = nullptr; ///< the type; null for a name the database does not know
        QString key; ///< for a scheme or a type of its own: the name lower-cased
        const QString *name = nullptr; ///< as the service lists it
    };
    const QStringList desktops = MoxServicePrivate::currentDesktops();
    QList<QList<Listed>> listings(services.size());
    MoxParallel::forEach(int(services.size()), [&](int s) {
        const MoxServicePrivate *service = MoxServicePrivate::get(services.at(s).data());
        if (!service->showInDesktops(desktops)) {
            return;
        }
        const QStringList &listed = service->coldField<MoxCadexFormat::ServiceRecord::Field::MimeTypes>();
        QList<Listed> &out = listings[s];
        // Every type a service lists is offered at level 0, also when it lists an
        // ancestor of it too: inheritance only fills in the types it does not list.
        for (const QString &name : listed) {
            if (const MoxMimeLookups::Known *known = lookups.known(name)) {
                out.append({known, QString(), &name});
            } else if (MoxMimeNames::isSchemeHandler(name) || MoxMimeNames::isWellFormed(name)) {
                // Scheme and type names are case-insensitive; one key per name keeps
                // all of its offers in the one list its entry points to. A type the
                // MIME database does not know is a type of its own.
                out.append({nullptr, name.toLower(), &name});
            } else {
                out.append({nullptr, QString(), &name});
            }
        }
    }, MoxParallel::WorthThreads);
    for (qsizetype s = 0; s < services.size(); ++s) {
        for (const Listed &item : std::as_const(listings.at(s))) {
            if (item.known) {
                offerTable.insertOffer(item.known->name, MoxServiceOffer(services.at(s), 1, 0));
            } else if (!item.key.isEmpty()) {
                if (MoxMimeNames::isSchemeHandler(item.key)) {
                    mimeTypeFactory->schemeHandlerEntry(item.key);
                } else {
                    mimeTypeFactory->ownTypeEntry(item.key);
                }
                offerTable.insertOffer(item.key, MoxServiceOffer(services.at(s), 1, 0));
            } else {
                qCDebug(MOXSERVICE_CADEX) << services.at(s)->entryPath() << "specifies undefined MIME type/servicetype" << *item.name;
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
    for (auto it = offerTable.begin(); it != offerTable.end(); ++it) {
        if (!it->offers.isEmpty() && !mimeTypeFactory->entryByName(it.key()) && MoxMimeNames::isOwnType(it.key(), db)) {
            mimeTypeFactory->ownTypeEntry(it.key());
        }
    }

    inheritOffersForAll(lookups);

    // Must visit the table as writeOfferList() does and agree on which lists get records.
    const StoredServices stored(buildEntries);
    int position = 0;
    for (auto it = offerTable.begin(); it != offerTable.end(); ++it) {
        const QString &name = it.key();
        MoxCadexEntryPtr entry = mimeTypeFactory->entryByName(name);
        if (!entry && MoxMimeNames::isSchemeHandler(name)) {
            entry = mimeTypeFactory->schemeHandlerEntry(name);
        }
        if (MoxMimeTypeFactory::MimeTypeEntry *mimeEntry = asMimeTypeEntry(entry)) {
            mimeEntry->setServiceOffersOffset(position);
            position += MoxCadexFormat::OfferRecord::Size * storedOfferCount(stored, it->offers);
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

    // Only the numbers of a record matter once the services have their offsets, and
    // sorting those is cheaper than sorting offers that hold references.
    struct Record {
        qint32 service;
        qint32 preference;
        qint32 level;
    };
    const StoredServices stored(buildEntries);
    MoxCadexEncoder block;
    qsizetype offerCount = 0;
    for (auto it = offerTable.begin(); it != offerTable.end(); ++it) {
        offerCount += it->offers.size();
    }
    block.reserve(MoxCadexFormat::OfferRecord::Size * offerCount + MoxCadexFormat::OfferRecord::TerminatorSize);
    std::vector<Record> records;
    for (auto it = offerTable.begin(); it != offerTable.end(); ++it) {
        const MoxCadexEntryPtr entry = mimeTypeFactory->entryByName(it.key());
        // A record offset of 0 would read as the block's terminator.
        if (!entry || entry->recordOffset() <= 0) {
            qCDebug(MOXSERVICE_CADEX) << "Didn't find servicetype or MIME type" << it.key();
            continue;
        }
        records.clear();
        for (const BuildOffer &offer : it->offers) {
            if (stored.contains(offer.service)) {
                records.push_back({qint32(offer.service->recordOffset()), qint32(offer.preference), qint32(offer.mimeTypeInheritanceLevel)});
            }
        }
        // The order of BuildOffer: lower level first, then higher preference, ties kept.
        std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
            return a.level != b.level ? a.level < b.level : a.preference > b.preference;
        });
        const qint32 typeOffset = entry->recordOffset();
        // In the order of MoxCadexFormat::OfferRecord.
        for (const Record &record : records) {
            block.appendInt32(typeOffset);
            block.appendInt32(record.service);
            block.appendInt32(record.preference);
            block.appendInt32(record.level);
        }
    }
    block.appendInt32(0); // the terminator
    block.writeTo(stream);
}
