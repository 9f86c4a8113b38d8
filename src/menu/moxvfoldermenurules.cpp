/*
 * Builds a tree of menus from the DOM elements of a menu file, walking the same elements once per
 * pass. The first pass creates the nodes and reads application and legacy directories into pools;
 * a later pass applies the Include and Exclude rules of ordinary menus, and the last one applies
 * those of menus that take only unallocated applications, then the moves. Rules are matched
 * against numbered indexes of the pools, so these have to be built after the scan and thinned of
 * allocated applications for the last pass. The current node, the pool stack and the directory
 * search list follow the recursion and are unwound as each menu is left.
 */
#include "moxvfoldermenu_p.h"

#include "moxbuildcadexinterface_p.h"
#include "moxdirwalk_p.h"
#include "moxservicefactory.h"
#include "moxservicelogging_p.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QScopedValueRollback>

#include <algorithm>
#include <cstdio>

// The sets below are keyed by each service's own menu id.
namespace
{
// Menus nest a few levels, legacy trees a few more; every step that follows walks the
// tree recursively. Nesting in the menu files and legacy trees is limited below this
// already; moves, one after another, could nest menus without end.
constexpr int maxTreeDepth = 256;
// Real menus move a handful of menus; each move may merge a whole sub-tree.
constexpr int maxMoves = 1000;
// A menu looks for its directory file in the directories of its own and its parents'
// DirectoryDir elements: one per data directory and a few more in real menus.
constexpr qsizetype maxDirectoryDirs = 64;

// On a shared id the service from b replaces the one in a. The key is read back from the service,
// so a set must hold each service under its current menu id.
void unite(MoxAppSet &a, const MoxAppSet &b)
{
    for (const MoxServicePtr &s : b) {
        a.insert(s->menuId(), s);
    }
}

void subtract(MoxAppSet &a, const MoxAppSet &b)
{
    for (const MoxServicePtr &s : b) {
        a.remove(s->menuId());
    }
}

}

// Runs one pass over a menu and, through evaluateSubMenus(), over everything below it. A null
// currentNode on entry means that this element is the root.
void MoxVFolderMenu::evaluateMenu(const QDomElement &element, MenuPass pass)
{
    // The depth of this menu's node: moves happen below the menu being evaluated, so the
    // nodes above it stay where they are.
    const QScopedValueRollback<int> depthGuard(evaluationDepth, evaluationDepth + 1);
    MoxMenuNode *parent = currentNode;
    const qsizetype searchDirCount = directorySearchDirs.size();

    const MenuSettings settings = readMenuSettings(element);
    if (pass == MenuPass::ScanDirectories) {
        createNode(parent, settings);
        scanDirectories(element);
    } else {
        // Later passes find the nodes of the first one again by name, so nothing may rename or
        // move a node before its element has been evaluated.
        currentNode = parent ? parent->subNode(settings.name) : rootNode;
    }

    // The lookup can fail in the last pass: when two Menu elements of one name share a node, the
    // moves of the first may have taken away a sub-menu that the second names. That sub-menu's
    // whole element is then passed over.
    if (currentNode) {
        enterPool();
        // Each menu's rules run in exactly one pass: the last if it is OnlyUnallocated, the one
        // before if not. The scan pass needs its own test, since for an ordinary menu both sides
        // of the comparison are false there and would match.
        if (settings.onlyUnallocated == (pass == MenuPass::UnallocatedRulesAndMoves) && pass != MenuPass::ScanDirectories) {
            applyRules(element);
        }
        evaluateSubMenus(element, pass);
        if (pass == MenuPass::UnallocatedRulesAndMoves) {
            // Moves come after the sub-menus, whose elements are matched to nodes by name: a node
            // moved earlier would no longer be found and would lose its rules.
            applyMoves(element);
        }
        leavePool();
    }

    // readMenuSettings() prepends this menu's directories in every pass, so dropping from the
    // front down to the count at entry leaves the parents' entries as they were.
    while (directorySearchDirs.size() > searchDirCount) {
        directorySearchDirs.removeFirst();
    }
    currentNode = parent;
}

