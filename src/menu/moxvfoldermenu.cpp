/*
 * Reads a root menu file, merges the files it refers to into one XML document and has that
 * document evaluated into a tree of menu nodes. buildMenuTree() drives this: openRootFile() loads
 * the root, and mergeElements() rewrites the document in place, pulling in further files through
 * spliceMergedFile(). enterFile() and leaveFile() keep a stack of file contexts and must be
 * paired. Elements of different files end up side by side, so what must be known of their origin
 * travels with them as attributes, such as the base directory and an index into mergeChains.
 */
#include "moxvfoldermenu_p.h"

#include "moxdefaultmenu_p.h"
#include "moxdirwalk_p.h"
#include "moxkeyfile_p.h"
#include "moxmenulayout_p.h"
#include "moxservicelogging_p.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace
{
const QString menusPrefix = QStringLiteral("menus/");
// Internal attribute on "MergeFile" and "MergeDir" elements: index of the merge chain
// (the files their content came through), used to refuse merge cycles.
const QString mergeChainAttribute = QStringLiteral("__MergeChain");
// Internal attribute on a menu element: index of the set of files merged into it so far.
const QString mergedFilesAttribute = QStringLiteral("__MergedFiles");
// Real menus are a few files of some kilobytes each: the root menu and the handful in
// applications-merged, merged at most a few levels deep. Every element costs work in each
// step of the evaluation, and a merge directory may hold a million menu files, so the
// files merged, their nesting and the text read for one menu are limited far above that.
constexpr int maxMergedFiles = 1000;
// The root file counts as well: a chain that already holds 32 files takes no further one.
constexpr int maxMergeDepth = 32;
// The limit is for the sum of the files read, 4194304 bytes, not for a single file.
constexpr qint64 maxMenuText = 4 * 1024 * 1024;
// Internal attribute on the elements that name directories to walk: the menu file they
// came from, for the warning when a walk is cut off.
const QString sourceFileAttribute = QStringLiteral("__SourceFile");
// The elements that name directories to walk, and those that stand for such elements.
const char *const directoryTags[] = {"MergeDir", "AppDir", "LegacyDir", "DefaultAppDirs", "DefaultMergeDirs"};

// The menus directories that exist, in the priority order of QStandardPaths, the user's own first.
// The paths have no slash at the end, which enterFile() counts on when it cuts them off.
QStringList menuConfigDirs()
{
    return QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, QStringLiteral("menus"), QStandardPaths::LocateDirectory);
}

void addAttribute(QDomDocument &doc, const QString &tag, const QString &attribute, const QString &value)
{
    // Collected first: the node list is live, and after each change of the document it
    // would walk the whole document again to find its next item.
    const QDomNodeList list = doc.elementsByTagName(tag);
    QList<QDomElement> elements;
    elements.reserve(list.count());
    for (int i = 0; i < list.count(); ++i) {
        elements.append(list.item(i).toElement());
    }
    for (QDomElement &e : elements) {
        if (!e.isNull()) {
            e.setAttribute(attribute, value);
        }
    }
}

// The directory part of a name without a slash is ".".
QString directoryPart(const QString &fileName)
{
    const int i = fileName.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? QStringLiteral(".") : fileName.left(i);
}

QString fileNamePart(const QString &fileName)
{
    return fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
}
}

MoxMenuNode::MoxMenuNode()
{
    includedApps.reserve(43);
}

MoxMenuNode::~MoxMenuNode()
{
    // A node owns its sub nodes, except those handed out by takeSubNode(), which then belong to
    // the caller.
    qDeleteAll(subNodes);
}

// The list and the index have to change together. The index is keyed by menuName, so the name must
// be set before this call and stay the same until takeSubNode(), which removes the index entry by
// that name.
void MoxMenuNode::appendSubNode(MoxMenuNode *node)
{
    subNodes.append(node);
    subNodeIndex.insert(node->menuName, node);
}

MoxMenuNode *MoxMenuNode::takeSubNode(qsizetype index)
{
    MoxMenuNode *node = subNodes.takeAt(index);
    subNodeIndex.remove(node->menuName);
    return node;
}

MoxAppPool::MoxAppPool()
{
    appsById.reserve(997);
}

