// The 3D lookup-table family: converts three-channel images through a grid of output colours
// laid over the input colour cube, interpolated trilinearly between grid points in 12-bit fixed
// point.
//
// Preparation turns every grid cell into blocks of eight polynomial coefficients (one block per
// output sample) and every axis into two tables indexed by the input code: the cell the code
// falls in and its place inside the cell in 1/4096 steps (4096 = the far grid point). A pixel
// then costs three pairs of lookups, four weight products and an eight-term sum per output
// sample:
//   w12 = (f1 f2) >> 12, w23 = (f2 f3) >> 12, w13 = (f1 f3) >> 12, w123 = (f3 w12) >> 12
//   acc = 4096 C0 + f1 C5 + f2 C6 + f3 C7 + w12 C2 + w23 C3 + w13 C4 + w123 C1
//   out = clamp((acc + 2048) >> 12, 0, 2^outDepth - 1)
//
// The entry points pick one of four variants by input depth (8, or 9..16) and output channel
// count (up to 3, or 4); this header holds the entries and the 8-bit-input, three-channel
// variant, loops/conv_color3d_variants.h the others. Results are KernelErrorCode values; every
// check precedes the pixel loop, so a failed conversion writes nothing, and a failed creation
// leaves the holder empty with nothing allocated.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"

// A grid as callers hand it over. Axis 1 belongs to the red (or luminance) sample, axis 2 to
// green (first chroma), axis 3 to blue (second chroma). Positions are input codes, strictly
// rising for a cell to cover any code; a last position of 2^inDepth (256 on an 8-bit axis) is
// allowed. Grid point (i, j, k) begins at value m x ((i x axisCount2 + j) x axisCount3 + k),
// with m values a point (3, or 4 for four-channel output): the first axis varies slowest.
// The kernel only reads a table, except the cascade, which rewrites one table's grid values.
struct Table3D {
    std::int32_t axisCount1;
    const std::uint16_t* axisPos1;
    std::int32_t axisCount2;
    const std::uint16_t* axisPos2;
    std::int32_t axisCount3;
    const std::uint16_t* axisPos3;
    std::uint16_t* gridValues;
};

// A prepared conversion, allocated by the kernel and released with DeleteConvColor3D or
// FreeConvColor3DData. For 8-bit input the index tables hold int32 element offsets of the cell
// along an axis; for deeper input they hold signed 8-bit cell numbers, which the loop multiplies
// by the axis strides. Fraction tables are int16, 0..4096. Each index and fraction table has
// 2^inDepth entries. Coefficients are int16 for 8-bit input and int32 for deeper input, one
// block C0..C7 per output sample, cells with the table's first axis slowest.
// In the three-channel variants table n belongs to pixel sample n (the binding of samples to
// table axes is settled at preparation); in the four-channel variants table n belongs to table
// axis n and the loop picks the pixel sample that indexes it.
struct ConvColor3DState {
    QoroImageType inType;
    QoroImageType outType;
    void* axisIndex1;
    void* axisIndex2;
    void* axisIndex3;
    std::int16_t* axisFrac1;
    std::int16_t* axisFrac2;
    std::int16_t* axisFrac3;
    void* cellCoefs;
    std::int32_t axisStride1;
    std::int32_t axisStride2;
    std::int32_t axisStride3;
};

// Entry points. Create, Execute and Apply test their one pointer argument first (holder, state,
// table: 140), then decode the input depth and the output channel count of the types given
// (decoder codes 129..134) and hand over to the variant.
int CreateConvColor3D(QoroImageType inType, QoroImageType outType, const Table3D* table,
                      ConvColor3DState** stateHolder);
// Converts width x height pixels; the types must be exactly the prepared ones (150).
int ExecuteConvColor3D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                       QoroImageType inType, QoroImageType outType, const ConvColor3DState* state);
// 140 for a null holder, 0 for an empty one. The held state's types are decoded first; a
// decoder code is returned with nothing freed. Otherwise the state is freed and the holder
// cleared.
int DeleteConvColor3D(ConvColor3DState** stateHolder);
// Prepare, convert and release in one call.
int ApplyConvColor3D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                     QoroImageType inType, QoroImageType outType, const Table3D* table);
// Releases without any type check: 140 for a null holder, 0 for an empty one; otherwise frees
// every table present and the state, clears the holder and returns 0.
int FreeConvColor3DData(ConvColor3DState** stateHolder);

// The two tables of one axis for 8-bit input: codes below positions[0] get offset 0 and
// fraction 0; a code c inside a rising cell j gets stride x j and ((c - pos[j]) x 4096) /
// (pos[j+1] - pos[j]); from where the walk stops (the last position, at most codeCount) every
// code gets stride x (gridCount - 2) and fraction 4096. *indexTable receives codeCount int32,
// *fracTable codeCount int16, each as soon as it exists, so that the caller's failure path frees
// it. 40 when an allocation fails; 142 when gridCount is below 2 or positions[0] lies above
// codeCount (the tables cannot hold such an axis); 143 when positions is null.
int MakeLutAxisIndex(std::int32_t codeCount, std::int32_t gridCount, const std::uint16_t* positions,
                     std::int32_t stride, void** indexTable, std::int16_t** fracTable);

// The 8-bit-input, three-channel variant. Input layout 2 (blue first) binds pixel sample 1 to
// the table's third axis and output sample 1 to grid component 3; layouts 1 and 3 bind them
// straight. Output samples come in the input's order; the output layout is not consulted. Both
// images use the input type's row alignment. In place only with 8-bit output.
//
// Type check: for the input, then the output type: 145 channels not 3, 147 depth above 12,
// 148 layout not 1, 2 or 3, 149 variant not 0 (decoder codes first).
int CheckConvColor3DTypes8To3(QoroImageType inType, QoroImageType outType);
// Also refuses with 142 an axis of fewer than two points and grid values above 8191 (cell
// coefficients are 16-bit); 143 an axis without positions; 140 a table without grid values.
int CreateConvColor3D8To3(QoroImageType inType, QoroImageType outType, const Table3D* table,
                          ConvColor3DState** stateHolder);
int ExecuteConvColor3D8To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           QoroImageType inType, QoroImageType outType,
                           const ConvColor3DState* state);
int ApplyConvColor3D8To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const Table3D* table);
// The steps of creation: the int16 cell coefficients (*coefs receives them) and the axis tables
// of a state.
int MakeLutCellCoefs8To3(const Table3D* table, QoroImageType inType, QoroImageType outType,
                         void** coefs);
int MakeLutAxes8To3(QoroImageType inType, const Table3D* table, ConvColor3DState* state);
