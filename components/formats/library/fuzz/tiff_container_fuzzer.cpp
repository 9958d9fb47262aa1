// Feeds arbitrary bytes to the TIFF container: opening, reading every IFD of the chain (with a
// bound on its length), and fetching every entry's value must end in a result code, never in a
// fault or a read outside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zopfmt/exif_param.h"
#include "zopfmt/tiff_container.h"

using namespace zopfmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    MemoStream stream;
    if (stream.initialize(static_cast<uint32_t>(size) + 1) ||
        stream.from(static_cast<uint32_t>(size), data)) {
        return 0;
    }
    TIFF_Storage storage(stream);
    if (storage.open()) return 0;
    uint32_t offset = storage.firstIFDOffset();
    std::vector<uint8_t> value(4096);
    for (int ifdIndex = 0; offset != 0 && ifdIndex < 8; ++ifdIndex) {
        TIFF_Subfile ifd(storage);
        if (ifd.read(offset)) break;
        for (uint32_t i = 0; i < ifd.entryCount(); ++i) {
            const uint16_t tag = ifd.indexAt(i)->tag;
            ifd.valueAt(tag, value.data(), static_cast<uint32_t>(value.size()));
            ifd.intValueAt(tag, reinterpret_cast<uint32_t*>(value.data()), 1024);
        }
        char text[32];
        TIFF_Entry list[] = {{0x010F, kTiffAscii | kTiffVariableCount, sizeof text, text},
                             {0x0100, 0, 1, value.data()},
                             {0, 0, 0, nullptr}};
        ifd.getAll(list, nullptr);
        tagZOP_EXIFPARAM record;
        GetExif22TagData(&ifd, &record);
        offset = ifd.nextIFDOffset();
    }
    return 0;
}
