// The 3D lookup-table variants beyond 8-bit input with three-channel output, reached through
// the entry points of ops/conv_color3d.h, and the cascade of two tables.
//
// Deep input (9..16 bits): index tables hold signed 8-bit cell numbers, so an axis has at most
// 129 points; coefficients are int32. Samples above 2^inDepth - 1 (a 16-bit file declared
// 12-bit) are taken as 2^inDepth - 1 before any lookup.
//
// Four-channel output: every grid point holds four values and output sample c is always grid
// component c. Only the axes follow the input layout: layout 1 indexes the first axis with
// pixel sample 1, layouts 2 and 3 with pixel sample 3. The output layout must be 18 (0x1200),
// 8..12 bits.
#pragma once

#include <cstdint>

#include "kernel/loops/image_type.h"
#include "kernel/ops/conv_color3d.h"

// The tables of one axis for deep input: the walk of MakeLutAxisIndex storing the cell number
// j as one signed byte instead of stride x j. 142 also for more than 129 points.
int MakeLutAxisCells(std::int32_t codeCount, std::int32_t gridCount, const std::uint16_t* positions,
                     void** cellTable, std::int16_t** fracTable);

// Deep input, three-channel output. Layout 1 binds the samples straight; layouts 2 and 3
// reverse them (unlike 8-bit input, where layout 3 is straight).
// Type check: input 145 channels not 3, 146 depth above 16, 148 layout, 149 variant; output
// 148 channels not 3, 147 depth above 12, 148 layout, 149 variant.
int CheckConvColor3DTypes16To3(QoroImageType inType, QoroImageType outType);
int CreateConvColor3D16To3(QoroImageType inType, QoroImageType outType, const Table3D* table,
                           ConvColor3DState** stateHolder);
int ExecuteConvColor3D16To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            QoroImageType inType, QoroImageType outType,
                            const ConvColor3DState* state);
int ApplyConvColor3D16To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          QoroImageType inType, QoroImageType outType, const Table3D* table);
int MakeLutCellCoefs16To3(const Table3D* table, QoroImageType inType, QoroImageType outType,
                          void** coefs);
int MakeLutAxes16To3(QoroImageType inType, const Table3D* table, ConvColor3DState* state);

// 8-bit input, four-channel output. Type check: input 145, 147 (above 12), 148, 149; output
// 145 channels not 3 or 4, 147 depth above 12, 148 layout not 18 or channels not 4, 149.
int CheckConvColor3DTypes8To4(QoroImageType inType, QoroImageType outType);
int CreateConvColor3D8To4(QoroImageType inType, QoroImageType outType, const Table3D* table,
                          ConvColor3DState** stateHolder);
int ExecuteConvColor3D8To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           QoroImageType inType, QoroImageType outType,
                           const ConvColor3DState* state);
int ApplyConvColor3D8To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const Table3D* table);
int MakeLutCellCoefs8To4(const Table3D* table, QoroImageType outType, void** coefs);
int MakeLutAxes8To4(QoroImageType inType, const Table3D* table, ConvColor3DState* state);

// Deep input, four-channel output. Type check as for 8-bit input, except 146 for input deeper
// than 16 bits and 148 for an output channel count other than 3 or 4. In place only with 8-bit
// output.
int CheckConvColor3DTypes16To4(QoroImageType inType, QoroImageType outType);
int CreateConvColor3D16To4(QoroImageType inType, QoroImageType outType, const Table3D* table,
                           ConvColor3DState** stateHolder);
int ExecuteConvColor3D16To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            QoroImageType inType, QoroImageType outType,
                            const ConvColor3DState* state);
int ApplyConvColor3D16To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          QoroImageType inType, QoroImageType outType, const Table3D* table);
int MakeLutCellCoefs16To4(const Table3D* table, QoroImageType outType, void** coefs);
int MakeLutAxes16To4(QoroImageType inType, const Table3D* table, ConvColor3DState* state);

// Converts table's grid values in place through `through`: the grid is read as one row of
// red-first 16-bit pixels (0x128) and replaced by their 12-bit conversion (0x124). Afterwards
// `table` maps its own input codes straight to through's output colours; table's grid values
// must be 16-bit codes on through's input scale and through's axes 16-bit codes.
// 184 a null table or grid; 185 an axis of table, then of through, with no points; 186 an axis
// without positions; 187 when the conversion fails (table's grid is then untouched).
int CascadeConvColor3D(Table3D* table, const Table3D* through);