MoxVFolderMenu::MoxVFolderMenu(MoxServiceFactory *serviceFactory, MoxBuildCadexInterface *builder)
    : serviceFactory(serviceFactory)
    , builder(builder)
{
    standardAppDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (qsizetype i = 0; i < standardAppDirs.size(); ++i) {
        // Keyed as resolveDir() names the directories that are scanned.
        const QString canonical = QDir(standardAppDirs.at(i)).canonicalPath();
        const QString key = (canonical.isEmpty() ? QDir::cleanPath(standardAppDirs.at(i)) : canonical) + QLatin1Char('/');
        resolvedStandardAppDirs.insert(resolveDir(standardAppDirs.at(i), QString(), false));
        // The rank is the position in the list of standard directories, and the first one wins: if
        // entries 0 and 2 lead to the same directory, the key keeps rank 0.
        if (!appDirRanks.contains(key)) {
            appDirRanks.insert(key, int(i));
        }
    }
    standardDirectoryDirs =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("desktop-directories"), QStandardPaths::LocateDirectory);
}

MoxVFolderMenu::~MoxVFolderMenu()
{
    qDeleteAll(allPools);
    qDeleteAll(legacyMenus);
    delete rootNode;
}

void MoxVFolderMenu::setTracedId(const QString &id)
{
    traceEnabled = !id.isEmpty();
    tracedId = id;
}

// The order of the passes matters: directories are scanned before rules select from what was
// found, and rules for unallocated applications come last because they depend on what was
// allocated before. The returned tree stays owned by this object and is deleted by the next call
// or the destructor.
MoxMenuNode *MoxVFolderMenu::buildMenuTree(const QString &fileName)
{
    currentPool = nullptr;
    allDirs += menuConfigDirs();

    openRootFile(fileName);

    delete rootNode;
    rootNode = nullptr;
    currentNode = nullptr;

    const QDomElement root = document.documentElement();
    evaluateMenu(root, MenuPass::ScanDirectories);
    indexPools(false);
    evaluateMenu(root, MenuPass::AllocatingRules);
    indexPools(true);
    evaluateMenu(root, MenuPass::UnallocatedRulesAndMoves);
    releaseRuleIndexes();

    if (!rootNode) {
        rootNode = new MoxMenuNode;
    }
    applyLayouts(rootNode, MoxMenuLayout::defaultMerges());
    return rootNode;
}

QStringList MoxVFolderMenu::menuDirectories()
{
    // Sorting puts a string ahead of the longer ones that start with it, so comparing with the
    // last kept entry is enough. Of /etc/xdg/menus/ and /etc/xdg/menus/applications-merged/ the
    // first stays.
    allDirs.sort();
    QString last;
    for (auto it = allDirs.begin(); it != allDirs.end();) {
        if (!last.isEmpty() && it->startsWith(last)) {
            it = allDirs.erase(it);
        } else {
            last = *it;
            ++it;
        }
    }
    return allDirs;
}

void MoxVFolderMenu::openRootFile(const QString &fileName)
{
    standardMergeDirs.clear();
    if (!fileName.endsWith(QLatin1String(".menu"))) {
        return;
    }

    enterFile(fileName, QString());
    standardMergeDirs.append(QStringLiteral("applications-merged/"));
    // Saved here because leaveFile() puts the previous context back, and the path is needed below
    // for the merge chain.
    const QString rootPath = fileContext.path;
    document = readDocument();
    leaveFile();

    if (document.isNull()) {
        qCritical() << fileName << " not found in " << allDirs;
        // Applications reach the database only through the menu: without a root menu
        // file, the built-in one still scans every application directory, and sorts
        // the applications into the main categories.
        if (!document.setContent(moxBuiltInMenuDocument(standardDirectoryDirs))) {
            return;
        }
        // For a file, readDocument() sets these attributes. The built-in menu comes from no file,
        // so they are set here with empty values.
        addAttribute(document, QStringLiteral("MergeFile"), QStringLiteral("__BaseDir"), QString());
        addAttribute(document, QStringLiteral("MergeFile"), QStringLiteral("__BasePath"), QString());
        for (const char *tag : {"MergeDir", "DirectoryDir", "AppDir", "LegacyDir"}) {
            addAttribute(document, QString::fromLatin1(tag), QStringLiteral("__BaseDir"), QString());
        }
        for (const char *tag : directoryTags) {
            addAttribute(document, QString::fromLatin1(tag), sourceFileAttribute, QString());
        }
        mergeChains.append(QStringList());
    } else {
        const QString canonical = QFileInfo(rootPath).canonicalFilePath();
        mergeChains.append(QStringList(canonical.isEmpty() ? rootPath : canonical));
    }
    markMergeChain(document, int(mergeChains.size()) - 1);

    QDomElement root = document.documentElement();
    QString name;
    mergeElements(root, name);
}

