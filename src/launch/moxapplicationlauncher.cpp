/*
 * Turns an application and its URLs into started processes or D-Bus calls. launch() uses the
 * service and action set on the object, while open() finds the preferred application for each URL
 * and groups the URLs by application. Both normalise the URLs, fill one Plan through planService()
 * and hand it to finish(), which runs it when there are no errors and no dry run was asked for. A
 * Session made at the start of each call fixes the environment and startup ids, and its bus
 * connection serves both planning and running.
 */
#include "moxapplicationlauncher.h"

#include "moxapplicationtrader.h"
#include "moxdbusactivation_p.h"
#include "moxexecline_p.h"
#include "moxlaunchcommand_p.h"
#include "moxprocessstarter_p.h"
#include "moxserviceaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <memory>

// A launch runs in two passes: every command is worked out first (Exec line, program,
// working directory, terminal, bus), and only when all of them can be carried out is
// any of them started. A broken desktop file or a missing program therefore never
// leaves half of what was asked running.

class MoxApplicationLauncherPrivate : public QSharedData
{
public:
    MoxServicePtr service;
    // Empty stands for the application itself; any other value is looked up by planService() among
    // the service's actions.
    QString actionName;
    QString startupId;
    QString activationToken;
    // The inheriting form holds no variables of its own, so makeSession() swaps it for a snapshot
    // of the system environment before anything is looked up in it.
    QProcessEnvironment environment{QProcessEnvironment::InheritFromParent};
    // A dry run still plans in full, file checks and bus connection included; finish() then leaves
    // out run().
    bool dryRun = false;
};

namespace
{
const QLatin1String startupIdVariable("DESKTOP_STARTUP_ID");
const QLatin1String activationTokenVariable("XDG_ACTIVATION_TOKEN");

struct KnownTerminal {
    const char *name;
    const char *execArgument;
};

// After $TERMINAL and the distribution's choice, the terminals commonly installed,
// each with the option after which it takes the command and its arguments.
const KnownTerminal knownTerminals[] = {
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"mate-terminal", "-x"},
    {"xfce4-terminal", "-x"},
    {"tilix", "-e"},
    {"konsole", "-e"},
    {"nxterm", "-e"},
    {"color-xterm", "-e"},
    {"rxvt", "-e"},
    {"dtterm", "-e"},
    {"xterm", "-e"},
};

// What one launch() or open() call shares: the environment, and the bus connection
// once one is needed.
struct Session {
    QProcessEnvironment environment;
    QString startupId;
    QString activationToken;
    // Null until sessionBus() is first called. A failed connection is kept too, so later
    // applications in the same call see that failure without a second attempt.
    std::unique_ptr<MoxDBusActivation::Bus> bus;

    MoxDBusActivation::Bus *sessionBus()
    {
        if (!bus) {
            bus = std::make_unique<MoxDBusActivation::Bus>(MoxDBusActivation::sessionBusAddress(environment));
        }
        return bus.get();
    }
};

// Gathers the planning results of one call, over several applications for open(). A single entry
// in errors keeps all commands from starting, while skipped holds URLs left out without stopping
// the launch.
struct Plan {
    QList<MoxLaunchCommand> commands;
    QList<QUrl> skipped;
    QStringList errors;
};

// Names the application in messages as "Name (id)", the id being the storage id or else the entry
// path; with neither, the name stands alone.
QString applicationLabel(const MoxServicePtr &service)
{
    const QString id = service->storageId().isEmpty() ? service->entryPath() : service->storageId();
    if (id.isEmpty()) {
        return service->name();
    }
    return QStringLiteral("%1 (%2)").arg(service->name(), id);
}

// Paths here are file system paths only: QDir would take ":name" for a resource.
bool isAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/'));
}

