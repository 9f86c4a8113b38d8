/*
 * Decides from a file's or directory's status who can write it, opens what passes, and replaces
 * files by renaming a finished copy over them. openDirectory() yields a descriptor that
 * openFile(), replaceFile() and removeSaveFiles() can take, so that names are looked up in the
 * very directory that was checked, wherever its path leads later. SaveFile goes through create(),
 * writeAt() and commit(), and until the commit succeeds its destructor removes the copy. The
 * answer about the user's private group is kept for the whole process behind a mutex.
 */
#include "moxfiletrust_p.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace MoxFileTrust
{

// release() empties the source before reset() closes what this object held, so the descriptor
// taken over has one owner throughout.
Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

Fd::~Fd()
{
    reset();
}

// Gives up ownership without closing. commit() needs this to call close() itself and see its
// result.
int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

namespace
{
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString modeText(mode_t mode)
{
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100664 reads "mode 0664", a sticky directory "mode 1777".
    return QStringLiteral("mode %1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// create() builds names from these two values and isSaveFileOf() recognises them by the same ones.
// After a change, leftovers with the former pattern are no longer found.
const QByteArray saveInfix = QByteArrayLiteral(".moxsave-");
constexpr int saveSuffixLength = 6;

bool isSaveSuffixChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QByteArray randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(saveSuffixLength, Qt::Uninitialized);
    for (char &c : suffix) {
        // sizeof counts the terminating NUL, so one is taken off: 62 characters, and bounded()
        // excludes its limit, giving indexes 0 to 61.
        c = letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    }
    return suffix;
}

}

// Stricter than directoryProblem(): a file of root is refused to any other user, and write
// permission for the group is refused even when the group is the user's private one.
QString fileProblem(const struct stat &info)
{
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("is writable by group or others (%1)").arg(modeText(info.st_mode));
    }
    return QString();
}

namespace
{
// Calls @p get with a buffer that grows while it is too small, up to a bound: a group
// with very many members needs a large one.
template<typename Get>
bool withBuffer(Get get)
{
    // Six sizes are tried, from 1024 bytes to 1048576, four times larger at each step. Only ERANGE
    // leads to another try; other errors end the search with false.
    for (std::size_t size = 1024; size <= std::size_t(1) << 20; size *= 4) {
        std::vector<char> buffer(size);
        const int error = get(buffer.data(), buffer.size());
        if (error != ERANGE) {
            return error == 0;
        }
    }
    return false;
}

bool systemUser(uid_t uid, QByteArray *name, gid_t *gid)
{
    return withBuffer([&](char *buffer, std::size_t size) {
        struct passwd entry;
        struct passwd *found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer, size, &found);
        // The entry's strings lie in the buffer, which is freed once withBuffer() moves on or
        // returns, so the name is copied while it still exists.
        if (error == 0 && found) {
            *name = QByteArray(found->pw_name);
            *gid = found->pw_gid;
        }
        // An unknown account is no error to getpwuid_r(): it returns 0 with a null result. ENOENT
        // makes withBuffer() answer false for it.
        return error != 0 ? error : found ? 0 : ENOENT;
    });
}

bool systemGroup(gid_t gid, QByteArray *name, QList<QByteArray> *members)
{
    return withBuffer([&](char *buffer, std::size_t size) {
        struct group entry;
        struct group *found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer, size, &found);
        if (error == 0 && found) {
            *name = QByteArray(found->gr_name);
            members->clear();
            for (char **member = found->gr_mem; member && *member; ++member) {
                members->append(QByteArray(*member));
            }
        }
        return error != 0 ? error : found ? 0 : ENOENT;
    });
}

// The mutex guards the other fields. When known is true and gid is empty, the lookup was made and
// found no private group, which is remembered like a success.
struct PrivateGroupCache {
    QMutex mutex;
    AccountLookup lookup;
    bool known = false;
    uid_t uid = 0;
    std::optional<gid_t> gid;
};

PrivateGroupCache &privateGroupCache()
{
    static PrivateGroupCache cache;
    return cache;
}

