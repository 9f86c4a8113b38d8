// In-process costs of the registry's client lookups on a generated tree, in the same
// loop as the platform peer's program (gio_inprocess.cpp). The environment must point
// the XDG variables at the tree and the database should already be built.
//
// Usage: mox_inprocess LOOKUPS [BUDGET_SECONDS] [FIGURE...]

#include "benchharness.h"
#include "benchlookups.h"

#include "moxapplicationtrader.h"
#include "moxcadex.h"
#include "moxservice.h"
#include "moxservicegroup.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace
{
// Times the registry's lookups by name, storage id and MIME type, its full service list, its menu
// tree and its check that the database is current. main reads the sample questions, converts them
// to Qt strings once so that this cost stays out of the loops, and hands one lambda per figure to
// measure(). The freshness check comes last because it changes a global interval that the other
// figures should meet at its normal value.
QStringList toStringList(const std::vector<std::string> &values)
{
    QStringList list;
    for (const std::string &v : values) {
        list.append(QString::fromStdString(v));
    }
    return list;
}

// Counts the entries below a group, with each subgroup counting as one entry besides its contents:
// two services and a subgroup of three give 2 + 1 + 3 = 6. Each subgroup is looked up again by its
// path, so the figure includes those lookups. A subgroup that cannot be found still counts as one
// but adds nothing below it.
long long walk(const MoxServiceGroupPtr &group)
{
    long long count = 0;
    const QList<MoxCadexEntryPtr> entries = group->entries(true, true);
    for (const MoxCadexEntryPtr &entry : entries) {
        ++count;
        if (entry->isType(TypeServiceGroup)) {
            if (const MoxServiceGroupPtr sub = MoxServiceGroup::group(entry->entryPath())) {
                count += walk(sub);
            }
        }
    }
    return count;
}
}

int main(int argc, char **argv)
{
    // The application object exists before any registry call and lives until main returns.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mox_inprocess LOOKUPS [BUDGET_SECONDS] [FIGURE...]\n");
        return 2;
    }
    const BenchHarness::Lookups lookups = BenchHarness::readLookups(argv[1]);
    if (!lookups.complete()) {
        std::fprintf(stderr, "mox_inprocess: %s lacks some of the questions\n", argv[1]);
        return 2;
    }
    const BenchHarness::Options options = BenchHarness::parseOptions(argc, argv);
    const QStringList names = toStringList(lookups.desktopNames);
    const QStringList ids = toStringList(lookups.storageIds);
    const QString popular = QString::fromStdString(lookups.popularType);
    const QString rare = QString::fromStdString(lookups.rareType);

    // Counts failed calls, not distinct ids: the loops rotate through the samples, so an absent
    // one is counted each time its turn comes.
    long long misses = 0;
    BenchHarness::measure(
        "desktop_name",
        [&](long long i) {
            const MoxServicePtr service = MoxService::serviceByDesktopName(names.at(i % names.size()));
            misses += service ? 0 : 1;
            return service ? 1LL : 0LL;
        },
        options);
    BenchHarness::measure(
        "storage_id",
        [&](long long i) {
            const MoxServicePtr service = MoxService::serviceByStorageId(ids.at(i % ids.size()));
            misses += service ? 0 : 1;
            return service ? 1LL : 0LL;
        },
        options);
    BenchHarness::measure(
        "mime_popular",
        [&](long long) {
            return static_cast<long long>(MoxApplicationTrader::queryByMimeType(popular).size());
        },
        options, lookups.popularType);
    BenchHarness::measure(
        "mime_rare",
        [&](long long) {
            return static_cast<long long>(MoxApplicationTrader::queryByMimeType(rare).size());
        },
        options, lookups.rareType);
    // Asked once outside the timing to name the chosen service in the printed detail. With no
    // preferred service the detail stays empty and the calls below answer 0.
    const MoxServicePtr preferred = MoxApplicationTrader::preferredService(popular);
    BenchHarness::measure(
        "preferred",
        [&](long long) {
            return MoxApplicationTrader::preferredService(popular) ? 1LL : 0LL;
        },
        options, preferred ? preferred->storageId().toStdString() : std::string());
    BenchHarness::measure(
        "all",
        [&](long long) {
            return static_cast<long long>(MoxService::allServices().size());
        },
        options);
    // Fetches the root and its direct entries only; the next figure descends into the subgroups as
    // well, so the difference between them is the cost of going deeper.
    BenchHarness::measure(
        "menu_root",
        [&](long long) {
            const MoxServiceGroupPtr root = MoxServiceGroup::root();
            return root ? static_cast<long long>(root->entries(true, true).size()) : 0LL;
        },
        options);
    BenchHarness::measure(
        "menu_walk",
        [&](long long) {
            const MoxServiceGroupPtr root = MoxServiceGroup::root();
            return root ? walk(root) : 0LL;
        },
        options);
    // What a running client pays at each throttled check that its database is current:
    // the throttle is lifted so that every call checks.
    const int checkInterval = moxcadex_ms_between_checks;
    // Must follow the saving of the old interval, which is put back once the figure is done.
    moxcadex_ms_between_checks = 0;
    BenchHarness::measure(
        "freshness_check",
        [&](long long) {
            // The check's outcome is not looked at, so the constant 1 only satisfies measure(),
            // which expects a number from each call.
            MoxCadex::self()->ensureCacheValid();
            return 1LL;
        },
        options);
    moxcadex_ms_between_checks = checkInterval;
    if (misses > 0) {
        std::fprintf(stderr, "mox_inprocess: %lld lookups of sample ids found nothing\n", misses);
    }
    BenchHarness::printPeakMemory();
    return 0;
}
