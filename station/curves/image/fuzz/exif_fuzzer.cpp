// The outside reader Exif over fuzzed files: libjpeg's errors come back as status 1901 and
// whatever it decodes fits the block handed out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "curveimage/dib_transform.h"

extern "C" int16_t ExiftoolReadImage(const char* path, HGLOBAL* image);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        "/tmp/curveimage_exif_fuzz_" + std::to_string(getpid()) + ".jpg";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    HGLOBAL image = nullptr;
    if (ExiftoolReadImage(path.c_str(), &image) == 0) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, GlobalLock(image), sizeof h);
        GlobalUnlock(image);
        if (uint64_t(curveimage::DibStride(h.biWidth)) * uint64_t(h.biHeight) + 40 >
            GlobalSize(image))
            __builtin_trap();
    }
    if (image) GlobalFree(image);
    return 0;
}
