#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# under a virtual display, with a real Chromium and ChromeDriver; then
# cross-compiles the platform layers for Windows and runs their tests under
# Wine; then, where the static Qt for Windows is already built on this
# machine, the whole program for Windows under Wine too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" debian-packages-windows.txt
. "$root/scripts/test-build.sh"

build="$root/build-test"
configure_test_build
cmake --build "$build" -j"$(nproc)"
status=0
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 --timeout 600 -LE windows) || status=$?

win="$root/build-win"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$win" -j"$(nproc)"
(cd "$win" && ctest --output-on-failure -j2 --timeout 300) || status=$?

# Building Qt for Windows from source takes far longer than everything
# above; it is done by scripts/test-windows.sh (or build-windows.sh), once.
if bash "$root/scripts/build-windows-qt.sh" --cached-only >/dev/null; then
  bash "$root/scripts/test-windows.sh" || status=$?
else
  echo "SKIPPED: the whole program for Windows and its Wine test: the static Qt for Windows is not built on" \
    "this machine. Run bash scripts/test-windows.sh to build it (about an hour the first time) and run them."
fi
exit "$status"
