// Square maximum and minimum filters for 8-bit planes: every output sample is the maximum (or
// minimum) of the input over the (2r + 1) x (2r + 1) square around it, positions outside the
// plane taking the nearest sample of the same row, then of the same column. Separable: a
// running one-dimensional pass along the rows that writes its result transposed, then the same
// pass along the other direction, which transposes back.
//
// Any radius is accepted (a radius beyond the row only repeats the row's extreme). The work
// plane comes from KernelAlloc; nothing here keeps state.
#pragma once

#include <cstdint>

namespace qoro {

// destination may be the source. False, with the destination untouched, when the work plane
// cannot be had.
bool MaskDilateSquare(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                      std::int32_t height, std::int32_t radius);
bool MaskErodeSquare(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                     std::int32_t height, std::int32_t radius);

// For each of the m source rows of n bytes and each position j, the maximum (minimum) over
// j - r .. j + r with the indices limited to the row; the result for (row i, position j) goes to
// destination byte i + m x j (n rows of m bytes). destination must not be the source.
void MaskRunMax1D(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n,
                  std::int32_t m, std::int32_t radius);
void MaskRunMin1D(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n,
                  std::int32_t m, std::int32_t radius);

}  // namespace qoro
