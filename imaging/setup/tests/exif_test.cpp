// Exif parameter reading: every field of both records at its offset from JPEG and TIFF Exif
// files in both byte orders (checked against ExifTool), the field-type filter, values wider
// than their field, the reader statuses as results, and files of any Exif version.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exif_param_reader.h"
#include "exif_test_support.h"
#include "fixture.h"
#include "zopfmt/exif_tags.h"
#include "zopfmt/exif_writer.h"

namespace {

using namespace zopfmt::test;
using presetta_test::PresettaTest;
namespace zt = zopfmt;

// These values are positions in the item vector and also what pointerValue and buildTiff take to
// name an item, so the Exif pointer entry refers to kExif by index. kItems is the count and has to
// stay last.
enum Item { kIfd0, kExif, kItems };

// A camera's 0th and Exif IFDs with every tag the readers take, each of a distinct value.
std::vector<TiffItem> cameraItems() {
    std::vector<TiffItem> items(kItems);
    // FieldTypesAndWideValues overwrites entries 3 and 4 by position to change Make and Model, so
    // keep those two at these indexes when adding a tag.
    items[kIfd0].entries = {
        shortValue(zt::kTagImageWidth, {16}), shortValue(zt::kTagImageLength, {16}),
        shortValue(zt::kTagPhotometric, {2}), asciiValue(zt::kTagMake, "Corvid Optics"),
        asciiValue(zt::kTagModel, "CX-100"),  pointerValue(zt::kTagExifPointer, kExif),
    };
    // The rationals are left unreduced on purpose of the checks: 28/10 and 15/10 have to come back
    // as 28, 10 and 15, 10, so a reader that reduced them would fail. The values -8/1 and -253/100
    // cover the signed type.
    items[kExif].entries = {
        rationalValue(0x829A, 1, 250),
        rationalValue(0x829D, 28, 10),
        shortValue(0x8827, {400}),
        undefinedValue(zt::kTagExifVersion, {'0', '2', '2', '0'}),
        srationalValue(0x9201, -8, 1),
        rationalValue(0x9202, 3, 1),
        srationalValue(0x9203, -253, 100),
        shortValue(0x9208, {4}),
        shortValue(0x9209, {16}),
        shortValue(0xA401, {1}),
        shortValue(0xA402, {2}),
        shortValue(0xA403, {1}),
        rationalValue(0xA404, 15, 10),
        shortValue(0xA405, {35}),
        shortValue(0xA406, {3}),
        shortValue(0xA408, {2}),
        shortValue(0xA409, {1}),
        shortValue(0xA40A, {2}),
        shortValue(0xA40C, {3}),
    };
    return items;
}

Bytes tiffOf(const std::vector<TiffItem>& items, bool bigEndian) {
    return buildTiff(items, {kIfd0, kExif}, kIfd0, bigEndian);
}

// Wraps the same TIFF bytes that tiffOf gives, so one table of expected values serves both
// containers.
Bytes jpegOf(const std::vector<TiffItem>& items, bool bigEndian) {
    return exifJpeg(tiffOf(items, bigEndian), plainJpeg(photoPicture(16, 16)));
}

template <class T>
T at(const void* record, size_t offset) {
    // Copying the bytes avoids a misaligned or wrongly typed access through the record pointer;
    // the value is then read in the host's byte order.
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}

// The constructor starts the library, and the base destructor detaches it after m_dir is gone, so
// a test body can call the readers at once and needs no clean-up of its own.
class ExifReadTest : public PresettaTest {
  protected:
    ExifReadTest() { Attach(); }
    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.path(name).string();
        writeFile(path, bytes);
        return path;
    }
    ExifParamEx readEx(const std::string& path, int expected = 0) {
        ExifParamEx r;
        // The 0xCC fill makes a field that the reader failed to write stand out: a skipped 16-bit
        // field would read 0xCCCC instead of a plausible 0. The result check does not stop the
        // test, so the record is returned even after a mismatch.
        std::memset(&r, 0xCC, sizeof r);
        EXPECT_EQ(GetExifParamEx(path.c_str(), &r), expected) << path;
        return r;
    }
    ScratchDir m_dir;
};

