// The test-bitmap loader over any bytes: it never reads past the file nor allocates for a header
// that the file does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tunebench/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tunebench::TestImage image;
    const int r = tunebench::LoadTestBitmapBytes(std::vector<uint8_t>(data, data + size), image);
    if (r == 0 && !image.rgb.empty() &&
        image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
        std::abort();
    return 0;
}
