// A running client that sees new applications appear, as a file manager or launcher does
// while a package is installed: it asks its usual questions, then, round after round, a
// new desktop file appears in an applications directory and the client asks for that
// application. The first question after each new file rebuilds the database in process;
// its time and the client's resident memory around it are what the user feels. The
// environment must point the XDG variables at a tree whose database is current.
//
// Usage: mox_newapp LOOKUPS APPLICATIONS_DIR [ROUNDS]   (default 20 rounds)
// Prints one JSON line per round ("round", "query_ns", "found", "rss_kb") after one line
// with the resident memory at start and after the usual questions, and a last line with
// the memory after malloc_trim(). The desktop files it adds are removed at the end, which
// leaves the database outdated.

#include "benchlookups.h"

#include "moxapplicationtrader.h"
#include "moxcadex.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QThread>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace
{
// Resident memory now (not the peak): the question is what a long-running client keeps.
long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What a client of the menu, the MIME associations and the lookups has touched.
void usualQuestions(const BenchHarness::Lookups &lookups)
{
    for (const std::string &name : lookups.desktopNames) {
        MoxService::serviceByDesktopName(QString::fromStdString(name));
    }
    MoxApplicationTrader::queryByMimeType(QString::fromStdString(lookups.popularType));
    MoxApplicationTrader::preferredService(QString::fromStdString(lookups.popularType));
    if (const MoxServiceGroupPtr root = MoxServiceGroup::root()) {
        root->entries(true, true);
    }
}

bool writeDesktopFile(const QString &path, int round)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray text = "[Desktop Entry]\nType=Application\nName=Bench New Application " + QByteArray::number(round)
        + "\nName[de]=Neue Anwendung " + QByteArray::number(round)
        + "\nComment=Appeared while the client ran\nExec=true %F\nIcon=bench-new\nMimeType=text/plain;image/png;\n"
          "Categories=Utility;\n";
    return file.write(text) == text.size();
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: mox_newapp LOOKUPS APPLICATIONS_DIR [ROUNDS]\n");
        return 2;
    }
    const BenchHarness::Lookups lookups = BenchHarness::readLookups(argv[1]);
    if (!lookups.complete()) {
        std::fprintf(stderr, "mox_newapp: %s lacks some of the questions\n", argv[1]);
        return 2;
    }
    const QString dir = QFile::decodeName(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    // The throttle between two freshness checks only decides when a client notices a new
    // file, not what noticing costs; without it no round has to wait out the interval.
    moxcadex_ms_between_checks = 0;

    const long atStart = residentKb();
    usualQuestions(lookups);
    usualQuestions(lookups);
    std::printf("{\"start_rss_kb\": %ld, \"before_rss_kb\": %ld}\n", atStart, residentKb());
    std::fflush(stdout);

    QStringList added;
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        const QString name = QStringLiteral("bench-newapp-%1").arg(round);
        const QString path = dir + QLatin1Char('/') + name + QLatin1String(".desktop");
        // A directory's time has the clock's coarse granularity: a file written in the same
        // tick as the last build's stamp would not change it.
        QThread::msleep(30);
        if (!writeDesktopFile(path, round)) {
            std::fprintf(stderr, "mox_newapp: cannot write %s\n", qPrintable(path));
            failures = 1;
            break;
        }
        added.append(path);
        const auto t0 = std::chrono::steady_clock::now();
        const MoxServicePtr service = MoxService::serviceByDesktopName(name);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        failures += service ? 0 : 1;
        // The rest of what the client asks, so that it holds the new file's pages as before.
        usualQuestions(lookups);
        std::printf("{\"round\": %d, \"query_ns\": %lld, \"found\": %s, \"rss_kb\": %ld}\n", round,
                    static_cast<long long>(ns), service ? "true" : "false", residentKb());
        std::fflush(stdout);
    }
    for (const QString &path : std::as_const(added)) {
        QFile::remove(path);
    }
    malloc_trim(0);
    std::printf("{\"trimmed_rss_kb\": %ld}\n", residentKb());
    if (failures > 0) {
        std::fprintf(stderr, "mox_newapp: %d new applications were not found by the query after they appeared\n", failures);
        return 1;
    }
    return 0;
}
