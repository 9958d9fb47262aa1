// Crop and resize over fuzzed DIB headers and wanted sizes: whatever the header claims, no
// kernel reads outside the source block.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "curveimage/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 44) return 0;
    const int W = 1 + data[0] % 97;
    const int H = 1 + data[1] % 97;
    const bool rotate = data[2] & 1;
    data += 4;
    size -= 4;
    HGLOBAL source = GlobalAlloc(GHND, size);
    std::memcpy(GlobalLock(source), data, size);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(source));
    // Keep the work small: the pixel count the header names, not the block, bounds the time.
    const int64_t pixels = int64_t(header->biWidth) * int64_t(header->biHeight);
    GlobalUnlock(source);
    GlobalUnlock(source);
    if (pixels > -(1 << 16) && pixels < (1 << 16)) {
        HGLOBAL result = nullptr;
        int rw = 0, rh = 0;
        if (curveimage::FitDibToSize(source, W, H, &result, &rw, &rh) == 0) GlobalFree(result);
        if (rotate) {
            result = nullptr;
            curveimage::RotateDib90(source, &result);
            if (result) GlobalFree(result);
        }
    }
    GlobalFree(source);
    return 0;
}
