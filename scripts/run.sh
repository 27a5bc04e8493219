#!/usr/bin/env bash
# Installs what is missing, builds the tool for the listing site it is to
# open and starts it. A settings file to fill in is put beside the program
# when there is none.
#   run.sh --site-origin https://listing.example.co.jp [CMAKE-OPTION...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/site-origin.sh"
origin=""
if [ "${1:-}" = "--site-origin" ] && [ $# -ge 2 ]; then
  origin="$2"
  shift 2
fi
if [ -z "$origin" ]; then
  echo "usage: bash scripts/run.sh --site-origin https://your-listing-site [CMAKE-OPTION...]" >&2
  echo "The tool opens one listing site, built in; name the site it is to open." >&2
  exit 2
fi
origin="$(site_origin "$origin")"
bash "$root/scripts/setup.sh"
build="$root/build"
# Every setting of the tool is given here, so that nothing a test build
# left in this folder's cache (another site, browser arguments) carries over.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSVENKA_BUILD_TESTS=OFF -DOSVENKA_PLATFORM_ONLY=OFF -DOSVENKA_DEMO=OFF \
  -DOSVENKA_SITE_ORIGIN="$origin" -DOSVENKA_BROWSER_ARGS="" "$@"
cmake --build "$build" -j"$(nproc)" --target osvenka
[ -f "$build/default.ini" ] || cp "$root/default.ini.example" "$build/default.ini"
exec "$build/osvenka"
