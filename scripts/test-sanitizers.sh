#!/usr/bin/env bash
# Builds the test tree with AddressSanitizer + UndefinedBehaviorSanitizer
# (LeakSanitizer comes with the first) and, apart, with ThreadSanitizer, and
# runs the cases under each; every program a case starts (the tool itself,
# its helper, the test children) writes its own sanitizer log. Ends with the
# reports that name a frame of this tree, and fails where there is one.
#   test-sanitizers.sh [--asan | --tsan] [--labels 'core|gui|platform']
# Both kinds and every label (the browser cases too) unless told otherwise.
# The browser cases under ThreadSanitizer take a long while.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kinds=(asan tsan)
labels=""
while [ $# -gt 0 ]; do
  case "$1" in
    --asan) kinds=(asan); shift ;;
    --tsan) kinds=(tsan); shift ;;
    --labels) labels="$2"; shift 2 ;;
    *) echo "使い方: bash scripts/test-sanitizers.sh [--asan | --tsan] [--labels 'core|gui|platform'] ($1?)" >&2; exit 2 ;;
  esac
done
bash "$root/scripts/setup.sh" debian-packages-windows.txt debian-packages-tests.txt
. "$root/scripts/test-build.sh"

status=0
for kind in "${kinds[@]}"; do
  build="$root/build-$kind"
  logs="$build/sanitizer-logs"
  # GCC 12 under -fsanitize warns that std::regex's own states may be used
  # uninitialised (libstdc++'s headers, not this tree): that one warning is
  # off in these builds only.
  case "$kind" in
    asan) flags="-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized" ;;
    tsan) flags="-fsanitize=thread -Wno-maybe-uninitialized" ;;
  esac
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSVENKA_BUILD_TESTS=ON -DOSVENKA_DEMO=OFF \
    -DOSVENKA_SITE_ORIGIN="$site_origin" -DOSVENKA_BROWSER_ARGS="$browser_args" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  rm -rf "$logs" && mkdir -p "$logs"
  # Each process writes <kind>.<pid>; a report does not end the case, so
  # that every case runs and every report is kept.
  export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:abort_on_error=0:halt_on_error=0"
  export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=0"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
  export TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=0:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
  label_args=(-LE windows)
  [ -z "$labels" ] || label_args=(-L "$labels" -LE windows)
  started=$(date +%s)
  (cd "$build" && dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j4 --timeout 1200 "${label_args[@]}") || status=1
  echo "== $kind: the cases took $(( $(date +%s) - started )) s"
  # A report names a frame of ours where one of its stack lines points
  # into this tree's src/ or tests/.
  ours=0
  for log in "$logs"/*; do
    [ -f "$log" ] || continue
    if grep -qE "(^|[[:space:]])$root/(src|tests)/" "$log"; then
      ours=$((ours + 1))
      echo "== $kind report in a frame of ours: $log"
      head -n 40 "$log"
    fi
  done
  reports=$(cat "$logs"/* 2>/dev/null | grep -cE '^(==[0-9]+==ERROR|WARNING: ThreadSanitizer|SUMMARY: UndefinedBehaviorSanitizer)|runtime error:' || true)
  echo "== $kind: $reports reports in all, $ours files with a frame of ours (logs: $logs)"
  [ "$ours" -eq 0 ] || status=1
done
exit "$status"