// Byte offsets of the extended record and the value each must hold for cameraItems().
struct FieldCase {
    const char* name;
    size_t offset;
    int size;  // 2 or 4 bytes, -4 for a signed 32-bit value
    int64_t value;
    // Null where no single ExifTool value matches the field, as for half of a rational: ExifTool
    // reports BrightnessValue as one decimal number, not as two parts.
    const char* exiftoolTag;
};
// The offsets are written out as numbers so that a change of the struct layout fails here. The
// jump from 40 to 560 leaves room for two texts of 260 bytes (40 + 2 * 260 = 560); Make and Model
// are checked by name in the tests instead.
const FieldCase kFields[] = {
    {"CustomRendered", 0, 2, 1, "EXIF:CustomRendered"},
    {"BrightnessValue num", 4, -4, -253, nullptr},
    {"BrightnessValue den", 8, -4, 100, nullptr},
    {"LightSource", 12, 2, 4, "EXIF:LightSource"},
    {"Flash", 14, 2, 16, "EXIF:Flash"},
    {"ExposureMode", 16, 2, 2, "EXIF:ExposureMode"},
    {"WhiteBalance", 18, 2, 1, "EXIF:WhiteBalance"},
    {"DigitalZoomRatio num", 20, 4, 15, nullptr},
    {"DigitalZoomRatio den", 24, 4, 10, nullptr},
    {"SceneCaptureType", 28, 2, 3, "EXIF:SceneCaptureType"},
    {"Sharpness", 30, 2, 2, "EXIF:Sharpness"},
    {"FocalLengthIn35mmFilm", 32, 2, 35, "EXIF:FocalLengthIn35mmFormat"},
    {"SubjectDistanceRange", 34, 2, 3, "EXIF:SubjectDistanceRange"},
    {"Contrast", 36, 2, 2, "EXIF:Contrast"},
    {"Saturation", 38, 2, 1, "EXIF:Saturation"},
    {"ISOSpeedRatings", 560, 2, 400, "EXIF:ISO"},
    {"reserved", 562, 2, 0, nullptr},
    {"ExposureTime num", 564, 4, 1, nullptr},
    {"ExposureTime den", 568, 4, 250, nullptr},
    {"FNumber num", 572, 4, 28, nullptr},
    {"FNumber den", 576, 4, 10, nullptr},
    {"ShutterSpeedValue num", 580, -4, -8, nullptr},
    {"ShutterSpeedValue den", 584, -4, 1, nullptr},
    {"ApertureValue num", 588, 4, 3, nullptr},
    {"ApertureValue den", 592, 4, 1, nullptr},
};

// Widening to 64 bits keeps signed and unsigned values apart. The bytes of -253 read as unsigned
// would give 4294967043, so a size of -4 has to reach the last return; any size other than 2 or 4
// ends up there as well.
int64_t fieldValue(const void* record, const FieldCase& f) {
    if (f.size == 2) return at<uint16_t>(record, f.offset);
    if (f.size == 4) return at<uint32_t>(record, f.offset);
    return at<int32_t>(record, f.offset);
}

