// Constant tables of the hybrid tone loops' skin weights. The values come from
// tools/make_tone_tables (see its rules); the file loops/tone_tables.cpp is its output.
#pragma once

#include <cstdint>

// 8-bit density code of a 12-bit sample (after the exposure shift, index clamped to 0..4095):
// 255 up to 768, falling to 1 at 2245..2448, 0 from 2449.
extern const std::uint16_t DensityTable12[4096];
// The same for a 10-bit sample: entry x is DensityTable12[2x + 256].
extern const std::uint16_t DensityTable10[1024];
// Skin weight 0..128 by row (G'-B')>>1 + 128 and column (R'-G')>>1 + 128 of the density codes.
// Every row is non-decreasing along the columns.
extern const std::uint8_t SkinWeightTable[256][256];
// Strength of the refinement towards the neighbourhood's weight, by the smaller of |R'-G'| and
// |G'-B'| (0..20; a larger difference has strength 0).
extern const std::uint8_t NeutralStrengthTable[21];
