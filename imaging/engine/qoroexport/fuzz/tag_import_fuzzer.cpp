// Feeds arbitrary bytes to a tag handle's import, then asks every readable tag in both directories
// for its properties and value and writes the block back: every call ends in a result code, never
// in a fault or a read beyond the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qoroexport/lumaforge.h"

namespace {
constexpr int32_t kReadable[] = {271,   272,   33434, 33437, 34855, 37377, 37378,
                                 37379, 37385, 40962, 40963, 41985, 41990};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    ZyQORO_H_TAG* tags = nullptr;
    if (ZyQORO_H_TAG_CreateHandle(&tags) != 0) return 0;
    ZyQORO_H_TAG_ImportData(tags, data, static_cast<int32_t>(size));
    for (int32_t directory = 0; directory <= 1; ++directory) {
        for (int32_t tag : kReadable) {
            int32_t type = 0, count = 0;
            if (ZyQORO_H_TAG_GetTagProp(tags, directory, tag, &type, &count) != 0) continue;
            // The caller sizes the buffer from the count; the widest type takes 8 bytes a value.
            std::vector<uint8_t> value(static_cast<size_t>(count) * 8 + 8);
            ZyQORO_H_TAG_GetTagValue(tags, directory, tag, value.data());
        }
    }
    int32_t bytes = 0;
    if (ZyQORO_H_TAG_GetDataSize(tags, &bytes) == 0 && bytes > 0) {
        std::vector<uint8_t> block(static_cast<size_t>(bytes));
        ZyQORO_H_TAG_ExportData(tags, block.data());
    }
    ZyQORO_H_TAG_DeleteHandle(&tags);
    return 0;
}
