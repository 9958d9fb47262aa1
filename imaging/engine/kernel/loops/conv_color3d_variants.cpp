/*
 * Binds three combinations of input depth and output channel count to one shared create, execute
 * and apply implementation, and chains one lookup table into another. Each combination is a
 * constant descriptor that carries its type check, its sample binding rule, its plain and AVX2
 * loops and the test that allows the latter; the exported functions pass that descriptor on with
 * their arguments. The type checks stop at the first error, input before output, so their order
 * decides which code a caller sees. The cascade works from the outside instead, running the
 * ordinary apply call on a table's own grid.
 */
#include "kernel/loops/conv_color3d_variants.h"

#include <cstddef>
#include <initializer_list>

#include "kernel/loops/conv_color3d_loops.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color3d_build.h"
#include "kernel/ops/kernel_error.h"

namespace {

bool IsThreeChannelLayout(int layout) {
    return layout == static_cast<int>(kLayoutRgb) || layout == static_cast<int>(kLayoutBgr) ||
           layout == static_cast<int>(kLayoutYcc);
}

// Deep input and four-channel output bind straight only for red-first input.
bool ReversedUnlessRedFirst(int layout) {
    // Once the type check has passed, this is true for kLayoutBgr and kLayoutYcc alike: table 0 is
    // then indexed by the pixel's third sample and table 2 by its first.
    return layout != static_cast<int>(kLayoutRgb);
}

// The input half of every check: 145 channels, depth above maxBits (depthCode), 148 layout,
// 149 variant.
int CheckInput(QoroImageType type, int maxBits, int depthCode) {
    ImageTypeInfo t;
    // A type that cannot be decoded returns the decoder's own code before any field of t is read.
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels != 3) return kLut3dBadChannels;
    // Only an upper limit is tested. The caller supplies both the limit and the code, because deep
    // input reports excess depth differently from 8-bit input.
    if (t.bits > maxBits) return depthCode;
    if (!IsThreeChannelLayout(t.layout)) return kLut3dBadLayout;
    if (t.variant != 0) return kLut3dBadVariant;
    return 0;
}

// A false answer costs speed only, since the plain loops give the same bytes.
bool DeepFastLoops() {
    return HasSSE() && HasKernelAVX2();
}
// Unlike the deep test, this one accepts MMX in place of SSE; AVX2 kernels are required either
// way.
bool EightBitFastLoops() {
    return (HasMMX() || HasSSE()) && HasKernelAVX2();
}

// Built on the first call and then shared by reference for the life of the program. The entries
// are matched by position, with the plain loops before the AVX2 ones and 8-bit output before
// deeper output in each pair. All four loops have the same function type, so swapping two of them
// would still compile.
const lut3d::Variant& Variant16To3() {
    static const lut3d::Variant v{
        CheckConvColor3DTypes16To3,
        true,
        3,
        true,
        ReversedUnlessRedFirst,
        ConvColor3DLoop16To8,
        ConvColor3DLoop16To16,
        ConvColor3DLoop16To8_AVX2,
        ConvColor3DLoop16To16_AVX2,
        DeepFastLoops,
    };
    return v;
}

// These loops read int16 coefficients and int32 axis offsets, while the deep loops read int32
// coefficients and signed byte cell numbers. Tables built for this descriptor therefore cannot be
// run through a deep one, or the reverse.
const lut3d::Variant& Variant8To4() {
    static const lut3d::Variant v{
        CheckConvColor3DTypes8To4,
        false,
        4,
        false,
        ReversedUnlessRedFirst,
        ConvColor3DLoop8To8Ch4,
        ConvColor3DLoop8To16Ch4,
        ConvColor3DLoop8To8Ch4_AVX2,
        ConvColor3DLoop8To16Ch4_AVX2,
        EightBitFastLoops,
    };
    return v;
}

// Four-channel loops read eight coefficients per output sample, so a cell spans 32 of them here
// against 24 for three-channel output.
const lut3d::Variant& Variant16To4() {
    static const lut3d::Variant v{
        CheckConvColor3DTypes16To4,
        true,
        4,
        false,
        ReversedUnlessRedFirst,
        ConvColor3DLoop16To8Ch4,
        ConvColor3DLoop16To16Ch4,
        ConvColor3DLoop16To8Ch4_AVX2,
        ConvColor3DLoop16To16Ch4_AVX2,
        DeepFastLoops,
    };
    return v;
}

