#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over its seed corpus for a bounded
# number of executions (FUZZ_RUNS, default 20000). A crash fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-20000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers

shopt -s nullglob
for f in build/fuzz/fuzz/*; do
  [[ -x $f && ! -d $f ]] || continue
  name=$(basename "$f")
  corpus=()
  if [[ -f build/fuzz/fuzz/$name.corpus ]]; then
    seed=$(cat "build/fuzz/fuzz/$name.corpus")
    work=$(mktemp -d)
    cp -r "$seed"/. "$work"/ 2>/dev/null || true
    corpus=("$work")
  fi
  echo "fuzz: $name ($runs runs)"
  "$f" -runs="$runs" -max_total_time=120 -print_final_stats=0 "${corpus[@]}" 2>"build/fuzz/$name.log" \
    || { tail -n 40 "build/fuzz/$name.log"; echo "fuzz: $name FAILED"; exit 1; }
done
