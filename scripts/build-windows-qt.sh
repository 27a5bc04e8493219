#!/usr/bin/env bash
# Builds a minimal static Qt (qtbase: Core, Gui, Widgets and the Windows
# platform plugin) for 64-bit Windows from Debian's own qt6-base source,
# with MinGW-w64, once: the result is cached outside the work tree, keyed by
# the source version and the options below, and reused from then on.
# Prints the prefix on its last line. A cold build takes about half an hour
# on two idle cores. With --cached-only it builds nothing and fails (status
# 3) when the prefix is not there yet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" debian-packages-windows.txt
. "$root/scripts/debian-source.sh"
. "$root/scripts/build-log.sh"

options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DFEATURE_static_runtime=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_gui=ON -DFEATURE_widgets=ON
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_fontconfig=OFF
  -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  # Debian's source has no src/3rdparty/wintab.
  -DFEATURE_tabletevent=OFF
  # With Direct2D on, a second platform plugin compiles the Windows
  # platform sources again.
  -DFEATURE_direct2d=OFF -DFEATURE_dynamicgl=OFF
)

# Without Direct2D, QtGui leaves out the DirectWrite font database that
# the platform plugin still refers to; the GDI one serves instead.
patch_expression='s/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/'
patch_file=src/plugins/platforms/windows/qwindowsintegration.cpp

# The source version (a binary rebuild's "+bN" is no source of its own).
version="$(installed_version qt6-base-dev)"
key="$(printf '%s\n' "$version" "${options[@]}" "$patch_expression" "$(sha256sum < "$root/cmake/mingw-w64.cmake")" |
  sha256sum | cut -c1-12)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/osvenka/windows-qt"
prefix="$cache/qt-${version%%+*}-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
# --cached-only: only tell whether it is built (status 3: it is not).
[ "${1:-}" != "--cached-only" ] || exit 3

take_build_lock "$cache/.lock-$key"
if [ -f "$prefix/.complete" ]; then  # built by the build this one waited for
  echo "$prefix"
  exit 0
fi
work="$cache/work-$key"
log="$cache/logs/qt-$key.log"
mkdir -p "$work"
cd "$work"
# The source appears patched or not at all: an interrupted fetch or patch
# leaves only src.new, which the next build starts again.
if [ ! -d src ]; then
  rm -rf src.new
  echo "== Fetching Debian's qt6-base $version source" >&2
  debian_source qt6-base "$version" src.new
  sed -i "$patch_expression" "src.new/$patch_file"
  grep -q 'QT_CONFIG(direct2d)' "src.new/$patch_file" || { echo "The Qt source patch no longer applies" >&2; exit 1; }
  mv src.new src
fi

mkdir -p "$(dirname "$log")"
: >"$log"
run_logged "$log" "Configuring Qt" cmake -G Ninja -S src -B build \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
run_logged "$log" "Building Qt for Windows (about half an hour)" cmake --build build -j"$(nproc)"
run_logged "$log" "Installing Qt" cmake --install build
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
