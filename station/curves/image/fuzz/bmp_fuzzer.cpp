// The BMP reader over fuzzed files: every header size, offset and row count is checked against
// the file before a byte of pixels is read, so no input reads or writes outside its block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "curveimage/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/curveimage_bmp_fuzz_" + std::to_string(getpid()) + ".bmp";
    static const bool ready = (curveimage::SetExifReaderLibrary("/nonexistent/libExif.so"),
                               curveimage::LoadExifReader(), true);
    (void)ready;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    HGLOBAL image = nullptr;
    BITMAPINFOHEADER header{};
    if (curveimage::ReadImageFile(path.c_str(), &image, &header) == 0) {
        // What the reader hands out is a packed DIB the image operations take.
        HGLOBAL turned = nullptr;
        if (header.biWidth <= 64 && header.biHeight <= 64 &&
            curveimage::RotateDib90(image, &turned) == 0)
            GlobalFree(turned);
        GlobalFree(image);
    }
    return 0;
}