TEST_F(ExifReadTest, EveryFieldAtItsOffsetFromJpegAndTiffInBothByteOrders) {
    // The expected values are the same in both byte orders, since the reader has to turn the
    // file's order into the host's. A missed swap would show Flash 16 as 4096.
    for (bool bigEndian : {false, true}) {
        for (bool jpeg : {true, false}) {
            SCOPED_TRACE(std::string(jpeg ? "JPEG" : "TIFF") + (bigEndian ? " MM" : " II"));
            const Bytes bytes =
                jpeg ? jpegOf(cameraItems(), bigEndian) : tiffOf(cameraItems(), bigEndian);
            const std::string path = file(jpeg ? "a.jpg" : "a.tif", bytes);
            const ExifParamEx r = readEx(path);
            // Stays empty when ExifTool is not installed, and the comparisons below are then
            // skipped while the checks against kFields still run.
            std::map<std::string, std::string> oracle;
            std::vector<std::string> names = {"IFD0:Make", "IFD0:Model"};
            for (const FieldCase& f : kFields)
                if (f.exiftoolTag) names.push_back(f.exiftoolTag);
            if (haveExiftool()) oracle = exiftool(m_dir, bytes, names);
            for (const FieldCase& f : kFields) {
                SCOPED_TRACE(f.name);
                EXPECT_EQ(fieldValue(&r, f), f.value);
                if (f.exiftoolTag && !oracle.empty()) {
                    // A tag that ExifTool did not report is looked up as an empty string, which
                    // differs from the number's text, so a missing tag fails instead of passing
                    // unseen.
                    EXPECT_EQ(oracle[f.exiftoolTag], std::to_string(f.value));
                }
            }
            EXPECT_STREQ(r.Make, "Corvid Optics");
            EXPECT_STREQ(r.Model, "CX-100");
            if (!oracle.empty()) {
                EXPECT_EQ(oracle["IFD0:Make"], r.Make);
                EXPECT_EQ(oracle["IFD0:Model"], r.Model);
            }
            // The rest of the record, and the pad after the first field, stay zero.
            EXPECT_EQ(at<uint16_t>(&r, 2), 0);
            // Compared as vectors so that a failure prints the bytes. They held 0xCC before the
            // call, so zeros here prove that the reader wrote them.
            EXPECT_EQ(std::vector<uint8_t>(r.reserved2, r.reserved2 + sizeof r.reserved2),
                      std::vector<uint8_t>(sizeof r.reserved2, 0));

            // The 40-byte record holds the same first 40 bytes.
            tagZOP_EXIFPARAM base;
            std::memset(&base, 0xCC, sizeof base);
            ASSERT_EQ(GetExifParam(path.c_str(), &base), 0);
            // A bytewise comparison includes the two pad bytes at offset 2, so both readers have
            // to write the pad alike.
            EXPECT_EQ(std::memcmp(&base, &r, sizeof base), 0);
        }
    }
}

