#!/usr/bin/env bash
# Builds the tool against a local demo listing site, starts both, and lets
# you watch the main job: tick accounts, press "処理開始" under "今すぐ再出品する".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
port=8765
browser_args="--disable-background-networking --disable-component-update --disable-sync --no-first-run"
# Chromium will not start as root without this; an ordinary user does not need it.
[ "$(id -u)" -ne 0 ] || browser_args="--no-sandbox $browser_args"

build="$root/build-demo"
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

site_log="$build/demo-site.log"
"$build/tests/osvenka-demo-site" --port=$port >"$site_log" 2>&1 &
site=$!
trap 'kill $site 2>/dev/null || true' EXIT
# The tool starts only once its site listens: never against whatever else
# holds the port.
until grep -q '^demo listing site on' "$site_log"; do
  if ! kill -0 "$site" 2>/dev/null; then
    cat "$site_log" >&2
    echo "The demo site did not start, so the tool was not started either." >&2
    exit 1
  fi
  sleep 0.2
done
cat "$site_log"
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the tool on a virtual display (nothing will be visible)."
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/osvenka"
else
  "$build/osvenka"
fi
