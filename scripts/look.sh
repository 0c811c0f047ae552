#!/usr/bin/env bash
# Runs the window under Xvfb, framed by openbox, with the demo sensor,
# presses Open, waits for a reading and saves screenshots in build/look/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh xdotool x11-apps imagemagick
scripts/build.sh --target zelvitor build
out=build/look
mkdir -p "$out"

xvfb="" wm="" app=""
finish() {
  for pid in $app $wm $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap finish EXIT

# Xvfb chooses a free display and writes its number once it accepts
# connections.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" 2>"$out/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$number_file" ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
number=$(cat "$number_file")
rm -f "$number_file"
if [[ -z "$number" ]]; then
  echo "look: Xvfb did not start; its messages are in $out/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number

openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id # 0x' && break
  kill -0 "$wm" 2>/dev/null || { echo "look: openbox did not start; see $out/openbox.log" >&2; exit 1; }
  sleep 0.1
done

build/window/zelvitor --demo &
app=$!

window=""
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name '^Zelvitor$' 2>/dev/null | head -n1 || true)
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
# The window in its frame, from the middle of the screen.
convert "$out/screen.png" -crop 320x160+480+432 +repage -filter point -resize 300% "$out/framed-large.png"
echo "Screenshots in $out: screen.png, window.png, window-large.png, framed-large.png, before-open.png"
