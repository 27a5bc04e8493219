#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it. A settings file
# to fill in is put beside the program when there is none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSVENKA_BUILD_TESTS=OFF "$@"
cmake --build "$build" -j"$(nproc)" --target osvenka
[ -f "$build/default.ini" ] || cp "$root/default.ini.example" "$build/default.ini"
exec "$build/osvenka"
