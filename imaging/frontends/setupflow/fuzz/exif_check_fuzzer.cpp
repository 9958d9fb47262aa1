// The Exif check over arbitrary blocks: it may answer anything but never read outside the block.
#include <cstdint>
#include <cstring>
#include <memory>

#include "exif_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A camera file of the corpus: its Exif segment's TIFF structure is the block.
    const uint8_t* exif =
        size > 12 ? static_cast<const uint8_t*>(memmem(data, size < 64 ? size : 64, "Exif\0\0", 6))
                  : nullptr;
    if (exif) {
        size -= static_cast<size_t>(exif + 6 - data);
        data = exif + 6;
    }
    // A copy of exactly the block's size, so that a read past its end is seen.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);
    setupflow::IsAutoSetupSuppressed(block.get(), static_cast<uint32_t>(size));
    return 0;
}
