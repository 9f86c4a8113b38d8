// moxapps: asks the application registry from the command line what the library answers
// to programs: who opens a MIME type, the default application, one application's
// details, the list, a search, the menu, and the database's state; and starts
// applications, opens files and URLs, and tells files' types.

#include "moxappscommands.h"
#include "moxappsoutput.h"
#include "moxappsregistry.h"
#include "moxappswhy.h"

#include <MoxService/moxcadex.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>

namespace
{
struct Command {
    const char *name;
    int minArgs;
    int maxArgs; // -1: any number
    bool takesAll;
    bool takesCategory;
    bool takesFull;
    bool takesRaw = false;
    bool takesAction = false;
    bool takesDryRun = false;
};

const Command commands[] = {
    {"mime", 1, 1, false, false, false},
    {"default", 1, 2, false, false, false},
    {"show", 1, 1, false, false, false},
    {"list", 0, 0, true, true, false},
    {"search", 1, -1, true, false, false},
    {"menu", 0, 1, false, false, false, true},
    {"rebuild", 0, 0, false, false, true},
    {"status", 0, 0, false, false, false},
    {"why", 1, 2, false, false, false},
    {"launch", 1, -1, false, false, false, false, true, true},
    {"open", 1, -1, false, false, false, false, false, true},
    {"type", 1, -1, false, false, false},
};

const char description[] =
    "Asks the registry of installed applications.\n"
    "\n"
    "Commands:\n"
    "  mime TYPE|FILE       the applications that open TYPE (or FILE's type), best first\n"
    "  default TYPE [APP]   the preferred application of TYPE; with APP, make it the default\n"
    "  show APP             everything about one application\n"
    "  list                 all applications (--category C, --all)\n"
    "  search TEXT          applications whose name, generic name or keywords match TEXT (--all)\n"
    "  menu [PATH]          the application menu as a client shows it (--raw: as stored)\n"
    "  rebuild              build the database now (--full: reuse nothing)\n"
    "  status               the database's path, build time, counts and freshness\n"
    "  why APP|FILE         why an application or desktop file is not registered or not shown\n"
    "  why TYPE [APP]       why TYPE offers its applications in this order, and not others\n"
    "  launch APP [FILE|URL...]\n"
    "                       start APP with the files and URLs (--action NAME, --dry-run)\n"
    "  open FILE|URL...     open each with the preferred application of its type (--dry-run)\n"
    "  type FILE...         the MIME type of each file, by name and content\n"
    "\n"
    "APP is a storage id, desktop name, menu id or desktop file path.\n"
    "Exit status: 0 found (or started), 1 nothing found (or not started), 2 bad usage.";

int usageError(const QString &message)
{
    MoxApps::printError(message + QStringLiteral(" (see moxapps --help)"));
    return MoxApps::ExitUsage;
}

// The options of the command line; which commands take them is in the table above.
struct CommandLine {
    QCommandLineParser parser;
    // Made by the parser, so declared after it.
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Answer in JSON, for scripts.")};
    QCommandLineOption all{QStringLiteral("all"), QStringLiteral("list, search: include hidden entries.")};
    QCommandLineOption category{QStringLiteral("category"), QStringLiteral("list: only the category <category>."), QStringLiteral("category")};
    QCommandLineOption full{QStringLiteral("full"), QStringLiteral("rebuild: build from scratch, reusing nothing.")};
    QCommandLineOption action{QStringLiteral("action"), QStringLiteral("launch: start the desktop action <name>."), QStringLiteral("name")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("launch, open: show what would start (argument vectors, working directory, terminal), start nothing.")};
    QCommandLineOption raw{QStringLiteral("raw"), QStringLiteral("menu: the stored structure, nothing inlined or left out.")};
    QCommandLineOption verbose{QStringLiteral("verbose"), QStringLiteral("Show the library's own messages.")};

    CommandLine()
    {
        parser.setApplicationDescription(QString::fromLatin1(description));
        parser.addOptions({json, all, category, full, raw, action, dryRun, verbose});
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."),
                                     QStringLiteral("<command> [arguments]"));
    }
};

const Command *findCommand(const QString &name)
{
    const auto found = std::find_if(std::cbegin(commands), std::cend(commands), [&](const Command &command) {
        return name == QLatin1String(command.name);
    });
    return found == std::cend(commands) ? nullptr : found;
}

// What is wrong with the arguments and options given to @p command; empty when nothing.
QString misuse(const CommandLine &line, const Command &command, const QStringList &args)
{
    const QString name = QLatin1String(command.name);
    if (args.size() < command.minArgs) {
        return QStringLiteral("%1: missing argument").arg(name);
    }
    if (command.maxArgs >= 0 && args.size() > command.maxArgs) {
        return QStringLiteral("%1: too many arguments").arg(name);
    }
    for (const QString &arg : args) {
        if (arg.trimmed().isEmpty()) {
            return QStringLiteral("%1: empty argument").arg(name);
        }
    }
    const struct {
        const QCommandLineOption &option;
        bool Command::*applies;
    } limited[] = {
        {line.all, &Command::takesAll},
        {line.category, &Command::takesCategory},
        {line.full, &Command::takesFull},
        {line.raw, &Command::takesRaw},
        {line.action, &Command::takesAction},
        {line.dryRun, &Command::takesDryRun},
    };
    for (const auto &[option, applies] : limited) {
        if (line.parser.isSet(option) && !(command.*applies)) {
            return QStringLiteral("%1: --%2 does not apply").arg(name, option.names().constFirst());
        }
    }
    for (const QCommandLineOption *option : {&line.category, &line.action}) {
        if (line.parser.isSet(*option) && line.parser.value(*option).trimmed().isEmpty()) {
            return QStringLiteral("%1: empty --%2").arg(name, option->names().constFirst());
        }
    }
    return QString();
}

