#!/usr/bin/env bash
# Builds the release preset and runs every benchmark; results go to build/release/bench/*.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
command -v ccache >/dev/null && export QEL_CCACHE=ccache
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for b in build/release/bench/*; do
  [[ -x $b && ! -d $b ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_out="$b.json" --benchmark_out_format=json "$@"
done
