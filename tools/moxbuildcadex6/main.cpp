// moxbuildcadex6: builds the application database for the current environment
// (language and data directories), the same way a client process rebuilds it.

#include "moxbuildcadex.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The library recognises the rebuild tool by this name: inside it, lookups never
    // start a rebuild of their own.
    QCoreApplication::setApplicationName(QStringLiteral("moxbuildcadex6"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds the database of installed applications, MIME type offers and menus."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption noIncremental(QStringLiteral("noincremental"),
                                           QStringLiteral("Read every source file again instead of reusing the existing database."));
    const QCommandLineOption menuTest(QStringLiteral("menutest"),
                                      QStringLiteral("Print the application menu (caption path, menu id, file) instead of writing the database."));
    const QCommandLineOption track(QStringLiteral("track"), QStringLiteral("Trace how the menu handles the application <menu-id>."),
                                   QStringLiteral("menu-id"));
    const QCommandLineOption testMode(QStringLiteral("testmode"),
                                      QStringLiteral("Use the standard paths' test locations instead of the user's."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print nothing after a successful build."));
    parser.addOptions({noIncremental, menuTest, track, testMode, quiet});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "moxbuildcadex6: unexpected argument \"%s\" (see --help)\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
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
