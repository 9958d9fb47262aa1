/*
 * Walks an image row by row and turns each three-sample pixel into three or four output samples,
 * using the cell coefficients and axis tables carried in the argument struct. One template does
 * the walking and hands each pixel to the shared per-pixel formula; the exported functions only
 * fix its sample types, coefficient type and channel count. Arguments are not checked here, so the
 * tables and depths must already suit the loop that is called.
 */
#include "kernel/loops/conv_color3d_loops.h"

#include "kernel/loops/conv_color3d_pixel.h"

// Rounds the packed row up to a multiple of the alignment: 5 pixels of 3 samples at 12 bits take 5
// * 3 * 2 = 30 bytes, which becomes 32 with alignment 4. An alignment of zero or less counts as 1,
// which also keeps the division valid.
std::size_t ConvColor3DRowBytes(std::uint32_t width, int channels, int bits, int alignBytes) {
    const std::size_t align = alignBytes > 0 ? static_cast<std::size_t>(alignBytes) : 1;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) *
                              static_cast<std::size_t>((bits + 7) / 8);
    return align * ((bytes + align - 1) / align);
}

namespace {

template <typename In, typename Out, typename Coef, bool kDeep, int kOut>
int PlainLoop(const ConvColor3DLoopArgs& a) {
    const std::size_t inStride = ConvColor3DRowBytes(a.width, 3, a.inDepth, a.alignBytes);
    const std::size_t outStride = ConvColor3DRowBytes(a.width, kOut, a.outDepth, a.alignBytes);
    // Only deep input is clamped to this limit; 8-bit samples index the tables as they are.
    const std::uint32_t inMax = (1u << a.inDepth) - 1;
    const std::int32_t outMax = (1 << a.outDepth) - 1;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        const In* s = lut3d::SourceRow<In>(a, inStride, y);
        Out* d = lut3d::DestRow<Out>(a, outStride, y);
        for (std::uint32_t x = 0; x < a.width; ++x, s += 3, d += kOut)
            lut3d::ConvertPixel<In, Out, Coef, kDeep, kOut>(a, s, d, inMax, outMax);
    }
    return 0;
}

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using I16 = std::int16_t;
using I32 = std::int32_t;

}  // namespace

int ConvColor3DLoop8To8(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U8, U8, I16, false, 3>(a);
}
int ConvColor3DLoop8To16(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U8, U16, I16, false, 3>(a);
}
int ConvColor3DLoop16To8(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U16, U8, I32, true, 3>(a);
}
int ConvColor3DLoop16To16(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U16, U16, I32, true, 3>(a);
}
int ConvColor3DLoop8To8Ch4(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U8, U8, I16, false, 4>(a);
}
int ConvColor3DLoop8To16Ch4(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U8, U16, I16, false, 4>(a);
}
int ConvColor3DLoop16To8Ch4(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U16, U8, I32, true, 4>(a);
}
int ConvColor3DLoop16To16Ch4(const ConvColor3DLoopArgs& a) {
    return PlainLoop<U16, U16, I32, true, 4>(a);
}
