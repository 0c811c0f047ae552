#!/usr/bin/env bash
# Installs what is missing, builds and starts the program reading the
# simulated sensor. Without a display it starts the console mode instead.
# Extra arguments go to the program, e.g. scripts/run.sh --gap 80
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
# Only the program: the tests are built by scripts/test.sh.
scripts/build.sh --target zelvitor build
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display here: starting the console mode (zelvitor --console --demo); Ctrl+C ends it." >&2
  exec build/window/zelvitor --console --demo "$@"
fi
exec build/window/zelvitor --demo "$@"
