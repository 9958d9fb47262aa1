#!/usr/bin/env bash
# The checker on the fixture page: it exits 1 and names the three hops that do not resolve, and
# not the one that does.
# Usage: broken_hops_test.sh <python3> <check-architecture-doc.py> <fixture folder>
set -u
out=$("$1" "$2" --root "$3/tree" --page "$3/page.md")
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 1 ]; then
  echo "FAIL: expected exit status 1, got $rc"
  exit 1
fi
for hop in 'lib/steps.cpp:Vanished' 'lib/gone.cpp:Run' 'lib/steps.cpp:Elsewhere::Run'; do
  if ! grep -qF "missing hop \`$hop\`" <<<"$out"; then
    echo "FAIL: the broken hop $hop is not reported"
    exit 1
  fi
done
if grep -qF 'lib/steps.cpp:Steps::Run`' <<<"$out"; then
  echo "FAIL: the hop that resolves is reported"
  exit 1
fi
