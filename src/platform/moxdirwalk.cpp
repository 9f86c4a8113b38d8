#include "moxdirwalk_p.h"

#include "moxservicelogging_p.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace
{
std::atomic<int> limitDepth{MoxDirWalk::DefaultLimits.depth};
std::atomic<qint64> limitDirectories{MoxDirWalk::DefaultLimits.directories};
std::atomic<qint64> limitEntries{MoxDirWalk::DefaultLimits.entries};

// The directories of the kernel's own trees. A walk that starts elsewhere does not enter
// them: /dev and /run are ordinary memory file systems by type, so only their place tells.
const char *const virtualTops[] = {"/proc", "/sys", "/dev", "/run"};

#ifdef __linux__
// File systems whose contents the kernel makes up as they are read: listing them costs
// without end (a process tree per process, a link back to "/" in each) or has effects
// (an automount point mounts when entered).
bool isVirtualType(unsigned long type)
{
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
    case HUGETLBFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case 0x19800202: // mqueue
        return true;
    default:
        return false;
    }
}
#endif

// In one allocation and without growing: a walk joins a path for every entry it lists.
QString joined(const QString &parent, const QString &name)
{
    const bool separate = !parent.endsWith(QLatin1Char('/'));
    QString path(parent.size() + qsizetype(separate) + name.size(), Qt::Uninitialized);
    QChar *out = std::copy(parent.cbegin(), parent.cend(), path.data());
    if (separate) {
        *out++ = QLatin1Char('/');
    }
    std::copy(name.cbegin(), name.cend(), out);
    return path;
}

// Names are nearly always ASCII, which decodes the same in every encoding, and more
// cheaply as Latin-1 than through the locale's decoder.
QString decodedName(const char *name, size_t size, bool ascii)
{
    return ascii ? QString::fromLatin1(name, qsizetype(size)) : QFile::decodeName(QByteArray(name, qsizetype(size)));
}

QString realPath(const QString &path)
{
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) {
        return QString();
    }
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

qint64 modifiedMSecs(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// An entry as listed: its name's bytes lie in the directory's one buffer, and only an
// order that ASCII bytes cannot tell decodes the names before sorting.
struct Listed {
    quint32 offset;
    quint32 size;
    /// The first eight bytes, big-endian, zero-padded: most names differ in them.
    quint64 prefix;
    MoxDirWalk::Type type;
    bool enter;
    bool ascii;
};

quint64 prefixOf(const char *name, size_t size)
{
    uchar bytes[8] = {};
    std::memcpy(bytes, name, std::min<size_t>(size, 8));
    return qFromBigEndian<quint64>(bytes);
}

// Eight bytes at a time: a walk looks at every name it lists.
bool isAscii(const char *name, size_t size)
{
    quint64 any = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, name + i, 8);
        any |= word;
    }
    for (; i < size; ++i) {
        any |= static_cast<unsigned char>(name[i]);
    }
    return (any & 0x8080808080808080ull) == 0;
}
}

class MoxDirWalk::Private
{
public:
    MoxDirWalk *q = nullptr;
    Flags flags;
    QString cause;
    Budget ownBudget;
    Budget *budget = nullptr;
    Limits limits;
    QString root;
    QString rootCanonical;
    // Device and inode of every directory entered, with the path it was entered by.
    QHash<QPair<quint64, quint64>, QString> visited;
    bool stopped = false;
    bool cut = false;
    bool warned = false;

    void walk(const Entry &dir, const QString &canonical);
    bool virtualByPlace(const QString &canonical) const;
    enum Reason {
        DepthLimit, ///< warned once per walk
        BudgetLimit, ///< warned once per budget
        Skipped, ///< a directory no real tree needs: warned only when it is the root
    };
    /// Logs why @p dir was left out.
    void leftOut(const QString &dir, const QString &why, Reason reason);
};

MoxDirWalk::Limits MoxDirWalk::limits()
{
    return Limits{limitDepth.load(), limitDirectories.load(), limitEntries.load()};
}

void MoxDirWalk::setLimits(const Limits &limits)
{
    limitDepth.store(limits.depth);
    limitDirectories.store(limits.directories);
    limitEntries.store(limits.entries);
}

MoxDirWalk::Budget::Budget()
    : directories(limitDirectories.load())
    , entries(limitEntries.load())
{
}

MoxDirWalk::MoxDirWalk(Flags flags, const QString &cause, Budget *budget)
    : d(std::make_unique<Private>())
{
    d->q = this;
    d->flags = flags;
    d->cause = cause;
    d->budget = budget ? budget : &d->ownBudget;
    d->limits = limits();
}

MoxDirWalk::~MoxDirWalk() = default;

void MoxDirWalk::stop()
{
    d->stopped = true;
}

