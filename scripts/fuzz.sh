#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus for a bounded
# number of executions (FUZZ_RUNS, default 20000), as many targets at once as there are cores.
# The runs share a time budget of FUZZ_SECONDS of wall time (default 150): a target that has not
# done its executions by then stops after its share of the cores' time, so the step takes no
# longer than the budget until there are more than 50 targets a core (each gets at least 3 s),
# and each target gets more time where there are more cores (3 s each on two cores, 14 s on
# eight, 26 s on fifteen, for 85 targets). The fuzz preset compiles without optimisation: on two
# cores its build would otherwise take longer than all the runs together. A crash, a sanitizer
# report or undefined behaviour fails the script: the fuzz preset builds with
# -fno-sanitize-recover=undefined, and the runs halt on the first report as well.
set -euo pipefail
cd "$(dirname "$0")/.."
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
runs=${FUZZ_RUNS:-20000}
budget=${FUZZ_SECONDS:-150}
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzzers

shopt -s nullglob
targets=()
for f in build/fuzz/fuzz/*; do
  [[ -x $f && ! -d $f ]] && targets+=("$f")
done
((${#targets[@]})) || { echo "fuzz: no fuzz targets built"; exit 1; }
# Each target's share of the budget: the cores' time over the targets, at least 3 s.
per_target=$((budget * jobs / ${#targets[@]}))
((per_target >= 3)) || per_target=3
echo "fuzz: ${#targets[@]} targets, $jobs at a time, $runs runs or ${per_target} s each"

work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT

# fuzz_one <program>: one target over a copy of its seed corpus; its log in build/fuzz/.
fuzz_one() {
  local f=$1 name corpus=() work
  name=$(basename "$f")
  if [[ -f build/fuzz/fuzz/$name.corpus ]]; then
    work=$2
    # One seed folder per line.
    while IFS= read -r seeds; do
      [[ -n $seeds ]] && { cp -r "$seeds"/. "$work"/ 2>/dev/null || true; }
    done <"build/fuzz/fuzz/$name.corpus"
    corpus=("$work")
  fi
  # A crashing, leaking or slow input is written beside the log, not into the checkout.
  "$f" -runs="$runs" -max_total_time="$per_target" -print_final_stats=0 \
    -artifact_prefix="build/fuzz/$name-" "${corpus[@]}" \
    2>"build/fuzz/$name.log"
}

declare -A running=()
failed=()
# reap_one: waits for one run to end and notes it if it failed.
reap_one() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  if ((rc != 0)); then
    failed+=("${running[$pid]}")
    tail -n 40 "build/fuzz/${running[$pid]}.log"
    echo "fuzz: ${running[$pid]} FAILED"
  else
    echo "fuzz: ${running[$pid]} done"
  fi
  unset "running[$pid]"
}

for f in "${targets[@]}"; do
  while ((${#running[@]} >= jobs)); do reap_one; done
  work=$(mktemp -d)
  work_dirs+=("$work")
  fuzz_one "$f" "$work" &
  running[$!]=$(basename "$f")
done
while ((${#running[@]})); do reap_one; done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
