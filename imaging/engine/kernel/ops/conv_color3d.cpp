/*
 * Converts pixels through a three-dimensional lookup table whose grid positions may be unevenly
 * spaced. Creation turns the table into a state: interpolation coefficients for each grid cell
 * and, for each axis, arrays that map an input code to its cell and to a fraction in 1/4096 units.
 * Execution validates the call, gathers the state's pointers into one argument block and runs the
 * loop for the output depth. The general entry points choose a variant from input depth and output
 * channels; applying is creating, executing and releasing in one call. A state must be executed
 * with the types it was created for.
 */
#include "kernel/ops/conv_color3d.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "kernel/loops/conv_color3d_variants.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color3d_build.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace lut3d {

namespace {

// Cell coefficients of 8-bit input are int16: a coefficient adds at most four grid values and
// subtracts four, so values up to 8191 keep every one in range.
constexpr std::uint16_t kMaxGridValue8 = 8191;
// Signed-byte cell numbers 0..127.
constexpr std::int32_t kMaxDeepAxisPoints = 129;

// The three axes as arrays, so that checks and strides can loop over them. The position pointers
// still belong to the caller's table.
struct Shape {
    std::int32_t count[3];
    const std::uint16_t* pos[3];
};

// The table checks that creation runs before each of its two steps: counts (142), then
// positions (143), then the grid (140). An axis needs two points to hold a cell.
int CheckTable(const Table3D& t, bool deep, Shape* shape) {
    *shape = {{t.axisCount1, t.axisCount2, t.axisCount3}, {t.axisPos1, t.axisPos2, t.axisPos3}};
    for (std::int32_t n : shape->count)
        if (n < 2 || (deep && n > kMaxDeepAxisPoints)) return kLut3dAxisCount;
    for (const std::uint16_t* p : shape->pos)
        if (!p) return kLut3dAxisPositions;
    if (!t.gridValues) return kLut3dNullPointer;
    return 0;
}

// Number of cells and of grid points, refused (as memory that cannot be had) when the
// coefficients would not be addressable by the int32 offsets of the axis tables.
bool CellCount(const Shape& s, int outSamples, std::size_t* cells, std::size_t* points) {
    // CheckTable has run before this, so n - 1 is at least 1. A 33-point cube with 3 output
    // samples gives 32768 cells; points ends as 35937 * 3 = 107811, the number of grid values.
    std::size_t c = 1, p = 1;
    for (std::int32_t n : s.count) {
        if (__builtin_mul_overflow(c, static_cast<std::size_t>(n - 1), &c)) return false;
        if (__builtin_mul_overflow(p, static_cast<std::size_t>(n), &p)) return false;
    }
    std::size_t elements = 0;
    // Each cell holds eight coefficients per output sample, 786432 for that cube. Because the
    // element count is bounded here, the stride products in MakeAxes and the offsets in AxisWalk
    // need no overflow checks of their own.
    if (__builtin_mul_overflow(c, static_cast<std::size_t>(8 * outSamples), &elements) ||
        elements > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    if (__builtin_mul_overflow(p, static_cast<std::size_t>(outSamples), &p)) return false;
    *cells = c;
    *points = p;
    return true;
}

// Stores, for each cell and output sample, the trilinear form c0 + c1 xyz + c2 xy + c3 yz + c4 xz
// + c5 x + c6 y + c7 z, where x, y and z are the fractions along slots 1, 2 and 3. At a corner the
// form returns the grid value itself, so neighbouring cells meet without a jump.
template <typename Coef>
void FillCells(const Table3D& t, const Shape& s, int m, const int slotAxis[3], const int comp[4],
               Coef* out) {
    const std::size_t n2 = static_cast<std::size_t>(s.count[1]);
    const std::size_t n3 = static_cast<std::size_t>(s.count[2]);
    for (std::int32_t i = 0; i + 1 < s.count[0]; ++i)
        for (std::int32_t j = 0; j + 1 < s.count[1]; ++j)
            for (std::int32_t k = 0; k + 1 < s.count[2]; ++k) {
                // The third axis runs fastest, and this order must match the strides in MakeAxes.
                // With 3, 4 and 5 points and m = 3, cell (1, 2, 3) starts at 24 * ((1 * 3 + 2) * 4
                // + 3) = 552, which is also 288 + 2 * 96 + 3 * 24.
                Coef* cell =
                    out + static_cast<std::size_t>(8 * m) *
                              ((static_cast<std::size_t>(i) * (n2 - 1) + j) * (n3 - 1) + k);
                for (int o = 0; o < m; ++o, cell += 8) {
                    // v(a, b, c): a steps along slot 1's axis, b along slot 2's, c along slot 3's.
                    auto v = [&](int a, int b, int c) -> std::int32_t {
                        // The steps are put back into axis order before the grid is indexed, so a
                        // reversed binding changes which axis a slot walks but not how the grid is
                        // laid out.
                        int step[3] = {0, 0, 0};
                        step[slotAxis[0]] = a;
                        step[slotAxis[1]] = b;
                        step[slotAxis[2]] = c;
                        const std::size_t point =
                            ((static_cast<std::size_t>(i + step[0]) * n2) + (j + step[1])) * n3 +
                            (k + step[2]);
                        return t.gridValues[point * m + comp[o]];
                    };
                    const std::int32_t v000 = v(0, 0, 0), v100 = v(1, 0, 0), v010 = v(0, 1, 0),
                                       v001 = v(0, 0, 1), v110 = v(1, 1, 0), v101 = v(1, 0, 1),
                                       v011 = v(0, 1, 1), v111 = v(1, 1, 1);
                    cell[0] = static_cast<Coef>(v000);
                    // Four corners are added and four subtracted, so grid values up to 8191 keep
                    // this between -32764 and 32764, inside int16.
                    cell[1] =
                        static_cast<Coef>(v111 - v110 - v101 - v011 + v100 + v010 + v001 - v000);
                    cell[2] = static_cast<Coef>(v110 - v100 - v010 + v000);
                    cell[3] = static_cast<Coef>(v011 - v010 - v001 + v000);
                    cell[4] = static_cast<Coef>(v101 - v100 - v001 + v000);
                    // With v000 = 100 and v100 = 140 this is 40, so halfway along slot 1, with the
                    // other fractions 0, the result is 120.
                    cell[5] = static_cast<Coef>(v100 - v000);
                    cell[6] = static_cast<Coef>(v010 - v000);
                    cell[7] = static_cast<Coef>(v001 - v000);
                }
            }
}

// Whether a binding is reversed, for a variant that settles it in its tables.
int TablesReversed(const Variant& v, QoroImageType inType, bool* reversed) {
    *reversed = false;
    // A variant that does not bind in its tables gets its reversal in ExecuteVariant, through the
    // pick order.
    if (!v.bindInTables) return 0;
    int layout = 0;
    if (int rc = GetTypeLayout(inType, &layout)) return rc;
    *reversed = v.reversed(layout);
    return 0;
}

// Fills one index and one fraction for each input code. Codes below the first position stay at the
// first grid point, codes from the last position on stay at the last one. With positions 0, 64,
// 255 and 256 codes, code 32 gets cell 0 and fraction 2048, code 64 gets cell 1 and fraction 0,
// and code 255 gets cell 1 and fraction 4096.
template <typename Index>
int AxisWalk(std::int32_t codeCount, std::int32_t n, const std::uint16_t* pos, std::int64_t stride,
             void** indexTable, std::int16_t** fracTable) {
    if (!pos) return kLut3dAxisPositions;
    // The test on pos[0] keeps the leading fill below inside the tables.
    if (n < 2 || codeCount < 1 || pos[0] > codeCount) return kLut3dAxisCount;
    auto* index = static_cast<Index*>(KernelAllocArray(codeCount, sizeof(Index)));
    if (!index) return kKernelOutOfMemory;
    *indexTable = index;
    // The index table has already been handed out, so if this allocation fails the owner of the
    // output pointers still has it to release.
    auto* frac = static_cast<std::int16_t*>(KernelAllocArray(codeCount, sizeof(std::int16_t)));
    if (!frac) return kKernelOutOfMemory;
    *fracTable = frac;

    std::int32_t c = 0;
    for (; c < pos[0]; ++c) {
        index[c] = 0;
        frac[c] = 0;
    }
    for (std::int32_t j = 0; j + 1 < n; ++j) {
        // Positions 0, 10, 10, 20 leave cell 1 empty, and code 10 starts cell 2 with fraction 0.
        // If the last cell is the empty one, the fill after the loop takes over from its first
        // position.
        const std::int32_t lo = pos[j], hi = pos[j + 1];
        // An empty cell (positions not rising) leaves the running code at its first position.
        c = lo;
        if (lo >= hi) continue;
        const Index cell = static_cast<Index>(stride * j);
        for (; c < hi && c < codeCount; ++c) {
            index[c] = cell;
            // The fraction runs from 0 to 4095 inside a cell. Positions are 16-bit, so the product
            // stays below 2^28 and fits int32.
            frac[c] = static_cast<std::int16_t>(((c - lo) * 4096) / (hi - lo));
        }
    }
    // n points make n - 1 cells, so the last one is n - 2. Fraction 4096 is a full step and lands
    // exactly on the last grid point.
    const Index last = static_cast<Index>(stride * (n - 2));
    for (; c < codeCount; ++c) {
        index[c] = last;
        frac[c] = 4096;
    }
    return 0;
}

}  // namespace

// Validates the table and types, then builds the coefficient block and hands it to the caller
// through coefs. The tests come before the allocation, so a failure leaves *coefs as it was.
int MakeCellCoefs(const Variant& v, const Table3D* table, QoroImageType inType,
                  QoroImageType outType, void** coefs) {
    Shape s;
    if (int rc = CheckTable(*table, v.deep, &s)) return rc;
    bool reversed = false;
    if (int rc = TablesReversed(v, inType, &reversed)) return rc;
    int outBits = 0;
    if (int rc = GetTypeDepth(outType, &outBits)) return rc;

    std::size_t cells = 0, points = 0;
    if (!CellCount(s, v.outSamples, &cells, &points)) return kKernelOutOfMemory;
    // The int16 coefficients need this scan: a value of 8192 would allow 4 * 8192 = 32768, one
    // more than int16 holds. A grid value above the limit is reported with the axis-count code.
    if (!v.deep)
        for (std::size_t i = 0; i < points; ++i)
            if (table->gridValues[i] > kMaxGridValue8) return kLut3dAxisCount;

    // The element size has to agree with the pointer type given to FillCells below.
    const std::size_t coefBytes = v.deep ? sizeof(std::int32_t) : sizeof(std::int16_t);
    void* block = KernelAllocArray(cells * 8 * v.outSamples, coefBytes);
    if (!block) return kKernelOutOfMemory;
    *coefs = block;

    // Reversal swaps the first and third entries and keeps the second; a fourth output sample also
    // stays in its place.
    static constexpr int kStraight[3] = {0, 1, 2}, kReversed[3] = {2, 1, 0};
    static constexpr int kComp3[4] = {0, 1, 2, 3}, kComp3Reversed[4] = {2, 1, 0, 3};
    const int* slotAxis = reversed ? kReversed : kStraight;
    const int* comp = reversed ? kComp3Reversed : kComp3;
    if (v.deep)
        FillCells(*table, s, v.outSamples, slotAxis, comp, static_cast<std::int32_t*>(block));
    else
        FillCells(*table, s, v.outSamples, slotAxis, comp, static_cast<std::int16_t*>(block));
    return 0;
}

// Builds the code tables for the three axes and attaches them to the state. It must see the same
// variant, table and input type as MakeCellCoefs, because both derive the reversal and the cell
// order from them.
int MakeAxes(const Variant& v, QoroImageType inType, const Table3D* table,
             ConvColor3DState* state) {
    Shape s;
    if (int rc = CheckTable(*table, v.deep, &s)) return rc;
    int inBits = 0;
    if (int rc = GetTypeDepth(inType, &inBits)) return rc;
    bool reversed = false;
    if (int rc = TablesReversed(v, inType, &reversed)) return rc;
    // One entry for each possible input code, so 256 for 8-bit input.
    const std::int32_t codeCount = std::int32_t{1} << inBits;

    std::size_t cells = 0, points = 0;
    // Called for its limit: the int32 stride products below fit only once it has passed.
    if (!CellCount(s, v.outSamples, &cells, &points)) return kKernelOutOfMemory;
    const std::int32_t unit = 8 * v.outSamples;
    // Distance in coefficients between neighbouring cells along each axis. For 3, 4 and 5 points
    // and 3 output samples: 288, 96 and 24.
    const std::int32_t stride[3] = {unit * (s.count[1] - 1) * (s.count[2] - 1),
                                    unit * (s.count[2] - 1), unit};
    void** index[3] = {&state->axisIndex1, &state->axisIndex2, &state->axisIndex3};
    std::int16_t** frac[3] = {&state->axisFrac1, &state->axisFrac2, &state->axisFrac3};
    std::int32_t* strideField[3] = {&state->axisStride1, &state->axisStride2, &state->axisStride3};
    for (int axis = 0; axis < 3; ++axis) {
        // When reversed, the table of axis 3 goes to slot 1 and that of axis 1 to slot 3, the same
        // exchange that slotAxis makes in the coefficients. Changing one without the other would
        // pair fractions with the wrong terms.
        const int slot = reversed ? 2 - axis : axis;
        // Deep variants store bare cell numbers in signed bytes and keep the strides apart; the
        // others store offsets with the stride already multiplied in. Tables made before a failing
        // axis remain attached to the state for its owner to release.
        int rc = v.deep ? MakeLutAxisCells(codeCount, s.count[axis], s.pos[axis], index[slot],
                                           frac[slot])
                        : MakeLutAxisIndex(codeCount, s.count[axis], s.pos[axis], stride[axis],
                                           index[slot], frac[slot]);
        if (rc) return rc;
    }
    if (v.deep)
        for (int axis = 0; axis < 3; ++axis)
            *strideField[reversed ? 2 - axis : axis] = stride[axis];
    return 0;
}

// Builds a complete state or none. The holder is cleared first and set only at the end, so after a
// failed build it reads null; a state it already held must be deleted beforehand, as the pointer
// is overwritten.
int CreateVariant(const Variant& v, QoroImageType inType, QoroImageType outType,
                  const Table3D* table, ConvColor3DState** stateHolder) {
    if (!table || !stateHolder) return kLut3dNullPointer;
    *stateHolder = nullptr;
    ConvColor3DState* state = KernelNewBlock<ConvColor3DState>();
    if (!state) return kKernelOutOfMemory;
    // The type check runs before the builders, so an unsupported pair is refused before tables are
    // allocated.
    int rc = v.check(inType, outType);
    if (rc == 0) rc = MakeCellCoefs(v, table, inType, outType, &state->cellCoefs);
    if (rc == 0) rc = MakeAxes(v, inType, table, state);
    if (rc) {
        // One release covers whatever the builders had attached before the failure; it does not
        // depend on the types, which are not set yet.
        FreeConvColor3DData(&state);
        return rc;
    }
    state->inType = inType;
    state->outType = outType;
    *stateHolder = state;
    return 0;
}

int ExecuteVariant(const Variant& v, const void* src, void* dst, std::uint32_t width,
                   std::uint32_t height, QoroImageType inType, QoroImageType outType,
                   const ConvColor3DState* state) {
    if (!src || !dst || !state) return kLut3dNullPointer;
    if (width == 0 || height == 0) return kLut3dSize;
    // The state must carry all seven tables before their pointers are passed on to the loop.
    if (!state->axisIndex1 || !state->axisIndex2 || !state->axisIndex3 || !state->axisFrac1 ||
        !state->axisFrac2 || !state->axisFrac3 || !state->cellCoefs)
        return kLut3dNullPointer;
    // The state's own types are checked against this variant before they are compared with the
    // call's, so a state this variant does not support returns the checker's code rather than the
    // mismatch code.
    if (int rc = v.check(state->inType, state->outType)) return rc;
    if (inType != state->inType || outType != state->outType) return kLut3dTypeMismatch;

    ImageTypeInfo in;
    if (int rc = DecodeImageType(inType, &in)) return rc;
    int outBits = 0;
    if (int rc = GetTypeDepth(outType, &outBits)) return rc;

    // The reversal must happen in one place only. If the tables already carry it, reversing the
    // pick order as well would cancel it.
    const bool pickReversed = !v.bindInTables && v.reversed(in.layout);
    ConvColor3DLoopArgs a{};
    a.src = src;
    a.dst = dst;
    a.width = width;
    a.height = height;
    a.inDepth = in.bits;
    a.outDepth = outBits;
    a.alignBytes = in.alignBytes;
    // Gives 0, 1, 2 normally and 2, 1, 0 when reversed.
    for (int n = 0; n < 3; ++n) a.pick[n] = pickReversed ? 2 - n : n;
    a.cellCoefs = state->cellCoefs;
    a.axisIndex[0] = state->axisIndex1;
    a.axisIndex[1] = state->axisIndex2;
    a.axisIndex[2] = state->axisIndex3;
    a.axisStride[0] = state->axisStride1;
    a.axisStride[1] = state->axisStride2;
    a.axisStride[2] = state->axisStride3;
    a.axisFrac[0] = state->axisFrac1;
    a.axisFrac[1] = state->axisFrac2;
    a.axisFrac[2] = state->axisFrac3;

    const bool fast = v.fastLoops();
    // Output depth selects the 8-bit or 16-bit writer, and the variant's processor test selects
    // the fast or plain form. An output depth other than 8 takes the 16-bit loop.
    ConvColor3DLoop loop =
        outBits == 8 ? (fast ? v.fast8 : v.plain8) : (fast ? v.fast16 : v.plain16);
    return loop(a);
}

// Builds a state for one conversion and drops it again. Pointers and size are tested first, so a
// call that cannot run does not pay for building tables.
int ApplyVariant(const Variant& v, const void* src, void* dst, std::uint32_t width,
                 std::uint32_t height, QoroImageType inType, QoroImageType outType,
                 const Table3D* table) {
    if (!src || !dst || !table) return kLut3dNullPointer;
    if (width == 0 || height == 0) return kLut3dSize;
    ConvColor3DState* state = nullptr;
    int rc = CreateVariant(v, inType, outType, table, &state);
    if (rc == 0) rc = ExecuteVariant(v, src, dst, width, height, inType, outType, state);
    // Runs on failure too: a failed creation leaves state null, which the release accepts. Its
    // result is ignored so that rc keeps the first error.
    FreeConvColor3DData(&state);
    return rc;
}

}  // namespace lut3d

