#ifndef MOXVFOLDERMENU_P_H
#define MOXVFOLDERMENU_P_H

#include "moxdirwalk_p.h"
#include "moxmenurule_p.h"
#include "moxservice.h"

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class MoxAppPool;
class MoxBuildCadexInterface;
class MoxServiceFactory;

/// Applications keyed by menu id.
using MoxAppSet = QHash<QString, MoxServicePtr>;

/// One evaluated menu. A node owns its sub-nodes.
class MoxMenuNode
{
public:
    MoxMenuNode();
    ~MoxMenuNode();

    QString menuName;
    /// Path of the menu's ".directory" file; empty when none was found.
    QString directoryPath;
    /// Owned, in creation order; their names are unique. Changed only through the
    /// functions below, which keep the index by name.
    QList<MoxMenuNode *> subNodes;
    /// The sub-menu called @p name, or null.
    MoxMenuNode *subNode(const QString &name) const { return subNodeIndex.value(name); }
    /// Appends @p node, named already, and owns it.
    void appendSubNode(MoxMenuNode *node);
    /// Takes the sub-menu at @p index out; the caller owns it.
    MoxMenuNode *takeSubNode(qsizetype index);
    MoxAppSet includedApps;
    MoxAppSet excludedApps;
    QDomElement defaultLayoutElement;
    QDomElement layoutElement;
    bool deleted = false;
    QStringList layoutInfo;
    /// Not owned: the pool this menu opened in the first pass.
    MoxAppPool *appPool = nullptr;

private:
    MoxMenuNode(const MoxMenuNode &) = delete;
    MoxMenuNode &operator=(const MoxMenuNode &) = delete;

    // A menu file may give a menu a hundred thousand sub-menus: looking each up among
    // its siblings would cost the square of their count.
    QHash<QString, MoxMenuNode *> subNodeIndex;
};

/// The applications scanned for one menu and its sub-menus.
class MoxAppPool
{
public:
    MoxAppPool();

    MoxAppSet appsById;
    /// What the rules read, made before each pass that applies rules.
    MoxMenuPoolIndex index;
};

/**
 * Evaluates the XDG application-menu files into a tree of MoxMenuNode: finds and merges
 * the menu files, scans the application directories they name, applies the rules and
 * the layouts. Lives inside the database builder and is used by one thread.
 */
class MoxVFolderMenu : public QObject
{
    Q_OBJECT
public:
    /// @p serviceFactory receives every scanned service (may be null); @p builder makes them.
    MoxVFolderMenu(MoxServiceFactory *serviceFactory, MoxBuildCadexInterface *builder);
    ~MoxVFolderMenu() override;

    /// The evaluated tree of the root menu file @p fileName; owned by this object.
    MoxMenuNode *buildMenuTree(const QString &fileName);
    /// The name of the root menu file, "applications.menu".
    static QString rootMenuName() { return QStringLiteral("applications.menu"); }
    /// The name the root menu is read under: rootMenuName() when its XDG_MENU_PREFIX
    /// variant or the plain file exists; else "<desktop>-applications.menu" for the first
    /// name of XDG_CURRENT_DESKTOP (lower case) that has such a file; else the one
    /// "*-applications.menu" of the configuration directories when exactly one is
    /// installed; else rootMenuName() again (and no file exists).
    static QString rootMenuFileName();
    /// The file that buildMenuTree(rootMenuFileName()) reads; empty when none exists.
    /// An input of the database like the association files.
    static QString rootMenuFile();
    /// XDG_MENU_PREFIX, or empty when it is unset or could name another directory.
    static QString menuPrefix();
    /// The menu file @p fileName, relative to @p baseDir below the configuration
    /// directories' "menus", with the menu prefix preferred; empty when not found.
    static QString locateMenuFile(const QString &baseDir, const QString &fileName);
    /// Prints the handling of application @p id to standard output; empty switches it off.
    void setTracedId(const QString &id);
    /// Every menu-related directory seen, sorted, without directories nested in others.
    QStringList menuDirectories();
    /// The root menu document after merging; for diagnostics and tests.
    const QDomDocument &mergedDocument() const { return document; }

private:
    struct FileContext {
        QString baseDir;
        QString path;
    };

