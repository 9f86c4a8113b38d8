/*
 * Works out where a database can be kept when its own place will not do, and why it will not. The
 * builds kept in memory and the problems recorded so far sit in one process-wide state behind a
 * mutex, held just for the table access and not during logging or file system calls. The other
 * functions use no shared state: they look at the environment and the file system afresh on each
 * call, so an answer can be outdated by the time it is used. diagnose() builds on
 * missingDirectories() when the directory is not there.
 */
#include "moxcadexlocation_p.h"

#include "moxfiletrust_p.h"
#include "moxservicelogging_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxCadexLocation
{
namespace
{
struct State {
    QMutex mutex;
    QHash<QString, MemoryImage> images;
    // One counter for all paths, so the generations of a single path rise but may skip numbers.
    quint64 generations = 0;
    // The latest problem of each path; a path being present also means that its warning was given.
    QHash<QString, QString> problems;
};

State &state()
{
    static State s;
    return s;
}
}

QString fallbackPath(const QString &path, QString *problem)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString why;
    if (runtime.isEmpty()) {
        why = QStringLiteral("XDG_RUNTIME_DIR is not set");
    } else if (!QDir::isAbsolutePath(runtime)) {
        why = QStringLiteral("XDG_RUNTIME_DIR is not an absolute path");
    } else {
        struct stat info;
        if (::stat(QFile::encodeName(runtime).constData(), &info) != 0) {
            why = QStringLiteral("the runtime directory %1 does not exist").arg(runtime);
        } else if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || MoxFileTrust::othersMayWrite(info)) {
            // Only a directory of this user's that nobody else may write is private.
            why = QStringLiteral("the runtime directory %1 is not private to this user").arg(runtime);
        }
    }
    if (!why.isEmpty()) {
        if (problem) {
            *problem = why;
        }
        return QString();
    }
    // The hash covers the whole path, so files of one name in different directories do not
    // collide: /a/db and /b/db both start with "db-" but end in different eight hex digits.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha1).toHex().left(8);
    return QDir::cleanPath(runtime) + QLatin1String("/moxcadex6/") + QString::fromLocal8Bit(MoxFileTrust::fileNameOf(path))
        + QLatin1Char('-') + QString::fromLatin1(hash);
}

MemoryImage memoryImage(const QString &path)
{
    QMutexLocker locker(&state().mutex);
    // value() inserts nothing for an unknown path, and the copy shares the bytes, which stay alive
    // after a later build replaces them.
    return state().images.value(path);
}

void setMemoryImage(const QString &path, const QByteArray &bytes)
{
    auto copy = std::make_shared<const QByteArray>(bytes);
    QMutexLocker locker(&state().mutex);
    MemoryImage &image = state().images[path];
    image.bytes = std::move(copy);
    // Incremented first, so the first build gets 1 and 0 stays free for "none".
    image.generation = ++state().generations;
    // Wall-clock time, because findDatabase() compares it with the modification times of files.
    image.madeMSecs = QDateTime::currentMSecsSinceEpoch();
}

void reportProblem(const QString &path, const QString &problem, const QString &message)
{
    bool first = false;
    {
        // The lock ends with this block, before the message is logged: a message handler that
        // called back into these functions would otherwise deadlock.
        QMutexLocker locker(&state().mutex);
        first = !state().problems.contains(path);
        state().problems.insert(path, problem);
    }
    if (first) {
        qCWarning(MOXSERVICE_CADEX).noquote() << message;
    } else {
        qCDebug(MOXSERVICE_CADEX).noquote() << message;
    }
}

QString recordedProblem(const QString &path)
{
    QMutexLocker locker(&state().mutex);
    return state().problems.value(path);
}

QStringList missingDirectories(const QString &dir, QString *problem)
{
    problem->clear();
    QStringList missing;
    QString step = QDir::cleanPath(dir);
    struct stat info;
    // Climbs to the nearest existing ancestor. With only /home/u present, /home/u/.cache/x gives
    // /home/u/.cache, then /home/u/.cache/x, and step ends as /home/u.
    for (; step.size() > 1; step = MoxFileTrust::directoryOf(step)) {
        if (::lstat(QFile::encodeName(step).constData(), &info) == 0) {
            break;
        }
        missing.prepend(step);
    }
    if (missing.isEmpty()) {
        return missing;
    }
    const QString home = QDir::cleanPath(QDir::homePath());
    for (const QString &made : std::as_const(missing)) {
        // The added slash keeps /home/al from counting as a parent of /home/alice.
        if (made == home || home.startsWith(made + QLatin1Char('/'))) {
            *problem = QStringLiteral("the home directory %1 does not exist").arg(home);
            return missing;
        }
    }
    // Unlike the lstat() above, this follows a link, so a link to a directory is accepted as the
    // parent.
    if (::stat(QFile::encodeName(step).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        *problem = QStringLiteral("the directory %1 cannot be created (%2)").arg(dir, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
    return missing;
}

QString diagnose(const QString &path)
{
    const QString dir = MoxFileTrust::directoryOf(path);
    QString problem;
    bool missing = false;
    // The lookups below go through this descriptor, so they concern the directory that was checked
    // even if its path is renamed meanwhile.
    const MoxFileTrust::Fd fd = MoxFileTrust::openDirectory(dir, &problem, &missing);
    if (!fd.isOpen()) {
        if (!missing) {
            return QStringLiteral("the directory %1 %2").arg(dir, problem);
        }
        // Called for the problem alone; the list is dropped.
        missingDirectories(dir, &problem);
        return problem.isEmpty() ? QStringLiteral("the directory %1 does not exist").arg(dir) : problem;
    }
    struct stat info;
    const QByteArray name = MoxFileTrust::fileNameOf(path);
    // A file that does not exist yet fails fstatat() and is no problem; a link is judged by its
    // own owner, not its target's.
    if (::fstatat(fd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != ::geteuid()) {
        return QStringLiteral("the file %1 belongs to another user (uid %2)").arg(path).arg(info.st_uid);
    }
    // A hint only: root passes it everywhere but on a read-only file system.
    if (::faccessat(fd.get(), ".", W_OK, AT_EACCESS) != 0) {
        return QStringLiteral("the directory %1 is not writable (%2)").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return QString();
}
}
