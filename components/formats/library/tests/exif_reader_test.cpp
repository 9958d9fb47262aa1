// Exif readers and the information probe: camera-like layouts in both byte orders agree with
// ExifTool, the size and version rules, the thumbnail forms, and damaged structures that must
// give an error and never crash or loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "exif_test_support.h"
#include "tiff_test_support.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/exif_param.h"
#include "zopfmt/exif_tags.h"

namespace zopfmt::test {
namespace {

// Indices into the vector of items. Pointers, next links and the order in the file all name parts
// by these numbers, so a part can lie before the one that points to it. kThumb is the JPEG stream
// of the thumbnail, not an IFD, and kItems is the number of items.
enum Item { kIfd0, kExif, kInterop, kGps, kIfd1, kThumbExif, kThumb, kItems };

// The IFDs of a camera file: 0th with maker and model, an Exif IFD with shooting data, an
// interoperability IFD, a GPS IFD and a 1st IFD with a JPEG thumbnail.
std::vector<TiffItem> cameraItems(const Bytes& thumbnail, const char* version = "0220") {
    // The vector has a place for each Item from the start, since the entries below refer to items
    // by index. kThumbExif is filled too, but nothing points to it until cameraFile adds a
    // pointer.
    std::vector<TiffItem> items(kItems);
    items[kIfd0].entries = {
        asciiValue(kTagMake, "Corvid Optics"),  asciiValue(kTagModel, "CX-100 Mark II"),
        shortValue(kTagOrientation, {6}),       rationalValue(kTagXResolution, 300, 1),
        rationalValue(kTagYResolution, 300, 1), shortValue(kTagResolutionUnit, {2}),
        shortValue(kTagYCbCrPositioning, {2}),  pointerValue(kTagExifPointer, kExif),
        pointerValue(kTagGPSPointer, kGps),
    };
    // The 1st IFD is reached through the next link of the 0th, whereas the Exif and GPS IFDs are
    // reached through pointer tags.
    items[kIfd0].next = kIfd1;
    // Brightness is below zero, which needs the signed rational type. The zoom ratio is 0/0 and
    // has to come through as two numbers, with no division on the way.
    items[kExif].entries = {
        rationalValue(0x829A, 1, 250),
        rationalValue(0x829D, 28, 10),
        undefinedValue(kTagExifVersion, Bytes(version, version + 4)),
        asciiValue(kTagDateTimeOriginal, "2026:11:02 14:05:33"),
        undefinedValue(kTagComponentsConfiguration, {1, 2, 3, 0}),
        srationalValue(0x9203, -253, 100),
        shortValue(0x9207, {5}),
        shortValue(0x9208, {4}),
        shortValue(0x9209, {16}),
        rationalValue(0x920A, 62, 10),
        shortValue(kTagColorSpace, {1}),
        shortValue(0xA402, {1}),
        shortValue(0xA403, {1}),
        rationalValue(0xA404, 0, 0),
        pointerValue(kTagInteroperabilityPointer, kInterop),
    };
    items[kInterop].entries = {asciiValue(0x0001, "R98"),
                               undefinedValue(0x0002, {'0', '1', '0', '0'})};
    items[kGps].entries = {TiffValue{}, asciiValue(0x0001, "S"), asciiValue(0x0003, "W")};
    // The GPS version is four bytes of type BYTE, filled in by hand. It goes first because TIFF
    // wants the entries of an IFD in rising tag order.
    items[kGps].entries[0].tag = 0x0000, items[kGps].entries[0].type = kTiffByte;
    items[kGps].entries[0].count = 4, items[kGps].entries[0].bytes = {2, 3, 0, 0};
    // Compression 6 marks a JPEG thumbnail. Its place and its length are separate tags, so the
    // tests can damage one and leave the other intact.
    items[kIfd1].entries = {
        shortValue(kTagCompression, {6}),
        pointerValue(kTagJPEGInterchangeFormat, kThumb),
        longValue(kTagJPEGInterchangeFormatLength, {thumbnail.size()}),
    };
    items[kThumbExif].entries = {shortValue(0xA217, {2})};
    items[kThumb].blob = thumbnail;
    return items;
}

// How one and the same content is arranged in a file: the order of the parts, the byte order, and
// the JPEG segments wrapped around the TIFF data.
struct Layout {
    const char* name;
    bool bigEndian;
    std::vector<int> order;
    bool valuesFirst;
    bool thumbnailExif;  // the 1st IFD has an Exif IFD of its own
    JpegWrap wrap;
};

// The expected tag values are the same for these layouts. What changes is where the parts lie, so
// a reader that takes offsets to rise, or an IFD to follow the one pointing to it, fails on some
// of them.
const Layout kLayouts[] = {
    {"in tag order, little-endian",
     false,
     {kIfd0, kExif, kInterop, kGps, kIfd1, kThumb},
     false,
     false,
     {}},
    {"Exif IFD first, values before directories, big-endian",
     true,
     {kExif, kInterop, kIfd0, kIfd1, kThumb, kGps},
     true,
     false,
     {}},
    {"thumbnail before the IFDs, 1st-IFD Exif IFD, XMP first, fill bytes, APP2, big-endian",
     true,
     {kThumb, kIfd1, kThumbExif, kGps, kIfd0, kExif, kInterop},
     false,
     true,
     {true, true, 2}},
    {"GPS and 1st IFD before the Exif IFD, little-endian",
     false,
     {kGps, kIfd1, kThumb, kIfd0, kInterop, kExif},
     true,
     true,
     {}},
};

Bytes cameraFile(const Layout& layout, const Picture& picture, const Bytes& thumbnail) {
    auto items = cameraItems(thumbnail);
    for (auto& item : items) item.valuesFirst = layout.valuesFirst;
    std::vector<int> order = layout.order;
    // The pointer needs a target in the file, so kThumbExif is appended when the layout's order
    // does not list it. The last layout takes this path; the third places the IFD itself.
    if (layout.thumbnailExif) {
        items[kIfd1].entries.push_back(pointerValue(kTagExifPointer, kThumbExif));
        if (std::find(order.begin(), order.end(), kThumbExif) == order.end())
            order.push_back(kThumbExif);
    }
    // The pixel dimensions are those of the JPEG frame, so the size comes out the same whether it
    // is taken from the tags or from the frame.
    items[kExif].entries.push_back(longValue(kTagPixelXDimension, {uint64_t(picture.width)}));
    items[kExif].entries.push_back(longValue(kTagPixelYDimension, {uint64_t(picture.height)}));
    const Bytes tiff = buildTiff(items, order, kIfd0, layout.bigEndian);
    return exifJpeg(tiff, plainJpeg(picture), layout.wrap);
}

// An empty text or "-" means there is no value. It becomes -1e99, which none of the expected
// numbers equals, so a missing tag fails its comparison instead of making std::stod throw.
double number(const std::string& text) {
    return text.empty() || text == "-" ? -1e99 : std::stod(text);
}

// Reads each layout in several ways: through the probe, into the parameter record, as decoded
// pictures and tag by tag. The values read tag by tag are kept in local variables and compared
// with ExifTool's at the end, so the expected values there come from an independent reader.
TEST(ExifReader, CameraLayoutsAgreeWithExifTool) {
    const Picture picture = photoPicture(96, 64, 4);
    const Picture thumbPicture = photoPicture(160, 120, 8);
    const Bytes thumbnail = plainJpeg(thumbPicture);
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const Bytes file = cameraFile(layout, picture, thumbnail);
        MemoStream stream;
        load(stream, file);
        Exif_Information info(stream);
        ASSERT_EQ(info.open(), kOk);
        EXPECT_EQ(info.imageKind(), kExifImageJPEG);
        EXPECT_EQ(info.imageWidth(), 96u);
        EXPECT_EQ(info.imageHeight(), 64u);
        EXPECT_EQ(info.thumbnailKind(), kExifThumbnailJPEG);
        EXPECT_EQ(info.thumbnailWidth(), 160u);
        EXPECT_EQ(info.thumbnailHeight(), 120u);
        EXPECT_EQ(info.compReader()->app2Count(), layout.wrap.app2Segments);
        // The 1st IFD has no orientation tag and reports 1, while the 0th IFD says 6. A reader
        // that mixed the two IFDs up would give 6 for both.
        EXPECT_EQ(info.compReader()->thumbnailOrientation(), 1);
        EXPECT_EQ(info.compReader()->imageOrientation(), 6);

        // The record the print set-up takes.
        tagZOP_EXIFPARAM param;
        GetExif22TagData(info.exifSubfile(), &param);
        EXPECT_EQ(param.Flash, 16);
        EXPECT_EQ(param.BrightnessValueNumerator, -253);
        EXPECT_EQ(param.BrightnessValueDenominator, 100);
        EXPECT_EQ(param.LightSource, 4);
        EXPECT_EQ(param.ExposureMode, 1);
        EXPECT_EQ(param.WhiteBalance, 1);
        EXPECT_EQ(param.DigitalZoomRatioDenominator, 0u);

        // Image and thumbnail decode.
        Bytes dib(exifDIBSize(96, 64));
        ASSERT_EQ(info.compReader()->readImageDIB(dib.data(), uint32_t(dib.size())), kOk);
        EXPECT_GT(psnr(fromDIB(dib.data() + 40, 96, 64), picture), 26.0);
        Bytes thumbDib(exifDIBSize(160, 120));
        ASSERT_EQ(info.reader()->readThumbnail(thumbDib.data(), uint32_t(thumbDib.size())), kOk);
        EXPECT_GT(psnr(fromDIB(thumbDib.data() + 40, 160, 120), thumbPicture), 26.0);
        // This read hands out the stored JPEG stream of the thumbnail undecoded, so here the bytes
        // must be equal.
        Bytes copied(thumbnail.size());
        ASSERT_EQ(info.reader()->getCompThumbnail(copied.data(), uint32_t(copied.size())), kOk);
        EXPECT_EQ(copied, thumbnail);

        char make[64], model[64], date[32];
        int16_t orientation = 0, flash = 0, metering = 0, light = 0;
        int32_t n = 0, d = 0, bn = 0, bd = 0, fn = 0, fd = 0, ln = 0, ld = 0;
        uint8_t version[4];
        ASSERT_EQ(info.imageMake(make, sizeof make), kOk);
        ASSERT_EQ(info.imageModel(model, sizeof model), kOk);
        ASSERT_EQ(info.imageDateTimeOriginal(date, sizeof date), kOk);
        ASSERT_EQ(info.imageOrientation(orientation), kOk);
        ASSERT_EQ(info.imageFlash(flash), kOk);
        ASSERT_EQ(info.imageMeteringMode(metering), kOk);
        ASSERT_EQ(info.imageLightSource(light), kOk);
        ASSERT_EQ(info.imageExposureTime(n, d), kOk);
        ASSERT_EQ(info.imageBrightnessValue(bn, bd), kOk);
        ASSERT_EQ(info.imageFNumber(fn, fd), kOk);
        ASSERT_EQ(info.imageFocalLength(ln, ld), kOk);
        ASSERT_EQ(info.imageExifVersion(version, 4), kOk);

        if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
        ScratchDir dir;
        // The group in front of each name says which IFD the value must come from. That matters
        // because some layouts have a second Exif IFD under the 1st IFD.
        auto v =
            exiftool(dir, file,
                     {"IFD0:Make", "IFD0:Model", "IFD0:Orientation", "ExifIFD:DateTimeOriginal",
                      "ExifIFD:Flash", "ExifIFD:MeteringMode", "ExifIFD:LightSource",
                      "ExifIFD:ExposureTime", "ExifIFD:FNumber", "ExifIFD:BrightnessValue",
                      "ExifIFD:FocalLength", "ExifIFD:ExifVersion", "ExifIFD:ExifImageWidth",
                      "IFD1:ThumbnailLength", "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"});
        EXPECT_EQ(v["IFD0:Make"], make);
        EXPECT_EQ(v["IFD0:Model"], model);
        EXPECT_EQ(v["ExifIFD:DateTimeOriginal"], date);
        EXPECT_EQ(number(v["IFD0:Orientation"]), orientation);
        EXPECT_EQ(number(v["ExifIFD:Flash"]), flash);
        EXPECT_EQ(number(v["ExifIFD:MeteringMode"]), metering);
        EXPECT_EQ(number(v["ExifIFD:LightSource"]), light);
        // Ratios are compared as quotients, since the tool's output is read as one decimal number:
        // 1/250 has to match 0.004 and 28/10 has to match 2.8.
        EXPECT_NEAR(number(v["ExifIFD:ExposureTime"]), double(n) / d, 1e-9);
        EXPECT_NEAR(number(v["ExifIFD:FNumber"]), double(fn) / fd, 1e-9);
        EXPECT_NEAR(number(v["ExifIFD:BrightnessValue"]), double(bn) / bd, 1e-9);
        EXPECT_NEAR(number(v["ExifIFD:FocalLength"]), double(ln) / ld, 1e-9);
        EXPECT_EQ(v["ExifIFD:ExifVersion"], std::string(version, version + 4));
        EXPECT_EQ(number(v["ExifIFD:ExifImageWidth"]), info.imageWidth());
        EXPECT_EQ(number(v["IFD1:ThumbnailLength"]), info.thumbnailByteCount());
        EXPECT_EQ(v["InteropIFD:InteropIndex"], "R98");
        EXPECT_EQ(v["GPS:GPSLatitudeRef"], "S");
    }
}

// A camera file with one change to its IFDs.
Bytes variant(void (*change)(std::vector<TiffItem>&), int width = 48, int height = 32) {
    // The change is applied to the complete items before buildTiff lays them out, so it can
    // remove, add or redirect entries by item index without knowing offsets. Being a plain
    // function pointer, it takes lambdas without captures. The default picture of 48 x 32 is the
    // size other tests expect when they allocate buffers for these files.
    const Bytes thumbnail = plainJpeg(photoPicture(16, 16, 2));
    auto items = cameraItems(thumbnail);
    change(items);
    const Bytes tiff =
        buildTiff(items, {kIfd0, kExif, kInterop, kGps, kIfd1, kThumb}, kIfd0, false);
    return exifJpeg(tiff, plainJpeg(photoPicture(width, height, 3)));
}

// Erases each entry with the tag and does nothing if there is none. Callers use it before adding a
// replacement, as the IFD would otherwise hold the tag twice and the reader might find the old
// one.
void removeTag(TiffItem& item, uint16_t tag) {
    std::erase_if(item.entries, [tag](const TiffValue& v) { return v.tag == tag; });
}

void setVersion(std::vector<TiffItem>& items, const char* version) {
    // The version is four characters without a terminating zero, so exactly four bytes of the
    // string are stored.
    removeTag(items[kExif], kTagExifVersion);
    items[kExif].entries.push_back(undefinedValue(kTagExifVersion, Bytes(version, version + 4)));
}

// The reader and the probe report the same file differently: kNotExif becomes kJpegWithoutExif,
// kExifVersion becomes kUnsupported, and a thumbnail that is too large lets the reader open while
// the probe fails.
struct OpenCase {
    const char* name;
    void (*change)(std::vector<TiffItem>&);
    ZopResult compOpen;
    ZopResult infoOpen;
};

TEST(ExifReader, OpenResults) {
    static const OpenCase kCases[] = {
        {"no ExifVersion", [](auto& i) { removeTag(i[kExif], kTagExifVersion); }, kNotExif,
         kJpegWithoutExif},
        {"version 0110", [](auto& i) { setVersion(i, "0110"); }, kOk, kOk},
        {"version 0300", [](auto& i) { setVersion(i, "0300"); }, kExifVersion, kUnsupported},
        {"no Exif IFD pointer", [](auto& i) { removeTag(i[kIfd0], kTagExifPointer); }, kNotExif,
         kJpegWithoutExif},
        {"thumbnail length 70000",
         [](auto& i) {
             // The length field of a JPEG segment has 16 bits, so a segment ends within 65535
             // bytes and a thumbnail of 70000 cannot lie inside the one that carries the Exif
             // data.
             removeTag(i[kIfd1], kTagJPEGInterchangeFormatLength);
             i[kIfd1].entries.push_back(longValue(kTagJPEGInterchangeFormatLength, {70000}));
         },
         kOk, kThumbnailTooLarge},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = variant(c.change);
        MemoStream stream;
        load(stream, file);
        Exif_CompReader reader(stream);
        EXPECT_EQ(reader.open(), c.compOpen);
        // The main image is still usable, so the reader opens. The thumbnail then counts as 0 x 0,
        // and fetching its bytes gives the code that the probe reports on opening.
        if (c.compOpen == kOk && c.infoOpen == kThumbnailTooLarge) {
            EXPECT_EQ(reader.thumbnailWidth(), 0u);
            EXPECT_EQ(reader.thumbnailHeight(), 0u);
            uint8_t buffer[16];
            EXPECT_EQ(reader.getCompThumbnail(buffer, sizeof buffer), kThumbnailTooLarge);
        }
        Exif_Information info(stream);
        EXPECT_EQ(info.open(), c.infoOpen);
    }
    // A JPEG file without any APP1 segment, and a TIFF file without an Exif IFD.
    MemoStream plain;
    // The picture is not passed through exifJpeg, so there is no Exif data for the probe to find
    // and the JPEG form of the error is expected.
    load(plain, plainJpeg(photoPicture(16, 16)));
    Exif_Information jpegInfo(plain);
    EXPECT_EQ(jpegInfo.open(), kJpegWithoutExif);
    std::vector<TiffItem> tiffItems(1);
    tiffItems[0].entries = {shortValue(kTagImageWidth, {4}), shortValue(kTagImageLength, {4})};
    MemoStream tiff;
    load(tiff, buildTiff(tiffItems, {0}, 0, false));
    Exif_Information tiffInfo(tiff);
    EXPECT_EQ(tiffInfo.open(), kTiffWithoutExif);
}

// The size in the tags is used if it fits into the frame of 160 x 120. 157 x 115 does. 170 x 115
// is too wide, and then both numbers come from the frame: the height is 120, although 115 alone
// would fit.
TEST(ExifReader, ImageSizeComesFromPixelDimensionsWithinTheFrame) {
    struct Case {
        uint64_t x, y;
        uint32_t width, height;
    };
    static const Case kCases[] = {{157, 115, 157, 115}, {170, 115, 160, 120}, {160, 120, 160, 120}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.x);
        const Bytes thumbnail = plainJpeg(photoPicture(16, 16, 2));
        auto items = cameraItems(thumbnail);
        // One dimension is stored as LONG and the other as SHORT, and both types have to be read.
        items[kExif].entries.push_back(longValue(kTagPixelXDimension, {c.x}));
        items[kExif].entries.push_back(shortValue(kTagPixelYDimension, {c.y}));
        const Picture picture = photoPicture(160, 120, 6);
        const Bytes file =
            exifJpeg(buildTiff(items, {kIfd0, kExif, kInterop, kGps, kIfd1, kThumb}, kIfd0, true),
                     plainJpeg(picture));
        MemoStream stream;
        load(stream, file);
        Exif_CompReader reader(stream);
        ASSERT_EQ(reader.open(), kOk);
        EXPECT_EQ(reader.imageWidth(), c.width);
        EXPECT_EQ(reader.imageHeight(), c.height);
        // These give the tags as stored, whatever size is in use: 170 is reported here even though
        // the image width is then 160.
        EXPECT_EQ(reader.pixelXDimension(), int32_t(c.x));
        EXPECT_EQ(reader.pixelYDimension(), int32_t(c.y));
        // While the size flag is 1 the frame gives the size.
        reader.setSizeFlag(1);
        EXPECT_EQ(reader.sizeFlag(), 1);
        EXPECT_EQ(reader.imageWidth(), 160u);
        EXPECT_EQ(reader.imageHeight(), 120u);
        // Back to 0, so that the decoding below follows the pixel dimensions again.
        reader.setSizeFlag(0);
        // The buffer is sized by the frame height; one byte less is refused untouched.
        const uint32_t size = uint32_t(exifDIBSize(c.width, 120));
        // The fill pattern would show any write by the refused call. In the first case the buffer
        // needs room for 157 x 120, while the header written afterwards gives 115 rows.
        Bytes dib(size, 0xAB);
        EXPECT_EQ(reader.readImageDIB(dib.data(), size - 1), kBadArgument);
        EXPECT_EQ(dib, Bytes(size, 0xAB));
        ASSERT_EQ(reader.readImageDIB(dib.data(), size), kOk);
        ZopBitmapHeader header;
        std::memcpy(&header, dib.data(), sizeof header);
        EXPECT_EQ(uint32_t(header.width), c.width);
        EXPECT_EQ(uint32_t(header.height), c.height);
    }
}

