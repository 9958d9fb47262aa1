/*
 * Turns per-channel curves into lookup tables and runs images through them. Both creation paths
 * check the type pair, allocate one table set and fill its three curves so that every entry
 * already fits the output depth. The set remembers its type pair, and execution refuses another
 * one, because the input depth fixed the curve length and the output depth the largest entry.
 * RunConvColor1DTables then puts the curves in stored-sample order and picks the pixel loop by the
 * two depths. The one-shot call chains creation, execution and release.
 */
#include "kernel/ops/conv_color_1d.h"

#include <cmath>
#include <utility>

#include "kernel/loops/conv_color_1d_loops.h"
#include "kernel/ops/conv_color_types.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// Input and output types report through the same four codes, so a caller cannot tell from the code
// which of the two was refused.
constexpr ConvColorTypeCodes kTypeCodes = {kConv1DBadChannels, kConv1DBadDepth, kConv1DBadLayout,
                                           kConv1DBadVariant};

// Only called after CheckConvColor1DTypes has passed.
int DepthOf(QoroImageType type) {
    // The decoder's result is dropped because the type has already been decoded successfully by
    // the check.
    int bits = 0;
    GetTypeDepth(type, &bits);
    return bits;
}

std::uint16_t MaxCode(int bits) {
    // The shift is done in 32 bits, so depth 16 gives 65536 - 1 = 65535 without wrapping; depth 12
    // gives 4095.
    return static_cast<std::uint16_t>((1u << bits) - 1);
}

// Allocates a table set for the pair of types (already checked) and keeps the types in it.
int NewTableSet(QoroImageType inType, QoroImageType outType, ConvColor1DTable** tableHolder) {
    // Only the input depth matters for allocation; the output depth limits the values written
    // later, not the number of entries.
    if (int rc = AllocConvColor1DTable(DepthOf(inType), tableHolder)) return rc;
    (*tableHolder)->inType = inType;
    (*tableHolder)->outType = outType;
    return 0;
}

// Any k other than 0 or 1 yields curve3, so callers must keep to 0..2.
std::uint16_t* CurveOf(ConvColor1DTable* table, int k) {
    return k == 0 ? table->curve1 : k == 1 ? table->curve2 : table->curve3;
}

// The checks of both executions, with the family's three codes.
int ExecuteTableSet(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                    QoroImageType inType, QoroImageType outType, const ConvColor1DTable* table,
                    int nullCode, int sizeCode, int mismatchCode) {
    // The null test has to come first, since the type comparison below reads the table.
    if (!src || !dst || !table) return nullCode;
    if (width == 0 || height == 0) return sizeCode;
    if (int rc = CheckConvColor1DTypes(inType, outType)) return rc;
    // The type values are compared whole: a pair with the prepared depths but another layout or
    // row alignment is refused too.
    if (inType != table->inType || outType != table->outType) return mismatchCode;
    return RunConvColor1DTables(src, dst, width, height, inType, outType, table->curve1,
                                table->curve2, table->curve3);
}

}  // namespace

int CheckConvColor1DTypes(QoroImageType inType, QoroImageType outType) {
    if (int rc = CheckConvColorType(inType, kTypeCodes)) return rc;
    return CheckConvColorType(outType, kTypeCodes);
}

int AllocConvColor1DTable(int inDepth, ConvColor1DTable** tableHolder) {
    if (!tableHolder) return kConv1DNullPointer;
    *tableHolder = nullptr;
    ConvColor1DTable* table = KernelNewBlock<ConvColor1DTable>();
    if (!table) return kKernelOutOfMemory;
    *tableHolder = table;
    // A 12-bit input gives 4096 entries, or 8192 bytes a curve.
    const std::size_t entries = std::size_t{1} << inDepth;
    // Each allocation is tried only when the one before it succeeded, so a null curve3 reveals a
    // failure at any of the three. This depends on the block starting zeroed: a curve that was
    // never reached must read as null, both in the test below and in the release.
    table->curve1 = static_cast<std::uint16_t*>(KernelAllocArray(entries, sizeof(std::uint16_t)));
    if (table->curve1)
        table->curve2 =
            static_cast<std::uint16_t*>(KernelAllocArray(entries, sizeof(std::uint16_t)));
    if (table->curve2)
        table->curve3 =
            static_cast<std::uint16_t*>(KernelAllocArray(entries, sizeof(std::uint16_t)));
    if (!table->curve3) {
        FreeConvColor1DTable(tableHolder);
        return kKernelOutOfMemory;
    }
    return 0;
}

int FreeConvColor1DTable(ConvColor1DTable** tableHolder) {
    if (!tableHolder) return kConv1DNullPointer;
    ConvColor1DTable* table = *tableHolder;
    if (!table) return 0;
    // The curves go before the block because their pointers are read from it. After a partial
    // allocation some of them are null here.
    KernelFree(table->curve1);
    KernelFree(table->curve2);
    KernelFree(table->curve3);
    KernelFree(table);
    *tableHolder = nullptr;
    return 0;
}

int DeleteConvColor1D(ConvColor1DTable** tableHolder) {
    return FreeConvColor1DTable(tableHolder);
}

