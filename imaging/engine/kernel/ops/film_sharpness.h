// Film sharpness for 10-bit red-green-blue film scans (type word 0x122: three channels in red,
// green, blue order, 10 bits in 16-bit words, rows unpadded, top row first; flag bits 28, 30 and
// 31 are ignored). Each channel is split into a low band L (a separable 9 x 9 low-pass), a middle
// band (a 3 x 3 smoothing minus L) and a fine band (the image minus its smoothing). The detail
// D = image - L around each pixel is classified by its gradient direction into one of eight
// classes; two structure measures, taken with tap patterns chosen by the class and compared with
// brightness-dependent thresholds, give a structure level 0..511 that picks the bands' gains.
// Rows and columns 4..size - 5 are sharpened; every other pixel is the source's. src and dst must
// be different buffers of width x height x 3 samples; dst serves as L while it is written.
//
// ExecuteFilmAcutrix passes the low band through per-channel tone tables; ExecuteFilmYMixAcutrix
// mixes each channel's bands with the luminance bands of all three, keeps the fine band and
// limits only its amplified part. Both read their parameter record (little-endian byte layouts of
// 24,576 and 12,288 bytes, from the engine's profile parameters) in place and never write it.
// Table entries beyond their ranges (levels above 54, classes above 7, taps outside the detail
// window) are clamped into them, as are gradient means (to -1023..1023) and L (to 0..1023)
// before they index a table.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

struct FilmAcutrixParam {
    std::uint8_t bytes[24576];
};
static_assert(sizeof(FilmAcutrixParam) == 24576);

struct FilmYMixAcutrixParam {
    std::uint8_t bytes[12288];
};
static_assert(sizeof(FilmYMixAcutrixParam) == 12288);

// Byte offsets of the records' fields.
namespace film_acutrix {
constexpr int kLevelTable = 0;     // uint8[2047], by mean gradient + 1023
constexpr int kClassTable = 2047;  // uint8[55][55], by levelX + 55 levelY
constexpr int kPatternA = 5073;    // column bytes [8][10], then row bytes [8][10]
constexpr int kPatternB = 5233;
constexpr int kActivity = 5393;  // column bytes [80], then row bytes [80]; 10 taps used
constexpr int kMidGain = 5553;   // uint8[3][512], 1/64
constexpr int kFineGain = 7089;  // uint8[3][512], 1/16
constexpr int kLowPass = 8628;   // int16[5], distance 4, 3, 2, 1, 0, 1/256
constexpr int kSmoothDiagonal = 8638;
constexpr int kSmoothSide = 8640;
constexpr int kSmoothCentre = 8642;  // int16 each, 1/16
constexpr int kThreshold1 = 8644;    // int16[3][256], by L / 4
constexpr int kThreshold2 = 10180;   // int16[3][256]
constexpr int kTone = 11716;         // uint16[3][1024], by L
constexpr int kFineLimits = 17860;   // int16[3][1024]: entries 0 (lower) and 1 (upper)
}  // namespace film_acutrix

namespace film_ymix {
constexpr int kLevelTable = 0;
constexpr int kClassTable = 2047;
constexpr int kPatternA = 5072;
constexpr int kPatternB = 5232;
constexpr int kActivity = 5392;
constexpr int kMidGain = 5552;   // uint8[3][512], 1/64, by level 2
constexpr int kFineGain = 7088;  // uint8[3][512], 1/16, by level 2
constexpr int kMidMix = 8624;    // uint8[512], 1/64, by level 1
constexpr int kFineMix = 9136;   // uint8[512], 1/64, by level 1
constexpr int kRefusal = 9904;   // int16: not 0 refuses the record
constexpr int kLowPass = 9912;   // int16[5], distance 0, 1, 2, 3, 4, 1/256
constexpr int kSmoothCentre = 9934;
constexpr int kSmoothSide = 9936;
constexpr int kFineLower = 9944;
constexpr int kFineUpper = 9946;
constexpr int kThreshold1 = 9948;   // int16[3][256]
constexpr int kThreshold2 = 11484;  // int16[256], all channels
}  // namespace film_ymix

// Codes, checked in this order: 281 src null, 284 dst null, 283 params null, 282 width or height
// 12 or less, the type codes of CheckFilmType, 40. dst is untouched on failure.
int ExecuteFilmAcutrix(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                       std::uint32_t height, QoroImageType type, const FilmAcutrixParam* params);

// As ExecuteFilmAcutrix, then 285 when the record's refusal flag is set. A failure of the second
// pass's memory leaves dst holding the low band.
int ExecuteFilmYMixAcutrix(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                           std::uint32_t height, QoroImageType type,
                           const FilmYMixAcutrixParam* params);

// 287 not three channels, 286 not 10 bits, 288 layout not red first, 289 variant, 290 padded
// rows, 292 flag bit 29, 291 not top row first; 0 for 0x122 with any of flags 28, 30, 31.
int CheckFilmType(QoroImageType type);
