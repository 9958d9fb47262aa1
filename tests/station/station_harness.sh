# Shared by the station's end-to-end tests (sourced): a work folder, the station started by
# scripts/run-station.sh over the build tree and stopped again, and bounded waits on what a
# person sees. Every wait polls a real process and is bounded in real time generously, so that
# a loaded machine makes it slower, never wrong.
set -euo pipefail
harness_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-station-test.XXXXXX")
root=$work/root
station_pid=
test_name=${test_name:-station test}
# A program that aborts shows where (the sanitizers print the stack into its log).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_abort=1"

fail() {
  echo "$test_name: $*" >&2
  for f in "$work"/run-station.out "$root"/pressdeck.log "$root"/emulator.log; do
    [[ -f $f ]] || continue
    # A program that died says why at the head of its report: shown whole, with its stacks.
    local at
    at=$(grep -n -m1 -E '^(==[0-9]+==ERROR|terminate called|.*runtime error:)' "$f" | cut -d: -f1 || true)
    if [[ -n $at ]]; then
      echo "--- what ended the program, from $f" >&2
      tail -n "+$at" "$f" | head -n 150 >&2
    fi
    echo "--- last lines of $f" >&2
    tail -n 60 "$f" >&2
  done
  [[ -n ${QEL_KEEP_TEST_ROOTS:-} && ${QEL_KEEP_TEST_ROOTS:-} != 0 ]] && echo "$test_name: kept $work" >&2
  exit 1
}

# Stops the station the way Ctrl-C does (run-station.sh takes SIGINT and SIGTERM alike; a
# background job of a script ignores SIGINT, so SIGTERM is sent), bounded; kills its process
# group if it hangs.
stop_station() {
  [[ -n $station_pid ]] || return 0
  kill -TERM "$station_pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 1200; ++i)); do
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$station_pid" 2>/dev/null; then
    kill -KILL -- "-$station_pid" 2>/dev/null || true
    station_pid=
    return 1
  fi
  wait "$station_pid" 2>/dev/null || true
  station_pid=
}

harness_cleanup() {
  stop_station || true
  [[ -n ${QEL_KEEP_TEST_ROOTS:-} && ${QEL_KEEP_TEST_ROOTS:-} != 0 ]] || rm -rf "$work"
}
trap harness_cleanup EXIT

# Polls a check every 0.1 s for at most $1 seconds of real time.
wait_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; ++i)); do
    "$@" && return 0
    [[ -z $station_pid ]] || kill -0 "$station_pid" 2>/dev/null ||
      fail "the station ended by itself"
    sleep 0.1
  done
  return 1
}

# Starts the station in a process group of its own; returns once it said "ready".
start_station() {
  setsid "$harness_source/scripts/run-station.sh" --headless --build-dir "$build" --root "$root" \
    "$@" >"$work/run-station.out" 2>&1 &
  station_pid=$!
  wait_until 600 grep -q "^run-station: ready$" "$work/run-station.out" ||
    fail "run-station.sh did not become ready"
}

station_status() {
  "$build/bin/qel-station" status --root "$root" --history 0
}
# The counts of the status: "<spool jobs> <history jobs> <history sheets>".
status_counts() {
  station_status | sed -n -e 's/^Spool list: \([0-9]*\) job.*/\1/p' \
    -e 's/^History: \([0-9]*\) job(s), \([0-9]*\) sheet.*/\1 \2/p' | tr '\n' ' '
}
history_at_least() {
  local counts
  read -r -a counts <<<"$(status_counts)"
  ((${#counts[@]} == 3 && counts[1] >= $1))
}