// Makes a file the current context. An empty baseDir keeps the current base directory. The result
// is in fileContext.path, which is empty when the file was not found; leaveFile() has to follow in
// both cases, since the old context is pushed first.
void MoxVFolderMenu::enterFile(const QString &fileName, const QString &baseDir)
{
    fileContextStack.append(fileContext);

    if (!baseDir.isEmpty()) {
        if (QDir::isRelativePath(baseDir)) {
            fileContext.baseDir = baseDir;
        } else {
            QString canonical = QFileInfo(baseDir).canonicalFilePath();
            if (!canonical.isEmpty() && baseDir.endsWith(QLatin1Char('/')) && !canonical.endsWith(QLatin1Char('/'))) {
                canonical += QLatin1Char('/');
            }
            fileContext.baseDir = baseDir;
            if (!canonical.isEmpty()) {
                // An absolute base directory inside one of the menus directories is turned into a
                // relative one, so that names are again looked up in these directories by
                // priority: /etc/xdg/menus/sub/ becomes sub/. The + 1 skips the slash after the
                // directory.
                const QStringList configDirs = menuConfigDirs();
                for (const QString &dir : configDirs) {
                    if (canonical.startsWith(dir)) {
                        fileContext.baseDir = canonical.mid(dir.length() + 1);
                        break;
                    }
                }
            }
        }
    }

    QString name = fileName;
    if (QDir::isRelativePath(name)) {
        name = fileContext.baseDir + name;
    } else {
        noteFileDir(name);
    }

    // The lookup needs the old base directory, so it comes before the new one is set. The new one
    // is the directory of the file found: with the base sub/ and the name x/a.menu it becomes
    // sub/x/.
    fileContext.path = findMenuFile(fileName);
    if (!fileContext.path.isEmpty()) {
        qCDebug(MOXSERVICE_CADEX) << "Found menu file" << fileContext.path;
        const int i = name.lastIndexOf(QLatin1Char('/'));
        fileContext.baseDir = i > 0 ? name.left(i + 1) : QString();
    } else {
        fileContext.baseDir.clear();
        qCDebug(MOXSERVICE_CADEX) << "Menu" << fileName << "not found.";
    }
}

// Finds the file of the same name with the next lower priority. Candidates come in priority order
// and are dropped up to basePath; the one after it is the parent. Of three candidates with
// basePath as the second, the third is taken. If basePath is the last or not in the list, the path
// is empty.
void MoxVFolderMenu::enterParentFile(const QString &basePath, const QString &baseDir)
{
    fileContextStack.append(fileContext);
    fileContext.baseDir = baseDir;

    const QString file = fileNamePart(basePath);
    QStringList candidates = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, menusPrefix + QDir::cleanPath(baseDir + file));
    while (!candidates.isEmpty() && candidates.first() != basePath) {
        candidates.removeFirst();
    }
    fileContext.path = candidates.size() >= 2 ? candidates.at(1) : QString();
}

void MoxVFolderMenu::leaveFile()
{
    if (!fileContextStack.isEmpty()) {
        fileContext = fileContextStack.takeLast();
    } else {
        fileContext = FileContext();
    }
}

QString MoxVFolderMenu::findMenuFile(const QString &fileName) const
{
    return locateMenuFile(fileContext.baseDir, fileName);
}

namespace
{
// A name that becomes part of a file name must not name another directory.
bool usableInFileName(const QString &part)
{
    const bool onlyDots = std::all_of(part.cbegin(), part.cend(), [](QChar c) {
        return c == QLatin1Char('.');
    });
    return !part.isEmpty() && !part.contains(QLatin1Char('/')) && !onlyDots;
}
}

