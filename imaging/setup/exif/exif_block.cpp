#include "exif_block.h"

#include <new>

#include "presetta/presetta.h"
#include "qorofile/setup_build.h"

namespace presetta {

namespace {

// ReadFile's answer for a file that is neither an Exif TIFF nor a JPEG with an Exif segment.
constexpr int kNoExifData = 0x2000002;

int rebuild(const char* path, std::vector<uint8_t>& block) {
    qoro::CQoroExifTag tag;
    if (const int r = tag.ReadFile(path))
        return r == kNoExifData ? PRESETTA_NO_EXIF : PRESETTA_FILE_ERROR;
    uint32_t size = 0;
    if (tag.GetDataSize(&size) != 0) return PRESETTA_FILE_ERROR;
    block.assign(size, 0);
    if (tag.ExportData(block.data(), size) != 0) return PRESETTA_FILE_ERROR;
    return PRESETTA_OK;
}

}  // namespace

int RebuildExifBlock(const char* path, std::vector<uint8_t>& block) {
    block.clear();
    int result = PRESETTA_NO_MEMORY;
    try {
        result = rebuild(path, block);
    } catch (const std::bad_alloc&) {
    }
    if (result != PRESETTA_OK) block.clear();
    return result;
}

}  // namespace presetta