// Where elements contradict each other the last one wins: Deleted followed by NotDeleted gives
// false. Besides returning the settings, this adds to directorySearchDirs, which the caller has to
// trim again.
MoxVFolderMenu::MenuSettings MoxVFolderMenu::readMenuSettings(const QDomElement &element)
{
    MenuSettings settings;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("Name")) {
            settings.name = e.text();
        } else if (tag == QLatin1String("Directory")) {
            settings.directoryFile = e.text();
        } else if (tag == QLatin1String("DirectoryDir")) {
            addDirectorySearchDir(e, settings.name);
        } else if (tag == QLatin1String("OnlyUnallocated")) {
            settings.onlyUnallocated = true;
        } else if (tag == QLatin1String("NotOnlyUnallocated")) {
            settings.onlyUnallocated = false;
        } else if (tag == QLatin1String("Deleted")) {
            settings.deleted = true;
        } else if (tag == QLatin1String("NotDeleted")) {
            settings.deleted = false;
        } else if (tag == QLatin1String("DefaultLayout")) {
            settings.defaultLayout = e;
        } else if (tag == QLatin1String("Layout")) {
            settings.layout = e;
        }
    }
    return settings;
}

// The limit counts the parents' directories too, as they are still in the list while a sub-menu is
// read. The menu name serves only the warning and is empty if Name comes after this element.
void MoxVFolderMenu::addDirectorySearchDir(const QDomElement &directoryDir, const QString &menuName)
{
    // Every menu's directory file is looked for in each of these.
    if (directorySearchDirs.size() >= maxDirectoryDirs) {
        if (!warnedDirectoryDirs) {
            warnedDirectoryDirs = true;
            qCWarning(MOXSERVICE_CADEX) << "More than" << maxDirectoryDirs << "directories for directory files in menu" << menuName
                                        << "; the later ones are ignored";
        }
        return;
    }
    const QString dir = resolveDir(directoryDir.text(), directoryDir.attribute(QStringLiteral("__BaseDir")), false);
    if (!dir.isEmpty()) {
        // Prepended, so that the last directory of the innermost menu is searched first and the
        // parents' directories serve as fallback.
        directorySearchDirs.prepend(dir);
    }
}

// A second Menu element with a known name reuses the node instead of adding a twin. It overwrites
// the deleted flag and both layouts, even with null elements, but replaces the directory file only
// if it names one that exists.
void MoxVFolderMenu::createNode(MoxMenuNode *parent, const MenuSettings &settings)
{
    currentNode = parent ? parent->subNode(settings.name) : nullptr;
    if (!currentNode) {
        currentNode = new MoxMenuNode;
        currentNode->menuName = settings.name;
        if (parent) {
            parent->appendSubNode(currentNode);
        } else {
            rootNode = currentNode;
        }
    }
    const QString path = findDirectoryFile(settings.directoryFile);
    if (!path.isEmpty()) {
        currentNode->directoryPath = path;
    }
    currentNode->deleted = settings.deleted;
    currentNode->defaultLayoutElement = settings.defaultLayout;
    currentNode->layoutElement = settings.layout;
}

void MoxVFolderMenu::scanDirectories(const QDomElement &element)
{
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag != QLatin1String("AppDir") && tag != QLatin1String("LegacyDir")) {
            continue;
        }
        // The pool has to be open while currentNode is still this menu's node. The legacy branch
        // below swaps currentNode, and a pool opened by addApp() at that point would be attached
        // to the legacy tree's node.
        openPool();
        const QString dir = resolveDir(e.text(), e.attribute(QStringLiteral("__BaseDir")), false);
        if (dir.isEmpty()) {
            continue;
        }
        allDirs.append(dir);
        if (tag == QLatin1String("AppDir")) {
            scanAppDir(dir, e.attribute(QStringLiteral("__SourceFile")));
            continue;
        }
        // A legacy tree is read into a menu of its own, merged into this one once its
        // sub-menus are evaluated.
        MoxMenuNode *saved = currentNode;
        currentNode = new MoxMenuNode;
        scanLegacyDir(dir, e.attribute(QStringLiteral("prefix")), e.attribute(QStringLiteral("__SourceFile")));
        // The same directory may have been read before without being merged yet; that tree is
        // freed here, as insert() would only drop the pointer. If there is none, take() yields
        // null and the delete does nothing.
        delete legacyMenus.take(dir);
        // currentNode is the tree's root again at this point, because scanLegacyDir() returns to
        // the parent each time it leaves a sub-directory.
        legacyMenus.insert(dir, currentNode);
        currentNode = saved;
    }
}

