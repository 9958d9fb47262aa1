// Feeds arbitrary bytes to the 1D and 3D data-file readers and, as a bitmap block, to the image
// check and both conversions: none may read or write outside its buffers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lut.h"

using namespace pressgate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    uint8_t table1d[768];
    Read1dFile(text, size, table1d);
    static auto table3d = std::make_unique<uint8_t[]>(kLut3dStorage);
    Read3dFile(text, size, table3d.get());

    std::vector<uint8_t> block(data, data + size);
    DibView view;
    if (ViewDib(block.data(), block.size(), &view) && view.pixels) {
        Convert1d(view.pixels, view.width, view.height, PixelLayout::Dib, table1d);
        Convert3d(view.pixels, view.width, view.height, PixelLayout::Dib, table3d.get());
    }
    return 0;
}
