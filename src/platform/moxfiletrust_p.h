#ifndef MOXFILETRUST_P_H
#define MOXFILETRUST_P_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

/**
 * Files that decide what runs as the user: the database (which names the Exec lines a
 * client starts), its lock and save files, and the association files written for the
 * user. Whoever can put such a file in front of the user, or make the library write
 * through a link of theirs, gets code run as the user; so these files are only read and
 * written where no other user can have put, changed or replaced them.
 *
 * Ownership is compared with the effective user id, never asked of access(): root passes
 * every access() test, and the checks must hold for root as for anyone. A problem is
 * said of the thing checked ("belongs to another user (uid 65534)"), for the caller to
 * put after its name.
 */
namespace MoxFileTrust
{
/// An open descriptor, closed when the object goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd &&other) noexcept
        : m_fd(other.release())
    {
    }
    Fd &operator=(Fd &&other) noexcept;
    ~Fd();
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int m_fd = -1;
};

/// Why a file of status @p info may not be taken as the user's own: empty when it is a
/// regular file owned by this process's effective user that neither group nor others
/// may write.
QString fileProblem(const struct stat &info);

/// Whether @p gid is the user's private group, which only the user belongs to: the
/// primary group of the effective user's account, named as the account, with no
/// members listed but the user. Distributions that give every user such a group and a
/// umask of 002 make the user's directories writable by it. Looked up once per process
/// (and effective user); false when the lookup fails.
bool isPrivateGroupOfUser(gid_t gid);

/// Whether anybody but the owner may write the directory of status @p info: others, or
/// a group other than the user's private one.
bool othersMayWrite(const struct stat &info);

/// Why a directory of status @p info may not hold such files: empty when it belongs to
/// this user or to root and nobody else may add, rename or remove its entries (writable
/// by others, or by a group other than the user's private one, only with the sticky bit,
/// under which only an entry's owner may rename or remove it).
QString directoryProblem(const struct stat &info);

/// How isPrivateGroupOfUser() learns about accounts and groups: the system's databases
/// unless replaced (for tests, which cannot add groups to the machine).
struct AccountLookup {
    /// The name and primary group of the account @p uid; false when it is unknown.
    std::function<bool(uid_t uid, QByteArray *name, gid_t *gid)> user;
    /// The name and the listed members of the group @p gid; false when it is unknown.
    std::function<bool(gid_t gid, QByteArray *name, QList<QByteArray> *members)> group;
};
/// Replaces the lookup (an empty one restores the system's) and forgets what was looked up.
void setAccountLookup(const AccountLookup &lookup);

/// Opens the directory @p path (a link to it is followed: the directory itself is
/// checked) and checks it with directoryProblem(). An invalid Fd when that fails;
/// @p problem then says why and @p missing whether the directory does not exist.
Fd openDirectory(const QString &path, QString *problem, bool *missing = nullptr);

enum class OpenResult {
    Opened,
    Missing,
    Refused,
};
/// Opens @p name in the directory @p dir for reading without following a link, without
/// waiting for a writer of a pipe and closed on exec, and checks the open file with
/// fileProblem(). @p info receives the open file's status; @p problem why it was refused.
OpenResult openFile(int dir, const QByteArray &name, Fd *file, struct stat *info, QString *problem);

/// Whether @p candidate is one of the save files replaceFile() makes for @p name
/// ("<name>.moxsave-" and six letters or digits).
bool isSaveFileOf(const QByteArray &name, const QByteArray &candidate);

/**
 * A new file beside @p name in a directory, created exclusively (never through a link,
 * never an existing file), written in place and renamed over @p name once complete:
 * readers see the old file or the new one, and a link at @p name is replaced, never
 * written through. Removed again unless committed.
 */
class SaveFile
{
public:
    SaveFile() = default;
    ~SaveFile();

    /// Creates the save file of @p name in the directory @p dir. @p mode is its mode
    /// whatever the umask; without one the mode of the file being replaced is kept (a new
    /// file gets the umask's). False with @p error set when that fails.
    bool create(int dir, const QByteArray &name, std::optional<mode_t> mode, QString *error);
    bool isOpen() const { return m_fd.isOpen(); }
    /// Open for reading and writing until the commit.
    int fd() const { return m_fd.get(); }
    /// Writes all @p size bytes of @p data at @p offset; false with @p error set when a
    /// write fails (what it wrote of them may be in the file).
    /// A write of at least MinWritebackSize bytes starts going to the disk at once.
    bool writeAt(qint64 offset, const char *data, qint64 size, QString *error);
    static constexpr qint64 MinWritebackSize = 64 * 1024;
    /// Syncs and closes the file and renames it over the name; @p beforeCommit runs on
    /// its descriptor first. False with @p error set when anything fails; the save file
    /// is left for discard() (or the destructor), so that what it holds can be read first.
    bool commit(QString *error, const std::function<void(int)> &beforeCommit = {});
    /// Reads the first @p size bytes of the save file into @p into (after a failed
    /// write or commit, to keep what was written); false with @p error set.
    bool readBack(QByteArray *into, qint64 size, QString *error) const;
    /// Closes and removes the save file unless it was committed.
    void discard();

private:
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    int m_dir = -1;
    QByteArray m_name;
    QByteArray m_saveName;
    Fd m_fd;
    bool m_committed = false;
};

/**
 * Writes @p bytes to a new save file beside @p name in the directory @p dir, created
 * exclusively (never through a link, never an existing file), syncs it and renames it
 * over @p name: readers see the old file or the new one, and a link at @p name is
 * replaced, never written through. @p mode is the new file's mode whatever the umask;
 * without one the mode of the file being replaced is kept (a new file gets the umask's).
 * @p beforeCommit runs on the save file's descriptor before the rename. False with
 * @p error set when anything fails; the save file is removed then.
 */
bool replaceFile(int dir, const QByteArray &name, const QByteArray &bytes, std::optional<mode_t> mode, QString *error,
                 const std::function<void(int)> &beforeCommit = {});

/// Removes the save files of @p name that a writer killed before its commit left in
/// @p dir: only regular files of this user with exactly that kind of name.
void removeSaveFiles(int dir, const QByteArray &name);

/// Whether the file open as @p fd lies on a file system shared with other machines (a
/// network or user-space file system), where a file replaced elsewhere can take the
/// pages from under a mapping.
bool isSharedFileSystem(int fd);

/// The directory part and the name of @p path, which must be absolute.
QString directoryOf(const QString &path);
QByteArray fileNameOf(const QString &path);
}

#endif