// Applies Include and Exclude elements in document order, each child of such an element as a rule
// of its own. A later rule overrides an earlier one: an application that is included and then
// excluded ends up only in excludedApps.
void MoxVFolderMenu::applyRules(const QDomElement &element)
{
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        const bool include = tag == QLatin1String("Include");
        if (!include && tag != QLatin1String("Exclude")) {
            continue;
        }
        for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
            const MoxMenuPicks apps = matchRule(c);
            const bool traced = isTraced(apps);
            traceLine(currentNode, traced, include ? QStringLiteral("Before <Include>") : QStringLiteral("Before <Exclude>"));
            MoxAppSet &into = include ? currentNode->includedApps : currentNode->excludedApps;
            MoxAppSet &outOf = include ? currentNode->excludedApps : currentNode->includedApps;
            into.reserve(into.size() + apps.size());
            for (const MoxMenuPick &pick : apps) {
                const QString id = pick.service->menuId();
                outOf.remove(id);
                into.insert(id, MoxServicePtr(pick.service));
                if (include) {
                    // An Exclude that follows does not take this mark back. The mark has no effect
                    // on matching until indexPools(true) copies it, so menus of one pass do not
                    // take applications from each other.
                    allocated[pick.id] = true;
                }
            }
            traceLine(currentNode, traced, include ? QStringLiteral("After <Include>") : QStringLiteral("After <Exclude>"));
        }
    }
}

// Goes through sub-menus and legacy trees in document order, so a legacy tree is merged over the
// sub-menus named before it, and its values win where both have one.
void MoxVFolderMenu::evaluateSubMenus(const QDomElement &element, MenuPass pass)
{
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("Menu")) {
            evaluateMenu(e, pass);
        } else if (pass == MenuPass::ScanDirectories && tag == QLatin1String("LegacyDir")) {
            const QString dir = resolveDir(e.text(), e.attribute(QStringLiteral("__BaseDir")), false);
            // The directory must resolve to the same string as in scanDirectories(), since that is
            // the key. take() hands over the tree, so a second element for the same directory
            // finds nothing; an empty path was not stored and finds nothing either.
            if (MoxMenuNode *tree = legacyMenus.take(dir)) {
                mergeNodes(currentNode, tree, false);
            }
        }
    }
}

// Carries out the Move elements of one menu, with both paths relative to that menu. A move whose
// Old or New is empty is skipped without being counted; one whose Old is not found is counted and
// then skipped.
void MoxVFolderMenu::applyMoves(const QDomElement &element)
{
    for (QDomElement e = element.firstChildElement(QStringLiteral("Move")); !e.isNull(); e = e.nextSiblingElement(QStringLiteral("Move"))) {
        const QString oldPath = e.lastChildElement(QStringLiteral("Old")).text();
        const QString newPath = e.lastChildElement(QStringLiteral("New")).text();
        if (oldPath.isEmpty() || newPath.isEmpty()) {
            continue;
        }
        // The counter is shared by all menus. With 1000 moves counted, the next one warns and
        // raises it to 1001, so that further ones return without repeating the warning.
        if (movesDone == maxMoves) {
            qCWarning(MOXSERVICE_CADEX) << "More than" << maxMoves << "moves in the menu; the later ones are ignored";
        }
        if (movesDone++ >= maxMoves) {
            return;
        }
        // The deepest node that the move would make, counted before anything moves.
        const MoxMenuNode *moved = findNode(currentNode, oldPath);
        if (!moved) {
            continue;
        }
        // evaluationDepth - 1 is this menu's own depth, 0 for the root when counting starts at 0.
        // Moving a node with one level of sub-menus from the root to "A/B" gives 0 + 1 slash + 1 +
        // 1 = 3: A at 1, B at 2, its sub-menu at 3.
        const int depth = evaluationDepth - 1 + int(newPath.count(QLatin1Char('/'))) + 1 + treeHeight(moved);
        if (depth > maxTreeDepth) {
            if (!warnedMoveDepth) {
                warnedMoveDepth = true;
                qCWarning(MOXSERVICE_CADEX) << "Not moving" << oldPath << "to" << newPath << ": menus would nest more than" << maxTreeDepth
                                            << "levels deep (and no later move that would)";
            }
            continue;
        }
        // Detaching first keeps a node from landing inside itself: for Old "A" and New "A/B", A is
        // taken out, an empty A is created and the node becomes its sub-menu B. With reverse set,
        // a menu already at the new place keeps its own settings.
        if (MoxMenuNode *node = detachNode(currentNode, oldPath)) {
            attachNode(currentNode, newPath, node, true);
        }
    }
}

