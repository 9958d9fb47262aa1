// Supporting routines of the tone loops: the recursive two-pass smoothing of luminance rows and
// columns, box means over an even square window, and the per-pixel skin weights of the hybrid
// tone families.
//
// Filter constants are fixed point in 1/128 steps: a = alpha x 128 (0..127), h = start factor
// x 128, c = 128 - a. One step on an accumulator e and an input x:
//     e <- ((a * e) >> 7) + 128 * x,   y = (c * e) >> 14, limited to 1023 or 4095.
// All products and sums are unsigned 32-bit and wrap, the shifts are logical: stored tone data
// was tuned on exactly this arithmetic, so it must not be "fixed" to wider or signed sums.
#pragma once

#include <cstddef>
#include <cstdint>

// Forward over n samples, then D more with the last sample held, then backward from the end;
// out has room for n + D values and receives the backward result. n must be at least 1.
void RecursiveRowFilter10(std::uint32_t a, std::uint32_t h, std::uint32_t c, std::uint32_t D,
                          std::uint32_t n, const std::uint16_t* in, std::uint16_t* out);
void RecursiveRowFilter12(std::uint32_t a, std::uint32_t h, std::uint32_t c, std::uint32_t D,
                          std::uint32_t n, const std::uint16_t* in, std::uint16_t* out);

// state[i] = h * row[i].
void RecursiveColumnInit(std::uint32_t h, std::uint32_t n, const std::uint16_t* row,
                         std::uint32_t* state);
// One row of the column filter: state[i] <- ((a * state[i]) >> 7) + 128 * row[i], out[i] =
// (c * state[i]) >> 14 limited to the depth. out may be row.
void RecursiveColumnStep10(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                           const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out);
void RecursiveColumnStep12(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                           const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out);
// AVX2 twins of the column steps (eight columns in wrapping 32-bit lanes): the same values,
// chosen only when HasKernelAVX2() answers 1.
void RecursiveColumnStep10_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out);
void RecursiveColumnStep12_AVX2(std::uint32_t a, std::uint32_t c, std::uint32_t n,
                                const std::uint16_t* row, std::uint32_t* state, std::uint16_t* out);

// The per-row luminance of three-sample pixels (p advances by 3 a value): y[x] = (w0 p[0] +
// w1 p[1] + w2 p[2]) >> 7 in wrapping unsigned 32-bit arithmetic, cut to 16 bits; or the
// smallest of the three samples. The AVX2 twins give the same values.
void ToneLumaRow(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, const std::uint16_t* p,
                 std::uint16_t* y, std::uint32_t n);
void ToneLumaRow_AVX2(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, const std::uint16_t* p,
                      std::uint16_t* y, std::uint32_t n);
void ToneMinRow(const std::uint16_t* p, std::uint16_t* y, std::uint32_t n);
void ToneMinRow_AVX2(const std::uint16_t* p, std::uint16_t* y, std::uint32_t n);

// One row of the box means' column sums, in wrapping unsigned 32-bit arithmetic:
// col[x] += add[x], then col[x] -= sub[x] unless sub is null, then out[x] = col[x] >> shift cut
// to the sample's width unless out is null. The AVX2 twins give the same values and are chosen
// by the box means when HasKernelAVX2() answers 1.
void BoxColumnRow8(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                   std::uint8_t* out, std::size_t n, std::uint32_t shift);
void BoxColumnRow16(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                    std::uint16_t* out, std::size_t n, std::uint32_t shift);
void BoxColumnRow8_AVX2(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                        std::uint8_t* out, std::size_t n, std::uint32_t shift);
void BoxColumnRow16_AVX2(std::uint32_t* col, const std::uint32_t* add, const std::uint32_t* sub,
                         std::uint16_t* out, std::size_t n, std::uint32_t shift);

// out[y][x] = (sum of in over rows y - W/2 .. y + W/2 - 1 and columns x - W/2 .. x + W/2 - 1)
// >> shift, indexes outside the plane replaced by the nearest edge. W is even and at least 2;
// planes are packed; dst may be src. Returns false (and writes nothing) when the work memory
// (a ring of W + 1 row sums and the column sums) cannot be had.
bool BoxMean8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
              std::uint32_t W, std::uint32_t shift);
bool BoxMean16(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
               std::uint32_t height, std::uint32_t W, std::uint32_t shift);

// Skin weights (0..128, one byte a pixel, packed) of a three-sample image whose rows are
// rowStride samples apart, from the density codes of the samples after the exposure shift AE
// (AE / 2 for 10-bit data). Samples above the depth are read as the largest value. Unless flag is
// 1, an image of at least 32 x 32 pixels with |AE| >= 154 then has its weights refined in
// near-neutral areas, once (|AE| < 308) or twice. Returns false when the refinement's work
// memory cannot be had (the weights are then undefined).
bool MakeSkinWeights10(const std::uint16_t* image, std::size_t rowStride, std::uint8_t* weights,
                       std::uint32_t width, std::uint32_t height, std::int32_t AE,
                       std::uint8_t flag);
bool MakeSkinWeights12(const std::uint16_t* image, std::size_t rowStride, std::uint8_t* weights,
                       std::uint32_t width, std::uint32_t height, std::int32_t AE,
                       std::uint8_t flag);

// Pulls each weight towards the mean weight of the supported (near-neutral) pixels of its
// 32 x 32 neighbourhood, by the 8 x 8 mean of strength (which it overwrites), passes times.
// Returns false when its work memory cannot be had.
bool RefineSkinWeights(std::uint8_t* weights, std::uint8_t* strength, std::uint32_t width,
                       std::uint32_t height, int passes);
