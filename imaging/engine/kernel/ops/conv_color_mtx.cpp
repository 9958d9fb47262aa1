/*
 * Converts colour images through a matrix of three rows with ten terms each. The prepared state
 * holds only the type pair and the matrix; the choice between linear and polynomial evaluation,
 * the linear preparation and the choice of loop are made anew on every conversion. Execution
 * compares the types with the state's and passes the matrix to RunConvColorMtx, which goes by the
 * highest term in use.
 */
#include "kernel/ops/conv_color_mtx.h"

#include <cmath>

#include "kernel/loops/conv_color_mtx_loops.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color_types.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

constexpr ConvColorTypeCodes kTypeCodes = {kConvMtxBadChannels, kConvMtxBadDepth, kConvMtxBadLayout,
                                           kConvMtxBadVariant};

int RunLinear(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
              const ImageTypeInfo& in, int outBits, const ConvColorMtxParam* matrix) {
    // The prepared form lives on the stack for this one call, so the shared state stays unmodified
    // and there is nothing to release.
    LinearMtx linear;
    PrepareLinearMtx(matrix, in.bits, &linear);
    // Here depth stands for storage width: 9 bits and up means 16-bit samples. The overflow test
    // below therefore assumes 65535 even for 12-bit input, whose stored samples may exceed 4095.
    const bool deepIn = in.bits > 8;
    const bool deepOut = outBits > 8;
    // Rows go by input width and columns by output width, in both tables alike. 8-bit input with
    // 12-bit output selects [0][1], the 8To16 loop.
    static constexpr ConvColorMtxLinearLoop kPlain[2][2] = {
        {ConvColorMtxLinear8To8, ConvColorMtxLinear8To16},
        {ConvColorMtxLinear16To8, ConvColorMtxLinear16To16}};
    static constexpr ConvColorMtxLinearLoop kAvx2[2][2] = {
        {ConvColorMtxLinear8To8_AVX2, ConvColorMtxLinear8To16_AVX2},
        {ConvColorMtxLinear16To8_AVX2, ConvColorMtxLinear16To16_AVX2}};
    // The vector loops sum in 32-bit lanes: only where no stored sample can overflow them.
    const bool fast = HasKernelAVX2() && LinearMtxFits32(linear, deepIn ? 65535 : 255);
    const ConvColorMtxLinearLoop loop = (fast ? kAvx2 : kPlain)[deepIn][deepOut];
    return loop(src, dst, width, height, outBits, in.alignBytes, &linear);
}

int RunPoly(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
            const ImageTypeInfo& in, int outBits, const ConvColorMtxParam* matrix) {
    // Same indexing as in RunLinear, but with no vector variants; the loops take the caller's
    // matrix directly and are given the output depth, not the input depth.
    static constexpr ConvColorMtxPolyLoop kLoops[2][2] = {
        {ConvColorMtxPoly8To8, ConvColorMtxPoly8To16},
        {ConvColorMtxPoly16To8, ConvColorMtxPoly16To16}};
    return kLoops[in.bits > 8][outBits > 8](src, dst, width, height, outBits, in.alignBytes,
                                            matrix);
}

}  // namespace

int CheckConvColorMtxTypes(QoroImageType inType, QoroImageType outType) {
    if (int rc = CheckConvColorType(inType, kTypeCodes)) return rc;
    return CheckConvColorType(outType, kTypeCodes);
}

int AllocConvColorMtxState(ConvColorMtxState** stateHolder) {
    if (!stateHolder) return kConvMtxNullPointer;
    *stateHolder = KernelNewBlock<ConvColorMtxState>();
    return *stateHolder ? 0 : kKernelOutOfMemory;
}

int FreeConvColorMtxState(ConvColorMtxState** stateHolder) {
    if (!stateHolder) return kConvMtxNullPointer;
    // The state is a single block with no separately freed parts. An empty holder takes this path
    // too, passing null to KernelFree.
    KernelFree(*stateHolder);
    *stateHolder = nullptr;
    return 0;
}

int DeleteConvColorMtx(ConvColorMtxState** stateHolder) {
    return FreeConvColorMtxState(stateHolder);
}

int CreateConvColorMtx(QoroImageType inType, QoroImageType outType, const ConvColorMtxParam* matrix,
                       ConvColorMtxState** stateHolder) {
    // As the holder is cleared next without a release, it must not still own a state.
    if (!matrix || !stateHolder) return kConvMtxNullPointer;
    *stateHolder = nullptr;
    if (int rc = CheckConvColorMtxTypes(inType, outType)) return rc;
    // Allocation is the last step that can fail; the assignments below complete the state, which
    // keeps its own ConvColorMtxParam.
    if (int rc = AllocConvColorMtxState(stateHolder)) return rc;
    (*stateHolder)->inType = inType;
    (*stateHolder)->outType = outType;
    (*stateHolder)->matrix = *matrix;
    return 0;
}

int ExecuteConvColorMtx(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                        QoroImageType inType, QoroImageType outType,
                        const ConvColorMtxState* state) {
    if (!src || !dst || !state) return kConvMtxNullPointer;
    if (width == 0 || height == 0) return kConvMtxSize;
    if (int rc = CheckConvColorMtxTypes(inType, outType)) return rc;
    if (inType != state->inType || outType != state->outType) return kConvTypeMismatch;
    return RunConvColorMtx(src, dst, width, height, inType, outType, &state->matrix);
}

// Finds the highest term index in use over all rows: up to 3 counts as linear, 4 to 9 as
// polynomial. Each row is searched downwards and only above the best index so far. If row 0 ends
// at term 3 and row 1 uses term 5, highest goes from 3 to 5 and the result is 2. An all-zero
// matrix leaves -1 and counts as linear.
int GetMtxDegree(const ConvColorMtxParam* matrix) {
    int highest = -1;
    for (int r = 0; r < 3; ++r)
        for (int i = 9; i > highest; --i) {
            const double t = matrix->term[r][i];
            // NaN compares unequal to 0.0, so it needs its own test; a NaN term alone does not
            // select the polynomial path.
            if (t != 0.0 && !std::isnan(t)) {
                highest = i;
                break;
            }
        }
    return highest <= 3 ? 1 : 2;
}

int RunConvColorMtx(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                    QoroImageType inType, QoroImageType outType, const ConvColorMtxParam* matrix) {
    if (!src || !dst || !matrix) return kConvMtxNullPointer;
    if (width == 0 || height == 0) return kConvMtxSize;
    // Repeated for direct callers, and it is what lets the two decodes below ignore their results.
    if (int rc = CheckConvColorMtxTypes(inType, outType)) return rc;
    ImageTypeInfo in, out;
    DecodeImageType(inType, &in);
    DecodeImageType(outType, &out);
    return GetMtxDegree(matrix) == 1 ? RunLinear(src, dst, width, height, in, out.bits, matrix)
                                     : RunPoly(src, dst, width, height, in, out.bits, matrix);
}
