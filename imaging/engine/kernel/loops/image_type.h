// The kernel's decoding of the QoroImageType word, the packed image layout that the engine
// passes with every image:
//   bits 0-3   depth code: 0..8 for 8..16 bits a sample, 9 for 32 bits
//   bits 4-7   channel code: 0..3 for 1..4 channels
//   bits 8-15  colour layout: 0 (one channel), 1..7 (three), 16..18 (four)
//   bits 16-19 variant: 0, 1 or 2
//   bits 20-23 row alignment: 0, 1, 2 for rows padded to 1, 2 or 4 bytes
//   bits 24-27 row order: 0 top row first, 1 bottom row first
//   bits 28-31 flags, never examined here.
// Layout, variant and row order are handed out in place (masked, not shifted), so callers
// compare them with in-place constants such as kLayoutRgb or kRowOrderBottomUp. The decoder
// does not cross-check fields; each family checks the combinations it accepts.
#pragma once

#include <cstdint>

using QoroImageType = std::uint32_t;

constexpr QoroImageType kLayoutMono = 0x0000;
constexpr QoroImageType kLayoutRgb = 0x0100;  // red first
constexpr QoroImageType kLayoutBgr = 0x0200;  // blue first
constexpr QoroImageType kLayoutYcc = 0x0300;  // luminance, then two chroma samples
constexpr QoroImageType kLayoutFourFirst = 0x1000;
constexpr QoroImageType kLayoutFourLast = 0x1200;
constexpr QoroImageType kRowOrderBottomUp = 0x1000000;

// Each decoder writes its field and returns 0, or returns its code and writes nothing.
int GetTypeDepth(QoroImageType word, int* bits);         // 129
int GetTypeChannels(QoroImageType word, int* channels);  // 130
int GetTypeLayout(QoroImageType word, int* layout);      // 131
int GetTypeVariant(QoroImageType word, int* variant);    // 132
int GetTypeAlign(QoroImageType word, int* alignBytes);   // 133
int GetTypeRowOrder(QoroImageType word, int* rowOrder);  // 134

// Runs the six decoders in the order channels, depth, layout, variant, alignment, row order and
// returns the first failing code; the fields after the failing one are not written.
int DecodeImageType(QoroImageType word, int* channels, int* bits, int* layout, int* variant,
                    int* alignBytes, int* rowOrder);

// (bits + 7) / 8: 1 for 8 bits, 2 for 9..16 bits, 4 for 32 bits.
int BytesPerSample(int bits);

// The row stride: width x channels x BytesPerSample(bits), made up to a multiple of
// alignBytes (0 counts as 1).
int CalcRowBytes(int width, int channels, int bits, int alignBytes);

// A decoded word, for the loops and operations that need every field at once.
struct ImageTypeInfo {
    int channels = 0;
    int bits = 0;
    int layout = 0;
    int variant = 0;
    int alignBytes = 1;
    int rowOrder = 0;
    bool bottomUp() const { return rowOrder == static_cast<int>(kRowOrderBottomUp); }
};
int DecodeImageType(QoroImageType word, ImageTypeInfo* info);
