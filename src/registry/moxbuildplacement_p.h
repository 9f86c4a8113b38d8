#ifndef MOXBUILDPLACEMENT_P_H
#define MOXBUILDPLACEMENT_P_H

#include "moxfiletrust_p.h"
#include "moxlockfile_p.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class MoxSaveDevice;

/// How long a builder waits for another one to let go of the database's lock (60 s; a
/// real build takes seconds). Afterwards it builds in a private place.
extern int moxbuildcadex_lock_wait_msecs;

/**
 * Where one build goes: the database's own place first, then the private one (see
 * MoxCadexLocation), each taken only with its directory checked and the lock that
 * serialises its builders held; else, for a client, the memory of the process.
 * Whatever keeps the own place from being used is said once, with the place the
 * database went to instead.
 */
class MoxBuildPlacement
{
public:
    /// What taking a place, or writing there, came to.
    enum class Outcome {
        /// A place is taken (or the file is written there).
        Placed,
        /// No place is left: none passed the checks, or every write failed.
        Nowhere,
        /// Another builder held the lock meanwhile and left a current database.
        AnotherBuildIsCurrent,
    };

    /// The places of the database @p path. @p anotherBuildIsCurrent is asked after
    /// waiting for another builder's lock: whether that builder left a current database,
    /// which then stands for this build.
    MoxBuildPlacement(const QString &path, std::function<bool()> anotherBuildIsCurrent);
    ~MoxBuildPlacement();

    /// Takes the next place whose directory passes the checks and whose lock can be had.
    Outcome takeNextPlace();
    /// The place taken, and after write() the file written; empty when none is.
    QString placePath() const;
    /// Removes the save files of dead builders from the place taken: only the holder of
    /// the lock writes, so under it every save file is theirs, and would otherwise pile up.
    void removeDeadSaveFiles();
    /// Where the build's bytes go as they are produced: a new save file at the place
    /// taken, or memory when there is none (or the save file cannot be made). @p expectedSize
    /// is about how many bytes are to come.
    std::unique_ptr<MoxSaveDevice> openOutput(qint64 expectedSize);
    /// Commits what @p output wrote as the file of the place taken; @p beforeCommit runs
    /// on the written file's descriptor first. When that fails, or the bytes are in memory,
    /// they are written to the next places as write() does. The lock is let go once the
    /// file is written. Nowhere, too, when the bytes were lost (see MoxSaveDevice::lost()).
    Outcome commit(MoxSaveDevice &output, const std::function<void(int fd)> &beforeCommit);
    /// Writes @p bytes to the place taken, moving on to the next place whenever a write
    /// fails; the lock is let go once the file is written.
    Outcome write(const QByteArray &bytes);
    /// Keeps @p bytes as the database in this process's memory, saying why once.
    void keepInMemory(const QByteArray &bytes);
    /// Warns that no place can be written, before a build starts.
    void warnNoPlace() const;
    /// Warns that every write failed.
    void warnWriteFailed() const;

private:
    MoxBuildPlacement(const MoxBuildPlacement &) = delete;
    MoxBuildPlacement &operator=(const MoxBuildPlacement &) = delete;

    /// Says once why the own place was not used, and where the database is instead.
    void reportPlace(const QString &kept) const;
    /// The file of the place taken is written: says where, and lets go of the lock.
    void placed();
    /// Writing the place taken failed with @p error: said, and the next place is taken.
    Outcome moveOnAfter(const QString &error);
    /// Gives the new file to the user who ran the tool through sudo.
    static void giveToSudoUser(int fd);

    // A place the database may be written to: its directory, checked and kept open (every
    // file of the build is made relative to it), and the lock that serialises its builders.
    struct Place {
        QString path;
        QString dir;
        QByteArray name;
        MoxFileTrust::Fd dirFd;
        std::unique_ptr<MoxLockFile> lock;
    };
    /// Opens and checks the directory of @p path, making it when it is missing. Empty on
    /// success, else what is wrong.
    static QString openPlace(Place &place, const QString &path);

    const QString ownPath;
    QString fallback;
    /// Why there is no private place; empty when there is one.
    QString fallbackProblem;
    QStringList places;
    /// The place taken or tried now, in places.
    qsizetype at = 0;
    Place place;
    /// What kept each place tried from being used, in order.
    QStringList problems;
    std::function<bool()> anotherBuildIsCurrent;
    /// Why openOutput() could not make a save file at the place taken; empty otherwise.
    QString outputProblem;
};

#endif
