/*
 * Answers questions about the application database: which service an id names, which offers a MIME
 * type has and at what inheritance level, why a service is not shown, and whether the database
 * file was replaced. findService tries exact keys first and falls back to a scan that ignores
 * case. rankedOffers lets MoxApplicationTrader do its lookup before anything else, because that
 * opens the sections storedOffers then reads through openSection. storedOfferLevels has no such
 * step and relies on a query its caller made. Both go through forEachRanked, so they agree on an
 * application's level.
 */
#include "moxappsregistry.h"

#include <MoxService/moxapplicationtrader.h>
#include <MoxService/moxcadex.h>
#include <MoxService/moxcadexdict.h>
#include <MoxService/moxmimetypefactory.h>
#include <MoxService/moxservicefactory.h>
#include <MoxService/moxserviceoffer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMimeDatabase>

#include <sys/stat.h>

namespace MoxApps
{

namespace
{
const QLatin1String schemeHandlerPrefix("x-scheme-handler/");
const QLatin1String desktopSuffix(".desktop");

// A desktop file larger than this is not one a person wrote; its keys are not listed.
constexpr qint64 maxDesktopFileSize = 4 * 1024 * 1024;

// A storage id lookup may answer a service read from a file outside the database; only
// what the database itself holds is an answer here.
MoxServicePtr fromDatabase(const MoxServicePtr &service)
{
    if (!service || !service->isValid()) {
        return MoxServicePtr();
    }
    // A menu id the database knows is enough to accept the service as handed in. Otherwise the
    // answer is whatever the database holds under the entry path, not the service passed in.
    if (!service->menuId().isEmpty() && MoxService::serviceByMenuId(service->menuId())) {
        return service;
    }
    return MoxService::serviceByDesktopPath(service->entryPath());
}

// What a person types for an application: its short name in any case.
MoxServicePtr findLoosely(const QString &id, QStringList *candidates)
{
    // "viewer.desktop" and "viewer" give the same key. The display name below is compared with the
    // id as typed, since a name carries no suffix to drop.
    const QString key = id.endsWith(desktopSuffix) ? id.chopped(desktopSuffix.size()) : id;
    QList<MoxServicePtr> matches;
    const QList<MoxServicePtr> services = MoxService::allServices();
    for (const MoxServicePtr &service : services) {
        const QString desktopName = service->desktopEntryName();
        // Section -1 is the text after the last dot, "Viewer" for "org.example.Viewer". A name
        // without a dot comes back whole, so both comparisons then test the same string.
        const QString lastPart = desktopName.section(QLatin1Char('.'), -1);
        if (service->isValid()
            && (desktopName.compare(key, Qt::CaseInsensitive) == 0 || lastPart.compare(key, Qt::CaseInsensitive) == 0
                || service->name().compare(id, Qt::CaseInsensitive) == 0)) {
            matches.append(service);
        }
    }
    // One match is an answer, several would be a guess. On this path the candidates list stays as
    // the caller passed it.
    if (matches.size() == 1) {
        return matches.constFirst();
    }
    // Cleared even when nothing matched, so a caller can tell the cases apart by size: empty for
    // no match, two or more for an ambiguous id.
    if (candidates) {
        candidates->clear();
        for (const MoxServicePtr &service : std::as_const(matches)) {
            candidates->append(service->storageId());
        }
        candidates->sort();
    }
    return MoxServicePtr();
}
}

MoxServicePtr findService(const QString &id, QStringList *candidates)
{
    // Returns before the loose scan, so an empty id is not compared with any service and the
    // candidates list is not touched.
    if (id.isEmpty()) {
        return MoxServicePtr();
    }
    MoxServicePtr found;
    const QFileInfo file(id);
    // The lookups run from the most specific key to the least, each only while nothing was found,
    // so their order decides which service wins when an id fits several.
    if (id.contains(QLatin1Char('/'))) {
        // cleanPath works on the text alone and folds "//" and "..", so the entry of a file that
        // is no longer on disk can still be found by its path.
        if (QDir::isAbsolutePath(id)) {
            found = MoxService::serviceByDesktopPath(QDir::cleanPath(id));
        }
        // A relative id is resolved against the working directory here. The canonical path, with
        // links resolved, is the second try, for a database that recorded the link's target.
        if (!found && file.exists()) {
            found = MoxService::serviceByDesktopPath(file.absoluteFilePath());
            if (!found) {
                found = MoxService::serviceByDesktopPath(file.canonicalFilePath());
            }
        }
        if (!found && !QDir::isAbsolutePath(id)) {
            // A path below an applications directory is the menu id with dashes.
            found = MoxService::serviceByMenuId(QString(id).replace(QLatin1Char('/'), QLatin1Char('-')));
        }
    }
    if (!found) {
        found = MoxService::serviceByMenuId(id);
    }
    // Menu ids end in ".desktop", so "chess" is tried once more as "chess.desktop".
    if (!found && !id.endsWith(desktopSuffix)) {
        found = MoxService::serviceByMenuId(id + desktopSuffix);
    }
    if (!found) {
        found = MoxService::serviceByDesktopName(id.endsWith(desktopSuffix) ? id.chopped(desktopSuffix.size()) : id);
    }
    // Comes last among the exact lookups because its answer has to pass fromDatabase, which drops
    // a service the database does not hold.
    if (!found) {
        found = fromDatabase(MoxService::serviceByStorageId(id));
    }
    // An invalid service counts as not found and leads to the loose search, like a null one.
    if (found && found->isValid()) {
        return found;
    }
    return findLoosely(id, candidates);
}

QString canonicalMimeType(const QString &mimeType)
{
    // For a name it does not know, QMimeDatabase returns an invalid type whose name is empty. That
    // empty name is what sends the code on to schemes and the registry.
    const QString name = QMimeDatabase().mimeTypeForName(mimeType).name();
    if (!name.isEmpty()) {
        return name;
    }
    // Schemes are matched in any case; the lower-case key is the one other programs read.
    if (mimeType.startsWith(schemeHandlerPrefix) && mimeType.size() > schemeHandlerPrefix.size()) {
        // "x-scheme-handler/HTTP" becomes "x-scheme-handler/http". The bare prefix with no scheme
        // behind it does not get here and goes on to the registry lookup.
        return mimeType.toLower();
    }
    // A type the MIME database does not know is one of its own when applications or
    // association files name it: the database then has an entry under its lower-case name.
    const QString key = mimeType.toLower();
    // The result is dropped on purpose: the call is made because it opens the sections, and
    // openSection finds only sections that are already open.
    MoxApplicationTrader::preferredService(key);
    MoxCadexFactory *mimeTypes = openSection(FactoryMimeType);
    const int offset = mimeTypes && mimeTypes->cadexDict() ? mimeTypes->cadexDict()->find_string(key) : 0;
    if (offset > 0) {
        // A hit in the dictionary is not proof by itself. The record at that offset must be a MIME
        // type and carry the same name.
        const MoxCadexEntryPtr entry(mimeTypes->createEntry(offset));
        if (entry && entry->isType(TypeMimeType) && entry->name() == key) {
            return key;
        }
    }
    return QString();
}

QString unknownMimeTypeHint()
{
    // With no types at all, any name would look unknown, and the missing database is the likelier
    // cause. The hint starts with a space because callers append it straight to their message.
    if (QMimeDatabase().allMimeTypes().isEmpty()) {
        return QStringLiteral(" (no MIME database is installed in the data directories' mime folders)");
    }
    return QString();
}

MoxCadexFactory *openSection(MoxCadexFactoryId id)
{
    // Looks through the factories already there and opens none. The pointer belongs to the
    // database object, so callers must not delete it.
    const MoxCadexFactoryList *factories = MoxCadex::self()->factories();
    if (!factories) {
        return nullptr;
    }
    for (MoxCadexFactory *factory : *factories) {
        if (factory && factory->kindId() == id) {
            return factory;
        }
    }
    return nullptr;
}

namespace
{
// The stored offers of @p canonical, read from the sections a query by MIME type opened.
// The levels live only there. The MIME type record is found the way the query finds
// it: lower-cased name in the section's dictionary, confirmed by the record's own name.
QList<MoxServiceOffer> storedOffers(const QString &canonical)
{
    MoxCadexFactory *mimeTypes = openSection(FactoryMimeType);
    // The static cast rests on openSection having compared kindId() with FactoryService.
    auto *services = static_cast<MoxServiceFactory *>(openSection(FactoryService));
    if (!mimeTypes || !services || !mimeTypes->cadexDict()) {
        return {};
    }
    const QString key = canonical.toLower();
    const int mimeTypeOffset = mimeTypes->cadexDict()->find_string(key);
    if (mimeTypeOffset <= 0) {
        return {};
    }
    const MoxCadexEntryPtr entry(mimeTypes->createEntry(mimeTypeOffset));
    if (!entry || !entry->isType(TypeMimeType) || entry->name() != key) {
        return {};
    }
    // The cast to MimeTypeEntry is valid only after the isType check above. A negative offset
    // means that the type has no offer list.
    const int offersOffset = static_cast<const MoxMimeTypeFactory::MimeTypeEntry *>(entry.data())->serviceOffersOffset();
    if (offersOffset < 0) {
        return {};
    }
    return services->offers(mimeTypeOffset, offersOffset);
}

// Calls @p visit with every stored offer's service and the level of its storage id's
// first offer.
template<typename Visit>
void forEachRanked(const QList<MoxServiceOffer> &offers, Visit visit)
{
    // Remembers the level at which each storage id was met first. An application stored at level 0
    // and again at level 2 is visited twice, both times with 0. Without this, storedOfferLevels,
    // which overwrites on insert, would end up with 2.
    QHash<QString, int> firstLevels;
    firstLevels.reserve(offers.size());
    for (const MoxServiceOffer &offer : offers) {
        MoxServicePtr service = offer.service();
        if (!service) {
            continue;
        }
        auto level = firstLevels.constFind(service->storageId());
        if (level == firstLevels.constEnd()) {
            level = firstLevels.insert(service->storageId(), offer.mimeTypeInheritanceLevel());
        }
        // The service is moved from here, so the storage id has to be read before this line.
        visit(std::move(service), *level);
    }
}
}

QList<RankedService> rankedOffers(const QString &mimeType, const QString &canonical)
{
    QList<RankedService> ranked;
    // The library's own lookup checks the database's freshness, opens the sections the
    // list lives in and warns as a query does, decoding the first offer only. Without
    // one that can be read, the query's answer is empty too.
    if (!MoxApplicationTrader::preferredService(mimeType)) {
        return ranked;
    }
    // Has to follow the lookup above, which opened the sections read here. That lookup takes the
    // type as typed, this one the canonical name.
    const QList<MoxServiceOffer> offers = storedOffers(canonical);
    ranked.reserve(offers.size());
    forEachRanked(offers, [&](MoxServicePtr service, int level) {
        ranked.append(RankedService{std::move(service), level});
    });
    return ranked;
}

QHash<QString, int> storedOfferLevels(const QString &mimeTypeName)
{
    QHash<QString, int> levels;
    forEachRanked(storedOffers(mimeTypeName), [&](const MoxServicePtr &service, int level) {
        levels.insert(service->storageId(), level);
    });
    return levels;
}

QStringList currentDesktops()
{
    // Empty parts are skipped, so an unset variable, an empty one and ":" all lead to the default,
    // and "A::B" gives A and B.
    const QStringList desktops = QString::fromLatin1(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return desktops.isEmpty() ? QStringList{QStringLiteral("MOX")} : desktops;
}

Visibility visibilityOf(const MoxServicePtr &service)
{
    // The flag comes from the library's noDisplay() alone. The reasons are gathered separately
    // below, from the keys and the two "current" checks, and several can apply at once.
    Visibility visibility;
    visibility.shown = !service->noDisplay();
    const QVariant noDisplayKey = service->property(QStringLiteral("NoDisplay"), QMetaType::Bool);
    if (noDisplayKey.isValid() && noDisplayKey.toBool()) {
        visibility.reasons.append(QStringLiteral("NoDisplay=true"));
    }
    const QString desktops = currentDesktops().join(QLatin1Char(':'));
    const QString desktopSource = qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")
        ? QStringLiteral("the default desktop %1, XDG_CURRENT_DESKTOP is unset").arg(desktops)
        : QStringLiteral("XDG_CURRENT_DESKTOP=%1").arg(desktops);
    // When a file has both keys, OnlyShowIn is the one reported.
    if (!service->showInCurrentDesktop()) {
        const QVariant onlyShowIn = service->property(QStringLiteral("OnlyShowIn"), QMetaType::QString);
        const QVariant notShowIn = service->property(QStringLiteral("NotShowIn"), QMetaType::QString);
        if (onlyShowIn.isValid()) {
            visibility.reasons.append(
                QStringLiteral("OnlyShowIn=%1 does not name the current desktop (%2)").arg(onlyShowIn.toString(), desktopSource));
        } else if (notShowIn.isValid()) {
            visibility.reasons.append(
                QStringLiteral("NotShowIn=%1 names the current desktop (%2)").arg(notShowIn.toString(), desktopSource));
        } else {
            visibility.reasons.append(QStringLiteral("not meant for the current desktop (%1)").arg(desktopSource));
        }
    }
    if (!service->showOnCurrentPlatform()) {
        // platformName is a property of GUI application objects. Without an application, or with a
        // plain QCoreApplication, the platform is shown as "".
        const QString platform = QCoreApplication::instance() ? QCoreApplication::instance()->property("platformName").toString() : QString();
        const QVariant only = service->property(QStringLiteral("X-MOX-OnlyShowOnQtPlatforms"), QMetaType::QString);
        const QVariant never = service->property(QStringLiteral("X-MOX-NotShowOnQtPlatforms"), QMetaType::QString);
        QString reason = QStringLiteral("not meant for the Qt platform \"%1\"").arg(platform);
        if (only.isValid()) {
            reason += QStringLiteral(" (X-MOX-OnlyShowOnQtPlatforms=%1)").arg(only.toString());
        } else if (never.isValid()) {
            reason += QStringLiteral(" (X-MOX-NotShowOnQtPlatforms=%1)").arg(never.toString());
        }
        visibility.reasons.append(reason);
    }
    return visibility;
}

bool isListed(const MoxServicePtr &service, bool all)
{
    if (!service || !service->isValid()) {
        return false;
    }
    // The all flag lifts the tests for type and visibility, but an invalid service stays out
    // either way.
    return all || (service->isApplication() && !service->noDisplay());
}

bool lessByName(const MoxServicePtr &a, const MoxServicePtr &b)
{
    // "app" and "App" tie here, are then ordered by exact spelling, and by storage id when the
    // names are identical. Sorting needs such a strict order, and it keeps listings the same from
    // run to run.
    if (const int byName = a->name().compare(b->name(), Qt::CaseInsensitive)) {
        return byName < 0;
    }
    if (const int exact = a->name().compare(b->name())) {
        return exact < 0;
    }
    return a->storageId() < b->storageId();
}

QJsonObject serviceSummary(const MoxServicePtr &service)
{
    return QJsonObject{
        {QStringLiteral("storageId"), service->storageId()},
        {QStringLiteral("desktopName"), service->desktopEntryName()},
        {QStringLiteral("menuId"), service->menuId()},
        {QStringLiteral("name"), service->name()},
        {QStringLiteral("genericName"), service->genericName()},
        {QStringLiteral("entryPath"), service->entryPath()},
    };
}

QStringList desktopEntryKeys(const QString &path)
{
    QStringList keys;
    QFile file(path);
    // A missing file reports size 0, passes the size test and is turned away by open(). A file of
    // exactly 4194304 bytes is still read.
    if (path.isEmpty() || file.size() > maxDesktopFileSize || !file.open(QIODevice::ReadOnly)) {
        return keys;
    }
    bool inDesktopEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the desktop entry, so the keys of action groups are not
            // listed.
            inDesktopEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // An index of -1 is a line without "=", 0 a line with nothing before it. Neither holds a
        // key.
        if (!inDesktopEntry || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // "Name[de]" is a translated variant and is left out. A repeated key keeps its first
        // place.
        if (!key.contains(QLatin1Char('[')) && !keys.contains(key)) {
            keys.append(key);
        }
    }
    return keys;
}

FileStamp stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    // On failure the default stamp is returned, so two stamps of a missing file compare equal and
    // a file that appears later compares different. stat follows links, so it is the target that
    // is watched.
    if (path.isEmpty() || ::stat(native.constData(), &info) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.inode = quint64(info.st_ino);
    // The seconds are widened to 64 bits before multiplying. One second and 5 ns give 1000000005.
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    stamp.size = qint64(info.st_size);
    return stamp;
}

QList<FileStamp> databaseStamps()
{
    // Both places are stamped, so a database that appears in or vanishes from either one changes
    // the list.
    return {stampOf(MoxCadex::absoluteFilePath()), stampOf(MoxCadex::fallbackFilePath())};
}

}
