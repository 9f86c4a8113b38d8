/*
 * Turns the stored children of a menu group into the list callers see, either as stored or
 * arranged by a layout. The entries() calls end in orderedEntries(), which makes sure the children
 * are loaded; orderEntries() then sorts them into two maps and hands these, with the layout
 * strings, to a LayoutWalk. The walk first takes the children named by the layout out of the maps,
 * then places named children, separators and merges of what is left. Options are set on the group
 * objects themselves, not on the list. groupEntries() and serviceEntries() filter the list by
 * kind.
 */
#include "moxservicegroup.h"
#include "moxservicegroup_p.h"

#include "moxcadex.h"
#include "moxcadex_p.h"
#include "moxcadexmapping_p.h"
#include "moxmenulayout_p.h"
#include "moxservicegroupfactory_p.h"
#include "moxservicelogging_p.h"

#include <QDebug>
#include <QHash>
#include <QMap>

#include <cerrno>
#include <cstring>

namespace
{
// The options of one layout entry. Parsing starts from these defaults, so an option that an entry
// does not mention is reset, not inherited from an earlier entry.
struct InlineOptions {
    bool showEmptyMenu = false;
    bool allowInline = false;
    bool showInlineHeader = false;
    bool inlineAlias = false;
    int inlineValue = -1;
};

void applyOptionToken(const QString &token, InlineOptions &options)
{
    if (token == MoxMenuLayout::showEmpty) {
        options.showEmptyMenu = true;
    } else if (token == MoxMenuLayout::noShowEmpty) {
        options.showEmptyMenu = false;
    } else if (token == MoxMenuLayout::inlineMenu) {
        options.allowInline = true;
    } else if (token == MoxMenuLayout::noInlineMenu) {
        options.allowInline = false;
    } else if (token == MoxMenuLayout::inlineHeader) {
        options.showInlineHeader = true;
    } else if (token == MoxMenuLayout::noInlineHeader) {
        options.showInlineHeader = false;
    } else if (token == MoxMenuLayout::inlineAlias) {
        options.inlineAlias = true;
    } else if (token == MoxMenuLayout::noInlineAlias) {
        options.inlineAlias = false;
    } else if (token.contains(MoxMenuLayout::inlineLimit.left(2))) {
        // The branch test needs just the first two characters of the limit marker. What is left
        // after stripping the marker and the bracket must be a decimal number: a remainder of 4
        // gives 4, while an empty one or 4x fails in toInt() and gives -1.
        QString number = token;
        number.remove(MoxMenuLayout::inlineLimit);
        number.remove(QLatin1Char(']'));
        bool ok = false;
        const int value = number.toInt(&ok, 10);
        options.inlineValue = ok ? value : -1;
    } else {
        qCDebug(MOXSERVICE_SERVICES) << "This attribute is not supported:" << token;
    }
}

// Parses one options entry and sets the result on the groups. All five options are written,
// whatever the entry mentions, so earlier settings of these groups are lost.
void applyOptions(QString entry, const QList<MoxServiceGroup *> &groups)
{
    entry.remove(MoxMenuLayout::options);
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

// The flag lives in the concrete classes, so the type is checked before the cast. The caller must
// rule out null first, as sortedChildren() does.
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

// Makes a byte string whose plain byte order is the collation order of the current locale, so that
// QMap can sort by it. If strxfrm() fails, the local 8-bit text itself is the key, which still
// gives a fixed order.
QByteArray MoxServiceGroupPrivate::sortKey(const QString &text)
{
    const QByteArray local = text.toLocal8Bit();
    // A size of 0 makes strxfrm() just report the length. It has no return value reserved for
    // errors, so errno is cleared before and read after the call.
    errno = 0;
    const size_t length = strxfrm(nullptr, local.constData(), 0);
    if (errno != 0 || length == size_t(-1) || length > size_t(64) * 1024 * 1024) {
        return local;
    }
    // strxfrm() also writes a terminating null: for a length of 5 the buffer needs 6 bytes. The
    // truncate() below cuts it off again, so it takes no part in comparisons.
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
    // The children may come from the reread group, but orderEntries() still uses the layout and
    // path of this object. reread is declared out here because source points into it and must stay
    // valid until orderEntries() returns.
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

namespace
{
// The children that the merges list, each kind in the order of its sort text.
struct MergeLists {
    // A QMap holds one value for a key, so of two children with the same sort key the one inserted
    // later stays.
    QMap<QByteArray, MoxServiceGroupPtr> groupsByKey;
    QMap<QByteArray, MoxServicePtr> servicesByKey;

    QList<MoxServiceGroup *> groups() const
    {
        QList<MoxServiceGroup *> list;
        list.reserve(groupsByKey.size());
        for (const MoxServiceGroupPtr &group : groupsByKey) {
            list.append(group.data());
        }
        return list;
    }
};

// Null children and, on request, those marked NoDisplay are left out here, so that no merge can
// bring them in.
MergeLists sortedChildren(const QList<MoxCadexEntryPtr> &children, bool hideNoDisplay, bool byGenericName)
{
    MergeLists lists;
    for (const MoxCadexEntryPtr &child : children) {
        if (!child || (hideNoDisplay && entryNoDisplay(child))) {
            continue;
        }
        if (child->isType(TypeServiceGroup)) {
            auto *group = static_cast<MoxServiceGroup *>(child.data());
            lists.groupsByKey.insert(MoxServiceGroupPrivate::sortKey(group->caption()), MoxServiceGroupPtr(group));
        } else if (child->isType(TypeService)) {
            auto *service = static_cast<MoxService *>(child.data());
            // The second part breaks ties: two services called Editor stay apart when one has the
            // generic name Text and the other Image. With byGenericName the generic name decides
            // first.
            const QString text = byGenericName ? service->genericName() + QLatin1Char(' ') + service->name()
                                               : service->name() + QLatin1Char(' ') + service->genericName();
            lists.servicesByKey.insert(MoxServiceGroupPrivate::sortKey(text), MoxServicePtr(service));
        }
    }
    return lists;
}

// Lookups by name instead of a search per layout entry: a layout may name thousands.
struct ChildIndex {
    // The sort keys of each path and menu id in key order.
    QHash<QString, QList<QByteArray>> groupKeysByPath;
    QHash<QString, QList<QByteArray>> serviceKeysById;
    // The first child of each path and menu id.
    QHash<QString, MoxCadexEntryPtr> firstGroupByPath;
    QHash<QString, MoxCadexEntryPtr> firstServiceById;
};

// Going through the maps in key order leaves the key lists sorted. The first-child tables are
// filled from the unfiltered children, so they can hold NoDisplay entries, and run() has to test
// for those again.
ChildIndex indexChildren(const QList<MoxCadexEntryPtr> &children, const MergeLists &lists)
{
    ChildIndex index;
    for (auto it = lists.groupsByKey.cbegin(); it != lists.groupsByKey.cend(); ++it) {
        index.groupKeysByPath[it.value()->entryPath()].append(it.key());
    }
    for (auto it = lists.servicesByKey.cbegin(); it != lists.servicesByKey.cend(); ++it) {
        index.serviceKeysById[it.value()->menuId()].append(it.key());
    }
    for (const MoxCadexEntryPtr &child : children) {
        if (!child) {
            continue;
        }
        if (child->isType(TypeServiceGroup)) {
            if (!index.firstGroupByPath.contains(child->entryPath())) {
                index.firstGroupByPath.insert(child->entryPath(), child);
            }
        } else if (child->isType(TypeService)) {
            const QString id = static_cast<MoxService *>(child.data())->menuId();
            if (!index.firstServiceById.contains(id)) {
                index.firstServiceById.insert(id, child);
            }
        }
    }
    return index;
}

// The layout of one group: entries named by path, id or token, with the merges.
class LayoutWalk
{
public:
    // storedPath is kept as a reference, so the string must outlive the walk. For the root the
    // base is empty, because paths directly below it are built without a leading slash.
    LayoutWalk(const QString &storedPath, bool hideNoDisplay, bool withSeparators)
        : storedPath(storedPath)
        , base(storedPath == QLatin1String("/") ? QString() : storedPath)
        , hideNoDisplay(hideNoDisplay)
        , withSeparators(withSeparators)
    {
    }

    QList<MoxCadexEntryPtr> run(const QStringList &layout, const QList<MoxCadexEntryPtr> &children, MergeLists lists);

private:
    // Moves the mark from the front of the item to the end. In the group Office/ an item of the
    // mark followed by Tools gives Office/Tools followed by the mark.
    QString groupPath(const QString &item) const { return base + item.mid(1) + MoxMenuLayout::menuMark; }
    void takeNamedEntries(const QStringList &layout, ChildIndex &index, MergeLists &lists) const;
    bool mergeAllowed(const QString &item);
    void appendEntry(const MoxCadexEntryPtr &entry);
    void appendMerge(const QString &item, const MergeLists &lists);

    const QString &storedPath;
    const QString base;
    const bool hideNoDisplay;
    const bool withSeparators;
    QList<MoxCadexEntryPtr> result;
    bool pendingSeparator = false;
    int mergeCount = 0;
};

// The maps come in by value because takeNamedEntries() removes from this copy what the layout
// names. That has to happen before the walk: a merge standing ahead of a named entry would
// otherwise list that entry too.
QList<MoxCadexEntryPtr> LayoutWalk::run(const QStringList &layout, const QList<MoxCadexEntryPtr> &children, MergeLists lists)
{
    ChildIndex index = indexChildren(children, lists);
    takeNamedEntries(layout, index, lists);

    // Every options entry for the remaining groups sets all their options, so the last
    // one alone decides; it is applied once, after the walk.
    const QString *remainingOptions = nullptr;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const QString &item = layout.at(i);
        if (item.isEmpty() || !mergeAllowed(item)) {
            continue;
        }
        if (item.startsWith(MoxMenuLayout::menuMark)) {
            const MoxCadexEntryPtr child = index.firstGroupByPath.value(groupPath(item));
            auto *group = static_cast<MoxServiceGroup *>(child.data());
            if (group && !(hideNoDisplay && group->noDisplay())) {
                // An options entry straight after a group belongs to that group alone. Advancing i
                // consumes it, so the next round does not take it for options of the remaining
                // groups.
                if (i + 1 < layout.size() && layout.at(i + 1).startsWith(MoxMenuLayout::options)) {
                    ++i;
                    applyOptions(layout.at(i), {group});
                }
                appendEntry(child);
            }
        } else if (!item.startsWith(MoxMenuLayout::tokenMark)) {
            const MoxCadexEntryPtr child = index.firstServiceById.value(item);
            if (child && !(hideNoDisplay && static_cast<MoxService *>(child.data())->noDisplay())) {
                appendEntry(child);
            }
        } else if (item == MoxMenuLayout::separator) {
            pendingSeparator = pendingSeparator || withSeparators;
        } else if (item.contains(MoxMenuLayout::options)) {
            remainingOptions = &item;
        } else {
            appendMerge(item, lists);
        }
    }
    if (remainingOptions) {
        // By now the maps no longer hold the groups taken by name, so the options those got above
        // are not overwritten.
        applyOptions(*remainingOptions, lists.groups());
    }
    return result;
}

// Entries named by the layout are placed where it names them, not by the merges.
void LayoutWalk::takeNamedEntries(const QStringList &layout, ChildIndex &index, MergeLists &lists) const
{
    for (const QString &item : layout) {
        if (item.startsWith(MoxMenuLayout::tokenMark)) {
            continue;
        }
        const bool isGroup = item.startsWith(MoxMenuLayout::menuMark);
        QList<QByteArray> &keys = isGroup ? index.groupKeysByPath[groupPath(item)] : index.serviceKeysById[item];
        if (keys.isEmpty()) {
            continue;
        }
        if (isGroup) {
            lists.groupsByKey.remove(keys.takeFirst());
        } else {
            lists.servicesByKey.remove(keys.takeFirst());
        }
    }
}

// The count goes up just for merge entries, as the || stops early for others. With ten merges in a
// layout, the first eight pass, the ninth is refused and logged, and the tenth is refused in
// silence.
bool LayoutWalk::mergeAllowed(const QString &item)
{
    if (!MoxMenuLayout::isMerge(item) || ++mergeCount <= maxMergeEntries) {
        return true;
    }
    if (mergeCount == maxMergeEntries + 1) {
        qCDebug(MOXSERVICE_SERVICES) << "More than" << maxMergeEntries << "merge entries in the layout of" << storedPath << "; the later ones are ignored";
    }
    return false;
}

void LayoutWalk::appendEntry(const MoxCadexEntryPtr &entry)
{
    // A separator is placed when the next entry arrives, not when the layout asks for it. So none
    // stands at the start or the end, and several in a row become one: separator, A, separator,
    // separator, B gives A, separator, B.
    if (pendingSeparator && !result.isEmpty()) {
        result.append(MoxCadexEntryPtr(new MoxServiceSeparator));
    }
    result.append(entry);
    pendingSeparator = false;
}

void LayoutWalk::appendMerge(const QString &item, const MergeLists &lists)
{
    const bool all = item == MoxMenuLayout::mergeAll;
    if (!all && item != MoxMenuLayout::mergeMenus && item != MoxMenuLayout::mergeFiles) {
        return;
    }
    auto g = lists.groupsByKey.constBegin();
    auto s = lists.servicesByKey.constBegin();
    // Setting an end iterator to its begin makes that range empty, so the same loops serve the
    // three kinds of merge.
    const auto gEnd = item == MoxMenuLayout::mergeFiles ? g : lists.groupsByKey.constEnd();
    const auto sEnd = item == MoxMenuLayout::mergeMenus ? s : lists.servicesByKey.constEnd();
    // Interleaved by sort text for a merge of all; a merge of one kind has no other.
    while (g != gEnd && s != sEnd) {
        // On equal keys the service goes first. Groups with the keys a and c and a service with
        // the key b come out as a, b, c.
        if (g.key() < s.key()) {
            appendEntry(MoxCadexEntryPtr(g.value().data()));
            ++g;
        } else {
            appendEntry(MoxCadexEntryPtr(s.value().data()));
            ++s;
        }
    }
    for (; g != gEnd; ++g) {
        appendEntry(MoxCadexEntryPtr(g.value().data()));
    }
    for (; s != sEnd; ++s) {
        appendEntry(MoxCadexEntryPtr(s.value().data()));
    }
}
}

QList<MoxCadexEntryPtr> MoxServiceGroupPrivate::orderEntries(const MoxServiceGroupPrivate *source, bool sorted, bool hideNoDisplay, bool withSeparators,
                                                             bool byGenericName)
{
    // Unsorted, the children are returned as stored: the other options have no effect then.
    if (!sorted) {
        return source->children;
    }
    if (layoutInfo.isEmpty()) {
        layoutInfo = MoxMenuLayout::storedDefault();
    }
    const QStringList layout = layoutInfo;
    LayoutWalk walk(storedPath, hideNoDisplay, withSeparators);
    return walk.run(layout, source->children, sortedChildren(source->children, hideNoDisplay, byGenericName));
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
    // Separators exist in the sorted list alone, so asking for them implies sorting.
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
            // A sorted list is read up to its first service, an unsorted one to its end.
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
            // Separators ahead of the first service would divide nothing here and are dropped.
            // Later ones are kept, even when just groups stood between them.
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
