# Sourced by the Windows build scripts: long steps run with their output in
# a log in the cache, a progress line now and then, and, when a step fails,
# its last lines and the log's name. What they print goes to standard
# error: the scripts' standard output is the one path they give back.
# run_logged LOG STEP COMMAND...
run_logged() {
  local log="$1" step="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  echo "== $step (log: $log)" >&2
  "$@" >>"$log" 2>&1 &
  local pid=$! last=$SECONDS progress status=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    if [ $((SECONDS - last)) -ge 30 ]; then
      last=$SECONDS
      # Ninja's "[done/all]" of the newest line that has one.
      progress="$(tail -c 65536 "$log" | grep -ao '\[[0-9]*/[0-9]*\]' | tail -n 1 || true)"
      echo "   $step: ${progress:-working} ($((SECONDS / 60)) min)" >&2
    fi
  done
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    {
      echo "FAILED: $step (status $status). The last lines of its log:"
      tail -n 60 "$log"
      echo "The whole log: $log"
    } >&2
    return "$status"
  fi
}

# take_build_lock FILE: one build of a cache entry at a time; a second one
# waits for the first and then finds its result.
take_build_lock() {
  mkdir -p "$(dirname "$1")"
  exec 9>"$1"
  if ! flock -n 9; then
    echo "Another build of the same libraries is running; waiting for it to finish…" >&2
    flock 9
  fi
}