// cleanPath() folds ".", ".." and doubled slashes in the text alone: "/opt/app" and "../bin/x"
// give "/opt/bin/x" without a look at the disk.
QString joinedPath(const QString &base, const QString &relative)
{
    return QDir::cleanPath(base + QLatin1Char('/') + relative);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString urlText(const QUrl &url)
{
    const QString path = MoxExecLine::localPath(url);
    return path.isEmpty() ? url.toString(QUrl::FullyEncoded) : path;
}

// A URL without a scheme as the "file:" URL of its path, when it is an absolute path and
// nothing else: a host ("//elsewhere/a") would be dropped. Empty otherwise.
QUrl fileUrlOfPath(const QUrl &url)
{
    if (!url.authority().isEmpty() || !isAbsolute(url.path())) {
        return QUrl();
    }
    QUrl file = url;
    file.setScheme(QStringLiteral("file"));
    // An empty authority said outright: a path that begins with "//" needs one.
    file.setAuthority(QLatin1String(""));
    return file;
}

// A local file as a "file:" URL; a URL without a scheme only when it is an absolute path.
QUrl normalisedUrl(const QUrl &url, QString *error)
{
    if (url.isEmpty() || !url.isValid()) {
        *error = QStringLiteral("%1 is not a valid URL").arg(quoted(url.toString()));
        return QUrl();
    }
    if (url.scheme().isEmpty()) {
        const QUrl file = fileUrlOfPath(url);
        if (file.isEmpty()) {
            *error = QStringLiteral("%1 is neither an absolute path nor a URL").arg(quoted(url.toString()));
            return QUrl();
        }
        return MoxExecLine::normalisedUrl(file);
    }
    return MoxExecLine::normalisedUrl(url);
}

// An unset PATH gets a default list, but one that is set and empty splits into a single empty
// entry and so means ".". For example "/bin::/opt" gives "/bin", "." and "/opt".
QStringList searchPath(const QProcessEnvironment &environment)
{
    const QString path = environment.contains(QStringLiteral("PATH")) ? environment.value(QStringLiteral("PATH"))
                                                                      : QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    QStringList dirs;
    for (const QString &dir : path.split(QLatin1Char(':'))) {
        // An empty entry is the current directory, as for execvp().
        dirs.append(dir.isEmpty() ? QStringLiteral(".") : dir);
    }
    return dirs;
}

// The program to execute for @p name: a path (relative ones to the working directory)
// or a name looked up in the environment's PATH. Empty with @p error when none.
QString resolveProgram(const QString &name, const QProcessEnvironment &environment, const QString &workingDirectory, QString *error)
{
    // A slash rules out the PATH search. With the working directory "/opt/app", "bin/run" resolves
    // to "/opt/app/bin/run"; the launcher's current directory stands in when no working directory
    // is given.
    if (name.contains(QLatin1Char('/'))) {
        const QString path = isAbsolute(name) ? name : joinedPath(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory, name);
        const QFileInfo info(path);
        if (!info.exists()) {
            *error = QStringLiteral("the program %1 does not exist").arg(path);
            return QString();
        }
        // Directories usually carry the execute permission, so isExecutable() alone would let one
        // through.
        if (info.isDir() || !info.isExecutable()) {
            *error = QStringLiteral("the program %1 is not executable").arg(path);
            return QString();
        }
        return path;
    }
    const QStringList dirs = searchPath(environment);
    for (const QString &dir : dirs) {
        // Relative PATH entries are made absolute against the launcher's current directory, not
        // the application's working directory, so the path found still names the same file when
        // the process starts elsewhere.
        const QFileInfo info(joinedPath(isAbsolute(dir) ? dir : joinedPath(QDir::currentPath(), dir), name));
        // A match that is a directory or not executable does not end the search, since a later
        // entry may hold a usable program.
        if (info.isFile() && info.isExecutable()) {
            return info.filePath();
        }
    }
    *error = QStringLiteral("the program %1 is not found in PATH").arg(quoted(name));
    return QString();
}

struct Terminal {
    QString name;
    QString path;
    QString execArgument;
};

// Tries $TERMINAL, then the table in its order, and takes the first that resolveProgram() finds.
// An empty path in the result means none was found, and the error then lists what was tried.
Terminal findTerminal(const QProcessEnvironment &environment, QString *error)
{
    QStringList tried;
    // Matches by file name, so "/usr/bin/xfce4-terminal" gets "-x" just as the bare name does. A
    // terminal not in the table is assumed to take "-e".
    const auto argumentFor = [](const QString &name) {
        const QString base = QFileInfo(name).fileName();
        for (const KnownTerminal &known : knownTerminals) {
            if (base == QLatin1String(known.name)) {
                return QString::fromLatin1(known.execArgument);
            }
        }
        return QStringLiteral("-e");
    };
    // The whole trimmed value counts as one program name or path; options written after the name
    // are not split off.
    const QString chosen = environment.value(QStringLiteral("TERMINAL")).trimmed();
    if (!chosen.isEmpty()) {
        QString ignored;
        const QString path = resolveProgram(chosen, environment, QString(), &ignored);
        if (!path.isEmpty()) {
            return Terminal{chosen, path, argumentFor(chosen)};
        }
        // An unusable $TERMINAL is no error by itself. It is noted for the final message and the
        // search goes on with the table.
        tried.append(QStringLiteral("$TERMINAL (%1)").arg(chosen));
    }
    for (const KnownTerminal &known : knownTerminals) {
        QString ignored;
        const QString name = QString::fromLatin1(known.name);
        const QString path = resolveProgram(name, environment, QString(), &ignored);
        if (!path.isEmpty()) {
            return Terminal{name, path, QString::fromLatin1(known.execArgument)};
        }
        tried.append(name);
    }
    *error = QStringLiteral("no terminal emulator was found (tried %1 in PATH)").arg(tried.join(QStringLiteral(", ")));
    return Terminal();
}

bool declaresDBusActivation(const MoxServicePtr &service)
{
    // An invalid value means the key is not declared, which counts as false.
    const QVariant value = service->property(QStringLiteral("DBusActivatable"), QMetaType::Bool);
    return value.isValid() && value.toBool();
}

// The desktop file id without ".desktop": the bus name of an activatable application.
// Only a file of an applications directory has an id; one read from elsewhere has none.
QString applicationId(const MoxServicePtr &service)
{
    // ".desktop" has 8 characters: "org.example.App.desktop" gives "org.example.App".
    const QString menuId = service->menuId();
    return menuId.endsWith(QLatin1String(".desktop")) ? menuId.chopped(8) : QString();
}

// Plans one application: appends either its commands or one error to the plan. D-Bus activation
// comes first; the Exec line is used when activation is not declared, the id is no bus name or no
// bus is reachable. Commands are appended after the last check that can fail, so an early return
// leaves none of this application's behind.
void planService(Session &session, const MoxServicePtr &service, const QString &actionName, const QList<QUrl> &urls, Plan *plan)
{
    if (!service || !service->isValid()) {
        plan->errors.append(QStringLiteral("no application to launch"));
        return;
    }
    QString label = applicationLabel(service);
    QString exec = service->exec();
    if (!actionName.isEmpty()) {
        const QList<MoxServiceAction> actions = service->actions();
        // Separators sit in the same list as the actions and cannot be launched, so they are
        // passed over whatever their name.
        const auto found = std::find_if(actions.cbegin(), actions.cend(), [&](const MoxServiceAction &action) {
            return !action.isSeparator() && action.name() == actionName;
        });
        if (found == actions.cend()) {
            plan->errors.append(QStringLiteral("%1 has no action %2").arg(label, quoted(actionName)));
            return;
        }
        // From here on the action's Exec line replaces the application's, while icon, working
        // directory and terminal setting still come from the service.
        exec = found->exec();
        label += QStringLiteral(", action ") + quoted(actionName);
    }

    // Fills in what both kinds of command share; the D-Bus and process branches add the rest.
    const auto command = [&](MoxLaunchCommand::Kind kind, const QList<QUrl> &given) {
        MoxLaunchCommand result;
        MoxLaunchCommandPrivate *d = MoxLaunchCommandPrivate::get(result);
        d->kind = kind;
        d->service = service;
        d->actionName = actionName;
        d->urls = given;
        return result;
    };

    const QString id = applicationId(service);
    // A declared activation needs an id that can be a bus name. "org.example.App" qualifies, while
    // "editor" has one element and falls through to the Exec line.
    if (declaresDBusActivation(service) && MoxDBusActivation::isBusName(id)) {
        MoxDBusActivation::Bus *bus = session.sessionBus();
        if (bus->isConnected()) {
            // ActivateAction carries an action name and its parameters but no URIs, so the files
            // would be lost without a word.
            if (!actionName.isEmpty() && !urls.isEmpty()) {
                plan->errors.append(QStringLiteral("%1: an action activated over D-Bus takes no files or URLs").arg(label));
                return;
            }
            MoxLaunchCommand call = command(MoxLaunchCommand::DBusActivation, urls);
            MoxLaunchCommandPrivate *d = MoxLaunchCommandPrivate::get(call);
            d->busName = id;
            d->objectPath = MoxDBusActivation::objectPath(id);
            // An action wins over URLs here because the two together were refused above. run()
            // picks the arguments by this method name, so the strings must match there.
            d->method = !actionName.isEmpty() ? QStringLiteral("ActivateAction")
                : urls.isEmpty()              ? QStringLiteral("Activate")
                                              : QStringLiteral("Open");
            // Over D-Bus the ids travel in the platform data whenever they are set; StartupNotify
            // governs the process branch below.
            if (!session.startupId.isEmpty()) {
                d->platformData.insert(QStringLiteral("desktop-startup-id"), session.startupId);
            }
            if (!session.activationToken.isEmpty()) {
                d->platformData.insert(QStringLiteral("activation-token"), session.activationToken);
            }
            plan->commands.append(call);
            return;
        }
        // With an Exec line at hand an unreachable bus is no failure, and the application is
        // started as a plain process instead.
        if (exec.isEmpty()) {
            plan->errors.append(QStringLiteral("%1 is started over D-Bus, and no session bus is reachable (%2)").arg(label, bus->errorString()));
            return;
        }
    }

    if (exec.isEmpty()) {
        plan->errors.append(QStringLiteral("%1 has no Exec line").arg(label));
        return;
    }
    MoxExecLine line;
    if (!line.parse(exec)) {
        plan->errors.append(QStringLiteral("%1: the Exec line %2 is invalid: %3").arg(label, quoted(exec), line.errorString()));
        return;
    }
    const QString workingDirectory = service->workingDirectory();
    // Checked before the program is resolved, since a relative program path is looked up inside
    // this directory.
    if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir()) {
        plan->errors.append(QStringLiteral("%1: the working directory %2 does not exist").arg(label, workingDirectory));
        return;
    }
    QString error;
    // Resolved even when a terminal will run it, so that a missing program is reported here and
    // not inside a terminal window that closes at once.
    const QString program = resolveProgram(line.program(), session.environment, workingDirectory, &error);
    if (program.isEmpty()) {
        plan->errors.append(QStringLiteral("%1: %2").arg(label, error));
        return;
    }
    MoxExecLine::Context context;
    context.icon = service->icon();
    context.name = service->name();
    context.desktopFile = service->entryPath();
    // An error comes back when URLs were given and none of them can be passed. If some can, the
    // others end up in expansion.skipped and the launch goes on.
    const MoxExecLine::Expansion expansion = line.expand(urls, context);
    if (!expansion.error.isEmpty()) {
        plan->errors.append(QStringLiteral("%1: %2").arg(label, expansion.error));
        return;
    }

    // An empty path after this block means that no terminal is wanted, because a failed search
    // returns from within it.
    Terminal terminal;
    QStringList terminalOptions;
    if (service->terminal()) {
        terminal = findTerminal(session.environment, &error);
        if (terminal.path.isEmpty()) {
            plan->errors.append(QStringLiteral("%1 runs in a terminal, and %2").arg(label, error));
            return;
        }
        if (!MoxExecLine::splitArguments(service->terminalOptions(), &terminalOptions, &error)) {
            plan->errors.append(QStringLiteral("%1: the TerminalOptions %2 are invalid: %3").arg(label, quoted(service->terminalOptions()), error));
            return;
        }
    }

    QStringList environment;
    // An application that does not state StartupNotify counts as not supporting it and gets
    // neither variable.
    if (service->startupNotify().value_or(false)) {
        if (!session.startupId.isEmpty()) {
            environment.append(startupIdVariable + QLatin1Char('=') + session.startupId);
        }
        if (!session.activationToken.isEmpty()) {
            environment.append(activationTokenVariable + QLatin1Char('=') + session.activationToken);
        }
    }

    // One command for each process: an Exec line with %f and three files gives three invocations,
    // one with %F gives a single one.
    for (const MoxExecLine::Invocation &invocation : expansion.invocations) {
        MoxLaunchCommand process = command(MoxLaunchCommand::Process, invocation.urls);
        MoxLaunchCommandPrivate *d = MoxLaunchCommandPrivate::get(process);
        d->workingDirectory = workingDirectory;
        d->environment = environment;
        if (terminal.path.isEmpty()) {
            d->program = program;
            d->arguments = invocation.arguments;
        } else {
            d->program = terminal.path;
            d->terminal = terminal.path;
            // The first entry is the name the process sees as its own, argv[0], so the terminal's
            // name leads. With xterm, the options "-T Log" and the Exec line "top -d 5" the list
            // is xterm, -T, Log, -e, top, -d, 5.
            d->arguments = QStringList{terminal.name} + terminalOptions + QStringList{terminal.execArgument} + invocation.arguments;
        }
        plan->commands.append(process);
    }
    plan->skipped += expansion.skipped;
}

