// Row steps of the smoothing pyramid's reduction and synthesis, plain and AVX2. Both give the same
// values; the AVX2 twins are chosen only when HasKernelAVX2() answers 1 and, for CoreRow, when
// the gains are small enough for the 32-bit products (|gain| <= kCoreRowAVX2GainLimit). The
// plain ReducePyramidRow and ExpandPyramidRow are declared with the pyramid.
#pragma once

#include <cstddef>
#include <cstdint>

// The horizontal reduction of one row (ReducePyramidRow) for outputs from..to - 1 only.
void ReducePyramidSpan(const std::int16_t* in, std::int16_t* out, std::int32_t n, std::int32_t from,
                       std::int32_t to);
void ReducePyramidRow_AVX2(const std::int16_t* in, std::int16_t* out, std::int32_t n);

// The expansion weights by P = 2^k (k 1..5) as ExpansionWeights gives them: weight j of phase f
// at w[j][f], the phases repeated up to 40 entries so that eight phases from any multiple of 8
// below P lie in a row.
struct ExpansionPhases {
    std::int32_t w[4][40];
};
const ExpansionPhases& PyramidExpansionPhases(int k);

// The expansion of one coarse row (ExpandPyramidRow) for outputs from..to - 1 only.
void ExpandPyramidSpan(const std::int16_t* c, std::int32_t cw, std::int16_t* out, std::int32_t from,
                       std::int32_t to, int k);
void ExpandPyramidRow_AVX2(const std::int16_t* c, std::int32_t cw, std::int16_t* out,
                           std::int32_t W, int k);

// r[x] = r[x] x 32, cut to 16 bits.
void ScaleRow32(std::int16_t* r, std::size_t W);
void ScaleRow32_AVX2(std::int16_t* r, std::size_t W);

// e[x] = r[x].
void WidenRow(const std::int16_t* r, std::int32_t* e, std::size_t W);
void WidenRow_AVX2(const std::int16_t* r, std::int32_t* e, std::size_t W);

// e[x] = (v[0] r0[x] + v[1] r1[x] + v[2] r2[x] + v[3] r3[x]) >> 15.
void VerticalExpandRow(const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2,
                       const std::int16_t* r3, const std::int32_t* v, std::int32_t* e,
                       std::size_t W);
void VerticalExpandRow_AVX2(const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2,
                            const std::int16_t* r3, const std::int32_t* v, std::int32_t* e,
                            std::size_t W);

// o[x] = (3 a[x] + 16 b[x] + 26 c[x] + 16 d[x] + 3 e[x]) >> 6: the vertical pass of the
// reduction over five reduced rows.
void ReduceColumns(const std::int16_t* a, const std::int16_t* b, const std::int16_t* c,
                   const std::int16_t* d, const std::int16_t* e, std::int16_t* o, std::size_t W);
void ReduceColumns_AVX2(const std::int16_t* a, const std::int16_t* b, const std::int16_t* c,
                        const std::int16_t* d, const std::int16_t* e, std::int16_t* o,
                        std::size_t W);

// One output row: s = the sum over levels i < n of coring[E[i] - E[i + 1] + 32768][i];
// u = -s x gain[lum]; dst = (E[0] >> 5) + u / 512 rounded half away from zero, within 0..1023.
// coring must be followed by at least 2 readable bytes (the AVX2 twin reads 32 bits a lookup).
void CoreRow(const std::int32_t* const* E, int n, const std::int16_t (*coring)[5],
             const std::int32_t* gain, const std::int16_t* lum, std::int16_t* dst, std::size_t W);
void CoreRow_AVX2(const std::int32_t* const* E, int n, const std::int16_t (*coring)[5],
                  const std::int32_t* gain, const std::int16_t* lum, std::int16_t* dst,
                  std::size_t W);
constexpr std::int32_t kCoreRowAVX2GainLimit = 13107;  // 5 x 32767 x 13107 < 2^31
