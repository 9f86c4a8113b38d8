/*
 * Reads MIME type records back from a finished database and answers where a type's offers are. A
 * name goes through the dictionary to a record offset, createEntry() turns the offset into an
 * entry, and the entry holds the position of the type's offer list. Names are lower-cased on the
 * way in, because the records store them so. The building subclass overrides the functions that
 * create and list entries.
 */
#include "moxmimetypefactory.h"
#include "moxmimetypefactory_p.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexdict.h"
#include "moxservicelogging_p.h"

MoxMimeTypeFactory::MimeTypeEntryPrivate::~MimeTypeEntryPrivate() = default;

MoxMimeTypeFactory::MimeTypeEntry::MimeTypeEntry(const QString &file, const QString &name)
    : MoxCadexEntry(new MimeTypeEntryPrivate(file, name))
{
}

MoxMimeTypeFactory::MimeTypeEntry::MimeTypeEntry(QDataStream &stream, int offset)
    : MoxCadexEntry(new MimeTypeEntryPrivate(stream, offset))
{
}

MoxMimeTypeFactory::MimeTypeEntry::~MimeTypeEntry() = default;

MoxMimeTypeFactory::MimeTypeEntryPrivate *MoxMimeTypeFactory::MimeTypeEntry::d_func() const
{
    // The cast holds because both constructors hand a MimeTypeEntryPrivate to the base class.
    return static_cast<MimeTypeEntryPrivate *>(d_ptr.get());
}

int MoxMimeTypeFactory::MimeTypeEntry::serviceOffersOffset() const
{
    // Counted from the start of the service section's offer list, not of the data; -1 means the
    // type has no list.
    return d_func()->offersOffset;
}

void MoxMimeTypeFactory::MimeTypeEntry::setServiceOffersOffset(int offset)
{
    d_func()->offersOffset = offset;
}

MoxMimeTypeFactory::MoxMimeTypeFactory(MoxCadex *database)
    : MoxCadexFactory(FactoryMimeType, database)
{
}

MoxMimeTypeFactory::~MoxMimeTypeFactory() = default;

MoxCadexEntry *MoxMimeTypeFactory::createEntry(const QString &file)
{
    // Entries come from type files only while building, so the reading factory gives none.
    Q_UNUSED(file)
    return nullptr;
}

MoxCadexEntry *MoxMimeTypeFactory::createEntry(int offset) const
{
    MoxCadexType type = TypeEntry;
    // findEntry() puts the kind of record found into type, which has to be checked before the
    // bytes are read as a MIME type.
    QDataStream *str = database->findEntry(offset, type);
    if (!str) {
        return nullptr;
    }
    if (type != TypeMimeType) {
        qCWarning(MOXSERVICE_SERVICES) << "MoxMimeTypeFactory: unexpected object entry in MoxCadex database (type=" << int(type) << ")";
        return nullptr;
    }
    // The constructor reads on from the stream findEntry() returned, so nothing may use that
    // stream in between. The caller takes over the raw pointer.
    auto *entry = new MimeTypeEntry(*str, offset);
    if (!entry->isValid()) {
        qCWarning(MOXSERVICE_SERVICES) << "MoxMimeTypeFactory: corrupt object in MoxCadex database!\n";
        // No shared pointer holds the entry yet, so it has to be deleted by hand.
        delete entry;
        return nullptr;
    }
    return entry;
}

int MoxMimeTypeFactory::dictOffsetOf(const QString &mimeTypeName) const
{
    const MoxCadexDict *dict = cadexDict();
    if (!dict) {
        return -1;
    }
    // The offset found is not checked against the record it leads to; offerListOffsetOf() does
    // that.
    return dict->find_string(mimeTypeName.toLower());
}

int MoxMimeTypeFactory::offerListOffsetOf(const QString &mimeTypeName) const
{
    const QString name = mimeTypeName.toLower();
    const int offset = dictOffsetOf(name);
    // -1 (no dictionary) is no record either.
    if (offset <= 0) {
        return -1;
    }
    const MoxCadexEntryPtr entry(createEntry(offset));
    // The record must carry the very name asked for. Otherwise an offset that leads to another
    // type's record would give that type's offers.
    if (!entry || !entry->isType(TypeMimeType) || entry->name() != name) {
        return -1;
    }
    // May still be -1, when the record was saved without an offer list.
    return static_cast<const MimeTypeEntry *>(entry.data())->serviceOffersOffset();
}

QStringList MoxMimeTypeFactory::entryNames() const
{
    QStringList names;
    const QList<MoxCadexEntryPtr> entries = allEntries();
    names.reserve(entries.size());
    for (const MoxCadexEntryPtr &entry : entries) {
        names.append(entry->name());
    }
    return names;
}

QStringList MoxMimeTypeFactory::resourceDirs()
{
    return MoxCadexFactory::allDirectories(QStringLiteral("mime"));
}

void MoxMimeTypeFactory::virtual_hook(int id, void *data)
{
    MoxCadexFactory::virtual_hook(id, data);
}

MoxMimeTypeFactory *MoxCadexPrivate::mimeTypeFactory()
{
    // Created on first use and then kept, so later calls share one factory.
    if (!cachedMimeTypeFactory) {
        cachedMimeTypeFactory = new MoxMimeTypeFactory(owner);
    }
    return cachedMimeTypeFactory;
}
