// Tables of the baseline JPEG process: the zig-zag order, and the example quantisation and
// Huffman tables of the JPEG standard that the writers use by default.
#pragma once

#include <array>
#include <cstdint>

namespace zopfmt {

constexpr std::array<uint8_t, 80> makeZigzagToNatural() {
    std::array<uint8_t, 80> z{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {  // anti-diagonals, alternating direction
        for (int i = 0; i <= s; ++i) {
            const int row = (s & 1) ? i : s - i;
            const int col = s - row;
            if (row < 8 && col < 8) z[k++] = static_cast<uint8_t>(row * 8 + col);
        }
    }
    for (; k < 80; ++k) z[k] = 63;
    return z;
}

// Natural (row-major) position of zig-zag position k; entries 64 to 79 repeat 63 so that a
// corrupt run cannot index past the table. Known at compile time, so loops over it unroll into
// fixed offsets.
inline constexpr std::array<uint8_t, 80> kZigzagToNatural = makeZigzagToNatural();

// Luminance and chrominance quantisation tables, 64 values in zig-zag order.
extern const std::array<int16_t, 64> kLuminanceQuantTable;
extern const std::array<int16_t, 64> kChrominanceQuantTable;

// Huffman table definitions: 16 code counts followed by the symbols.
extern const uint8_t kDcLuminanceSpec[16 + 12];
extern const uint8_t kDcChrominanceSpec[16 + 12];
extern const uint8_t kAcLuminanceSpec[16 + 162];
extern const uint8_t kAcChrominanceSpec[16 + 162];

// Number of symbols of a definition (the sum of its 16 counts).
int huffmanSymbolCount(const uint8_t* definition);

}  // namespace zopfmt
