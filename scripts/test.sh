#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# under a virtual display, with a real Chromium and ChromeDriver; then
# cross-compiles the platform layers for Windows and runs their tests under
# Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" debian-packages-windows.txt

# Chromium refuses to run as root without --no-sandbox; the tests pass it
# through the build setting, never the product's default.
browser_args="--disable-background-networking --disable-component-update --disable-sync --no-first-run --disable-dev-shm-usage"
[ "$(id -u)" -ne 0 ] || browser_args="--no-sandbox $browser_args"

build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSVENKA_BUILD_TESTS=ON \
  -DOSVENKA_SITE_ORIGIN="http://127.0.0.1:8765" -DOSVENKA_BROWSER_ARGS="$browser_args"
cmake --build "$build" -j"$(nproc)"
status=0
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 --timeout 600) || status=$?

win="$root/build-win"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$win" -j"$(nproc)"
(cd "$win" && ctest --output-on-failure -j2 --timeout 300) || status=$?
exit "$status"