QString MoxVFolderMenu::menuPrefix()
{
    // The prefix becomes part of a file name: one that could name another directory
    // ("../x", "a/b") or only dots is no prefix.
    const QString prefix = QString::fromLocal8Bit(qgetenv("XDG_MENU_PREFIX"));
    if (!usableInFileName(prefix)) {
        if (!prefix.isEmpty()) {
            qCDebug(MOXSERVICE_CADEX) << "Ignoring XDG_MENU_PREFIX" << prefix;
        }
        return QString();
    }
    return prefix;
}

// Looks for the name with the menu prefix first and falls back to the plain one. With the prefix
// x- and the base directory sub/, applications.menu is searched as sub/x-applications.menu and
// then as sub/applications.menu. A name that has the prefix already does not get it twice. An
// absolute name is just tested for existence.
QString MoxVFolderMenu::locateMenuFile(const QString &baseDir, const QString &fileName)
{
    if (!QDir::isRelativePath(fileName)) {
        return QFile::exists(fileName) ? fileName : QString();
    }

    const QString prefix = menuPrefix();
    if (!prefix.isEmpty()) {
        QString prefixed = fileNamePart(fileName);
        if (!prefixed.startsWith(prefix)) {
            prefixed.prepend(prefix);
        }
        const QString rel = QDir::cleanPath(baseDir + directoryPart(fileName) + QLatin1Char('/') + prefixed);
        const QString hit = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, menusPrefix + rel);
        if (!hit.isEmpty()) {
            return hit;
        }
    }
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, menusPrefix + QDir::cleanPath(baseDir + fileName));
}

QString MoxVFolderMenu::rootMenuFileName()
{
    const QString plain = rootMenuName();
    if (!locateMenuFile(QString(), plain).isEmpty()) {
        return plain;
    }
    // Outside a desktop session nothing sets XDG_MENU_PREFIX, and distributions install
    // only the desktops' own menus: take the current desktop's, else the only one there is.
    const QStringList desktops = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The list is in order of preference, so the first desktop with an installed menu decides. Its
    // name comes from the environment and is checked like the prefix.
    for (const QString &desktop : desktops) {
        const QString name = desktop.toLower() + QLatin1Char('-') + plain;
        if (usableInFileName(desktop) && !QStandardPaths::locate(QStandardPaths::GenericConfigLocation, menusPrefix + name).isEmpty()) {
            return name;
        }
    }
    // A set, so the same file name in several configuration directories counts once. Two different
    // names give no clear choice, and the plain name is returned.
    QSet<QString> installed;
    const QStringList configDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &dir : configDirs) {
        const QStringList names = QDir(dir + QLatin1Char('/') + menusPrefix).entryList({QStringLiteral("*-") + plain}, QDir::Files | QDir::Readable);
        for (const QString &name : names) {
            installed.insert(name);
        }
    }
    return installed.size() == 1 ? *installed.cbegin() : plain;
}

QString MoxVFolderMenu::rootMenuFile()
{
    // The root is entered with no base directory: this is the file buildMenuTree() of
    // rootMenuFileName() reads.
    return locateMenuFile(QString(), rootMenuFileName());
}

// Every step of the evaluation recurses along the nesting of the document. Menus nest a
// handful of levels; a file nested deeper than this is refused like one that does not
// parse, instead of exhausting the stack of every program that builds the database.
static constexpr int MaxMenuFileDepth = 128;

// Walks the tree depth first in a loop, since a recursive walk could itself run out of stack on
// such a document. The root element has depth 1 and text counts as a node: the text of a name
// element directly below the root is at 3.
static bool nestedTooDeeply(const QDomDocument &doc)
{
    QDomNode node = doc.firstChild();
    int depth = 1;
    while (!node.isNull()) {
        if (depth > MaxMenuFileDepth) {
            return true;
        }
        if (!node.firstChild().isNull()) {
            node = node.firstChild();
            ++depth;
            continue;
        }
        while (node.nextSibling().isNull()) {
            node = node.parentNode();
            if (--depth == 0 || node.isNull()) {
                return false;
            }
        }
        node = node.nextSibling();
    }
    return false;
}

