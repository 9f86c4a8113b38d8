#ifndef MOXDIRWALK_P_H
#define MOXDIRWALK_P_H

#include <QFlags>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

/**
 * Bounded directory walks.
 *
 * A build lists trees that outside files name: a menu file's AppDir or LegacyDir may be
 * any directory, "/" included, and every client that finds its database outdated builds
 * in process. So every directory walk of a build goes through this one walker, which
 *  - enters no virtual file system: none whose type says it is one (process, kernel,
 *    control-group and device-node trees), and nothing in /proc, /sys, /dev or /run
 *    unless the walk starts below that directory (a sandbox shows the host's data
 *    directories below /run);
 *  - enters no directory twice, told by device and inode (bind mounts, hard-linked
 *    trees, and symbolic links back into the tree where links are followed);
 *  - goes no deeper than Limits::depth levels below its root and, with the other walks
 *    of its Budget, lists no more than Limits::directories directories and
 *    Limits::entries entries.
 * A walk cut off by a limit logs one warning naming what asked for the walk, the
 * directory and the limit, and the caller goes on with what was found. Virtual file
 * systems and directories reached again hold no sources, and a walk of "/" meets them
 * all: they are left out quietly, unless the walk's root is one.
 *
 * The callbacks see each directory when it is entered (the root included), every other
 * entry, and each directory again when it is left, depth first.
 */
class MoxDirWalk
{
public:
    struct Limits {
        int depth = 0;
        qint64 directories = 0;
        qint64 entries = 0;
    };
    // Real trees are small and flat: the MIME database holds some 900 entries in 14
    // directories, two levels deep; applications directories hold a few thousand desktop
    // files on the largest desktops, in a few dozen vendor directories; legacy trees and
    // vendor sub-directories nest three to five levels. The largest tree the project
    // itself builds (the stress run: 100,000 applications, 10,000 MIME types) lists about
    // 110,000 entries in a dozen directories. The limits are far above all of these, and
    // still cut a walk of a whole machine ("/") off after a fraction of a second.
    static constexpr Limits DefaultLimits{32, 10000, 1000000};

    /// The limits of walks started from now on.
    static Limits limits();
    /// For tests: other limits for every walk started afterwards, in any thread.
    static void setLimits(const Limits &limits);

    /// What a group of walks may still list, shared by the walks of one step (the menu's
    /// application directories, the stamps of a build, one freshness check), so that a
    /// file naming a huge tree many times costs no more than naming it once.
    class Budget
    {
    public:
        Budget();
        /// True once a walk of this budget was cut off by the directory or entry limit.
        bool exhausted() const { return spent; }

    private:
        friend class MoxDirWalk;
        qint64 directories;
        qint64 entries;
        bool spent = false;
        bool warned = false;
    };

    enum class Type {
        Directory, ///< a real directory
        DirectoryLink, ///< a symbolic link to a directory
        File, ///< a regular file
        FileLink, ///< a symbolic link to a regular file
        BrokenLink, ///< a symbolic link to nothing
        Other, ///< a FIFO, socket, device, or a link to one
    };
    struct Entry {
        QString name;
        /// The root as given, or its parent's path and the name.
        QString path;
        /// Below the root, separated by "/"; empty for the root.
        QString relativePath;
        /// 0 for the root, 1 for its entries, and so on.
        int depth = 0;
        Type type = Type::Other;
        /// Of a directory being entered: its modification time, ms since the epoch.
        qint64 modifiedMSecs = 0;
    };

    enum Flag {
        FollowLinks = 0x1, ///< walks into symbolic links to directories
        SkipHidden = 0x2, ///< leaves out names starting with "."
        Sorted = 0x4, ///< a directory's entries by name (UTF-16 code units), not as listed
        SortedIgnoringCase = 0x8, ///< by name, case ignored (ties by name)
        TopLevelOnly = 0x10, ///< the root's sub-directories are entries, not walked into
        Quiet = 0x20, ///< logs the stops for debugging only (where another walk warned)
    };
    Q_DECLARE_FLAGS(Flags, Flag)

    /// @p cause names what asked for the walk in the warning (a menu file); may be empty.
    /// @p budget is shared with other walks; without one the walk has its own.
    explicit MoxDirWalk(Flags flags = {}, const QString &cause = QString(), Budget *budget = nullptr);
    ~MoxDirWalk();

    /// A directory about to be listed (the root too); false leaves its contents out.
    std::function<bool(const Entry &)> enterDirectory;
    /// A directory whose contents were visited.
    std::function<void(const Entry &)> leaveDirectory;
    /// Every entry that is not walked into.
    std::function<void(const Entry &)> visit;

    /// Walks @p root (followed when it is a link). False when a limit cut the walk short
    /// (not for what was left out quietly, nor for a stop()).
    bool run(const QString &root);
    /// Ends the walk from a callback: nothing more is visited.
    void stop();

private:
    MoxDirWalk(const MoxDirWalk &) = delete;
    MoxDirWalk &operator=(const MoxDirWalk &) = delete;

    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MoxDirWalk::Flags)

#endif
