#!/usr/bin/env bash
# Unpacks a built package into a scratch root with dpkg-deb -x and checks
# it as a user would get it: its files, its dependencies, the manual page
# against --help, the systemd unit, the AppStream metadata, and the packaged
# program itself (--version, Czech --help, three readings in console mode).
# Usage: scripts/check-package.sh build-package/zelvitor_<version>_<arch>.deb
set -euo pipefail
deb=$1
if ! command -v dpkg-deb >/dev/null; then
  echo "package check: skipped, dpkg-deb is missing (Debian: dpkg)"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
bin=$scratch/usr/bin/zelvitor

passed=0
failed=0
check() { # check NAME COMMAND...: runs the command, counts and reports it
  local name=$1; shift
  local output
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "package check FAILED: $name" >&2
    [[ -n "$output" ]] && sed 's/^/    /' <<<"$output" >&2
  fi
}

has_files() {
  local missing=0
  for f in usr/bin/zelvitor usr/share/applications/zelvitor.desktop \
           usr/share/icons/hicolor/32x32/apps/zelvitor.png usr/share/icons/hicolor/256x256/apps/zelvitor.png \
           usr/share/metainfo/zelvitor.metainfo.xml usr/share/man/man1/zelvitor.1.gz \
           usr/share/doc/zelvitor/copyright usr/share/doc/zelvitor/changelog.gz \
           usr/share/doc/zelvitor/examples/99-zelvitor.rules usr/share/doc/zelvitor/examples/zelvitor.default \
           usr/lib/systemd/system/zelvitor@.service; do
    [[ -e "$scratch/$f" ]] || { echo "missing: /$f"; missing=1; }
  done
  return $missing
}
check "the package's files" has_files

check "the program is stripped" bash -c "file -L '$bin' | grep -q ', stripped'"

depends() {
  local d
  d=$(dpkg-deb -f "$deb" Depends)
  for p in fonts-comic-neue libjs-dygraphs libqt6core6 libqt6widgets6 libqt6serialport6 libc6; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$d" || { echo "Depends lacks $p: $d"; return 1; }
  done
}
check "dependencies from dpkg-shlibdeps, the font and the chart library" depends

no_chart_copy() {
  # The live page's chart library is Debian's, served from where it installs it.
  ! dpkg-deb -c "$deb" | grep -i dygraph
}
check "the package holds no copy of the chart library" no_chart_copy

version() {
  local want got
  want="zelvitor $(dpkg-deb -f "$deb" Version)"
  got=$("$bin" --version)
  [[ "$got" == "$want" ]] || { echo "--version says \"$got\", the package is \"$want\""; return 1; }
  zcat "$scratch/usr/share/doc/zelvitor/changelog.gz" | head -n1 | grep -qF "zelvitor ($(dpkg-deb -f "$deb" Version))" ||
    { echo "the changelog's top entry is not this version"; return 1; }
}
check "zelvitor --version is the package's version" version

readings() {
  local out status
  # The reader takes three lines and goes; the program then ends with 0.
  out=$(LC_ALL=C.UTF-8 timeout 60 "$bin" --console --demo 2>"$scratch/console.err" | head -n 3; echo "status ${PIPESTATUS[0]}")
  grep -q '^status 0$' <<<"$out" || { echo "$out"; cat "$scratch/console.err"; return 1; }
  [[ $(grep -Ec '^-?[0-9]+(\.[0-9]{1,2})? °C$' <<<"$out") -eq 3 ]] || { echo "$out"; return 1; }
}
check "zelvitor --console --demo prints readings" readings

check "zelvitor --help in Czech" bash -c "LANG=cs_CZ.UTF-8 '$bin' --help | grep -q 'Použití: zelvitor \[volby\]'"

manual() {
  local page options missing=0
  page=$(zcat "$scratch/usr/share/man/man1/zelvitor.1.gz")
  options=$(LC_ALL=C.UTF-8 "$bin" --help | grep -Eo -- '--[a-z][a-z0-9-]+' | sort -u)
  for o in $options; do
    # groff escapes every hyphen of an option: \-\-list\-ports
    grep -qF -- "${o//-/\\-}" <<<"$page" || { echo "the manual page lacks $o"; missing=1; }
  done
  for section in 'EXIT STATUS' PORTS 'LOG FORMAT' SERVICE EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?$" <<<"$page" || { echo "the manual page lacks $section"; missing=1; }
  done
  if command -v man >/dev/null; then
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$scratch/usr/share/man/man1/zelvitor.1.gz" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || { echo "$warnings"; missing=1; }
  fi
  return $missing
}
check "the manual page has every option and the written sections" manual

unit() {
  # systemd-analyze needs the units the service refers to, below the same root.
  cp -rn /lib/systemd/system/. "$scratch/usr/lib/systemd/system/"
  local out
  out=$(systemd-analyze verify --man=no --root="$scratch" zelvitor@ttyUSB0.service 2>&1) || { echo "$out"; return 1; }
  [[ -z "$out" ]] || { echo "$out"; return 1; }
}
if command -v systemd-analyze >/dev/null && [[ -d /lib/systemd/system ]]; then
  check "systemd-analyze verify zelvitor@ttyUSB0.service" unit
else
  echo "package check: systemd-analyze is missing, the unit is not verified (Debian: systemd)"
fi

desktop_file() { # errors, warnings and hints alike
  local out
  out=$(desktop-file-validate "$scratch/usr/share/applications/zelvitor.desktop" 2>&1) || { echo "$out"; return 1; }
  [[ -z "$out" ]] || { echo "$out"; return 1; }
}
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate zelvitor.desktop" desktop_file
else
  echo "package check: desktop-file-validate is missing, the desktop file is not validated (Debian: desktop-file-utils)"
fi

if command -v appstreamcli >/dev/null; then
  # The id is the desktop file's name; the program has no domain of its own
  # to make a reverse-DNS id from.
  check "appstreamcli validate" appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
    "$scratch/usr/share/metainfo/zelvitor.metainfo.xml"
else
  echo "package check: appstreamcli is missing, the metadata is not validated (Debian: appstream)"
fi

echo "package check: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
