// Exif readers and the information probe: camera-like layouts in both byte orders agree with
// ExifTool, the size and version rules, the thumbnail forms, and damaged structures that must
// give an error and never crash or loop.
#include <gtest/gtest.h>

#include <cstring>

#include "exif_test_support.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/exif_param.h"
#include "zopfmt/exif_tags.h"

namespace zopfmt::test {
namespace {

enum Item { kIfd0, kExif, kInterop, kGps, kIfd1, kThumbExif, kThumb, kItems };

// The IFDs of a camera file: 0th with maker and model, an Exif IFD with shooting data, an
// interoperability IFD, a GPS IFD and a 1st IFD with a JPEG thumbnail.
std::vector<TiffItem> cameraItems(const Bytes& thumbnail, const char* version = "0220") {
    std::vector<TiffItem> items(kItems);
    items[kIfd0].entries = {
        asciiValue(kTagMake, "Corvid Optics"),  asciiValue(kTagModel, "CX-100 Mark II"),
        shortValue(kTagOrientation, {6}),       rationalValue(kTagXResolution, 300, 1),
        rationalValue(kTagYResolution, 300, 1), shortValue(kTagResolutionUnit, {2}),
        shortValue(kTagYCbCrPositioning, {2}),  pointerValue(kTagExifPointer, kExif),
        pointerValue(kTagGPSPointer, kGps),
    };
    items[kIfd0].next = kIfd1;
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
    items[kGps].entries[0].tag = 0x0000, items[kGps].entries[0].type = kTiffByte;
    items[kGps].entries[0].count = 4, items[kGps].entries[0].bytes = {2, 3, 0, 0};
    items[kIfd1].entries = {
        shortValue(kTagCompression, {6}),
        pointerValue(kTagJPEGInterchangeFormat, kThumb),
        longValue(kTagJPEGInterchangeFormatLength, {thumbnail.size()}),
    };
    items[kThumbExif].entries = {shortValue(0xA217, {2})};
    items[kThumb].blob = thumbnail;
    return items;
}

struct Layout {
    const char* name;
    bool bigEndian;
    std::vector<int> order;
    bool valuesFirst;
    bool thumbnailExif;  // the 1st IFD has an Exif IFD of its own
    JpegWrap wrap;
};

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
    if (layout.thumbnailExif) {
        items[kIfd1].entries.push_back(pointerValue(kTagExifPointer, kThumbExif));
        if (std::find(order.begin(), order.end(), kThumbExif) == order.end())
            order.push_back(kThumbExif);
    }
    items[kExif].entries.push_back(longValue(kTagPixelXDimension, {uint64_t(picture.width)}));
    items[kExif].entries.push_back(longValue(kTagPixelYDimension, {uint64_t(picture.height)}));
    const Bytes tiff = buildTiff(items, order, kIfd0, layout.bigEndian);
    return exifJpeg(tiff, plainJpeg(picture), layout.wrap);
}

double number(const std::string& text) {
    return text.empty() || text == "-" ? -1e99 : std::stod(text);
}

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
    const Bytes thumbnail = plainJpeg(photoPicture(16, 16, 2));
    auto items = cameraItems(thumbnail);
    change(items);
    const Bytes tiff =
        buildTiff(items, {kIfd0, kExif, kInterop, kGps, kIfd1, kThumb}, kIfd0, false);
    return exifJpeg(tiff, plainJpeg(photoPicture(width, height, 3)));
}

void removeTag(TiffItem& item, uint16_t tag) {
    std::erase_if(item.entries, [tag](const TiffValue& v) { return v.tag == tag; });
}

void setVersion(std::vector<TiffItem>& items, const char* version) {
    removeTag(items[kExif], kTagExifVersion);
    items[kExif].entries.push_back(undefinedValue(kTagExifVersion, Bytes(version, version + 4)));
}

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
        // The buffer is sized by the frame height; one byte less is refused untouched.
        const uint32_t size = uint32_t(exifDIBSize(c.width, 120));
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
        if (c.params) {
            Bytes dib(exifDIBSize(48, 32));
            EXPECT_EQ(reader.readImageDIB(dib.data(), uint32_t(dib.size())), c.params);
            continue;
        }
        EXPECT_EQ(order[0], c.order0);
        EXPECT_EQ(positioning, 2);
        EXPECT_EQ(coefficients[1], (Image_Rational{587, 1000}));
    }
}

