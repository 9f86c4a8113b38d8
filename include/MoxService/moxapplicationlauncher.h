#ifndef MOXAPPLICATIONLAUNCHER_H
#define MOXAPPLICATIONLAUNCHER_H

#include "moxlaunchresult.h"
#include "moxservice.h"
#include "moxservice_export.h"

#include <QList>
#include <QProcessEnvironment>
#include <QSharedDataPointer>
#include <QString>
#include <QUrl>

class MoxApplicationLauncherPrivate;

/**
 * Starts applications as their desktop files say, with files and URLs, and opens files
 * and URLs with their preferred applications.
 *
 * launch() starts the launcher's service (or one of its desktop actions):
 * - The Exec line is split into arguments at unquoted spaces; an argument with a
 *   reserved character is quoted as a whole in double quotes, in which a backslash
 *   escapes '"', '`', '$' and '\'. Field codes: %f a file, %F files, %u a URL, %U URLs,
 *   %i "--icon" and the icon (nothing without one), %c the name in the user's language,
 *   %k the desktop file's path, %% a percent sign; the deprecated %d %D %n %N %v %m are
 *   removed. %f, %u, %c and %k may stand inside a longer argument ("--file=%f"); %F,
 *   %U and %i stand alone; no field code but %% stands in quotes or in the program
 *   name, and a line holds at most one of %f %F %u %U. A line that breaks these rules
 *   starts nothing: the error names the application and the reason.
 * - %f and %F receive local paths, %u and %U URLs ("file:" URLs for local files). %f and
 *   %u start one process per file or URL, %F and %U one for all. A line without a field
 *   code receives the files as a trailing %f would. A local file is a "file:" URL
 *   without a host or with "localhost" (in any case) and an absolute path: %f gets the
 *   percent-decoded path whole, %u the URL without its host, its path, query and
 *   fragment as they were. A URL without a local file is not passed to %f or %F (see
 *   MoxLaunchResult::skippedUrls()), and neither is a path that holds a NUL or is not
 *   UTF-8, which no argument carries unchanged; when nothing else is given, the launch
 *   is refused.
 * - A process is executed directly with its argument vector, never through a shell, so
 *   no file name or URL changes what runs. It starts in its own session, detached from
 *   the caller (no zombie is left), with standard input from /dev/null, none of the
 *   caller's other descriptors, and the working directory of the "Path" key. A program
 *   that is not found or cannot be executed is an error with the reason.
 * - "Terminal=true" runs the command in a terminal emulator: $TERMINAL, then
 *   x-terminal-emulator, then the common ones (gnome-terminal, mate-terminal,
 *   xfce4-terminal, tilix, konsole, nxterm, color-xterm, rxvt, dtterm, xterm) found
 *   in PATH, with the desktop file's TerminalOptions before the command.
 * - The startup id and activation token given to the launcher reach the process (as
 *   DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN) only when the desktop file declares
 *   "StartupNotify=true"; otherwise both variables are removed from its environment.
 * - A "DBusActivatable=true" application whose desktop file id is a bus name is called
 *   on the session bus ("org.freedesktop.Application": Activate, Open with the URLs,
 *   ActivateAction for an action; the platform data carries the startup id and the
 *   activation token) and the call waits for its answer (at most 25 seconds). When
 *   no session bus is reachable it is started from its Exec line instead, and so is a
 *   service read from a desktop file outside the registry, which has no desktop file id.
 *
 * open() finds the type of each file (the MIME database, by name and content) and URL
 * ("x-scheme-handler/<scheme>"), takes each type's preferred application, and launches
 * each application once with its files and URLs, in the order they were first given.
 *
 * Both check everything before they start anything (see MoxLaunchResult). The
 * settings (startup id, token, environment, dry run) apply to both.
 *
 * A value class with implicit sharing. Any thread may launch; the lookups use the
 * calling thread's database, and D-Bus activation needs a QCoreApplication.
 */
class MOXSERVICE_EXPORT MoxApplicationLauncher
{
public:
    /// A launcher without an application, for open().
    MoxApplicationLauncher();
    /// A launcher for @p service's main command, or for its desktop action @p actionName.
    explicit MoxApplicationLauncher(const MoxServicePtr &service, const QString &actionName = QString());
    /// Shares @p other's settings until one of the two is changed.
    MoxApplicationLauncher(const MoxApplicationLauncher &other);
    /// Takes @p other's settings; @p other may only be assigned to or destroyed afterwards.
    MoxApplicationLauncher(MoxApplicationLauncher &&other) noexcept;
    /// Shares @p other's settings until one of the two is changed.
    MoxApplicationLauncher &operator=(const MoxApplicationLauncher &other);
    /// Takes @p other's settings; @p other may only be assigned to or destroyed afterwards.
    MoxApplicationLauncher &operator=(MoxApplicationLauncher &&other) noexcept;
    /// Releases this copy's share of the settings.
    ~MoxApplicationLauncher();

    /// The application launch() starts; null when none.
    MoxServicePtr service() const;
    void setService(const MoxServicePtr &service);
    /// The desktop action launch() starts (its "Desktop Action" group name); empty for
    /// the application's main command.
    QString actionName() const;
    void setActionName(const QString &actionName);

    /// The startup notification id to pass on (for DESKTOP_STARTUP_ID and the
    /// "desktop-startup-id" platform data); empty when none.
    QString startupId() const;
    void setStartupId(const QString &startupId);
    /// The activation token to pass on (for XDG_ACTIVATION_TOKEN and the
    /// "activation-token" platform data); empty when none.
    QString activationToken() const;
    void setActivationToken(const QString &token);

    /**
     * The environment of the started processes. It also gives the PATH in which
     * programs and terminals are looked up, $TERMINAL, and the session bus address
     * (DBUS_SESSION_BUS_ADDRESS, else "$XDG_RUNTIME_DIR/bus"). By default the calling
     * process's environment at the time of the launch.
     */
    QProcessEnvironment processEnvironment() const;
    void setProcessEnvironment(const QProcessEnvironment &environment);

    /// Whether launch() and open() only work out what they would start. A dry run
    /// looks programs and terminals up and connects to the session bus, but starts
    /// and calls nothing.
    bool isDryRun() const;
    void setDryRun(bool dryRun);

    /**
     * Starts the application (or its action) with @p urls: local files as "file:" URLs
     * (or absolute paths without a scheme and without a host), other URLs as they are.
     * An error when the launcher has no valid service or the service has no such action.
     */
    MoxLaunchResult launch(const QList<QUrl> &urls = QList<QUrl>()) const;

    /**
     * Opens @p urls with the preferred application of each one's type; the launcher's
     * own service and action are not used. A file that does not exist, a type without
     * an application, and an application that cannot take its files start nothing.
     * An empty list is an error.
     */
    MoxLaunchResult open(const QList<QUrl> &urls) const;

    /**
     * The type open() uses for @p url: a local file's MIME type by name and content
     * (a directory is "inode/directory"), "x-scheme-handler/<scheme>" for another URL.
     * Empty for a local file that does not exist and for a URL without a scheme.
     */
    static QString mimeTypeForUrl(const QUrl &url);

    /**
     * A command-line argument as a URL: an absolute path or a path relative to
     * @p workingDirectory (the current directory when empty) becomes a "file:" URL,
     * an argument that begins with a scheme ("https:", "mailto:", "file:") is that URL.
     * Invalid for an empty argument.
     */
    static QUrl urlFromArgument(const QString &argument, const QString &workingDirectory = QString());

private:
    QSharedDataPointer<MoxApplicationLauncherPrivate> d;
};

#endif