// Compiles one rule and runs it over the pools of this menu and its parents. Only the indexes are
// searched, so indexPools(false) must have run after the last change to the pools.
MoxMenuPicks MoxVFolderMenu::matchRule(const QDomNode &node)
{
    MoxMenuRule::Lookup lookup;
    lookup.category = [this](const QString &category) {
        // -1 stands for a category that no indexed application has.
        return categoryNumbers.value(category, -1);
    };
    lookup.filename = [this](const QString &id) {
        const int number = menuIdNumbers.value(id, -1);
        // The id must have a number, must not have been dropped for the last pass, and must be in
        // a pool on the stack. The raw pointer stays valid after this local one is gone, because
        // the pool still holds the service.
        const MoxServicePtr service = number < 0 || droppedIds.value(number) ? MoxServicePtr() : findApp(id);
        return MoxMenuPick{number, service.data()};
    };
    QList<const MoxMenuPoolIndex *> pools;
    pools.reserve(poolStack.size());
    for (const MoxAppPool *pool : std::as_const(poolStack)) {
        pools.append(&pool->index);
    }
    return MoxMenuRule::compile(node, lookup).match(pools);
}

// With false, builds every pool's index from its applications; with true, only removes from the
// existing indexes what has been allocated so far. The second form therefore relies on the first
// having run, and keeps the order by id because removeIf() does.
void MoxVFolderMenu::indexPools(bool unallocatedOnly)
{
    if (unallocatedOnly) {
        // A copy, not a reference: rules of the last pass go on marking applications in allocated,
        // while the set hidden from them stays as it was when the pass was prepared.
        droppedIds = allocated;
    } else {
        qsizetype apps = 0;
        for (const MoxAppPool *pool : std::as_const(allPools)) {
            apps += pool->appsById.size();
        }
        // An upper bound, since pools may share menu ids and a shared id gets a single number.
        menuIdNumbers.reserve(menuIdNumbers.size() + apps);
        allocated.reserve(allocated.size() + apps);
    }
    for (MoxAppPool *pool : std::as_const(allPools)) {
        MoxMenuPoolIndex &index = pool->index;
        if (unallocatedOnly) {
            const auto isAllocated = [this](const MoxMenuPick &pick) {
                return droppedIds.at(pick.id);
            };
            index.apps.removeIf(isAllocated);
            for (MoxMenuPicks &apps : index.byCategory) {
                apps.removeIf(isAllocated);
            }
            continue;
        }
        index.apps.clear();
        index.byCategory.clear();
        index.apps.reserve(pool->appsById.size());
        for (auto it = pool->appsById.cbegin(); it != pool->appsById.cend(); ++it) {
            // The index keeps plain pointers owned by appsById, so it must be rebuilt or released
            // if applications are removed from the pool.
            index.apps.append(MoxMenuPick{internId(it.key()), it.value().data()});
        }
        // Numbered as first met, the first pool's applications are in order already.
        const auto byId = [](const MoxMenuPick &a, const MoxMenuPick &b) {
            return a.id < b.id;
        };
        if (!std::is_sorted(index.apps.cbegin(), index.apps.cend(), byId)) {
            std::sort(index.apps.begin(), index.apps.end(), byId);
        }
        for (const MoxMenuPick &pick : std::as_const(index.apps)) {
            const QStringList categories = pick.service->categories();
            for (const QString &c : categories) {
                auto number = categoryNumbers.constFind(c);
                if (number == categoryNumbers.cend()) {
                    number = categoryNumbers.insert(c, int(categoryNumbers.size()));
                }
                // Category numbers are shared by all pools, so a pool may skip some. If "A" is 0
                // and "B" is 1 from an earlier pool, a pool with only "B" grows to two lists and
                // leaves list 0 empty.
                if (*number >= index.byCategory.size()) {
                    index.byCategory.resize(*number + 1);
                }
                MoxMenuPicks &apps = index.byCategory[*number];
                // A category named twice by one application lists it once.
                if (apps.isEmpty() || apps.last().id != pick.id) {
                    apps.append(pick);
                }
            }
        }
    }
}

