#include "exif_block.h"

#include <new>

#include "qorofile/setup_build.h"
#include "setupflow/setupflow.h"

namespace setupflow {

namespace {

// The reader's answer for a file that is neither a TIFF nor a JPEG with an Exif segment.
constexpr int kNoExifData = 0x2000002;

int readBlock(const wchar_t* file, std::vector<uint8_t>* block) {
    presetta::qoro::CQoroExifTag reader;
    if (const int r = reader.ReadFile(file); r != 0 && r != kNoExifData) return ISPL_E_EXIF_READ;
    uint32_t size = 0;
    if (reader.GetDataSize(&size) != 0) return ISPL_E_EXIF_SIZE;
    if (size == 0) return 0;  // no Exif data: nothing to export (the reader's answer for size 0)
    block->assign(size, 0);
    if (reader.ExportData(block->data(), size) != 0) return ISPL_E_EXIF_EXPORT;
    return 0;
}

}  // namespace

int ReadExifBlock(const wchar_t* file, std::vector<uint8_t>* block) {
    block->clear();
    int result = ISPL_E_ALLOC;
    try {
        result = readBlock(file, block);
    } catch (const std::bad_alloc&) {
    }
    if (result != 0) block->clear();
    return result;
}

}  // namespace setupflow