bool MoxDirWalk::run(const QString &root)
{
    d->root = root;
    d->rootCanonical = realPath(root);
    d->visited.clear();
    d->stopped = false;
    d->cut = false;
    d->warned = false;
    if (d->rootCanonical.isEmpty()) {
        return true;
    }
    Entry entry;
    entry.name = d->rootCanonical.mid(d->rootCanonical.lastIndexOf(QLatin1Char('/')) + 1);
    entry.path = root;
    entry.type = Type::Directory;
    d->walk(entry, d->rootCanonical);
    return !d->cut;
}

bool MoxDirWalk::Private::virtualByPlace(const QString &canonical) const
{
    for (const char *top : virtualTops) {
        const QLatin1String dir(top);
        const bool inside = canonical.startsWith(dir) && (canonical.size() == dir.size() || canonical.at(dir.size()) == QLatin1Char('/'));
        if (!inside) {
            continue;
        }
        // A walk may start below one of them (a sandbox's /run/host/share), never at it.
        const bool rootBelow = rootCanonical.size() > dir.size() + 1 && rootCanonical.startsWith(dir) && rootCanonical.at(dir.size()) == QLatin1Char('/');
        if (!rootBelow) {
            return true;
        }
    }
    return false;
}

void MoxDirWalk::Private::leftOut(const QString &dir, const QString &why, Reason reason)
{
    // One warning per walk, and one for the budget running out: what follows from the
    // same cause says nothing new. Virtual file systems and directories reached again are
    // left out of a walk quietly: they hold no sources, and a walk of "/" meets them all.
    bool warn = !warned && !flags.testFlag(Quiet);
    switch (reason) {
    case DepthLimit:
        break;
    case BudgetLimit:
        warn = warn && !budget->warned;
        budget->warned = true;
        break;
    case Skipped:
        warn = warn && dir == root;
        break;
    }
    warned = warned || warn;
    cut = cut || reason != Skipped;
    QString text = dir == root ? QStringLiteral("Not walking \"%1\"").arg(root) : QStringLiteral("Not walking \"%1\" below \"%2\"").arg(dir, root);
    if (!cause.isEmpty()) {
        text += QStringLiteral(" (named in \"%1\")").arg(cause);
    }
    text += QStringLiteral(": ") + why;
    if (warn) {
        qCWarning(MOXSERVICE_CADEX).noquote() << text;
    } else {
        qCDebug(MOXSERVICE_CADEX).noquote() << text;
    }
}

void MoxDirWalk::Private::walk(const Entry &dir, const QString &canonical)
{
    if (dir.depth > limits.depth) {
        leftOut(dir.path, QStringLiteral("deeper than the limit of %1 levels").arg(limits.depth), DepthLimit);
        return;
    }
    if (budget->directories <= 0) {
        budget->spent = true;
        leftOut(dir.path, QStringLiteral("the walk reached its limit of %1 directories").arg(limits.directories), BudgetLimit);
        return;
    }
    if (budget->spent) {
        leftOut(dir.path, QStringLiteral("the walk reached its limit of %1 entries").arg(limits.entries), BudgetLimit);
        return;
    }
    if (virtualByPlace(canonical)) {
        leftOut(dir.path, QStringLiteral("a virtual file system"), Skipped);
        return;
    }

    const QByteArray encoded = QFile::encodeName(dir.path);
    // A sub-directory listed as a real one must still be one when opened; the root and
    // followed links are opened through the link.
    const bool throughLink = dir.depth == 0 || dir.type == Type::DirectoryLink;
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW));
    struct stat info;
    if (fd < 0) {
        // An unreadable directory still has a time and an identity; a vanished one has not.
        if ((throughLink ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info)) != 0 || !S_ISDIR(info.st_mode)) {
            return;
        }
    } else if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }

    const QPair<quint64, quint64> identity(quint64(info.st_dev), quint64(info.st_ino));
    const auto seen = visited.constFind(identity);
    if (seen != visited.cend()) {
        if (fd >= 0) {
            ::close(fd);
        }
        leftOut(dir.path, QStringLiteral("the same directory as \"%1\", walked already").arg(seen.value()), Skipped);
        return;
    }
#ifdef __linux__
    struct statfs fs;
    if (fd >= 0 && ::fstatfs(fd, &fs) == 0 && isVirtualType(static_cast<unsigned long>(fs.f_type))) {
        ::close(fd);
        leftOut(dir.path, QStringLiteral("a virtual file system"), Skipped);
        return;
    }
