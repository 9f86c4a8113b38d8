// Timing loop shared by the in-process benchmark programs of both registries, so that
// both sides are measured the same way: a warm-up call, then batches long enough for
// the clock to be precise, until a time budget is spent; the median per call is kept.

#ifndef BENCHHARNESS_H
#define BENCHHARNESS_H

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace BenchHarness
{
struct Options {
    double budgetSeconds = 1.0;
    int minSamples = 5;
    int maxSamples = 20000;
    // Figures to run; empty runs all (used to profile one figure alone).
    std::vector<std::string> only;
    // With BENCH_CALLS set, exactly that many calls after the warm-up and no time
    // budget: two runs under an instruction counter then give the cost of one call.
    long long fixedCalls = 0;

    bool selected(const std::string &figure) const
    {
        return only.empty() || std::find(only.begin(), only.end(), figure) != only.end();
    }
};

// Reads "[BUDGET_SECONDS] [FIGURE...]" from the arguments after the first.
inline Options parseOptions(int argc, char **argv)
{
    Options options;
    if (argc > 2) {
        options.budgetSeconds = std::atof(argv[2]);
    }
    for (int i = 3; i < argc; ++i) {
        options.only.emplace_back(argv[i]);
    }
    if (const char *calls = std::getenv("BENCH_CALLS")) {
        options.fixedCalls = std::max(1LL, std::atoll(calls));
    }
    return options;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Escapes the few characters JSON needs escaped; the values here are ids and type names.
inline std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Runs @p call(i) (i counts calls, for rotating over samples; the call answers the size of
// its result) and prints one JSON line with the median nanoseconds per call.
template<typename Call>
void measure(const std::string &figure, Call &&call, const Options &options, const std::string &detail = std::string())
{
    if (!options.selected(figure)) {
        return;
    }
    long long i = 0;
    const auto warm = std::chrono::steady_clock::now();
    const long long result = call(i++);
    const double first = secondsSince(warm);
    // Batches of at least 50 µs keep the clock's own cost out of the figure.
    long long batch = std::max<long long>(1, static_cast<long long>(50e-6 / std::max(first, 1e-9)));

    std::vector<double> perCall;
    if (options.fixedCalls > 0) {
        batch = options.fixedCalls;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto more = [&] {
        if (perCall.empty()) {
            return true;
        }
        if (options.fixedCalls > 0) {
            return false;
        }
        const int n = static_cast<int>(perCall.size());
        // Calls of a fifth of a second or more get fewer samples, or a run would take minutes.
        const int minSamples = first > 0.2 ? std::min(options.minSamples, 3) : options.minSamples;
        return n < options.maxSamples && (n < minSamples || secondsSince(start) < options.budgetSeconds);
    };
    while (more()) {
        const auto t0 = std::chrono::steady_clock::now();
        for (long long b = 0; b < batch; ++b) {
            call(i++);
        }
        perCall.push_back(secondsSince(t0) * 1e9 / static_cast<double>(batch));
    }
    std::sort(perCall.begin(), perCall.end());
    const double median = perCall[perCall.size() / 2];
    std::printf("{\"figure\": %s, \"median_ns\": %.1f, \"calls\": %lld, \"result\": %lld, \"detail\": %s}\n",
                jsonString(figure).c_str(), median, i, result, jsonString(detail).c_str());
    std::fflush(stdout);
}

inline void printPeakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"figure\": \"peak_rss_kb\", \"value\": %ld}\n", usage.ru_maxrss);
    std::fflush(stdout);
}
}

#endif