TEST(ExifReader, PixelDimensionsAndSizeFlag) {
    const Bytes thumbnail = plainJpeg(photoPicture(16, 16, 2));
    auto items = cameraItems(thumbnail);
    // The tag should have one value. With two it is treated like a missing one: the dimension
    // reads -1.
    items[kExif].entries.push_back(longValue(kTagPixelXDimension, {160, 2}));  // count 2
    const std::vector<int> order = {kIfd0, kExif, kInterop, kGps, kIfd1, kThumb};
    const Bytes tiff = buildTiff(items, order, kIfd0, false);
    const Bytes file = exifJpeg(tiff, plainJpeg(photoPicture(160, 120, 6)), {true, false, 0});
    MemoStream stream;
    load(stream, file);
    Exif_CompReader reader(stream);
    EXPECT_EQ(reader.pixelXDimension(), -1);  // no Exif IFD before open
    EXPECT_EQ(reader.frameWidth(), 0);
    // Set before the open to show that the flag does not carry over into a newly opened file.
    reader.setSizeFlag(1);
    ASSERT_EQ(reader.open(), kOk);
    EXPECT_EQ(reader.sizeFlag(), 0);  // open clears the flag
    EXPECT_EQ(reader.pixelXDimension(), -1);
    EXPECT_EQ(reader.pixelYDimension(), -1);  // absent
    EXPECT_EQ(reader.frameWidth(), 160);
    EXPECT_EQ(reader.frameHeight(), 120);
    // The frame belongs to the open file, so after closing its width is 0 again, as it was before
    // the open.
    reader.close();
    EXPECT_EQ(reader.frameWidth(), 0);
}

