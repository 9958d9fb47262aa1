#!/usr/bin/env bash
# The station's systemd units run sandboxed: each, written with a prefix as the installation
# writes it, must reach an exposure of at most 2.0 in systemd-analyze's offline security check.
# Skipped (exit 77) where systemd-analyze is not installed.
#
#   units_test.sh <folder of the .in units> [<threshold, exposure x 10 (default 20)>]
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [[ $# -lt 1 || ! -d $1 ]]; then
  echo "units test: give the folder of the .service.in units (see --help)" >&2
  exit 2
fi
units=$1
threshold=${2:-20}
if ! command -v systemd-analyze >/dev/null; then
  echo "units test: skipped: systemd-analyze is not installed (package systemd)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-units-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for in in "$units"/*.service.in; do
  unit=$work/$(basename "${in%.in}")
  sed 's|@QEL_PREFIX@|/usr/local|g' "$in" >"$unit"
  if ! systemd-analyze security --offline=true --threshold="$threshold" "$unit" >"$work/out" 2>&1; then
    cat "$work/out" >&2
    echo "units test: $(basename "$unit"): exposure above $((threshold / 10)).$((threshold % 10))" \
      "(see the lines marked above)" >&2
    status=1
  else
    tail -n 1 "$work/out"
  fi
done
exit $status