// ---- entry points -------------------------------------------------------------------------

namespace {

// Input depth, 8 bits or more, paired with three or four output channels.
enum class Pick { k8To3, k16To3, k8To4, k16To4 };

// Only sorts the types into a variant. A depth other than 8 counts as 16 and a channel count other
// than 4 counts as three, so 12-bit input with four output channels gives k16To4; whether the pair
// is supported is left to the variant.
int PickVariant(QoroImageType inType, QoroImageType outType, Pick* pick) {
    int bits = 0, channels = 0;
    if (int rc = GetTypeDepth(inType, &bits)) return rc;
    if (int rc = GetTypeChannels(outType, &channels)) return rc;
    if (bits == 8)
        *pick = channels == 4 ? Pick::k8To4 : Pick::k8To3;
    else
        *pick = channels == 4 ? Pick::k16To4 : Pick::k16To3;
    return 0;
}

}  // namespace

int CreateConvColor3D(QoroImageType inType, QoroImageType outType, const Table3D* table,
                      ConvColor3DState** stateHolder) {
    if (!stateHolder) return kLut3dNullPointer;
    Pick pick;
    if (int rc = PickVariant(inType, outType, &pick)) return rc;
    // A value without a case of its own would reach the 16-to-4 call after the switch, so a new
    // Pick value needs a case here and in the execute and apply switches.
    switch (pick) {
        case Pick::k8To3:
            return CreateConvColor3D8To3(inType, outType, table, stateHolder);
        case Pick::k16To3:
            return CreateConvColor3D16To3(inType, outType, table, stateHolder);
        case Pick::k8To4:
            return CreateConvColor3D8To4(inType, outType, table, stateHolder);
        case Pick::k16To4:
            break;
    }
    return CreateConvColor3D16To4(inType, outType, table, stateHolder);
}