// Opening does not judge the YCbCr description: each case opens, and the fault shows when the
// parameters are read. order0 is the first component code less one, so a configuration starting
// with 1 gives 0 and one starting with 3 gives 2.
TEST(ExifReader, YCbCrDescriptionChecks) {
    struct Case {
        const char* name;
        void (*change)(std::vector<TiffItem>&);
        ZopResult params;
        uint8_t order0;
    };
    static const Case kCases[] = {
        {"1, 2, 3, 0", [](auto&) {}, kOk, 0},
        {"3, 1, 2, 0",
         [](auto& i) {
             removeTag(i[kExif], kTagComponentsConfiguration);
             i[kExif].entries.push_back(undefinedValue(kTagComponentsConfiguration, {3, 1, 2, 0}));
         },
         kOk, 2},
        {"RGB 4, 5, 6, 0",
         [](auto& i) {
             removeTag(i[kExif], kTagComponentsConfiguration);
             i[kExif].entries.push_back(undefinedValue(kTagComponentsConfiguration, {4, 5, 6, 0}));
         },
         kUnsupported, 0},
        {"no YCbCrPositioning", [](auto& i) { removeTag(i[kIfd0], kTagYCbCrPositioning); },
         kTagAbsent, 0},
        {"resolution unit 7",
         [](auto& i) {
             // TIFF defines resolution units 1 to 3. The decoding does not need the unit, yet a
             // value outside that range makes the whole description invalid.
             removeTag(i[kIfd0], kTagResolutionUnit);
             i[kIfd0].entries.push_back(shortValue(kTagResolutionUnit, {7}));
         },
         kSubfileData, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoStream stream;
        load(stream, variant(c.change));
        Exif_CompReader reader(stream);
        ASSERT_EQ(reader.open(), kOk);
        uint8_t order[4];
        Image_Rational coefficients[3];
        uint16_t positioning = 0;
        ASSERT_EQ(reader.readParams(order, coefficients, positioning), c.params);
        // kOk is zero, so any other result leads here. Decoding needs the same description and
        // therefore has to stop with the same code.
        if (c.params) {
            Bytes dib(exifDIBSize(48, 32));
            EXPECT_EQ(reader.readImageDIB(dib.data(), uint32_t(dib.size())), c.params);
            continue;
        }
        EXPECT_EQ(order[0], c.order0);
        EXPECT_EQ(positioning, 2);
        // The file has no YCbCrCoefficients tag, so the default weights are given, 587/1000 for
        // green.
        EXPECT_EQ(coefficients[1], (Image_Rational{587, 1000}));
    }
}

// An uncompressed Exif file: a TIFF file with an RGB strip image and an RGB strip thumbnail.
Bytes uncompressedFile(const Picture& picture, const Picture& thumb, bool withThumbnail) {
    enum { kU0, kUExif, kUStrip, kU1, kUThumb, kUCount };
    std::vector<TiffItem> items(kUCount);
    // The same entries describe the image and the thumbnail; only the picture and the strip they
    // point to differ. One strip holds the whole picture, so RowsPerStrip is its height and the
    // byte count is width * height * 3.
    const auto stripEntries = [](const Picture& p, int strip) {
        return std::vector<TiffValue>{
            shortValue(kTagImageWidth, {uint64_t(p.width)}),
            shortValue(kTagImageLength, {uint64_t(p.height)}),
            shortValue(kTagBitsPerSample, {8, 8, 8}),
            shortValue(kTagCompression, {1}),
            shortValue(kTagPhotometric, {2}),
            pointerValue(kTagStripOffsets, strip),
            shortValue(kTagSamplesPerPixel, {3}),
            longValue(kTagRowsPerStrip, {uint64_t(p.height)}),
            longValue(kTagStripByteCounts, {p.rgb.size()}),
            rationalValue(kTagXResolution, 72, 1),
            rationalValue(kTagYResolution, 72, 1),
            shortValue(kTagResolutionUnit, {2}),
        };
    };
    items[kU0].entries = stripEntries(picture, kUStrip);
    items[kU0].entries.push_back(pointerValue(kTagExifPointer, kUExif));
    items[kUExif].entries = {undefinedValue(kTagExifVersion, {'0', '2', '1', '0'}),
                             shortValue(0x9209, {1})};
    items[kUStrip].blob = picture.rgb;
    items[kU1].entries = stripEntries(thumb, kUThumb);
    items[kUThumb].blob = thumb.rgb;
    // The 1st IFD and its strip are written in either case. Without this link no chain leads to
    // them, so the reader must behave as if there were no thumbnail.
    if (withThumbnail) items[kU0].next = kU1;
    return buildTiff(items, {kU0, kUExif, kUStrip, kU1, kUThumb}, kU0, true);
}

TEST(ExifReader, UncompressedRGBFile) {
    const Picture picture = photoPicture(40, 20, 9), thumb = photoPicture(160, 120, 10);
    MemoStream stream;
    load(stream, uncompressedFile(picture, thumb, true));
    Exif_Information info(stream);
    ASSERT_EQ(info.open(), kOk);
    EXPECT_EQ(info.imageKind(), kExifImageRGBChunky);
    EXPECT_EQ(info.thumbnailKind(), kExifThumbnailRGBChunky);
    EXPECT_EQ(info.thumbnailWidth(), 160u);
    EXPECT_EQ(info.thumbnailHeight(), 120u);
    Exif_UncompReader* reader = info.uncompReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->hasRGB());
    Bytes dib(exifDIBSize(40, 20));
    ASSERT_EQ(reader->readImageDIB(dib.data(), uint32_t(dib.size())), kOk);
    // Nothing was compressed, so the pixels must come back exactly, only turned from the DIB's
    // arrangement into R, G, B.
    EXPECT_EQ(fromDIB(dib.data() + 40, 40, 20).rgb, picture.rgb);
    Image_RGB* lines = nullptr;
    // Reads by lines go on where the last one ended: of the 20 rows the first call takes 16 and
    // the second gets the 4 that are left. Each call hands over a new image, which the caller has
    // to delete.
    ASSERT_EQ(reader->readRGBLines(lines, 16), kOk);
    std::unique_ptr<Image_RGB> first(lines);
    EXPECT_EQ(first->height(), 16);
    ASSERT_EQ(reader->readRGBLines(lines, 16), kOk);
    std::unique_ptr<Image_RGB> second(lines);
    EXPECT_EQ(second->height(), 4);
    // The second piece starts at row 16 and has 4 rows of 40 pixels with 3 bytes each.
    EXPECT_EQ(std::memcmp(second->pixels(), picture.pixel(0, 16), 4 * 40 * 3), 0);
    Image_RGB* rgbThumb = nullptr;
    ASSERT_EQ(reader->readThumbnail(rgbThumb), kOk);
    std::unique_ptr<Image_RGB> t(rgbThumb);
    EXPECT_EQ(std::memcmp(t->pixels(), thumb.rgb.data(), thumb.rgb.size()), 0);
    Image_YCC* yccThumb = nullptr;
    // The argument 2 asks for chroma halved in both directions. It is made here from an RGB
    // thumbnail, and the result is marked as centred.
    ASSERT_EQ(reader->readThumbnail(yccThumb, 2), kOk);
    std::unique_ptr<Image_YCC> y(yccThumb);
    EXPECT_EQ(y->horizontalFactor(), 2);
    EXPECT_EQ(y->verticalFactor(), 2);
    EXPECT_EQ(y->positioning(), 1);

    // Without a 1st IFD the thumbnail reads give 0 and leave the buffer alone.
    MemoStream bare;
    load(bare, uncompressedFile(picture, thumb, false));
    Exif_UncompReader plain(bare);
    ASSERT_EQ(plain.open(), kOk);
    Bytes untouched(64, 0x5A);
    EXPECT_EQ(plain.readThumbnail(untouched.data(), uint32_t(untouched.size())), kOk);
    EXPECT_EQ(untouched, Bytes(64, 0x5A));
    EXPECT_EQ(plain.thumbnailWidth(), 0u);
}

