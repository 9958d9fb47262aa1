// The exports' own rules: flags, tag handles, image handles, the order of the argument checks
// and what a failed run leaves.
#include <fenv.h>

#include <filesystem>
#include <fstream>

#include "qorotest/test_jpeg.h"
#include "run_doubles.h"
#include "tagforge_frame.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

namespace fs = std::filesystem;

// Checks the struct as raw bytes at fixed offsets, so the layout callers depend on is pinned as
// well as the values. A moved or resized field fails here even if every name still compiles.
TEST(TagforgeFlags, InitFlagsOverwritesEveryByteOfGarbage) {
    AutoSetupFlags flags;
    // Starts from a nonzero pattern: a byte the export does not write stays 0xA5 and fails one of
    // the checks below. A zeroed struct would hide it.
    std::memset(&flags, 0xA5, sizeof flags);
    ASSERT_EQ(ZyLUDR_ST_InitFlags(&flags), 0);
    auto word = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&flags) + offset, 4);
        return v;
    };
    EXPECT_EQ(uint32_t(word(0)), 0x1005346u);
    EXPECT_EQ(word(4), 1);
    EXPECT_EQ(word(8), 1);
    EXPECT_EQ(word(12), 0);
    EXPECT_EQ(word(136), 1);
    EXPECT_EQ(word(140), 10);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&flags);
    // Bytes 0 to 15 were compared as words above. Of the rest, only 136 to 143 may be nonzero,
    // since they hold the words 1 and 10, so the loop compares 0 with 0 there and demands zero
    // everywhere else.
    for (size_t i = 16; i < 256; ++i) {
        const bool field = i >= 136 && i < 144;
        EXPECT_EQ(field ? 0 : bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(ZyLUDR_ST_InitFlags(nullptr), 2002);
}

// Each case that breaks two rules at once shows which check runs first. Type 8 on a null handle
// gives 2002, so nulls win over the type; type 8 on a wrong handle gives 3002, so the type wins
// over the handle; only a valid type on a wrong handle gets as far as 3003.
TEST(TagforgeTags, SetTagChecksNullsBeforeTypeAndTypeBeforeHandle) {
    TagHandle tag;
    const uint16_t value = 7;
    // A readable struct whose first word is not the one a tag handle carries, so the exports can
    // look at it and must answer 3003.
    ExifTagHandle bogus{0x12345678u, nullptr};
    struct Case {
        const char* name;
        ExifTagHandle* h;
        int type, count;
        const void* data;
        int expected;
    } cases[] = {
        {"valid short", tag.h, 3, 1, &value, 0},
        {"type 8 on a valid handle", tag.h, 8, 1, &value, 3002},
        {"type 6", tag.h, 6, 1, &value, 3002},
        {"type 0", tag.h, 0, 1, &value, 3002},
        {"type 11", tag.h, 11, 1, &value, 3002},
        {"count 0", tag.h, 3, 0, &value, 3002},
        {"negative count", tag.h, 3, -1, &value, 3002},
        {"type 8 on a null handle", nullptr, 8, 1, &value, 2002},
        {"type 8 with null data", tag.h, 8, 1, nullptr, 2002},
        {"type 8 on a wrong handle", &bogus, 8, 1, &value, 3002},
        {"wrong handle", &bogus, 3, 1, &value, 3003},
    };
    // Every row goes through both setters, which keeps the Exif and TIFF directories to one order
    // of checks and one set of codes.
    for (const auto& c : cases) {
        EXPECT_EQ(ZyLUDR_T_SetExififdTag(c.h, 41985, c.type, c.count, c.data), c.expected)
            << c.name;
        EXPECT_EQ(ZyLUDR_T_SetTiffifdTag(c.h, 271, c.type, c.count, c.data), c.expected) << c.name;
    }
}

TEST(TagforgeTags, SetTwiceKeepsTheSecondAndDirectoriesStayApart) {
    TagHandle tag;
    // The count of a type 2 text includes its terminating zero: 5 for "Kest" and 7 for "Vandal".
    // The second text is longer, so the replacement must change the stored count as well as the
    // bytes.
    ASSERT_EQ(ZyLUDR_T_SetTiffifdTag(tag.h, 271, 2, 5, "Kest"), 0);
    ASSERT_EQ(ZyLUDR_T_SetTiffifdTag(tag.h, 271, 2, 7, "Vandal"), 0);
    int type = -1, count = -1;
    ASSERT_EQ(ZyLUDR_T_GetTiffifdTagProp(tag.h, 271, &type, &count), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(count, 7);
    // The value getter is given no buffer size, so the caller must provide room for the count
    // reported by the property getter: 7 bytes here, in a buffer of 8.
    char text[8] = {};
    ASSERT_EQ(ZyLUDR_T_GetTiffifdTagValue(tag.h, 271, text), 0);
    EXPECT_STREQ(text, "Vandal");
    // The same id in the Exif directory is another entry.
    EXPECT_EQ(ZyLUDR_T_GetExififdTagProp(tag.h, 271, &type, &count), 3001);
    // Both variables still held 2 and 7 from the successful query, so the zeros show that a lookup
    // ending in 3001 clears them and does not leave stale values.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, 0);
    // One type 5 value is a numerator and a denominator of 32 bits each, so a count of 1 moves 8
    // bytes and both arrays need two words.
    const uint32_t rational[2] = {1, 250};
    ASSERT_EQ(ZyLUDR_T_SetExififdTag(tag.h, 33434, 5, 1, rational), 0);
    uint32_t back[2] = {};
    ASSERT_EQ(ZyLUDR_T_GetExififdTagValue(tag.h, 33434, back), 0);
    EXPECT_EQ(back[1], 250u);
}

// Both outputs start at 9, so a zero can only come from the export. The clearing has to come
// before the null checks: it happens even when the handle is null, and the type is cleared even
// when the count pointer is null.
TEST(TagforgeTags, GetPropZeroesItsOutputsBeforeAnyCheck) {
    int type = 9, count = 9;
    EXPECT_EQ(ZyLUDR_T_GetExififdTagProp(nullptr, 1, &type, &count), 2002);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, 0);
    TagHandle tag;
    type = count = 9;
    EXPECT_EQ(ZyLUDR_T_GetExififdTagProp(tag.h, 1, &type, nullptr), 2002);
    EXPECT_EQ(type, 0);
    uint8_t buffer[4];
    EXPECT_EQ(ZyLUDR_T_GetExififdTagValue(tag.h, 1, nullptr), 2002);
    // Tag 1 was never set in this fresh handle, so the call passes its null checks and ends at the
    // lookup with 3001.
    EXPECT_EQ(ZyLUDR_T_GetExififdTagValue(tag.h, 1, buffer), 3001);
}

// The handle of one kind given to the exports of the other.
TEST(TagforgeHandles, EachKindIsRefusedWhereTheOtherBelongs) {
    TagHandle tag;
    auto* asImage = reinterpret_cast<ZyQORO_H_IMG*>(tag.h);
    // A nonzero start value, never dereferenced, that lets the next check see the refused call
    // write a null pointer.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(ZyLUDR_H_GetImagePtr(asImage, &bytes), 2021);
    EXPECT_EQ(bytes, nullptr);
    // Deletion goes through a copy of the pointer. The refusal must neither free the object nor
    // clear the copy, because the tag handle is used again further down.
    ZyQORO_H_IMG* image = asImage;
    EXPECT_EQ(ZyLUDR_H_DeleteHandle(&image), 2021);
    EXPECT_EQ(image, asImage);

    // An image handle taken for a tag handle: its first word is the image magic.
    ZyQORO_H_IMG fakeImage{0x1003249u, nullptr, nullptr, 0, 0, 1};
    auto* asTag = reinterpret_cast<ExifTagHandle*>(&fakeImage);
    const uint16_t v = 1;
    int type, count;
    EXPECT_EQ(ZyLUDR_T_SetExififdTag(asTag, 1, 3, 1, &v), 3003);
    EXPECT_EQ(ZyLUDR_T_GetExififdTagProp(asTag, 1, &type, &count), 3003);
    EXPECT_EQ(ZyLUDR_T_GetTiffifdTagValue(asTag, 1, &type), 3003);
    // The struct lives on the stack, so the kind must be checked before anything is freed;
    // releasing it would corrupt the test process.
    EXPECT_EQ(ZyLUDR_T_DeleteExifTag(&asTag), 3003);
    AutoSetupFlags flags = DefaultFlags();
    ZyQORO_H_IMG* out = nullptr;
    const auto dib = TestDib(32, 32);
    EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(dib.data(), "p", 0, nullptr, nullptr, 3, "o.prf",
                                            &flags, asTag, &out),
              3003);
    EXPECT_EQ(ZyLUDR_H_GetImagePtr(nullptr, &bytes), 2002);
    EXPECT_EQ(ZyLUDR_H_GetImagePtr(asImage, nullptr), 2002);
    EXPECT_EQ(ZyLUDR_H_DeleteHandle(nullptr), 2002);
    // A pointer to a null handle is refused with 2002 just like a null pointer. Since a successful
    // tag deletion clears the caller's variable, deleting the same variable twice ends here and
    // not in a second free.
    ZyQORO_H_IMG* none = nullptr;
    EXPECT_EQ(ZyLUDR_H_DeleteHandle(&none), 2002);
    ExifTagHandle* noTag = nullptr;
    EXPECT_EQ(ZyLUDR_T_DeleteExifTag(&noTag), 2002);
}

