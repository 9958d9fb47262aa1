// The 3D data file, the interpolation in eighths and the image conversion.
#include <gtest/gtest.h>

#include <memory>

#include "codes.h"
#include "lut.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"
#include "sdk_log.h"

using namespace pressgate;
using namespace lut_test;
namespace fs = std::filesystem;

namespace {
// Checks the 3D colour table on its way from text file to converted image. The table tests take
// zeroed storage from table3d(), fill it through read3d() with text from identity3d(), and then
// look at the stored bytes, at Interpolate3d() results or at pixels after Convert3d(). The DibView
// test gives ViewDib() a block and its size and expects it to tell usable, harmless and refused
// headers apart. The last test goes through OPERATEIMG_LutConversionForPrinter(), which joins path
// lookup, file reading and image conversion behind one result code.
std::unique_ptr<uint8_t[]> table3d() {
    return std::make_unique<uint8_t[]>(kLut3dStorage);
}

int read3d(const std::string& text, uint8_t* table) {
    return Read3dFile(text.data(), text.size(), table);
}
}  // namespace

// With 33 grid indices per channel the file has 35,937 records. Leaving out index 1 keeps 32 per
// channel, so 32,768 points are stored.
TEST(Lut3dFile, StoresOnlyTheRecordsWithoutGridIndexOne) {
    auto t = table3d();
    // The 3,169 records with an index of 1 hold only their grid fields: read, never stored.
    ASSERT_EQ(read3d(identity3d("3D,x\n", 35937, -1), t.get()), 0);
    // Expected value at stored place p: 0 at place 0, 15 at place 1, 255 at place 31. The first
    // gap is 15 wide because the point inside it is the one left out; after that the spacing is 8.
    auto stands = [](int p) { return p == 0 ? 0 : 8 * p + 7; };
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b) {
                // Red is the slowest index: a point takes 3 bytes, 32 blue points 96 and 32 green
                // runs 3,072. Point (1, 2, 3) starts at 3072 + 192 + 9 = 3273.
                const uint8_t* p = &t[static_cast<size_t>(r * 3072 + g * 96 + b * 3)];
                ASSERT_EQ(p[0], stands(r)) << r << "," << g << "," << b;
                ASSERT_EQ(p[1], stands(g)) << r << "," << g << "," << b;
                ASSERT_EQ(p[2], stands(b)) << r << "," << g << "," << b;
            }
    // The points end at byte 98,304. The storage behind them must still hold the zeros that
    // make_unique put there.
    for (size_t i = 32 * 32 * 32 * 3; i < kLut3dStorage; ++i) ASSERT_EQ(t[i], 0) << i;
}

// The cases with a bad record cut the first line off identity3d("") and put the bad one in its
// place. The record count stays complete, so the refusal must come from the form of the line and
// not from a short file.
TEST(Lut3dFile, RefusesShortAndMalformedFiles) {
    struct Case {
        const char* name;
        std::string text;
        int expected;
    } cases[] = {
        {"complete", identity3d(), 0},
        {"one extra line", identity3d() + "0,0,0,1,2,3\n", 0},
        {"CRLF after 3D", identity3d("3D\r\n"), 0},
        {"text after 3D", identity3d("3D LUT data\n"), 0},
        {"bare line feed after 3D", identity3d("3D\n"), -1},
        {"35,936 records", identity3d("3D,x\n", 35936), -1},
        {"no 3D", identity3d("2D,x\n"), -1},
        {"empty", "", -1},
        {"only 3D", "3D", -1},
        {"empty line", "3D,x\n\n" + identity3d("").substr(0), -1},
        {"five fields", "3D,x\n0,0,0,1,2\n" + identity3d("").substr(identity3d("").find('\n') + 1),
         -1},
        {"empty output field",
         "3D,x\n0,0,0,1,,3\n" + identity3d("").substr(identity3d("").find('\n') + 1), -1},
        {"over-long line",
         "3D,x\n0,0,0,1,2,3" + std::string(300, ' ') + "\n" +
             identity3d("").substr(identity3d("").find('\n') + 1),
         -1},
    };
    for (const auto& c : cases) {
        auto t = table3d();
        EXPECT_EQ(read3d(c.text, t.get()), c.expected) << c.name;
    }
}

