// The same client questions as mox_inprocess.cpp, asked of the platform's GIO
// application registry, in the same timing loop and on the same tree.
//
// Usage: gio_inprocess LOOKUPS [BUDGET_SECONDS] [FIGURE...]

#include "benchharness.h"
#include "benchlookups.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times GIO's application lookups by id, by MIME type, for the default application and for the
// full list. main reads the sample questions, refuses an incomplete set, and passes one lambda per
// figure to measure(), which calls it repeatedly and prints the result. The lambdas release what
// GIO returns, so freeing is part of each measured call and memory does not grow with the number
// of calls.
long long freeList(GList *list)
{
    const long long n = g_list_length(list);
    // The caller owns both the list and a reference to each element, so both are released; the
    // length has to be taken first.
    g_list_free_full(list, g_object_unref);
    return n;
}

long long lookup(const std::string &desktopId, long long &misses)
{
    GDesktopAppInfo *info = g_desktop_app_info_new(desktopId.c_str());
    if (!info) {
        ++misses;
        return 0;
    }
    g_object_unref(info);
    return 1;
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gio_inprocess LOOKUPS [BUDGET_SECONDS] [FIGURE...]\n");
        return 2;
    }
    BenchHarness::Lookups lookups = BenchHarness::readLookups(argv[1]);
    if (!lookups.complete()) {
        std::fprintf(stderr, "gio_inprocess: %s lacks some of the questions\n", argv[1]);
        return 2;
    }
    const BenchHarness::Options options = BenchHarness::parseOptions(argc, argv);
    // GIO names applications by desktop id: the desktop name plus ".desktop".
    for (std::string &name : lookups.desktopNames) {
        name += ".desktop";
    }
    const char *popular = lookups.popularType.c_str();
    const char *rare = lookups.rareType.c_str();

    // Shared by the two id figures and raised on every failed call, warm-up and repeats included,
    // so one absent id can count many times.
    long long misses = 0;
    BenchHarness::measure(
        "desktop_name",
        [&](long long i) {
            return lookup(lookups.desktopNames[i % lookups.desktopNames.size()], misses);
        },
        options);
    BenchHarness::measure(
        "storage_id",
        [&](long long i) {
            return lookup(lookups.storageIds[i % lookups.storageIds.size()], misses);
        },
        options);
    BenchHarness::measure(
        "mime_popular",
        [&](long long) {
            return freeList(g_app_info_get_all_for_type(popular));
        },
        options, lookups.popularType);
    BenchHarness::measure(
        "mime_rare",
        [&](long long) {
            return freeList(g_app_info_get_all_for_type(rare));
        },
        options, lookups.rareType);
    std::string preferredId;
    if (GAppInfo *info = g_app_info_get_default_for_type(popular, FALSE)) {
        // The id belongs to the info object, so it is copied before the reference is dropped.
        preferredId = g_app_info_get_id(info);
        g_object_unref(info);
    }
    BenchHarness::measure(
        "preferred",
        [&](long long) {
            GAppInfo *info = g_app_info_get_default_for_type(popular, FALSE);
            if (info) {
                g_object_unref(info);
            }
            // The pointer is only compared with null here; the object is not touched after its
            // release.
            return info ? 1LL : 0LL;
        },
        options, preferredId);
    BenchHarness::measure(
        "all",
        [&](long long) {
            return freeList(g_app_info_get_all());
        },
        options);
    // Misses go to stderr, which keeps stdout to JSON lines, and they do not change the exit
    // status.
    if (misses > 0) {
        std::fprintf(stderr, "gio_inprocess: %lld lookups of sample ids found nothing\n", misses);
    }
    BenchHarness::printPeakMemory();
    return 0;
}
