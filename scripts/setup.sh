#!/usr/bin/env bash
# Installs the Debian packages Zelvitor needs, only those that are missing.
# As root it installs them; otherwise it prints the apt-get line to run.
# Usage: scripts/setup.sh [--windows] [extra-package ...]
#   --windows: what scripts/windows.sh needs instead (the host Qt's tools,
#   the MinGW-w64 compiler, Wine and Xvfb for its tests).
set -euo pipefail

if [[ "${1:-}" == --windows ]]; then
  shift
  packages=(
    cmake ninja-build ccache dpkg-dev zip
    qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-translations-l10n
    g++-mingw-w64-x86-64-posix
    wine wine64 xvfb xauth
    fonts-comic-neue libjs-dygraphs
    "$@"
  )
else
packages=(
  cmake make g++ ccache
  qt6-base-dev qt6-serialport-dev
  qt6-charts-dev tzdata
  libgtest-dev
  fonts-comic-neue
  libjs-dygraphs # the live page's chart, served from where Debian installs it
  xvfb xauth
  # translations, the service, the manual page and the package
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libsystemd-dev pkg-config systemd
  help2man dpkg-dev file appstream desktop-file-utils
  ser2net # the serial device server the network port tests read through
  libxcb1-dev pkg-config openbox fluxbox x11-utils
  libudev-dev util-linux
  # MQTT: the client library and TLS; the broker and openssl for its tests
  pkg-config libmosquitto-dev libssl-dev mosquitto openssl
  # The HTTP output's tests: a browser, Prometheus' promtool, an HTTP client.
  chromium prometheus curl
  # The monitoring check's tests: the performance data parser of the Perl plugins.
  libmonitoring-plugin-perl
  # Desktop notifications' tests: a private session bus, Debian's notification
  # daemon, and a key press on the window (QtDBus itself is in qt6-base-dev).
  dbus dunst xdotool
  "$@"
)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

line="apt-get install -y ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Zelvitor needs these Debian packages. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q

# The tests start ser2net, mosquitto and Prometheus' tools themselves, on
# loopback ports of their own; the system services these packages (and what
# they recommend, such as the node exporter) bring would listen on every
# address. So nothing the install brings is started, and every service unit
# it brings is left disabled: a user who wants one enables it with
# `systemctl enable --now NAME`. Services installed before are not touched.
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
installed_before=$(installed)
policy=/usr/sbin/policy-rc.d
own_policy=false
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# Zelvitor set-up: start no service while installing.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=true
  trap 'rm -f "$policy"' EXIT
fi
$line
new_packages=$(comm -13 <(echo "$installed_before") <(installed))
units=()
for p in $new_packages; do
  while read -r f; do
    [[ -n "$f" ]] && units+=("$(basename "$f")")
  done < <(dpkg -L "$p" 2>/dev/null | grep -E '^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer)$' | grep -v '@\.' || true)
done
if [[ ${#units[@]} -gt 0 ]]; then
  echo "Leaving disabled the services the install brought: ${units[*]}" >&2
  for u in "${units[@]}"; do
    systemctl disable --quiet "$u" 2>/dev/null || true
    if [[ -d /run/systemd/system ]]; then
      systemctl stop "$u" 2>/dev/null || true
    fi
  done
fi
if $own_policy; then rm -f "$policy"; fi
