#!/usr/bin/env bash
# Prints the browser arguments that a built program holds, as its build
# set them (OSVENKA_BROWSER_ARGS), read from between the marks the program
# keeps them in; fails when the program holds no such marks, or more than
# one set of them. With --no-sandbox-free it fails (status 1) where those
# arguments turn the browser's sandbox off: the guard that keeps a test
# build out of a seller's zip. Only the marked text counts, never the
# program's own messages that name the switch.
#   browser-args.sh [--no-sandbox-free] PROGRAM
set -euo pipefail
guard=0
if [ "${1:-}" = "--no-sandbox-free" ]; then guard=1; shift; fi
[ $# -eq 1 ] || { echo "usage: bash scripts/browser-args.sh [--no-sandbox-free] PROGRAM" >&2; exit 2; }
program="$1"
[ -f "$program" ] || { echo "No such program: $program" >&2; exit 2; }
mapfile -t found < <(LC_ALL=C grep -ao '<osvenka-browser-args>[^<]*</osvenka-browser-args>' "$program" || true)
if [ "${#found[@]}" -ne 1 ]; then
  echo "$program holds ${#found[@]} marked sets of browser arguments, not one: it was not built from this tree." >&2
  exit 2
fi
args="${found[0]#<osvenka-browser-args>}"
args="${args%</osvenka-browser-args>}"
if [ "$guard" -eq 1 ]; then
  for arg in $args; do
    if [ "$arg" = "--no-sandbox" ]; then
      echo "$program was built with the tests' browser arguments ($args): Chrome would run without its sandbox." >&2
      exit 1
    fi
  done
fi
printf '%s\n' "$args"