// The environment every process starts from: the launcher's, without the startup
// variables of the caller, which belong to the caller's own start.
QList<QByteArray> baseEnvironment(QProcessEnvironment environment)
{
    // Variables an application is meant to get are added again for each command in run(); removing
    // them here first keeps a name from appearing twice.
    environment.remove(startupIdVariable);
    environment.remove(activationTokenVariable);
    QList<QByteArray> entries;
    const QStringList list = environment.toStringList();
    for (const QString &entry : list) {
        entries.append(QFile::encodeName(entry));
    }
    return entries;
}

// Starts the commands in order and records the outcome in each. One failure does not stop the
// rest: its text goes into the command and into errors, and the loop carries on.
void run(Session &session, QList<MoxLaunchCommand> &commands, QStringList *errors)
{
    const QList<QByteArray> environment = baseEnvironment(session.environment);
    for (MoxLaunchCommand &command : commands) {
        MoxLaunchCommandPrivate *d = MoxLaunchCommandPrivate::get(command);
        const QString label = applicationLabel(d->service);
        if (d->kind == MoxLaunchCommand::DBusActivation) {
            QStringList uris;
            for (const QUrl &url : std::as_const(d->urls)) {
                uris.append(url.toString(QUrl::FullyEncoded));
            }
            QVariantList arguments;
            // The arguments must follow the interface's signatures: Open takes the URIs,
            // ActivateAction the name and a parameter list (empty here), and all three methods end
            // with the platform data.
            if (d->method == QLatin1String("Open")) {
                arguments << uris;
            } else if (d->method == QLatin1String("ActivateAction")) {
                arguments << d->actionName << QVariant(QVariantList());
            }
            arguments << d->platformData;
            // Returns the connection opened while planning, as a D-Bus command is planned only
            // when that connection was up. The call blocks, so later commands wait for its answer.
            const MoxDBusActivation::Bus::Answer answer = session.sessionBus()->call(d->busName, d->objectPath, d->method, arguments);
            d->started = answer.ok;
            d->processId = answer.processId;
            if (!answer.ok) {
                d->error = QStringLiteral("%1: the D-Bus call %2 on %3 failed: %4").arg(label, d->method, d->busName, answer.error);
            }
        } else {
            MoxProcessStarter::Request request;
            // Names and arguments become bytes in the file system's encoding, the form in which
            // the system takes them.
            request.program = QFile::encodeName(d->program);
            for (const QString &argument : std::as_const(d->arguments)) {
                request.arguments.append(QFile::encodeName(argument));
            }
            request.environment = environment;
            for (const QString &entry : std::as_const(d->environment)) {
                request.environment.append(QFile::encodeName(entry));
            }
            request.workingDirectory = QFile::encodeName(d->workingDirectory);
            const MoxProcessStarter::Result started = MoxProcessStarter::start(request);
            d->started = started.error.isEmpty();
            d->processId = started.processId;
            if (!d->started) {
                d->error = QStringLiteral("%1: %2").arg(label, started.error);
            }
        }
        if (!d->error.isEmpty()) {
            errors->append(d->error);
        }
    }
}

