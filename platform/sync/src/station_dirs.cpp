/*
 * Computes the run folder's path without creating it; an empty variable counts as unset.
 */
#include "station_dirs.h"

#include <cstdlib>

namespace qel {

std::filesystem::path stationRunDir() {
    const char* root = std::getenv("QEL_STATION_ROOT");
    std::filesystem::path dir = (root && *root) ? root : "/var/lib/qel-station";
    return dir / "run";
}

}  // namespace qel
