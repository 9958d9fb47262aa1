/*
 * Widens unsigned 8- and 16-bit samples to 32-bit integers and clamps 32-bit samples back to a raw
 * size, one sample at a time. The AVX2 twins pass their leftover samples to these loops, so a
 * change of result here has to be matched there.
 */
#include "iFace_CImage_loops.h"

#include <cstring>

namespace irisweep {

namespace {

// With limit 255 the samples -5, 90 and 300 give 0, 90 and 255.
inline std::int32_t Clamp(std::int32_t v, std::int32_t limit) {
    return v < 0 ? 0 : (v > limit ? limit : v);
}

}  // namespace

void WidenBytes(const std::uint8_t* raw, std::int32_t* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) samples[i] = raw[i];
}

void WidenWords(const std::uint8_t* raw, std::int32_t* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t w;
        // Copied bytewise because raw need not be aligned for 16-bit access.
        std::memcpy(&w, raw + 2 * i, 2);
        samples[i] = w;
    }
}

void ClampToBytes(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                  std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        raw[i] = static_cast<std::uint8_t>(Clamp(samples[i], limit));
}

void ClampToWords(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                  std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto w = static_cast<std::uint16_t>(Clamp(samples[i], limit));
        std::memcpy(raw + 2 * i, &w, 2);
    }
}

void ClampToInts(const std::int32_t* samples, std::uint8_t* raw, std::int32_t limit,
                 std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = Clamp(samples[i], limit);
        std::memcpy(raw + 4 * i, &v, 4);
    }
}

}  // namespace irisweep