// Takes the settings once for each call, so planning and running see the same environment even if
// the launcher's own changes in between.
Session makeSession(const MoxApplicationLauncherPrivate *d)
{
    Session session;
    session.environment = d->environment.inheritsFromParent() ? QProcessEnvironment::systemEnvironment() : d->environment;
    session.startupId = d->startupId;
    session.activationToken = d->activationToken;
    return session;
}

MoxLaunchResult finish(Session &session, Plan &plan, bool dryRun)
{
    MoxLaunchResult result;
    MoxLaunchResultPrivate *r = MoxLaunchResultPrivate::get(result);
    r->dryRun = dryRun;
    // Returns the errors alone: commands and skipped stay empty, even if some applications had
    // been planned successfully.
    if (!plan.errors.isEmpty()) {
        r->errors = plan.errors;
        return result;
    }
    if (!dryRun) {
        run(session, plan.commands, &r->errors);
    }
    // Copied after run(), so that the commands carry their started state, process ids and errors.
    // In a dry run they keep their initial values.
    r->commands = plan.commands;
    r->skipped = plan.skipped;
    return result;
}
}

MoxApplicationLauncher::MoxApplicationLauncher()
    : d(new MoxApplicationLauncherPrivate)
{
}

MoxApplicationLauncher::MoxApplicationLauncher(const MoxServicePtr &service, const QString &actionName)
    : d(new MoxApplicationLauncherPrivate)
{
    d->service = service;
    d->actionName = actionName;
}