// An Exif APP1 segment with Make "Kest" and an empty Exif directory behind the SOI of a plain
// JPEG.
std::vector<uint8_t> WithExifSegment(const std::vector<uint8_t>& jpeg) {
    const uint8_t tiff[] = {'I',  'I',  42,  0,   8, 0, 0, 0,               // header, IFD0 at 8
                            2,    0,                                        // two entries
                            0x0F, 0x01, 2,   0,   5, 0, 0, 0, 44, 0, 0, 0,  // Make at 44
                            0x69, 0x87, 4,   0,   1, 0, 0, 0, 38, 0, 0, 0,  // Exif IFD at 38
                            0,    0,    0,   0,                             // no next IFD
                            0,    0,    0,   0,   0, 0,                     // empty Exif IFD
                            'K',  'e',  's', 't', 0, 0};
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), std::begin(tiff), std::end(tiff));
    // The length field counts itself and the payload but not the two marker bytes. Here 10 + 50 =
    // 60 bytes give 58, stored high byte first as 0x00 0x3A.
    const size_t length = app1.size() - 2;
    app1[2] = uint8_t(length >> 8);
    app1[3] = uint8_t(length);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The process id in the folder name keeps test processes running at the same time out of each
// other's files.
TEST(TagforgeReadTag, TheExtensionDecidesAndAFileWithoutExifIsRefused) {
    const fs::path dir = fs::temp_directory_path() / ("tagforge_read_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto plain = qoro::test::EncodeTestJpeg(16, 16, 3, 90, [](int, int, int) { return 90; });
    // The stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before the path is returned and read back.
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return (dir / name).string();
    };
    const std::string exifJpeg = write("X.JPG", WithExifSegment(plain));
    const std::string plainJpeg = write("plain.jpg", plain);
    // These are the same bytes that are read successfully as X.JPG. The 2016 expected for this
    // name and for the one without an extension therefore comes from the name and not from the
    // content.
    const std::string bmpName = write("photo.bmp", WithExifSegment(plain));
    const std::string noExtension = write("photo", WithExifSegment(plain));

    ExifTagHandle* h = reinterpret_cast<ExifTagHandle*>(1);
    ASSERT_EQ(ZyLUDR_F_ReadTag(exifJpeg.c_str(), &h), 0);
    // Exactly the count stored in the file: four letters and the terminating zero.
    char make[5] = {};
    EXPECT_EQ(ZyLUDR_T_GetTiffifdTagValue(h, 271, make), 0);
    EXPECT_STREQ(make, "Kest");
    EXPECT_EQ(ZyLUDR_T_DeleteExifTag(&h), 0);
    EXPECT_EQ(h, nullptr);

    struct Case {
        const char* name;
        std::string path;
        int expected;
    } cases[] = {
        {"bmp extension", bmpName, 2016},
        {"no extension", noExtension, 2016},
        {"JPEG without Exif", plainJpeg, 2016},
        {"missing file", (dir / "gone.jpeg").string(), 1},
    };
    for (const auto& c : cases) {
        // The handle is set to a nonzero value again before each call, so the null check proves
        // that this call cleared it and not an earlier one.
        h = reinterpret_cast<ExifTagHandle*>(1);
        EXPECT_EQ(ZyLUDR_F_ReadTag(c.path.c_str(), &h), c.expected) << c.name;
        EXPECT_EQ(h, nullptr) << c.name;
    }
    EXPECT_EQ(ZyLUDR_F_ReadTag(exifJpeg.c_str(), nullptr), 2002);
    EXPECT_EQ(ZyLUDR_F_ReadTag(nullptr, &h), 2002);
    fs::remove_all(dir);
}