// A tag stored in another field type than its own leaves the field at its default; a value
// wider than its field gives its first item, a text its first 259 bytes.
TEST_F(ExifReadTest, FieldTypesAndWideValues) {
    struct Case {
        const char* name;
        std::vector<TiffValue> exif;
        std::vector<TiffValue> ifd0;
        size_t offset;
        int size;
        int64_t value;
    };
    // A second item holding 9 and 1 is packed into one 64-bit number, 9 in the upper half, and the
    // count is raised by hand to match. The two cases that use it expect 3 and 2, so a reader that
    // took the last item would give 9 and 1.
    TiffValue twoZooms = rationalValue(0xA404, 3, 2);
    twoZooms.count = 2;
    twoZooms.numbers.push_back((uint64_t{9} << 32) | 1);
    // Flash is the field whose default is not zero: 255 stands for no entry, so a stored 0 has to
    // stay 0. ISO and brightness fall back to 0, which is why their wrongly typed entries carry
    // nonzero values.
    const Case kCases[] = {
        {"flash 0 is no default", {shortValue(0x9209, {0})}, {}, 14, 2, 0},
        {"no flash entry", {}, {}, 14, 2, 255},
        {"flash as LONG", {longValue(0x9209, {1})}, {}, 14, 2, 255},
        {"brightness as RATIONAL", {rationalValue(0x9203, 5, 1)}, {}, 4, -4, 0},
        {"ISO as LONG", {longValue(0x8827, {200})}, {}, 560, 2, 0},
        {"three ISO values", {shortValue(0x8827, {100, 200, 400})}, {}, 560, 2, 100},
        {"two zoom ratios: numerator", {twoZooms}, {}, 20, 4, 3},
        {"two zoom ratios: denominator", {twoZooms}, {}, 24, 4, 2},
        {"GainControl not read", {shortValue(0xA407, {2})}, {}, 0, 2, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto items = cameraItems();
        // The whole Exif entry list is replaced, so nothing from cameraItems() can supply the
        // value of the field under test; the version entry is then put back.
        items[kExif].entries = c.exif;
        items[kExif].entries.push_back(undefinedValue(zt::kTagExifVersion, {'0', '2', '2', '0'}));
        for (const TiffValue& v : c.ifd0) items[kIfd0].entries.push_back(v);
        const ExifParamEx r = readEx(file("c.jpg", jpegOf(items, false)));
        // The temporary FieldCase lets the same size rules pick the type to read, with no ExifTool
        // name because that comparison is not made here.
        EXPECT_EQ(fieldValue(&r, FieldCase{c.name, c.offset, c.size, c.value, nullptr}), c.value);
    }

    // Texts: cut to 259 bytes and terminated; Make as UNDEFINED is not taken.
    auto items = cameraItems();
    // 300 characters are cut to 259, which with the terminator fills 260 bytes.
    items[kIfd0].entries[3] = asciiValue(zt::kTagMake, std::string(300, 'M'));
    // Model carries the wrong type here, so its text has to be empty, although the bytes X and Y
    // would make a readable string.
    items[kIfd0].entries[4] = undefinedValue(zt::kTagModel, {'X', 'Y', 0});
    const ExifParamEx r = readEx(file("t.jpg", jpegOf(items, true)));
    EXPECT_EQ(std::string(r.Make), std::string(259, 'M'));
    EXPECT_EQ(r.Model[0], 0);
    EXPECT_EQ(at<uint16_t>(&r, 14), 16);  // the other values are read as usual
}

// A TIFF whose one IFD has no Exif pointer: the container can be recognised, yet there is no Exif
// data to take from it.
Bytes noExifTiff() {
    std::vector<TiffItem> items(1);
    items[0].entries = {shortValue(zt::kTagImageWidth, {4}), shortValue(zt::kTagPhotometric, {2})};
    return buildTiff(items, {0}, 0, false);
}

// Statuses become results: 7 (record untouched), 20 (fresh record when there is no Exif), 2.
TEST_F(ExifReadTest, StatusesAsResults) {
    ExifParamEx r;
    std::memset(&r, 0xCC, sizeof r);
    // Snapshot of the filled record. A file that cannot be opened must not reset the caller's
    // record, so the 0xCC bytes have to survive the calls that return 7.
    const ExifParamEx untouched = r;
    EXPECT_EQ(GetExifParamEx(m_dir.path("missing.jpg").c_str(), &r), 7);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    EXPECT_EQ(GetExifParamEx(m_dir.path("").c_str(), &r), 7);  // a folder
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    EXPECT_EQ(presetta::LoadExifParamEx(m_dir.path("missing.jpg").c_str(), &r),
              presetta::kExifCannotOpen);

    // The reference for result 20. Since readEx fills its record with 0xCC first, equality with
    // this one shows that the reader replaced the old contents completely.
    ExifParamEx fresh;
    presetta::FreshExifRecord(&fresh);
    // The empty file can be opened, so it counts as a file without Exif (20) and not as one that
    // cannot be opened (7).
    const std::vector<std::pair<const char*, Bytes>> noExif = {
        {"plain.jpg", plainJpeg(photoPicture(16, 16))},
        {"bitmap.bmp", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}},
        {"empty.jpg", Bytes{}},
        {"no-exif.tif", noExifTiff()},
    };
    for (const auto& [name, bytes] : noExif) {
        SCOPED_TRACE(name);
        const ExifParamEx got = readEx(file(name, bytes), 20);
        EXPECT_EQ(std::memcmp(&got, &fresh, sizeof got), 0);
        EXPECT_EQ(presetta::LoadExifParamEx(m_dir.path(name).c_str(), &r), presetta::kExifUnusable);
    }
    EXPECT_EQ(GetExifParamEx(nullptr, &r), 2);
    // plain.jpg exists from the loop above, so the null record is the one thing wrong with this
    // call.
    EXPECT_EQ(GetExifParamEx(m_dir.path("plain.jpg").c_str(), nullptr), 2);
    // A path of 261 characters is refused as a bad argument, before it could count as a missing
    // file with result 7.
    EXPECT_EQ(GetExifParam(std::string(261, 'a').c_str(), &r.base), 2);
    // Results 7, 20 and 2 all leave the flag at 1; a failed read does not switch automatic set-up
    // off for later runs.
    EXPECT_EQ(state().exif_usable, 1);
}