// Defaulted here, where the private class is complete, because copying or destroying the pointer
// to it needs its full definition.
MoxApplicationLauncher::MoxApplicationLauncher(const MoxApplicationLauncher &other) = default;
MoxApplicationLauncher::MoxApplicationLauncher(MoxApplicationLauncher &&other) noexcept = default;
MoxApplicationLauncher &MoxApplicationLauncher::operator=(const MoxApplicationLauncher &other) = default;
MoxApplicationLauncher &MoxApplicationLauncher::operator=(MoxApplicationLauncher &&other) noexcept = default;
MoxApplicationLauncher::~MoxApplicationLauncher() = default;

MoxServicePtr MoxApplicationLauncher::service() const
{
    return d->service;
}

void MoxApplicationLauncher::setService(const MoxServicePtr &service)
{
    d->service = service;
}

QString MoxApplicationLauncher::actionName() const
{
    return d->actionName;
}

void MoxApplicationLauncher::setActionName(const QString &actionName)
{
    d->actionName = actionName;
}

QString MoxApplicationLauncher::startupId() const
{
    return d->startupId;
}

void MoxApplicationLauncher::setStartupId(const QString &startupId)
{
    d->startupId = startupId;
}

QString MoxApplicationLauncher::activationToken() const
{
    return d->activationToken;
}

