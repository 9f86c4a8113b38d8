/*
 * Finds a directory where one build's database may be written, holds its lock during the build and
 * puts the finished bytes there. takeNextPlace() leaves its result in the shared member place, on
 * which openOutput() and then commit() work, so it has to be called first. When a write fails,
 * moveOnAfter() notes the reason and takes the next place, where the bytes are written again from
 * memory. With no lock held, output stays in memory and commit() returns Nowhere. The reasons
 * gathered in problems feed the warnings and the report on the own place.
 */
#include "moxbuildplacement_p.h"

#include "moxcadexlocation_p.h"
#include "moxsavedevice_p.h"
#include "moxservicelogging_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int moxbuildcadex_lock_wait_msecs = 60 * 1000;

namespace
{
// 0600 whatever the umask and whatever the old file's mode: the database holds the command
// lines of files that may be private.
constexpr mode_t databaseMode = 0600;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the missing directories of @p dir, each 0700 whatever the umask. A missing home
// directory (or one above it) is never made: a user without one gets no directory tree
// of the library's making. Empty on success, else what is wrong.
QString makeDirectories(const QString &dir)
{
    QString problem;
    const QStringList missing = MoxCadexLocation::missingDirectories(dir, &problem);
    if (!problem.isEmpty()) {
        return problem;
    }
    // mkdir makes a single level, so the list has to run from the outermost directory inwards.
    for (const QString &step : std::as_const(missing)) {
        const QByteArray encoded = QFile::encodeName(step);
        // EEXIST is no failure: another process may have made the directory since the list was
        // drawn up.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
            return QStringLiteral("the directory %1 cannot be created (%2)").arg(step, errorText(errno));
        }
        // The umask may have taken more than group and others' bits.
        MoxFileTrust::Fd made(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        // The mode is changed through the descriptor, and only on a directory this user owns, so
        // one that somebody else put there is left alone. With a umask of 0277 mkdir leaves 0500,
        // which becomes 0700 here; the mask 07777 makes an inherited set-group-ID bit count as a
        // difference too.
        if (made.isOpen() && ::fstat(made.get(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700) {
            ::fchmod(made.get(), 0700);
        }
    }
    return QString();
}
}

MoxBuildPlacement::MoxBuildPlacement(const QString &path, std::function<bool()> anotherBuildIsCurrent)
    : ownPath(path)
    , places{path}
    , anotherBuildIsCurrent(std::move(anotherBuildIsCurrent))
{
    fallback = MoxCadexLocation::fallbackPath(path, &fallbackProblem);
    // A fallback equal to the own path is not listed again, or a failed place would be tried, and
    // its lock waited for, a second time.
    if (!fallback.isEmpty() && fallback != path) {
        places.append(fallback);
    }
}

MoxBuildPlacement::~MoxBuildPlacement() = default;

QString MoxBuildPlacement::openPlace(Place &place, const QString &path)
{
    place.path = path;
    place.dir = MoxFileTrust::directoryOf(path);
    place.name = MoxFileTrust::fileNameOf(path);
    QString problem;
    bool missing = false;
    place.dirFd = MoxFileTrust::openDirectory(place.dir, &problem, &missing);
    // Only a directory that is absent is made. One that was refused for another reason is reported
    // as it is, and a new one goes through the same openDirectory() check as an existing one.
    if (!place.dirFd.isOpen() && missing) {
        const QString notMade = makeDirectories(place.dir);
        if (!notMade.isEmpty()) {
            return notMade;
        }
        place.dirFd = MoxFileTrust::openDirectory(place.dir, &problem, &missing);
    }
    if (!place.dirFd.isOpen()) {
        return QStringLiteral("the directory %1 %2").arg(place.dir, problem);
    }
    // The write would fail anyway; said of the directory, the reason is plain.
    if (::faccessat(place.dirFd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return QStringLiteral("the directory %1 is not writable (%2)").arg(place.dir, errorText(errno));
    }
    // Under the sticky bit only an entry's owner may replace it.
    struct stat dirInfo;
    struct stat info;
    // The owner asked for is that of the entry itself, not of a link's target, because the entry
    // is what gets replaced. A database that does not exist yet makes fstatat fail and so raises
    // no objection.
    if (::fstat(place.dirFd.get(), &dirInfo) == 0 && (dirInfo.st_mode & S_ISVTX)
        && ::fstatat(place.dirFd.get(), place.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != ::geteuid()) {
        return QStringLiteral("the file %1 belongs to another user (uid %2)").arg(path).arg(info.st_uid);
    }
    return QString();
}

MoxBuildPlacement::Outcome MoxBuildPlacement::takeNextPlace()
{
    // The index is a member and stays on the place taken, so another call would try that same
    // place again unless moveOnAfter() had raised it first.
    for (; at < places.size(); ++at) {
        place = Place();
        QString problem = openPlace(place, places.at(at));
        if (problem.isEmpty()) {
            place.lock = std::make_unique<MoxLockFile>(place.dirFd.get(), place.name + ".lock");
            bool waited = false;
            const MoxLockFile::Result result = place.lock->lock(moxbuildcadex_lock_wait_msecs, [&] {
                waited = true;
                qCDebug(MOXSERVICE_CADEX) << "Waiting for already running" << "moxbuildcadex6" << "to finish.";
            });
            // The other builder may have written a current database meanwhile. Its success
            // counts only when it can be opened: a failed one leaves nothing.
            if ((waited || result == MoxLockFile::Result::Busy) && anotherBuildIsCurrent()) {
                // If the wait ended with the lock in hand, place still holds it; it is let go when
                // this object is destroyed.
                return Outcome::AnotherBuildIsCurrent;
            }
            if (result == MoxLockFile::Result::Locked) {
                return Outcome::Placed;
            }
            problem = QStringLiteral("its lock %1.lock %2").arg(place.path, place.lock->problem());
            place.lock.reset();
        }
        problems.append(problem);
        qCDebug(MOXSERVICE_CADEX).noquote() << "Not building the database at" << places.at(at) << ":" << problem;
    }
    // An empty Place has no path and no lock, which is how placePath() and the writing methods
    // tell that nothing is taken.
    place = Place();
    return Outcome::Nowhere;
}

QString MoxBuildPlacement::placePath() const
{
    return place.path;
}

void MoxBuildPlacement::removeDeadSaveFiles()
{
    if (place.lock) {
        MoxFileTrust::removeSaveFiles(place.dirFd.get(), place.name);
    }
}

void MoxBuildPlacement::giveToSudoUser(int fd)
{
    // Given to the user who ran the tool through sudo, as the database of that user.
    if (qEnvironmentVariableIsSet("SUDO_UID")) {
        const int uid = qEnvironmentVariableIntValue("SUDO_UID");
        const int gid = qEnvironmentVariableIntValue("SUDO_GID");
        // A variable that is unset or not a number reads as 0, so SUDO_UID=1000 without SUDO_GID
        // changes nothing. A failed fchown is only logged and does not stop the commit.
        if (uid != 0 && gid != 0 && ::fchown(fd, uid_t(uid), gid_t(gid)) != 0) {
            qCDebug(MOXSERVICE_CADEX) << "Couldn't give the database to user" << uid << "group" << gid;
        }
    }
}

std::unique_ptr<MoxSaveDevice> MoxBuildPlacement::openOutput(qint64 expectedSize)
{
    // commit() falls back on this text when the device reports no error, so a reason from an
    // earlier output must not linger.
    outputProblem.clear();
    std::unique_ptr<MoxFileTrust::SaveFile> file;
    if (place.lock) {
        file = std::make_unique<MoxFileTrust::SaveFile>();
        // A save file that cannot be made leaves the bytes in memory; commit() says why
        // and takes the next place.
        if (!file->create(place.dirFd.get(), place.name, databaseMode, &outputProblem)) {
            file.reset();
        }
    }
    return std::make_unique<MoxSaveDevice>(std::move(file), expectedSize);
}

MoxBuildPlacement::Outcome MoxBuildPlacement::commit(MoxSaveDevice &output, const std::function<void(int fd)> &beforeCommit)
{
    if (place.lock && output.writesFile()) {
        if (output.commit([&](int fd) {
                giveToSudoUser(fd);
                if (beforeCommit) {
                    beforeCommit(fd);
                }
            })) {
            placed();
            return Outcome::Placed;
        }
    }
    const QString failed = output.fileError().isEmpty() ? outputProblem : output.fileError();
    outputProblem.clear();
    // Without the complete bytes there is nothing to write elsewhere, so no further place is
    // tried.
    if (output.lost()) {
        problems.append(QStringLiteral("writing %1 failed (%2)").arg(place.path, failed));
        return Outcome::Nowhere;
    }
    // If the save file could not be made at the first place, for instance, the reason is noted, at
    // goes from 0 to 1 and the memory image is written to the second. Without an error the place
    // already taken is used.
    if (place.lock && !failed.isEmpty()) {
        const Outcome next = moveOnAfter(failed);
        if (next != Outcome::Placed) {
            return next;
        }
    }
    // beforeCommit is not run on this path; a caller that needs its result has to work from the
    // memory image, as MoxBuildCadex::recreate() does for the counts.
    return write(output.memoryImage());
}

MoxBuildPlacement::Outcome MoxBuildPlacement::write(const QByteArray &bytes)
{
    // Each failure moves at forward, so the loop tries a place at most once and ends when no lock
    // is held.
    while (place.lock) {
        QString error;
        if (MoxFileTrust::replaceFile(place.dirFd.get(), place.name, bytes, databaseMode, &error, giveToSudoUser)) {
            placed();
            return Outcome::Placed;
        }
        const Outcome next = moveOnAfter(error);
        if (next != Outcome::Placed) {
            return next;
        }
    }
    return Outcome::Nowhere;
}

void MoxBuildPlacement::placed()
{
    if (place.path != ownPath) {
        reportPlace(QStringLiteral("in %1").arg(place.path));
    }
    // Only the lock is dropped: place.path has to survive, since the caller asks placePath() where
    // the file went.
    place.lock.reset();
}

MoxBuildPlacement::Outcome MoxBuildPlacement::moveOnAfter(const QString &error)
{
    problems.append(QStringLiteral("writing %1 failed (%2)").arg(place.path, error));
    qCDebug(MOXSERVICE_CADEX).noquote() << problems.constLast();
    ++at;
    return takeNextPlace();
}

void MoxBuildPlacement::keepInMemory(const QByteArray &bytes)
{
    // The image is filed under the own path even if the fallback was tried last, because readers
    // look it up by the database's primary path.
    MoxCadexLocation::setMemoryImage(ownPath, bytes);
    reportPlace(fallback.isEmpty() ? QStringLiteral("in memory (no private place: %1)").arg(fallbackProblem) : QStringLiteral("in memory"));
}

void MoxBuildPlacement::warnNoPlace() const
{
    qCWarning(MOXSERVICE_CADEX).noquote() << QStringLiteral("Cannot write the database %1: %2").arg(ownPath, problems.join(QLatin1String("; ")))
                                          << (fallback.isEmpty() ? QStringLiteral("(no private place: %1)").arg(fallbackProblem) : QString());
}

void MoxBuildPlacement::warnWriteFailed() const
{
    qCWarning(MOXSERVICE_CADEX).noquote() << QStringLiteral("ERROR writing database %1: %2").arg(ownPath, problems.join(QLatin1String("; ")));
}

void MoxBuildPlacement::reportPlace(const QString &kept) const
{
    if (problems.isEmpty()) {
        return;
    }
    // The own place is tried first, so the first problem is the one that kept it from being used;
    // later ones concern the fallback.
    MoxCadexLocation::reportProblem(ownPath, problems.constFirst(),
                                    QStringLiteral("The database cannot be kept at %1: %2; it is kept %3 instead")
                                        .arg(ownPath, problems.constFirst(), kept));
}
