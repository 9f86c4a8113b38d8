#!/usr/bin/env bash
# The main job: installs what is missing, builds in release mode, builds the database of
# this machine (its own XDG directories) with the rebuild tool and shows the registry:
# the database status, what opens text/plain, and the application menu.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"

build=${MOX_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS" >/dev/null

moxapps="$build/tools/moxapps/moxapps"
moxbuildcadex6="$build/tools/moxbuildcadex6/moxbuildcadex6"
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
echo "\$ moxbuildcadex6"
"$moxbuildcadex6"
show status
show mime text/plain
show menu
