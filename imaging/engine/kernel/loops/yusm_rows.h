// Row steps of the luminance unsharp mask: turn an image row into 10-bit luminance, low-pass a
// luminance row horizontally, low-pass a window of filtered rows vertically, and add the
// table-shaped detail to the samples of a row. `bits` is the luminance precision (always 10 in
// the family). The plain steps define the results; the AVX2 twins, chosen when `fastAllowed`
// and the processor has AVX2, give the same bytes. Every step returns 0.
//
// Layouts (in place, as the type word holds them): 0 one channel; 0x100 red first; 0x200 blue
// first; 0x300 luminance and two chroma samples; 0x1000 and 0x1100 four channels ordered as
// 0x100 and 0x200 with the fourth sample ignored and copied.
#pragma once

#include <cstdint>

constexpr int kYUsmLayoutMono = 0x0000;
constexpr int kYUsmLayoutRgb = 0x0100;
constexpr int kYUsmLayoutBgr = 0x0200;
constexpr int kYUsmLayoutYcc = 0x0300;
constexpr int kYUsmLayoutRgbx = 0x1000;
constexpr int kYUsmLayoutBgrx = 0x1100;

// Samples a pixel has in one of the layouts above (1, 3 or 4).
int YUsmSamplesPerPixel(int layout);

// Luminance of an 8-bit row: weights 19, 38, 7 (red, green, blue) shifted by 14 - bits; one
// channel and luminance-chroma rows take the first sample shifted left by bits - 8. A white
// pixel gives 1020.
int ExtractYRow(const std::uint8_t* row, std::int16_t* y, int width, int layout, int bits);
// Luminance of a 9..14-bit row of depth d: weighted sums shifted by d - bits + 6; single
// samples shifted to `bits`. Samples above 2^d - 1 are taken as 2^d - 1.
int ExtractYRow16(const std::uint16_t* row, std::int16_t* y, int width, int depth, int bits,
                  int layout);

// Horizontal low-pass of one row. The mask {32, 64, 32} runs as the 3-tap step, {8, 32, 48, 32,
// 8} as two 3-tap passes through `scratch` (width entries), any other as the generic step:
// sum of mask[j] x in[i - h + j] (h = M / 2; one more sample on the right for even M) >> 7,
// unclamped, indexes reflected at the row ends without repeating the end sample.
int FilterYRowH(const std::int16_t* in, std::int16_t* out, int width, int bits, int M,
                const std::int16_t* mask, bool fastAllowed, std::int16_t* scratch);
int FilterYRowH_Tap3(const std::int16_t* in, std::int16_t* out, int width);
int FilterYRowH_Tap5(const std::int16_t* in, std::int16_t* out, int width, std::int16_t* scratch);
int FilterYRowH_TapN(const std::int16_t* in, std::int16_t* out, int width, int M,
                     const std::int16_t* mask);

// Vertical low-pass for output row k of an image of H rows from the ring of M filtered rows
// (image row r in slot r mod M, slots `width` entries apart), rows reflected at the first and
// last image row. The generic step sums into `accumulator` (width entries) and clamps acc >> 7
// to 0..2^bits - 1; the 3- and 5-tap steps need no clamp.
int FilterYRowsV(const std::int16_t* ring, std::int16_t* out, int width, int H, int bits, int M,
                 const std::int16_t* mask, int k, bool fastAllowed, std::int32_t* accumulator);

// The vertical steps on the M tap rows resolved from the ring, top first.
int FilterYRowsV_Tap3(const std::int16_t* const* rows, std::int16_t* out, int width);
int FilterYRowsV_Tap5(const std::int16_t* const* rows, std::int16_t* out, int width);
int FilterYRowsV_TapN(const std::int16_t* const* rows, std::int16_t* out, int width, int bits,
                      int M, const std::int16_t* mask, std::int32_t* accumulator);

// Detail: D = (level[y] x gain[y - low + 1024]) >> (bits + 6), taken as int16, added to the
// affected samples (all colour samples; only the first of a luminance-chroma pixel) with a clamp
// to 0..255; other samples copied. src and dst may be the same row.
int AddYUsmDetail(const std::uint8_t* src, std::uint8_t* dst, const std::int16_t* y,
                  const std::int16_t* low, int width, int bits, int layout,
                  const std::int32_t* level, const std::int32_t* gain);
// The same for d-bit samples with shift 14 (the product table carries the depth's scale) and a
// clamp to 0..2^d - 1; a changed sample above 2^d - 1 is taken as 2^d - 1 first.
int AddYUsmDetail16(const std::uint16_t* src, std::uint16_t* dst, const std::int16_t* y,
                    const std::int16_t* low, int width, int depth, int layout,
                    const std::int32_t* level, const std::int32_t* gain);

// The two masks that have steps of their own.
bool IsYUsmTap3(int M, const std::int16_t* mask);
bool IsYUsmTap5(int M, const std::int16_t* mask);