// Every argument check of both set-up exports, each case changing one argument of a valid call.
struct ArgCase {
    const char* name;
    int expected;
    // Takes every argument by reference, so a case can replace a pointer, swap the whole DIB or
    // write through the flags pointer before the call is made.
    std::function<void(std::vector<uint8_t>& dib, const char*& paramDir, uint32_t& rotation,
                       const CropRect*& crop, const OutputSize*& outSize, int& outKind,
                       const char*& outputProfile, AutoSetupFlags*& flags)>
        change;
};

TEST(TagforgeSetupExports, ArgumentChecksRunInOrderAndLeaveOutNull) {
    static AutoSetupFlags flags;
    // Static, because the lambdas below capture nothing and can only take the address of objects
    // with static storage.
    static const OutputSize small{600, 15};
    static const OutputSize fine{600, 400};
    // The height of 100 also exceeds the 40 rows of the image, yet 2011 is expected, so the
    // minimum side is checked before the bounds.
    static const CropRect narrow{0, 0, 15, 100};
    // The last two values are a width and a height: 10 + 100 = 110 passes the image width of 100.
    // In the next rectangle 10 + 100 = 110 passes the height of 40.
    static const CropRect pastRight{10, 0, 100, 20};
    static const CropRect pastBottom{0, 10, 20, 100};
    static const CropRect rotatedFits{0, 0, 40, 100};
    // Each lambda names its parameters up to the one it changes and lets the pack absorb the rest,
    // so the position in the list decides which argument is altered. An expected 1 means that the
    // call passed all checks and stopped at the missing output profile.
    const ArgCase cases[] = {
        {"negative DIB height", 2020, [](auto& d, auto&...) { d = TestDib(100, -40); }},
        {"DIB width 15", 2020, [](auto& d, auto&...) { d = TestDib(15, 40); }},
        {"32-bit DIB", 2019, [](auto& d, auto&...) { d = TestDib(100, 40, 32); }},
        {"8-bit DIB", 2019, [](auto& d, auto&...) { d = TestDib(100, 40, 8); }},
        {"4 planes", 2019, [](auto& d, auto&...) { d = TestDib(100, 40, 24, 4); }},
        {"null folder", 2002, [](auto&, auto& p, auto&...) { p = nullptr; }},
        {"empty folder", 2003, [](auto&, auto& p, auto&...) { p = ""; }},
        {"rotation 4", 2008, [](auto&, auto&, auto& r, auto&...) { r = 4; }},
        {"output side 15", 2014, [](auto&, auto&, auto&, auto&, auto& o, auto&...) { o = &small; }},
        {"kind 0", 2009, [](auto&, auto&, auto&, auto&, auto&, auto& k, auto&...) { k = 0; }},
        {"kind 4", 2009, [](auto&, auto&, auto&, auto&, auto&, auto& k, auto&...) { k = 4; }},
        {"kind 5", 2009, [](auto&, auto&, auto&, auto&, auto&, auto& k, auto&...) { k = 5; }},
        {"null profile", 2002,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto& o, auto&) { o = nullptr; }},
        {"empty profile", 2003,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto& o, auto&) { o = ""; }},
        {"null flags", 2002,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f = nullptr; }},
        {"magic", 2023,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->magic = 1; }},
        {"autoSetup 2", 2010,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->autoSetup = 2; }},
        {"setupMode 0", 2024,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->setupMode = 0; }},
        {"levelCorrection 2", 2026,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->levelCorrection = 2; }},
        {"reservedSwitch -1", 2010,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->reservedSwitch = -1; }},
        {"sharpness -1", 2027,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->sharpnessLevel = -1; }},
        {"sharpness 21", 2027,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->sharpnessLevel = 21; }},
        {"flags checked after the kind", 2009,
         [](auto&, auto&, auto&, auto&, auto&, auto& k, auto&, auto& f) { k = 9, f->magic = 1; }},
        {"crop width 15", 2011, [](auto&, auto&, auto&, auto& c, auto&...) { c = &narrow; }},
        {"crop past the right", 2012,
         [](auto&, auto&, auto&, auto& c, auto&...) { c = &pastRight; }},
        {"crop past the bottom", 2013,
         [](auto&, auto&, auto&, auto& c, auto&...) { c = &pastBottom; }},
        // Rotation 1 checks against (height, width) = (40, 100).
        {"rotated crop within limits is only refused later", 1,
         [](auto&, auto&, auto& r, auto& c, auto&...) { r = 1, c = &rotatedFits; }},
        {"fine output size reaches the run", 1,
         [](auto&, auto&, auto&, auto&, auto& o, auto&...) { o = &fine; }},
        {"sharpness 0 passes", 1,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->sharpnessLevel = 0; }},
        {"sharpness 20 passes", 1,
         [](auto&, auto&, auto&, auto&, auto&, auto&, auto&, auto& f) { f->sharpnessLevel = 20; }},
    };
    // Never handed to an export, yet it decides how a run ends, so it has to outlive the loop.
    JournalRunServices services;
    services.missingOutputProfile = true;  // a call that passes every check ends with 1 here
    TagHandle tag;
    for (const auto& c : cases) {
        // Everything is rebuilt for each case, since the changes alter these variables directly.
        // The flags need it most: they are one shared object, and a magic of 1 left behind would
        // make every later case fail with 2023.
        std::vector<uint8_t> dib = TestDib(100, 40);
        const char* paramDir = "Param";
        uint32_t rotation = 0;
        const CropRect* crop = nullptr;
        const OutputSize* outSize = nullptr;
        int outKind = 3;
        const char* outputProfile = "sRGB10_8.prf";
        flags = DefaultFlags();
        AutoSetupFlags* f = &flags;
        c.change(dib, paramDir, rotation, crop, outSize, outKind, outputProfile, f);
        ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(1);
        EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(dib.data(), paramDir, rotation, crop, outSize,
                                                outKind, outputProfile, f, tag.h, &out),
                  c.expected)
            << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

