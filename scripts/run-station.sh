#!/usr/bin/env bash
# Runs the photo print station on this machine: installs the packages it needs, builds the
# release preset, installs it under build/release/install, sets up a station root, starts
# emulated printers and the print manager, and tells where to drop pictures and where the
# printed sheets appear. Ctrl-C stops everything it started. --build-dir runs the programs of a
# built tree in place instead (the tests run the dev build that scripts/test.sh made).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

usage() {
  cat <<'EOF'
Usage: scripts/run-station.sh [--printers N] [--kinds K[,K...]] [--headless] [--root DIR]
                              [--build-dir DIR | --installed PREFIX] [--help]

Runs the photo print station with emulated printers: installs the Debian packages the build
needs, builds the release preset (progress on the terminal), installs it under
build/release/install, sets up a station root (qel-station-setup: it only adds what is
missing), starts the emulated printers and the print manager, and prints where to drop
pictures and where the printed sheets appear. Ctrl-C stops the printers and the print manager.

  --printers N        number of emulated printers, 1 to 6 (default: one for each kind)
  --kinds K[,K...]    their printer kinds or model names, repeated over the printers:
                      2 QEL-Brio, 4 QEL-Ebro, 6 QEL-Corvo, 9 QEL-EbroA, 11 QEL-Dune
                      (default 6,6: two QEL-Corvo, over which the print folder spreads its
                      copies). The print folder prints on the first kind's model: printers of
                      another model get no work and show "The Printer is not set ...".
  --headless          the print manager without its window (the default when neither
                      DISPLAY nor WAYLAND_DISPLAY is set)
  --root DIR          the station root (default: ./station, or QEL_STATION_ROOT and else
                      /var/lib/qel-station when run as root)
  --build-dir DIR     run the programs of the build tree DIR where they are (for instance
                      build/dev, made by scripts/test.sh) instead of the release build;
                      installs no package and builds nothing (build DIR first)
  --installed PREFIX  run the station installed under PREFIX (cmake --install); installs no
                      package and builds nothing
  --help              this text

Environment: QEL_CLOCK_SPEED runs the station clock faster (tests); CMAKE_BUILD_PARALLEL_LEVEL
sets the build's jobs (default: the number of processors).
EOF
}

refuse() {
  echo "run-station: $*" >&2
  echo "Run 'scripts/run-station.sh --help'." >&2
  exit 2
}

printers=
kinds=6,6
headless=0
root=
installed=
build_dir=
while (($#)); do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --headless) headless=1 ;;
    --printers | --kinds | --root | --installed | --build-dir)
      (($# >= 2)) && [[ -n $2 ]] || refuse "$1 needs a value"
      case $1 in
        --printers) printers=$2 ;;
        --kinds) kinds=$2 ;;
        --root) root=$2 ;;
        --installed) installed=$2 ;;
        --build-dir) build_dir=$2 ;;
      esac
      shift ;;
    *) refuse "unknown argument '$1'" ;;
  esac
  shift
done
[[ -z $installed || -z $build_dir ]] || refuse "give --build-dir or --installed, not both"
if [[ -n $build_dir ]]; then
  [[ -f $build_dir/CMakeCache.txt ]] ||
    refuse "$build_dir is not a configured build tree (run 'cmake --preset dev' or give another folder)"
  build_dir=$(cd "$build_dir" && pwd)
fi

# Printer kinds: numbers or model names of the kinds the station prints on.
IFS=, read -r -a kind_list <<<"$kinds"
((${#kind_list[@]})) || refuse "--kinds needs at least one kind"
models=()
for k in "${kind_list[@]}"; do
  case ${k,,} in
    2 | qel-brio | brio) models+=(QEL-Brio) ;;
    4 | qel-ebro | ebro) models+=(QEL-Ebro) ;;
    6 | qel-corvo | corvo) models+=(QEL-Corvo) ;;
    9 | qel-ebroa | ebroa) models+=(QEL-EbroA) ;;
    11 | qel-dune | dune) models+=(QEL-Dune) ;;
    *) refuse "unknown printer kind '$k' (2, 4, 6, 9, 11 or QEL-Brio, QEL-Ebro, QEL-Corvo, QEL-EbroA, QEL-Dune)" ;;
  esac
