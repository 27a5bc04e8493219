#!/usr/bin/env bash
# Builds the tool against a local demo listing site, starts both, and lets
# you watch the main job: tick accounts, press "処理開始" under "今すぐ再出品する".
#   demo.sh [--port=N] [--check-site[=2,4]]
# --port: the demo site's port on this computer (8765 unless given);
# --check-site: the site check on the demo site, on the console, instead of the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port=8765
tool_args=()
for arg in "$@"; do
  case "$arg" in
    --port=*) port="${arg#--port=}" ;;
    --check-site|--check-site=*) tool_args+=("$arg") ;;
    *)
      echo "「$arg」というオプションはありません。使い方: bash scripts/demo.sh [--port=8766]（デモ用サイトのポート番号。省略すると 8765）[--check-site]（何も送らずにデモ用サイトを確かめます）" >&2
      exit 2 ;;
  esac
done
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "ポート番号は 1～65535 の数字で指定してください（--port=8766 のように）: $port" >&2
  exit 2
fi
bash "$root/scripts/setup.sh"
browser_args="--disable-background-networking --disable-component-update --disable-sync --no-first-run"
# Chromium will not start as root without this; an ordinary user does not need it.
[ "$(id -u)" -ne 0 ] || browser_args="--no-sandbox $browser_args"

# The port is built into the program: a build of its own for each port,
# so that going back to the usual port builds nothing again.
build="$root/build-demo"
[ "$port" -eq 8765 ] || build="$root/build-demo-$port"
mkdir -p "$build"
# A second demo.sh started meanwhile waits for this one's build: two CMake
# runs in one folder at once break each other.
exec 9>"$build/.build-lock"
if ! flock -n 9; then
  echo "別の demo.sh がデモを組み立てています。終わるのを待っています…"
  flock 9
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSVENKA_BUILD_TESTS=ON -DOSVENKA_DEMO=ON \
  -DOSVENKA_SITE_ORIGIN="http://127.0.0.1:$port" -DOSVENKA_BROWSER_ARGS="$browser_args"
cmake --build "$build" -j"$(nproc)" --target osvenka osvenka-demo-site
cat > "$build/default.ini" <<'INI'
[LOGIN]
id1 = demo1
password1 = demo1pass
id2 = demo2
password2 = demo2pass
id3 = demo3
password3 = demo3pass
id4 = demo4
password4 = demo4pass
INI
flock -u 9

site_log="$build/demo-site.log"
"$build/tests/osvenka-demo-site" --port="$port" >"$site_log" 2>&1 &
site=$!
trap 'kill $site 2>/dev/null || true' EXIT
# The tool starts only once its site listens: never against whatever else
# holds the port.
until grep -q 'で動かしています' "$site_log"; do
  if ! kill -0 "$site" 2>/dev/null; then
    cat "$site_log" >&2
    echo "デモ用サイトが起動しなかったため、ツールも起動しませんでした。ほかの demo.sh が動いているときは、そちらの画面をお使いください。" >&2
    exit 1
  fi
  sleep 0.2
done
cat "$site_log"
if [ -z "${DISPLAY:-}" ]; then
  echo "画面（DISPLAY）がないため、仮想の画面でツールを起動します（何も表示されません）。"
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/osvenka" "${tool_args[@]}"
else
  "$build/osvenka" "${tool_args[@]}"
fi
