/*
 * Turns or mirrors an image by choosing one loop from tables and running it once over the whole
 * picture. ExecuteRotate checks its arguments, has CheckRotateType vet the type word, then narrows
 * the choice by row order, sample depth and processor features. The chosen loop's result is
 * returned as it is.
 */
#include "kernel/ops/rotate.h"

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/rotate_loops.h"
#include "kernel/ops/kernel_error.h"

// The first failing test decides the code. Two channels pass the channel test but match no layout,
// so they end as kGeomBadLayout.
int CheckRotateType(QoroImageType type) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels < 1 || t.channels > 4) return kGeomBadChannels;
    if (t.bits > 16) return kGeomBadDepth;
    bool fits = (t.layout == 0 && t.channels == 1) ||
                (t.layout >= 0x100 && t.layout <= 0x700 && t.channels == 3) ||
                (t.layout >= 0x1000 && t.layout <= 0x1200 && t.channels == 4);
    if (!fits) return kGeomBadLayout;
    if (t.variant != 0) return kGeomBadVariant;
    return 0;
}

int ExecuteRotate(const void* src, void* dst, int width, int height, QoroImageType type, int code) {
    if (!src || !dst) return kRotateNullPointer;
    if (width <= 0 || height <= 0) return kRotateSize;
    // The code indexes the eight-entry tables below, so this range check must come before them.
    if (code < 0 || code > 7) return kRotateBadCode;
    if (int rc = CheckRotateType(type)) return rc;
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;

    // The loops work on memory rows: in a bottom-up image the quarter turns and the diagonal
    // mirrors exchange their loops so that the picture as seen turns the same way.
    static constexpr RotateLoop k8[8] = {RotateCopy8,   Rotate8_Code1, Rotate8_Code2,
                                         Rotate8_Code3, Rotate8_Code4, Rotate8_Code5,
                                         Rotate8_Code6, Rotate8_Code7};
    static constexpr RotateLoop k16[8] = {RotateCopy16,   Rotate16_Code1, Rotate16_Code2,
                                          Rotate16_Code3, Rotate16_Code4, Rotate16_Code5,
                                          Rotate16_Code6, Rotate16_Code7};
    static constexpr int kBottomUpLoop[8] = {0, 3, 2, 1, 4, 7, 6, 5};
    // Codes 1 and 3 trade places, as do 5 and 7, while the others map to themselves: code 1 on a
    // bottom-up image runs loop 3.
    const int loop = t.bottomUp() ? kBottomUpLoop[code] : code;
    RotateLoop run = t.bits == 8 ? k8[loop] : k16[loop];
    // The AVX2 twins of the half turn and the column-to-row loops, else the prefetching half
    // turn; all give the plain loops' bytes.
    static constexpr RotateLoop k8AVX2[8] = {nullptr,
                                             Rotate8_Code1_AVX2,
                                             Rotate8_Code2_AVX2,
                                             Rotate8_Code3_AVX2,
                                             nullptr,
                                             Rotate8_Code5_AVX2,
                                             nullptr,
                                             Rotate8_Code7_AVX2};
    static constexpr RotateLoop k16AVX2[8] = {nullptr,
                                              Rotate16_Code1_AVX2,
                                              Rotate16_Code2_AVX2,
                                              Rotate16_Code3_AVX2,
                                              nullptr,
                                              Rotate16_Code5_AVX2,
                                              nullptr,
                                              Rotate16_Code7_AVX2};
    // Loops 0, 4 and 6 have null entries here and stay with the plain loop even when AVX2 is
    // present.
    RotateLoop fast = HasKernelAVX2() ? (t.bits == 8 ? k8AVX2[loop] : k16AVX2[loop]) : nullptr;
    if (fast)
        run = fast;
    else if (code == 2 && HasSSE())
        run = t.bits == 8 ? Rotate8_Code2_SSE : Rotate16_Code2_SSE;
    // Testing code instead of loop above is equivalent, since 2 maps to itself in either row
    // order. Loop 2 has an AVX2 entry, so the SSE form runs just on processors without AVX2.
    return run(src, dst, width, height, t.channels, t.alignBytes);
}
