/*
 * Reports the outcome of a launch from its private data: the commands, the errors and the URLs
 * left out. Success is judged by the error list alone, so skipped URLs do not make a result fail.
 */
#include "moxlaunchresult.h"

#include "moxlaunchcommand_p.h"

MoxLaunchResult::MoxLaunchResult()
    : d(new MoxLaunchResultPrivate)
{
}

MoxLaunchResult::MoxLaunchResult(const MoxLaunchResult &other) = default;
MoxLaunchResult::MoxLaunchResult(MoxLaunchResult &&other) noexcept = default;
MoxLaunchResult &MoxLaunchResult::operator=(const MoxLaunchResult &other) = default;
MoxLaunchResult &MoxLaunchResult::operator=(MoxLaunchResult &&other) noexcept = default;
MoxLaunchResult::~MoxLaunchResult() = default;

bool MoxLaunchResult::isOk() const
{
    return d->errors.isEmpty();
}

QString MoxLaunchResult::errorString() const
{
    // Empty when isOk() is true; errors "a" and "b" give "a; b".
    return d->errors.join(QStringLiteral("; "));
}

bool MoxLaunchResult::isDryRun() const
{
    return d->dryRun;
}

QList<MoxLaunchCommand> MoxLaunchResult::commands() const
{
    return d->commands;
}

QList<qint64> MoxLaunchResult::processIds() const
{
    QList<qint64> ids;
    // Commands without a process are left out, so positions here need not match those in
    // commands().
    for (const MoxLaunchCommand &command : std::as_const(d->commands)) {
        if (command.processId() > 0) {
            ids.append(command.processId());
        }
    }
    return ids;
}

QList<QUrl> MoxLaunchResult::skippedUrls() const
{
    return d->skipped;
}