int CreateConvColor1D(QoroImageType inType, QoroImageType outType,
                      const std::uint16_t* const* tables, ConvColor1DTable** tableHolder) {
    // Past this test the holder is overwritten without freeing what it held, so it must not still
    // own a table set.
    if (!tables || !tableHolder) return kConv1DNullPointer;
    *tableHolder = nullptr;
    if (!tables[0] || !tables[1] || !tables[2]) return kConv1DMissingCurve;
    if (int rc = CheckConvColor1DTypes(inType, outType)) return rc;
    // Nothing after this step can fail, so a set once allocated is always completed and needs no
    // cleanup path.
    if (int rc = NewTableSet(inType, outType, tableHolder)) return rc;
    const std::uint32_t entries = 1u << DepthOf(inType);
    const std::uint16_t outMax = MaxCode(DepthOf(outType));
    for (int k = 0; k < 3; ++k) {
        std::uint16_t* curve = CurveOf(*tableHolder, k);
        // With 8-bit output an entry of 300 is stored as 255 and one of 200 stays 200.
        for (std::uint32_t j = 0; j < entries; ++j)
            curve[j] = tables[k][j] < outMax ? tables[k][j] : outMax;
    }
    return 0;
}

int CreateConvColorCoef(QoroImageType inType, QoroImageType outType,
                        const ConvColorCoefParam* coefs, ConvColor1DTable** tableHolder) {
    if (!coefs || !tableHolder) return kConv1DNullPointer;
    *tableHolder = nullptr;
    if (int rc = CheckConvColor1DTypes(inType, outType)) return rc;
    if (int rc = NewTableSet(inType, outType, tableHolder)) return rc;
    const std::uint32_t entries = 1u << DepthOf(inType);
    // Held as a double so that the limit is compared with the unrounded sum.
    const double outMax = MaxCode(DepthOf(outType));
    for (int k = 0; k < 3; ++k) {
        const double c0 = coefs->coef[k][0];
        const double c1 = coefs->coef[k][1];
        const double c2 = coefs->coef[k][2];
        std::uint16_t* curve = CurveOf(*tableHolder, k);
        for (std::uint32_t j = 0; j < entries; ++j) {
            // With c0 = 0, c1 = 0.5 and c2 = 0, code 3 sums to 0.5 + 1.5 = 2.0 and stores 2, while
            // code 2 sums to 1.5 and stores 1.
            const std::uint32_t square = j * j;  // exact: j is below 2^16
            double v =
                ((c0 + 0.5) + c1 * static_cast<double>(j)) + c2 * static_cast<double>(square);
            // A NaN would fail both comparisons below; its truncation is undefined.
            if (std::isnan(v)) v = 0.0;
            if (v < 0.0) v = 0.0;
            // Both limits must be applied before the cast, since converting a double that does not
            // fit the integer type is undefined. Infinite sums also end at 0 or outMax here.
            if (v > outMax) v = outMax;
            curve[j] = static_cast<std::uint16_t>(v);
        }
    }
    return 0;
}

int RunConvColor1DTables(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType, const std::uint16_t* curve1,
                         const std::uint16_t* curve2, const std::uint16_t* curve3) {
    // These checks repeat those of ExecuteTableSet because this step can also be called directly
    // with bare curves. Their length cannot be verified here: each must cover every code of the
    // input depth.
    if (!src || !dst) return kConv1DNullPointer;
    if (width == 0 || height == 0) return kConv1DSize;
    if (!curve1 || !curve2 || !curve3) return kConv1DMissingCurve;
    if (int rc = CheckConvColor1DTypes(inType, outType)) return rc;
    ImageTypeInfo in;
    DecodeImageType(inType, &in);
    const int outBits = DepthOf(outType);
    const std::uint16_t* curves[3] = {curve1, curve2, curve3};
    // Only the local pointers are swapped; the table set itself stays in red-first order and can
    // be used again.
    if (in.layout == static_cast<int>(kLayoutBgr)) std::swap(curves[0], curves[2]);
    // Depths 9 to 16 share the 16-bit loops, so the loop is also told the exact input depth.
    ConvColor1DLoop loop = in.bits == 8
                               ? (outBits == 8 ? ConvColor1DLoop8To8 : ConvColor1DLoop8To16)
                               : (outBits == 8 ? ConvColor1DLoop16To8 : ConvColor1DLoop16To16);
    return loop(src, dst, width, height, in.bits, in.alignBytes, curves);
}

int ExecuteConvColor1D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                       QoroImageType inType, QoroImageType outType, const ConvColor1DTable* table) {
    return ExecuteTableSet(src, dst, width, height, inType, outType, table, kConv1DNullPointer,
                           kConv1DSize, kConv1DTypeMismatch);
}

int ExecuteConvColorCoef(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         QoroImageType inType, QoroImageType outType,
                         const ConvColor1DTable* table) {
    // Only these three codes differ from ExecuteConvColor1D; a refused type still returns the
    // codes in kTypeCodes.
    return ExecuteTableSet(src, dst, width, height, inType, outType, table, kConvCoefNullPointer,
                           kConvCoefSize, kConvTypeMismatch);
}

int ApplyConvColor1D(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                     QoroImageType inType, QoroImageType outType,
                     const std::uint16_t* const* tables) {
    if (!src || !dst || !tables) return kConv1DNullPointer;
    if (width == 0 || height == 0) return kConv1DSize;
    ConvColor1DTable* table = nullptr;
    int rc = CreateConvColor1D(inType, outType, tables, &table);
    if (rc == 0) rc = ExecuteConvColor1D(src, dst, width, height, inType, outType, table);
    // Runs after a failure as well: a failed creation leaves table null, which the release accepts
    // with 0.
    const int released = DeleteConvColor1D(&table);
    return rc ? rc : released;
}
