#!/usr/bin/env bash
# The long runs that do not belong in CI:
#   - readers in eight threads during 50 rebuilds by another process,
#   - the rebuild tool killed at 50 random points, from a new seed each run,
#   - 100,000 applications and 10,000 MIME types,
#   - every fuzzer for at least an hour of CPU time: FUZZ_WORKERS (2) workers each for
#     FUZZ_SECONDS, by default half an hour where eight cores are free and longer on
#     fewer, so that the eight processes still get an hour per fuzzer.
# Exits non-zero on the first failure; fuzzer finds stay in build-fuzz/fuzz-artifacts/.
#
# Usage: scripts/stress.sh [FUZZ_SECONDS [FUZZ_WORKERS]]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

fuzz_workers=${2:-2}
if [ -n "${1:-}" ]; then
    fuzz_seconds=$1
else
    # CPU seconds per fuzzer: seconds * workers * (the share of a core each process gets).
    processes=$((4 * fuzz_workers))
    cores=$(nproc 2>/dev/null || echo 1)
    usable=$((cores < processes ? cores : processes))
    fuzz_seconds=$(((3600 * processes + fuzz_workers * usable - 1) / (fuzz_workers * usable)))
fi
build=${MOX_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMOXSERVICE_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j "$JOBS" --target moxbuildcadex6 moxapps tst_moxconcurrency tst_moxcrashsafety tst_moxscale \
    tst_moxcorruptdb tst_moxhostilefiles >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Debug chatter off; warnings stay on, as the tests expect some of them.
export QT_LOGGING_RULES='*.debug=false'

run() {
    echo "== $*"
    local start=$SECONDS
    env "$@"
    echo "   passed in $((SECONDS - start)) s"
}

tests=$build/tests
run MOX_STRESS_ROUNDS=50 "$tests/tst_moxconcurrency" -silent
run MOX_STRESS_ROUNDS=50 MOX_STRESS_SEED=$RANDOM "$tests/tst_moxcrashsafety" -silent
run MOX_SCALE_APPS=100000 MOX_SCALE_MIMETYPES=10000 "$tests/tst_moxscale" -silent
run "$tests/tst_moxcorruptdb" -silent
run "$tests/tst_moxhostilefiles" -silent

echo "== fuzzers, ${fuzz_seconds} s each with ${fuzz_workers} workers"
bash scripts/fuzz-smoke.sh "$fuzz_seconds" "$fuzz_workers"
