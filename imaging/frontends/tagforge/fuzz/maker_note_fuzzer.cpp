// The maker-processed test over fuzzed maker notes: the first byte picks the scene type entry
// (none, UNDEFINED with the second byte, or a SHORT), the rest is the note. The test must answer
// without reading outside the note or its directory.
#include <cstddef>
#include <cstdint>

#include "qorofile/qoro_tag.h"
#include "run_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    qoro::CQoroExifTag tag;
    const uint8_t scene = data[1];
    if (data[0] % 3 == 1) tag.SetExifTag(41729, qoro::kQoroUndefined, 1, &scene);
    if (data[0] % 3 == 2) {
        const uint16_t value = scene;
        tag.SetExifTag(41729, qoro::kQoroShort, 1, &value);
    }
    if (size > 2) tag.SetExifTag(37500, qoro::kQoroUndefined, uint32_t(size - 2), data + 2);
    (void)tagforge::RunServices().IsMakerProcessed(&tag);
    return 0;
}