std::optional<gid_t> lookUpPrivateGroup(const AccountLookup &lookup, uid_t uid)
{
    // The two functions fall back separately, so a replacement may supply just one of them.
    const auto user = lookup.user ? lookup.user : systemUser;
    const auto group = lookup.group ? lookup.group : systemGroup;
    QByteArray userName;
    gid_t gid = 0;
    QByteArray groupName;
    QList<QByteArray> members;
    // The order matters: group() needs the gid that user() fills in. An empty account name is
    // refused, as it would otherwise equal an empty group name.
    if (!user(uid, &userName, &gid) || userName.isEmpty() || !group(gid, &groupName, &members) || groupName != userName) {
        return std::nullopt;
    }
    // With the account "mox", a group "mox" listing nobody or just "mox" passes; one that also
    // lists "guest" does not. An empty list is fine because primary membership comes from the
    // account entry.
    for (const QByteArray &member : std::as_const(members)) {
        if (member != userName) {
            return std::nullopt;
        }
    }
    return gid;
}
}

bool isPrivateGroupOfUser(gid_t gid)
{
    PrivateGroupCache &cache = privateGroupCache();
    const uid_t uid = ::geteuid();
    // Held during the lookup too, so that concurrent first callers wait for one answer. A replaced
    // lookup must therefore not call isPrivateGroupOfUser() or setAccountLookup(): the mutex is
    // not recursive and the thread would lock itself out.
    QMutexLocker locker(&cache.mutex);
    if (!cache.known || cache.uid != uid) {
        cache.gid = lookUpPrivateGroup(cache.lookup, uid);
        cache.uid = uid;
        cache.known = true;
    }
    return cache.gid && *cache.gid == gid;
}

void setAccountLookup(const AccountLookup &lookup)
{
    PrivateGroupCache &cache = privateGroupCache();
    QMutexLocker locker(&cache.mutex);
    cache.lookup = lookup;
    cache.known = false;
}

bool othersMayWrite(const struct stat &info)
{
    // The group is looked up only when its write bit decides: 0777 is true at once, 0755 false at
    // once, and 0775 depends on the group.
    return (info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && !isPrivateGroupOfUser(info.st_gid));
}

QString directoryProblem(const struct stat &info)
{
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("is not a directory");
    }
    // Root is accepted as owner because it can change the entries of any directory of the user's
    // anyway.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    }
    // Root's directory with mode 1777 passes through its sticky bit, the same with 0777 is
    // refused, and 0775 passes when the group is the user's private one.
    if (othersMayWrite(info) && !(info.st_mode & S_ISVTX)) {
        return QStringLiteral("is writable by group or others without the sticky bit (%1)").arg(modeText(info.st_mode));
    }
    return QString();
}

Fd openDirectory(const QString &path, QString *problem, bool *missing)
{
    if (missing) {
        *missing = false;
    }
    Fd dir(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen()) {
        // Saved first, because the calls that build the message may change errno.
        const int error = errno;
        if (missing) {
            *missing = error == ENOENT || error == ENOTDIR;
        }
        *problem = QStringLiteral("cannot be opened (%1)").arg(errorText(error));
        return Fd();
    }
    struct stat info;
    // The open descriptor is examined, not the path, so the status belongs to the directory that
    // is returned even if the path is changed meanwhile.
    if (::fstat(dir.get(), &info) != 0) {
        *problem = QStringLiteral("cannot be examined (%1)").arg(errorText(errno));
        return Fd();
    }
    *problem = directoryProblem(info);
    if (!problem->isEmpty()) {
        return Fd();
    }
    return dir;
}

OpenResult openFile(int dir, const QByteArray &name, Fd *file, struct stat *info, QString *problem)
{
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer, and is
    // then refused as not a regular file. O_NOFOLLOW: a link is refused, not followed.
    Fd fd(::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) {
        const int error = errno;
        // Missing leaves the problem text untouched, so callers must go by the result. The file is
        // handed over only with Opened; on the other returns the local Fd closes whatever was
        // opened.
        if (error == ENOENT) {
            return OpenResult::Missing;
        }
        *problem = error == ELOOP ? QStringLiteral("is a symbolic link") : QStringLiteral("cannot be opened (%1)").arg(errorText(error));
        return OpenResult::Refused;
    }
    if (::fstat(fd.get(), info) != 0) {
        *problem = QStringLiteral("cannot be examined (%1)").arg(errorText(errno));
        return OpenResult::Refused;
    }
    *problem = fileProblem(*info);
    if (!problem->isEmpty()) {
        return OpenResult::Refused;
    }
    // Reads of a regular file never block anyway; the flag only served the open.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    *file = std::move(fd);
    return OpenResult::Opened;
}