int ExecuteConvColor3D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                       QoroImageType inType, QoroImageType outType, const ConvColor3DState* state) {
    if (!state) return kLut3dNullPointer;
    Pick pick;
    // The variant follows the types of this call, not those in the state. For 8-bit input and
    // three outputs, ExecuteVariant then compares the two.
    if (int rc = PickVariant(inType, outType, &pick)) return rc;
    switch (pick) {
        case Pick::k8To3:
            return ExecuteConvColor3D8To3(src, dst, width, height, inType, outType, state);
        case Pick::k16To3:
            return ExecuteConvColor3D16To3(src, dst, width, height, inType, outType, state);
        case Pick::k8To4:
            return ExecuteConvColor3D8To4(src, dst, width, height, inType, outType, state);
        case Pick::k16To4:
            break;
    }
    return ExecuteConvColor3D16To4(src, dst, width, height, inType, outType, state);
}

int ApplyConvColor3D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                     QoroImageType inType, QoroImageType outType, const Table3D* table) {
    if (!table) return kLut3dNullPointer;
    Pick pick;
    if (int rc = PickVariant(inType, outType, &pick)) return rc;
    switch (pick) {
        case Pick::k8To3:
            return ApplyConvColor3D8To3(src, dst, width, height, inType, outType, table);
        case Pick::k16To3:
            return ApplyConvColor3D16To3(src, dst, width, height, inType, outType, table);
        case Pick::k8To4:
            return ApplyConvColor3D8To4(src, dst, width, height, inType, outType, table);
        case Pick::k16To4:
            break;
    }
    return ApplyConvColor3D16To4(src, dst, width, height, inType, outType, table);
}