// The output half of the four-channel checks; badChannels is 145 (8-bit input) or 148 (deep).
int CheckFourChannelOutput(QoroImageType type, int badChannels) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    // Three channels pass this test and fail further down: a three-channel 16-bit output is
    // reported as kLut3dBadDepth, a three-channel 12-bit one as kLut3dBadLayout.
    if (t.channels != 3 && t.channels != 4) return badChannels;
    if (t.bits > 12) return kLut3dBadDepth;
    if (t.layout != static_cast<int>(kLayoutFourLast) || t.channels != 4) return kLut3dBadLayout;
    if (t.variant != 0) return kLut3dBadVariant;
    return 0;
}

}  // namespace

// ---- deep input, three-channel output -----------------------------------------------------

int CheckConvColor3DTypes16To3(QoroImageType inType, QoroImageType outType) {
    if (int rc = CheckInput(inType, 16, kLut3dDeepInputDepth)) return rc;
    ImageTypeInfo t;
    if (int rc = DecodeImageType(outType, &t)) return rc;
    // A wrong output channel count is reported as a layout error; this check uses
    // kLut3dBadChannels for the input side only.
    if (t.channels != 3) return kLut3dBadLayout;
    if (t.bits > 12) return kLut3dBadDepth;
    if (!IsThreeChannelLayout(t.layout)) return kLut3dBadLayout;
    if (t.variant != 0) return kLut3dBadVariant;
    return 0;
}

// The state must later be executed by the matching 16To3 function, because the loops depend on the
// table formats this descriptor selects.
int CreateConvColor3D16To3(QoroImageType inType, QoroImageType outType, const Table3D* table,
                           ConvColor3DState** stateHolder) {
    return lut3d::CreateVariant(Variant16To3(), inType, outType, table, stateHolder);
}

int ExecuteConvColor3D16To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            QoroImageType inType, QoroImageType outType,
                            const ConvColor3DState* state) {
    return lut3d::ExecuteVariant(Variant16To3(), src, dst, width, height, inType, outType, state);
}

int ApplyConvColor3D16To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          QoroImageType inType, QoroImageType outType, const Table3D* table) {
    return lut3d::ApplyVariant(Variant16To3(), src, dst, width, height, inType, outType, table);
}

int MakeLutCellCoefs16To3(const Table3D* table, QoroImageType inType, QoroImageType outType,
                          void** coefs) {
    if (!table || !coefs) return kLut3dNullPointer;
    return lut3d::MakeCellCoefs(Variant16To3(), table, inType, outType, coefs);
}

int MakeLutAxes16To3(QoroImageType inType, const Table3D* table, ConvColor3DState* state) {
    if (!table || !state) return kLut3dNullPointer;
    return lut3d::MakeAxes(Variant16To3(), inType, table, state);
}

// ---- 8-bit input, four-channel output -----------------------------------------------------

int CheckConvColor3DTypes8To4(QoroImageType inType, QoroImageType outType) {
    if (int rc = CheckInput(inType, 12, kLut3dBadDepth)) return rc;
    return CheckFourChannelOutput(outType, kLut3dBadChannels);
}

int CreateConvColor3D8To4(QoroImageType inType, QoroImageType outType, const Table3D* table,
                          ConvColor3DState** stateHolder) {
    return lut3d::CreateVariant(Variant8To4(), inType, outType, table, stateHolder);
}

// Each 3-byte input pixel becomes 4 or 8 bytes, so the output would overrun unread input; src and
// dst need separate buffers.
int ExecuteConvColor3D8To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           QoroImageType inType, QoroImageType outType,
                           const ConvColor3DState* state) {
    return lut3d::ExecuteVariant(Variant8To4(), src, dst, width, height, inType, outType, state);
}

int ApplyConvColor3D8To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const Table3D* table) {
    return lut3d::ApplyVariant(Variant8To4(), src, dst, width, height, inType, outType, table);
}

int MakeLutCellCoefs8To4(const Table3D* table, QoroImageType outType, void** coefs) {
    if (!table || !coefs) return kLut3dNullPointer;
    // The input type is passed as 0 because it does not affect these coefficients: output sample c
    // comes from grid component c, and the input layout matters only to the axes.
    return lut3d::MakeCellCoefs(Variant8To4(), table, 0, outType, coefs);
}

int MakeLutAxes8To4(QoroImageType inType, const Table3D* table, ConvColor3DState* state) {
    if (!table || !state) return kLut3dNullPointer;
    return lut3d::MakeAxes(Variant8To4(), inType, table, state);
}

