// A stand-in for the Exif-driven front end: records every call in the journal file named by
// PRESETTA_STANDIN_JOURNAL and answers as the test scripts it through the environment:
//   PRESETTA_STANDIN_RESULT    result of the automatic set-up (default 0)
//   PRESETTA_STANDIN_FILL      every output byte (default: 255 minus the input byte)
//   PRESETTA_STANDIN_NO_IMAGE  when set, the image pointer is refused (2015)
// Built twice: complete, and without ZyLUDR_H_DeleteHandle (STANDIN_PARTIAL).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Plays the library's part behind plain C symbols that stay visible for lookup by name. Each
// exported call adds its journal line before it answers, so the journal keeps the order of calls.
// Both automatic set-up entries work out where their pixels lie and hand over to produce, which
// allocates an Image and returns it as an opaque handle. GetImagePtr then lends that handle's
// bytes and DeleteHandle frees them; the tag has its own create and delete pair.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

// Opens and closes the journal for each line, so a line is on file before the call returns.
// Without the variable, or when the file cannot be opened, the line is dropped silently.
void note(const std::string& line) {
    const char* path = std::getenv("PRESETTA_STANDIN_JOURNAL");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

struct Tag {
    uint32_t magic = 0x54414731;
};

struct Image {
    std::vector<uint8_t> bytes;
};

// Reads just the first value, whatever count the caller gave: type 3 takes 2 bytes, types 5 and 10
// take 8 and print as "-25/10". Other types never touch data. The memcpy calls allow an unaligned
// pointer.
std::string valueText(int type, const void* data) {
    char buf[64];
    if (type == 3) {
        uint16_t v;
        std::memcpy(&v, data, 2);
        std::snprintf(buf, sizeof buf, "%u", v);
    } else if (type == 5 || type == 10) {
        int32_t v[2];
        std::memcpy(v, data, 8);
        std::snprintf(buf, sizeof buf, "%d/%d", v[0], v[1]);
    } else {
        std::snprintf(buf, sizeof buf, "?");
    }
    return buf;
}

// The pixels pointer is the first pixel; header counts the bytes in front of it, which are copied
// too, and bytes leaves them out.
int produce(const uint8_t* pixels, size_t header, size_t bytes, int width, int height,
            const char* paramDir, int kind, const char* profile, void** out) {
    note("AutoSetup kind " + std::to_string(kind) + " " + std::to_string(width) + "x" +
         std::to_string(height) + " " + paramDir + " " + profile);
    if (const char* r = std::getenv("PRESETTA_STANDIN_RESULT")) {
        const int result = std::atoi(r);
        // A scripted failure returns before anything is allocated and leaves *out untouched.
        if (result != 0) return result;
    }
    auto* image = new Image;
    image->bytes.assign(pixels - header, pixels + bytes);
    const char* fill = std::getenv("PRESETTA_STANDIN_FILL");
    // Only bytes behind the header change, row filling included: input 200 becomes 55 unless a
    // fill value is set.
    for (size_t i = 0; i < bytes; ++i)
        image->bytes[header + i] =
            fill ? static_cast<uint8_t>(std::atoi(fill)) : static_cast<uint8_t>(255 - pixels[i]);
    *out = image;
    return 0;
}

}  // namespace

STANDIN_API int ZyLUDR_T_CreateExifTag(void** out) {
    note("CreateExifTag");
    *out = new Tag;
    return 0;
}

STANDIN_API int ZyLUDR_T_SetTiffifdTag(void*, int tag, int type, int count, const void* data) {
    // Tiff data is logged as text, so it must end in a null character; count does not limit it.
    note("Tiff " + std::to_string(tag) + " " + std::to_string(type) + " " + std::to_string(count) +
         " " + std::string(static_cast<const char*>(data)));
    return 0;
}

STANDIN_API int ZyLUDR_T_SetExififdTag(void*, int tag, int type, int count, const void* data) {
    note("Exif " + std::to_string(tag) + " " + std::to_string(type) + " " + std::to_string(count) +
         " " + valueText(type, data));
    return 0;
}

STANDIN_API int ZyLUDR_ST_InitFlags(void* flags) {
    note("InitFlags");
    // The caller's buffer must hold at least 256 bytes.
    std::memset(flags, 0x5A, 256);
    return 0;
}

STANDIN_API int ZyLUDR_R_AutoSetupWithExifTag(const void* rgb, const unsigned size[2],
                                              const char* paramDir, unsigned, const void*,
                                              const unsigned*, int kind, const char* profile,
                                              const void*, void*, void** out) {
    return produce(static_cast<const uint8_t*>(rgb), 0, size_t{size[0]} * size[1] * 3, size[0],
                   size[1], paramDir, kind, profile, out);
}

STANDIN_API int ZyLUDR_B_AutoSetupWithExifTag(const void* bitmap, const char* paramDir, unsigned,
                                              const void*, const unsigned*, int kind,
                                              const char* profile, const void*, void*, void** out) {
    const auto* h = static_cast<const uint8_t*>(bitmap);
    int32_t width, height;
    std::memcpy(&width, h + 4, 4);
    std::memcpy(&height, h + 8, 4);
    // Bitmap rows are padded to a multiple of 4 bytes: width 130 gives 390, rounded up to 392.
    const size_t row = (size_t(width) * 3 + 3) & ~size_t{3};
    return produce(h + 40, 40, row * size_t(height), width, height, paramDir, kind, profile, out);
}

STANDIN_API int ZyLUDR_H_GetImagePtr(void* image, void** bytes) {
    note("GetImagePtr");
    // The refusal leaves *bytes as it was. Otherwise the pointer is borrowed from the Image and
    // ends with DeleteHandle; for a bitmap it points at the 40-byte header.
    if (std::getenv("PRESETTA_STANDIN_NO_IMAGE")) return 2015;
    *bytes = static_cast<Image*>(image)->bytes.data();
    return 0;
}

STANDIN_API int ZyLUDR_T_DeleteExifTag(void** tag) {
    note("DeleteExifTag");
    delete static_cast<Tag*>(*tag);
    *tag = nullptr;
    return 0;
}

#ifndef STANDIN_PARTIAL
STANDIN_API int ZyLUDR_H_DeleteHandle(void** image) {
    note("DeleteHandle");
    delete static_cast<Image*>(*image);
    *image = nullptr;
    return 0;
}
#endif