// The null image stays in the first four calls while the other arguments are corrected one by one.
// The wrong handle gives 3003 although the image is null too, so the handle is checked first; with
// a good handle the same null image gives 2002.
TEST(TagforgeSetupExports, NullsAndHandleComeBeforeTheImage) {
    TagHandle tag;
    AutoSetupFlags flags = DefaultFlags();
    ZyQORO_H_IMG* out;
    ExifTagHandle bogus{0, nullptr};
    const uint32_t size[2] = {100, 40};
    const uint32_t narrow[2] = {100, 15};
    const auto rgb = TestRgb(100, 40);
    EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(nullptr, "p", 0, nullptr, nullptr, 3, "o", &flags,
                                            tag.h, nullptr),
              2002);
    EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(nullptr, "p", 0, nullptr, nullptr, 3, "o", &flags,
                                            nullptr, &out),
              2002);
    EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(nullptr, "p", 0, nullptr, nullptr, 3, "o", &flags,
                                            &bogus, &out),
              3003);
    EXPECT_EQ(ZyLUDR_B_AutoSetupWithExifTag(nullptr, "p", 0, nullptr, nullptr, 3, "o", &flags,
                                            tag.h, &out),
              2002);
    EXPECT_EQ(ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), nullptr, "p", 0, nullptr, nullptr, 1, "o",
                                            &flags, tag.h, &out),
              2002);
    // The raw export reports a side of 15 with the code used for a DIB that is too narrow, and the
    // next call shows it refusing kind 4 as the DIB export does.
    EXPECT_EQ(ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), narrow, "p", 0, nullptr, nullptr, 1, "o",
                                            &flags, tag.h, &out),
              2020);
    EXPECT_EQ(ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), size, "p", 0, nullptr, nullptr, 4, "o",
                                            &flags, tag.h, &out),
              2009);
}

