// Feeds arbitrary bytes to the engine's TIFF attribute and dumps every entry it read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag_io.h"

using namespace qoro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bound also keeps the cast of the size to int in range.
    if (size == 0 || size > (1u << 20)) return 0;
    CQoroTiffTag tag;
    try {
        tag.ReadMemory(data, int(size));
    } catch (const CQoroException&) {
    }
    // The dump goes to a fixed 64 KiB buffer, so its memory does not grow with the input.
    std::vector<char> text(1 << 16);
    CQoroMemoryStream out(text.data(), int(text.size()), "wb");
    try {
        // The loop also runs after a failed read, over whatever directories the attribute holds by
        // then.
        for (int i = 0; i < tag.GetDirectoryCount(); ++i)
            for (uint16_t t : {256, 257, 258, 259, 273, 279, 34665})
                if (const CQoroTagEntry* e = tag.FindTag(i, t)) DumpEntry(out, *e);
    } catch (const CQoroException&) {
    }
    return 0;
}
