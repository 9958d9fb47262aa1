// Feeds arbitrary bytes to the image set-up library's build of the EXIF parse over a memory
// stream, reads every entry of the six reachable directories through each typed getter, then
// sizes and writes back what was read; every failure is a returned or thrown code.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qorofile/setup_build.h"

using namespace presetta::qoro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    CQoroExifData exif;
    try {
        CQoroMemoryStream in;
        in.Open(const_cast<uint8_t*>(data), int(size), "rb");
        exif.Parse(in);
    } catch (CQoroFailure) {
    }
    for (QoroExifIfd ifd :
         {QoroExifIfd::kMain, QoroExifIfd::kExif, QoroExifIfd::kGps, QoroExifIfd::kInterop,
          QoroExifIfd::kThumbnailMain, QoroExifIfd::kThumbnailExif}) {
        const CQoroTagDirectory& d = exif.Directory(ifd);
        for (int i = 0; i < d.GetCount(); ++i) {
            const uint16_t tag = d.EntryAt(i)->Tag();
            size_t sum = 0;
            const auto add = [&](auto values) {
                for (std::byte b : std::as_bytes(values)) sum += size_t(b);
            };
            const auto attempt = [&](auto get) {
                try {
                    add(get());
                } catch (CQoroFailure) {
                }
            };
            attempt([&] { return exif.GetBytes(ifd, tag); });
            attempt([&] { return exif.GetShorts(ifd, tag); });
            attempt([&] { return exif.GetLongs(ifd, tag); });
            attempt([&] { return exif.GetRationals(ifd, tag); });
            attempt([&] { return exif.GetFloats(ifd, tag); });
            attempt([&] { return exif.GetDoubles(ifd, tag); });
            volatile size_t sink = sum;
            (void)sink;
        }
    }
    try {
        exif.Complete();
        std::vector<uint8_t> block(exif.BlockSize());
        CQoroMemoryStream out;
        out.Open(block.data(), int(block.size()), "wb");
        exif.WriteBlock(out);
    } catch (CQoroFailure) {
    }
    return 0;
}
