#!/usr/bin/env bash
# Builds the Debian package in build-package/ (Release, without tests or
# benchmarks) and prints its path. Incremental: only what changed is built.
# Install it with: sudo apt install ./build-package/zelvitor_*.deb
# With a build folder that exists already (scripts/package.sh build), the
# package is made of what that folder built instead: the tests use this to
# check the very program they tested, without a second build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
dir=${1:-build-package}
# Progress goes to standard error; standard output is the package's path.
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  echo "Configuring $dir (Release) ..." >&2
  # Debian's compiler and linker flags, every hardening feature on.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZELVITOR_TESTS=OFF -DZELVITOR_BENCH=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
echo "Building $dir ..." >&2
scripts/build.sh "$dir" >&2
echo "Making the package ..." >&2
rm -f "$dir"/zelvitor_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
deb=$(ls "$dir"/zelvitor_"$version"_*.deb)
echo "$deb"
