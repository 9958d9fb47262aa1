// What the image operation and rendering exports share: their argument checks and the run of a
// chain from the caller's buffer to a new image handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qoroexport/lumaforge.h"
#include "qorotool/qoro_engine.h"

namespace qoro {

// Null 2002; narrower or lower than 16: 2011.
int QoroCheckInputSize(const ZyQORO_Size* size);
// Null 2002; below 16: 2012.
int QoroCheckOutputSize(const ZyQORO_Size* size);
// The header before a DIB's rows: biWidth or biHeight below 16 (signed) 2011, biBitCount above
// 24 or biPlanes above 3: 2009.
int QoroCheckDibHeader(const void* dib);

// Runs reader (over the caller's buffer of the kind and size), the steps, and a writer of the
// same kind into a new buffer of width x height; the buffer becomes the returned handle.
ZyQORO_H_IMG* QoroRunToImage(int kind, const void* pixels, const ZyQORO_Size& size,
                             std::vector<std::unique_ptr<CQoroEngine>> steps, uint32_t width,
                             uint32_t height);

}  // namespace qoro
