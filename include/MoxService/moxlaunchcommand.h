#ifndef MOXLAUNCHCOMMAND_H
#define MOXLAUNCHCOMMAND_H

#include "moxservice.h"
#include "moxservice_export.h"

#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class MoxLaunchCommandPrivate;

/**
 * One thing a launch starts: a process with its argument vector, or a call over the
 * session bus that asks a D-Bus activatable application to start or to open files.
 *
 * Commands are made by MoxApplicationLauncher and handed out in a MoxLaunchResult; a
 * dry run gives the same commands without starting them. A value class with implicit
 * sharing; like any Qt value class, one object must not be used from two threads at
 * once, separate copies may.
 */
class MOXSERVICE_EXPORT MoxLaunchCommand
{
public:
    /// How the command starts the application.
    enum Kind {
        /// A new process: program(), arguments(), workingDirectory(), environment().
        Process,
        /// A method of the "org.freedesktop.Application" interface on the session bus:
        /// busName(), objectPath(), method(), platformData().
        DBusActivation,
    };

    /// An empty command: a process without program or arguments, not started.
    MoxLaunchCommand();
    /// Shares @p other's data until one of the two is changed.
    MoxLaunchCommand(const MoxLaunchCommand &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxLaunchCommand(MoxLaunchCommand &&other) noexcept;
    /// Shares @p other's data until one of the two is changed.
    MoxLaunchCommand &operator=(const MoxLaunchCommand &other);
    /// Takes @p other's data; @p other may only be assigned to or destroyed afterwards.
    MoxLaunchCommand &operator=(MoxLaunchCommand &&other) noexcept;
    /// Releases this copy's share of the data.
    ~MoxLaunchCommand();

    /// Whether the command starts a process or calls the application over the bus.
    Kind kind() const;
    /// The application started.
    MoxServicePtr service() const;
    /// The desktop action started ("new-window"); empty for the application's main command.
    QString actionName() const;
    /// The files and URLs this command passes on, in the order given; empty when none.
    /// A local file is a "file:" URL here, whatever the command line receives.
    QList<QUrl> urls() const;

    /// The absolute path of the program executed: the terminal emulator for an
    /// application that runs in a terminal. Empty for a D-Bus activation.
    QString program() const;
    /// The whole argument vector, its first element the program as the desktop file
    /// (or the terminal's name) writes it. Empty for a D-Bus activation.
    QStringList arguments() const;
    /// The directory the process starts in (the desktop file's "Path"); empty when the
    /// process starts in the caller's current directory.
    QString workingDirectory() const;
    /// The terminal emulator's path when the application runs in one; empty otherwise.
    QString terminal() const;
    /// The variables ("NAME=value") the process gets beyond the launcher's environment:
    /// the startup notification id and activation token, when they are passed on.
    QStringList environment() const;

    /// The application's well-known bus name ("org.example.Viewer"); empty for a process.
    QString busName() const;
    /// The application's object path ("/org/example/Viewer"); empty for a process.
    QString objectPath() const;
    /// "Activate", "Open" (with urls() as URI strings) or "ActivateAction" (with
    /// actionName()); empty for a process.
    QString method() const;
    /// The platform data of the call: "desktop-startup-id" and "activation-token" when
    /// the caller gave them. Empty for a process.
    QVariantMap platformData() const;

    /// Whether the command was carried out: the process was executed, or the application
    /// answered the call. False in a dry run and when it failed.
    bool isStarted() const;
    /// The id of the started process, or of the process that answered the bus call; 0
    /// when not started (or, for a bus call, when the bus does not say).
    qint64 processId() const;
    /// Why the command could not be carried out; empty when it was, or was not tried.
    QString errorString() const;

private:
    friend class MoxApplicationLauncher;
    friend class MoxLaunchCommandPrivate;
    QSharedDataPointer<MoxLaunchCommandPrivate> d;
};

#endif
