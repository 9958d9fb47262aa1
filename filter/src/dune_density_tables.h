// The QEL-Dune's density tables (3 x 256 bytes, blocks B, G, R), made by
// tools/gen_dune_tables.py from the rows the printer is calibrated at.
#pragma once

#include <cstdint>

namespace rastertodune {

extern const uint8_t QHW_Dune_HighQuality[768];
extern const uint8_t QHW_Dune_Normal[768];

}  // namespace rastertodune
