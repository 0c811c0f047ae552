#!/usr/bin/env bash
# Looks at the history window under Xvfb with openbox: once after a minute of
# the demo sensor (opened with Ctrl+H), once with a log of a day loaded by
# --history. Screenshots in build/look/history-*.png.
#   scripts/look-history.sh [seconds of demo, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
scripts/setup.sh xdotool imagemagick openbox
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zelvitor log_bench >/dev/null
out=build/look
mkdir -p "$out"

# Xvfb picks a free display and tells which.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&"$fd" || { echo "look-history: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

window_named() {
  local w=""
  for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [[ -n "$w" ]] && { echo "$w"; return 0; }
    sleep 0.1
  done
  echo "look-history: no window named $1" >&2
  return 1
}

# 1. A minute of the demo sensor; History with Ctrl+H from the main window.
build/window/zelvitor --demo &
app=$!
pids+=($app)
main=$(window_named '^Zelvitor$')
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5
xdotool key space    # "Open" holds the focus
sleep 0.5
xdotool key ctrl+h
history=$(window_named '^History')
echo "look-history: $seconds s of demo readings..."
sleep "$seconds"
import -window root "$out/history-demo-screen.png"
import -window "$history" "$out/history-demo.png"
kill "$app"; wait "$app" 2>/dev/null || true

# 2. A log of a day at a reading a second, loaded with --history, then the
#    demo sensor on top; and the same zoomed in by dragging across the chart.
build/bench/log_bench --write-log "$out/day.csv" 86400
build/window/zelvitor --demo --history "$out/day.csv" &
app=$!
pids+=($app)
main=$(window_named '^Zelvitor$')
history=$(window_named '^History')
sleep 1
echo "look-history: with --history the active window is \"$(xdotool getactivewindow getwindowname 2>/dev/null)\""
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5
xdotool key space
sleep 5
import -window root "$out/history-day-screen.png"
import -window "$history" "$out/history-day.png"
eval "$(xdotool getwindowgeometry --shell "$history")"
xdotool mousemove --window "$history" $((WIDTH * 55 / 100)) $((HEIGHT / 2)) mousedown 1 \
  mousemove --window "$history" $((WIDTH * 70 / 100)) $((HEIGHT / 2)) mouseup 1
sleep 1
import -window "$history" "$out/history-day-zoomed.png"
echo "Screenshots in $out: history-demo.png, history-demo-screen.png, history-day.png, history-day-screen.png, history-day-zoomed.png"