// ---- uncompressed YCbCr ----

// Planes of a known YCbCr picture whose colours never clip: luma varies per pixel, chroma per
// unit (or per unit row only, so that chroma interpolated along a row stays the same).
struct Planes {
    // Width and height count luma samples and must be multiples of hf and vf, as the numbers of
    // chroma samples are plain quotients.
    int width = 0, height = 0, hf = 1, vf = 1;
    Bytes y, cb, cr;
    int chromaWidth() const { return width / hf; }
};

Planes knownPlanes(int width, int height, int hf, int vf, bool chromaByRow = false) {
    // Luma runs from 60 to 195 and chroma from 98 to 158, at most 30 away from neutral. The
    // largest swing is blue with 1.772 * 30 = 53.2, giving 6.8 to 248.2, so no colour is clamped
    // and a wrong sample cannot hide behind a limit. The BT.709 factor for blue, 1.8556, gives
    // 55.7 and stays inside as well.
    Planes p{width, height, hf, vf, {}, {}, {}};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            p.y.push_back(uint8_t(60 + (c * 37 + r * 23 + c * r % 17 * 3) % 136));
    for (int v = 0; v < height / vf; ++v) {
        for (int u = 0; u < width / hf; ++u) {
            // With the column term gone, all samples of a chroma row are equal. Interpolating
            // along the row then returns the same value wherever the samples are taken to sit.
            const int k = chromaByRow ? 0 : u;
            p.cb.push_back(uint8_t(98 + (k * 29 + v * 13) % 61));
            p.cr.push_back(uint8_t(98 + (k * 17 + v * 31) % 61));
        }
    }
    return p;
}

