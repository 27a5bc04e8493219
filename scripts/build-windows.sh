#!/usr/bin/env bash
# Builds osvenka.exe for 64-bit Windows here, from Debian's packages and
# sources only, and packs dist/osvenka-windows-x64.zip: the static,
# self-contained exe, an empty default.ini and はじめに.txt. The static Qt
# and the other libraries are built once into a cache outside the tree
# (the first time takes over half an hour; see README).
#   build-windows.sh [--build-dir DIR] [CMAKE-OPTION...]
# With CMake options (the tests' site and browser settings), it builds that
# variant only and packs no zip.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-windows"
if [ "${1:-}" = "--build-dir" ]; then
  build="$2"
  shift 2
fi
bash "$root/scripts/setup.sh" debian-packages-windows.txt
qt="$(bash "$root/scripts/build-windows-qt.sh" | tail -n 1)"
deps="$(bash "$root/scripts/build-windows-deps.sh" | tail -n 1)"

"$qt/bin/qt-cmake" -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DOSVENKA_WINDOWS_PREFIXES="$deps" \
  -DOSVENKA_PLATFORM_ONLY=OFF -DOSVENKA_BUILD_TESTS=OFF "$@"
cmake --build "$build" -j"$(nproc)" --target osvenka
[ $# -eq 0 ] || exit 0

stage="$build/dist/osvenka"
rm -rf "$build/dist" && mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/osvenka.exe" "$build/osvenka.exe"
grep -v '^;' "$root/default.ini.example" | sed '/^$/,$d' > "$stage/default.ini"
# Notepad and every other Windows editor read UTF-8 with these line ends.
sed 's/$/\r/' "$root/docs/はじめに.txt" > "$stage/はじめに.txt"
mkdir -p "$root/dist"
python3 - "$build/dist" "$root/dist/osvenka-windows-x64.zip" <<'PY'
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
ls -l "$build/osvenka.exe" "$stage/osvenka.exe" "$root/dist/osvenka-windows-x64.zip"
echo "$root/dist/osvenka-windows-x64.zip"