// The print manager joins folder and file with a backslash; files of every Exif version, and
// without one, are read.
TEST_F(ExifReadTest, BackslashPathsAndAnyExifVersion) {
    // The empty string stands for a file without the version tag; the other strings need exactly
    // four characters, because four bytes are copied from them below.
    for (const char* version : {"0220", "0300", "9999", ""}) {
        SCOPED_TRACE(version);
        auto items = cameraItems();
        auto& e = items[kExif].entries;
        for (auto it = e.begin(); it != e.end(); ++it)
            if (it->tag == zt::kTagExifVersion) {
                // Erasing invalidates the iterator, so the loop has to end right here;
                // cameraItems() holds one version entry, so nothing is missed.
                e.erase(it);
                break;
            }
        if (*version) e.push_back(undefinedValue(zt::kTagExifVersion, Bytes(version, version + 4)));
        const std::string path = file("v.jpg", jpegOf(items, false));
        // On a POSIX system a backslash is an ordinary file name character, so this path opens
        // only if the reader treats it as a separator.
        const std::string joined = m_dir.path("").string() + "\\v.jpg";
        const ExifParamEx r = readEx(joined);
        EXPECT_EQ(r.base.Flash, 16);
        EXPECT_STREQ(r.Model, "CX-100");
    }
}

// A JPEG file written by the format library's Exif writer, as a camera or the Exif component
// would save it.
TEST_F(ExifReadTest, FileOfTheLibraryWriter) {
    zt::MemoStream out;
    ASSERT_EQ(out.initialize(1u << 20), zt::kOk);
    zt::Exif_CompWriter writer(out, zt::kTiffMM);
    ASSERT_EQ(writer.open(), zt::kOk);
    zt::TIFF_Subfile* ifd0 = writer.primarySubfile();
    zt::TIFF_Subfile* exif = writer.exifSubfile();
    // ASCII counts include the terminator: "Kestovan" is 8 characters plus 1, "QEL Station" 11
    // plus 1. A changed text needs its count changed too.
    ASSERT_EQ(ifd0->add(zt::kTagMake, zt::kTiffAscii, 9), zt::kOk);
    ASSERT_EQ(ifd0->add(zt::kTagModel, zt::kTiffAscii, 12), zt::kOk);
    ASSERT_EQ(exif->add(0x9209, zt::kTiffShort, 1), zt::kOk);
    ASSERT_EQ(exif->add(0x9203, zt::kTiffSRational, 1), zt::kOk);
    ASSERT_EQ(exif->add(0xA406, zt::kTiffShort, 1), zt::kOk);
    // The steps run in a fixed order: entries are declared with type and count, the subfiles are
    // written, values are put into the declared entries, then the image follows and close ends the
    // file.
    ASSERT_EQ(writer.writeSubfiles(), zt::kOk);
    ASSERT_EQ(ifd0->atPut(zt::kTagMake, "Kestovan"), zt::kOk);
    ASSERT_EQ(ifd0->atPut(zt::kTagModel, "QEL Station"), zt::kOk);
    const uint16_t flash = 0x19, scene = 2;
    // The struct holds unsigned parts, so -150 goes in as 4294967146, the same 32 bits; the
    // SRATIONAL type declared above makes the reader give back -150.
    const zt::TIFF_Rational brightness = {uint32_t(-150), 100};
    ASSERT_EQ(exif->atPut(0x9209, &flash), zt::kOk);
    ASSERT_EQ(exif->atPut(0x9203, &brightness), zt::kOk);
    ASSERT_EQ(exif->atPut(0xA406, &scene), zt::kOk);
    const Picture picture = photoPicture(32, 16);
    const Bytes dib = toDIB(picture);
    // A packed bitmap is a 40-byte header followed directly by the pixel rows. The code sets size,
    // width and height, then one plane at byte 12 and 24 bits per pixel at byte 14; the zeros left
    // elsewhere mean uncompressed.
    Bytes packed(40 + dib.size(), 0);
    const int32_t header[3] = {40, picture.width, picture.height};
    std::memcpy(packed.data(), header, sizeof header);
    packed[12] = 1, packed[14] = 24;
    std::copy(dib.begin(), dib.end(), packed.begin() + 40);
    ASSERT_EQ(writer.writeImage(packed.data()), zt::kOk);
    ASSERT_EQ(writer.close(), zt::kOk);

    const Bytes bytes = contents(out);
    const ExifParamEx r = readEx(file("w.jpg", bytes));
    EXPECT_EQ(r.base.Flash, 0x19);
    EXPECT_EQ(r.base.BrightnessValueNumerator, -150);
    EXPECT_EQ(r.base.BrightnessValueDenominator, 100);
    EXPECT_EQ(r.base.SceneCaptureType, 2);
    EXPECT_STREQ(r.Make, "Kestovan");
    EXPECT_STREQ(r.Model, "QEL Station");
    if (haveExiftool()) {
        auto o = exiftool(m_dir, bytes, {"EXIF:Flash", "EXIF:BrightnessValue", "IFD0:Model"});
        EXPECT_EQ(o["EXIF:Flash"], "25");
        EXPECT_EQ(o["EXIF:BrightnessValue"], "-1.5");
        EXPECT_EQ(o["IFD0:Model"], "QEL Station");
    }
}