// The data units in file order: the luma of a unit row by row, then Cb, then Cr.
Bytes dataUnits(const Planes& p) {
    // In 2 x 2 units, for example, six bytes follow each other: two luma samples of the upper row,
    // two of the lower, then Cb and Cr. A 2 x 1 unit has four bytes and a 1 x 1 unit three.
    Bytes out;
    for (int v = 0; v < p.height / p.vf; ++v) {
        for (int u = 0; u < p.chromaWidth(); ++u) {
            for (int dy = 0; dy < p.vf; ++dy)
                for (int dx = 0; dx < p.hf; ++dx)
                    out.push_back(p.y[size_t(v * p.vf + dy) * p.width + u * p.hf + dx]);
            out.push_back(p.cb[size_t(v) * p.chromaWidth() + u]);
            out.push_back(p.cr[size_t(v) * p.chromaWidth() + u]);
        }
    }
    return out;
}

// The picture the planes stand for, each pixel taking the chroma of its own unit, with the luma
// weights kr, kg, kb.
Picture expectedPicture(const Planes& p, double kr = 0.299, double kb = 0.114) {
    Picture out{p.width, p.height, Bytes(size_t(p.width) * p.height * 3)};
    const auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) {
            // Chroma is repeated over its unit and not interpolated: with 2 x 2 units the pixels
            // of rows 2 and 3, columns 4 and 5 share sample 2 of chroma row 1.
            const size_t k = size_t(r / p.vf) * p.chromaWidth() + c / p.hf;
            const double y = p.y[size_t(r) * p.width + c], cb = p.cb[k] - 128.0,
                         cr = p.cr[k] - 128.0;
            // Red and blue follow from their differences to the luma. Green is then what remains
            // of y = kr R + kg G + kb B, with kg taken as 1 - kr - kb. The unrounded red and blue
            // go into it, so each channel is rounded just once.
            const double red = y + 2 * (1 - kr) * cr, blue = y + 2 * (1 - kb) * cb;
            uint8_t* px = out.rgb.data() + 3 * (size_t(r) * p.width + c);
            px[0] = clamp(red);
            px[1] = clamp((y - kr * red - kb * blue) / (1 - kr - kb));
            px[2] = clamp(blue);
        }
    }
    return out;
}

// Describes one test file for yccItems. Rows per strip must be a multiple of the image's vertical
// factor, since a strip is made of whole rows of units. A thumbnail of width 0 means that the file
// has none.
struct YCCFile {
    Planes image;
    uint16_t positioning = 1;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    bool bt709 = false;         // YCbCrCoefficients 2126, 7152, 722 (/ 10000)
    bool bigEndian = false;
    Planes thumbnail;  // a 2 x 1 strip thumbnail when it has a width
};

// The strips come first so that the image strip starts at offset 8, right behind the TIFF header.
// That lets yccItems write strip offsets as plain numbers, which a test can then replace with
// damaged ones. The lists given to buildTiff must keep this order.
enum YItem { kYStrips, kYThumbStrip, kY0, kYExif, kY1, kYItems };

// The IFDs of an uncompressed YCbCr Exif file; the strips lie first, from offset 8.
std::vector<TiffItem> yccItems(const YCCFile& f) {
    std::vector<TiffItem> items(kYItems);
    const auto stripEntries = [](const Planes& p, uint32_t rowsPerStrip, uint32_t base) {
        // The bytes of one row of units: a picture 24 wide in 2 x 2 units has 12 units of 4 + 2
        // bytes, so 72.
        const uint32_t unitRow = uint32_t(p.chromaWidth() * (p.hf * p.vf + 2));
        const uint32_t rows = rowsPerStrip ? rowsPerStrip : uint32_t(p.height);
        std::vector<uint64_t> offsets, counts;
        // For 10 rows in strips of 4 with 2 x 2 units, the offsets are 8, 152 and 296. The byte
        // counts are 144, 144 and 72, as the last strip has just 2 rows.
        for (uint32_t r = 0; r < uint32_t(p.height); r += rows) {
            offsets.push_back(base + r / p.vf * unitRow);
            counts.push_back(std::min<uint32_t>(rows, p.height - r) / p.vf * unitRow);
        }
        return std::vector<TiffValue>{
            shortValue(kTagImageWidth, {uint64_t(p.width)}),
            shortValue(kTagImageLength, {uint64_t(p.height)}),
            shortValue(kTagBitsPerSample, {8, 8, 8}),
            shortValue(kTagCompression, {1}),
            shortValue(kTagPhotometric, {6}),
            longValue(kTagStripOffsets, offsets),
            shortValue(kTagSamplesPerPixel, {3}),
            longValue(kTagRowsPerStrip, {rows}),
            longValue(kTagStripByteCounts, counts),
            rationalValue(kTagXResolution, 72, 1),
            rationalValue(kTagYResolution, 72, 1),
            shortValue(kTagResolutionUnit, {2}),
            shortValue(kTagYCbCrSubSampling, {uint64_t(p.hf), uint64_t(p.vf)}),
        };
    };
    const Bytes units = dataUnits(f.image);
    items[kYStrips].blob = units;
    items[kY0].entries = stripEntries(f.image, f.rowsPerStrip, 8);
    items[kY0].entries.push_back(shortValue(kTagYCbCrPositioning, {f.positioning}));
    if (f.bt709) {
        // rationalValue makes a single ratio, so count and numbers are replaced here. Each number
        // packs the numerator into the upper 32 bits and the denominator into the lower.
        TiffValue c = rationalValue(kTagYCbCrCoefficients, 2126, 10000);
        c.count = 3;
        c.numbers = {2126ull << 32 | 10000, 7152ull << 32 | 10000, 722ull << 32 | 10000};
        items[kY0].entries.push_back(c);
    }
    items[kY0].entries.push_back(pointerValue(kTagExifPointer, kYExif));
    items[kYExif].entries = {undefinedValue(kTagExifVersion, {'0', '2', '2', '0'})};
    if (f.thumbnail.width) {
        items[kYThumbStrip].blob = dataUnits(f.thumbnail);
        // The thumbnail strip follows the image strip at the next even offset, which has to agree
        // with where buildTiff places it. An image strip of 480 bytes ends at 488 and the
        // thumbnail starts there; one of 75 bytes ends at 83, and the thumbnail would start at 84.
        items[kY1].entries = stripEntries(f.thumbnail, 0, (8 + uint32_t(units.size()) + 1) & ~1u);
        items[kY0].next = kY1;
    }
    // Positioning, coefficients and the Exif pointer were appended after the strip entries, but
    // TIFF wants the entries of an IFD in rising tag order.
    std::sort(items[kY0].entries.begin(), items[kY0].entries.end(),
              [](const TiffValue& a, const TiffValue& b) { return a.tag < b.tag; });
    return items;
}

Bytes yccFile(const YCCFile& f, void (*change)(std::vector<TiffItem>&) = nullptr) {
    auto items = yccItems(f);
    if (change) change(items);
    // Without a thumbnail its strip and IFD are empty items, so they are left out of the file.
    if (!f.thumbnail.width) return buildTiff(items, {kYStrips, kY0, kYExif}, kY0, f.bigEndian);
    return buildTiff(items, {kYStrips, kYThumbStrip, kY0, kYExif, kY1}, kY0, f.bigEndian);
}

Picture dibPicture(const Bytes& dib, int width, int height) {
    return fromDIB(dib.data() + 40, width, height);
}

Bytes plane(const uint8_t* p, size_t n) {
    return Bytes(p, p + n);
}

