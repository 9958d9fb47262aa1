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

namespace qoro {

// The profile service's output-size calculation: for a target of 0 width or height, scale 1 and
// the source size; otherwise rx = target width / source width, ry = target height / source
// height, and mode 0 gives scale min(rx, ry) with the source size times the scale (truncated),
// mode 1 max(rx, ry) likewise, mode 2 max(rx, ry) with the target size itself. A source width of
// 0 raises 1113, a height of 0 1114, a null out-pointer 1111.
void QoroCalcOutputSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth,
                        uint32_t targetHeight, int mode, uint32_t* width, uint32_t* height,
                        double* scale);

}  // namespace qoro
