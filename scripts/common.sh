# Sourced by the scripts: the packages the project builds and runs with.
BUILD_PACKAGES=(cmake g++ make qt6-base-dev shared-mime-info)
TEST_PACKAGES=(libglib2.0-bin xdg-utils desktop-file-utils dbus clang-14 libclang-rt-14-dev pkg-config groff-base bash-completion dpkg-dev)
# What scripts/package.sh needs beside the build packages to make the Debian packages.
PACKAGE_PACKAGES=(dpkg-dev)
# Build and test jobs: every core unless MOXSERVICE_JOBS says otherwise (a shared machine).
JOBS=${MOXSERVICE_JOBS:-$(nproc 2>/dev/null || echo 2)}