TEST(TagforgeSetupExports, SizesBeyondThe32BitByteCountAreRefusedBeforeAnyAllocation) {
    TagHandle tag;
    AutoSetupFlags flags = DefaultFlags();
    const uint8_t pixel[3] = {};
    // 40000 x 40000 x 3 wraps a 32-bit count; the pixels are never read.
    const uint32_t huge[2] = {40000, 40000};
    const OutputSize hugeOut{40000, 40000};
    const uint32_t fine[2] = {100, 40};
    ZyQORO_H_IMG* out = reinterpret_cast<ZyQORO_H_IMG*>(1);
    EXPECT_EQ(ZyLUDR_R_AutoSetupWithExifTag(pixel, huge, "p", 0, nullptr, nullptr, 1, "o", &flags,
                                            tag.h, &out),
              2001);
    EXPECT_EQ(out, nullptr);
    // Now the input is small and only the output size is too large. The buffer is still three
    // bytes for a 100 x 40 image, so this check must also come before the pixels are touched.
    EXPECT_EQ(ZyLUDR_R_AutoSetupWithExifTag(pixel, fine, "p", 0, nullptr, &hugeOut, 1, "o", &flags,
                                            tag.h, &out),
              2001);
}

TEST(TagforgeSetupExports, CallersFloatingPointEnvironmentIsKeptOnSuccessAndFailure) {
    JournalRunServices services;
    TagHandle tag;
    AutoSetupFlags flags = DefaultFlags();
    const auto rgb = TestRgb(64, 48);
    const uint32_t size[2] = {64, 48};
    fenv_t saved;
    // The environment belongs to the whole thread. It is saved here and restored before the first
    // expectation, so the test framework and later tests do not run with upward rounding.
    fegetenv(&saved);
    // Neither setting is the default: a run that sets its own rounding and does not put it back,
    // or clears or adds exception flags, shows up in the values read afterwards.
    fesetround(FE_UPWARD);
    feclearexcept(FE_ALL_EXCEPT);
    feraiseexcept(FE_INEXACT);
    ZyQORO_H_IMG* out = nullptr;
    const int ok = ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), size, "p", 0, nullptr, nullptr, 1,
                                                 "o.prf", &flags, tag.h, &out);
    const int rounding = fegetround();
    // Compared for equality below, so the caller's inexact flag must survive and no flag raised
    // during the run may be added to it.
    const int flagsAfter = fetestexcept(FE_ALL_EXCEPT);
    // The same services object now makes the run fail, which covers the way out through an error
    // as well as the normal one.
    services.missingOutputProfile = true;
    ZyQORO_H_IMG* failed = nullptr;
    const int bad = ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), size, "p", 0, nullptr, nullptr, 1,
                                                  "o.prf", &flags, tag.h, &failed);
    const int roundingAfterFailure = fegetround();
    fesetenv(&saved);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rounding, FE_UPWARD);
    EXPECT_EQ(flagsAfter, FE_INEXACT);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(roundingAfterFailure, FE_UPWARD);
    // The successful run gave its image to the caller, who must release it. The failed run left a
    // null handle, so there is nothing to release for it.
    ZyLUDR_H_DeleteHandle(&out);
}

}  // namespace
}  // namespace tagforge::test
