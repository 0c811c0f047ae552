#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as built for
# use, then the Debian package unpacked, once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target
# (scripts/fuzz.sh SECONDS runs them longer), then the Windows build
# (scripts/windows.sh) under Wine.
#
# scripts/test.sh --quick is for a developer's own loop: it brings the
# existing build folder up to date and runs only the unit tier (tests that
# start no program, terminal or server), in well under a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ "${1:-}" == --quick ]]; then
  if [[ ! -f build/CMakeCache.txt ]]; then
    echo "test.sh --quick runs on an existing build: run scripts/test.sh (or scripts/build.sh build) once first." >&2
    exit 2
  fi
  scripts/build.sh build
  cd build
  exec ctest --output-on-failure -j"$(nproc)" -L '^unit$'
elif [[ $# -gt 0 ]]; then
  echo "Usage: scripts/test.sh [--quick]" >&2
  exit 2
fi
scripts/setup.sh clang-14 libclang-rt-14-dev
export QT_QPA_PLATFORM=offscreen
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)" -LE '^windows$')

# The Debian package of the program just tested, checked unpacked
# (scripts/package.sh alone makes the release build of it).
deb=$(scripts/package.sh build)
scripts/check-package.sh "$deb"

# The first finding ends the run, with the stack that led to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-check_initialization_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -O1 and line tables only: the checks need no more, and it builds much faster.
scripts/build.sh build-asan -DZELVITOR_SANITIZE=address,undefined -DZELVITOR_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
(cd build-asan && ctest --output-on-failure -j"$(nproc)" -LE '^windows$')

scripts/fuzz.sh --skip-unchanged 10

# The first run builds Qt for Windows once (see scripts/windows.sh).
scripts/windows.sh
(cd build && ctest --output-on-failure -L '^windows$')
