#!/usr/bin/env bash
# The main job: installs what is missing, builds in release mode and shows the
# registry of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"

build=${MOX_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=OFF
cmake --build "$build" -j "$JOBS"

echo "Built:"
find "$build" -maxdepth 3 -name 'libMoxService.so*' -o -maxdepth 3 -type f -perm -u+x -path '*/tools/*' | sort
