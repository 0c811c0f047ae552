#!/usr/bin/env bash
# Runs the window under Xvfb with the demo sensor, presses Open, waits for a
# reading and saves screenshots in build/look/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh xdotool x11-apps imagemagick
scripts/build.sh build >/dev/null
out=build/look
mkdir -p "$out"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
finish() {
  [[ -n "$app" ]] && { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; }
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
export DISPLAY=$display
sleep 1
build/window/zelvitor --demo &
app=$!

window=""
for _ in $(seq 50); do
  window=$(xdotool search --name '^Zelvitor$' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "look: the window did not appear" >&2; exit 1; }
sleep 0.5
import -window root "$out/before-open.png"
# "Open" holds the focus: Space presses it.
xdotool windowfocus --sync "$window" key space
sleep 3
import -window root "$out/screen.png"
import -window "$window" "$out/window.png"
convert "$out/window.png" -filter point -resize 300% "$out/window-large.png"
echo "Screenshots in $out: screen.png, window.png, window-large.png, before-open.png"
