#!/usr/bin/env bash
# The installation as a site gets it: cmake --install of the build tree into a temporary
# prefix, a station root set up by the installed setup tool, and the installed print manager
# started headless against it and stopped by SIGTERM. Nothing of it may reach into the build
# tree: run paths, component registrations and unit files name the prefix. scripts/test.sh runs
# it over a build of the `station` target alone, so that an install rule reading something only
# the whole build makes fails.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-install-test.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}

for f in bin/pressdeck bin/qel-station-setup bin/qel-station bin/qel-printer-emulator \
  bin/qel-reg bin/qel-regsvr lib/libqel_base.so lib/libPressgate.so lib/libLinkwarden.so \
  lib/libPresetta.so lib/libCanvasleaf.so share/qel-station/components.txt \
  share/qel-station/systemd/qel-pressdeck.service \
  share/qel-station/systemd/qel-printer-emulator@.service \
  share/qel-station/systemd/qel-station.sysusers share/qel-station/systemd/qel-station.tmpfiles \
  share/qel-station/Param/Setup/Dsc/Awb.dat \
  lib/Param share/qel-station/tunebench/tstprintD1.bmp share/qel-station/strings/Servicekit.en.strings \
  lib/cups/backend/portsentry lib/cups/filter/rastertodune share/ppd/qel/qel-dune.ppd; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
if ls "$prefix/bin" | grep -E '_tests$|^Fake|_test_helper$|_peer$'; then
  fail "test programs are installed"
fi
ls "$prefix/lib" | grep -E '^libFake|testcomponent|LoadProbe' && fail "test libraries are installed"

for f in "$prefix"/bin/* "$prefix"/lib/*.so; do
  paths=$(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' || true)
  [[ $paths == *'[$ORIGIN/../lib]'* ]] || fail "$f has the run path '$paths', not \$ORIGIN/../lib"
done
grep -qx "ExecStart=$prefix/bin/pressdeck --headless" \
  "$prefix/share/qel-station/systemd/qel-pressdeck.service" ||
  fail "the print manager's unit does not start $prefix/bin/pressdeck"

root=$work/root
env -u LD_LIBRARY_PATH QEL_STATION_ROOT="$root" "$prefix/bin/qel-station-setup" \
  >"$work/setup.log" 2>&1 || {
  cat "$work/setup.log" >&2
  fail "the installed qel-station-setup failed"
}
# What the print manager and the tools read from a new root.
for f in print Pressdeck/Info Pressdeck/KR3DCorvo.dat pressdeck/Param/Profiles/Output/sRGB10_8.prf \
  Lumaforge/Data/Output/Identity8.prf tunebench/tstprintD1.bmp servicekit/SampleImage.bmp \
  servicekit/KR3DCorvo.dat curvewright/KR3DCorvo.dat; do
  [[ -e $root/$f ]] || fail "the installed qel-station-setup did not make $f"
done
# Run again, it changes nothing; a value a site changed survives it.
snapshot() {
  "$prefix/bin/qel-reg" --root "$root" export HKEY_LOCAL_MACHINE
  "$prefix/bin/qel-reg" --root "$root" export HKEY_CLASSES_ROOT
  (cd "$root" && find . -path ./run -prune -o -type f ! -name 'registry.db*' -print0 |
    sort -z | xargs -0 sha256sum)
}
setup_again() {
  env -u LD_LIBRARY_PATH QEL_STATION_ROOT="$root" "$prefix/bin/qel-station-setup" --quiet ||
    fail "the installed qel-station-setup failed on its second run"
}
before=$(snapshot)
setup_again
[[ $(snapshot) == "$before" ]] || fail "a second qel-station-setup changed the station root"
spool='HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck\SpoolInfo'
"$prefix/bin/qel-reg" --root "$root" set "$spool" FolderCheckTime dword 7000
setup_again
[[ $("$prefix/bin/qel-reg" --root "$root" get "$spool" FolderCheckTime) == 7000 ]] ||
  fail "qel-station-setup did not keep a changed value"

registrations=$("$prefix/bin/qel-reg" --root "$root" export HKEY_CLASSES_ROOT)
grep -q "$prefix/lib/lib" <<<"$registrations" || fail "no component is registered from $prefix/lib"
if grep -q "$build" <<<"$registrations"; then fail "a registration names the build tree"; fi

: >"$work/pressdeck.err"
env -u LD_LIBRARY_PATH QEL_STATION_ROOT="$root" "$prefix/bin/pressdeck" --headless \
  2>"$work/pressdeck.err" &
pid=$!
# The start-up ends in the headless runner's first log line; the wait is bounded.
for ((i = 0; i < 1200; ++i)); do
  grep -q "CPMHeadlessRunner::Run" "$work/pressdeck.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "CPMHeadlessRunner::Run" "$work/pressdeck.err" || {
  cat "$work/pressdeck.err" >&2
  fail "the installed pressdeck did not start headless"
}
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || {
  cat "$work/pressdeck.err" >&2
  fail "pressdeck ended with $rc after SIGTERM"
}

status=$(env -u LD_LIBRARY_PATH QEL_STATION_ROOT="$root" "$prefix/bin/qel-station" status)
grep -q "Print manager: not running" <<<"$status" || {
  echo "$status" >&2
  fail "qel-station status does not show the stopped print manager"
}
echo "install test: the installed station starts and stops"