QDomDocument MoxVFolderMenu::readDocument()
{
    QDomDocument doc;
    if (fileContext.path.isEmpty()) {
        return doc;
    }
    // Tested before reading, so that a huge file is not loaded first. The size may change in
    // between, which is why the text actually read is measured again.
    const qint64 size = QFileInfo(fileContext.path).size();
    if (menuTextRead + size > maxMenuText) {
        qCWarning(MOXSERVICE_CADEX) << "Menu file" << fileContext.path << "ignored: the menu files read exceed" << maxMenuText << "bytes";
        return doc;
    }
    // Not QFile: opening a named pipe would wait for a writer.
    QByteArray text;
    const MoxKeyFile::ReadResult read = MoxKeyFile::readFile(fileContext.path, &text);
    if (read == MoxKeyFile::ReadResult::Missing) {
        qCWarning(MOXSERVICE_CADEX) << "Could not open " << fileContext.path;
    }
    if (read != MoxKeyFile::ReadResult::Ok || text.isEmpty()) {
        return doc;
    }
    if (menuTextRead + text.size() > maxMenuText) {
        qCWarning(MOXSERVICE_CADEX) << "Menu file" << fileContext.path << "ignored: the menu files read exceed" << maxMenuText << "bytes";
        return doc;
    }
    // Counted before parsing, so a file with errors uses up the limit too.
    menuTextRead += text.size();

    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!doc.setContent(text, false, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(MOXSERVICE_CADEX) << "Parse error in " << fileContext.path << ", line " << errorLine << ", col " << errorColumn << ": "
                                    << errorMessage;
        // What was parsed up to the error still counts, but no deeper than a whole file
        // may nest: a cut-off file is as deep as it was when it stopped.
        if (nestedTooDeeply(doc)) {
            qCWarning(MOXSERVICE_CADEX) << "Menu file nested more than" << MaxMenuFileDepth << "levels deep, ignored:" << fileContext.path;
            return QDomDocument();
        }
        return doc;
    }
    if (nestedTooDeeply(doc)) {
        qCWarning(MOXSERVICE_CADEX) << "Menu file nested more than" << MaxMenuFileDepth << "levels deep, ignored:" << fileContext.path;
        return QDomDocument();
    }

    // These values are needed when mergeElements() handles the elements, and by then this file has
    // been left and its elements sit among those of other files.
    addAttribute(doc, QStringLiteral("MergeFile"), QStringLiteral("__BaseDir"), fileContext.baseDir);
    addAttribute(doc, QStringLiteral("MergeFile"), QStringLiteral("__BasePath"), fileContext.path);
    for (const char *tag : {"MergeDir", "DirectoryDir", "AppDir", "LegacyDir"}) {
        addAttribute(doc, QString::fromLatin1(tag), QStringLiteral("__BaseDir"), fileContext.baseDir);
    }
    for (const char *tag : directoryTags) {
        addAttribute(doc, QString::fromLatin1(tag), sourceFileAttribute, fileContext.path);
    }
    return doc;
}

// Records through which files this content came. DefaultMergeDirs is marked too, as
// expandStandardDirs() passes the number on to the MergeDir elements made from it.
void MoxVFolderMenu::markMergeChain(QDomDocument &doc, int chain)
{
    for (const char *tag : {"MergeFile", "MergeDir", "DefaultMergeDirs"}) {
        addAttribute(doc, QString::fromLatin1(tag), mergeChainAttribute, QString::number(chain));
    }
}

// Returns the directory with a slash at the end, or an empty string if a relative one is not
// found. With keepRelative it is just joined to its base, so mergeDir() can look it up in several
// configuration directories: patches with the base sub/ gives sub/patches/.
QString MoxVFolderMenu::resolveDir(const QString &dir, const QString &baseDir, bool keepRelative)
{
    QString result = dir;
    if (QDir::isRelativePath(result)) {
        result.prepend(baseDir);
    }
    bool relative = QDir::isRelativePath(result);
    if (relative && !keepRelative) {
        result = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, menusPrefix + result, QStandardPaths::LocateDirectory);
        // A directory that does not exist must not turn into "/" (and so into a
        // scan of the whole file system): it resolves to nothing.
        if (result.isEmpty()) {
            return QString();
        }
        relative = false;
    }
    if (!relative) {
        // The canonical form gives one name to a directory reached through different links. It is
        // empty for a missing directory, which then keeps its written name.
        const QString canonical = QDir(result).canonicalPath();
        if (!canonical.isEmpty()) {
            result = canonical;
        }
    }
    if (!result.endsWith(QLatin1Char('/'))) {
        result += QLatin1Char('/');
    }
    return result;
}

