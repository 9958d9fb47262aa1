// Fields of the film data files as the film numerics read them: "NegaRefParam.dat" (the
// negative film parameter block, 58,664 bytes) and "LensRefParam.dat" (62 lens records of 48
// bytes). The controllers read each file whole and hand its bytes over; the readers below take
// a field by its byte offset, little-endian, and assume the full size (offset plus field width
// lies inside the file). Nothing here allocates or keeps state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qoro {

inline constexpr std::size_t kNegaRefParamBytes = 58664;
inline constexpr std::size_t kLensRefParamBytes = 2976;
inline constexpr int kLensRecordCount = 62;
inline constexpr std::size_t kLensRecordBytes = 48;

// The "NegaRefParam.dat" fields the frame analysis, the frame tone curves, the roll averaging
// and the exposure-condition profile read (byte offsets).
enum NegaRefOffset : std::size_t {
    kNegaRangeK = 2,                  // int16 reference density range K (FilmEnd knee)
    kNegaLowPercent = 4,              // int16 low percentile
    kNegaHighPercent = 8,             // int16 high percentile
    kNegaAimLevel = 44,               // int16 aim level V
    kNegaNormDivisor = 48,            // int16 normalisation divisor P
    kNegaStartLevel = 50,             // int16 FilmEnd start level S
    kNegaMarginX = 52,                // int16 block-grid margins, percent
    kNegaMarginY = 54,                //
    kNegaDefaultBase = 56,            // int16 x 3 default film-base densities R, G, B
    kNegaDefaultFilmEnd = 138,        // int16 x 4096 default FilmEnd table
    kNegaContrastGains = 8330,        // int16 x 256 contrast gains, per mille
    kNegaGrayAxisWeights = 10890,     // int16 x 1024
    kNegaChromaThresholds = 13538,    // int16 x 300, colour passes
    kNegaDistanceThresholds = 14138,  // int16 x 300, region growing
    kNegaSeedThresholds = 15456,      // int32 x 1024, strong-colour seeds
    kNegaSimilarityFactors = 28816,   // double x 128
};

inline std::uint64_t RefBits(const std::uint8_t* bytes, std::size_t offset, std::size_t width) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < width; ++i) {
        bits |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return bits;
}

inline std::int16_t RefInt16(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(RefBits(bytes, offset, 2)));
}
// Entry index of an int16 table that starts at offset.
inline std::int16_t RefInt16(const std::uint8_t* bytes, std::size_t offset, int index) {
    return RefInt16(bytes, offset + 2 * static_cast<std::size_t>(index));
}
inline std::int32_t RefInt32(const std::uint8_t* bytes, std::size_t offset, int index = 0) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        RefBits(bytes, offset + 4 * static_cast<std::size_t>(index), 4)));
}
inline double RefDouble(const std::uint8_t* bytes, std::size_t offset, int index = 0) {
    return std::bit_cast<double>(RefBits(bytes, offset + 8 * static_cast<std::size_t>(index), 8));
}

}  // namespace qoro