int DeleteConvColor3D(ConvColor3DState** stateHolder) {
    if (!stateHolder) return kLut3dNullPointer;
    // Deleting an empty holder succeeds, so a repeated delete is harmless.
    if (!*stateHolder) return 0;
    Pick pick;
    // The types recorded at creation must still decode; otherwise the error is returned and the
    // state stays allocated, with the holder unchanged.
    if (int rc = PickVariant((*stateHolder)->inType, (*stateHolder)->outType, &pick)) return rc;
    // Every variant's state is released the same way.
    return FreeConvColor3DData(stateHolder);
}

// Releases a complete or partly built state without reading its types, which is why CreateVariant
// can use it after a failure. The tables go before the block that holds their pointers, and the
// holder is cleared so that a second call finds nothing to free.
int FreeConvColor3DData(ConvColor3DState** stateHolder) {
    if (!stateHolder) return kLut3dNullPointer;
    ConvColor3DState* s = *stateHolder;
    if (!s) return 0;
    KernelFree(s->axisIndex1);
    KernelFree(s->axisIndex2);
    KernelFree(s->axisIndex3);
    KernelFree(s->axisFrac1);
    KernelFree(s->axisFrac2);
    KernelFree(s->axisFrac3);
    KernelFree(s->cellCoefs);
    KernelFree(s);
    *stateHolder = nullptr;
    return 0;
}

