#!/usr/bin/env bash
# Installs the Debian packages Zelvitor needs, only those that are missing.
# As root it installs them; otherwise it prints the apt-get line to run.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(
  cmake make g++
  qt6-base-dev qt6-serialport-dev
  qt6-charts-dev tzdata
  libgtest-dev
  fonts-comic-neue
  xvfb xauth
  "$@"
)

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
$line
