#!/usr/bin/env bash
# Installs what the build needs, builds the dev preset's station (ASan + UBSan) and checks its
# installation, builds the rest of the dev preset and runs every test, runs the suites with
# threads under ThreadSanitizer (tsan preset), then builds the fuzz targets and runs each one for
# a bounded number of executions. A test that fails once fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Nothing a build or test step runs may touch a real station: every step (test discovery, tests
# without a temporary root of their own, fuzz runs) uses a root inside the build tree.
export QEL_STATION_ROOT="$PWD/build/test-station-root"
mkdir -p "$QEL_STATION_ROOT"

if command -v ccache >/dev/null; then
  export QEL_CCACHE=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/qel-ccache}
  # Paths relative to the checkout and no working folder in the hash, so that every clone and
  # worktree of the repository shares one cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
jobs=$(nproc)
# Most tests spend their time waiting (on the station clock, emulated printers, child processes)
# rather than computing: a whole run keeps about 0.4 of a core busy per test running, so twice as
# many tests as cores at once keep the cores busy without crowding them.
test_jobs=$((2 * jobs))

cmake --preset dev >/dev/null
# The installation first, from a build of the `station` target alone: an install rule that reads
# something only the whole build makes fails here, where the whole build would hide it. The
# installed setup tool sets up a root and the installed print manager starts on it. The rest of
# the build follows in the same tree, so nothing is built twice.
cmake --build --preset dev -j "$jobs" --target station
bash station/tools/kit/tests/install_test.sh build/dev
cmake --build --preset dev -j "$jobs"
# The installation test ran above.
ctest --preset dev -j "$test_jobs" -E '^QelStationKit_install$'

# The suites with threads once more under ThreadSanitizer (their test programs only). The tests
# of print images and print jobs take fewer or smaller pictures there (qel/testsupport/sanitizers.h).
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$test_jobs"

scripts/fuzz.sh