// Ends rule matching: numbering would start again from 0 afterwards, so no pick or number from
// before may be used. New containers are assigned because clearing a QList can keep its memory.
void MoxVFolderMenu::releaseRuleIndexes()
{
    // The rest of the build holds the database's data at its largest.
    for (MoxAppPool *pool : std::as_const(allPools)) {
        pool->index = MoxMenuPoolIndex();
    }
    menuIdNumbers = QHash<QString, int>();
    allocated = QList<bool>();
    droppedIds = QList<bool>();
    categoryNumbers = QHash<QString, int>();
}

// Numbers run from 0 without gaps in the order ids are first met. Each new id also adds one entry
// to allocated, so both stay the same length and a number is always a valid index into it.
int MoxVFolderMenu::internId(const QString &id)
{
    auto it = menuIdNumbers.constFind(id);
    if (it == menuIdNumbers.cend()) {
        it = menuIdNumbers.insert(id, int(menuIdNumbers.size()));
        allocated.append(false);
    }
    return *it;
}

// Reads one applications directory into the current pool. paths and ids run in parallel: entry i
// of one belongs to entry i of the other. Without a builder nothing is added.
void MoxVFolderMenu::scanAppDir(const QString &dir, const QString &menuFile)
{
    // The whole tree is listed first, so that its desktop files can be read ahead all
    // together; they are then added in the order of the listing.
    QStringList paths;
    QStringList ids;
    collectAppDir(dir, menuFile, paths, ids);
    if (!builder) {
        return;
    }
    builder->prepareServices(paths);
    openPool();
    currentPool->appsById.reserve(currentPool->appsById.size() + paths.size());
    serviceRanks.reserve(serviceRanks.size() + paths.size());
    // A desktop file that deletes its id (Hidden) in a more important applications
    // directory hides that id's files of the less important ones, whichever is scanned
    // first; other directories named by a menu are not ranked and shadow nothing.
    const int rank = appDirRanks.value(dir, -1);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        const QString &id = ids.at(i);
        const MoxServicePtr service = builder->createService(path);
        if (service) {
            // A lower rank is more important. An id deleted at rank 0 hides a file of rank 2, as 0
            // < 2, but not one of rank 0. For an id without a deletion the default is rank itself,
            // so the test fails and the service is kept.
            if (rank >= 0 && deletedIds.value(id, rank) < rank) {
                continue;
            }
            serviceRanks.insert(service, rank);
            addApp(id, service);
        } else if (rank >= 0 && builder->isDeleted(path)) {
            deleteApp(id, rank);
        }
    }
}

// Covers the case where the hidden file was scanned before the one that deletes it; the test in
// scanAppDir() covers the opposite order. Only the most important deletion of an id is remembered,
// so a repeat at the same or a higher rank number changes nothing.
void MoxVFolderMenu::deleteApp(const QString &id, int rank)
{
    const auto known = deletedIds.constFind(id);
    if (known != deletedIds.cend() && *known <= rank) {
        return;
    }
    deletedIds.insert(id, rank);
    for (MoxAppPool *pool : std::as_const(allPools)) {
        const auto it = pool->appsById.find(id);
        // A deletion at rank 1 removes a service of rank 2 but leaves those of rank 0 and 1.
        // Services from unranked directories and legacy trees count as -1 and so stay as well.
        if (it == pool->appsById.end() || serviceRanks.value(it.value(), -1) <= rank) {
            continue;
        }
        // Holds the service past the erase, which invalidates the iterator, because its storage id
        // is still needed below.
        const MoxServicePtr service = it.value();
        pool->appsById.erase(it);
        if (serviceFactory) {
            serviceFactory->removeEntry(service->storageId());
        }
    }
}

