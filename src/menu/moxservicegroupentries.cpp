#include "moxservicegroup.h"
#include "moxservicegroup_p.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexmapping_p.h"
#include "moxservicegroupfactory_p.h"
#include "moxservicelogging_p.h"

#include <QDebug>
#include <QHash>
#include <QMap>

#include <cerrno>
#include <cstring>

namespace
{
struct InlineOptions {
    bool showEmptyMenu = false;
    bool allowInline = false;
    bool showInlineHeader = false;
    bool inlineAlias = false;
    int inlineValue = -1;
};

void applyOptionToken(const QString &token, InlineOptions &options)
{
    if (token == QLatin1String("ME")) {
        options.showEmptyMenu = true;
    } else if (token == QLatin1String("NME")) {
        options.showEmptyMenu = false;
    } else if (token == QLatin1String("I")) {
        options.allowInline = true;
    } else if (token == QLatin1String("NI")) {
        options.allowInline = false;
    } else if (token == QLatin1String("IH")) {
        options.showInlineHeader = true;
    } else if (token == QLatin1String("NIH")) {
        options.showInlineHeader = false;
    } else if (token == QLatin1String("IA")) {
        options.inlineAlias = true;
    } else if (token == QLatin1String("NIA")) {
        options.inlineAlias = false;
    } else if (token.contains(QLatin1String("IL"))) {
        QString number = token;
        number.remove(QStringLiteral("IL["));
        number.remove(QLatin1Char(']'));
        bool ok = false;
        const int value = number.toInt(&ok, 10);
        options.inlineValue = ok ? value : -1;
    } else {
        qCDebug(MOXSERVICE_SERVICES) << "This attribute is not supported:" << token;
    }
}

void applyOptions(QString entry, const QList<MoxServiceGroup *> &groups)
{
    entry.remove(QStringLiteral(":O"));
    QStringList tokens = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (tokens.isEmpty()) {
        tokens.append(entry);
    }
    InlineOptions options;
    for (const QString &token : std::as_const(tokens)) {
        applyOptionToken(token, options);
    }
    for (MoxServiceGroup *group : groups) {
        group->setShowEmptyMenu(options.showEmptyMenu);
        group->setAllowInline(options.allowInline);
        group->setShowInlineHeader(options.showInlineHeader);
        group->setInlineAlias(options.inlineAlias);
        group->setInlineValue(options.inlineValue);
    }
}

// Real layouts hold one merge entry of each kind at most. Each one appends every remaining
// entry again, so a layout (or a damaged database) with a million of them would make the
// list a million times as long.
constexpr int maxMergeEntries = 8;

bool entryNoDisplay(const MoxCadexEntryPtr &entry)
{
    if (entry->isType(TypeServiceGroup)) {
        return static_cast<const MoxServiceGroup *>(entry.data())->noDisplay();
    }
    if (entry->isType(TypeService)) {
        return static_cast<const MoxService *>(entry.data())->noDisplay();
    }
    return false;
}
}

QByteArray MoxServiceGroupPrivate::sortKey(const QString &text)
{
    const QByteArray local = text.toLocal8Bit();
    errno = 0;
    const size_t length = strxfrm(nullptr, local.constData(), 0);
    if (errno != 0 || length == size_t(-1) || length > size_t(64) * 1024 * 1024) {
        return local;
    }
    QByteArray key(qsizetype(length) + 1, '\0');
    errno = 0;
    const size_t written = strxfrm(key.data(), local.constData(), length + 1);
    if (errno != 0 || written > length) {
        return local;
    }
    key.truncate(qsizetype(written));
    return key;
}

QList<MoxCadexEntryPtr> MoxServiceGroupPrivate::orderedEntries(bool sorted, bool hideNoDisplay, bool withSeparators, bool byGenericName)
{
    MoxCadex *database = MoxCadex::self();
    database->ensureCacheValid();
    // Ordering decodes fields of every service of the group: one check of the file for all.
    const MoxCadexMapping::CallScope scope(database->d->mappedHandle);

    // A group read without its children is read again by its path, with them.
    MoxServiceGroupPtr reread;
    const MoxServiceGroupPrivate *source = this;
    if (!childrenLoaded) {
        MoxServiceGroupFactory *factory = database->d->serviceGroupFactory();
        reread = factory ? factory->groupByPath(storedPath, true) : MoxServiceGroupPtr();
        if (!reread) {
            return QList<MoxCadexEntryPtr>();
        }
        source = reread->d_func();
    }
    return orderEntries(source, sorted, hideNoDisplay, withSeparators, byGenericName);
}