// ---- deep input, four-channel output ------------------------------------------------------

int CheckConvColor3DTypes16To4(QoroImageType inType, QoroImageType outType) {
    if (int rc = CheckInput(inType, 16, kLut3dDeepInputDepth)) return rc;
    return CheckFourChannelOutput(outType, kLut3dBadLayout);
}

int CreateConvColor3D16To4(QoroImageType inType, QoroImageType outType, const Table3D* table,
                           ConvColor3DState** stateHolder) {
    return lut3d::CreateVariant(Variant16To4(), inType, outType, table, stateHolder);
}

// A 6-byte input pixel becomes 4 bytes with 8-bit output but 8 bytes with deeper output, which is
// why only the former can run in place.
int ExecuteConvColor3D16To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            QoroImageType inType, QoroImageType outType,
                            const ConvColor3DState* state) {
    return lut3d::ExecuteVariant(Variant16To4(), src, dst, width, height, inType, outType, state);
}

int ApplyConvColor3D16To4(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          QoroImageType inType, QoroImageType outType, const Table3D* table) {
    return lut3d::ApplyVariant(Variant16To4(), src, dst, width, height, inType, outType, table);
}

int MakeLutCellCoefs16To4(const Table3D* table, QoroImageType outType, void** coefs) {
    if (!table || !coefs) return kLut3dNullPointer;
    return lut3d::MakeCellCoefs(Variant16To4(), table, 0, outType, coefs);
}

int MakeLutAxes16To4(QoroImageType inType, const Table3D* table, ConvColor3DState* state) {
    if (!table || !state) return kLut3dNullPointer;
    return lut3d::MakeAxes(Variant16To4(), inType, table, state);
}

// ---- cascade ------------------------------------------------------------------------------

namespace {

// Axis by axis: no points (185), then no positions (186). A negative count is no count either:
// it would make the grid row's width wrap.
int CheckCascadeAxes(const Table3D& t) {
    const std::int32_t count[3] = {t.axisCount1, t.axisCount2, t.axisCount3};
    const std::uint16_t* pos[3] = {t.axisPos1, t.axisPos2, t.axisPos3};
    // Both tests run on one axis before the next is looked at: if axis 1 lacks positions and axis
    // 2 has no points, the result is kCascadeAxisPositions.
    for (int axis = 0; axis < 3; ++axis) {
        if (count[axis] <= 0) return kCascadeAxisCount;
        if (!pos[axis]) return kCascadeAxisPositions;
    }
    return 0;
}

// Both types store a sample in two bytes, so a converted pixel is exactly as wide as the one read
// and can replace it in place.
constexpr QoroImageType kCascadeIn = 0x128;   // red first, 16-bit samples
constexpr QoroImageType kCascadeOut = 0x124;  // red first, 12-bit samples

}  // namespace

int CascadeConvColor3D(Table3D* table, const Table3D* through) {
    if (!table || !through || !table->gridValues) return kCascadeNullTable;
    if (int rc = CheckCascadeAxes(*table)) return rc;
    // Tested after table's axes, so a bad axis in table is reported ahead of a missing grid in
    // through.
    if (!through->gridValues) return kCascadeNullTable;
    if (int rc = CheckCascadeAxes(*through)) return rc;

    // The grid is one row of pixels; a row wider than a width can say is no grid to convert.
    std::uint64_t points = 1;
    // The counts are positive by now, so the casts keep their values. Three counts near 2^31 would
    // exceed even 64 bits, hence the overflow test at each step. An ordinary grid of 33 points per
    // axis gives 35937 pixels.
    for (std::int32_t n : {table->axisCount1, table->axisCount2, table->axisCount3})
        if (__builtin_mul_overflow(points, static_cast<std::uint64_t>(n), &points))
            return kCascadeAxisCount;
    // Catches products that fit 64 bits but not the width argument, such as 65536 * 65536 * 1 =
    // 4294967296.
    if (points > 0xFFFFFFFFu) return kCascadeAxisCount;
    // With a height of 1 there is only row 0, so row alignment does not affect where the grid's
    // pixels lie.
    const int rc =
        ApplyConvColor3D(table->gridValues, table->gridValues, static_cast<std::uint32_t>(points),
                         1, kCascadeIn, kCascadeOut, through);
    // Every conversion failure becomes this one code; the underlying one is not passed on.
    return rc ? kCascadeConversion : 0;
}
