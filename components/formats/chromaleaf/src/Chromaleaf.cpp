// Chromaleaf: the TIFF RGB format component (chunky RGB files).
#include "zop/ImageFormatModule.h"
#include "zop/TiffFormatComponent.h"

namespace {

constexpr GUID LIBID_CHROMALEAFLib = qel::guid("{FE961BBD-38BC-11D3-B330-08004211304E}");

const ZOPFormatDescription kChromaleaf{
    {&CLSID_ChromaleafImageFormat, "Chromaleaf.dll", ZOP_CATEGORY_FORMAT},
    ZOP_FORMAT_TIFF_RGB,
    "TIFF (*.TIF)",
    "TIF",
};

// Supplies the base template with the reader and writer classes and the two writer hooks.
struct RGBTraits {
    using Reader = zopfmt::TiffRGBReader;
    using Writer = zopfmt::TiffRGBWriter;
    static zopfmt::ZopResult open(Writer& writer) { return writer.Open(1); }  // chunky
    // Left empty: RGB files need no writer settings here.
    static void prepare(Writer&) {}
};

// Adds nothing but the description; opening, reading and writing come from the TIFF base class
// with the traits above.
class CZOPImageFormat final : public CZOPTiffImageFormat<RGBTraits> {
  public:
    CZOPImageFormat() : CZOPTiffImageFormat(kChromaleaf) {}
};

}  // namespace

ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, CLSID_ChromaleafImageFormat, "Chromaleaf",
                        LIBID_CHROMALEAFLib)
