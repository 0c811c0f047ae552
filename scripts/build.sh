#!/usr/bin/env bash
# Configures (once) and builds one build folder incrementally, showing the
# progress of what it compiles. Without --target it builds everything.
# Usage: scripts/build.sh [--target NAME]... BUILD_DIR [cmake -D options for the first configure]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
while [[ "${1:-}" == --target ]]; do
  targets+=(--target "$2")
  shift 2
done
dir=$1; shift
# ccache, where it is installed, makes a build in a fresh clone quick when the
# same sources were compiled before, in any clone on this machine.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  echo "Configuring $dir ..." >&2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
fi
# What is already built is not worth a line.
cmake --build "$dir" -j"$(nproc)" "${targets[@]}" |
  { grep --line-buffered -v -E '^\[ *[0-9]+%\] (Built target|Automatic MOC|Automatic RCC)' || true; }
