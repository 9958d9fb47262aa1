// The set-up run: the content rectangle, automatic set-up by the Exif-driven front end, the
// blend, and the conversion through the combined table.
#pragma once

#include <cstdint>
#include <filesystem>

namespace presetta {

// The front end's entries that the run calls; handles are passed between them unread.
struct FrontEnd {
    void* module = nullptr;
    int (*createExifTag)(void** tag) = nullptr;
    int (*setTiffifdTag)(void* tag, int tagId, int type, int count, const void* data) = nullptr;
    int (*setExififdTag)(void* tag, int tagId, int type, int count, const void* data) = nullptr;
    int (*initFlags)(void* flags) = nullptr;
    int (*autoSetupBitmap)(const void* bitmap, const char* paramDir, unsigned rotation,
                           const void* crop, const unsigned* outSize, int outKind,
                           const char* outputProfile, const void* flags, void* tag,
                           void** image) = nullptr;
    int (*autoSetupRgb)(const void* rgb, const unsigned* size, const char* paramDir,
                        unsigned rotation, const void* crop, const unsigned* outSize, int outKind,
                        const char* outputProfile, const void* flags, void* tag,
                        void** image) = nullptr;
    int (*getImagePtr)(void* image, void** bytes) = nullptr;
    int (*deleteExifTag)(void** tag) = nullptr;
    int (*deleteHandle)(void** image) = nullptr;
};

// The binding in force (all null between runs).
const FrontEnd& BoundFrontEnd();
// The front end's file: "Tagforge" in the folder of the library's own file.
std::filesystem::path FrontEndFile();
int LoadTagforgeLibrary();  // 0 or 22
int FreeTagforgeLibrary();  // 0

// The run on the current state; the caller holds the library lock.
int RunImageSetup(uint8_t* bits, int width, int height, int stride, int bitsPerPixel, int layout);

}  // namespace presetta