done
if [[ -z $printers ]]; then
  printers=${#models[@]}
elif ! [[ $printers =~ ^[1-6]$ ]]; then
  refuse "--printers needs a number from 1 to 6, not '$printers'"
fi
emulated=()
for ((i = 0; i < printers; ++i)); do emulated+=("${models[i % ${#models[@]}]}"); done

if [[ -z $root ]]; then
  if [[ $(id -u) -eq 0 ]]; then root=${QEL_STATION_ROOT:-/var/lib/qel-station}; else root=$PWD/station; fi
fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
export QEL_STATION_ROOT=$root
if [[ $headless -eq 0 && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then headless=1; fi

# Build progress: ninja's "[n/N]" lines on one terminal line, everything in the build log.
progress() {
  local log=$1 line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\rrun-station: building %s of %s ' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    fi
  done
  printf '\n'
}

# Builds the station target of a configured build tree, showing progress; exits on failure.
build_station() {
  local dir=$1 log=$1/run-station-build.log
  : >"$log"
  echo "run-station: building the station's programs and libraries in $dir (log: $log)"
  if ! cmake --build "$dir" --target station -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" 2>&1 |
    progress "$log"; then
    tail -n 30 "$log" >&2
    echo "run-station: the build failed; the whole log is $log" >&2
    exit 1
  fi
}

if [[ -n $build_dir ]]; then
  # Tests run this beside others that use the same tree: nothing here may build in it.
  installed=$build_dir
elif [[ -z $installed ]]; then
  echo "run-station: checking the Debian packages (scripts/install-deps.sh)"
  scripts/install-deps.sh
  command -v ccache >/dev/null && export QEL_CCACHE=ccache
  echo "run-station: configuring the release build (build/release)"
  cmake --preset release >/dev/null
  build_station "$source_dir/build/release"
  installed=$source_dir/build/release/install
  echo "run-station: installing into $installed"
  cmake --install build/release --prefix "$installed" >"$source_dir/build/release/run-station-install.log"
fi
[[ -x $installed/bin/pressdeck ]] || refuse "no station is built or installed under $installed (bin/pressdeck is missing)"
bin=$installed/bin

echo "run-station: setting up the station root $root"
setup_out=$("$bin/qel-station-setup" --root "$root" --model "${emulated[0]}")
sed 's/^qel-station-setup:/run-station:  /' <<<"$setup_out"
folder=$(sed -n 's/^qel-station-setup: print folder .* (\(.*\))$/\1/p' <<<"$setup_out")

pids=()
stop() {
  trap - INT TERM
  echo
  echo "run-station: stopping"
  # The print manager first, so that it ends its jobs while the printers are still there.
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  echo "run-station: stopped"
}
trap 'stop; exit 0' INT TERM

# Waits (bounded) until the check passes; fails when the process ends first.
wait_for() {
  local pid=$1 log=$2 what=$3
  shift 3
  for ((i = 0; i < 3000; ++i)); do
    "$@" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -n 20 "$log" >&2
      echo "run-station: $what ended at its start (log: $log)" >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
  echo "run-station: $what did not start within 5 minutes (log: $log)" >&2
  stop
  exit 1
}

prints=$root/run/usb/prints
emulator_log=$root/emulator.log
"$bin/qel-printer-emulator" --output "$prints" "${emulated[@]}" >"$emulator_log" 2>&1 &
pids+=($!)
wait_for "${pids[0]}" "$emulator_log" "the printer emulator" grep -q "^emulating" "$emulator_log"
sed 's/^/run-station:   /' "$emulator_log"

manager_log=$root/pressdeck.log
# A queue state left by a print manager that did not end cleanly must not read as ready.
"$bin/qel-reg" --root "$root" delete 'HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck\SpoolInfo' \
  QueueStatus >/dev/null 2>&1 || true
manager=("$bin/pressdeck")
((headless)) && manager+=(--headless)
"${manager[@]}" >"$manager_log" 2>&1 &
pids+=($!)
# The print manager is ready when its queue runs (queue state 0): it found a ready printer and
# watches the print folder.
manager_up() {
  [[ $("$bin/qel-reg" --root "$root" get 'HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck\SpoolInfo' \
    QueueStatus 2>/dev/null) == 0 ]]
}
wait_for "${pids[1]}" "$manager_log" "the print manager" manager_up
idle_models=()
for m in "${emulated[@]}"; do
  [[ $m == "${emulated[0]}" || " ${idle_models[*]} " == *" $m "* ]] || idle_models+=("$m")
done
cat <<EOF
run-station: ready
run-station:   drop pictures (jpg (baseline), tif, bmp) into $root/print${folder:+  ($folder)}
run-station:   printed sheets appear in $prints/<printer>/ as print-NNNN.preview.png
run-station:   status: $bin/qel-station status --root $root
run-station:   logs: $manager_log, $emulator_log, $root/Pressdeck/Log/
run-station: Ctrl-C stops the station.
EOF
((${#idle_models[@]} == 0)) ||
  echo "run-station: note: the print folder prints on ${emulated[0]}; the ${idle_models[*]} printer(s) get no work"

# Runs until Ctrl-C, or until a program ends by itself.
set +e
wait -n "${pids[@]}"
rc=$?
set -e
echo "run-station: a station program ended (exit code $rc); see $manager_log and $emulator_log" >&2
stop
exit 1
