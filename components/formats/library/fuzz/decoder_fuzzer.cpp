// Feeds arbitrary bytes to the JFIF reader: the analysis, whole-picture reads for small frames
// and strip reads for any frame must end in a result code, never in a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zopfmt/color_converter.h"
#include "zopfmt/jfif.h"

using namespace zopfmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool tables = (Exif_MakeTable::makeTables(), true);
    (void)tables;
    if (size > (1u << 20)) return 0;
    MemoStream stream;
    if (stream.initialize(static_cast<uint32_t>(size)) ||
        stream.from(static_cast<uint32_t>(size), data) || stream.movePosition(0)) {
        return 0;
    }
    JFIFReader reader(stream);
    if (reader.Open()) return 0;
    if (uint64_t{reader.width()} * reader.height() <= (1u << 18)) {
        std::vector<uint8_t> dib(reader.dibSize());
        reader.readDIB(dib.data(), static_cast<uint32_t>(dib.size()));
        Image_YCC* ycc = nullptr;
        if (!reader.readYCC(ycc)) delete ycc;
    }
    // Strip by strip a frame of any size costs one strip of memory.
    for (int i = 0; i < 16; ++i) {
        Image_YCC* strip = nullptr;
        if (reader.readYCCLines(strip, 32)) break;
        delete strip;
    }
    return 0;
}
