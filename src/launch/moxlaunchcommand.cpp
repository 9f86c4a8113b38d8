/*
 * Gives read access to one command of a launch: what was asked for, how it is to be started and
 * how that went. The accessors return fields of the private data object and nothing here changes
 * them; the fields are written through MoxLaunchCommandPrivate::get().
 */
#include "moxlaunchcommand.h"

#include "moxlaunchcommand_p.h"

MoxLaunchCommand::MoxLaunchCommand()
    : d(new MoxLaunchCommandPrivate)
{
}

// The copy, move and destructor members are defaulted here because the data pointer needs the
// complete private class, which moxlaunchcommand_p.h defines.
MoxLaunchCommand::MoxLaunchCommand(const MoxLaunchCommand &other) = default;
MoxLaunchCommand::MoxLaunchCommand(MoxLaunchCommand &&other) noexcept = default;
MoxLaunchCommand &MoxLaunchCommand::operator=(const MoxLaunchCommand &other) = default;
MoxLaunchCommand &MoxLaunchCommand::operator=(MoxLaunchCommand &&other) noexcept = default;
MoxLaunchCommand::~MoxLaunchCommand() = default;

MoxLaunchCommand::Kind MoxLaunchCommand::kind() const
{
    return d->kind;
}

MoxServicePtr MoxLaunchCommand::service() const
{
    return d->service;
}

QString MoxLaunchCommand::actionName() const
{
    return d->actionName;
}

QList<QUrl> MoxLaunchCommand::urls() const
{
    return d->urls;
}

QString MoxLaunchCommand::program() const
{
    return d->program;
}

QStringList MoxLaunchCommand::arguments() const
{
    return d->arguments;
}

QString MoxLaunchCommand::workingDirectory() const
{
    return d->workingDirectory;
}

QString MoxLaunchCommand::terminal() const
{
    return d->terminal;
}

QStringList MoxLaunchCommand::environment() const
{
    return d->environment;
}

QString MoxLaunchCommand::busName() const
{
    return d->busName;
}

QString MoxLaunchCommand::objectPath() const
{
    return d->objectPath;
}

QString MoxLaunchCommand::method() const
{
    return d->method;
}

QVariantMap MoxLaunchCommand::platformData() const
{
    return d->platformData;
}

bool MoxLaunchCommand::isStarted() const
{
    return d->started;
}

// Stays 0 until a process id is stored.
qint64 MoxLaunchCommand::processId() const
{
    return d->processId;
}

QString MoxLaunchCommand::errorString() const
{
    return d->error;
}
