#!/usr/bin/env bash
# The guard that keeps the tests' browser arguments out of a seller's zip,
# run on this tree's own program: it reads the arguments the build holds,
# and the program's texts that name --no-sandbox never trip it.
#   browser_args_test.sh PROGRAM "CONFIGURED ARGUMENTS"
set -u
program="$1"
configured="$2"
guard="$(dirname "$0")/../../scripts/browser-args.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The same program with its marked arguments written over, byte for byte.
with_args() {
  python3 - "$program" "$1" "$2" <<'PY'
import re, sys
src, args, out = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
data = open(src, "rb").read()
m = re.search(rb"<osvenka-browser-args>([^<]*)</osvenka-browser-args>", data)
room = len(m.group(1))
if len(args) > room:
    sys.exit("no room for the arguments in the program's marks")
data = data[:m.start(1)] + args.ljust(room) + data[m.end(1):]
open(out, "wb").write(data)
PY
}

got="$(bash "$guard" "$program")" || fail "the program's marked arguments could not be read"
[ "$(echo $got)" = "$(echo $configured)" ] || fail "read '$got', the build was given '$configured'"

status=0
bash "$guard" --no-sandbox-free "$program" >/dev/null 2>&1 || status=$?
case " $configured " in
  *" --no-sandbox "*) [ "$status" -eq 1 ] || fail "a build with --no-sandbox passed the guard (status $status)" ;;
  *) [ "$status" -eq 0 ] || fail "a build without --no-sandbox was refused (status $status)" ;;
esac

# What the sellers' build holds: no arguments. The program's own texts still
# name the switch (the root start's advice), which must not trip the guard.
with_args "" "$work/product" || fail "could not write the product's arguments"
LC_ALL=C grep -aq -- '--no-sandbox' "$work/product" || fail "the program no longer names --no-sandbox anywhere: this case shows nothing"
bash "$guard" --no-sandbox-free "$work/product" >/dev/null 2>&1 || fail "the program's own texts tripped the guard"

with_args "--no-first-run --no-sandbox" "$work/sandboxless" || fail "could not write the tests' arguments"
status=0
bash "$guard" --no-sandbox-free "$work/sandboxless" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a program whose arguments hold --no-sandbox passed the guard (status $status)"

with_args "--no-sandboxed-thing" "$work/lookalike" || fail "could not write a look-alike argument"
bash "$guard" --no-sandbox-free "$work/lookalike" >/dev/null 2>&1 || fail "an argument that only starts like the switch was refused"

printf 'no marks here --no-sandbox\n' > "$work/foreign"
status=0
bash "$guard" --no-sandbox-free "$work/foreign" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a program without the marks was not refused as foreign (status $status)"

[ "$failures" -eq 0 ] && echo "browser arguments guard: all cases held"
exit "$failures"
