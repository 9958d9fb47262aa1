// What the four variants of the 3D lookup-table family share: one description per variant and
// the creation, conversion and one-shot steps written once over it. Internal to the family.
#pragma once

#include <cstdint>

#include "kernel/loops/conv_color3d_loops.h"
#include "kernel/ops/conv_color3d.h"

namespace lut3d {

struct Variant {
    int (*check)(QoroImageType inType, QoroImageType outType);
    bool deep;       // 9..16-bit input: cell-number axis tables, int32 coefficients
    int outSamples;  // values a grid point holds and samples an output pixel has: 3 or 4
    // true (three-channel output): a reversed binding is settled in the state, whose tables
    // then belong to pixel samples and whose blocks take the grid components reversed.
    // false (four-channel output): the state's tables belong to the table axes, the blocks
    // take the components straight, and the loop picks the pixel sample of each axis.
    bool bindInTables;
    bool (*reversed)(int inLayout);
    ConvColor3DLoop plain8, plain16;  // by output depth: 8, or 9..12
    ConvColor3DLoop fast8, fast16;
    bool (*fastLoops)();  // asked on every conversion
};

int CreateVariant(const Variant& v, QoroImageType inType, QoroImageType outType,
                  const Table3D* table, ConvColor3DState** stateHolder);
int ExecuteVariant(const Variant& v, const void* src, void* dst, std::uint32_t width,
                   std::uint32_t height, QoroImageType inType, QoroImageType outType,
                   const ConvColor3DState* state);
int ApplyVariant(const Variant& v, const void* src, void* dst, std::uint32_t width,
                 std::uint32_t height, QoroImageType inType, QoroImageType outType,
                 const Table3D* table);
// inType is consulted only when the variant binds in its tables.
int MakeCellCoefs(const Variant& v, const Table3D* table, QoroImageType inType,
                  QoroImageType outType, void** coefs);
int MakeAxes(const Variant& v, QoroImageType inType, const Table3D* table, ConvColor3DState* state);

}  // namespace lut3d
