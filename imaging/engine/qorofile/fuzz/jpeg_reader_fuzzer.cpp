// The JPEG reader over memory, in every error mode, through its header and its rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorofile/qoro_jpeg_reader.h"
#include "qorotool/qoro_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 22)) return 0;
    // The last byte picks the mode and the scaling; a byte after the EOI changes no picture.
    const int mode = data[size - 1] & 3;
    const uint32_t scaled = data[size - 1] & 4 ? 64 : 0;
    try {
        qoro::CQoroScaledJpegReader reader(qoro::kQoroLayoutRgb, mode, scaled, scaled);
        reader.OpenMemory(data, uint32_t(size));
        qoro::CQoroImageInfo info;
        reader.ReadHeader(info);
        // Pictures of more than 16 MiB are left out to keep runs short.
        if (uint64_t(reader.GetFrameBytes()) > (1u << 24)) return 0;
        std::vector<uint8_t> rows(reader.GetFrameBytes());
        reader.ReadFrame(rows.data());
    } catch (const qoro::CQoroException&) {
    }
    return 0;
}