// Each file is read as a DIB, as RGB and as YCbCr, and once more by libtiff. The expected picture
// is computed from the known planes, so neither reader is the measure for the other.
TEST(ExifReader, UncompressedYCbCrFilesReadPixelCorrect) {
    struct Case {
        const char* name;
        int hf, vf;
        uint16_t positioning;
        uint32_t rowsPerStrip;
        bool bt709, bigEndian;
    };
    static const Case kCases[] = {
        {"2x1 centred, one strip", 2, 1, 1, 0, false, false},
        {"2x2 centred, strips of 4 rows (the last of 2), big-endian", 2, 2, 1, 4, false, true},
        {"1x1, strips of 3 rows", 1, 1, 2, 3, false, false},
        {"2x1 centred, BT.709 weights from the file, strips of 5 rows", 2, 1, 1, 5, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        YCCFile f;
        // 10 rows make three strips of 4, 4 and 2 rows, four of 3, 3, 3 and 1, or two of 5,
        // depending on the case, so short last strips are read as well.
        f.image = knownPlanes(24, 10, c.hf, c.vf);
        f.positioning = c.positioning;
        f.rowsPerStrip = c.rowsPerStrip;
        f.bt709 = c.bt709;
        f.bigEndian = c.bigEndian;
        const Bytes file = yccFile(f);
        const Picture expected =
            c.bt709 ? expectedPicture(f.image, 0.2126, 0.0722) : expectedPicture(f.image);
        MemoStream stream;
        load(stream, file);
        Exif_Information info(stream);
        ASSERT_EQ(info.open(), kOk);
        EXPECT_EQ(info.imageKind(), kExifImageYCC);
        EXPECT_EQ(info.horizontalSubsampling(), c.hf);
        EXPECT_EQ(info.verticalSubsampling(), c.vf);
        Exif_UncompReader* reader = info.uncompReader();
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(reader->hasYCC());

        Bytes dib(exifDIBSize(24, 10));
        ASSERT_EQ(reader->readImageDIB(dib.data(), uint32_t(dib.size())), kOk);
        // One step of difference is allowed for rounding in the colour conversion. The planes
        // below are only unpacked from their units and must match exactly.
        EXPECT_LE(maxDifference(dibPicture(dib, 24, 10), expected), 1);
        Image_RGB* rgb = nullptr;
        ASSERT_EQ(reader->readRGB(rgb), kOk);
        std::unique_ptr<Image_RGB> ownedRGB(rgb);
        // The DIB and the RGB image come from the same samples and weights, so no difference
        // between them is allowed.
        EXPECT_EQ(plane(rgb->pixels(), 24 * 10 * 3), dibPicture(dib, 24, 10).rgb);
        Image_YCC* ycc = nullptr;
        ASSERT_EQ(reader->readYCC(ycc), kOk);
        std::unique_ptr<Image_YCC> owned(ycc);
        EXPECT_EQ(ycc->horizontalFactor(), c.hf);
        EXPECT_EQ(ycc->verticalFactor(), c.vf);
        EXPECT_EQ(ycc->positioning(), c.positioning);
        EXPECT_EQ(plane(ycc->yPlane(), f.image.y.size()), f.image.y);
        EXPECT_EQ(plane(ycc->cbPlane(), f.image.cb.size()), f.image.cb);
        EXPECT_EQ(plane(ycc->crPlane(), f.image.cr.size()), f.image.cr);

        // libtiff reads the same file to the same picture.
        ScratchDir dir;
        writeFile(dir.path("ycc.tif"), file);
        // libtiff converts with its own arithmetic and rounding, hence a slightly wider margin.
        EXPECT_LE(maxDifference(libtiffRGBA(dir.path("ycc.tif")), expected), 2);
    }
}

// Reads the picture piece by piece with changing counts. The reader keeps the position between
// calls, so each step depends on those before it and their order matters.
TEST(ExifReader, YCbCrLinesByRange) {
    YCCFile f;
    f.image = knownPlanes(24, 10, 2, 2);
    f.rowsPerStrip = 4;
    MemoStream stream;
    load(stream, yccFile(f));
    Exif_UncompReader reader(stream);
    ASSERT_EQ(reader.open(), kOk);
    struct Step {
        uint32_t count;
        ZopResult result;
        int firstRow, rows;  // of the picture, on success
    };
    // Counts are cut to whole unit rows and to the rows left; after the last row, and after a
    // refused call, the next read starts at the top.
    static const Step kSteps[] = {
        {3, kOk, 0, 2},          {5, kOk, 2, 4}, {16, kOk, 6, 4}, {2, kOk, 0, 2},
        {1, kBadArgument, 0, 0}, {4, kOk, 0, 4}, {6, kOk, 4, 6},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(testing::Message() << "count " << s.count << " from row " << s.firstRow);
        Image_YCC* lines = nullptr;
        ASSERT_EQ(reader.readYCCLines(lines, s.count), s.result);
        if (s.result) {
            EXPECT_EQ(lines, nullptr);
            continue;
        }
        std::unique_ptr<Image_YCC> owned(lines);
        ASSERT_EQ(lines->height(), s.rows);
        EXPECT_EQ(plane(lines->yPlane(), size_t(s.rows) * 24),
                  plane(f.image.y.data() + size_t(s.firstRow) * 24, size_t(s.rows) * 24));
        // Chroma has half the rows and 12 samples a row: a piece starting at picture row 6 starts
        // at chroma row 3, sample 36.
        EXPECT_EQ(plane(lines->crPlane(), size_t(s.rows) / 2 * 12),
                  plane(f.image.cr.data() + size_t(s.firstRow) / 2 * 12, size_t(s.rows) / 2 * 12));
    }
    // A whole read in the middle of a line-wise one still reads the whole picture.
    Image_YCC* lines = nullptr;
    ASSERT_EQ(reader.readYCCLines(lines, 4), kOk);
    delete lines;
    Bytes dib(exifDIBSize(24, 10));
    ASSERT_EQ(reader.readImageDIB(dib.data(), uint32_t(dib.size())), kOk);
    EXPECT_LE(maxDifference(dibPicture(dib, 24, 10), expectedPicture(f.image)), 1);
    // The piece read before the whole picture had ended at row 4. All 10 rows come now, so the
    // whole read has put the position back to the top.
    ASSERT_EQ(reader.readYCCLines(lines, 16), kOk);
    std::unique_ptr<Image_YCC> owned(lines);
    EXPECT_EQ(lines->height(), 10);
}

TEST(ExifReader, YCbCrStripThumbnails) {
    YCCFile f;
    f.image = knownPlanes(24, 10, 2, 1);
    // Chroma that changes only from row to row reads the same centred or co-sited.
    f.thumbnail = knownPlanes(16, 12, 2, 1, true);
    MemoStream stream;
    load(stream, yccFile(f));
    Exif_Information info(stream);
    ASSERT_EQ(info.open(), kOk);
    EXPECT_EQ(info.thumbnailKind(), kExifThumbnailYCC);
    EXPECT_EQ(info.thumbnailWidth(), 16u);
    EXPECT_EQ(info.thumbnailHeight(), 12u);
    Exif_Reader* reader = info.reader();
    const Picture expected = expectedPicture(f.thumbnail);

    Bytes dib(exifDIBSize(16, 12));
    ASSERT_EQ(reader->readThumbnail(dib.data(), uint32_t(dib.size())), kOk);
    EXPECT_LE(maxDifference(dibPicture(dib, 16, 12), expected), 1);
    // The record describes memory the test owns: 16 pixels of 4 bytes make 64 bytes a row, with
    // three components of 8 bits in each pixel.
    Bytes pixels(16 * 12 * 4);
    Exif_PixMap record{};
    record.baseAddr = pixels.data();
    record.rowBytes = 16 * 4;
    record.pixelType = 16, record.pixelSize = 32, record.cmpCount = 3, record.cmpSize = 8;
    ASSERT_EQ(reader->readThumbnail(record), kOk);
    Picture fromPixMap{16, 12, {}};
    // The colours are in bytes 1 to 3 of a pixel; byte 0 carries none and is skipped.
    for (size_t i = 0; i < pixels.size(); i += 4)
        fromPixMap.rgb.insert(fromPixMap.rgb.end(), {pixels[i + 1], pixels[i + 2], pixels[i + 3]});
    EXPECT_LE(maxDifference(fromPixMap, expected), 1);
    Image_RGB* rgb = nullptr;
    ASSERT_EQ(reader->readThumbnail(rgb), kOk);
    std::unique_ptr<Image_RGB> ownedRGB(rgb);
    EXPECT_LE(maxDifference({16, 12, plane(rgb->pixels(), 16 * 12 * 3)}, expected), 1);

    // As YCbCr: returned as stored for its own factors, resampled for the others.
    Image_YCC* ycc = nullptr;
    // The argument 1 stands for 2 x 1 sampling, which is how this thumbnail is stored, so its
    // planes come back unchanged.
    ASSERT_EQ(reader->readThumbnail(ycc, 1), kOk);
    std::unique_ptr<Image_YCC> same(ycc);
    EXPECT_EQ(plane(ycc->yPlane(), f.thumbnail.y.size()), f.thumbnail.y);
    EXPECT_EQ(plane(ycc->cbPlane(), f.thumbnail.cb.size()), f.thumbnail.cb);
    // 2 asks for 2 x 2. The luma and the 12 rows stay as they are, and only the chroma is brought
    // to fewer rows.
    ASSERT_EQ(reader->readThumbnail(ycc, 2), kOk);
    std::unique_ptr<Image_YCC> resampled(ycc);
    EXPECT_EQ(ycc->horizontalFactor(), 2);
    EXPECT_EQ(ycc->verticalFactor(), 2);
    EXPECT_EQ(ycc->height(), 12);
    EXPECT_EQ(plane(ycc->yPlane(), f.thumbnail.y.size()), f.thumbnail.y);
    // Only the arguments 1 and 2 name a sampling here; 3 is refused.
    EXPECT_EQ(reader->readThumbnail(ycc, 3), kBadArgument);
}

void setTag(TiffItem& item, TiffValue value) {
    // Erasing first keeps the IFD from holding both the intact and the damaged entry.
    removeTag(item, value.tag);
    item.entries.push_back(std::move(value));
}

// Damaged YCbCr strips and descriptions, in the image and in a thumbnail alike: error codes from
// every read, never a crash. The image is 24 x 10 in 2 x 2 units, three strips of 144, 144 and
// 72 bytes.
TEST(ExifReader, DamagedYCbCrStripsGiveErrorCodes) {
    // The two codes differ in one case, coefficients of the wrong type: reading into a DIB gives
    // the general kSubfileData, where the other reads name the field type.
    struct Case {
        const char* name;
        void (*change)(TiffItem&);
        ZopResult dib;  // readImageDIB
        ZopResult ycc;  // readRGB, readYCC and readYCCLines
    };
    static const Case kCases[] = {
        {"strip longer than its rows",
         [](TiffItem& i) {
             // The last strip has 2 rows and needs 72 bytes; 145 is one more than even a full
             // strip of 4 rows holds.
             setTag(i, longValue(kTagStripByteCounts, {144, 144, 145}));
         },
         kSubfileData, kSubfileData},
        {"strip past the end of the file",
         [](TiffItem& i) {
             // Only the third offset is wrong, so the first two strips can still be read.
             setTag(i, longValue(kTagStripOffsets, {8, 152, 0x7FFFFFF0}));
         },
         kSubfileData, kSubfileData},
        {"short strip, read with the units it lacks as zero",
         [](TiffItem& i) {
             // 100 of 144 bytes are 16 whole units of 6 bytes and 4 bytes of another. This is the
             // one kind of strip damage here that is tolerated and not refused.
             setTag(i, longValue(kTagStripByteCounts, {144, 100, 72}));
         },
         kOk, kOk},
        {"subsampling 1, 2",
         [](TiffItem& i) {
             // TIFF does not allow the vertical factor to be larger than the horizontal one.
             setTag(i, shortValue(kTagYCbCrSubSampling, {1, 2}));
         },
         kSubfileData, kSubfileData},
        {"subsampling 3, 1",
         [](TiffItem& i) {
             // TIFF allows the factors 1, 2 and 4, so 3 is invalid data and not merely an
             // unsupported form.
             setTag(i, shortValue(kTagYCbCrSubSampling, {3, 1}));
         },
         kSubfileData, kSubfileData},
        {"subsampling 4, 1, refused by the image buffers",
         [](TiffItem& i) {
             setTag(i, shortValue(kTagYCbCrSubSampling, {4, 1}));
         },
         kUnsupported, kUnsupported},
        {"subsampling of one value",
         [](TiffItem& i) { setTag(i, shortValue(kTagYCbCrSubSampling, {2})); }, kFieldCount,
         kFieldCount},
        {"odd height under 2, 2", [](TiffItem& i) { setTag(i, shortValue(kTagImageLength, {9})); },
         kSubfileData, kSubfileData},
        {"strips of 3 rows under 2, 2",
         [](TiffItem& i) { setTag(i, longValue(kTagRowsPerStrip, {3})); }, kSubfileData,
         kSubfileData},
        {"more rows than the file holds",
         [](TiffItem& i) { setTag(i, shortValue(kTagImageLength, {60000})); }, kSubfileData,
         kSubfileData},
        {"strip tables of different lengths",
         [](TiffItem& i) {
             // Three offsets stand against two byte counts, so one strip would have no length.
             setTag(i, longValue(kTagStripByteCounts, {144, 144}));
         },
         kFieldCount, kFieldCount},
        {"no YCbCrPositioning", [](TiffItem& i) { removeTag(i, kTagYCbCrPositioning); }, kTagAbsent,
         kTagAbsent},
        {"coefficients as SHORT",
         [](TiffItem& i) {
             setTag(i, shortValue(kTagYCbCrCoefficients, {299, 587, 114}));
         },
         kSubfileData, kFieldType},
        {"coefficient denominator 0",
         [](TiffItem& i) {
             TiffValue c = rationalValue(kTagYCbCrCoefficients, 299, 1000);
             c.count = 3;
             // The lower half of the second number is left 0, which makes the green weight 587/0.
             c.numbers = {299ull << 32 | 1000, 587ull << 32, 114ull << 32 | 1000};
             setTag(i, c);
         },
         kSubfileData, kSubfileData},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        YCCFile f;
        f.image = knownPlanes(24, 10, 2, 2);
        f.rowsPerStrip = 4;
        auto items = yccItems(f);
        // The 1st IFD describes the same strips as a thumbnail.
        items[kY1].entries = items[kY0].entries;
        removeTag(items[kY1], kTagExifPointer);
        items[kY0].next = kY1;
        // Both IFDs get the same change, so the reads of the image and of the thumbnail meet the
        // same damage.
        c.change(items[kY0]);
        c.change(items[kY1]);
        MemoStream stream;
        load(stream, buildTiff(items, {kYStrips, kY0, kYExif, kY1}, kY0, false));
        Exif_UncompReader reader(stream);
        // The open succeeds in each case: strips and their description are judged when pixels are
        // asked for, not before.
        ASSERT_EQ(reader.open(), kOk);
        // Sized by what the damaged file declares, up to 60000 rows, so that the buffer is large
        // enough and the refusal comes from the data.
        Bytes dib(exifDIBSize(reader.imageWidth(), reader.imageHeight()));
        EXPECT_EQ(reader.readImageDIB(dib.data(), uint32_t(dib.size())), c.dib);
        Image_RGB* rgb = nullptr;
        EXPECT_EQ(reader.readRGB(rgb), c.ycc);
        // Deleting a null pointer does nothing, so this line serves both a successful read and a
        // refused one.
        delete rgb;
        Image_YCC* ycc = nullptr;
        EXPECT_EQ(reader.readYCC(ycc), c.ycc);
        delete ycc;
        // Line by line, the rows before a bad strip come through.
        ZopResult lines = kOk;
        // Ends at the first error or once the rows add up to the image height. The rows are
        // counted from what was delivered, which can be fewer than the 4 asked for.
        for (uint32_t rows = 0; !lines && rows < reader.imageHeight();) {
            lines = reader.readYCCLines(ycc, 4);
            if (ycc) rows += uint32_t(ycc->height());
            delete ycc;
        }
        EXPECT_EQ(lines, c.ycc);
        // The thumbnail does without YCbCrPositioning.
        const ZopResult thumb = c.ycc == kTagAbsent ? kOk : c.ycc;
        EXPECT_EQ(reader.readThumbnail(ycc, 2), thumb);
        delete ycc;
        Bytes thumbDib(exifDIBSize(reader.thumbnailWidth(), reader.thumbnailHeight()));
        EXPECT_EQ(reader.readThumbnail(thumbDib.data(), uint32_t(thumbDib.size())), thumb);
        EXPECT_EQ(reader.readThumbnail(rgb), thumb);
        delete rgb;
    }
}

// Damaged structures: each must end in an error code or a bounded result, never a crash, a wild
// read or a loop; reads after a successful open are tried too.
struct DamageCase {
    const char* name;
    void (*change)(std::vector<TiffItem>&);
    ZopResult open;  // of Exif_CompReader; the probe then fails too
};

TEST(ExifReader, DamagedStructuresNeverCrash) {
    static const DamageCase kCases[] = {
        {"type 13 entries between valid ones",
         [](auto& i) {
             // rawValue stores type, count and value as given, with no data behind them. TIFF 6.0
             // defines the types 1 to 12, so 13 and 0 are unknown and have to be passed over
             // without losing the valid entries around them.
             i[kIfd0].entries.insert(i[kIfd0].entries.begin() + 1, rawValue(0x0111, 13, 4, 0));
             i[kExif].entries.push_back(rawValue(0x9999, 0, 1, 0));
         },
         kOk},
        {"ASCII count that overflows 32 bits",
         [](auto& i) {
             removeTag(i[kIfd0], kTagMake);
             // In 32 bits the count plus the offset 8 wraps round to 7, which looks like a small
             // end position. The file still opens, as the maker's name is not needed for that.
             i[kIfd0].entries.push_back(rawValue(kTagMake, kTiffAscii, 0xFFFFFFFF, 8));
         },
         kOk},
        {"rational count beyond the data",
         [](auto& i) {
             removeTag(i[kExif], 0x9203);
             // 0x20000000 values of 8 bytes are 2^32 bytes, which is 0 in 32 bits. A size computed
             // that way would seem to fit into any file.
             i[kExif].entries.push_back(rawValue(0x9203, kTiffSRational, 0x20000000, 8));
         },
         kOk},
        {"Exif IFD offset past the end",
         [](auto& i) {
             removeTag(i[kIfd0], kTagExifPointer);
             // No Exif IFD can be read from there, so the file counts as one without Exif data.
             i[kIfd0].entries.push_back(rawValue(kTagExifPointer, kTiffLong, 1, 0xFFFFFF00));
         },
         kNotExif},
        {"thumbnail offset past the end",
         [](auto& i) {
             removeTag(i[kIfd1], kTagJPEGInterchangeFormat);
             // The thumbnail is not needed for opening, so its bad offset must show up only when
             // the thumbnail is read.
             i[kIfd1].entries.push_back(
                 rawValue(kTagJPEGInterchangeFormat, kTiffLong, 1, 0x7FFFFFF0));
         },
         kOk},
        {"0th IFD chained to itself", [](auto& i) { i[kIfd0].next = kIfd0; }, kSubfileData},
        {"Exif IFD pointer to the 0th IFD",
         [](auto& i) {
             removeTag(i[kIfd0], kTagExifPointer);
             // The 0th IFD would be its own Exif IFD. Following the pointer again and again would
             // never end.
             i[kIfd0].entries.push_back(pointerValue(kTagExifPointer, kIfd0));
         },
         kNotExif},
        {"interoperability pointer back to the Exif IFD",
         [](auto& i) {
             removeTag(i[kExif], kTagInteroperabilityPointer);
             // The Exif IFD itself is intact, but it would be its own child, and the open fails
             // instead of going round.
             i[kExif].entries.push_back(pointerValue(kTagInteroperabilityPointer, kExif));
         },
         kNotExif},
        {"1st IFD with a GPS pointer to the 0th IFD",
         [](auto& i) { i[kIfd1].entries.push_back(pointerValue(kTagGPSPointer, kIfd0)); },
         kNotExif},
        {"2049 entries declared", [](auto& i) { i[kIfd0].declaredCount = 2049; }, kNotTiff},
        {"thumbnail strips past the end",
         [](auto& i) {
             // Turns the 1st IFD from a JPEG thumbnail into one of RGB strips. The size and the
             // byte count of 57600 agree with each other, and the offset alone is wrong, so the
             // damage is met when the strip is read.
             i[kIfd1].entries = {shortValue(kTagImageWidth, {160}),
                                 shortValue(kTagImageLength, {120}),
                                 shortValue(kTagBitsPerSample, {8, 8, 8}),
                                 shortValue(kTagCompression, {1}),
                                 shortValue(kTagPhotometric, {2}),
                                 longValue(kTagStripOffsets, {0x10000000}),
                                 shortValue(kTagSamplesPerPixel, {3}),
                                 longValue(kTagRowsPerStrip, {120}),
                                 longValue(kTagStripByteCounts, {160 * 120 * 3}),
                                 shortValue(kTagResolutionUnit, {2})};
         },
         kOk},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoStream stream;
        load(stream, variant(c.change));
        Exif_CompReader comp(stream);
        ASSERT_EQ(comp.open(), c.open);
        comp.close();
        Exif_Information info(stream);
        // The probe may name the failure by another code than the reader does, so only the fact
        // that it fails is checked.
        if (c.open) {
            EXPECT_NE(info.open(), kOk);
            continue;
        }
        ASSERT_EQ(info.open(), kOk);
        char text[16];
        int32_t n = 0, d = 0;
        // The results of this and the next reads are not checked: depending on the case they
        // succeed or fail, and what counts is that they return.
        info.imageMake(text, sizeof text);
        info.imageBrightnessValue(n, d);
        tagZOP_EXIFPARAM param;
        GetExif22TagData(info.exifSubfile(), &param);
        Exif_Reader* reader = info.reader();
        // Large enough for the strip thumbnail of 160 x 120 and for the JPEG thumbnail of 16 x 16,
        // so the buffer is not the reason for a refusal.
        Bytes dib(exifDIBSize(160, 120));
        reader->readThumbnail(dib.data(), uint32_t(dib.size()));
        Image_RGB* rgb = nullptr;
        reader->readThumbnail(rgb);
        delete rgb;
        Bytes image(exifDIBSize(48, 32));
        // Whenever the file opens, the main picture must still decode: damage in a descriptive tag
        // or in the thumbnail does not reach it.
        EXPECT_EQ(info.compReader()->readImageDIB(image.data(), uint32_t(image.size())), kOk);
    }
}

TEST(ExifReader, TextIsBoundedAndTerminated) {
    // A Make without its zero byte, exactly as long as the caller's buffer.
    const Bytes file = variant([](auto& i) {
        removeTag(i[kIfd0], kTagMake);
        // Built as UNDEFINED, which takes the six letters as they are without a zero at the end,
        // and then relabelled as ASCII.
        i[kIfd0].entries.push_back(undefinedValue(kTagMake, {'A', 'B', 'C', 'D', 'E', 'F'}));
        i[kIfd0].entries.back().type = kTiffAscii;
    });
    MemoStream stream;
    load(stream, file);
    Exif_Information info(stream);
    ASSERT_EQ(info.open(), kOk);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(info.imageMake(buffer, 5), kBadArgument);  // shorter than the count
    // With a buffer of exactly the count, the last letter gives way to the terminating zero. With
    // 8 bytes the six letters and the zero all fit.
    ASSERT_EQ(info.imageMake(buffer, 6), kOk);
    EXPECT_STREQ(buffer, "ABCDE");
    ASSERT_EQ(info.imageMake(buffer, 8), kOk);
    EXPECT_STREQ(buffer, "ABCDEF");
    int32_t count = 0;
    EXPECT_EQ(info.getImageMakeCount(count), kOk);
    // This is the count stored in the file and includes no added zero. A caller who sizes the
    // buffer by it loses the last letter of a text stored without its zero, as in the 6-byte read
    // above.
    EXPECT_EQ(count, 6);
    char date[20];
    // The date has 19 characters and a zero, so 19 bytes are refused and 20 are the least that
    // serve.
    EXPECT_EQ(info.imageDateTimeOriginal(date, 19), kBadArgument);
    ASSERT_EQ(info.imageDateTimeOriginal(date, 20), kOk);
    EXPECT_STREQ(date, "2026:11:02 14:05:33");
    int16_t value = 0;
    EXPECT_EQ(info.imageMeteringMode(value), kOk);
    int32_t n = 0, d = 0;
    // A tag that is not in the file has its own code, so a caller can tell it from a value that is
    // present but 0.
    EXPECT_EQ(info.imageSubjectDistance(n, d), kTagAbsent);
    EXPECT_EQ(info.imageShutterSpeedValue(n, d), kTagAbsent);
}

}  // namespace
}  // namespace zopfmt::test
