// Feeds arbitrary bytes to the TIFF file readers: opening (with the IFD chain walk), the image
// information and reading the picture as a packed DIB must end in a result code, never in a
// fault, a hang on a looping chain or a read outside the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zopfmt/tiff_file.h"

using namespace zopfmt;

namespace {

template <class Reader>
void readAll(Reader& reader, std::vector<uint8_t>& dib) {
    for (const char* text : {reader.imageDescription.get(), reader.make.get(), reader.model.get()})
        if (text) (void)std::strlen(text);
    // Pictures of up to 16 MiB keep every run short; larger claims are refused by size alone.
    const uint64_t bytes = packedDIBSize(reader.imageWidth, reader.imageHeight);
    if (bytes > (uint64_t{1} << 24)) {
        reader.ReadDIB(dib.data(), 0);
        return;
    }
    dib.resize(size_t(bytes));
    reader.ReadDIB(dib.data(), dib.size());
    reader.ReadDIB(dib.data(), dib.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    MemoStream stream;
    if (stream.initialize(static_cast<uint32_t>(size) + 1) ||
        stream.from(static_cast<uint32_t>(size), data)) {
        return 0;
    }
    std::vector<uint8_t> dib;
    {
        TiffRGBReader file(stream);
        if (file.Open() == kOk) readAll(*file.reader(), dib);
    }
    {
        TiffYCCReader file(stream);
        if (file.Open() == kOk) readAll(*file.reader(), dib);
    }
    return 0;
}