// Files tagged by ExifTool, which writes its own layout and a newer Exif version.
TEST_F(ExifReadTest, FilesTaggedByExifTool) {
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    // The smallest RGB picture ExifTool can tag: one pixel of three 8-bit samples in one strip, so
    // the strip has 1 * 1 * 3 = 3 bytes. They are item 1, which the strip offset entry points to.
    const Bytes tiff = []() {
        std::vector<TiffItem> items(2);
        items[0].entries = {shortValue(zt::kTagImageWidth, {1}),
                            shortValue(zt::kTagImageLength, {1}),
                            shortValue(zt::kTagBitsPerSample, {8, 8, 8}),
                            shortValue(zt::kTagCompression, {1}),
                            shortValue(zt::kTagPhotometric, {2}),
                            pointerValue(zt::kTagStripOffsets, 1),
                            shortValue(0x0115, {3}),  // SamplesPerPixel
                            longValue(zt::kTagRowsPerStrip, {1}),
                            longValue(zt::kTagStripByteCounts, {3})};
        items[1].blob = {10, 20, 30};
        return buildTiff(items, {0, 1}, 0, false);
    }();
    const std::vector<std::pair<const char*, Bytes>> sources = {
        {"jpg", plainJpeg(photoPicture(16, 16))}, {"tif", tiff}};
    for (const auto& [extension, bytes] : sources) {
        SCOPED_TRACE(extension);
        const std::string in = file(std::string("in.") + extension, bytes);
        const std::string out = m_dir.path(std::string("out.") + extension).string();
        // A # after a tag name makes ExifTool take the raw number instead of its printed wording.
        // The single quotes keep the paths and the space in 'CX 7' together, so a folder name
        // containing a quote would break the command.
        const std::string command =
            "exiftool -q -q -o '" + out + "' -EXIF:Make=Corvid -EXIF:Model='CX 7' " +
            "-EXIF:Flash#=9 -EXIF:BrightnessValue=-1.25 -EXIF:ISO=800 " +
            "-EXIF:SceneCaptureType#=2 -EXIF:WhiteBalance#=1 -EXIF:ExposureTime=0.004 '" + in +
            "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const ExifParamEx r = readEx(out);
        EXPECT_EQ(r.base.Flash, 9);
        // ExifTool chooses the numerator and denominator itself, so the quotient is compared.
        // Correct rounding makes any exact fraction, such as -5/4 or 1/250, equal to the literal.
        EXPECT_EQ(double(r.base.BrightnessValueNumerator) / r.base.BrightnessValueDenominator,
                  -1.25);
        EXPECT_EQ(r.base.SceneCaptureType, 2);
        EXPECT_EQ(r.base.WhiteBalance, 1);
        // The command sets no light source, so the field has to show its default.
        EXPECT_EQ(r.base.LightSource, 0);
        EXPECT_EQ(r.ISOSpeedRatings, 800);
        EXPECT_EQ(double(r.ExposureTimeNumerator) / r.ExposureTimeDenominator, 0.004);
        EXPECT_STREQ(r.Make, "Corvid");
        EXPECT_STREQ(r.Model, "CX 7");
    }
}

}  // namespace