void MoxApplicationLauncher::setActivationToken(const QString &token)
{
    d->activationToken = token;
}

QProcessEnvironment MoxApplicationLauncher::processEnvironment() const
{
    // Answers with the variables actually in effect, so a launcher left at its default gives the
    // system environment and not an empty one.
    return d->environment.inheritsFromParent() ? QProcessEnvironment::systemEnvironment() : d->environment;
}

void MoxApplicationLauncher::setProcessEnvironment(const QProcessEnvironment &environment)
{
    d->environment = environment;
}

bool MoxApplicationLauncher::isDryRun() const
{
    return d->dryRun;
}

void MoxApplicationLauncher::setDryRun(bool dryRun)
{
    d->dryRun = dryRun;
}

// Checks all URLs before giving up, so one call reports each bad one. An empty list is allowed and
// starts the application without files.
MoxLaunchResult MoxApplicationLauncher::launch(const QList<QUrl> &urls) const
{
    Session session = makeSession(d.constData());
    Plan plan;
    QList<QUrl> normalised;
    for (const QUrl &url : urls) {
        QString error;
        const QUrl one = normalisedUrl(url, &error);
        if (one.isEmpty()) {
            plan.errors.append(error);
        } else {
            normalised.append(one);
        }
    }
    // Planning is left out after a bad URL; finish() then returns the collected errors.
    if (plan.errors.isEmpty()) {
        planService(session, d->service, d->actionName, normalised, &plan);
    }
    return finish(session, plan, d->dryRun);
}