#endif
    visited.insert(identity, dir.path);
    --budget->directories;

    Entry entered = dir;
    entered.modifiedMSecs = modifiedMSecs(info);
    if (q->enterDirectory && !q->enterDirectory(entered)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }

    std::vector<Listed> listed;
    std::string names;
    bool allAscii = true;
    DIR *handle = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !handle) {
        ::close(fd);
    }
    while (handle && !stopped) {
        const dirent *item = ::readdir(handle);
        if (!item) {
            break;
        }
        const char *name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        if (budget->entries <= 0) {
            budget->spent = true;
            leftOut(dir.path, QStringLiteral("the walk reached its limit of %1 entries").arg(limits.entries), BudgetLimit);
            break;
        }
        --budget->entries;
        if (name[0] == '.' && flags.testFlag(SkipHidden)) {
            continue;
        }
        unsigned char kind = item->d_type;
        struct stat child;
        if (kind == DT_UNKNOWN && ::fstatat(fd, name, &child, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = S_ISDIR(child.st_mode) ? DT_DIR : S_ISLNK(child.st_mode) ? DT_LNK : S_ISREG(child.st_mode) ? DT_REG : DT_FIFO;
        }
        Type type = Type::Other;
        if (kind == DT_DIR) {
            type = Type::Directory;
        } else if (kind == DT_REG) {
            type = Type::File;
        } else if (kind == DT_LNK) {
            if (::fstatat(fd, name, &child, 0) != 0) {
                type = Type::BrokenLink;
            } else {
                type = S_ISDIR(child.st_mode) ? Type::DirectoryLink : S_ISREG(child.st_mode) ? Type::FileLink : Type::Other;
            }
        }
        const bool enter = !flags.testFlag(TopLevelOnly) && (type == Type::Directory || (type == Type::DirectoryLink && flags.testFlag(FollowLinks)));
        // A walk for directories only keeps no file names: a directory may hold a million.
        if (enter || q->visit) {
            const size_t size = std::strlen(name);
            const bool ascii = isAscii(name, size);
            allAscii = allAscii && ascii;
            listed.push_back(Listed{quint32(names.size()), quint32(size), prefixOf(name, size), type, enter, ascii});
            names.append(name, size);
        }
    }
    if (handle) {
        ::closedir(handle);
    }

    const char *bytes = names.data();
    // Decoded ahead only for an order the bytes cannot give: ignoring case, or code units
    // of names beyond ASCII (UTF-8 bytes order a surrogate pair after U+E000).
    const bool sortDecoded = flags.testFlag(SortedIgnoringCase) || (flags.testFlag(Sorted) && !allAscii);
    QStringList decoded;
    if (sortDecoded) {
        decoded.reserve(qsizetype(listed.size()));
        for (Listed &item : listed) {
            decoded.append(decodedName(bytes + item.offset, item.size, item.ascii));
            // From now on the offset names the decoded string.
            item.offset = quint32(decoded.size() - 1);
        }
    }
    if (flags.testFlag(SortedIgnoringCase)) {
        std::sort(listed.begin(), listed.end(), [&](const Listed &a, const Listed &b) {
            const QString &x = decoded.at(a.offset);
            const QString &y = decoded.at(b.offset);
            const int c = x.compare(y, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : x < y;
        });
    } else if (flags.testFlag(Sorted) && sortDecoded) {
        std::sort(listed.begin(), listed.end(), [&](const Listed &a, const Listed &b) {
            return decoded.at(a.offset) < decoded.at(b.offset);
        });
    } else if (flags.testFlag(Sorted)) {
        // ASCII bytes order as their code units. Names hold no NUL, so a padded prefix
        // orders a shorter name first.
        std::sort(listed.begin(), listed.end(), [bytes](const Listed &a, const Listed &b) {
            if (a.prefix != b.prefix) {
                return a.prefix < b.prefix;
            }
            const quint32 common = std::min(a.size, b.size);
            const int c = common > 8 ? std::memcmp(bytes + a.offset + 8, bytes + b.offset + 8, common - 8) : 0;
            return c != 0 ? c < 0 : a.size < b.size;
        });
    }

    // Once the budget is spent, what this directory listed is still visited; no further
    // directory is entered.
    for (const Listed &item : listed) {
        if (stopped) {
            break;
        }
        if (item.enter && budget->spent) {
            continue;
        }
        Entry entry;
        entry.name = sortDecoded ? decoded.at(item.offset) : decodedName(bytes + item.offset, item.size, item.ascii);
        entry.path = joined(dir.path, entry.name);
        entry.relativePath = dir.relativePath.isEmpty() ? entry.name : joined(dir.relativePath, entry.name);
        entry.depth = dir.depth + 1;
        entry.type = item.type;
        if (!item.enter) {
            if (q->visit) {
                q->visit(entry);
            }
            continue;
        }
        const QString childCanonical = item.type == Type::DirectoryLink ? realPath(entry.path) : joined(canonical, entry.name);
        if (!childCanonical.isEmpty()) {
            walk(entry, childCanonical);
        }
    }

    // Every directory entered is left, also when the walk was ended meanwhile.
    if (q->leaveDirectory) {
        q->leaveDirectory(entered);
    }
}
