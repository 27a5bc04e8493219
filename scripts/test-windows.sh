#!/usr/bin/env bash
# Builds the whole program for Windows (the static Qt and the other
# libraries too, the first time: see README) with the tests' site and
# browser settings, and runs it under Wine on a virtual display: its window
# from a folder with a Japanese name, the box for a broken settings file,
# and a relisting pass on the fake site through a ChromeDriver of the
# test's own, reached by the WebDriver URL setting; then the sellers' zip,
# built for a site of its own, and the demo zip with its own site.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" debian-packages-windows.txt
. "$root/scripts/test-build.sh"

bash "$root/scripts/build-windows.sh" --site-origin "$site_origin" --test-build "$root/build-windows-test" \
  -DOSVENKA_BROWSER_ARGS="$browser_args"
# The zip a seller gets, for a site of its own: the test reads from the
# program which site it opens.
zip_origin="https://zip-check.osvenka.jp"
zip="$(bash "$root/scripts/build-windows.sh" --site-origin "$zip_origin" --build-dir "$root/build-windows-zip" | tail -n 1)"
# The demo zip, and the demo's variant with the tests' browser arguments.
demo_zip="$(bash "$root/scripts/build-windows.sh" --demo | tail -n 1)"
bash "$root/scripts/build-windows.sh" --demo --test-build "$root/build-windows-demo-test" \
  -DOSVENKA_BROWSER_ARGS="$browser_args"
configure_test_build -DOSVENKA_WINDOWS_EXE="$root/build-windows-test/osvenka.exe" \
  -DOSVENKA_WINDOWS_ZIP="$zip" -DOSVENKA_ZIP_ORIGIN="$zip_origin" \
  -DOSVENKA_WINDOWS_DEMO_ZIP="$demo_zip" -DOSVENKA_WINDOWS_DEMO_EXE="$root/build-windows-demo-test/osvenka.exe"
cmake --build "$root/build-test" -j"$(nproc)" --target windows_program_tests
cd "$root/build-test"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -L windows --timeout 900
