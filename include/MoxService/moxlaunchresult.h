#ifndef MOXLAUNCHRESULT_H
#define MOXLAUNCHRESULT_H

#include "moxlaunchcommand.h"
#include "moxservice_export.h"

#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QUrl>

class MoxLaunchResultPrivate;

/**
 * What a launch or an opening did, or (in a dry run) would do: the commands, in the
 * order they are started, and why it failed when it did.
 *
 * A launch is checked whole before anything starts: an invalid Exec line, a missing
 * program, working directory or terminal, a file that does not exist or a type without
 * an application starts nothing, and commands() then lists nothing. A process that
 * fails when it is executed, or a bus call that fails, leaves the other commands
 * started; that command carries its own error and the result is not ok.
 *
 * A value class with implicit sharing; like any Qt value class, one object must not be
 * used from two threads at once, separate copies may.
 */
class MOXSERVICE_EXPORT MoxLaunchResult
{
public:
    /// An empty result: ok, no commands, not a dry run.
    MoxLaunchResult();
    /// Shares @p other's data until one of the two is changed.
    MoxLaunchResult(const MoxLaunchResult &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxLaunchResult(MoxLaunchResult &&other) noexcept;
    /// Shares @p other's data until one of the two is changed.
    MoxLaunchResult &operator=(const MoxLaunchResult &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxLaunchResult &operator=(MoxLaunchResult &&other) noexcept;
    /// Releases this copy's share of the data.
    ~MoxLaunchResult();

    /// True when nothing failed: every command started (in a dry run: could start).
    bool isOk() const;
    /// Why the launch failed, naming the application (or the file or type) and the
    /// reason, one line; several failures are joined by "; ". Empty when ok.
    QString errorString() const;
    /// True when the result comes from a dry run: nothing was started.
    bool isDryRun() const;
    /// The commands, in the order they are started.
    QList<MoxLaunchCommand> commands() const;
    /// The ids of the processes started (or answering a bus call), in command order;
    /// commands without one are left out.
    QList<qint64> processIds() const;
    /// The URLs given but passed to no command: URLs without a local file for an
    /// application that opens only local files, while other arguments could be passed.
    QList<QUrl> skippedUrls() const;

private:
    friend class MoxApplicationLauncher;
    friend class MoxLaunchResultPrivate;
    QSharedDataPointer<MoxLaunchResultPrivate> d;
};

#endif
