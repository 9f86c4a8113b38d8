#!/usr/bin/env bash
# Builds in release mode for the prefix /usr and makes the Debian packages from the
# install rules: moxservice (library, tools, manual pages, bash completion) and
# moxservice-dev (headers, CMake and pkg-config files), in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

build=${MOX_PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DMOXSERVICE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/*.deb; do
    echo "$deb"
    dpkg-deb --field "$deb" Package Version Depends | sed 's/^/    /'
done
