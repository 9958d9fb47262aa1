// Feeds arbitrary bytes to the image set-up library's build of the EXIF parse over a memory
// stream, then sizes and writes back what was read; every failure is a returned code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorofile/setup_build.h"

using namespace presetta::qoro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    CQoroExifData exif;
    try {
        CQoroMemoryStream in;
        in.Open(const_cast<uint8_t*>(data), int(size), "rb");
        exif.Parse(in);
    } catch (CQoroFailure) {
    }
    try {
        exif.Complete();
        std::vector<uint8_t> block(exif.BlockSize());
        CQoroMemoryStream out;
        out.Open(block.data(), int(block.size()), "wb");
        exif.WriteBlock(out);
    } catch (CQoroFailure) {
    }
    return 0;
}
