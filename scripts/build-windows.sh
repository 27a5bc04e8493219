#!/usr/bin/env bash
# Builds osvenka.exe for 64-bit Windows here, from Debian's packages and
# sources only, for the listing site it is to open, and packs
# dist/osvenka-windows-x64-<host>.zip: the static, self-contained exe, an
# empty default.ini and はじめに.txt, which names the site. The static Qt
# and the other libraries are built once into a cache outside the tree
# (the first time takes over half an hour; see README).
#   build-windows.sh --site-origin https://listing.example.co.jp [--build-dir DIR]
#   build-windows.sh --demo [--build-dir DIR]
#   build-windows.sh --site-origin ORIGIN --test-build DIR [CMAKE-OPTION...]
# --demo packs dist/osvenka-windows-x64-demo.zip instead: the tool built for
# the demo site on this PC (http://127.0.0.1:8765), which it starts beside
# itself, that site as a program of its own, and the demo accounts. With
# --test-build, a variant for the tests (their browser arguments among the
# options) is built into DIR and no zip is packed; --demo then builds the
# demo's variant. With OSVENKA_SIGN_PKCS12 set, the zip's programs are
# signed (see scripts/sign-windows.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/site-origin.sh"
build=""
origin=""
test_build=0
demo=0
while [ $# -gt 0 ]; do
  case "$1" in
    --site-origin) origin="${2:-}"; shift 2 ;;
    --demo) demo=1; origin="http://127.0.0.1:8765"; shift ;;
    --build-dir) build="$2"; shift 2 ;;
    --test-build) build="$2"; test_build=1; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$build" ] || { [ "$demo" -eq 1 ] && build="$root/build-windows-demo"; } || build="$root/build-windows"
if [ -z "$origin" ]; then
  echo "usage: bash scripts/build-windows.sh --site-origin https://your-listing-site [--build-dir DIR]" >&2
  echo "The program opens one listing site, built in; name the site the zip is for." >&2
  exit 2
fi
[ "$demo" -eq 1 ] || origin="$(site_origin "$origin")"
if [ "$test_build" -eq 0 ] && [ $# -gt 0 ]; then
  echo "A zip for sellers is built from this script's own settings only; options such as $1 are for" \
    "--test-build." >&2
  exit 2
fi
bash "$root/scripts/setup.sh" debian-packages-windows.txt
qt="$(bash "$root/scripts/build-windows-qt.sh" | tail -n 1)"
deps="$(bash "$root/scripts/build-windows-deps.sh" | tail -n 1)"
demo_options=(-DOSVENKA_DEMO=OFF -DOSVENKA_DEMO_SITE_PROGRAM="" -DOSVENKA_HTTPLIB_SOURCE="")
targets=(osvenka)
if [ "$demo" -eq 1 ]; then
  # Debian's cpp-httplib package splits the header from a library built for
  # Linux; its source holds the whole header, which builds for Windows as is.
  . "$root/scripts/debian-source.sh"
  httplib_version="$(installed_version libcpp-httplib-dev)"
  httplib="${XDG_CACHE_HOME:-$HOME/.cache}/osvenka/windows-httplib/$httplib_version"
  if [ ! -f "$httplib/httplib.h" ]; then
    debian_source cpp-httplib "$httplib_version" "$httplib.src"
    mkdir -p "$httplib"
    cp "$httplib.src/httplib.h" "$httplib/httplib.h.part" && mv "$httplib/httplib.h.part" "$httplib/httplib.h"
    rm -rf "$httplib.src"
  fi
  demo_options=(-DOSVENKA_DEMO=ON -DOSVENKA_DEMO_SITE_PROGRAM=osvenka-demo-site.exe -DOSVENKA_HTTPLIB_SOURCE="$httplib")
  targets+=(osvenka-demo-site)
fi

# Every setting of the tool is given here: a value that an earlier build
# left in this folder's cache (another site, the tests' browser arguments)
# never reaches the zip.
"$qt/bin/qt-cmake" -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DOSVENKA_WINDOWS_PREFIXES="$deps" \
  -DOSVENKA_PLATFORM_ONLY=OFF -DOSVENKA_BUILD_TESTS=OFF \
  -DOSVENKA_SITE_ORIGIN="$origin" -DOSVENKA_BROWSER_ARGS="" "${demo_options[@]}" "$@"
echo "== Building ${targets[*]} for $origin"
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
[ "$test_build" -eq 0 ] || exit 0

# A browser without its sandbox must never reach a seller's PC. The guard
# reads the arguments the build holds, not the program's texts, which name
# the switch where they tell a root user how to pass it.
if ! bash "$root/scripts/browser-args.sh" --no-sandbox-free "$build/osvenka.exe" >/dev/null; then
  echo "osvenka.exe holds the tests' browser arguments; no zip is packed." >&2
  exit 1
fi
host="${origin#*://}"
host="${host%%:*}"
stage="$build/dist/osvenka"
rm -rf "$build/dist" && mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/osvenka.exe" "$build/osvenka.exe"
[ -z "${OSVENKA_SIGN_PKCS12:-}" ] || bash "$root/scripts/sign-windows.sh" "$stage/osvenka.exe"
# Qt's own texts in Japanese (its dialogs, OK and Cancel): Debian's file
# for the same Qt version, which the exe looks for beside itself.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_ja.qm "$stage/translations/"
# Notepad and every other Windows editor read UTF-8 with these line ends.
if [ "$demo" -eq 1 ]; then
  x86_64-w64-mingw32-strip -o "$stage/osvenka-demo-site.exe" "$build/osvenka-demo-site.exe"
  [ -z "${OSVENKA_SIGN_PKCS12:-}" ] || bash "$root/scripts/sign-windows.sh" "$stage/osvenka-demo-site.exe"
  printf '[LOGIN]\nid1 = demo1\npassword1 = demo1pass\nid2 = demo2\npassword2 = demo2pass\nid3 = demo3\npassword3 = demo3pass\nid4 = demo4\npassword4 = demo4pass\n' |
    sed 's/$/\r/' > "$stage/default.ini"
  sed -e 's/$/\r/' "$root/docs/はじめに-デモ.txt" > "$stage/はじめに.txt"
  host=demo
else
  grep -v '^;' "$root/default.ini.example" | sed '/^$/,$d' | sed 's/$/\r/' > "$stage/default.ini"
  sed -e "s|@SITE_ORIGIN@|$origin|" -e 's/$/\r/' "$root/docs/はじめに.txt" > "$stage/はじめに.txt"
fi
mkdir -p "$root/dist"
zip_path="$root/dist/osvenka-windows-x64-$host.zip"
python3 - "$build/dist" "$zip_path" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(folder, name)
            # Non-ASCII names get the UTF-8 flag, which Explorer honours.
            z.write(path, os.path.relpath(path, src))
os.replace(out + ".part", out)
PY
ls -l "$build/osvenka.exe" "$stage/osvenka.exe" "$zip_path"
echo "$zip_path"
