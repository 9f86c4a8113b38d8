// The commands that start something or look at files: launch, open and type.

#include "moxappscommands.h"

#include "moxappsoutput.h"
#include "moxappsregistry.h"

#include <MoxService/moxapplicationlauncher.h>
#include <MoxService/moxlaunchcommand.h>
#include <MoxService/moxlaunchresult.h>
#include <MoxService/moxservice.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace MoxApps
{

namespace
{
// Lets an answer keep its key when there is no value, so a JSON reader finds null instead of an
// empty string.
QJsonValue stringOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QStringList urlStrings(const QList<QUrl> &urls)
{
    QStringList list;
    for (const QUrl &url : urls) {
        list.append(url.toString(QUrl::FullyEncoded));
    }
    return list;
}

// An argument as a person would type it again in a shell.
QString shellWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(text).hasMatch()) {
        return text;
    }
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'. The pattern needs at least one
    // character, so an empty argument also gets here and shows as ''.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

QString shellLine(const QStringList &arguments)
{
    QStringList words;
    for (const QString &argument : arguments) {
        words.append(shellWord(argument));
    }
    return words.join(QLatin1Char(' '));
}

QString serviceLabel(const MoxServicePtr &service)
{
    return QStringLiteral("%1 (%2)").arg(service->name(), service->storageId());
}

// Both kinds of command fill the same set of keys, and text that is empty for a command turns into
// null. A reader can tell the kinds apart by "kind" instead of testing which keys exist.
QJsonObject commandJson(const MoxLaunchCommand &command)
{
    const bool process = command.kind() == MoxLaunchCommand::Process;
    QJsonObject platformData;
    const QVariantMap data = command.platformData();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        // Values are flattened to strings; a variant that has no string form ends up as an empty
        // one.
        platformData.insert(it.key(), it.value().toString());
    }
    return QJsonObject{
        {QStringLiteral("application"), serviceSummary(command.service())},
        {QStringLiteral("action"), stringOrNull(command.actionName())},
        {QStringLiteral("kind"), process ? QStringLiteral("process") : QStringLiteral("dbus")},
        {QStringLiteral("urls"), QJsonArray::fromStringList(urlStrings(command.urls()))},
        {QStringLiteral("program"), stringOrNull(command.program())},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(command.arguments())},
        {QStringLiteral("workingDirectory"), stringOrNull(command.workingDirectory())},
        {QStringLiteral("terminal"), stringOrNull(command.terminal())},
        {QStringLiteral("environment"), QJsonArray::fromStringList(command.environment())},
        {QStringLiteral("busName"), stringOrNull(command.busName())},
        {QStringLiteral("objectPath"), stringOrNull(command.objectPath())},
        {QStringLiteral("method"), stringOrNull(command.method())},
        {QStringLiteral("platformData"), platformData},
        {QStringLiteral("started"), command.isStarted()},
        {QStringLiteral("processId"), command.processId() > 0 ? QJsonValue(command.processId()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("error"), stringOrNull(command.errorString())},
    };
}

QString commandText(const MoxLaunchCommand &command, bool dryRun)
{
    // The dry run is tested first, so its state reads "Would start" whatever isStarted() says.
    const QString state = dryRun ? QStringLiteral("Would start") : command.isStarted() ? QStringLiteral("Started") : QStringLiteral("Not started");
    // Actions are often absent; the blank value is dropped by labelled() at the end, so no test is
    // needed here or for the other optional lines.
    QList<QPair<QString, QString>> lines{{state, serviceLabel(command.service())}, {QStringLiteral("Action"), command.actionName()}};
    if (command.kind() == MoxLaunchCommand::Process) {
        // The command line comes from arguments() alone, quoted word by word; program() is shown
        // separately and is not put in front of it.
        lines += {
            {QStringLiteral("Command"), shellLine(command.arguments())},
            {QStringLiteral("Program"), command.program()},
            {QStringLiteral("Directory"), command.workingDirectory()},
            {QStringLiteral("Terminal"), command.terminal()},
            {QStringLiteral("Environment"), command.environment().join(QLatin1Char(' '))},
        };
    } else {
        QStringList data;
        const QVariantMap platformData = command.platformData();
        for (auto it = platformData.cbegin(); it != platformData.cend(); ++it) {
            data.append(it.key() + QLatin1Char('=') + it.value().toString());
        }
        lines += {
            {QStringLiteral("D-Bus call"), QStringLiteral("%1 on %2 at %3").arg(command.method(), command.busName(), command.objectPath())},
            {QStringLiteral("URIs"), urlStrings(command.urls()).join(QLatin1Char(' '))},
            {QStringLiteral("Platform data"), data.join(QLatin1Char(' '))},
        };
    }
    // A process id of 0 or less means there is none to show, and the empty string makes the line
    // disappear.
    lines.append({QStringLiteral("Process"), command.processId() > 0 ? QString::number(command.processId()) : QString()});
    return labelled(lines, true);
}