// Makes int32 entries that already include the stride: with stride 24, codes in cell 5 hold 120.
// The caller must keep stride * (gridCount - 2) within int32 and owns both tables, including one
// left behind by a failure.
int MakeLutAxisIndex(std::int32_t codeCount, std::int32_t gridCount, const std::uint16_t* positions,
                     std::int32_t stride, void** indexTable, std::int16_t** fracTable) {
    return lut3d::AxisWalk<std::int32_t>(codeCount, gridCount, positions, stride, indexTable,
                                         fracTable);
}

int MakeLutAxisCells(std::int32_t codeCount, std::int32_t gridCount, const std::uint16_t* positions,
                     void** cellTable, std::int16_t** fracTable) {
    // Tested before the walk, because cell 128 would not fit the signed byte entries. A stride of
    // 1 makes each entry the plain cell number.
    if (gridCount > lut3d::kMaxDeepAxisPoints) return kLut3dAxisCount;
    return lut3d::AxisWalk<std::int8_t>(codeCount, gridCount, positions, 1, cellTable, fracTable);
}

// ---- 8-bit input, three-channel output ----------------------------------------------------

namespace {

// Applies to the input and the output type alike. The tests run in a fixed order, so a type with
// several problems reports its channels first, then depth, layout and variant.
int CheckOne8To3(QoroImageType type) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels != 3) return kLut3dBadChannels;
    if (t.bits > 12) return kLut3dBadDepth;
    if (t.layout != static_cast<int>(kLayoutRgb) && t.layout != static_cast<int>(kLayoutBgr) &&
        t.layout != static_cast<int>(kLayoutYcc))
        return kLut3dBadLayout;
    if (t.variant != 0) return kLut3dBadVariant;
    return 0;
}

