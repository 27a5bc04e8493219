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

version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
key="$(printf '%s\n' "$version" "${options[@]}" | sha256sum | cut -c1-12)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/osvenka/windows-qt"
prefix="$cache/qt-${version%%+*}-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
# --cached-only: only tell whether it is built (status 3: it is not).
[ "${1:-}" != "--cached-only" ] || exit 3

work="$cache/work-$key"
mkdir -p "$work"
cd "$work"
if [ ! -d src ]; then
  debian_source qt6-base "$version" src
  # Without Direct2D, QtGui leaves out the DirectWrite font database that
  # the platform plugin still refers to; the GDI one serves instead.
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    src/src/plugins/platforms/windows/qwindowsintegration.cpp
fi

cmake -G Ninja -S src -B build \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
cmake --build build -j"$(nproc)"
cmake --install build
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
