/*
 * Converts three-sample pixels by looking each sample up in the curve for its position, with no
 * mixing between channels. A single template covers the four pairings of 8-bit and deeper samples:
 * the shared row walker supplies an input and an output cursor for each pixel, and the callback
 * reads three samples, then stores three curve entries. The curves must already hold output codes,
 * as no scaling or output clamp is applied here.
 */
#include "kernel/loops/conv_color_1d_loops.h"

#include "kernel/loops/conv_rows.h"

namespace {

template <bool DEEP_IN, bool DEEP_OUT>
int Run(const void* src, void* dst, std::uint32_t width, std::uint32_t height, int inBits,
        int alignBytes, const std::uint16_t* const curves[3]) {
    // Held in locals: the byte stores may alias anything, which would reload them per sample.
    const std::uint32_t lastCode = (1u << inBits) - 1;
    const std::uint16_t* const c1 = curves[0];
    const std::uint16_t* const c2 = curves[1];
    const std::uint16_t* const c3 = curves[2];
    const auto code = [lastCode](const std::uint8_t*& in) {
        const std::uint32_t v = LoadNextSample<DEEP_IN>(in);
        // A deep sample above the last code takes the last entry: with inBits 12, a sample of 5000
        // reads entry 4095. Curves therefore need 1 << inBits entries for deep input and 256 for
        // 8-bit input, which skips the test.
        return DEEP_IN && v > lastCode ? lastCode : v;
    };
    ForEachConvPixel<DEEP_IN, DEEP_OUT>(src, dst, width, height, alignBytes,
                                        [&](const std::uint8_t*& in, std::uint8_t*& out) {
                                            // Each read advances the cursor, so separate
                                            // statements keep the samples in order. All three are
                                            // read before the first store, so writing over the
                                            // same pixel cannot change a sample still needed.
                                            const std::uint32_t x1 = code(in);
                                            const std::uint32_t x2 = code(in);
                                            const std::uint32_t x3 = code(in);
                                            StoreNextSample<DEEP_OUT>(out, c1[x1]);
                                            StoreNextSample<DEEP_OUT>(out, c2[x2]);
                                            StoreNextSample<DEEP_OUT>(out, c3[x3]);
                                        });
    return 0;
}

}  // namespace

// inBits does not affect the result for 8-bit input, since the limit derived from it is applied to
// deep samples only.
int ConvColor1DLoop8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                        int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<false, false>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<false, true>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<true, false>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<true, true>(src, dst, width, height, inBits, alignBytes, curves);
}