void MoxVFolderMenu::collectAppDir(const QString &dir, const QString &menuFile, QStringList &paths, QStringList &ids)
{
    qCDebug(MOXSERVICE_CADEX) << "Looking up applications under" << dir;
    // Sorted, so that two files that map to one menu id always resolve the same way.
    // Sub-directories give dashed ids (vendor/app.desktop is vendor-app.desktop); links to
    // directories are not followed.
    // The application directories of the environment are walked whatever the directories
    // that menu files name cost, so that no menu file can crowd them out.
    MoxDirWalk::Budget standardBudget;
    // The standard directories get a new budget on each call, while all others draw on the shared
    // scanBudget. The lookup uses dir as it was passed in, before the path is cleaned.
    MoxDirWalk walk(MoxDirWalk::Sorted, menuFile, resolvedStandardAppDirs.contains(dir) ? &standardBudget : &scanBudget);
    walk.visit = [&](const MoxDirWalk::Entry &entry) {
        if (entry.type != MoxDirWalk::Type::DirectoryLink && entry.name.endsWith(QLatin1String(".desktop"))) {
            paths.append(entry.path);
            ids.append(entry.relativePath);
            // Only a sub-directory's files have a "/" to replace.
            if (entry.depth > 1) {
                ids.last().replace(QLatin1Char('/'), QLatin1Char('-'));
            }
        }
    };
    walk.run(QDir::cleanPath(QDir(dir).absolutePath()));
}

// Fills the node in currentNode, which the caller has created as the root of the tree, and leaves
// it current again. All applications found go to the current pool as well, where rules can match
// them.
void MoxVFolderMenu::scanLegacyDir(const QString &dir, const QString &prefix, const QString &menuFile)
{
    // Every directory of a legacy tree is a menu, and symbolic links are followed; the
    // walk enters no directory twice, so a link back into the tree does not make it
    // recurse forever.
    QList<MoxMenuNode *> parents;
    QList<MoxAppSet> levels;
    MoxDirWalk walk(MoxDirWalk::FollowLinks | MoxDirWalk::Sorted, menuFile, &scanBudget);
    walk.enterDirectory = [&](const MoxDirWalk::Entry &entry) {
        if (entry.depth > 0) {
            auto *node = new MoxMenuNode;
            node->menuName = entry.name;
            node->directoryPath = entry.path + QStringLiteral("/.directory");
            currentNode->appendSubNode(node);
            parents.append(currentNode);
            currentNode = node;
        }
        // One set per directory being walked, the top one included, whereas parents grows only for
        // sub-directories. leaveDirectory has to undo exactly this.
        levels.append(MoxAppSet());
        return true;
    };
    walk.leaveDirectory = [&](const MoxDirWalk::Entry &entry) {
        // Everything from a legacy directory counts as allocated, with or without categories, so
        // menus that take only unallocated applications do not list it.
        markAllocated(levels.takeLast());
        if (entry.depth > 0) {
            currentNode = parents.takeLast();
        }
    };
    walk.visit = [&](const MoxDirWalk::Entry &entry) {
        if (!entry.name.endsWith(QLatin1String(".desktop")) || !builder) {
            return;
        }
        const MoxServicePtr service = builder->createService(entry.path);
        if (!service) {
            return;
        }
        // The sub-directory is not part of the id, unlike in collectAppDir(): with the prefix
        // "old-", games/chess.desktop becomes old-chess.desktop.
        const QString id = prefix + entry.name;
        addApp(id, service);
        levels.last().insert(id, service);
        // Without categories no category rule could place the application, so it is put into the
        // menu of its directory. The others are left to the rules.
        if (service->categories().isEmpty()) {
            currentNode->includedApps.insert(id, service);
        }
    };
    walk.run(dir);
}

// Within one pool the last application added under an id replaces the earlier one. The menu id is
// set to the same string as the key, which unite(), subtract() and markAllocated() depend on.
void MoxVFolderMenu::addApp(const QString &id, const MoxServicePtr &service)
{
    if (!currentPool) {
        openPool();
    }
    service->setMenuId(id);
    currentPool->appsById.insert(id, service);
    if (serviceFactory) {
        serviceFactory->addEntry(MoxCadexEntryPtr(service.data()));
    }
}

// The stack has the innermost pool first, so a menu's own application hides one with the same id
// from its parents. Returns null if no pool on the stack has the id.
MoxServicePtr MoxVFolderMenu::findApp(const QString &id) const
{
    for (const MoxAppPool *pool : poolStack) {
        const auto it = pool->appsById.constFind(id);
        if (it != pool->appsById.constEnd()) {
            return it.value();
        }
    }
    return MoxServicePtr();
}

