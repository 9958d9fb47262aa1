// The DIB and BMP readers over memory, in both output modes, through header and rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qorofile/qoro_dib_reader.h"
#include "qorotool/qoro_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 22)) return 0;
    // The last byte picks the reader and the mode; trailing bytes change no bitmap.
    const int mode = data[size - 1] & 1;
    const bool bmp = (data[size - 1] & 2) != 0;
    // Headers naming pictures of more than 16 MiB are left out to keep runs short (the reader
    // decodes compressed data whole, up to 2 GiB).
    const size_t at = bmp ? 14 : 0;
    if (size >= at + 12) {
        int32_t width, height;
        std::memcpy(&width, data + at + 4, 4);
        std::memcpy(&height, data + at + 8, 4);
        const int64_t pixels = std::abs(int64_t(width)) * std::abs(int64_t(height));
        if (pixels > (int64_t(1) << 22)) return 0;
    }
    try {
        std::unique_ptr<qoro::CQoroDibReader> reader =
            bmp ? std::make_unique<qoro::CQoroBmpReader>(mode)
                : std::make_unique<qoro::CQoroDibReader>(mode);
        reader->OpenMemory(data, uint32_t(size));
        qoro::CQoroImageInfo info;
        reader->ReadHeader(info);
        // Pictures of more than 16 MiB are left out to keep runs short.
        if (uint64_t(reader->GetFrameBytes()) > (1u << 24)) return 0;
        std::vector<uint8_t> rows(reader->GetFrameBytes());
        reader->ReadFrame(rows.data());
    } catch (const qoro::CQoroException&) {
    }
    return 0;
}
