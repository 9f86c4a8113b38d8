// moxbuildcadex6: builds the application database for the current environment
// (language and data directories), the same way a client process rebuilds it.

#include "moxbuildcadex.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

namespace
{
// With --quiet the library's messages are held back: a build that succeeds prints
// nothing, one that fails shows them before saying so. The build's threads log too, and
// a tree of broken files must not fill the memory with messages.
constexpr qsizetype maxHeldMessages = 200;
QMutex heldMutex;
QStringList heldMessages;
qsizetype droppedMessages = 0;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString text = qFormatLogMessage(type, context, message);
    const QMutexLocker locker(&heldMutex);
    if (heldMessages.size() < maxHeldMessages) {
        heldMessages.append(text);
    } else {
        ++droppedMessages;
    }
}

void printHeldMessages()
{
    qInstallMessageHandler(nullptr);
    const QMutexLocker locker(&heldMutex);
    for (const QString &message : std::as_const(heldMessages)) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    if (droppedMessages > 0) {
        std::fprintf(stderr, "moxbuildcadex6: %lld more messages left out\n", static_cast<long long>(droppedMessages));
    }
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "moxbuildcadex6: %s (see --help)\n", qPrintable(message));
    return 2;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The library knows the rebuild tool by this name (the tool sees only its public
    // part): inside it nothing rebuilds behind its back, and a build that cannot be
    // written fails instead of staying in this process's memory.
    QCoreApplication::setApplicationName(QStringLiteral("moxbuildcadex6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds the database of installed applications, MIME type offers and menus."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption noIncremental(QStringLiteral("noincremental"),
                                           QStringLiteral("Read every source file again instead of reusing the existing database."));
    const QCommandLineOption menuTest(QStringLiteral("menutest"),
                                      QStringLiteral("Print the application menu (caption path, menu id, file) instead of writing the database."));
    const QCommandLineOption track(QStringLiteral("track"), QStringLiteral("Trace how the menu handles the application <menu-id>."),
                                   QStringLiteral("menu-id"));
    const QCommandLineOption testMode(QStringLiteral("testmode"),
                                      QStringLiteral("Use the standard paths' test locations instead of the user's."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Print nothing after a successful build, not even the library's warnings."));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Show all of the library's messages, its debug output included."));
    parser.addOptions({noIncremental, menuTest, track, testMode, quiet, verbose});

    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(versionOption)) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst()));
    }
    if (parser.isSet(verbose)) {
        QLoggingCategory::setFilterRules(QStringLiteral("mox.service.*=true"));
    } else if (parser.isSet(quiet)) {
        qInstallMessageHandler(holdMessage);
    }
    if (parser.isSet(testMode)) {
        QStandardPaths::setTestModeEnabled(true);
    }

    QElapsedTimer timer;
    timer.start();
    const QString path = MoxBuildCadex::absoluteFilePath();

    // Never destroyed: the process ends right after the build, and freeing the thousands
    // of services it holds would only delay that (a static keeps it reachable for leak
    // checkers).
    static MoxBuildCadex *const builderObject = new MoxBuildCadex;
    MoxBuildCadex &builder = *builderObject;
    builder.setMenuTestMode(parser.isSet(menuTest));
    if (parser.isSet(track)) {
        builder.setMenuTraceId(parser.value(track));
    }
    if (!builder.recreate(!parser.isSet(noIncremental))) {
        std::fflush(stdout);
        printHeldMessages();
        std::fprintf(stderr, "moxbuildcadex6: could not write the database %s\n", QFile::encodeName(path).constData());
        return 1;
    }

    if (!parser.isSet(menuTest) && !parser.isSet(quiet)) {
        // Where it was written: the database's own path, or the private place used instead.
        std::printf("%s: %d applications, %d MIME types, %d menus in %lld ms\n", QFile::encodeName(builder.writtenFilePath()).constData(),
                    builder.writtenServiceCount(), builder.writtenMimeTypeCount(), builder.writtenGroupCount(),
                    static_cast<long long>(timer.elapsed()));
    }
    std::fflush(stdout);
    return 0;
}
