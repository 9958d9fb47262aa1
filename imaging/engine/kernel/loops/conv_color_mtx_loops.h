// The loops of the matrix colour conversion (see kernel/ops/conv_color_mtx.h for the formulas).
// Samples are bytes at depth 8 and 16-bit words at 9..16 bits; rows go in memory order, source
// rows ConvRowBytes(width, 3, inBits, alignBytes) apart and destination rows
// ConvRowBytes(width, 3, outBits, alignBytes). Each pixel's samples are read before it is
// written, so the destination may be the source when both sample widths agree. Every loop
// returns 0.
#pragma once

#include <cstdint>

#include "kernel/ops/conv_color_mtx.h"

// The fixed-point form of a linear matrix for one input depth.
struct LinearMtx {
    int shift = 0;
    std::int64_t k[3][3] = {};    // trunc(t_ri * 2^shift), saturated at +-2^44
    std::int64_t offset[3] = {};  // trunc(t_r3), saturated at +-2^44
};

// s = inDepth + 1 for depths up to 12, else 25 - inDepth.
int LinearMtxShift(int inDepth);
// Fills k and offset from t0..t3 of each row with the given shift; a NaN term gives 0.
void QuantizeMtxTerms(const ConvColorMtxParam* matrix, int shift, LinearMtx* linear);
// The shift for the input depth, then the quantised terms.
void PrepareLinearMtx(const ConvColorMtxParam* matrix, int inDepth, LinearMtx* linear);
// true when every row's sum, with every input sample at most maxSample, and the offset stay
// within 32-bit integers, so that a 32-bit evaluation gives the exact result.
bool LinearMtxFits32(const LinearMtx& linear, int maxSample);

// Output sample of one row of a linear matrix, clamped to 0..outMax.
inline std::int32_t LinearMtxSample(const LinearMtx& m, int r, std::int64_t x1, std::int64_t x2,
                                    std::int64_t x3, std::int64_t outMax) {
    const std::int64_t acc =
        m.k[r][0] * x1 + m.k[r][1] * x2 + m.k[r][2] * x3 + (std::int64_t{1} << (m.shift - 1));
    const std::int64_t v = (acc >> m.shift) + m.offset[r];
    return static_cast<std::int32_t>(v < 0 ? 0 : v > outMax ? outMax : v);
}

using ConvColorMtxLinearLoop = int (*)(const void* src, void* dst, std::uint32_t width,
                                       std::uint32_t height, int outBits, int alignBytes,
                                       const LinearMtx* matrix);
using ConvColorMtxPolyLoop = int (*)(const void* src, void* dst, std::uint32_t width,
                                     std::uint32_t height, int outBits, int alignBytes,
                                     const ConvColorMtxParam* matrix);

int ConvColorMtxLinear8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           int outBits, int alignBytes, const LinearMtx* matrix);
int ConvColorMtxLinear8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            int outBits, int alignBytes, const LinearMtx* matrix);
int ConvColorMtxLinear16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            int outBits, int alignBytes, const LinearMtx* matrix);
int ConvColorMtxLinear16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                             int outBits, int alignBytes, const LinearMtx* matrix);

int ConvColorMtxPoly8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int outBits, int alignBytes, const ConvColorMtxParam* matrix);
int ConvColorMtxPoly8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int outBits, int alignBytes, const ConvColorMtxParam* matrix);
int ConvColorMtxPoly16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int outBits, int alignBytes, const ConvColorMtxParam* matrix);
int ConvColorMtxPoly16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           int outBits, int alignBytes, const ConvColorMtxParam* matrix);

// AVX2 twins of the linear loops: the same bytes, eight pixels at a time in 32-bit lanes. Only
// for matrices that LinearMtxFits32 accepts with the input depth's largest stored sample (255
// for bytes, 65535 for words); chosen when HasKernelAVX2() answers 1.
int ConvColorMtxLinear8To8_AVX2(const void* src, void* dst, std::uint32_t width,
                                std::uint32_t height, int outBits, int alignBytes,
                                const LinearMtx* matrix);
int ConvColorMtxLinear8To16_AVX2(const void* src, void* dst, std::uint32_t width,
                                 std::uint32_t height, int outBits, int alignBytes,
                                 const LinearMtx* matrix);
int ConvColorMtxLinear16To8_AVX2(const void* src, void* dst, std::uint32_t width,
                                 std::uint32_t height, int outBits, int alignBytes,
                                 const LinearMtx* matrix);
int ConvColorMtxLinear16To16_AVX2(const void* src, void* dst, std::uint32_t width,
                                  std::uint32_t height, int outBits, int alignBytes,
                                  const LinearMtx* matrix);
