/*
 * Gathers the MIME type entries of a database being built in buildEntries, which is keyed by
 * lower-case storage id, and writes them out. Type files come in through createEntry(), while
 * names without a file come in through schemeHandlerEntry(), ownTypeEntry() and
 * addDatabaseTypes(). The last of these skips names already present, so it has to run after the
 * type files are in to fill only the gaps. Lookups and the sorted listing read the same
 * collection.
 */
#include "moxbuildmimetypefactory_p.h"

#include "moxcadexfactory_p.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeDatabase>

#include <algorithm>

MoxBuildMimeTypeFactory::MoxBuildMimeTypeFactory(MoxCadex *database)
    : MoxMimeTypeFactory(database)
{
    resources.append(MoxResourceSpec("xdgdata-mime", QStringLiteral("mime"), QStringLiteral("*.xml")));
}

MoxBuildMimeTypeFactory::~MoxBuildMimeTypeFactory() = default;

MoxCadexEntry *MoxBuildMimeTypeFactory::createEntry(const QString &file)
{
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return nullptr;
    }
    // packages/ holds the database's sources, not one file per type.
    if (QStringView(file).left(slash) == QLatin1String("packages")) {
        return nullptr;
    }
    // Only the last extension is cut off, so dots in a subtype survive: "text/vnd.abc.xml" gives
    // text/vnd.abc.
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return nullptr;
    }
    return new MimeTypeEntry(file, file.left(dot));
}

MoxCadexEntry *MoxBuildMimeTypeFactory::createEntry(int offset) const
{
    Q_UNUSED(offset)
    return nullptr;
}

QList<MoxCadexEntryPtr> MoxBuildMimeTypeFactory::allEntries() const
{
    if (!buildEntries) {
        return {};
    }
    // The order save() writes them in, worked out once until an entry is added or removed.
    const QStringList &keys = d->sortedStorageIds(*buildEntries);
    QList<MoxCadexEntryPtr> entries;
    entries.reserve(keys.size());
    for (const QString &key : std::as_const(keys)) {
        entries.append(buildEntries->value(key));
    }
    return entries;
}

void MoxBuildMimeTypeFactory::save(QDataStream &stream)
{
    MoxMimeTypeFactory::save(stream);
    stream << qint32(0);
    // The end is noted after the trailing zero and sought again after saveHeader(), so that
    // whatever is written next follows this section wherever saveHeader() leaves the device.
    const qint64 end = stream.device()->pos();
    saveHeader(stream);
    stream.device()->seek(end);
}

MoxCadexEntryPtr MoxBuildMimeTypeFactory::entryByName(const QString &name) const
{
    return buildEntries ? buildEntries->value(name.toLower()) : MoxCadexEntryPtr();
}

MoxCadexEntryPtr MoxBuildMimeTypeFactory::schemeHandlerEntry(const QString &name)
{
    // Looked up as given: storage ids are lower-case, so a name with capitals gets a
    // fresh entry that replaces the lower-case one.
    MoxCadexEntryPtr entry = buildEntries ? buildEntries->value(name) : MoxCadexEntryPtr();
    if (!entry) {
        entry = new MimeTypeEntry(name, name);
    }
    // A found entry goes through addEntry() again as well; only a missing one is created first.
    addEntry(entry);
    return entry;
}

MoxCadexEntryPtr MoxBuildMimeTypeFactory::ownTypeEntry(const QString &name)
{
    return schemeHandlerEntry(name);
}

void MoxBuildMimeTypeFactory::addDatabaseTypes()
{
    if (!buildEntries) {
        return;
    }
    const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    for (const QMimeType &type : types) {
        // The keys are lower-case while the MIME database spells some types with capitals: without
        // toLower(), audio/AMR would miss its entry audio/amr and replace it.
        if (!buildEntries->contains(type.name().toLower())) {
            addEntry(MoxCadexEntryPtr(new MimeTypeEntry(type.name(), type.name())));
        }
    }
}
