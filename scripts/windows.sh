#!/usr/bin/env bash
# Builds Zelvitor for 64-bit Windows on Debian and lays it out to unzip and run:
#   build-windows/zelvitor/       zelvitor.exe, the Qt and MinGW DLLs, the
#                                 platform and style plugins, Qt's own Czech texts
#   build-windows/zelvitor-VERSION-windows-x86_64.zip   that folder, zipped
#
# Debian has no Qt for Windows, so the first run builds one from Debian's own
# source of qt6-base (the version the Linux build uses), with Debian's
# MinGW-w64, into a cache outside the work tree:
#   ${ZELVITOR_WINDOWS_CACHE:-~/.cache/zelvitor-windows}/qt-VERSION-KEY
# where KEY changes with the options below and the toolchain file. Later runs
# reuse it and only build Zelvitor. The Debian source needs a deb-src entry;
# it goes into a sources file of its own, /etc/apt/sources.list.d/zelvitor-src.sources.
#
# Usage: scripts/windows.sh [OUTPUT_DIR]   (default: build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-windows}")
cache=${ZELVITOR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvitor-windows}
toolchain=$root/scripts/windows/mingw64.cmake
say() { echo "windows.sh: $*" >&2; }

"$root/scripts/setup.sh" --windows

# The Qt to build: exactly the host's, from Debian's source.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
# Core, Gui, Widgets, Network and Concurrent; nothing the program does not
# use. FEATURE_tabletevent: Debian's source leaves out the tablet header the
# Windows platform plugin would want. FEATURE_directwrite3: Qt 6.4 builds
# the DirectWrite font database only with Direct2D, yet its platform plugin
# asks for it; without it, fonts come from GDI (Qt's default there anyway).
qt_options=(
  -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_tuiotouch=OFF
  -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_ssl=OFF -DFEATURE_sctp=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
)
key=$({ printf '%s\n' "${qt_options[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-12)
qt=$cache/qt-${qt_version//[^A-Za-z0-9.]/_}-$key

# Shows ninja's progress in steps of 5 %, not a line per file, and what fails.
progress() {
  local what=$1 shown=-1 line n total p
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      p=$((100 * n / total / 5 * 5))
      if ((p != shown)); then
        shown=$p
        echo "windows.sh: $what: $p % ($n of $total)" >&2
      fi
    elif [[ $line =~ ^FAILED:|:\ error:|fatal\ error: ]]; then
      echo "$line" >&2
    fi
  done
}

if [[ ! -f $qt/.complete ]]; then
  sources=/etc/apt/sources.list.d/zelvitor-src.sources
  if [[ ! -f $sources ]]; then
    [[ $(id -u) -eq 0 ]] || { say "the Qt source needs a deb-src entry: run as root once"; exit 1; }
    suites=$(sed -n 's/^Suites: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
    cat >"$sources" <<EOF
# Zelvitor: Debian's sources, for building Qt for Windows (scripts/windows.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${suites:-bookworm bookworm-updates}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -q >/dev/null
  fi
  src=$cache/src/qt6-base-$qt_version
  if [[ ! -f $src/.complete ]]; then
    say "fetching Debian's source of qt6-base $qt_version"
    rm -rf "$src" && mkdir -p "$src"
    (cd "$src" && apt-get source -qq "qt6-base=$qt_version" >/dev/null 2>&1) ||
      { say "cannot fetch the source of qt6-base $qt_version (apt-get source qt6-base=$qt_version)"; exit 1; }
    touch "$src/.complete"
  fi
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
  say "building Qt $qt_version for Windows once, into $qt (about 15 to 25 minutes on 2 cores)"
  work=$qt.build
  rm -rf "$work" "$qt"
  cmake -G Ninja -S "$tree" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${qt_options[@]}" \
    >"$work.configure.log" 2>&1 || { say "configuring Qt failed; see $work.configure.log"; exit 1; }
  nice -n 5 ninja -C "$work" -j"$(nproc)" > >(progress "Qt") 2>&1 ||
    { say "building Qt failed; run ninja -C $work to see why"; exit 1; }
  cmake --install "$work" >/dev/null
  rm -rf "$work" "$work.configure.log"
  touch "$qt/.complete"
fi

say "building Zelvitor for Windows in $out/build"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
mkdir -p "$out"
if [[ ! -f $out/build/CMakeCache.txt ]]; then
  cmake -G Ninja -S "$root" -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log" >&2; exit 1; }
else
  cmake -DCMAKE_PREFIX_PATH="$qt" "$out/build" >/dev/null
fi
ninja -C "$out/build" -j"$(nproc)" zelvitor > >(progress "Zelvitor") 2>&1 ||
  { ninja -C "$out/build" -j1 zelvitor >&2 || true; say "building Zelvitor for Windows failed"; exit 1; }

# What zelvitor.exe needs beside it: the Qt DLLs it links, the MinGW
# runtime, the plugins Qt loads from the program's folder, Qt's own texts
# for the languages the program speaks, and the live page's chart library.
app=$out/zelvitor
rm -rf "$app" && mkdir -p "$app/platforms" "$app/styles" "$app/translations"
cp "$out/build/window/zelvitor.exe" "$app/"
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network; do cp "$qt/bin/$dll.dll" "$app/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$app/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$app/styles/"
mingw=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
cp "$mingw/libstdc++-6.dll" "$mingw/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$app/"
cp /usr/share/qt6/translations/qtbase_cs.qm "$app/translations/"
# The live page's chart library, which Debian installs on Linux.
mkdir -p "$app/dygraphs"
cp /usr/share/javascript/dygraphs/dygraph.min.js /usr/share/javascript/dygraphs/dygraph.min.css "$app/dygraphs/"
cp /usr/share/doc/libjs-dygraphs/copyright "$app/dygraphs/copyright.txt"
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$app/qt.conf"
# The MinGW runtime comes with its debugging symbols: most of its size.
x86_64-w64-mingw32-strip --strip-unneeded "$app"/*.exe "$app"/*.dll "$app"/*/*.dll
# A DLL the program or a plugin needs and none of the above brings would
# only show on Windows, as a box naming it: look now.
needed=$(for f in "$app"/*.exe "$app"/*.dll "$app"/*/*.dll; do
  x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'
done | sort -uf)
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|winmm|imm32|dwmapi|uxtheme|version|netapi32|userenv|iphlpapi|dnsapi|mpr|shlwapi|comdlg32|d3d11|d3d12|dxgi|dwrite|setupapi|wtsapi32|msvcrt|authz|secur32|crypt32|bcrypt|ntdll|api-ms-win-.*|comctl32|d3d9|dxguid|shcore|winspool\.drv|wsock32|opengl32|cfgmgr32|runtimeobject|normaliz|winhttp)\.dll$'
missing=$(echo "$needed" | grep -viE "$system_dll" | while read -r dll; do
  [[ -n $dll ]] && ! ls "$app" | grep -qix "$dll" && echo "$dll"
done || true)
[[ -z $missing ]] || { say "the program would need DLLs not laid out: $missing"; exit 1; }

version=$(sed -n 's/^project(zelvitor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip=$out/zelvitor-$version-windows-x86_64.zip
rm -f "$zip"
(cd "$out" && zip -qr9 "$zip" zelvitor)
say "done: $app and $zip ($(du -h "$zip" | cut -f1))"