void MoxVFolderMenu::noteFileDir(const QString &file)
{
    const int i = file.lastIndexOf(QLatin1Char('/'));
    if (i >= 0) {
        allDirs.append(file.left(i + 1));
    }
}

namespace
{
// Of elements with the same key the last in document order survives, at its own place. Of the
// AppDir elements A, B, A the first is removed and B, A remain.
void keepLastDuplicate(QDomElement &menuElement, const QDomElement &e, QHash<QString, QDomElement> &table, QString key)
{
    if (key.isEmpty()) {
        key = e.text();
    }
    const auto it = table.find(key);
    if (it != table.end()) {
        menuElement.removeChild(it.value());
        table.erase(it);
    }
    table.insert(key, e);
}
}

// Replaces a placeholder by one element for each directory. Each goes directly after n, so the
// list comes out reversed: A, B in dirs become B, A in the document. The first directory thus
// comes last, the place that wins among duplicates. Returned is the first new element, or the next
// sibling if dirs is empty, so that the caller's loop handles the new elements as well.
QDomNode MoxVFolderMenu::expandStandardDirs(QDomElement &menuElement, QDomElement &n, const QStringList &dirs, const QString &tag)
{
    QDomDocument doc = menuElement.ownerDocument();
    const QString chain = n.attribute(mergeChainAttribute);
    for (const QString &dir : dirs) {
        QDomElement e = doc.createElement(tag);
        e.appendChild(doc.createTextNode(dir));
        if (!chain.isEmpty() && tag == QLatin1String("MergeDir")) {
            e.setAttribute(mergeChainAttribute, chain);
        }
        e.setAttribute(sourceFileAttribute, n.attribute(sourceFileAttribute));
        menuElement.insertAfter(e, n);
    }
    const QDomNode next = n.nextSibling();
    menuElement.removeChild(n);
    return next;
}

