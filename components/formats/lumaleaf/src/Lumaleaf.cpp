// Lumaleaf: the TIFF YCbCr format component.
#include "zop/ImageFormatModule.h"
#include "zop/TiffFormatComponent.h"
#include "zopfmt/color_converter.h"

namespace {

constexpr GUID LIBID_LUMALEAFLib = qel::guid("{61371461-397E-11D3-B332-08004211304E}");

const ZOPFormatDescription kLumaleaf{
    {&CLSID_LumaleafImageFormat, "Lumaleaf.dll", ZOP_CATEGORY_FORMAT},
    ZOP_FORMAT_TIFF_YCC,
    "TIFF (*.TIF)",
    "TIF",
};

// Compile-time policy for CZOPTiffImageFormat: the reader and writer types, plus static hooks that
// get the writer passed in, so the traits hold no state.
struct YCCTraits {
    using Reader = zopfmt::TiffYCCReader;
    using Writer = zopfmt::TiffYCCWriter;
    static zopfmt::ZopResult open(Writer& writer) { return writer.Open(); }
    // 2 x 1 subsampling, centred; a refusal keeps the writer's own parameters.
    static void prepare(Writer& writer) { writer.SetYCCParams(2, 1, 2, nullptr); }
};

class CZOPImageFormat final : public CZOPTiffImageFormat<YCCTraits> {
  public:
    CZOPImageFormat() : CZOPTiffImageFormat(kLumaleaf) {}
    // The conversion tables are built before the base class finishes its construction, and the
    // base's HRESULT is the one returned.
    HRESULT FinalConstruct() override {
        zopfmt::Exif_MakeTable::makeTables();
        return CZOPTiffImageFormat::FinalConstruct();
    }
};

}  // namespace

ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, CLSID_LumaleafImageFormat, "Lumaleaf", LIBID_LUMALEAFLib)