TEST(Lut3dInterpolation, IdentityGridGivesEighthsAndTheWhiteRule) {
    auto t = table3d();
    ASSERT_EQ(read3d(identity3d(), t.get()), 0);
    // The first interval runs from 0 to 15, so an eighth is 1.875: input 1 gives 2, and input 14,
    // at seven eighths or 13.125, gives 13. Later intervals are 8 wide, an eighth is exactly 1,
    // and 19 comes back as 15 + 4.
    struct Case {
        int in;
        int out;
    } cases[] = {{0, 0}, {1, 2}, {14, 13}, {15, 15}, {19, 19}, {22, 22}, {254, 254}, {255, 255}};
    for (auto c : cases) {
        int out[3];
        Interpolate3d(t.get(), c.in, c.in, c.in, out);
        EXPECT_EQ(out[0], c.out) << c.in;
        EXPECT_EQ(out[1], c.out) << c.in;
        EXPECT_EQ(out[2], c.out) << c.in;
    }
    // In an image: a non-white pixel's 255 becomes 254; pure white stays white.
    uint8_t px[] = {19, 1, 255, 255, 255, 255, 255, 255, 255};
    Convert3d(px, 3, 1, PixelLayout::PackedRgb, t.get());
    EXPECT_EQ(std::vector<int>(px, px + 9),
              (std::vector<int>{19, 2, 254, 255, 255, 255, 255, 255, 255}));
}

TEST(Lut3dConversion, WhiteImageStaysWhiteOnlyWhenTheCornerPointIsWhite) {
    auto t = table3d();
    ASSERT_EQ(read3d(identity3d(), t.get()), 0);
    uint8_t white[4 * 2 * 3];
    std::memset(white, 255, sizeof white);
    Convert3d(white, 4, 2, PixelLayout::PackedRgb, t.get());
    for (uint8_t b : white) EXPECT_EQ(b, 255);
    t[31 * 3072 + 31 * 96 + 31 * 3] = 200;  // corner point no longer white
    // The buffer is still all 255 from the first run. The first byte now takes the corner's red,
    // and the last byte, a blue 255, drops to 254 because its pixel is no longer pure white.
    Convert3d(white, 4, 2, PixelLayout::PackedRgb, t.get());
    EXPECT_EQ(white[0], 200);
    EXPECT_EQ(white[23], 254);
}