// Does nothing while a pool is current, so it can be called before each directory. A new pool goes
// on the stack for lookups and into allPools, which keeps it reachable for indexing after the menu
// is left.
void MoxVFolderMenu::openPool()
{
    if (currentPool) {
        return;
    }
    currentPool = new MoxAppPool;
    poolStack.prepend(currentPool);
    allPools.append(currentPool);
    currentNode->appPool = currentPool;
}

// Makes the node's pool current, or none if it has no pool. In the scan pass openPool() has
// already put it on the stack, hence the test that avoids a second entry.
void MoxVFolderMenu::enterPool()
{
    currentPool = currentNode->appPool;
    if (!currentPool) {
        return;
    }
    if (!poolStack.isEmpty() && poolStack.first() == currentPool) {
        return;
    }
    poolStack.prepend(currentPool);
}

// Counterpart of enterPool(), to be called with the same currentNode. Afterwards no pool is
// current, so the parent's pool does not become current again by itself.
void MoxVFolderMenu::leavePool()
{
    currentPool = currentNode->appPool;
    if (!currentPool) {
        return;
    }
    if (!poolStack.isEmpty() && poolStack.first() == currentPool) {
        poolStack.removeAll(currentPool);
        currentPool = nullptr;
    }
}

void MoxVFolderMenu::markAllocated(const MoxAppSet &apps)
{
    for (const MoxServicePtr &s : apps) {
        // internId() may lengthen allocated for an id it has not met; it returns before the
        // element is accessed, so the index is within range.
        allocated[internId(s->menuId())] = true;
    }
}

bool MoxVFolderMenu::isTraced(const MoxMenuPicks &apps) const
{
    if (!traceEnabled) {
        return false;
    }
    const int traced = menuIdNumbers.value(tracedId, -1);
    return std::any_of(apps.cbegin(), apps.cend(), [traced](const MoxMenuPick &pick) {
        return pick.id == traced;
    });
}

const MoxMenuNode *MoxVFolderMenu::findNode(const MoxMenuNode *parent, const QString &path)
{
    // The path is read as detachNode() reads it.
    const int i = path.indexOf(QLatin1Char('/'));
    const MoxMenuNode *node = parent->subNode(i <= 0 ? path : path.left(i));
    if (!node || i <= 0) {
        return node;
    }
    return findNode(node, path.mid(i + 1));
}

// Levels below the node: 0 without sub-menus, 2 for a node whose sub-menu has a sub-menu.
int MoxVFolderMenu::treeHeight(const MoxMenuNode *node)
{
    int height = 0;
    for (const MoxMenuNode *sub : node->subNodes) {
        height = qMax(height, 1 + treeHeight(sub));
    }
    return height;
}

// Takes the node at the path out of the tree and hands it to the caller, who must attach or delete
// it. Returns null, with the tree unchanged, if any part of the path is not found.
MoxMenuNode *MoxVFolderMenu::detachNode(MoxMenuNode *parent, const QString &path)
{
    const int i = path.indexOf(QLatin1Char('/'));
    // "A/B" is looked up as A, then B below it. Without a slash, or with one in first place, the
    // whole path is taken as a single name.
    const QString first = i <= 0 ? path : path.left(i);
    MoxMenuNode *node = parent->subNode(first);
    if (!node) {
        return nullptr;
    }
    if (i <= 0) {
        return parent->takeSubNode(parent->subNodes.indexOf(node));
    }
    return detachNode(node, path.mid(i + 1));
}

// Takes over the node: it either becomes part of the tree or is merged into the menu already there
// and deleted, so the caller must not use it afterwards. Missing menus along the path are created.
void MoxVFolderMenu::attachNode(MoxMenuNode *parent, const QString &path, MoxMenuNode *node, bool reverse)
{
    const int i = path.indexOf(QLatin1Char('/'));
    const QString first = i < 0 ? path : path.left(i);
    const QString rest = path.mid(i + 1);
    if (MoxMenuNode *existing = parent->subNode(first)) {
        if (i < 0) {
            // This deletes node. When called from mergeNodes(), path refers to that node's own
            // menuName, so it must not be read after this call.
            mergeNodes(existing, node, reverse);
        } else {
            attachNode(existing, rest, node, reverse);
        }
        return;
    }
    if (i < 0) {
        node->menuName = path;
        parent->appendSubNode(node);
    } else {
        auto *created = new MoxMenuNode;
        created->menuName = first;
        parent->appendSubNode(created);
        // The created menu has no sub-menus, so there is nothing to merge with and the value of
        // reverse makes no difference.
        attachNode(created, rest, node, false);
    }
}

