// Item texts and digits, the serial number coding, maintenance-data lines, the test bitmap and
// the settings file, the variant table and the small rules of the view.
#include "tunebench/items.h"

#include <gtest/gtest.h>

#include "qel/base/ini.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"
#include "tunebench/diagnosis.h"
#include "tunebench/dialogs.h"
#include "tunebench/frame.h"
#include "tunebench/test_print.h"
#include "tunebench_fixture.h"

namespace tunebench {
namespace {

// The read value gives an item's form, its sign mark and its width, while the digits come from the
// value passed separately. The counter case shows it: it was read as 0 with a sign and width 7,
// and writing 123 gives "+0000123".
TEST(TunebenchItems, TextKeepsTheFormItWasReadIn) {
    struct Case {
        const char* name;
        const char* key;
        KrvMcValue read;
        int value;
        const char* text;
    } cases[] = {
        {"unsigned four digits", "HDVLT", {512, 0, 4}, 512, "HDVLT0512"},
        {"negative two digits", "CENTR", {-5, -1, 2}, -5, "CENTR-05"},
        {"signed three digits", "PA1QJ", {12, 1, 3}, 12, "PA1QJ+012"},
        {"seven-digit counter", "!CNT0", {0, 1, 7}, 123, "!CNT0+0000123"},
        {"width five only in the maintenance form", "ABCDE", {0, 0, 5}, 12345, "ABCDE0000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ItemText(c.key, c.read, c.value), c.text) << c.name;
    // The same width-five item that came out as seven zeros above keeps its digits once the last
    // argument asks for the maintenance form.
    EXPECT_EQ(ItemText("ABCDE", {0, 0, 5}, 12345, true), "ABCDE12345");
}

// A value too large for its width becomes zeros, not its low digits: 12345 in width 4 gives
// "0000", not "2345". Widths without a form of their own, such as 0 and 6, give seven zeros
// whatever the value, and so does 5 unless the flag is set.
TEST(TunebenchItems, DigitsOfEveryWidth) {
    struct Case {
        unsigned value;
        int width;
        bool five;
        const char* digits;
    } cases[] = {{100, 2, false, "00"},    {7, 3, false, "007"},     {99, 2, false, "99"},
                 {5, 6, false, "0000000"}, {5, 0, false, "0000000"}, {12345, 5, true, "12345"},
                 {12345, 4, true, "0000"}, {1, 7, false, "0000001"}, {10, 1, false, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatItemDigits(c.value, c.width, c.five), c.digits)
            << c.value << " in " << c.width;
}

// Formatting turns an overflow into zeros without a word, so this check is what tells a value that
// cannot be written. The flag admits width five but does not widen a four-digit item.
TEST(TunebenchItems, ValuesThatDoNotFitAreRefused) {
    EXPECT_FALSE(ItemValueFits(12345, {0, 0, 4}, true));
    EXPECT_TRUE(ItemValueFits(12345, {0, 0, 5}, true));
    EXPECT_TRUE(ItemValueFits(9999, {0, 0, 4}));
    // The width counts digits only, not the sign: -99 fills two digits and fits, -100 needs three.
    EXPECT_TRUE(ItemValueFits(-99, {0, -1, 2}));
    EXPECT_FALSE(ItemValueFits(-100, {0, -1, 2}));
    EXPECT_FALSE(ItemValueFits(-1, {0, 0, 4}));  // no sign to write it with
    EXPECT_FALSE(ItemValueFits(0, {0, 0, 0}));   // never read
}

// The first four characters go to !CNT3 and !CNT5, the next five to !CNT2 and !CNT4. Each
// character puts one digit in the same place of both items of its pair: a digit stands for itself
// with 0 in the other.
TEST(TunebenchItems, SerialNumberCoding) {
    auto items = SerialNumberItems("123456789");
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::array<std::string, 4>{"!CNT3+0001234", "!CNT5+0000000", "!CNT2+0056789",
                                                  "!CNT4+0000000"}));
    // Letters need both items of the pair: A gives 6 in !CNT3 and 3 in !CNT5, B gives 7 and 3, so
    // "AB12" becomes 6712 and 3300.
    items = SerialNumberItems("AB1234567");
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[0], "!CNT3+0006712");
    EXPECT_EQ((*items)[1], "!CNT5+0003300");
    items = SerialNumberItems("12*456789XYZ");  // '*' ends the first group; the tail is ignored
    ASSERT_TRUE(items);
    // Three zeros and then one digit per character, so a group cut to two characters gives a
    // shorter text, not one padded to seven digits. The second group still starts at the fifth
    // character.
    EXPECT_EQ((*items)[0], "!CNT3+00012");
    EXPECT_EQ((*items)[2], "!CNT2+0056789");
    EXPECT_FALSE(SerialNumberItems("12345678"));
}

TEST(TunebenchMcDataFile, FourteenLinesInTheirFormats) {
    std::array<int, 14> v{123, -5, 512, 12, 123, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Three digits in an item whose usual form has two: the line must keep all of them, and the
    // number after "MC" stays 08.
    v[1] = -100;
    const auto lines = McDataFileLines(v);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "MC09PASNS0123");
    EXPECT_EQ(lines[1], "MC08CENTR-100");  // wider than the usual form
    EXPECT_EQ(lines[2], "MC09HDVLT0512");
    EXPECT_EQ(lines[3], "MC09PA1QJ+012");
    EXPECT_EQ(lines[4], "MC0D!CNT0+0000123");
    EXPECT_EQ(lines[13], "MC0D!CNT9+0000009");
    struct Case {
        const char* line;
        // An empty item means the line has the marker but nothing after it, while nullopt means it
        // is no data line at all. A leading '%' and a trailing carriage return are dropped, but a
        // leading space or lower-case marker is not accepted.
        std::optional<std::string> item;
    } cases[] = {{"MC09PASNS0123\r", "PASNS0123"},
                 {"%MC08CENTR-05", "CENTR-05"},
                 {"MC0", ""},
                 {"", std::nullopt},
                 {"mc09PASNS0123", std::nullopt},
                 {" MC09PASNS0123", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(McDataItemOfLine(c.line), c.item) << c.line;
}

class TunebenchBitmapTest : public qel::test::StationRootTest {};

// Result 0 means the file was well formed, 9 that it is not a bitmap of the wanted kind, and 3
// that it could not be read whole or its header contradicts its length.
TEST_F(TunebenchBitmapTest, LoadChecksHeaderAndTurnsRowsAndPixels) {
    using test::bitmapBytes;
    TestImage image;
    EXPECT_EQ(LoadTestBitmapBytes(bitmapBytes(1536, 1074), image), 0);
    ASSERT_EQ(image.rgb.size(), 1536u * 1074u * 3u);
    EXPECT_EQ(image.rgb[0], 1);  // the file's last row comes first, red first
    EXPECT_EQ(image.rgb[1], 2);
    EXPECT_EQ(image.rgb[2], 3);

    auto truncated = bitmapBytes(1536, 1074);
    truncated.resize(truncated.size() - 1);
    auto negative = bitmapBytes(4, 4);
    // Header numbers are little-endian, so byte 25 is the top byte of the height at 22: 4 becomes
    // 0xFF000004, which is -16777212 as a signed number.
    negative[25] = 0xFF;  // height below zero
    auto offset = bitmapBytes(4, 4);
    offset[13] = 0x7F;  // pixels far past the end
    auto huge = bitmapBytes(4, 4);
    // The width becomes 0x7F000004. Three bytes a pixel then exceed 32 bits, so a row size
    // computed in 32 bits would wrap and could seem to fit.
    huge[21] = 0x7F;  // a width whose rows the file cannot hold
    auto notBitmap = bitmapBytes(4, 4);
    notBitmap[0] = 'X';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        bool pixels;
    } cases[] = {
        {"size not taken: no pixels", bitmapBytes(1536, 1228), 0, false},
        {"8 bits a pixel", bitmapBytes(1536, 1074, 8), 9, false},
        {"not a bitmap", notBitmap, 9, false},
        {"empty file", {}, 9, false},
        {"header cut", std::vector<uint8_t>{'B', 'M', 0, 0}, 3, false},
        {"rows cut", truncated, 3, false},
        {"negative height", negative, 3, false},
        {"pixel offset past the end", offset, 3, false},
        {"width past the file", huge, 3, false},
    };
    // The image is shared by all cases and is still full from the load above, so the first case
    // also proves that old pixels are dropped. That case returns 0 without pixels, so a caller
    // must look at the image as well as the result.
    for (const auto& c : cases) {
        EXPECT_EQ(LoadTestBitmapBytes(c.bytes, image), c.result) << c.name;
        EXPECT_EQ(!image.rgb.empty(), c.pixels) << c.name;
    }
    EXPECT_EQ(LoadTestBitmap(root() / "missing.bmp", image), 3);
    EXPECT_TRUE(IsAcceptedTestImageSize(2528, 3556));
    EXPECT_FALSE(IsAcceptedTestImageSize(2528, 3557));
}

// The numbers passed to W and TestImageFile are variant numbers, not printer kinds. Until
// something is written to the settings file, each answer is the built-in default.
TEST_F(TunebenchBitmapTest, SettingsFileDefaultsAndValues) {
    const auto ini = root() / "PrintTest.ini";
    PrintTestSettings s(root(), ini);
    EXPECT_EQ(s.V1sen(), 326u);
    EXPECT_EQ(s.W(4), 173933470u);
    EXPECT_EQ(s.W(14), 173933470u);
    EXPECT_EQ(s.W(13), 148165080u);
    EXPECT_EQ(s.W(11), 171432757u);
    EXPECT_EQ(s.TestImageFile(18), root() / "tstprintD1.bmp");
    EXPECT_EQ(s.TestImageFile(10), root() / "tstprintD2.bmp");
    EXPECT_EQ(s.TestImageFile(4), root() / "tstprintD3.bmp");
    EXPECT_EQ(s.TestImageFile(14), root() / "tstprintD4.bmp");
    EXPECT_EQ(s.TestImageFile(9), root() / "tstprintD5.bmp");
    // Written after the settings object was made and already asked for V1sen, so the new values
    // show up only if each call reads the file again.
    WritePrivateProfileStringA("DefaultData", "V1sen", "300", ini.c_str());
    WritePrivateProfileStringA("DefaultFile", "tstprintD", "/data/own.bmp", ini.c_str());
    EXPECT_EQ(s.V1sen(), 300u);
    // An absolute path from the file is used as it stands, not placed under the root folder.
    EXPECT_EQ(s.TestImageFile(2), "/data/own.bmp");
}

// Kinds 2, 4, 6 and 11 have two variants chosen by the paper answer; 9 and 10 keep their own
// number. Answer 1 picks one variant and the other answers tried, 0 and -1 among them, pick the
// second. For kind 4 it is answer 1 that leads away from the kind's own number, to 14.
TEST(TunebenchVariants, TableAndPaperAnswers) {
    struct Case {
        int kind, answer, variant;
    } cases[] = {{2, 1, 2},   {2, 2, 12},  {2, 0, 12},  {4, 1, 14}, {4, 2, 4},  {6, 1, 6},
                 {6, -1, 13}, {11, 1, 11}, {11, 2, 18}, {9, 2, 9},  {10, 2, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(VariantFor(c.kind, c.answer), c.variant) << c.kind << "/" << c.answer;
    EXPECT_STREQ(FindVariant(18)->model, "QEL-DuneL");
    EXPECT_STREQ(FindVariant(4)->pictureLine, " QEL-Ebro(10\")[ ID:%d ] ");
    EXPECT_STREQ(FindVariant(10)->pictureLine, "  KRV-Gala  [ ID:%d ]   ");
    // An unknown variant gives a null pointer, so a caller with an unchecked number must test it
    // before reading a field.
    EXPECT_EQ(FindVariant(5), nullptr);
    for (int kind : {0, 1, 3, 5, 7, 8}) EXPECT_FALSE(IsServedKind(kind)) << kind;
    for (int kind : {2, 4, 6, 9, 10, 11}) EXPECT_TRUE(IsServedKind(kind)) << kind;
}

TEST(TunebenchView, RegionsIncludeLeftAndTopOnly) {
    EXPECT_EQ(HitRegion(105, 105), 0);
    EXPECT_EQ(HitRegion(519, 139), 0);
    // The right edge itself is outside: 519 is the last column of region 0, so regions that touch
    // never both claim a point.
    EXPECT_EQ(HitRegion(520, 139), -1);
    EXPECT_EQ(HitRegion(175, 310), 3);
    EXPECT_EQ(HitRegion(50, 45), 4);
    EXPECT_EQ(HitRegion(0, 0), -1);  // the empty region holds nothing
}

TEST(TunebenchView, WindowPlacementKeepsTheFullSizeOnScreen) {
    using qel::ui::Rect;
    EXPECT_EQ(PlaceFrame(606, 473, {0, 0, 1024, 768}), (Rect{0, 0, 606, 473}));
    // Centring or aligning to the far edge would give 600 - 606 = -6 here; the position stops at 0
    // and the size is not cut, so the window runs over the far side instead.
    EXPECT_EQ(PlaceFrame(606, 473, {0, 0, 600, 400}), (Rect{0, 0, 606, 473}));  // never past 0
    EXPECT_EQ(PlaceFrame(606, 473, {0, 0, 606, 472}), (Rect{0, 0, 606, 473}));
}

// An error ends the wait even while the printing bit 0x40 in byte 2 is set. Without an error, that
// bit must be clear, the ready bit 0x20 in byte 5 set, and the recovering bit 0x10 in byte 6
// clear.
TEST(TunebenchView, PrintEndsOnAnErrorOrWhenIdleAndReady) {
    struct Case {
        const char* name;
        // The cases give seven bytes; the language fills the rest with zeros.
        std::array<uint8_t, 14> status;
        bool over;
    } cases[] = {
        {"idle and ready", {0x0D, 0, 0x00, 0, 0, 0x20, 0}, true},
        {"printing", {0x0D, 0, 0x40, 0, 0, 0x20, 0}, false},
        {"idle, ready1", {0x0D, 0, 0x00, 0, 0, 0x00, 0}, false},
        {"paper end", {0x0D, 0, 0x40, 0, 0x08, 0x20, 0}, true},
        {"system error", {0x0D, 0, 0x40, 0, 0, 0x24, 0}, true},
        {"transfer error", {0x0D, 0, 0x40, 0, 0, 0x20, 0x04}, true},
        {"recovering", {0x0D, 0, 0x00, 0, 0, 0x20, 0x10}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintIsOver(c.status.data()), c.over) << c.name;
}

TEST(TunebenchErrorWindow, TextsByNumber) {
    EXPECT_EQ(ErrorText(12), "E12:Please check the room-temperature thermistor.");
    EXPECT_EQ(ErrorText(1), "E01:Print head does not work. (up)");
    EXPECT_EQ(ErrorText(50), "W50:Printer not ready");
    EXPECT_EQ(ErrorText(57), "W57:Please place a proper size of paper and ink ribbon.");
    // Numbers in the gaps between and beyond the known texts give an empty string, not a made-up
    // "E" or "W" line.
    for (int n : {0, 17, 49, 61, 65, 80}) EXPECT_EQ(ErrorText(n), "") << n;
}

TEST(TunebenchDiagnosis, LanguageAndArchitectureNames) {
    EXPECT_STREQ(LanguageName(23), "default");
    EXPECT_STREQ(LanguageName(17), "Japanese");
    EXPECT_EQ(LanguageOfLocale("ja_JP.UTF-8"), 17);
    EXPECT_EQ(LanguageOfLocale("C.UTF-8"), 9);
    // An unknown locale must map to a number that LanguageName can still name, so the two
    // functions are checked together.
    EXPECT_STREQ(LanguageName(LanguageOfLocale("xx_YY")), "default");
    EXPECT_EQ(ArchitectureOfMachine("i686"), 0);
    EXPECT_EQ(ArchitectureOfMachine("x86_64"), 9);
}

TEST(TunebenchSaves, BusyIsRetriedAtMost120Times500MsApart) {
    // The waits add up to nearly a minute on the station clock; at a thousand times the speed they
    // take a fraction of a second.
    qel::ScopedClockSpeed fast(1000.0);
    int calls = 0;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(SaveWithRetry([&] { return ++calls, 8; }), 8);
    EXPECT_EQ(calls, 120);
    // 120 calls have 119 pauses between them, so at least 59500 ms must pass on the clock.
    EXPECT_GE(GetTickCount64() - start, 119u * 500u);
    calls = 0;
    // Only result 8 is tried again: the first two calls return it, the third returns 0 and ends
    // the loop at once.
    EXPECT_EQ(SaveWithRetry([&] { return ++calls < 3 ? 8 : 0; }), 0);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tunebench
