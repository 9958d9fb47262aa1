// Feeds arbitrary bytes to the Exif probe and readers: opening, the typed getters, the Exif
// parameter record and the image and thumbnail reads of small pictures must end in a result
// code, never in a fault or a loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zopfmt/color_converter.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/exif_param.h"

using namespace zopfmt;

// Loads the input into a memory stream and opens it with the probe, which ends the run early for
// data it rejects. What opens goes through the typed getters, the parameter record, the thumbnail
// and then whichever main image reader the file produced. Result codes are mostly ignored, since
// any code is a valid outcome; they matter where they decide ownership or end a loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser makes the tables once per process, before the first input is read.
    static const bool tables = (Exif_MakeTable::makeTables(), true);
    (void)tables;
    if (size == 0 || size > (1u << 20)) return 0;
    MemoStream stream;
    // Filling the stream moves its position, so it is set back to the start before the probe
    // reads.
    if (stream.initialize(static_cast<uint32_t>(size)) ||
        stream.from(static_cast<uint32_t>(size), data) || stream.movePosition(0)) {
        return 0;
    }
    Exif_Information info(stream);
    if (info.open()) return 0;
    char text[64];
    uint8_t bytes[4];
    int16_t value;
    int32_t n, d, count;
    uint32_t un, ud;
    info.imageMake(text, sizeof text);
    info.imageModel(text, sizeof text);
    info.getImageMakeCount(count);
    info.imageDateTimeOriginal(text, sizeof text);
    info.imageExifVersion(bytes, sizeof bytes);
    info.imageComponentsConfiguration(bytes, sizeof bytes);
    info.imageOrientation(value);
    info.imageFlash(value);
    info.imageBrightnessValue(n, d);
    info.imageApertureValue(un, ud);
    info.imageExposureTime(n, d);
    tagZOP_EXIFPARAM param;
    GetExif22TagData(info.exifSubfile(), &param);

    Exif_Reader* reader = info.reader();
    // The product is formed in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the
    // limit below.
    const uint64_t tw = reader->thumbnailWidth(), th = reader->thumbnailHeight();
    if (tw * th <= (1u << 16)) {
        std::vector<uint8_t> dib(exifDIBSize(uint32_t(tw), uint32_t(th)));
        reader->readThumbnail(dib.data(), static_cast<uint32_t>(dib.size()));
        Image_RGB* rgb = nullptr;
        // A successful read hands over an image that the caller must delete; after a failure there
        // is nothing to free.
        if (!reader->readThumbnail(rgb)) delete rgb;
        Image_YCC* ycc = nullptr;
        if (!reader->readThumbnail(ycc, 2)) delete ycc;
        if (!reader->readThumbnail(ycc, 1)) delete ycc;
    }
    if (Exif_CompReader* comp = info.compReader()) {
        const uint64_t w = comp->imageWidth(), fh = comp->frameHeight();
        // The limit and the buffer both use the frame's height, so they agree on the rows. The
        // limit equals 512 by 512 pixels.
        if (w * fh <= (1u << 18)) {
            std::vector<uint8_t> dib(exifDIBSize(uint32_t(w), uint32_t(fh)));
            comp->readImageDIB(dib.data(), static_cast<uint32_t>(dib.size()));
        }
        uint8_t app2[256];
        comp->readAPP2(0, app2, sizeof app2);
    }
    if (Exif_UncompReader* uncomp = info.uncompReader()) {
        const uint64_t w = uncomp->imageWidth(), h = uncomp->imageHeight();
        if (w * h <= (1u << 18)) {
            std::vector<uint8_t> dib(exifDIBSize(uint32_t(w), uint32_t(h)));
            uncomp->readImageDIB(dib.data(), static_cast<uint32_t>(dib.size()));
            Image_RGB* rgb = nullptr;
            if (!uncomp->readRGB(rgb)) delete rgb;
            Image_YCC* ycc = nullptr;
            if (!uncomp->readYCC(ycc)) delete ycc;
            // Line by line until the end or the first failure (bounded by the image height).
            for (uint64_t rows = 0; rows < h;) {
                if (uncomp->readYCCLines(ycc, 16)) break;
                // Counts the lines actually delivered, so a shorter last strip is allowed: 40
                // lines can come as 16, 16 and 8.
                rows += uint64_t(ycc->height());
                delete ycc;
            }
        }
    }
    return 0;
}