// Merges source into target and deletes source. Where the two disagree, source wins by default,
// and target wins with reverse; the sub-menus are merged by the same rule.
void MoxVFolderMenu::mergeNodes(MoxMenuNode *target, MoxMenuNode *source, bool reverse)
{
    traceLine(target, source->includedApps, QStringLiteral("Before MenuMerge w. %1 (incl)").arg(source->menuName));
    traceLine(target, source->excludedApps, QStringLiteral("Before MenuMerge w. %1 (excl)").arg(source->menuName));

    if (!reverse) {
        // Comes before the source's own applications are added: if target includes an application
        // that source excludes, it leaves includedApps here and joins excludedApps below.
        subtract(target->includedApps, source->excludedApps);
        unite(target->includedApps, source->includedApps);
        unite(target->excludedApps, source->excludedApps);
        target->deleted = source->deleted;
    } else {
        // Here target's decisions stand: an application it excludes is dropped from source before
        // the union, and one it now includes is dropped from the source's exclusions. The deleted
        // flag of target is left alone.
        subtract(source->includedApps, target->excludedApps);
        unite(target->includedApps, source->includedApps);
        subtract(source->excludedApps, target->includedApps);
        unite(target->excludedApps, source->excludedApps);
    }

    // Each sub-menu leaves source before it is attached, so none of them still belongs to source
    // when that is deleted at the end.
    while (!source->subNodes.isEmpty()) {
        MoxMenuNode *s = source->takeSubNode(0);
        attachNode(target, s->menuName, s, reverse);
    }

    if (!reverse) {
        if (!source->directoryPath.isEmpty()) {
            target->directoryPath = source->directoryPath;
        }
        if (!source->defaultLayoutElement.isNull()) {
            target->defaultLayoutElement = source->defaultLayoutElement;
        }
        if (!source->layoutElement.isNull()) {
            target->layoutElement = source->layoutElement;
        }
    } else {
        if (target->directoryPath.isEmpty()) {
            target->directoryPath = source->directoryPath;
        }
        if (target->defaultLayoutElement.isNull()) {
            target->defaultLayoutElement = source->defaultLayoutElement;
        }
        if (target->layoutElement.isNull()) {
            target->layoutElement = source->layoutElement;
        }
    }

    traceLine(target, source->includedApps, QStringLiteral("After MenuMerge w. %1 (incl)").arg(source->menuName));
    traceLine(target, source->excludedApps, QStringLiteral("After MenuMerge w. %1 (excl)").arg(source->menuName));
    delete source;
}

// Gives the first existing match for a relative name, searching the innermost directories first,
// or an absolute name if that file exists. An empty result means no directory file.
QString MoxVFolderMenu::findDirectoryFile(const QString &name) const
{
    if (name.isEmpty()) {
        return QString();
    }
    if (QDir::isRelativePath(name)) {
        for (const QString &dir : directorySearchDirs) {
            // Joined without a separator, so the entries of directorySearchDirs have to end with a
            // slash.
            const QString path = dir + name;
            if (QFile::exists(path)) {
                return path;
            }
        }
        return QString();
    }
    return QFile::exists(name) ? name : QString();
}

void MoxVFolderMenu::traceLine(const MoxMenuNode *node, const MoxAppSet &apps, const QString &comment) const
{
    // The test for traceEnabled comes first, which spares the lookup in normal runs.
    traceLine(node, traceEnabled && apps.contains(tracedId), comment);
}

void MoxVFolderMenu::traceLine(const MoxMenuNode *node, bool traced, const QString &comment) const
{
    if (!traced) {
        return;
    }
    printf("%s: %s INCL %d EXCL %d\n", node->menuName.toLocal8Bit().constData(), comment.toLocal8Bit().constData(),
           node->includedApps.contains(tracedId) ? 1 : 0, node->excludedApps.contains(tracedId) ? 1 : 0);
}
