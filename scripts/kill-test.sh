#!/usr/bin/env bash
# Kills the print manager with SIGKILL at random moments of a print run over emulated printers,
# starts it again each time, and checks that no job is lost and none is printed twice (beyond the
# copies that each printer held at a kill). Builds and runs the test program pressdeck_kill_tests.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/kill-test.sh [--count N] [--jobs J] [--seed S] [--rounds R] [--preset P] [--help]

Runs `pressdeck --headless` over a temporary station root with two emulated printers, drops a
burst of pictures into its print folder, kills the program with SIGKILL N times at random
moments (each after a drawn number of prints; by turns a drawn delay into a print, and a moment
when every printer stands idle) and starts it again, then lets a last run print what is left and
stop cleanly. It passes when every job was printed, entered the receive history once and left
the print folder, no kill caught more than two copies on a printer (the one it was printing and the one sent
ahead), and
no job was printed more often than once plus the number of kills that caught it on a printer.

  --count N    kills per round (default 6)
  --jobs J     pictures in the burst, 1 to 24 (default 20)
  --seed S     seed of the kill moments (default: drawn; printed so that a run can be replayed)
  --rounds R   rounds, each with the next seed (default 1)
  --preset P   CMake build preset with tests (default dev; the build is made first)
  --help       this text

Progress: one line per kill (prints so far, history records, jobs caught on a printer). A
failing round keeps its station root's logs and lists in build/<preset>/kill-test-logs/seed-<S>.
Exit status 0 when every round passed,
1 when a job was lost or printed again beyond that (or the program failed), 2 for a bad argument.
Needs the build environment of the project (scripts/install-deps.sh); runs the station clock
twice as fast as real time (a round of 20 jobs and 6 kills takes a few minutes).
EOF
}

refuse() {
  echo "kill-test: $*" >&2
  echo "Run 'scripts/kill-test.sh --help'." >&2
  exit 2
}

count=6
jobs=20
seed=
rounds=1
preset=dev
while (($#)); do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --count | --jobs | --seed | --rounds | --preset)
      (($# >= 2)) && [[ -n $2 ]] || refuse "$1 needs a value"
      case $1 in
        --count) count=$2 ;;
        --jobs) jobs=$2 ;;
        --seed) seed=$2 ;;
        --rounds) rounds=$2 ;;
        --preset) preset=$2 ;;
      esac
      shift ;;
    *) refuse "unknown argument '$1'" ;;
  esac
  shift
done
[[ $count =~ ^[0-9]+$ ]] || refuse "--count needs a whole number, not '$count'"
[[ $jobs =~ ^[0-9]+$ ]] && ((jobs >= 1 && jobs <= 24)) || refuse "--jobs needs a number from 1 to 24, not '$jobs'"
[[ $rounds =~ ^[0-9]+$ ]] && ((rounds >= 1)) || refuse "--rounds needs a number above 0, not '$rounds'"
[[ -z $seed || $seed =~ ^[0-9]+$ ]] || refuse "--seed needs a whole number, not '$seed'"
[[ -n $seed ]] || seed=$((RANDOM * 32768 + RANDOM))

command -v ccache >/dev/null && export QEL_CCACHE=ccache
echo "kill-test: building the test and the station (preset $preset)"
cmake --preset "$preset" >/dev/null
log=build/$preset/kill-test-build.log
: >"$log"
# Build progress: ninja's "[n/N]" lines on one terminal line, everything in the build log.
progress() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\rkill-test: building %s of %s ' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    fi
  done
  printf '\n'
}
if ! cmake --build --preset "$preset" --target pressdeck_kill_tests 2>&1 | progress; then
  tail -n 30 "$log" >&2
  echo "kill-test: the build failed; the whole log is $log" >&2
  exit 1
fi
program=build/$preset/bin/pressdeck_kill_tests
[[ -x $program ]] || refuse "the preset $preset builds no tests (no $program)"

failed=0
for ((r = 0; r < rounds; ++r)); do
  s=$((seed + r))
  echo "kill-test: round $((r + 1)) of $rounds, seed $s, $count kills, $jobs jobs"
  keep=$PWD/build/$preset/kill-test-logs/seed-$s
  rm -rf "$keep"
  if ! PRESSDECK_KILL_SEED=$s PRESSDECK_KILL_COUNT=$count PRESSDECK_KILL_JOBS=$jobs \
    PRESSDECK_KILL_KEEP=$keep QEL_BUILD_DIR=$PWD/build/$preset QEL_SOURCE_DIR=$PWD \
    "$program" --gtest_brief=1; then
    echo "kill-test: round $((r + 1)) FAILED; logs in $keep" >&2
    echo "kill-test: replay: scripts/kill-test.sh --seed $s --count $count --jobs $jobs" >&2
    failed=1
  fi
done
if ((failed)); then
  echo "kill-test: FAILED: a job was lost or printed again beyond the copy a kill caught on a printer, or the print manager failed" >&2
  exit 1
fi
echo "kill-test: passed: every job printed, none lost, none printed again beyond the copies each kill caught on each printer"