TEST(Lut3dConversion, ConvertsOnlyTheBoxAroundNonWhitePixels) {
    auto t = table3d();
    ASSERT_EQ(read3d(identity3d(), t.get()), 0);
    // Halved red shows which pixels went through the table. Input 100 lies five eighths of the way
    // from 95 to 103, whose reds are now 47 and 51; the result of 49.5 is expected as 50.
    for (int i = 0; i < 32 * 32 * 32; ++i) {
        t[3 * i] = static_cast<uint8_t>(t[3 * i] / 2);  // halve red everywhere
    }
    // Width 5: rows padded to 16 bytes.
    Image img(5, 4, 255, 255, 255);
    // The two grey pixels span columns 1 to 3 and rows 1 to 2. Pixel (4, 2) shares a row with the
    // second one but lies one column outside the box.
    img.set(1, 1, 100, 100, 100);
    img.set(3, 2, 100, 100, 100);
    void* block = GlobalLock(img.handle());
    DibView v;
    ASSERT_TRUE(ViewDib(block, GlobalSize(img.handle()), &v));
    Convert3d(v.pixels, v.width, v.height, PixelLayout::Dib, t.get());
    GlobalUnlock(img.handle());
    EXPECT_EQ(img.at(1, 1)[0], 50);
    EXPECT_EQ(img.at(2, 1)[0], 127);  // white inside the box is converted
    EXPECT_EQ(img.at(0, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(img.at(4, 3), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(img.at(4, 2), (std::vector<int>{255, 255, 255}));
}

TEST(DibView, RefusesHeadersThatDoNotFitTheirBlock) {
    // A header can be valid and still give no pixel pointer: top-down and zero-width images are
    // accepted with nothing to convert. For width 5, three rows of 16 bytes and the 40-byte header
    // need 88 bytes, so 87 are refused.
    struct Case {
        const char* name;
        int width, height;
        uint16_t bits;
        long extra;
        bool valid;
        bool pixels;
    } cases[] = {
        {"24 bits, width 3 (stride 12)", 3, 2, 24, 0, true, true},
        {"24 bits, width 5 (stride 16)", 5, 3, 24, 0, true, true},
        {"one byte short", 5, 3, 24, -1, false, false},
        {"8 bits", 4, 4, 8, 0, false, false},
        {"32 bits", 4, 4, 32, 0, false, false},
        {"top-down: unchanged", 4, -4, 24, 0, true, false},
        {"zero width", 0, 4, 24, 0, true, false},
        {"huge width", 0x7FFFFFFF, 1, 24, 0, false, false},
        {"huge height", 4, 0x7FFFFFFF, 24, 0, false, false},
    };
    for (const auto& c : cases) {
        // Huge sizes are built as 1 to keep the block small; the real numbers are then written
        // over the header's width at offset 4 and height at offset 8. Three bytes times 0x7FFFFFFF
        // no longer fits 32 bits, so the size check must not wrap.
        Image img(c.width > 100 ? 1 : c.width, c.height > 100 ? 1 : c.height, 1, 2, 3, c.bits,
                  c.extra);
        void* block = GlobalLock(img.handle());
        int32_t w = c.width, h = c.height;
        std::memcpy(static_cast<uint8_t*>(block) + 4, &w, 4);
        std::memcpy(static_cast<uint8_t*>(block) + 8, &h, 4);
        DibView v;
        EXPECT_EQ(ViewDib(block, GlobalSize(img.handle()), &v), c.valid) << c.name;
        // Compared for refused headers too: they must leave the pointer null.
        EXPECT_EQ(v.pixels != nullptr, c.pixels) << c.name;
        GlobalUnlock(img.handle());
    }
    DibView v;
    // One byte less than the 40-byte header.
    uint8_t small[39] = {};
    EXPECT_FALSE(ViewDib(small, sizeof small, &v));
    EXPECT_FALSE(ViewDib(nullptr, 100, &v));
}

class Lut3dApi : public qel::test::StationRootTest {};

TEST_F(Lut3dApi, ResolvesRelativePathsFromTheProgramFolderAndLeavesFailedImagesAlone) {
    fs::create_directories(ProgramFolder() / "LUT");
    writeFile(ProgramFolder() / "LUT" / "KR3DBrio.dat", identity3d());
    writeFile(root() / "broken.dat", identity3d("3D,x\n", 100));
    Image img(3, 1, 19, 1, 255);
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(img.handle(), "LUT\\KR3DBrio.dat"), LUT_OK);
    EXPECT_EQ(img.at(0, 0), (std::vector<int>{19, 2, 254}));
    // Taken after the successful conversion, so that neither the short file nor the missing one
    // may change the converted pixels.
    const std::string before = img.bytes();
    const std::string absolute = (root() / "broken.dat").string();
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(img.handle(), absolute.c_str()), LUT_3D_NOT_READ);
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(img.handle(), "missing.dat"), LUT_3D_NOT_READ);
    EXPECT_EQ(img.bytes(), before);
    // Images that cannot be locked or whose header does not fit their block.
    int notAHandle = 0;
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(&notAHandle, "LUT/KR3DBrio.dat"), LUT_NO_IMAGE);
    // Seven pixels take 21 bytes, padded to 24. Three rows and the header need 112 bytes, and the
    // block is 5 short.
    Image truncated(7, 3, 0, 0, 0, 24, -5);
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(truncated.handle(), "LUT/KR3DBrio.dat"),
              LUT_NO_IMAGE);
    Image eightBit(4, 4, 0, 0, 0, 8);
    const std::string eightBefore = eightBit.bytes();
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(eightBit.handle(), "LUT/KR3DBrio.dat"),
              LUT_NO_IMAGE);
    EXPECT_EQ(eightBit.bytes(), eightBefore);
    Image topDown(3, -2, 19, 19, 19);
    const std::string topBefore = topDown.bytes();
    EXPECT_EQ(OPERATEIMG_LutConversionForPrinter(topDown.handle(), "LUT/KR3DBrio.dat"), LUT_OK);
    EXPECT_EQ(topDown.bytes(), topBefore);
}