MoxApps::Options optionsOf(const CommandLine &line)
{
    MoxApps::Options options;
    options.json = line.parser.isSet(line.json);
    options.all = line.parser.isSet(line.all);
    options.full = line.parser.isSet(line.full);
    options.raw = line.parser.isSet(line.raw);
    options.category = line.parser.value(line.category);
    options.action = line.parser.value(line.action);
    options.dryRun = line.parser.isSet(line.dryRun);
    return options;
}

// The library names every bad desktop or menu file it meets; a command-line answer
// keeps standard error to its own one-line message unless asked for more.
void filterLibraryMessages(bool verbose)
{
    if (verbose) {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=true"));
    } else {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=false\ndefault.warning=false\ndefault.critical=false"));
    }
}

// The commands that only read, answered from the database as it is.
int runQuery(const QString &name, const MoxApps::Options &options, const QStringList &args)
{
    if (name == QLatin1String("mime")) {
        return MoxApps::runMime(options, args.at(0));
    }
    if (name == QLatin1String("default")) {
        return MoxApps::runDefault(options, args.at(0));
    }
    if (name == QLatin1String("show")) {
        return MoxApps::runShow(options, args.at(0));
    }
    if (name == QLatin1String("list")) {
        return MoxApps::runList(options);
    }
    if (name == QLatin1String("search")) {
        return MoxApps::runSearch(options, args.join(QLatin1Char(' ')));
    }
    if (name == QLatin1String("menu")) {
        return MoxApps::runMenu(options, args.value(0));
    }
    if (name == QLatin1String("why")) {
        return MoxApps::runWhy(options, args);
    }
    return MoxApps::runStatus(options);
}

// A database found damaged while answering is rebuilt by the library, but the answer in
// progress was read from the damaged file and the reader keeps it open. When the file
// was replaced during the query, the query runs once more on the new file and only that
// answer is printed.
int runQueryOnCurrentFile(const QString &name, const MoxApps::Options &options, const QStringList &args)
{
    MoxApps::holdOutput();
    const QList<MoxApps::FileStamp> beforeQuery = MoxApps::databaseStamps();
    int status = runQuery(name, options, args);
    const QList<MoxApps::FileStamp> afterQuery = MoxApps::databaseStamps();
    const bool existed = std::any_of(beforeQuery.cbegin(), beforeQuery.cend(), [](const MoxApps::FileStamp &stamp) {
        return stamp.exists;
    });
    if (existed && beforeQuery != afterQuery) {
        MoxApps::dropHeld();
        MoxCadex::clearCaches();
        status = runQuery(name, options, args);
    }
    MoxApps::flushHeld();
    return status;
}

int runCommand(const QString &name, MoxApps::Options options, const QStringList &args)
{
    // Only the state report tells whether the file was current when the command started.
    if (name == QLatin1String("status") || name == QLatin1String("rebuild")) {
        options.databaseAtStart = MoxApps::databaseStamps();
    }
    if (name == QLatin1String("default") && args.size() == 2) {
        return MoxApps::runSetDefault(options, args.at(0), args.at(1));
    }
    if (name == QLatin1String("rebuild")) {
        return MoxApps::runRebuild(options);
    }
    // What starts applications runs once: a second run would start them again.
    if (name == QLatin1String("launch")) {
        return MoxApps::runLaunch(options, args.at(0), args.mid(1));
    }
    if (name == QLatin1String("open")) {
        return MoxApps::runOpen(options, args);
    }
    if (name == QLatin1String("type")) {
        return MoxApps::runType(options, args);
    }
    return runQueryOnCurrentFile(name, options, args);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moxapps"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOXAPPS_VERSION));

    CommandLine line;
    if (!line.parser.parse(QCoreApplication::arguments())) {
        return usageError(line.parser.errorText());
    }
    // parse() leaves --help-all to the caller; the program has no further options to show.
    if (line.parser.isSet(line.help) || line.parser.isSet(QStringLiteral("help-all"))) {
        line.parser.showHelp(MoxApps::ExitFound);
    }
    if (line.parser.isSet(line.version)) {
        line.parser.showVersion();
    }
    filterLibraryMessages(line.parser.isSet(line.verbose));

    QStringList args = line.parser.positionalArguments();
    if (args.isEmpty()) {
        return usageError(QStringLiteral("no command given"));
    }
    const QString name = args.takeFirst();
    const Command *command = findCommand(name);
    if (!command) {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(name));
    }
    if (const QString error = misuse(line, *command, args); !error.isEmpty()) {
        return usageError(error);
    }
    return runCommand(name, optionsOf(line), args);
}