// Prints what a launch or an opening did (or would do) and gives the exit status.
int report(const Options &options, QJsonObject answer, const MoxLaunchResult &result)
{
    // JSON and text are both collected in one loop, and the output format is chosen afterwards.
    QJsonArray commands;
    QStringList blocks;
    for (const MoxLaunchCommand &command : result.commands()) {
        commands.append(commandJson(command));
        blocks.append(commandText(command, result.isDryRun()));
    }
    const QStringList skipped = urlStrings(result.skippedUrls());
    if (options.json) {
        answer.insert(QStringLiteral("dryRun"), result.isDryRun());
        // True only for a real launch that succeeded: a dry run that went well has no error, yet
        // reports false here.
        answer.insert(QStringLiteral("started"), result.isOk() && !result.isDryRun());
        answer.insert(QStringLiteral("error"), stringOrNull(result.errorString()));
        answer.insert(QStringLiteral("commands"), commands);
        answer.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
        printJson(answer);
    } else if (!blocks.isEmpty()) {
        // Each block already ends with a line break, so joining with one more leaves an empty line
        // between two commands.
        QString text = blocks.join(QLatin1Char('\n'));
        if (!skipped.isEmpty()) {
            text += QStringLiteral("\nNot passed (no local file):  %1\n").arg(skipped.join(QLatin1Char(' ')));
        }
        printOut(text);
    }
    if (!result.isOk()) {
        // The error goes to standard error even when the JSON already carries it, which keeps
        // standard output parseable.
        printError(result.errorString());
        return ExitNothing;
    }
    return ExitFound;
}

// The list keeps the order and number of the arguments, one URL for each.
QList<QUrl> urlsOf(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        urls.append(MoxApplicationLauncher::urlFromArgument(argument));
    }
    return urls;
}

// Shared by launch and open, so that both treat a dry run and the startup ids alike. An unset
// variable is passed on as an empty string.
MoxApplicationLauncher configured(const Options &options)
{
    MoxApplicationLauncher launcher;
    launcher.setDryRun(options.dryRun);
    // What this program was started with is the caller's id for what it starts.
    launcher.setStartupId(qEnvironmentVariable("DESKTOP_STARTUP_ID"));
    launcher.setActivationToken(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"));
    return launcher;
}
}

int runLaunch(const Options &options, const QString &application, const QStringList &arguments)
{
    QStringList candidates;
    MoxServicePtr service = findService(application, &candidates);
    // Any desktop file may be started, also one the registry does not hold.
    const QFileInfo file(application);
    // The registry's match wins; a path is tried only when the lookup gave nothing, and it must be
    // an existing file with the ".desktop" suffix.
    if (!service && file.isFile() && application.endsWith(QLatin1String(".desktop"))) {
        service = new MoxService(file.absoluteFilePath());
        if (!service->isValid()) {
            // Back to null, so the failure branch below handles it. Clearing the candidates keeps
            // the message about this file instead of about an ambiguous name.
            service.reset();
            candidates.clear();
        }
    }
    // Built before the service is known to exist, so success and failure begin with the same keys;
    // "application" is null when nothing was found.
    QJsonObject answer{
        {QStringLiteral("query"), application},
        {QStringLiteral("application"), service ? QJsonValue(serviceSummary(service)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("action"), stringOrNull(options.action)},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
    };
    if (!service) {
        // These are the keys report() would have added, with "error" following once the message is
        // known. A reader therefore finds the same shape whether or not the launcher was reached.
        if (options.json) {
            answer.insert(QStringLiteral("dryRun"), options.dryRun);
            answer.insert(QStringLiteral("started"), false);
            answer.insert(QStringLiteral("commands"), QJsonArray());
            answer.insert(QStringLiteral("skipped"), QJsonArray());
        }
        QString message;
        // Order matters: several candidates mean an ambiguous name, then an existing file means it
        // was unsuitable, and what remains is an unknown name.
        if (candidates.size() > 1) {
            message = QStringLiteral("\"%1\" could be any of %2; name one by its storage id").arg(application, candidates.join(QStringLiteral(", ")));
        } else if (file.isFile()) {
            message = QStringLiteral("%1 is not the desktop file of an application that can start").arg(application);
        } else {
            message = QStringLiteral("no application \"%1\" in the registry").arg(application);
        }
        if (options.json) {
            answer.insert(QStringLiteral("error"), message);
            printJson(answer);
        }
        printError(message);
        return ExitNothing;
    }
    MoxApplicationLauncher launcher = configured(options);
    launcher.setService(service);
    launcher.setActionName(options.action);
    return report(options, answer, launcher.launch(urlsOf(arguments)));
}

// No service is set on the launcher, so choosing the application is left to open(); an action
// given in the options has no effect here.
int runOpen(const Options &options, const QStringList &arguments)
{
    const QJsonObject answer{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    return report(options, answer, configured(options).open(urlsOf(arguments)));
}

// One bad argument does not stop the others. For two arguments of which one has no type, the table
// shows one row, the error names the other and the status is ExitNothing.
int runType(const Options &options, const QStringList &arguments)
{
    QJsonArray files;
    Table table({QStringLiteral("FILE"), QStringLiteral("MIME TYPE")});
    QStringList missing;
    for (const QString &argument : arguments) {
        const QUrl url = MoxApplicationLauncher::urlFromArgument(argument);
        const QString type = MoxApplicationLauncher::mimeTypeForUrl(url);
        files.append(QJsonObject{
            {QStringLiteral("query"), argument},
            {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
            {QStringLiteral("mimeType"), stringOrNull(type)},
        });
        // An empty type is what counts as a missing file. The JSON list still holds the argument
        // with a null type, while the table leaves it out.
        if (type.isEmpty()) {
            missing.append(argument);
        } else {
            table.addRow({argument, type});
        }
    }
    if (options.json) {
        printJson(QJsonObject{{QStringLiteral("files"), files}});
    } else if (!table.isEmpty()) {
        printOut(table.render());
    }
    if (!missing.isEmpty()) {
        printError(QStringLiteral("no such file: %1").arg(missing.join(QStringLiteral(", "))));
        return ExitNothing;
    }
    return ExitFound;
}

}