// Describes this variant to the shared functions in lut3d. The initialisers are positional and
// must follow the member order of Variant. The reversal is bound in the tables, so blue-first
// input is settled at creation and the pick order stays straight. The object is built once, on
// first use.
const lut3d::Variant& Variant8To3() {
    static const lut3d::Variant v{
        CheckConvColor3DTypes8To3,
        false,
        3,
        true,
        [](int layout) { return layout == static_cast<int>(kLayoutBgr); },
        ConvColor3DLoop8To8,
        ConvColor3DLoop8To16,
        ConvColor3DLoop8To8_AVX2,
        ConvColor3DLoop8To16_AVX2,
        [] { return (HasMMX() || HasSSE()) && HasKernelAVX2(); },
    };
    return v;
}

}  // namespace

int CheckConvColor3DTypes8To3(QoroImageType inType, QoroImageType outType) {
    // The input type is tested first, so its error wins when both types are unsupported.
    if (int rc = CheckOne8To3(inType)) return rc;
    return CheckOne8To3(outType);
}

int CreateConvColor3D8To3(QoroImageType inType, QoroImageType outType, const Table3D* table,
                          ConvColor3DState** stateHolder) {
    return lut3d::CreateVariant(Variant8To3(), inType, outType, table, stateHolder);
}

int ExecuteConvColor3D8To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           QoroImageType inType, QoroImageType outType,
                           const ConvColor3DState* state) {
    return lut3d::ExecuteVariant(Variant8To3(), src, dst, width, height, inType, outType, state);
}

int ApplyConvColor3D8To3(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const Table3D* table) {
    return lut3d::ApplyVariant(Variant8To3(), src, dst, width, height, inType, outType, table);
}

int MakeLutCellCoefs8To3(const Table3D* table, QoroImageType inType, QoroImageType outType,
                         void** coefs) {
    // The shared builder dereferences both pointers without a test of its own. The variant's type
    // check is not run on this path, and the caller owns the resulting block.
    if (!table || !coefs) return kLut3dNullPointer;
    return lut3d::MakeCellCoefs(Variant8To3(), table, inType, outType, coefs);
}

// Fills only the axis part of the state. To be used together with MakeLutCellCoefs8To3 it needs
// the same table and input type, or the slots and the coefficients would disagree.
int MakeLutAxes8To3(QoroImageType inType, const Table3D* table, ConvColor3DState* state) {
    if (!table || !state) return kLut3dNullPointer;
    return lut3d::MakeAxes(Variant8To3(), inType, table, state);
}