    // Loading and merging.
    void openRootFile(const QString &fileName);
    void enterFile(const QString &fileName, const QString &baseDir);
    void enterParentFile(const QString &basePath, const QString &baseDir);
    void leaveFile();
    QString findMenuFile(const QString &fileName) const;
    QDomDocument readDocument();
    void mergeElements(QDomElement &menuElement, QString &name);
    void mergeDir(QDomElement &menuElement, const QDomElement &n);
    bool spliceMergedFile(QDomElement &menuElement, const QDomNode &after, const QDomElement &mergeElement);
    /// True (with one warning) once the evaluation merged as many files as it may.
    bool mergeLimitReached();
    void spliceFile(QDomElement &menuElement, const QDomNode &after, int chain);
    QDomNode expandStandardDirs(QDomElement &menuElement, QDomElement &n, const QStringList &dirs, const QString &tag);
    void noteFileDir(const QString &file);
    /// @p dir as used everywhere else, ending in "/"; empty when a relative directory that
    /// is to be located does not exist.
    static QString resolveDir(const QString &dir, const QString &baseDir, bool keepRelative);
    void markMergeChain(QDomDocument &doc, int chain);

    // Rules and application assignment.
    /// The three walks over the merged document. A menu's Include and Exclude elements are
    /// applied in exactly one of them, so that OnlyUnallocated menus see what every other
    /// menu left.
    enum class MenuPass {
        /// Creates the nodes, finds their directory files and scans the application and
        /// legacy directories into pools; merges the legacy trees.
        ScanDirectories,
        /// Applies the rules of the menus that may take any application; what they include
        /// is allocated.
        AllocatingRules,
        /// Applies the rules of the OnlyUnallocated menus to what no menu took, then the
        /// moves.
        UnallocatedRulesAndMoves,
    };
    /// What a menu element says of its own menu; the last of each pair wins.
    struct MenuSettings {
        QString name;
        QString directoryFile;
        bool onlyUnallocated = false;
        bool deleted = false;
        QDomElement defaultLayout;
        QDomElement layout;
    };
    void evaluateMenu(const QDomElement &element, MenuPass pass);
    /// Reads @p element's settings; its DirectoryDir elements are added to the directory
    /// file search path until the menu is left.
    MenuSettings readMenuSettings(const QDomElement &element);
    void addDirectorySearchDir(const QDomElement &directoryDir, const QString &menuName);
    /// Makes currentNode the node of the menu below @p parent (the root without one),
    /// creating it when new, with @p settings.
    void createNode(MoxMenuNode *parent, const MenuSettings &settings);
    void scanDirectories(const QDomElement &element);
    void applyRules(const QDomElement &element);
    void evaluateSubMenus(const QDomElement &element, MenuPass pass);
    void applyMoves(const QDomElement &element);
    /// The applications of the pools in reach that the rule @p node selects.
    MoxMenuPicks matchRule(const QDomNode &node);
    /// Makes each pool's index for the rules; with @p unallocatedOnly, drops from every
    /// index what a menu took.
    void indexPools(bool unallocatedOnly);
    /// The number standing for menu id @p id in the rules' sets.
    int internId(const QString &id);
    /// Frees what only the rules read, once the last pass is done.
    void releaseRuleIndexes();
    /// @p menuFile, the file that named @p dir, is named when the walk is cut off.
    void scanAppDir(const QString &dir, const QString &menuFile);
    /// The desktop files under @p dir as (path, menu id), in listing order.
    void collectAppDir(const QString &dir, const QString &menuFile, QStringList &paths, QStringList &ids);
    void scanLegacyDir(const QString &dir, const QString &prefix, const QString &menuFile);
    void addApp(const QString &id, const MoxServicePtr &service);
    /// The desktop file id @p id is deleted in the applications directory of @p rank:
    /// it shadows the services of that id from less important directories.
    void deleteApp(const QString &id, int rank);
    MoxServicePtr findApp(const QString &id) const;
    void openPool();
    void enterPool();
    void leavePool();
    void markAllocated(const MoxAppSet &apps);
    bool isTraced(const MoxMenuPicks &apps) const;
    /// The node at @p path below @p parent, or null; nothing moves.
    static const MoxMenuNode *findNode(const MoxMenuNode *parent, const QString &path);
    /// Levels of sub-menus below @p node (0 without any).
    static int treeHeight(const MoxMenuNode *node);
    MoxMenuNode *detachNode(MoxMenuNode *parent, const QString &path);
    void attachNode(MoxMenuNode *parent, const QString &path, MoxMenuNode *node, bool reverse);
    void mergeNodes(MoxMenuNode *target, MoxMenuNode *source, bool reverse);
    QString findDirectoryFile(const QString &name) const;
    void traceLine(const MoxMenuNode *node, const MoxAppSet &apps, const QString &comment) const;
    void traceLine(const MoxMenuNode *node, bool traced, const QString &comment) const;

