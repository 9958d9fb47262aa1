// Row and sample access shared by the three-channel colour-conversion loops, whose sizes come in
// as unsigned 32-bit widths: strides in size_t so that no width overflows them, and 16-bit
// samples read and written through memcpy so that a buffer of any alignment is accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes from one row to the next: width x channels x sample bytes, made up to a multiple of
// alignBytes (0 counts as 1).
inline std::size_t ConvRowBytes(std::uint32_t width, int channels, int bits, int alignBytes) {
    const std::size_t align = alignBytes > 0 ? static_cast<std::size_t>(alignBytes) : 1;
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * (bits > 8 ? 2 : 1);
    return (bytes + align - 1) / align * align;
}

inline std::uint16_t LoadSample16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void StoreSample16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}

template <bool DEEP>
std::uint32_t LoadNextSample(const std::uint8_t*& p) {
    if constexpr (DEEP) {
        const std::uint16_t v = LoadSample16(p);
        p += 2;
        return v;
    } else {
        return *p++;
    }
}

// Stores the low 8 or 16 bits of v.
template <bool DEEP>
void StoreNextSample(std::uint8_t*& p, std::uint32_t v) {
    if constexpr (DEEP) {
        StoreSample16(p, static_cast<std::uint16_t>(v));
        p += 2;
    } else {
        *p++ = static_cast<std::uint8_t>(v);
    }
}

// Walks the three-sample pixels of a source and a destination image that share the row
// alignment, rows in memory order and pixels left to right: pixel(in, out) reads one source
// pixel and writes one destination pixel, each pointer moved past its pixel.
template <bool DEEP_IN, bool DEEP_OUT, typename PIXEL>
void ForEachConvPixel(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                      int alignBytes, PIXEL pixel) {
    const std::size_t inStride = ConvRowBytes(width, 3, DEEP_IN ? 16 : 8, alignBytes);
    const std::size_t outStride = ConvRowBytes(width, 3, DEEP_OUT ? 16 : 8, alignBytes);
    const std::uint8_t* in = static_cast<const std::uint8_t*>(src);
    std::uint8_t* out = static_cast<std::uint8_t*>(dst);
    for (std::uint32_t r = 0; r < height; ++r, in += inStride, out += outStride) {
        const std::uint8_t* s = in;
        std::uint8_t* d = out;
        for (std::uint32_t x = 0; x < width; ++x) pixel(s, d);
    }
}
