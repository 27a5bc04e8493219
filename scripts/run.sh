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
  echo "使い方: bash scripts/run.sh --site-origin https://お使いの出品管理サイトのアドレス [CMAKE-OPTION...]" >&2
  echo "  例: bash scripts/run.sh --site-origin https://listing.shop-name.co.jp" >&2
  echo "ツールは、組み込まれた 1 つの出品管理サイトだけを開きます。ブラウザーのアドレス欄に出るサイトのアドレス（https:// からホスト名まで）を指定してください。" >&2
  echo "(usage: bash scripts/run.sh --site-origin https://<your listing site> [CMAKE-OPTION...])" >&2
  exit 2
fi
if ! origin="$(site_origin "$origin" 2>&1)"; then
  echo "サイトのアドレスとして使えません。https://listing.shop-name.co.jp のように、https:// とホスト名（必要ならポート番号）だけを書いてください。例の名前（example や your-listing-site）は使えません。" >&2
  echo "($origin)" >&2
  exit 2
fi
bash "$root/scripts/setup.sh"
build="$root/build"
# Every setting of the tool is given here, so that nothing a test build
# left in this folder's cache (another site, browser arguments) carries over.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSVENKA_BUILD_TESTS=OFF -DOSVENKA_PLATFORM_ONLY=OFF -DOSVENKA_DEMO=OFF \
  -DOSVENKA_SITE_ORIGIN="$origin" -DOSVENKA_BROWSER_ARGS="" "$@"
cmake --build "$build" -j"$(nproc)" --target osvenka
[ -f "$build/default.ini" ] || cp "$root/default.ini.example" "$build/default.ini"
exec "$build/osvenka"