// An uncompressed Exif file: a TIFF file with an RGB strip image and an RGB strip thumbnail.
Bytes uncompressedFile(const Picture& picture, const Picture& thumb, bool withThumbnail) {
    enum { kU0, kUExif, kUStrip, kU1, kUThumb, kUCount };
    std::vector<TiffItem> items(kUCount);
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
    EXPECT_EQ(fromDIB(dib.data() + 40, 40, 20).rgb, picture.rgb);
    Image_RGB* lines = nullptr;
    ASSERT_EQ(reader->readRGBLines(lines, 16), kOk);
    std::unique_ptr<Image_RGB> first(lines);
    EXPECT_EQ(first->height(), 16);
    ASSERT_EQ(reader->readRGBLines(lines, 16), kOk);
    std::unique_ptr<Image_RGB> second(lines);
    EXPECT_EQ(second->height(), 4);
    EXPECT_EQ(std::memcmp(second->pixels(), picture.pixel(0, 16), 4 * 40 * 3), 0);
    Image_RGB* rgbThumb = nullptr;
    ASSERT_EQ(reader->readThumbnail(rgbThumb), kOk);
    std::unique_ptr<Image_RGB> t(rgbThumb);
    EXPECT_EQ(std::memcmp(t->pixels(), thumb.rgb.data(), thumb.rgb.size()), 0);
    Image_YCC* yccThumb = nullptr;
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
             i[kIfd0].entries.insert(i[kIfd0].entries.begin() + 1, rawValue(0x0111, 13, 4, 0));
             i[kExif].entries.push_back(rawValue(0x9999, 0, 1, 0));
         },
         kOk},
        {"ASCII count that overflows 32 bits",
         [](auto& i) {
             removeTag(i[kIfd0], kTagMake);
             i[kIfd0].entries.push_back(rawValue(kTagMake, kTiffAscii, 0xFFFFFFFF, 8));
         },
         kOk},
        {"rational count beyond the data",
         [](auto& i) {
             removeTag(i[kExif], 0x9203);
             i[kExif].entries.push_back(rawValue(0x9203, kTiffSRational, 0x20000000, 8));
         },
         kOk},
        {"Exif IFD offset past the end",
         [](auto& i) {
             removeTag(i[kIfd0], kTagExifPointer);
             i[kIfd0].entries.push_back(rawValue(kTagExifPointer, kTiffLong, 1, 0xFFFFFF00));
         },
         kNotExif},
        {"thumbnail offset past the end",
         [](auto& i) {
             removeTag(i[kIfd1], kTagJPEGInterchangeFormat);
             i[kIfd1].entries.push_back(
                 rawValue(kTagJPEGInterchangeFormat, kTiffLong, 1, 0x7FFFFFF0));
         },
         kOk},
        {"0th IFD chained to itself", [](auto& i) { i[kIfd0].next = kIfd0; }, kSubfileData},
        {"Exif IFD pointer to the 0th IFD",
         [](auto& i) {
             removeTag(i[kIfd0], kTagExifPointer);
             i[kIfd0].entries.push_back(pointerValue(kTagExifPointer, kIfd0));
         },
         kNotExif},
        {"interoperability pointer back to the Exif IFD",
         [](auto& i) {
             removeTag(i[kExif], kTagInteroperabilityPointer);
             i[kExif].entries.push_back(pointerValue(kTagInteroperabilityPointer, kExif));
         },
         kNotExif},
        {"1st IFD with a GPS pointer to the 0th IFD",
         [](auto& i) { i[kIfd1].entries.push_back(pointerValue(kTagGPSPointer, kIfd0)); },
         kNotExif},
        {"2049 entries declared", [](auto& i) { i[kIfd0].declaredCount = 2049; }, kNotTiff},
        {"thumbnail strips past the end",
         [](auto& i) {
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
        if (c.open) {
            EXPECT_NE(info.open(), kOk);
            continue;
        }
        ASSERT_EQ(info.open(), kOk);
        char text[16];
        int32_t n = 0, d = 0;
        info.imageMake(text, sizeof text);
        info.imageBrightnessValue(n, d);
        tagZOP_EXIFPARAM param;
        GetExif22TagData(info.exifSubfile(), &param);
        Exif_Reader* reader = info.reader();
        Bytes dib(exifDIBSize(160, 120));
        reader->readThumbnail(dib.data(), uint32_t(dib.size()));
        Image_RGB* rgb = nullptr;
        reader->readThumbnail(rgb);
        delete rgb;
        Bytes image(exifDIBSize(48, 32));
        EXPECT_EQ(info.compReader()->readImageDIB(image.data(), uint32_t(image.size())), kOk);
    }
}

TEST(ExifReader, TextIsBoundedAndTerminated) {
    // A Make without its zero byte, exactly as long as the caller's buffer.
    const Bytes file = variant([](auto& i) {
        removeTag(i[kIfd0], kTagMake);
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
    ASSERT_EQ(info.imageMake(buffer, 6), kOk);
    EXPECT_STREQ(buffer, "ABCDE");
    ASSERT_EQ(info.imageMake(buffer, 8), kOk);
    EXPECT_STREQ(buffer, "ABCDEF");
    int32_t count = 0;
    EXPECT_EQ(info.getImageMakeCount(count), kOk);
    EXPECT_EQ(count, 6);
    char date[20];
    EXPECT_EQ(info.imageDateTimeOriginal(date, 19), kBadArgument);
    ASSERT_EQ(info.imageDateTimeOriginal(date, 20), kOk);
    EXPECT_STREQ(date, "2026:11:02 14:05:33");
    int16_t value = 0;
    EXPECT_EQ(info.imageMeteringMode(value), kOk);
    int32_t n = 0, d = 0;
    EXPECT_EQ(info.imageSubjectDistance(n, d), kTagAbsent);
    EXPECT_EQ(info.imageShutterSpeedValue(n, d), kTagAbsent);
}

}  // namespace
}  // namespace zopfmt::test