    // Layout.
    void applyLayouts(MoxMenuNode *node, QStringList inherited);
    QStringList readLayout(const QDomElement &element) const;
    QString readInlineAttributes(const QDomElement &element) const;

    QStringList allDirs;
    QStringList standardAppDirs;
    /// The rank of each standard applications directory (canonical path ending in "/"):
    /// 0 is the most important.
    QHash<QString, int> appDirRanks;
    /// Desktop file ids deleted in a standard applications directory, with the rank of
    /// the most important directory that deletes them.
    QHash<QString, int> deletedIds;
    /// The rank of the directory each scanned service came from; -1 for another directory.
    QHash<MoxServicePtr, int> serviceRanks;
    /// The standard application directories as resolveDir() gives them.
    QSet<QString> resolvedStandardAppDirs;
    QStringList standardDirectoryDirs;
    QStringList standardMergeDirs;
    FileContext fileContext;
    QList<FileContext> fileContextStack;
    QDomDocument document;
    // The canonical paths of the files through which merged content came in; merge
    // elements carry the index of their chain, so a file is never spliced into itself.
    QList<QStringList> mergeChains;
    // The canonical paths of the files merged into a menu element, per element.
    QList<QSet<QString>> mergedFiles;
    int mergeCount = 0;
    bool warnedMergeLimit = false;
    /// Bytes of menu files read in this evaluation.
    qint64 menuTextRead = 0;
    bool traceEnabled = false;
    QString tracedId;
    MoxServiceFactory *serviceFactory = nullptr;
    MoxBuildCadexInterface *builder = nullptr;

    MoxMenuNode *rootNode = nullptr;
    MoxMenuNode *currentNode = nullptr;
    QStringList directorySearchDirs;
    QHash<QString, MoxMenuNode *> legacyMenus;
    MoxAppPool *currentPool = nullptr;
    QList<MoxAppPool *> poolStack;
    QList<MoxAppPool *> allPools;
    /// Interned menu ids: their numbers, and whether a menu took the id.
    QHash<QString, int> menuIdNumbers;
    QList<bool> allocated;
    /// The ids that no pool offers the rules any more: what was allocated when the pools
    /// were indexed for the OnlyUnallocated menus (their applications by id still hold them).
    QList<bool> droppedIds;
    /// Interned categories of the applications in any pool.
    QHash<QString, int> categoryNumbers;
    /// Levels of evaluateMenu() now running (1 for the root menu).
    int evaluationDepth = 0;
    int movesDone = 0;
    bool warnedMoveDepth = false;
    bool warnedDirectoryDirs = false;
    // What the walks of the merge directories, and those of the application and legacy
    // directories that menu files name, may list in this evaluation.
    MoxDirWalk::Budget mergeBudget;
    MoxDirWalk::Budget scanBudget;
};

#endif