QList<MoxCadexEntryPtr> MoxServiceGroupPrivate::orderEntries(const MoxServiceGroupPrivate *source, bool sorted, bool hideNoDisplay, bool withSeparators,
                                                             bool byGenericName)
{
    if (!sorted) {
        return source->children;
    }

    QMap<QByteArray, MoxServiceGroupPtr> groupsByKey;
    QMap<QByteArray, MoxServicePtr> servicesByKey;
    for (const MoxCadexEntryPtr &child : source->children) {
        if (!child || (hideNoDisplay && entryNoDisplay(child))) {
            continue;
        }
        if (child->isType(TypeServiceGroup)) {
            auto *group = static_cast<MoxServiceGroup *>(child.data());
            groupsByKey.insert(sortKey(group->caption()), MoxServiceGroupPtr(group));
        } else if (child->isType(TypeService)) {
            auto *service = static_cast<MoxService *>(child.data());
            const QString text = byGenericName ? service->genericName() + QLatin1Char(' ') + service->name()
                                               : service->name() + QLatin1Char(' ') + service->genericName();
            servicesByKey.insert(sortKey(text), MoxServicePtr(service));
        }
    }

    if (layoutInfo.isEmpty()) {
        layoutInfo = QStringList{QStringLiteral(":M"), QStringLiteral(":F"), QStringLiteral(":OIH IL[4]")};
    }
    const QStringList layout = layoutInfo;
    const QString base = storedPath == QLatin1String("/") ? QString() : storedPath;
    const auto groupPath = [&base](const QString &item) {
        return base + item.mid(1) + QLatin1Char('/');
    };

    // Lookups by name instead of a search per layout entry: a layout may name thousands.
    // The keys of each path and menu id in key order, and the first child of each.
    QHash<QString, QList<QByteArray>> groupKeysByPath;
    for (auto it = groupsByKey.cbegin(); it != groupsByKey.cend(); ++it) {
        groupKeysByPath[it.value()->entryPath()].append(it.key());
    }
    QHash<QString, QList<QByteArray>> serviceKeysById;
    for (auto it = servicesByKey.cbegin(); it != servicesByKey.cend(); ++it) {
        serviceKeysById[it.value()->menuId()].append(it.key());
    }
    QHash<QString, MoxCadexEntryPtr> firstGroupByPath;
    QHash<QString, MoxCadexEntryPtr> firstServiceById;
    for (const MoxCadexEntryPtr &child : source->children) {
        if (!child) {
            continue;
        }
        if (child->isType(TypeServiceGroup)) {
            if (!firstGroupByPath.contains(child->entryPath())) {
                firstGroupByPath.insert(child->entryPath(), child);
            }
        } else if (child->isType(TypeService)) {
            const QString id = static_cast<MoxService *>(child.data())->menuId();
            if (!firstServiceById.contains(id)) {
                firstServiceById.insert(id, child);
            }
        }
    }

    // Entries named by the layout are placed where it names them, not by the merges.
    for (const QString &item : layout) {
        if (item.startsWith(QLatin1Char(':'))) {
            continue;
        }
        const bool isGroup = item.startsWith(QLatin1Char('/'));
        QList<QByteArray> &keys = isGroup ? groupKeysByPath[groupPath(item)] : serviceKeysById[item];
        if (keys.isEmpty()) {
            continue;
        }
        if (isGroup) {
            groupsByKey.remove(keys.takeFirst());
        } else {
            servicesByKey.remove(keys.takeFirst());
        }
    }

    QList<MoxCadexEntryPtr> result;
    bool pendingSeparator = false;
    const auto appendEntry = [&](const MoxCadexEntryPtr &entry) {
        if (pendingSeparator && !result.isEmpty()) {
            result.append(MoxCadexEntryPtr(new MoxServiceSeparator));
        }
        result.append(entry);
        pendingSeparator = false;
    };

    // Every options entry for the remaining groups sets all their options, so the last
    // one alone decides; it is applied once, after the walk.
    const QString *remainingOptions = nullptr;
    int merges = 0;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const QString &item = layout.at(i);
        if (item.isEmpty()) {
            continue;
        }
        if (item == QLatin1String(":M") || item == QLatin1String(":F") || item == QLatin1String(":A")) {
            if (++merges > maxMergeEntries) {
                if (merges == maxMergeEntries + 1) {
                    qCDebug(MOXSERVICE_SERVICES) << "More than" << maxMergeEntries << "merge entries in the layout of" << storedPath << "; the later ones are ignored";
                }
                continue;
            }
        }
        if (item.startsWith(QLatin1Char('/'))) {
            const MoxCadexEntryPtr child = firstGroupByPath.value(groupPath(item));
            if (child) {
                auto *group = static_cast<MoxServiceGroup *>(child.data());
                if (!(hideNoDisplay && group->noDisplay())) {
                    if (i + 1 < layout.size() && layout.at(i + 1).startsWith(QLatin1String(":O"))) {
                        ++i;
                        applyOptions(layout.at(i), {group});
                    }
                    appendEntry(child);
                }
            }
        } else if (!item.startsWith(QLatin1Char(':'))) {
            const MoxCadexEntryPtr child = firstServiceById.value(item);
            if (child && !(hideNoDisplay && static_cast<MoxService *>(child.data())->noDisplay())) {
                appendEntry(child);
            }
        } else if (item == QLatin1String(":S")) {
            if (withSeparators) {
                pendingSeparator = true;
            }
        } else if (item.contains(QLatin1String(":O"))) {
            remainingOptions = &item;
        } else if (item == QLatin1String(":M")) {
            for (const MoxServiceGroupPtr &group : std::as_const(groupsByKey)) {
                appendEntry(MoxCadexEntryPtr(group.data()));
            }
        } else if (item == QLatin1String(":F")) {
            for (const MoxServicePtr &service : std::as_const(servicesByKey)) {
                appendEntry(MoxCadexEntryPtr(service.data()));
            }
        } else if (item == QLatin1String(":A")) {
            auto g = groupsByKey.constBegin();
            auto s = servicesByKey.constBegin();
            while (g != groupsByKey.constEnd() && s != servicesByKey.constEnd()) {
                if (g.key() < s.key()) {
                    appendEntry(MoxCadexEntryPtr(g.value().data()));
                    ++g;
                } else {
                    appendEntry(MoxCadexEntryPtr(s.value().data()));
                    ++s;
                }
            }
            for (; g != groupsByKey.constEnd(); ++g) {
                appendEntry(MoxCadexEntryPtr(g.value().data()));
            }
            for (; s != servicesByKey.constEnd(); ++s) {
                appendEntry(MoxCadexEntryPtr(s.value().data()));
            }
        }
    }
    if (remainingOptions) {
        QList<MoxServiceGroup *> groups;
        groups.reserve(groupsByKey.size());
        for (const MoxServiceGroupPtr &group : std::as_const(groupsByKey)) {
            groups.append(group.data());
        }
        applyOptions(*remainingOptions, groups);
    }
    return result;
}

