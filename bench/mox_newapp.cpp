// A running client that sees new applications appear, as a file manager or launcher does
// while a package is installed: it asks its usual questions, then, round after round, a
// new desktop file appears in an applications directory and the client asks for that
// application. The first question after each new file rebuilds the database in process;
// its time and the client's resident memory around it are what the user feels. The
// environment must point the XDG variables at a tree whose database is current.
//
// Usage: mox_newapp LOOKUPS APPLICATIONS_DIR [ROUNDS]   (default 20 rounds)
// Prints one JSON line per round ("round", "query_ns", "found", "rss_kb", "anon_kb",
// "file_kb") after one line with the resident memory at start ("start_rss_kb"...) and
// after the usual questions ("before_rss_kb"...), and a last line with the memory after
// malloc_trim() ("trimmed_rss_kb"...). The desktop files it adds are removed at the end, which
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
// Resident memory now (not the peak): the question is what a long-running client keeps.
// The anonymous part is the heap and stacks; the file part is mostly the mapped database
// and the libraries.
struct Resident {
    long totalKb = 0;
    long anonKb = 0;
    long fileKb = 0;
};

Resident resident()
{
    Resident r;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto valueOf = [&line](const char *key, long &value) {
            const size_t length = std::char_traits<char>::length(key);
            if (line.compare(0, length, key) == 0) {
                value = std::atol(line.c_str() + length);
            }
        };
        valueOf("VmRSS:", r.totalKb);
        valueOf("RssAnon:", r.anonKb);
        valueOf("RssFile:", r.fileKb);
    }
    return r;
}

std::string residentJson(const char *prefix)
{
    const Resident r = resident();
    char text[160];
    std::snprintf(text, sizeof text, "\"%srss_kb\": %ld, \"%sanon_kb\": %ld, \"%sfile_kb\": %ld", prefix, r.totalKb, prefix,
                  r.anonKb, prefix, r.fileKb);
    return text;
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

    const std::string atStart = residentJson("start_");
    usualQuestions(lookups);
    usualQuestions(lookups);
    std::printf("{%s, %s}\n", atStart.c_str(), residentJson("before_").c_str());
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
        std::printf("{\"round\": %d, \"query_ns\": %lld, \"found\": %s, %s}\n", round, static_cast<long long>(ns),
                    service ? "true" : "false", residentJson("").c_str());
        std::fflush(stdout);
    }
    for (const QString &path : std::as_const(added)) {
        QFile::remove(path);
    }
    const auto trimStart = std::chrono::steady_clock::now();
    malloc_trim(0);
    const auto trimNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - trimStart).count();
    std::printf("{%s, \"trim_ns\": %lld}\n", residentJson("trimmed_").c_str(), static_cast<long long>(trimNs));
    if (failures > 0) {
        std::fprintf(stderr, "mox_newapp: %d new applications were not found by the query after they appeared\n", failures);
        return 1;
    }
    return 0;
}