// Resolves one menu element in place: placeholders are expanded, merged files spliced in and
// duplicates dropped. Whatever is inserted after the current node is visited next, so merges
// inside merged files need no recursion of their own; just nested menus do. name receives the text
// of the Name element and stays unchanged if there is none.
void MoxVFolderMenu::mergeElements(QDomElement &menuElement, QString &name)
{
    QHash<QString, QDomElement> appDirAndMoveTable;
    QHash<QString, QDomElement> directoryDirTable;
    QHash<QString, QDomElement> legacyDirTable;
    QHash<QString, QDomElement> directoryTable;
    QHash<QString, QDomElement> menuTable;
    QDomElement keptDefaultLayout;
    QDomElement keptLayout;

    QDomNode n = menuElement.firstChild();
    while (!n.isNull()) {
        QDomElement e = n.toElement();
        if (e.isNull()) {
            n = n.nextSibling();
            continue;
        }
        const QString tag = e.tagName();

        if (tag == QLatin1String("DefaultAppDirs")) {
            n = expandStandardDirs(menuElement, e, standardAppDirs, QStringLiteral("AppDir"));
            continue;
        } else if (tag == QLatin1String("DefaultDirectoryDirs")) {
            n = expandStandardDirs(menuElement, e, standardDirectoryDirs, QStringLiteral("DirectoryDir"));
            continue;
        } else if (tag == QLatin1String("DefaultMergeDirs")) {
            n = expandStandardDirs(menuElement, e, standardMergeDirs, QStringLiteral("MergeDir"));
            continue;
        } else if (tag == QLatin1String("AppDir")) {
            keepLastDuplicate(menuElement, e, appDirAndMoveTable, QString());
        } else if (tag == QLatin1String("DirectoryDir")) {
            keepLastDuplicate(menuElement, e, directoryDirTable, QString());
        } else if (tag == QLatin1String("LegacyDir")) {
            keepLastDuplicate(menuElement, e, legacyDirTable, QString());
        } else if (tag == QLatin1String("Directory")) {
            keepLastDuplicate(menuElement, e, directoryTable, QString());
        } else if (tag == QLatin1String("Move")) {
            const QDomElement old = e.firstChildElement(QStringLiteral("Old"));
            keepLastDuplicate(menuElement, e, appDirAndMoveTable, old.isNull() ? e.text() : old.text());
        } else if (tag == QLatin1String("Menu")) {
            QString childName;
            mergeElements(e, childName);
            const auto it = menuTable.find(childName);
            if (it != menuTable.end()) {
                QDomElement earlier = it.value();
                // The children of the earlier menu go ahead of those of the later one, so the
                // later settings still come last. The next child is read first because
                // insertBefore() moves the node out of its old list.
                const QDomNode first = e.firstChild();
                QDomNode c = earlier.firstChild();
                while (!c.isNull()) {
                    const QDomNode nextChild = c.nextSibling();
                    e.insertBefore(c, first);
                    c = nextChild;
                }
                menuElement.removeChild(earlier);
                menuTable.erase(it);
            }
            menuTable.insert(childName, e);
        } else if (tag == QLatin1String("MergeFile")) {
            // The parent type stands for the file of the same name with the next lower priority
            // than the one that holds this element, so the element's text is not used.
            if (e.attribute(QStringLiteral("type")) == QLatin1String("parent")) {
                enterParentFile(e.attribute(QStringLiteral("__BasePath")), e.attribute(QStringLiteral("__BaseDir")));
            } else {
                enterFile(e.text(), e.attribute(QStringLiteral("__BaseDir")));
            }
            if (!fileContext.path.isEmpty()) {
                spliceMergedFile(menuElement, n, e);
            }
            leaveFile();
            // Read after the splice: the next sibling is now the first merged element, so the loop
            // goes on with it. The merge element has to stay until then, as it marks the place.
            const QDomNode next = n.nextSibling();
            menuElement.removeChild(n);
            n = next;
            continue;
        } else if (tag == QLatin1String("MergeDir")) {
            mergeDir(menuElement, e);
            const QDomNode next = n.nextSibling();
            menuElement.removeChild(n);
            n = next;
            continue;
        } else if (tag == QLatin1String("Name")) {
            name = e.text();
        } else if (tag == QLatin1String("DefaultLayout")) {
            if (!keptDefaultLayout.isNull()) {
                menuElement.removeChild(keptDefaultLayout);
            }
            keptDefaultLayout = e;
        } else if (tag == QLatin1String("Layout")) {
            if (!keptLayout.isNull()) {
                menuElement.removeChild(keptLayout);
            }
            keptLayout = e;
        }
        n = n.nextSibling();
    }
}

void MoxVFolderMenu::mergeDir(QDomElement &menuElement, const QDomElement &n)
{
    const QString dir = resolveDir(n.text(), n.attribute(QStringLiteral("__BaseDir")), true);
    const bool relative = QDir::isRelativePath(dir);
    const QStringList dirs = QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, menusPrefix + dir, QStandardPaths::LocateDirectory);
    if (dirs.isEmpty()) {
        return;
    }
    allDirs += dirs;

    QStringList files;
    QSet<QString> listed;
    // The standard merge directory is listed whatever other merge directories cost.
    MoxDirWalk::Budget standardBudget;
    MoxDirWalk::Budget *budget = standardMergeDirs.contains(n.text()) ? &standardBudget : &mergeBudget;
    for (const QString &d : dirs) {
        MoxDirWalk walk(MoxDirWalk::TopLevelOnly | MoxDirWalk::SkipHidden | MoxDirWalk::SortedIgnoringCase, n.attribute(sourceFileAttribute),
                        budget);
        walk.visit = [&](const MoxDirWalk::Entry &entry) {
            const bool isFile = entry.type == MoxDirWalk::Type::File || entry.type == MoxDirWalk::Type::FileLink;
            if (!isFile || !entry.name.endsWith(QLatin1String(".menu"), Qt::CaseInsensitive)) {
                return;
            }
            // For a relative directory the name is kept relative, so a file present in several
            // configuration directories is listed once, and enterFile() then finds the one with
            // the highest priority.
            const QString file = relative ? dir + entry.name : d + QLatin1Char('/') + entry.name;
            if (!listed.contains(file)) {
                listed.insert(file);
                files.append(file);
            }
        };
        walk.run(d);
    }

    for (const QString &file : std::as_const(files)) {
        if (mergeLimitReached()) {
            break;
        }
        // The content goes directly after the merge element each time, so the files end up in
        // reverse: with a.menu and b.menu in the list, the content of b.menu stands first. What
        // was listed first comes last in the document and wins where the last one counts.
        enterFile(file, QString());
        if (!fileContext.path.isEmpty()) {
            spliceMergedFile(menuElement, n, n);
        }
        leaveFile();
    }
}

