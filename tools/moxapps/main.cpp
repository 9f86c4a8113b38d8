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
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moxapps"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOXAPPS_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Answer in JSON, for scripts."));
    const QCommandLineOption allOption(QStringLiteral("all"), QStringLiteral("list, search: include hidden entries."));
    const QCommandLineOption categoryOption(QStringLiteral("category"), QStringLiteral("list: only the category <category>."),
                                            QStringLiteral("category"));
    const QCommandLineOption fullOption(QStringLiteral("full"), QStringLiteral("rebuild: build from scratch, reusing nothing."));
    const QCommandLineOption actionOption(QStringLiteral("action"), QStringLiteral("launch: start the desktop action <name>."),
                                          QStringLiteral("name"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"),
                                          QStringLiteral("launch, open: show what would start (argument vectors, working directory, terminal), start nothing."));
    const QCommandLineOption rawOption(QStringLiteral("raw"), QStringLiteral("menu: the stored structure, nothing inlined or left out."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the library's own messages."));
    parser.addOptions({jsonOption, allOption, categoryOption, fullOption, rawOption, actionOption, dryRunOption, verboseOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."),
                                 QStringLiteral("<command> [arguments]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    // parse() leaves --help-all to the caller; the program has no further options to show.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        parser.showHelp(MoxApps::ExitFound);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }

    // The library names every bad desktop or menu file it meets; a command-line answer
    // keeps standard error to its own one-line message unless asked for more.
    if (parser.isSet(verboseOption)) {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=true"));
    } else {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=false\ndefault.warning=false\ndefault.critical=false"));
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        return usageError(QStringLiteral("no command given"));
    }
    const QString name = args.takeFirst();
    const Command *command = nullptr;
    for (const Command &candidate : commands) {
        if (name == QLatin1String(candidate.name)) {
            command = &candidate;
        }
    }
    if (!command) {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(name));
    }
    if (args.size() < command->minArgs) {
        return usageError(QStringLiteral("%1: missing argument").arg(name));
    }
    if (command->maxArgs >= 0 && args.size() > command->maxArgs) {
        return usageError(QStringLiteral("%1: too many arguments").arg(name));
    }
    for (const QString &arg : std::as_const(args)) {
        if (arg.trimmed().isEmpty()) {
            return usageError(QStringLiteral("%1: empty argument").arg(name));
        }
    }
    if (parser.isSet(allOption) && !command->takesAll) {
        return usageError(QStringLiteral("%1: --all does not apply").arg(name));
    }
    if (parser.isSet(categoryOption) && !command->takesCategory) {
        return usageError(QStringLiteral("%1: --category does not apply").arg(name));
    }
    if (parser.isSet(fullOption) && !command->takesFull) {
        return usageError(QStringLiteral("%1: --full does not apply").arg(name));
    }
    if (parser.isSet(rawOption) && !command->takesRaw) {
        return usageError(QStringLiteral("%1: --raw does not apply").arg(name));
    }
    if (parser.isSet(actionOption) && !command->takesAction) {
        return usageError(QStringLiteral("%1: --action does not apply").arg(name));
    }
    if (parser.isSet(dryRunOption) && !command->takesDryRun) {
        return usageError(QStringLiteral("%1: --dry-run does not apply").arg(name));
    }

    MoxApps::Options options;
    options.json = parser.isSet(jsonOption);
    options.all = parser.isSet(allOption);
    options.full = parser.isSet(fullOption);
    options.raw = parser.isSet(rawOption);
    options.category = parser.value(categoryOption);
    if (parser.isSet(categoryOption) && options.category.trimmed().isEmpty()) {
        return usageError(QStringLiteral("%1: empty --category").arg(name));
    }
    options.action = parser.value(actionOption);
    options.dryRun = parser.isSet(dryRunOption);
    if (parser.isSet(actionOption) && options.action.trimmed().isEmpty()) {
        return usageError(QStringLiteral("%1: empty --action").arg(name));
    }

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
    const auto query = [&]() {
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
    };

    // A database found damaged while answering is rebuilt by the library, but the
    // answer in progress was read from the damaged file and the reader keeps it open.
    // When the file was replaced during the query, the query runs once more on the new
    // file and only that answer is printed.
    MoxApps::holdOutput();
    const QList<MoxApps::FileStamp> beforeQuery = MoxApps::databaseStamps();
    int status = query();
    const QList<MoxApps::FileStamp> afterQuery = MoxApps::databaseStamps();
    const bool existed = std::any_of(beforeQuery.cbegin(), beforeQuery.cend(), [](const MoxApps::FileStamp &stamp) {
        return stamp.exists;
    });
    if (existed && beforeQuery != afterQuery) {
        MoxApps::dropHeld();
        MoxCadex::clearCaches();
        status = query();
    }
    MoxApps::flushHeld();
    return status;
}
