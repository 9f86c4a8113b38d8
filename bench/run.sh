#!/usr/bin/env bash
# Benchmarks against the platform's GIO application registry: installs what is missing,
# builds in release mode into build-bench/, generates trees of N applications in a
# temporary directory and prints one table (with several N, also how the build figures
# grow with N).
#
# Usage: bench/run.sh [N...]          (default: 1000 5000 20000)
# Environment: BENCH_RUNS (runs per whole-process figure, default 21),
#              BENCH_BUDGET (seconds per in-process figure, default 1),
#              BENCH_ROUNDS (turns of each in-process program, default 3),
#              BENCH_KEEP=1 (keep the generated trees).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" pkg-config python3 \
    libglib2.0-dev libglib2.0-bin desktop-file-utils shared-mime-info time

for n in "$@"; do
    if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -lt 10 ]; then
        echo "bench/run.sh: N must be a whole number of at least 10, not \"$n\"" >&2
        exit 2
    fi
done

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$JOBS" --target benchmarks >/dev/null

keep=()
if [ "${BENCH_KEEP:-0}" = 1 ]; then
    keep=(--keep)
fi
exec python3 bench/run_bench.py --build "$build" --runs "${BENCH_RUNS:-21}" --budget "${BENCH_BUDGET:-1}" \
    --rounds "${BENCH_ROUNDS:-3}" \
    --json "$build/bench-results.json" "${keep[@]}" "$@"
