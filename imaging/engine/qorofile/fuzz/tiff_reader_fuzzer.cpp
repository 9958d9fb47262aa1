// The TIFF reader over memory: libtiff opened on the block, the header, the whole image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorofile/qoro_tiff_reader.h"
#include "qorotool/qoro_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 22)) return 0;
    try {
        qoro::CQoroTiffReader reader(true);
        reader.OpenMemory(data, uint32_t(size));
        qoro::CQoroImageInfo info;
        reader.ReadHeader(info);
        // Pictures of more than 16 MiB are left out to keep runs short.
        if (uint64_t(info.m_width) * uint64_t(info.m_height) * 4 > (1u << 24)) return 0;
        std::vector<uint8_t> pixels(reader.GetFrameBytes());
        reader.ReadFrame(pixels.data());
    } catch (const qoro::CQoroException&) {
    }
    return 0;
}
