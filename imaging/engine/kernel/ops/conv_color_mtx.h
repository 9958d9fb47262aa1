// Matrix colour conversion: each output sample of a three-channel image is a second-order
// polynomial of the pixel's three input samples, ten terms a row:
//   t0 x1 + t1 x2 + t2 x3 + t3 + t4 x1^2 + t5 x2^2 + t6 x3^2 + t7 x1 x2 + t8 x2 x3 + t9 x1 x3
// with x1..x3 the samples as stored (no layout swaps them) taken as codes of the input depth,
// and the result a code of the output depth; a matrix that changes depth carries the scale in
// its terms. Rows are in the order the output samples are stored.
//
// A matrix whose rows use no term beyond t3 is linear and runs in fixed point: with
// s = inDepth + 1 up to 12 bits and 25 - inDepth above (9, 13, 12, 9 for 8, 12, 13, 16 bits),
//   out = ((k0 x1 + k1 x2 + k2 x3 + 2^(s-1)) >> s) + o,  k_i = trunc(t_i 2^s), o = trunc(t3)
// computed exactly (terms too large for 32 bits are evaluated in 64 bits; quantised terms beyond
// +-2^44 saturate there). Any other matrix is evaluated per pixel in double precision,
//   v = (t3 + 0.5) + t0 x1 + t1 x2 + t2 x3 + t4 x1^2 + ... + t9 x1 x3
// summed in that order with the squares and products exact, then truncated. Both paths clamp
// to 0 .. 2^outDepth - 1. A term that is not a number counts as 0; a polynomial sum that is
// not a number (infinite terms cancelling) gives 0.
//
// Source and destination rows use the input type's row alignment; the destination may be the
// source itself when both depths store their samples in the same width. Every operation returns
// 0 or a KernelErrorCode, and a failed conversion writes nothing.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

// The data of a matrix profile parameter: three rows of ten terms; cols is kept, not consulted.
struct ConvColorMtxParam {
    double term[3][10];
    std::int32_t cols;
};
static_assert(sizeof(ConvColorMtxParam) == 248);

// What a conversion runs on: the pair of types it was prepared for and a copy of the matrix.
struct ConvColorMtxState {
    std::uint32_t inType;
    std::uint32_t outType;
    ConvColorMtxParam matrix;
};
static_assert(sizeof(ConvColorMtxState) == 256);

// 164 null matrix or holder; the type checks; 40 out of memory (the holder stays empty).
int CreateConvColorMtx(QoroImageType inType, QoroImageType outType, const ConvColorMtxParam* matrix,
                       ConvColorMtxState** stateHolder);

// 164 null source, destination or state; 165 a zero width or height; the type checks; 163 types
// other than the state's.
int ExecuteConvColorMtx(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                        QoroImageType inType, QoroImageType outType,
                        const ConvColorMtxState* state);

// Frees the state and clears the holder; 164 a null holder.
int DeleteConvColorMtx(ConvColorMtxState** stateHolder);

// The steps of the operations above.

// Input first, each decoded (129..134) and then tested: 166 channels not 3, 167 depth above 16,
// 168 layout not 1, 2 or 3, 169 variant not 0.
int CheckConvColorMtxTypes(QoroImageType inType, QoroImageType outType);
// 164 a null holder; 40 out of memory with the holder empty; else a zeroed state in the holder.
int AllocConvColorMtxState(ConvColorMtxState** stateHolder);
// The body of DeleteConvColorMtx.
int FreeConvColorMtxState(ConvColorMtxState** stateHolder);
// Repeats 164, 165 and the type check, then runs the loop for the degree and the two depths.
int RunConvColorMtx(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                    QoroImageType inType, QoroImageType outType, const ConvColorMtxParam* matrix);
// 1 when no row has a non-zero term beyond t3 (NaN counting as 0), else 2.
int GetMtxDegree(const ConvColorMtxParam* matrix);
