// The image types that the 1D, coefficient and matrix conversions accept: three channels, at most
// 16 bits a sample, colour layout 1, 2 or 3, variant 0. Each family answers with its own codes.
#pragma once

#include "kernel/loops/image_type.h"

struct ConvColorTypeCodes {
    int channels;
    int depth;
    int layout;
    int variant;
};

// The decoder's code (129..134), or the family's code of the first test that fails, else 0.
inline int CheckConvColorType(QoroImageType type, const ConvColorTypeCodes& codes) {
    ImageTypeInfo t;
    if (int rc = DecodeImageType(type, &t)) return rc;
    if (t.channels != 3) return codes.channels;
    if (t.bits > 16) return codes.depth;
    if (t.layout != static_cast<int>(kLayoutRgb) && t.layout != static_cast<int>(kLayoutBgr) &&
        t.layout != static_cast<int>(kLayoutYcc))
        return codes.layout;
    if (t.variant != 0) return codes.variant;
    return 0;
}