bool isSaveFileOf(const QByteArray &name, const QByteArray &candidate)
{
    // For "a.db" the length must be 4 + 9 + 6 = 19, as in "a.db.moxsave-x7Qp2Z". Checking it first
    // also keeps the loop below to exactly six characters.
    if (candidate.size() != name.size() + saveInfix.size() + saveSuffixLength || !candidate.startsWith(name)
        || candidate.mid(name.size(), saveInfix.size()) != saveInfix) {
        return false;
    }
    for (qsizetype i = name.size() + saveInfix.size(); i < candidate.size(); ++i) {
        if (!isSaveSuffixChar(candidate.at(i))) {
            return false;
        }
    }
    return true;
}

SaveFile::~SaveFile()
{
    discard();
}

bool SaveFile::create(int dir, const QByteArray &name, std::optional<mode_t> mode, QString *error)
{
    // An object may be used again: an unfinished save file from before is removed first.
    discard();
    m_committed = false;
    std::optional<mode_t> keptMode;
    if (!mode) {
        struct stat old;
        // A link at the name is not followed, so its target's mode is never taken over; the new
        // file then gets the umask's.
        if (::fstatat(dir, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
            keptMode = old.st_mode & 07777;
        }
    }
    for (int attempt = 0; attempt < 100 && !m_fd.isOpen(); ++attempt) {
        m_saveName = name + saveInfix + randomSuffix();
        // O_EXCL: never an existing file, never through a link planted under the name.
        m_fd.reset(::openat(dir, m_saveName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666));
        // Only a name already in use is worth another suffix. Other errors, such as a full disk,
        // would just repeat.
        if (!m_fd.isOpen() && errno != EEXIST) {
            *error = errorText(errno);
            return false;
        }
    }
    if (!m_fd.isOpen()) {
        *error = QStringLiteral("no save file name was free");
        return false;
    }
    // The number is borrowed, not duplicated: the caller must keep the directory open until this
    // object has been committed or discarded.
    m_dir = dir;
    m_name = name;
    // The umask may only take bits away; the mode asked for is set exactly.
    const std::optional<mode_t> exact = mode ? mode : keptMode;
    // Asked for 0644 under a umask of 077, the open gives 0600 and this call makes it 0644. With
    // no mode asked for and no file replaced, the umask's result stands.
    if (exact && ::fchmod(m_fd.get(), *exact) != 0) {
        *error = errorText(errno);
        discard();
        return false;
    }
    return true;
}

bool SaveFile::writeAt(qint64 offset, const char *data, qint64 size, QString *error)
{
    qint64 done = 0;
    // A write may take less than it was given: after 60 of 100 bytes the next call writes 40 at
    // offset + 60. pwrite() uses no file position, so parts may be written in any order.
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd.get(), data + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errorText(errno);
            return false;
        }
        done += n;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // The sync at the commit then waits for little more than the last writes: the
    // disk writes what came before while the rest is put together. Only a start, so a
    // file system that cannot say no harm is done; the commit's sync still decides.
    if (size >= MinWritebackSize) {
        ::sync_file_range(m_fd.get(), off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
    }
#endif
    return true;
}

// The order is what protects readers: the contents are synced before the rename makes them visible
// under the name. The descriptor is released before it is closed, so that a failed close is not
// repeated by discard().
bool SaveFile::commit(QString *error, const std::function<void(int)> &beforeCommit)
{
    if (!m_fd.isOpen()) {
        *error = errorText(EBADF);
        return false;
    }
    if (beforeCommit) {
        beforeCommit(m_fd.get());
    }
    // A file system that cannot sync says so with EINVAL; the rename still orders the writes.
    if (::fsync(m_fd.get()) != 0 && errno != EINVAL) {
        *error = errorText(errno);
        return false;
    }
    // A network file system may report a failed write only here.
    if (::close(m_fd.release()) != 0) {
        *error = errorText(errno);
        return false;
    }
    if (::renameat(m_dir, m_saveName.constData(), m_dir, m_name.constData()) != 0) {
        *error = errorText(errno);
        return false;
    }
    // From here on discard() must not unlink anything: the save file has become the real one.
    m_committed = true;
    return true;
}

bool SaveFile::readBack(QByteArray *into, qint64 size, QString *error) const
{
    // After a failed commit the descriptor may be closed: the file is opened again, as
    // it is still this build's own, under the lock, in a checked directory.
    Fd reopened;
    int fd = m_fd.get();
    if (fd < 0) {
        reopened.reset(::openat(m_dir, m_saveName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        fd = reopened.get();
    }
    // Sizes are checked before the buffer is allocated. When the reopening failed, errno still
    // holds its reason; an impossible size is reported as EFBIG.
    if (fd < 0 || size < 0 || size > std::numeric_limits<qsizetype>::max() / 2) {
        *error = errorText(fd < 0 ? errno : EFBIG);
        return false;
    }
    into->resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into->data() + done, size_t(size - done), off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ends before the size asked for. The buffer is emptied, so a failed
        // read never passes for a short but complete one.
        if (n <= 0) {
            *error = n < 0 ? errorText(errno) : QStringLiteral("the file was cut short");
            into->clear();
            return false;
        }
        done += n;
    }
    return true;
}

// Clearing the name makes a second call harmless, which matters because the destructor calls this
// again after an explicit discard().
void SaveFile::discard()
{
    m_fd.reset();
    if (!m_committed && !m_saveName.isEmpty()) {
        ::unlinkat(m_dir, m_saveName.constData(), 0);
    }
    m_saveName.clear();
    m_committed = false;
}

bool replaceFile(int dir, const QByteArray &name, const QByteArray &bytes, std::optional<mode_t> mode, QString *error,
                 const std::function<void(int)> &beforeCommit)
{
    SaveFile file;
    // Stops at the first step that fails, keeping its error text; the destructor then removes the
    // save file.
    return file.create(dir, name, mode, error) && file.writeAt(0, bytes.constData(), bytes.size(), error) && file.commit(error, beforeCommit);
}

// A save file still being written looks the same as an abandoned one, so the caller must keep
// other writers of this name out meanwhile.
void removeSaveFiles(int dir, const QByteArray &name)
{
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open.
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return;
    }
    DIR *handle = ::fdopendir(listed);
    if (!handle) {
        ::close(listed);
        return;
    }
    // Names are gathered before any is removed, because deleting entries during readdir() can
    // affect what it returns.
    QList<QByteArray> leftovers;
    while (const dirent *entry = ::readdir(handle)) {
        const QByteArray candidate(entry->d_name);
        if (isSaveFileOf(name, candidate)) {
            leftovers.append(candidate);
        }
    }
    ::closedir(handle);
    for (const QByteArray &candidate : std::as_const(leftovers)) {
        struct stat info;
        if (::fstatat(dir, candidate.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid()) {
            ::unlinkat(dir, candidate.constData(), 0);
        }
    }
}

// A failed query and an unlisted type both answer false, so a caller treats such a file as not
// shared.
bool isSharedFileSystem(int fd)
{
    struct statfs info;
    if (::fstatfs(fd, &info) != 0) {
        return false;
    }
    // The magic numbers of <linux/magic.h> and the file systems' own headers.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
    case 0x01021997: // 9P
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x00C36400: // Ceph
    case 0x73757245: // Coda
    case 0x01161970: // GFS2
    case 0x7461636F: // OCFS2
        return true;
    default:
        return false;
    }
}

QString directoryOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a". For "/a" the slash is at 0 and the root itself is the answer, where
    // left(0) would be empty.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray fileNameOf(const QString &path)
{
    // Encoded to the bytes the system calls take. A path ending in a slash gives an empty name.
    return QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}
}
