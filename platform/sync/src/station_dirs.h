// Where the named objects of this layer live.
#pragma once

#include <filesystem>

namespace qel {

// <station root>/run (QEL_STATION_ROOT, default /var/lib/qel-station), read afresh on each call.
std::filesystem::path stationRunDir();

}  // namespace qel
