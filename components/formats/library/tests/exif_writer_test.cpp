// Exif writer: the APP1 layout and IFD order, the thumbnail forms, padding, table scaling and
// the size limits, checked with our reader, libjpeg and ExifTool.
#include "zopfmt/exif_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "exif_test_support.h"
#include "zopfmt/exif_info.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt::test {
namespace {

// JPEG marker fields are big-endian whatever the TIFF byte order, so this serves for them in both
// kinds of file; TIFF fields may be read with it only in an MM file.
uint16_t be16(const Bytes& b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}

// A writer over a memory stream large enough for any test picture.
struct Output {
    MemoStream stream;
    Output() { EXPECT_EQ(stream.initialize(4u << 20), kOk); }
    Bytes bytes() { return contents(stream); }
};

// Declares the text with its terminating zero in the count. The value itself follows through
// putText after the directories are written, with the same text so that the lengths agree.
ZopResult addText(TIFF_Subfile* ifd, uint16_t tag, const char* text) {
    return ifd->add(tag, kTiffAscii, uint32_t(std::strlen(text) + 1));
}
ZopResult putText(TIFF_Subfile* ifd, uint16_t tag, const char* text) {
    return ifd->atPut(tag, text);
}

// The tags the Exif component stores, as ExifTool names them, with the values it must report.
struct WrittenTag {
    const char* exiftoolName;
    const char* expected;
};

// Joins the header and the pixel rows in one block, the form in which the writer takes a bitmap
// through a single pointer.
Bytes packedDIB(const Picture& picture) {
    const Bytes dib = toDIB(picture);
    ZopBitmapHeader h{40, picture.width, picture.height, 1, 24, 0, 0, 0, 0, 0, 0};
    Bytes record(sizeof h + dib.size());
    std::memcpy(record.data(), &h, sizeof h);
    std::copy(dib.begin(), dib.end(), record.begin() + sizeof h);
    return record;
}

// Writes a picture the way the Exif component saves one: caller tags in the 0th, Exif and
// interoperability IFDs, then the IFDs, the values, a 160 x 120 JPEG thumbnail and the image.
Bytes writeComponentStyle(const Picture& picture, uint16_t byteOrder, bool gps) {
    Output out;
    Exif_CompWriter writer(out.stream, byteOrder);
    EXPECT_EQ(writer.open(), kOk);
    // The sampling of 2 x 1 shows up as 0x21 in the frame header, and the third argument as the
    // YCbCrPositioning of 2 that ExifTool reports.
    EXPECT_EQ(writer.setYCCParams(2, 1, 2, nullptr), kOk);
    TIFF_Subfile* ifd0 = writer.primarySubfile();
    TIFF_Subfile* exif = writer.exifSubfile();
    // The add calls give tag, type and count, from which the directories can be laid out. The
    // atPut calls supply the values once writeSubfiles, or writeGPSSubfiles for the GPS tags, has
    // run.
    EXPECT_EQ(addText(ifd0, kTagMake, "Kestovan"), kOk);
    EXPECT_EQ(addText(ifd0, kTagModel, "QEL Station"), kOk);
    EXPECT_EQ(ifd0->add(kTagOrientation, kTiffShort, 1), kOk);
    EXPECT_EQ(addText(exif, kTagDateTimeOriginal, "2026:12:15 08:30:00"), kOk);
    EXPECT_EQ(exif->add(0x9209, kTiffShort, 1), kOk);      // Flash
    EXPECT_EQ(exif->add(0x9203, kTiffSRational, 1), kOk);  // BrightnessValue
    EXPECT_EQ(exif->add(0x829A, kTiffRational, 1), kOk);   // ExposureTime
    // Four characters are "R98" and its terminating zero.
    EXPECT_EQ(writer.interoperabilitySubfile()->add(0x0001, kTiffAscii, 4), kOk);
    if (gps) {
        TIFF_Subfile* g = writer.gpsSubfile();
        EXPECT_EQ(g->add(0x0000, kTiffByte, 4), kOk);
        EXPECT_EQ(g->add(0x0001, kTiffAscii, 2), kOk);
        EXPECT_EQ(g->add(0x0002, kTiffRational, 3), kOk);
        // Writing the GPS directory before the other ones is what places it at TIFF offset 8,
        // ahead of the 0th IFD. Its values can be put at once, without waiting for writeSubfiles.
        EXPECT_EQ(writer.writeGPSSubfiles(), kOk);
        const uint8_t version[4] = {2, 2, 0, 0};
        // Degrees, minutes and seconds: 35, 41 and 2250/100 = 22.5, which make 35 + 41/60 +
        // 22.5/3600, about 35.68958 degrees.
        const TIFF_Rational latitude[3] = {{35, 1}, {41, 1}, {2250, 100}};
        EXPECT_EQ(g->atPut(0x0000, version), kOk);
        EXPECT_EQ(g->atPut(0x0001, "N"), kOk);
        EXPECT_EQ(g->atPut(0x0002, latitude), kOk);
    }
    EXPECT_EQ(writer.writeSubfiles(), kOk);
    EXPECT_EQ(putText(ifd0, kTagMake, "Kestovan"), kOk);
    EXPECT_EQ(putText(ifd0, kTagModel, "QEL Station"), kOk);
    const uint16_t orientation = 1, flash = 0x19;
    EXPECT_EQ(ifd0->atPut(kTagOrientation, &orientation), kOk);
    EXPECT_EQ(putText(exif, kTagDateTimeOriginal, "2026:12:15 08:30:00"), kOk);
    EXPECT_EQ(exif->atPut(0x9209, &flash), kOk);
    // TIFF_Rational has unsigned parts, so -150 is stored by its two's complement bits; the
    // SRATIONAL type of the tag makes a reader see -150/100 = -1.5. The exposure 1/125 reads as
    // 0.008.
    const TIFF_Rational brightness = {uint32_t(-150), 100}, exposure = {1, 125};
    EXPECT_EQ(exif->atPut(0x9203, &brightness), kOk);
    EXPECT_EQ(exif->atPut(0x829A, &exposure), kOk);
    EXPECT_EQ(writer.interoperabilitySubfile()->atPut(0x0001, "R98"), kOk);

    const Bytes thumbRecord = packedDIB(photoPicture(160, 120, 7));
    EXPECT_EQ(writer.writeThumbnail(thumbRecord.data(), kExifThumbJPEG), kOk);
    const Bytes record = packedDIB(picture);
    EXPECT_EQ(writer.writeImage(record.data()), kOk);
    EXPECT_EQ(writer.close(), kOk);
    return out.bytes();
}

TEST(ExifWriter, DefaultLayoutOf640x480) {
    const Picture picture = photoPicture(640, 480, 3);
    const Bytes file = writeComponentStyle(picture, 0, false);

    // SOI, APP1 "Exif", the TIFF header at file offset 12 with the 0th IFD at TIFF offset 8.
    ASSERT_GT(file.size(), 100u);
    EXPECT_EQ(be16(file, 0), 0xFFD8);
    EXPECT_EQ(be16(file, 2), 0xFFE1);
    EXPECT_EQ(std::memcmp(file.data() + 6, "Exif\0\0", 6), 0);
    // The star is 42, the TIFF magic number, and 08 00 00 00 is the little-endian offset of the
    // 0th IFD. A length of 8 is passed to memcmp because the zeros would end a string comparison.
    EXPECT_EQ(std::memcmp(file.data() + 12, "II*\0\x08\0\0\0", 8), 0);
    // The length at byte 4 counts from itself, so this is the first byte after the segment.
    const size_t app1End = 4 + be16(file, 4);
    EXPECT_EQ(file[app1End], 0xFF);
    EXPECT_EQ(file[app1End + 1], 0xDB);  // the tables follow the segment at once
    const size_t sof = findMarker(file, 0xC0, app1End);
    ASSERT_NE(sof, std::string::npos);
    // From the marker's 0xFF: two marker bytes, two of length and one of precision put the height
    // at 5 and the width at 7. The component count at 9 and the first component's id at 10 lead to
    // its sampling factors at 11, horizontal in the upper four bits.
    EXPECT_EQ(be16(file, sof + 5), 480);
    EXPECT_EQ(be16(file, sof + 7), 640);
    EXPECT_EQ(file[sof + 11], 0x21);  // luma 2 x 1

    // IFD order: 0th, Exif, interoperability, 1st with the thumbnail, all at even offsets.
    MemoStream stream;
    load(stream, file);
    Exif_Information info(stream);
    ASSERT_EQ(info.open(), kOk);
    EXPECT_EQ(info.imageKind(), kExifImageJPEG);
    EXPECT_EQ(info.imageWidth(), 640u);
    EXPECT_EQ(info.imageHeight(), 480u);
    EXPECT_EQ(info.horizontalSubsampling(), 2u);
    EXPECT_EQ(info.verticalSubsampling(), 1u);
    EXPECT_EQ(info.thumbnailKind(), kExifThumbnailJPEG);
    EXPECT_EQ(info.thumbnailWidth(), 160u);
    EXPECT_EQ(info.thumbnailHeight(), 120u);
    Exif_Reader* reader = info.reader();
    const uint32_t o0 = reader->primarySubfile()->ifdOffset();
    const uint32_t oExif = reader->exifSubfile()->ifdOffset();
    const uint32_t oInterop = reader->interoperabilitySubfile()->ifdOffset();
    const uint32_t o1 = reader->thumbnailSubfile()->ifdOffset();
    EXPECT_EQ(o0, 8u);
    EXPECT_LT(o0, oExif);
    EXPECT_LT(oExif, oInterop);
    EXPECT_LT(oInterop, o1);
    for (uint32_t o : {o0, oExif, oInterop, o1}) EXPECT_EQ(o % 2, 0u);
    uint32_t thumbOffset = 0;
    ASSERT_TRUE(exifLongOne(*reader->thumbnailSubfile(), kTagJPEGInterchangeFormat, thumbOffset));
    // The thumbnail bytes lie behind the directory that describes them, so the 1st IFD and its
    // data close the segment in that order.
    EXPECT_GT(thumbOffset, o1);
    EXPECT_EQ(thumbOffset % 2, 0u);

    // The image decodes with libjpeg close to the source.
    EXPECT_GT(psnr(libjpegRGB(file), picture), 26.0);

    // The checks above need no outside program, so they have run and counted before the test is
    // skipped.
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    // The test itself adds Make, Model, Orientation, DateTimeOriginal, Flash, BrightnessValue,
    // ExposureTime and InteropIndex. The other IFD entries must come from the writer unasked, and
    // the File group describes the JPEG frame. Flash is 25 because 0x19 was stored.
    static const WrittenTag kTags[] = {
        {"IFD0:Make", "Kestovan"},
        {"IFD0:Model", "QEL Station"},
        {"IFD0:Orientation", "1"},
        {"IFD0:XResolution", "72"},
        {"IFD0:YResolution", "72"},
        {"IFD0:ResolutionUnit", "2"},
        {"IFD0:YCbCrPositioning", "2"},
        {"ExifIFD:ExifVersion", "0210"},
        {"ExifIFD:FlashpixVersion", "0100"},
        {"ExifIFD:ColorSpace", "1"},
        {"ExifIFD:ComponentsConfiguration", "1 2 3 0"},
        {"ExifIFD:ExifImageWidth", "640"},
        {"ExifIFD:ExifImageHeight", "480"},
        {"ExifIFD:DateTimeOriginal", "2026:12:15 08:30:00"},
        {"ExifIFD:Flash", "25"},
        {"ExifIFD:BrightnessValue", "-1.5"},
        {"ExifIFD:ExposureTime", "0.008"},
        {"InteropIFD:InteropIndex", "R98"},
        {"IFD1:Compression", "6"},
        {"IFD1:XResolution", "72"},
        {"IFD1:ResolutionUnit", "2"},
        {"File:ImageWidth", "640"},
        {"File:ImageHeight", "480"},
        {"File:YCbCrSubSampling", "2 1"},
    };
    std::vector<std::string> names;
    for (const auto& t : kTags) names.push_back(t.exiftoolName);
    // The compressed size is not known beforehand, so it is compared with what our reader found
    // instead of a constant.
    names.push_back("IFD1:ThumbnailLength");
    ScratchDir dir;
    auto values = exiftool(dir, file, names);
    for (const auto& t : kTags) EXPECT_EQ(values[t.exiftoolName], t.expected) << t.exiftoolName;
    EXPECT_EQ(values["IFD1:ThumbnailLength"], std::to_string(info.thumbnailByteCount()));
}

TEST(ExifWriter, BigEndianWithGPSPlacesTheGPSDirectoryFirst) {
    const Picture picture = photoPicture(96, 64, 5);
    const Bytes file = writeComponentStyle(picture, kTiffMM, true);
    // The same 42 as in the little-endian header, now with its zero byte first.
    EXPECT_EQ(std::memcmp(file.data() + 12, "MM\0*", 4), 0);
    MemoStream stream;
    load(stream, file);
    Exif_CompReader reader(stream);
    ASSERT_EQ(reader.open(), kOk);
    ASSERT_NE(reader.gpsSubfile(), nullptr);
    EXPECT_EQ(reader.gpsSubfile()->ifdOffset(), 8u);
    EXPECT_LT(reader.gpsSubfile()->ifdOffset(), reader.primarySubfile()->ifdOffset());
    // Bytes 16 to 19 of the file are the header's offset of the first IFD, 4 bytes into the TIFF
    // data at 12. With the GPS directory occupying offset 8, this field must lead past it to the
    // 0th IFD.
    EXPECT_EQ(uint32_t(be16(file, 16)) << 16 | be16(file, 18),
              reader.primarySubfile()->ifdOffset());
    EXPECT_EQ(reader.imageWidth(), 96u);
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    ScratchDir dir;
    auto v = exiftool(dir, file,
                      {"GPS:GPSVersionID", "GPS:GPSLatitudeRef", "GPS:GPSLatitude", "IFD0:Make",
                       "ExifIFD:ExifVersion", "InteropIFD:InteropIndex"});
    EXPECT_EQ(v["GPS:GPSVersionID"], "2 2 0 0");
    EXPECT_EQ(v["GPS:GPSLatitudeRef"], "N");
    EXPECT_NEAR(std::stod(v["GPS:GPSLatitude"]), 35 + 41 / 60.0 + 22.5 / 3600, 1e-6);
    EXPECT_EQ(v["IFD0:Make"], "Kestovan");
    EXPECT_EQ(v["ExifIFD:ExifVersion"], "0210");
    EXPECT_EQ(v["InteropIFD:InteropIndex"], "R98");
}

// frameWidth is the width in the JPEG frame header, which may exceed that of the bitmap. A
// restartInterval of 0 means that the file must have no DRI marker.
struct PaddingCase {
    const char* name;
    int width, height;
    int16_t paddingType;
    int frameWidth;
    int restartInterval;
};

TEST(ExifWriter, PaddingTypesSetFrameAndRestartInterval) {
    // A restart interval of 4 MCUs, each 16 columns wide, covers 64 columns. Width 641 needs 41
    // MCUs, or 656 columns, which is no multiple of 64, so the frame grows to 704 = 11 x 64. Width
    // 630 needs 40 MCUs, or 640 = 10 x 64 columns, so the coded data already fills whole intervals
    // and the frame can stay at 630.
    static const PaddingCase kCases[] = {
        {"whole MCUs, 641 x 479", 641, 479, 1, 641, 0},
        {"64 columns, 641 widens the frame", 641, 40, 2, 704, 4},
        {"64 columns, 630 keeps the frame", 630, 40, 2, 630, 4},
        {"other type codes whole MCUs", 100, 30, 0, 100, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Picture picture = photoPicture(c.width, c.height, 11);
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.setPaddingType(c.paddingType), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        const Bytes record = packedDIB(picture);
        ASSERT_EQ(writer.writeImage(record.data()), kOk);
        ASSERT_EQ(writer.close(), kOk);
        const Bytes file = out.bytes();
        const size_t sof = findMarker(file, 0xC0);
        ASSERT_NE(sof, std::string::npos);
        EXPECT_EQ(be16(file, sof + 5), c.height);
        EXPECT_EQ(be16(file, sof + 7), c.frameWidth);
        const size_t dri = findMarker(file, 0xDD);
        if (c.restartInterval) {
            ASSERT_NE(dri, std::string::npos);
            // The interval follows two marker bytes and two length bytes.
            EXPECT_EQ(be16(file, dri + 4), c.restartInterval);
        } else {
            EXPECT_EQ(dri, std::string::npos);
        }
        // The picture dimensions are the bitmap's; our reader gives them back.
        MemoStream stream;
        load(stream, file);
        Exif_CompReader reader(stream);
        ASSERT_EQ(reader.open(), kOk);
        EXPECT_EQ(reader.imageWidth(), uint32_t(c.width));
        EXPECT_EQ(reader.imageHeight(), uint32_t(c.height));
        Image_RGB* rgb = nullptr;
        ASSERT_EQ(reader.readRGB(rgb), kOk);
        // The image from readRGB belongs to the caller; the pointer releases it even when a later
        // check leaves the test.
        std::unique_ptr<Image_RGB> owned(rgb);
        Picture back{c.width, c.height,
                     Bytes(rgb->pixels(), rgb->pixels() + 3 * c.width * c.height)};
        EXPECT_GT(psnr(back, picture), 26.0);
        // libjpeg decodes the stream of the full frame.
        const Picture decoded = libjpegRGB(file);
        EXPECT_EQ(decoded.width, c.frameWidth);
        EXPECT_EQ(decoded.height, c.height);
    }
}

TEST(ExifWriter, ThumbnailFormsReadBack) {
    enum Source { kRGB, kYCC, kDIB };  // kYCC: the picture as a 2 x 1 YCbCr image
    struct Case {
        const char* name;
        int width, height;
        Source source;
        int32_t type;
        int32_t kind;
        // Chroma halved in one direction needs an even size there: 161 x 121 is stated as 162 x
        // 121 with 2 x 1 sampling and as 162 x 122 with 2 x 2.
        int thumbWidth, thumbHeight;  // as the file states them
        // Lowest accepted PSNR in decibels. By the usual formula, one sample off by one among the
        // 57,600 of a 160 x 120 picture already gives about 95.7, so 99 demands an exact copy. The
        // rows with 0 change the width and never reach the comparison.
        double bound;
    };
    static const Case kCases[] = {
        {"RGB strip", 160, 120, kRGB, kExifThumbRGBStrip, kExifThumbnailRGBChunky, 160, 120, 99},
        {"JPEG 2x1", 160, 120, kRGB, kExifThumbJPEG, kExifThumbnailJPEG, 160, 120, 26},
        {"JPEG 2x1 of 161 x 121, even width, coded as 176 x 128", 161, 121, kRGB, kExifThumbJPEG,
         kExifThumbnailJPEG, 162, 121, 0},
        {"JPEG 2x2 resampled from a 2x1 YCbCr image", 160, 120, kYCC, kExifThumbJPEG420,
         kExifThumbnailJPEG, 160, 120, 26},
        {"JPEG 2x2 from RGB, raised to even sizes", 161, 121, kRGB, kExifThumbJPEG420,
         kExifThumbnailJPEG, 162, 122, 0},
        {"JPEG 2x2 from a bitmap, raised to even sizes", 161, 121, kDIB, kExifThumbJPEG420,
         kExifThumbnailJPEG, 162, 122, 0},
        {"YCbCr 2x1 strip", 160, 120, kRGB, kExifThumbYCCStrip, kExifThumbnailYCC, 160, 120, 30},
        {"YCbCr 2x1 strip of a 2x1 YCbCr image", 160, 120, kYCC, kExifThumbYCCStrip,
         kExifThumbnailYCC, 160, 120, 30},
        {"YCbCr 2x1 strip from a bitmap of 161 x 121, even width", 161, 121, kDIB,
         kExifThumbYCCStrip, kExifThumbnailYCC, 162, 121, 0},
        {"YCbCr 2x2 strip resampled from a 2x1 YCbCr image", 160, 120, kYCC, kExifThumbYCC420Strip,
         kExifThumbnailYCC, 160, 120, 28},
        {"YCbCr 2x2 strip from RGB, raised to even sizes", 161, 121, kRGB, kExifThumbYCC420Strip,
         kExifThumbnailYCC, 162, 122, 0},
        {"YCbCr 2x2 strip from a bitmap, raised to even sizes", 161, 121, kDIB,
         kExifThumbYCC420Strip, kExifThumbnailYCC, 162, 122, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Picture thumb = photoPicture(c.width, c.height, 21);
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        Image_RGB rgb;
        ASSERT_EQ(rgb.create(c.width, c.height, Image_RGB::kRGB), kOk);
        std::memcpy(rgb.pixels(), thumb.rgb.data(), thumb.rgb.size());
        // The YCbCr image and the bitmap record live only inside their branches and are gone when
        // writeImage runs, so the writer has to finish with the source pixels before
        // writeThumbnail returns.
        if (c.source == kYCC) {
            Image_YCC ycc(2, 1);
            ASSERT_EQ(ycc.create(c.width, c.height), kOk);
            ASSERT_EQ(ycc.copyFromRGB(&rgb), kOk);
            ASSERT_EQ(writer.writeThumbnail(&ycc, c.type), kOk);
        } else if (c.source == kDIB) {
            const Bytes dibRecord = packedDIB(thumb);
            ASSERT_EQ(writer.writeThumbnail(dibRecord.data(), c.type), kOk);
        } else {
            ASSERT_EQ(writer.writeThumbnail(&rgb, c.type), kOk);
        }
        const Bytes record = packedDIB(photoPicture(64, 48, 2));
        ASSERT_EQ(writer.writeImage(record.data()), kOk);
        ASSERT_EQ(writer.close(), kOk);

        MemoStream stream;
        load(stream, out.bytes());
        Exif_Information info(stream);
        ASSERT_EQ(info.open(), kOk);
        EXPECT_EQ(info.thumbnailKind(), c.kind);
        // These sizes must hold before going on, because the buffer below is sized from the
        // expected ones.
        ASSERT_EQ(info.thumbnailWidth(), uint32_t(c.thumbWidth));
        ASSERT_EQ(info.thumbnailHeight(), uint32_t(c.thumbHeight));
        Bytes dib(exifDIBSize(c.thumbWidth, c.thumbHeight));
        ASSERT_EQ(info.reader()->readThumbnail(dib.data(), uint32_t(dib.size())), kOk);
        // A widened thumbnail has no source picture of equal size to be measured against; reading
        // it without an error is the whole check. In this table the height changes only where the
        // width does.
        if (c.thumbWidth != c.width) continue;
        // The pixel rows start after the 40-byte bitmap header.
        const Picture back = fromDIB(dib.data() + 40, c.width, c.height);
        EXPECT_GE(psnr(back, thumb), c.bound);
    }
}

// YCbCr strip thumbnails come back from our reader sample for sample and carry the tags ExifTool
// expects of an uncompressed thumbnail.
TEST(ExifWriter, YCbCrStripThumbnailsRoundTrip) {
    struct Case {
        const char* name;
        int32_t type;
        // Vertical chroma factor, used alike for the source image, for reading back and for the
        // expected plane size.
        int16_t vf;
        const char* subsampling;
    };
    static const Case kCases[] = {
        {"type 2, 2 x 1", kExifThumbYCCStrip, 1, "2 1"},
        {"type 3, 2 x 2", kExifThumbYCC420Strip, 2, "2 2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Picture thumb = photoPicture(160, 120, 23);
        Image_RGB rgb;
        ASSERT_EQ(rgb.create(160, 120, Image_RGB::kRGB), kOk);
        std::memcpy(rgb.pixels(), thumb.rgb.data(), thumb.rgb.size());
        // The source has the same sampling as the strip, so nothing needs resampling and the
        // planes can be compared byte for byte, where the test above has to allow a loss.
        Image_YCC ycc(2, c.vf);
        ASSERT_EQ(ycc.create(160, 120), kOk);
        ASSERT_EQ(ycc.copyFromRGB(&rgb), kOk);
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        ASSERT_EQ(writer.writeThumbnail(&ycc, c.type), kOk);
        const Bytes record = packedDIB(photoPicture(64, 48, 2));
        ASSERT_EQ(writer.writeImage(record.data()), kOk);
        ASSERT_EQ(writer.close(), kOk);
        const Bytes file = out.bytes();

        MemoStream stream;
        load(stream, file);
        Exif_CompReader reader(stream);
        ASSERT_EQ(reader.open(), kOk);
        Image_YCC* back = nullptr;
        ASSERT_EQ(reader.readThumbnail(back, c.vf), kOk);
        std::unique_ptr<Image_YCC> owned(back);
        ASSERT_EQ(back->width(), 160);
        ASSERT_EQ(back->height(), 120);
        // Bytes in one chroma plane: 80 x 120 = 9,600 for 2 x 1 and 80 x 60 = 4,800 for 2 x 2.
        const size_t chroma = size_t(80) * (120 / c.vf);
        EXPECT_EQ(std::memcmp(back->yPlane(), ycc.yPlane(), 160 * 120), 0);
        EXPECT_EQ(std::memcmp(back->cbPlane(), ycc.cbPlane(), chroma), 0);
        EXPECT_EQ(std::memcmp(back->crPlane(), ycc.crPlane(), chroma), 0);

        if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
        // Luma and two chroma planes: 19,200 + 2 x 9,600 = 38,400 bytes for 2 x 1, and 28,800 for
        // 2 x 2. The table below keeps a pointer into this string, so the string must outlive it,
        // and the table cannot be static as its contents differ from case to case.
        const std::string bytes = std::to_string(160 * 120 + 2 * chroma);
        const WrittenTag kTags[] = {
            {"IFD1:ImageWidth", "160"},
            {"IFD1:ImageHeight", "120"},
            {"IFD1:BitsPerSample", "8 8 8"},
            {"IFD1:Compression", "1"},
            {"IFD1:PhotometricInterpretation", "6"},
            {"IFD1:SamplesPerPixel", "3"},
            {"IFD1:RowsPerStrip", "120"},
            {"IFD1:StripByteCounts", bytes.c_str()},
            {"IFD1:XResolution", "72"},
            {"IFD1:ResolutionUnit", "2"},
            {"IFD1:YCbCrSubSampling", c.subsampling},
        };
        std::vector<std::string> names;
        for (const auto& t : kTags) names.push_back(t.exiftoolName);
        ScratchDir dir;
        auto values = exiftool(dir, file, names);
        for (const auto& t : kTags) EXPECT_EQ(values[t.exiftoolName], t.expected) << t.exiftoolName;
    }
}

TEST(ExifWriter, ArgumentChecks) {
    Output out;
    Exif_CompWriter writer(out.stream);
    ASSERT_EQ(writer.open(), kOk);
    // One byte more than fits: a segment length of at most 65,535 includes its own two bytes,
    // which leaves 65,533.
    static uint8_t payload[65534];
    EXPECT_EQ(writer.setAPP2(payload, 65534), kBadArgument);
    EXPECT_EQ(writer.setAPP2(payload, 0), kBadArgument);
    // These calls use up the 512 segments the writer takes; the refused calls before them must not
    // have counted, or the last of these would fail.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(writer.setAPP2(payload, 10), kOk);
    EXPECT_EQ(writer.setAPP2(payload, 10), kBadArgument);  // the 513th
    EXPECT_EQ(writer.setYCCParams(1, 2, 2, nullptr), kBadArgument);
    EXPECT_EQ(writer.setYCCParams(2, 2, 3, nullptr), kBadArgument);
    // One zero denominator, here in the first of the three coefficients, is enough for a refusal.
    const Image_Rational zero[3] = {{1, 0}, {1, 2}, {1, 3}};
    EXPECT_EQ(writer.setYCCParams(2, 1, 2, zero), kBadArgument);
    EXPECT_EQ(writer.setImageScaleFactor(0), kBadArgument);
    EXPECT_EQ(writer.setThumbnailScaleFactor(-5), kBadArgument);
    ASSERT_EQ(writer.writeSubfiles(), kOk);
    Image_RGB thumb;
    ASSERT_EQ(thumb.create(16, 16, Image_RGB::kRGB), kOk);
    EXPECT_EQ(writer.writeThumbnail(&thumb, 6), kBadArgument);
    Bytes record = packedDIB(photoPicture(16, 16));
    // Changes the bit count in the header from 24 and leaves the pixel rows alone, so the writer
    // has to refuse on the header's word.
    record[14] = 32;  // 32 bits a pixel
    EXPECT_EQ(writer.writeImage(record.data()), kBadArgument);
    EXPECT_EQ(writer.writeRGB(nullptr), kBadArgument);
}

TEST(ExifWriter, ImageScaleFactorScalesTheDefaultTables) {
    struct Case {
        int32_t factor;
        int (*expected)(int q);
    };
    // The factor counts in 1/1024. An entry of 11 stays 11 at 1024, becomes 22 at 2048 and (11 +
    // 1) / 2 = 6 at 512, so halves round up. Results stay within 1 to 255, the range of a nonzero
    // 8-bit table entry.
    static const Case kCases[] = {
        {1024, [](int q) { return q; }},
        {2048, [](int q) { return std::min(2 * q, 255); }},
        {512, [](int q) { return std::max((q + 1) / 2, 1); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.factor);
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.setImageScaleFactor(c.factor), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        const Bytes record = packedDIB(photoPicture(32, 16));
        ASSERT_EQ(writer.writeImage(record.data()), kOk);
        for (int k = 0; k < 64; ++k) {
            // Table 0 is for luma and table 1 for chroma; both are read after writeImage and
            // before the writer is closed.
            EXPECT_EQ(writer.scaledTable(0)[k], c.expected(kLuminanceQuantTable[k]));
            EXPECT_EQ(writer.scaledTable(1)[k], c.expected(kChrominanceQuantTable[k]));
        }
        EXPECT_EQ(writer.close(), kOk);
    }
}

TEST(ExifWriter, SegmentSizeLimits) {
    const Bytes record = packedDIB(photoPicture(32, 16));
    {
        // A 200 x 120 RGB strip thumbnail (72,000 bytes) makes the segment too long.
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        Image_RGB thumb;
        ASSERT_EQ(thumb.create(200, 120, Image_RGB::kRGB), kOk);
        ASSERT_EQ(writer.writeThumbnail(&thumb, kExifThumbRGBStrip), kOk);
        // writeThumbnail accepts the strip; the limit is reported here, where the image is to
        // follow the segment.
        EXPECT_EQ(writer.writeImage(record.data()), kThumbnailTooLarge);
        // After the refusal the 0th IFD must link to no 1st IFD, so the rejected thumbnail is not
        // left in the chain.
        EXPECT_EQ(writer.primarySubfile()->nextIFDOffset(), 0u);
        writer.close();
    }
    {
        // Without a thumbnail, a 70,000-byte maker note does.
        Output out;
        Exif_CompWriter writer(out.stream);
        ASSERT_EQ(writer.open(), kOk);
        ASSERT_EQ(writer.exifSubfile()->add(0x927C, kTiffUndefined, 70000), kOk);
        ASSERT_EQ(writer.writeSubfiles(), kOk);
        // add and writeSubfiles accept the oversized entry, and its value is never put: the
        // declared size alone makes writeImage fail. With no thumbnail to blame, the result is a
        // different code from the one above.
        EXPECT_EQ(writer.writeImage(record.data()), kNotExif);
        writer.close();
    }
}

TEST(ExifWriter, App2SegmentsFollowTheExifSegment) {
    Output out;
    Exif_CompWriter writer(out.stream);
    ASSERT_EQ(writer.open(), kOk);
    const uint8_t first[5] = {1, 2, 3, 4, 5}, second[3] = {9, 8, 7};
    // Different lengths and contents let the reads below tell the two segments apart and prove
    // their order.
    ASSERT_EQ(writer.setAPP2(first, 5), kOk);
    ASSERT_EQ(writer.setAPP2(second, 3), kOk);
    ASSERT_EQ(writer.writeSubfiles(), kOk);
    const Bytes record = packedDIB(photoPicture(32, 16));
    ASSERT_EQ(writer.writeImage(record.data()), kOk);
    ASSERT_EQ(writer.close(), kOk);
    MemoStream stream;
    load(stream, out.bytes());
    Exif_CompReader reader(stream);
    ASSERT_EQ(reader.open(), kOk);
    ASSERT_EQ(reader.app2Count(), 2);
    uint8_t buffer[8] = {};
    EXPECT_EQ(reader.readAPP2(1, buffer, 2), kBadArgument);  // shorter than the payload
    // Reading the second segment before the first shows that access goes by index and not by the
    // order in the file.
    ASSERT_EQ(reader.readAPP2(1, buffer, 8), kOk);
    EXPECT_EQ(std::memcmp(buffer, second, 3), 0);
    ASSERT_EQ(reader.readAPP2(0, buffer, 8), kOk);
    EXPECT_EQ(std::memcmp(buffer, first, 5), 0);
    // The writer takes at most 512 segments, so 512 is one past the highest index such a file can
    // have.
    EXPECT_EQ(reader.readAPP2(512, buffer, 8), kBadArgument);
}

}  // namespace
}  // namespace zopfmt::test