bool MoxVFolderMenu::mergeLimitReached()
{
    if (mergeCount < maxMergedFiles) {
        return false;
    }
    if (!warnedMergeLimit) {
        warnedMergeLimit = true;
        qCWarning(MOXSERVICE_CADEX) << "More than" << maxMergedFiles << "menu files to merge; merging no more after" << fileContext.path;
    }
    return true;
}

// Expects the file to be entered already and checks it before it is read. If A merges B and B
// merges A, the elements from B carry the chain A, B, and the second A is refused. The result is
// true once the checks are passed, even if the file then turns out to be unreadable and adds
// nothing.
bool MoxVFolderMenu::spliceMergedFile(QDomElement &menuElement, const QDomNode &after, const QDomElement &mergeElement)
{
    bool ok = false;
    const int chainIndex = mergeElement.attribute(mergeChainAttribute).toInt(&ok);
    QStringList chain = ok && chainIndex >= 0 && chainIndex < mergeChains.size() ? mergeChains.at(chainIndex) : QStringList();

    // Files are compared by canonical path, so a link to a file already in the chain is
    // recognised.
    const QString canonical = QFileInfo(fileContext.path).canonicalFilePath();
    const QString key = canonical.isEmpty() ? fileContext.path : canonical;
    if (chain.contains(key)) {
        qCWarning(MOXSERVICE_CADEX) << "Menu file" << fileContext.path << "merges itself (a merge cycle); skipping that merge";
        return false;
    }
    if (chain.size() >= maxMergeDepth) {
        qCWarning(MOXSERVICE_CADEX) << "Menu file" << fileContext.path << "is merged more than" << maxMergeDepth << "files deep; skipping that merge";
        return false;
    }
    // A file already merged into this menu is not merged into it again. Files of a merge
    // directory that merge that directory themselves would otherwise splice each other
    // in every order, a number of merges that grows with the factorial of their count.
    int setIndex = menuElement.attribute(mergedFilesAttribute).toInt(&ok);
    // The menu element stores an index, since an attribute holds just text; the set is made at the
    // first merge into this menu. Other menus have their own sets, so the same file can be merged
    // into several of them.
    if (!ok || setIndex < 0 || setIndex >= mergedFiles.size()) {
        setIndex = int(mergedFiles.size());
        mergedFiles.append(QSet<QString>());
        menuElement.setAttribute(mergedFilesAttribute, setIndex);
    }
    if (mergedFiles.at(setIndex).contains(key)) {
        qCDebug(MOXSERVICE_CADEX) << "Menu file" << fileContext.path << "is merged into this menu already";
        return false;
    }
    if (mergeLimitReached()) {
        return false;
    }
    ++mergeCount;
    mergedFiles[setIndex].insert(key);
    chain.append(key);
    mergeChains.append(chain);
    spliceFile(menuElement, after, int(mergeChains.size()) - 1);
    return true;
}

void MoxVFolderMenu::spliceFile(QDomElement &menuElement, const QDomNode &after, int chain)
{
    QDomDocument doc = readDocument();
    if (doc.isNull()) {
        return;
    }
    markMergeChain(doc, chain);

    QDomNode last = after;
    QDomNode n = doc.documentElement().firstChild();
    while (!n.isNull()) {
        const QDomNode next = n.nextSibling();
        const QDomElement e = n.toElement();
        // The name is left out so that the merging menu keeps its own.
        if (!e.isNull() && e.tagName() != QLatin1String("Name")) {
            // A node belongs to its document, so a deep copy is made for the other one. Moving
            // last along keeps the elements in the order of their file.
            const QDomNode imported = menuElement.ownerDocument().importNode(e, true);
            menuElement.insertAfter(imported, last);
            last = imported;
        }
        n = next;
    }
}
