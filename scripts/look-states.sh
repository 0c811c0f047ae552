#!/usr/bin/env bash
# Looks at the window telling the judged reading under Xvfb with openbox:
# ok (calibrated, past its due date), warning, critical and unknown (the
# sensor fell silent), each with the reading box's tooltip shown, and the
# desktop notification dunst shows for the change, on a session bus of its
# own. A small pseudo-terminal sensor sends the readings.
# Screenshots in build/look/state-NAME.png (the window and its tooltip,
# enlarged) and build/look/state-NAME-screen.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z "${ZELVITOR_LOOK_BUS:-}" ]]; then
  scripts/setup.sh xdotool x11-apps imagemagick openbox dunst dbus
  scripts/build.sh --target zelvitor build
  exec env ZELVITOR_LOOK_BUS=1 dbus-run-session -- "$0" "$@"
fi
out=build/look
mkdir -p "$out"

pids=()
xvfb=""
finish() {
  for p in "${pids[@]}" $xvfb; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap finish EXIT

# Xvfb picks a free display and tells which.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 number <&"$fd" || { echo "look-states: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number
openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id # 0x' && break
  sleep 0.1
done
dunst >"$out/dunst.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do dunstctl count displayed >/dev/null 2>&1 && break; sleep 0.1; done

calibration=$(mktemp)
printf '# the reference thermometer read 0.3 degrees less\n0 -0.3\ndate 2025-01-10\ndue 2025-07-10\n' >"$calibration"

# A sensor on a pseudo-terminal: prints its device, sends FRAME every half
# second COUNT times, then stays silent.
sensor() {
  exec python3 -u -c '
import os, pty, sys, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
for _ in range(int(sys.argv[2])):
    os.write(master, sys.argv[1].encode() + b"\r\n")
    time.sleep(0.5)
while True:
    time.sleep(60)
' "$@"
}

# NAME FRAME COUNT SECONDS OPTIONS...: the window reading the sensor, Open
# pressed, looked at after SECONDS with the mouse on the reading.
look() {
  local name=$1 frame=$2 count=$3 seconds=$4
  shift 4
  local device_file device window
  device_file=$(mktemp)
  sensor "$frame" "$count" >"$device_file" &
  local sensor_pid=$!
  for _ in $(seq 50); do [[ -s "$device_file" ]] && break; sleep 0.1; done
  device=$(head -n1 "$device_file")
  build/window/zelvitor --port "$device" "$@" 2>>"$out/state-$name.log" &
  local app=$!
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Zelvitor$' 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "look-states: the window did not appear" >&2; exit 1; }
  sleep 0.5
  xdotool windowfocus --sync "$window" key space
  sleep "$seconds"
  # The tooltip of the reading box: the mouse rests on it.
  xdotool mousemove --window "$window" 150 50
  sleep 0.3
  xdotool mousemove --window "$window" 160 52
  sleep 1.5
  import -window root "$out/state-$name-screen.png"
  # The window in the middle of the screen, its tooltip on either side.
  convert "$out/state-$name-screen.png" -crop 1280x160+0+450 +repage -filter point -resize 125% \
    "$out/state-$name.png"
  convert "$out/state-$name-screen.png" -crop 480x260+800+0 +repage "$out/state-$name-notification.png"
  kill "$app" "$sensor_pid" 2>/dev/null || true
  wait "$app" "$sensor_pid" 2>/dev/null || true
  dunstctl close-all
  rm -f "$device_file"
}

# 38.2979 degrees from the sensor.
frame=200000100000001
look ok "$frame" 100 3 --warning '~:40' --critical '~:50' --calibration "$calibration"
look warning "$frame" 100 3 --warning '~:30' --critical '~:50'
look critical "$frame" 100 3 --warning '~:30' --critical '~:35'
look unknown "$frame" 6 6 --warning '~:40' --stale 2
rm -f "$calibration"
echo "Screenshots in $out: state-{ok,warning,critical,unknown}.png, -screen.png, -notification.png"