// The service and action set on this object play no part here. For a.txt, b.png and c.txt with an
// editor and a viewer as preferred applications, the editor is planned with a.txt and c.txt, then
// the viewer with b.png.
MoxLaunchResult MoxApplicationLauncher::open(const QList<QUrl> &urls) const
{
    Session session = makeSession(d.constData());
    Plan plan;
    if (urls.isEmpty()) {
        plan.errors.append(QStringLiteral("nothing to open"));
        return finish(session, plan, d->dryRun);
    }
    // Each application once, with its arguments in the order given; applications in
    // the order of their first argument.
    QList<MoxServicePtr> applications;
    // Runs parallel to applications: groups.at(i) holds the URLs for applications.at(i), and
    // groupOf maps an application's key to that shared index.
    QList<QList<QUrl>> groups;
    QHash<QString, qsizetype> groupOf;
    for (const QUrl &url : urls) {
        QString error;
        const QUrl one = normalisedUrl(url, &error);
        if (one.isEmpty()) {
            plan.errors.append(error);
            continue;
        }
        const QString type = mimeTypeForUrl(one);
        if (type.isEmpty()) {
            plan.errors.append(QStringLiteral("no such file: %1").arg(urlText(one)));
            continue;
        }
        const MoxServicePtr service = MoxApplicationTrader::preferredService(type);
        if (!service) {
            plan.errors.append(QStringLiteral("no application opens %1, the type of %2").arg(type, urlText(one)));
            continue;
        }
        // Applications are compared by id and not by pointer, so two lookups that return separate
        // objects for one application still share a group.
        const QString key = service->storageId().isEmpty() ? service->entryPath() : service->storageId();
        const auto found = groupOf.constFind(key);
        if (found == groupOf.cend()) {
            // The size is read before the append below, which makes it the index of the new entry.
            groupOf.insert(key, applications.size());
            applications.append(service);
            groups.append({one});
        } else {
            groups[*found].append(one);
        }
    }
    // One URL that cannot be opened holds back all applications, so nothing is planned unless each
    // URL found one.
    if (plan.errors.isEmpty()) {
        for (qsizetype i = 0; i < applications.size(); ++i) {
            planService(session, applications.at(i), QString(), groups.at(i), &plan);
        }
    }
    return finish(session, plan, d->dryRun);
}

QString MoxApplicationLauncher::mimeTypeForUrl(const QUrl &url)
{
    const QString path = MoxExecLine::localPath(url.scheme().isEmpty() ? fileUrlOfPath(url) : url);
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        if (!info.exists()) {
            return QString();
        }
        return QMimeDatabase().mimeTypeForFile(info).name();
    }
    // A "file:" URL naming another host has no local path and lands here as
    // "x-scheme-handler/file".
    const QString scheme = url.scheme().toLower();
    return scheme.isEmpty() ? QString() : QStringLiteral("x-scheme-handler/") + scheme;
}

// Reads an argument as an absolute path, then as a URL, then as a path relative to the working
// directory. Whether a file exists is not checked. An empty argument gives an empty URL, which
// launch() and open() report as an error.
QUrl MoxApplicationLauncher::urlFromArgument(const QString &argument, const QString &workingDirectory)
{
    if (argument.isEmpty()) {
        return QUrl();
    }
    if (isAbsolute(argument)) {
        return QUrl::fromLocalFile(QDir::cleanPath(argument));
    }
    // "a:b" reads as a URL even if a file has that name; "./a:b" names the file, since a scheme
    // begins with a letter. Text that looks like a URL but is not valid falls through to the
    // relative path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (scheme.match(argument).hasMatch()) {
        const QUrl url(argument);
        if (url.isValid()) {
            return url;
        }
    }
    const QString base = workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory;
    return QUrl::fromLocalFile(joinedPath(base, argument));
}