QList<MoxCadexEntryPtr> MoxServiceGroup::entries(bool sorted)
{
    return entries(sorted, true, false, false);
}

QList<MoxCadexEntryPtr> MoxServiceGroup::entries(bool sorted, bool hideNoDisplay)
{
    return entries(sorted, hideNoDisplay, false, false);
}

QList<MoxCadexEntryPtr> MoxServiceGroup::entries(bool sorted, bool hideNoDisplay, bool withSeparators, bool byGenericName)
{
    MoxServiceGroupPrivate *d = d_func();
    if (!d) {
        return QList<MoxCadexEntryPtr>();
    }
    return d->orderedEntries(sorted, hideNoDisplay, withSeparators, byGenericName);
}

QList<MoxServiceGroupPtr> MoxServiceGroup::groupEntries(EntriesOptions options)
{
    const bool sorted = options & (EntriesSorted | EntriesWithSeparators);
    const QList<MoxCadexEntryPtr> list =
        entries(sorted, options & EntriesHideNoDisplay, options & EntriesWithSeparators, options & EntriesByGenericName);
    QList<MoxServiceGroupPtr> groups;
    for (const MoxCadexEntryPtr &entry : list) {
        if (entry->isSeparator()) {
            groups.append(MoxServiceGroupPtr(new MoxServiceGroup(nullptr)));
        } else if (entry->isType(TypeServiceGroup)) {
            groups.append(MoxServiceGroupPtr(static_cast<MoxServiceGroup *>(entry.data())));
        } else if (sorted) {
            break;
        }
    }
    return groups;
}

QList<MoxServicePtr> MoxServiceGroup::serviceEntries(EntriesOptions options)
{
    const bool sorted = options & (EntriesSorted | EntriesWithSeparators);
    const QList<MoxCadexEntryPtr> list =
        entries(sorted, options & EntriesHideNoDisplay, options & EntriesWithSeparators, options & EntriesByGenericName);
    QList<MoxServicePtr> services;
    bool appended = false;
    for (const MoxCadexEntryPtr &entry : list) {
        if (entry->isSeparator()) {
            if (appended) {
                services.append(MoxServicePtr(new MoxService(nullptr)));
            }
        } else if (entry->isType(TypeService)) {
            services.append(MoxServicePtr(static_cast<MoxService *>(entry.data())));
            appended = true;
        }
    }
    return services;
}

MoxService::MoxService(std::nullptr_t)
    : MoxCadexEntry()
{
}
