#!/usr/bin/env bash
# Builds the fuzzers with clang (a configure of its own) and runs every one for a short,
# bounded time on seeds made from the test fixtures, all at once.
#
# Fails when a fuzzer finds a crash, a sanitizer report, an input that runs longer than
# 10 s, an allocation above 128 MiB or a process above 2 GiB. The input that did it is
# left in <build>/fuzz-artifacts/<fuzzer>/; turn it into a row of the corrupt-database
# or hostile-file tests.
#
# Usage: scripts/fuzz-smoke.sh [SECONDS_PER_FUZZER [WORKERS_PER_FUZZER]]
#   defaults 25 s and 1 worker; scripts/stress.sh runs it for an hour of CPU time per
#   fuzzer.
#   MOX_FUZZ_BUILD_DIR (build-fuzz) is the build directory; the corpora grow in
#   <build>/fuzz-corpus/ from run to run. MOX_FUZZ_DETECT_LEAKS=1 also reports memory
#   that an input leaves allocated.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

seconds=${1:-25}
workers=${2:-1}
build=${MOX_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_cadex fuzz_desktopfile fuzz_menu fuzz_mimeapps fuzz_execline)

if ! command -v clang++-14 >/dev/null; then
    echo "fuzz-smoke: clang++-14 is not installed" >&2
    exit 1
fi

CXX=clang++-14 cmake -S . -B "$build" -DMOXSERVICE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS" --target fuzzers moxbuildcadex6 >/dev/null
rm -rf "$build/fuzz-seeds"
bash fuzz/make_seeds.sh "$build" "$build/fuzz-seeds"

leaks=${MOX_FUZZ_DETECT_LEAKS:-0}
export ASAN_OPTIONS=${MOX_FUZZ_ASAN_OPTIONS:-allocator_may_return_null=0:detect_leaks=$leaks}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

dict_of() {
    case $1 in
    fuzz_desktopfile) echo fuzz/desktopfile.dict ;;
    fuzz_menu) echo fuzz/menu.dict ;;
    fuzz_mimeapps) echo fuzz/mimeapps.dict ;;
    fuzz_execline) echo fuzz/execline.dict ;;
    *) echo "" ;;
    esac
}
max_len_of() {
    case $1 in
    fuzz_cadex) echo 65536 ;;
    fuzz_menu) echo 16384 ;;
    *) echo 8192 ;;
    esac
}

pids=()
for target in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/${target#fuzz_}
    artifacts=$build/fuzz-artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=128
        -max_len="$(max_len_of "$target")" -detect_leaks="$leaks" -print_final_stats=1
        -artifact_prefix="$artifacts/")
    dict=$(dict_of "$target")
    if [ -n "$dict" ]; then
        args+=(-dict="$dict")
    fi
    if [ "$workers" -gt 1 ]; then
        # Several processes share one corpus; keep going after a find, so a long run
        # collects every kind of failure instead of stopping at the first.
        args+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    "$build/fuzz/$target" "${args[@]}" "$corpus" "$build/fuzz-seeds/${target#fuzz_}" \
        >"$build/fuzz-artifacts/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    log=$build/fuzz-artifacts/$target.log
    # One process prints its final count; a forking run only its progress lines.
    runs=$( (grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" || true) | awk '{ s += $NF } END { print s + 0 }')
    if [ "$runs" -eq 0 ]; then
        runs=$( (grep -Eo '^#[0-9]+' "$log" || true) | tail -1 | tr -d '#')
    fi
    found=$(find "$build/fuzz-artifacts/$target" -type f | wc -l)
    echo "$target: ${runs:-0} inputs in ${seconds}s, exit $rc, $found failing inputs"
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        grep -E 'ERROR|SUMMARY|runtime error|fuzz_[a-z]+:' "$log" | head -20 >&2 || true
        find "$build/fuzz-artifacts/$target" -type f | head -5 >&2
    fi
done
exit $status
