// The TIFF format components (Lumaleaf: YCbCr, Chromaleaf: RGB): each takes its own kind of TIFF
// file and leaves the other kind, reports resolutions and texts from the file, and writes files
// that libtiff reads. Built into each component's test program with QEL_TIFF_YCC 1 or 0.
#include <tiffio.h>

#include "format_test.h"

namespace {

using namespace zoptest;
using zopfmt::test::photoPicture;

constexpr bool kYCC = QEL_TIFF_YCC != 0;
// The class under test and its counterpart swap with the build switch, so the same test bodies
// check both directions.
const CLSID& kOwnClass = kYCC ? CLSID_LumaleafImageFormat : CLSID_ChromaleafImageFormat;
const CLSID& kOtherClass = kYCC ? CLSID_ChromaleafImageFormat : CLSID_LumaleafImageFormat;

// Each program names its tests after its component.
#if QEL_TIFF_YCC
#define TIFF_SUITE LumaleafTest
#else
#define TIFF_SUITE ChromaleafTest
#endif
// TEST_F pastes its arguments into names, which would keep TIFF_SUITE unexpanded. Passing it
// through this second macro expands it first, so the suite gets the component's name.
#define TIFF_TEST_(suite, name) TEST_F(suite, name)
#define TIFF_TEST(name) TIFF_TEST_(TIFF_SUITE, name)

// The macro expands here too, giving the fixture class the same name that TEST_F receives as its
// suite.
class TIFF_SUITE : public FormatTest {
  protected:
    Bytes own(const Picture& p) { return kYCC ? tiffYCC(p) : tiffRGB(p); }
};

// Checks refusal at two levels: the probe answers S_OK with status 0 for a foreign file, while
// open on the other TIFF kind fails and leaves an error code in the component's record.
TIFF_TEST(TakesItsOwnKindOfFile) {
    const Picture photo = photoPicture(20, 10, 4);
    const auto mine = write("own.tif", own(photo));
    const auto theirs = write("other.tif", kYCC ? tiffRGB(photo) : tiffYCC(photo));
    auto f = format(kOwnClass);
    SHORT status = -1;
    EXPECT_EQ(f->isEnableImageFile(bstr(mine).get(), &status), S_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(f->isEnableImageFile(bstr(theirs).get(), &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f->isEnableImageFile(bstr(write("j.jpg", jfifJpeg(photo))).get(), &status), S_OK);
    EXPECT_EQ(status, 0);

    ASSERT_EQ(f->open(bstr(mine).get(), bstr("R").get()), S_OK);
    LONG w = 0, h = 0, id = 0;
    f->get_ImageWidth(&w);
    f->get_ImageLength(&h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    auto img = image();
    ASSERT_EQ(f->readImage(img.get(), 0, 0, 0, &id), S_OK);
    // The YCbCr path loses detail through colour conversion and reduced chroma, so it is held to a
    // signal-to-noise ratio above 25; RGB must come back sample for sample.
    if (kYCC)
        EXPECT_GT(zopfmt::test::psnr(pictureOf(img.get()), photo), 25.0);
    else
        EXPECT_EQ(maxDifference(pictureOf(img.get()), photo), 0);
    // The same object is used for the next open, so the first file is closed before it.
    f->close();
    EXPECT_EQ(f->open(bstr(theirs).get(), bstr("R").get()), E_FAIL);
    EXPECT_EQ(errorCode(f.get()), ZOP_ERR_OPEN);
}

#if !QEL_TIFF_YCC  // libtiff writes the RGB files of this test
// An RGB TIFF written by libtiff with the given resolution unit and texts.
void libtiffRGB(const std::filesystem::path& path, const Picture& p, uint16_t unit) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8, 8, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four rows per strip split the 8-row picture of the test below into two strips, so the reader
    // has to cross a strip boundary.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // The two resolutions differ, so a component that swapped the axes would fail.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 75.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
    TIFFSetField(t, TIFFTAG_MAKE, "Maker");
    TIFFSetField(t, TIFFTAG_MODEL, "Model 7");
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a test picture");
    // libtiff takes a non-const row buffer, so each row is copied out of the const picture.
    for (int y = 0; y < p.height; ++y) {
        Bytes row(p.rgb.begin() + size_t(y) * p.width * 3,
                  p.rgb.begin() + size_t(y + 1) * p.width * 3);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(t);
}

TIFF_TEST(ResolutionUnitsAndTexts) {
    struct Case {
        uint16_t unit;
        // Only inches report 4; centimetres and no unit both report 2, so a caller cannot tell
        // those two apart.
        SHORT reported;
    } cases[] = {{RESUNIT_INCH, 4}, {RESUNIT_CENTIMETER, 2}, {RESUNIT_NONE, 2}};
    auto f = format(kOwnClass);
    SHORT unit = 0;
    f->get_ImageResolutionUnit(&unit);
    EXPECT_EQ(unit, 4);  // nothing open
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const auto path = file("u.tif");
        // A failed ASSERT in the helper leaves only the helper; the loop goes on to the open
        // below. Each round overwrites the same file, which the close at the end of the previous
        // round has released.
        libtiffRGB(path, photoPicture(8, 8), c.unit);
        ASSERT_EQ(f->open(bstr(path).get(), bstr("R").get()), S_OK) << errorCode(f.get());
        SHORT x = 0, y = 0;
        f->get_ImageXResolution(&x);
        f->get_ImageYResolution(&y);
        f->get_ImageResolutionUnit(&unit);
        EXPECT_EQ(x, 150);
        EXPECT_EQ(y, 75);
        EXPECT_EQ(unit, c.reported);
        qel::Bstr make, model, description;
        f->get_MakerName(make.out());
        f->get_ModelName(model.out());
        f->get_ImageDescription(description.out());
        EXPECT_EQ(make.utf8(), "Maker");
        EXPECT_EQ(model.utf8(), "Model 7");
        EXPECT_EQ(description.utf8(), "a test picture");
        f->close();
    }
}

#endif

// Writes through the component and reads back with libtiff, so a mistake shared by the component's
// own reader and writer cannot hide.
TIFF_TEST(WritesFilesLibtiffReads) {
    const Picture photo = photoPicture(30, 20, 9);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        auto source = image();
        // At 32 bits each pixel carries a fourth byte of 0x7F, which must not affect the colours
        // compared below.
        attachPicture(source.get(), photo, bits);
        const auto path = file("w.tif");
        auto f = format(kOwnClass);
        ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
        LONG id = 0;
        ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK);
        // The close has to succeed before libtiff opens the path, since the file is checked as a
        // finished one.
        ASSERT_EQ(f->close(), S_OK);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t w = 0, h = 0;
        uint16_t photometric = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<uint32_t> raster(size_t(w) * h);
        // Top-left orientation puts row 0 first, as in Picture; libtiff's plain RGBA read starts
        // at the bottom-left. The final 0 tells it to carry on after read errors where it can.
        EXPECT_EQ(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
        TIFFClose(t);
        EXPECT_EQ(w, 30u);
        EXPECT_EQ(h, 20u);
        EXPECT_EQ(photometric, kYCC ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
        Picture got{int(w), int(h), Bytes(size_t(w) * h * 3)};
        // Each raster element packs one pixel into 32 bits; the libtiff macros pick out the
        // samples, and alpha is dropped.
        for (size_t i = 0; i < raster.size(); ++i) {
            got.rgb[3 * i] = uint8_t(TIFFGetR(raster[i]));
            got.rgb[3 * i + 1] = uint8_t(TIFFGetG(raster[i]));
            got.rgb[3 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        }
        if (kYCC)
            EXPECT_GT(zopfmt::test::psnr(got, photo), 25.0);
        else
            EXPECT_EQ(maxDifference(got, photo), 0);
        // Removing the file makes the 32-bit round create its own instead of finding the 24-bit
        // one.
        std::filesystem::remove(path);
    }
    // The other component cannot read what this one wrote.
    auto source = image();
    attachPicture(source.get(), photo);
    auto f = format(kOwnClass);
    const auto path = file("x.tif");
    ASSERT_EQ(f->open(bstr(path).get(), bstr("W").get()), S_OK);
    LONG id = 0;
    ASSERT_EQ(f->writeImage(source.get(), 0, &id), S_OK);
    f->close();
    SHORT status = -1;
    // Status starts at -1, so the 0 expected below must have been written by this call.
    EXPECT_EQ(format(kOtherClass)->isEnableImageFile(bstr(path).get(), &status), S_OK);
    EXPECT_EQ(status, 0);
}

}  // namespace
