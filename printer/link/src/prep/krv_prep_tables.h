// The built-in tone tables and density maps of the print image preparation. They are generated
// by tools/gen_prep_tables.py (the rule is documented there) and committed as generated code.
#pragma once

#include <cstdint>

namespace qel::krv::prep {

constexpr int kToneTableCount = 16;  // tables A..P
constexpr int kToneTableSize = 768;
constexpr int kDmapCount = 7;  // density maps 1..7
constexpr int kDmapSize = 2187;

// Blocks in the stored order blue, green, red.
extern const uint8_t kBuiltinTone[kToneTableCount][kToneTableSize];
// Node (i, j, k) at 3 * ((i * 9 + j) * 9 + k), output red, green, blue.
extern const uint8_t kBuiltinDmap[kDmapCount][kDmapSize];

}  // namespace qel::krv::prep
