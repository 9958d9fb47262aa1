// 1D colour conversion: one tone curve per channel of a three-channel image, each curve a lookup
// table over every input code. The curves come from three caller tables (copied, clipped to the
// output range) or from a quadratic per channel (evaluated once per input code). Both give the
// same prepared state, ConvColor1DTable, applied by the same loops and released by
// DeleteConvColor1D.
//
// Curves are held in red-first order (red or luminance, green or first chroma, blue or second
// chroma). Curve k applies to stored sample k, except that for blue-first input (layout 2)
// curve1 applies to the third sample and curve3 to the first. Output samples keep the input's
// order; the output type's layout is not consulted. Source and destination rows use the input
// type's row alignment. The destination may be the source itself when both depths store their
// samples in the same width (8 and 8, or 9..16 and 9..16).
//
// Samples above the input depth (a 16-bit file declared 12-bit) read as the largest code of that
// depth; valid images are untouched by this.
//
// Every operation returns 0 or a KernelErrorCode; a failed conversion writes nothing and a failed
// creation leaves the holder empty.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

struct ConvColor1DTable {
    std::uint32_t inType;
    std::uint32_t outType;
    std::uint16_t* curve1;  // 2^inDepth entries each, every entry at most 2^outDepth - 1
    std::uint16_t* curve2;
    std::uint16_t* curve3;
};

// The coefficients of a quadratic curve per channel, as a profile parameter stores them: rows in
// red-first order, each c0, c1, c2, c3. Only c0..c2 are used; c3 and cols are not consulted.
struct ConvColorCoefParam {
    double coef[3][4];
    std::int32_t cols;
};
static_assert(sizeof(ConvColorCoefParam) == 104);

// tables: three caller tables in red-first order, each of at least 2^inDepth entries, read and
// not kept. Entries above 2^outDepth - 1 (compared as unsigned 16-bit values) become that value.
// 152 null tables or holder; 154 a null table; then the type checks; 40 out of memory.
int CreateConvColor1D(QoroImageType inType, QoroImageType outType,
                      const std::uint16_t* const* tables, ConvColor1DTable** tableHolder);

// Entry j of each curve: ((c0 + 0.5) + c1 * j) + c2 * j^2 in double precision (j^2 exact), below 0
// made 0, above 2^outDepth - 1 made that value, then truncated: the curve rounded half up and
// clipped. A sum that is not a number gives 0.
// 152 null coefficients or holder; then the type checks; 40 out of memory.
int CreateConvColorCoef(QoroImageType inType, QoroImageType outType,
                        const ConvColorCoefParam* coefs, ConvColor1DTable** tableHolder);

// Applies a table set to width x height pixels. 152 null source, destination or table; 153 a
// zero width or height; the type checks; 159 types other than the table's.
int ExecuteConvColor1D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                       QoroImageType inType, QoroImageType outType, const ConvColor1DTable* table);

// The same conversion with the coefficient family's codes: 161, 162, the type checks, 163.
int ExecuteConvColorCoef(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType,
                         const ConvColor1DTable* table);

// Releases either kind of table set and clears the holder. 152 a null holder; an empty holder
// gives 0.
int DeleteConvColor1D(ConvColor1DTable** tableHolder);

// Create from caller tables, convert and release in one call; the first failing step's code.
// 152 null source, destination or tables and 153 a zero size come before anything is allocated.
int ApplyConvColor1D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                     QoroImageType inType, QoroImageType outType,
                     const std::uint16_t* const* tables);

// The steps of the operations above.

// 152 a null holder; 40 out of memory. The block is zeroed and its three curves of 2^inDepth
// entries allocated; on failure nothing stays allocated and the holder is empty.
int AllocConvColor1DTable(int inDepth, ConvColor1DTable** tableHolder);
// 152 a null holder; 0 for an empty one; otherwise frees the curves and the block.
int FreeConvColor1DTable(ConvColor1DTable** tableHolder);
// Input first, each decoded (129..134) and then tested: 155 channels not 3, 156 depth above 16,
// 157 layout not 1, 2 or 3, 158 variant not 0.
int CheckConvColor1DTypes(QoroImageType inType, QoroImageType outType);
// 152, 153, 154 a null curve, the type checks, then the loop by the two depths.
int RunConvColor1DTables(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const std::uint16_t* curve1,
                         const std::uint16_t* curve2, const std::uint16_t* curve3);
