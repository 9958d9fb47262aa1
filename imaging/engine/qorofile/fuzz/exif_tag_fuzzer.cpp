// Feeds arbitrary bytes to the engine's EXIF attribute in both read modes and writes back what
// was read: every read ends in a code or a thrown engine exception, never in a fault, a loop
// or an allocation beyond the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorofile/qoro_tag.h"

using namespace qoro;

namespace {
void ReadAndWrite(const uint8_t* data, int size, int mode) {
    CQoroExifTag tag;
    try {
        tag.ReadMemory(data, size, mode);
    } catch (const CQoroException&) {
    }
    const int bytes = tag.GetDataSize(0);
    if (bytes <= 0) return;
    std::vector<uint8_t> block(static_cast<size_t>(bytes));
    try {
        tag.ExportData(block.data(), bytes, 640, 480, 0);
    } catch (const CQoroException&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    ReadAndWrite(data, int(size), 0);
    ReadAndWrite(data, int(size), 1);
    return 0;
}
