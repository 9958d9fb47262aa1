// The sample loops under the image record's conversions: widening raw 8- and 16-bit samples to
// 32 bits and clamping 32-bit samples back. The AVX2 twins give the same values and are chosen
// only when HasKernelAVX2() answers 1; the clamping twins only for limits that fit the raw size
// (255 for bytes, 65535 for words), where saturating and truncating stores agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace irisweep {

void WidenBytes(const std::uint8_t* raw, std::int32_t* samples, std::size_t n);
void WidenBytes_AVX2(const std::uint8_t* raw, std::int32_t* samples, std::size_t n);
// 16-bit words in machine byte order.
void WidenWords(const std::uint8_t* raw, std::int32_t* samples, std::size_t n);
void WidenWords_AVX2(const std::uint8_t* raw, std::int32_t* samples, std::size_t n);

// Each sample clamped to 0..limit (limit at most INT32_MAX) and stored in the raw size.
void ClampToBytes(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                  std::size_t n);
void ClampToBytes_AVX2(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                       std::size_t n);
void ClampToWords(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                  std::size_t n);
void ClampToWords_AVX2(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                       std::size_t n);
void ClampToInts(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit, std::size_t n);

}  // namespace irisweep
