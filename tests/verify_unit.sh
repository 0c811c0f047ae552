#!/usr/bin/env bash
# The systemd unit as installed: cmake --install into a scratch root with
# the system's own units beside it, then systemd-analyze verify on an
# instance. No running systemd is needed. Any remark fails the test.
# Usage: verify_unit.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null || [[ ! -d /lib/systemd/system ]]; then
  echo "systemd-analyze or the system's units are missing (Debian: systemd): not verified"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
out=$(systemd-analyze verify --man=no --root="$root" zelvitor@ttyUSB0.service 2>&1) || { echo "$out"; exit 1; }
if [[ -n "$out" ]]; then
  echo "$out"
  exit 1
fi
echo "zelvitor@ttyUSB0.service verified"
