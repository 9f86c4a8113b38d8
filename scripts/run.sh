#!/usr/bin/env bash
# The main job: installs what is missing, builds in release mode and shows the
# registry of this machine (its own XDG directories): the database status, what
# opens text/plain, and the application menu.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"

build=${MOX_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS" >/dev/null

moxapps="$build/tools/moxapps/moxapps"
# Exit status 1 only means "nothing found", which is a valid answer on a bare machine.
show() {
    echo
    echo "\$ moxapps $*"
    local rc=0
    "$moxapps" "$@" || rc=$?
    if [ "$rc" -gt 1 ]; then
        echo "moxapps $* failed with status $rc" >&2
        exit "$rc"
    fi
}
show status
show mime text/plain
show menu
