// Print-image making: the paper geometry, the scale plan, trimming, centring and the fitting of
// pictures to the 4x6 paper of 1844 x 1240 with overlaps 18 and 12 (1880 x 1264).
#include <cstring>
#include <filesystem>

#include "core_fixture.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"

namespace pressdeck::test {
namespace {

// Returns a pointer into the image's own memory, so callers both read and write through it, and
// some go on from it along a whole row of three-byte pixels. The status of GetPosition is not
// checked: if the call sets nothing, the result is null, so x and y must lie inside the image.
BYTE* pixel(IZOPImage* image, LONG x, LONG y) {
    BYTE* p = nullptr;
    image->GetPosition(x, y, &p);
    return p;
}

// A picture whose every pixel tells its position (never white).
qel::ComPtr<IZOPImage> pattern(LONG w, LONG h) {
    auto image = newZopImage();
    EXPECT_EQ(image->CreateCanvas24(w, h, 255, 255, 255), S_OK);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            // The first two bytes hold the low seven bits of x and y, the third mixes the higher
            // bits. Pixel (300, 200) becomes 44, 72 and 2 + 3 * 1 = 5. The masks keep each byte
            // below 128, so trimming can't take a pixel for white, and within a row of the widths
            // used here no two pixels are equal, so a sideways shift shows.
            BYTE* p = pixel(image.get(), x, y);
            p[0] = BYTE(x & 0x7F);
            p[1] = BYTE(y & 0x7F);
            p[2] = BYTE(((x >> 7) + 3 * (y >> 7)) & 0x7F);
        }
    return image;
}

LONG widthOf(IZOPImage* i) {
    LONG w = 0;
    i->get_ImageWidth(&w);
    return w;
}
LONG heightOf(IZOPImage* i) {
    LONG h = 0;
    i->get_ImageHeight(&h);
    return h;
}

// Each side grows by twice its overlap, 1844 + 2 * 18 = 1880 and 1240 + 2 * 12 = 1264, and A is
// the longer result. The overlaps stay with the order of the arguments, not with the longer side:
// in portrait 1844 + 2 * 12 = 1868 and 1240 + 2 * 18 = 1276.
TEST(PrintGeometry, PaperSidesAndScalePlans) {
    const PaperGeometry g = ComputePaperGeometry(1844, 1240, 18, 12);
    EXPECT_EQ(g.A, 1880);
    EXPECT_EQ(g.B, 1264);
    const PaperGeometry portrait = ComputePaperGeometry(1240, 1844, 18, 12);
    EXPECT_EQ(portrait.A, 1868);  // the long side takes the sub-scan overlap
    EXPECT_EQ(portrait.B, 1276);
    // One negative overlap drops both: B stays 1240 although 12 would be valid.
    const PaperGeometry negative = ComputePaperGeometry(1844, 1240, -1, 12);
    EXPECT_EQ(negative.A, 1844);
    EXPECT_EQ(negative.B, 1240);

    // The larger of the two side ratios is used, so the paper is covered and the excess is cut, in
    // source pixels. For 1450 x 1100 the ratios are 1.297 and 1.149: the short side grows to 1426,
    // and 1264 / 1.297 leaves 974 source rows from row 62. For 1700 x 900 the short side decides
    // and columns are cut instead. Fractions are dropped.
    struct Case {
        int32_t L, S;
        int32_t childX, childY, cutX, cutY, cutDX, cutDY;
    } cases[] = {
        {1450, 1100, 1880, 1426, 0, 62, 1450, 974},
        {1700, 900, 2387, 1264, 180, 0, 1338, 900},
        {940, 632, 1880, 1264, 0, 0, 940, 632},  // a tie scales by rS
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.L);
        const ScalePlan p = PlanScale(1880, 1264, c.L, c.S);
        EXPECT_EQ(p.childX, c.childX);
        EXPECT_EQ(p.childY, c.childY);
        EXPECT_EQ(p.cutX, c.cutX);
        EXPECT_EQ(p.cutY, c.cutY);
        EXPECT_EQ(p.cutDX, c.cutDX);
        EXPECT_EQ(p.cutDY, c.cutDY);
    }
}

using ImageMaking = CoreTest;

TEST_F(ImageMaking, CutSizeFindsTheBoxOfNonWhitePixels) {
    auto image = newZopImage();
    ASSERT_EQ(image->CreateCanvas24(40, 30, 255, 255, 255), S_OK);
    CutRect box;
    EXPECT_EQ(CPMMainCore::GetCutSize(image.get(), &box), 1);  // all white: nothing trimmed
    EXPECT_EQ(box.right - box.left, 40);
    pixel(image.get(), 5, 7)[1] = 0;
    // A single channel one step below 255 already counts as content. The right and bottom edges
    // are exclusive, so this pixel at (30, 20) gives 31 and 21.
    pixel(image.get(), 30, 20)[0] = 254;
    EXPECT_EQ(CPMMainCore::GetCutSize(image.get(), &box), 0);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.top, 7);
    EXPECT_EQ(box.right, 31);
    EXPECT_EQ(box.bottom, 21);
}

// The row form of the centring gives the pixels of the straightforward per-pixel loop.
TEST_F(ImageMaking, CentringByRowsEqualsThePixelLoop) {
    // The sizes mix odd and even sides, and sources that are larger than the canvas in one
    // direction and smaller in the other, so cutting and white filling occur together.
    struct Case {
        LONG sw, sh, cw, ch;
    } cases[] = {{5, 3, 4, 6}, {7, 8, 10, 4}, {3, 3, 3, 3}, {9, 2, 2, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " in " << c.cw << "x" << c.ch);
        auto source = pattern(c.sw, c.sh);
        auto out = newZopImage();
        // The canvas starts black, so white around the picture can only come from CenterImage
        // itself.
        ASSERT_EQ(out->CreateCanvas24(c.cw, c.ch, 0, 0, 0), S_OK);
        CPMMainCore::CenterImage(source.get(), out.get(), CutRect{0, 0, c.cw, c.ch});
        for (LONG y = 0; y < c.ch; ++y)
            for (LONG x = 0; x < c.cw; ++x) {
                // Both halves are rounded down separately, which fixes where an odd pixel goes.
                // With 3 source rows in 6, sy = y - 3 + 1, so rows 2 to 4 hold the picture, with
                // two white rows above and one below. Merging the halves into one division could
                // shift the result by a pixel.
                const LONG sx = x - c.cw / 2 + c.sw / 2, sy = y - c.ch / 2 + c.sh / 2;
                const BYTE white[3] = {255, 255, 255};
                const BYTE* want = (sx >= 0 && sx < c.sw && sy >= 0 && sy < c.sh)
                                       ? pixel(source.get(), sx, sy)
                                       : white;
                ASSERT_EQ(std::memcmp(pixel(out.get(), x, y), want, 3), 0) << x << "," << y;
            }
    }
}

TEST_F(ImageMaking, FixedSizePicturesFitThePaper) {
    addFolder(2, 0, 1);  // EnableResize 1
    GetSetting()->LoadSetting();
    // The 1980 wide picture is longer than the paper's 1880: folder 1 refuses it with 203, while
    // folder 2 accepts it. Smaller pictures are enlarged to fill the paper, and upright ones give
    // an upright result. The output sizes of a refused case are not looked at.
    struct Case {
        LONG w, h;
        int folder;
        int result;
        LONG outW, outH;
    } cases[] = {
        {1880, 1264, 1, 0, 1880, 1264}, {1264, 1880, 1, 0, 1264, 1880},
        {1980, 1100, 1, 203, 0, 0},     {1980, 1100, 2, 0, 1880, 1264},
        {1450, 1100, 1, 0, 1880, 1264}, {1700, 900, 1, 0, 1880, 1264},
        {900, 1700, 1, 0, 1264, 1880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " folder " << c.folder);
        auto image = pattern(c.w, c.h);
        // MakePrintImage2 changes the image it is given, so an equal second copy is kept for
        // comparison.
        auto original = pattern(c.w, c.h);
        ASSERT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", c.folder), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(widthOf(image.get()), c.outW);
        EXPECT_EQ(heightOf(image.get()), c.outH);
        // A picture that already has the paper's size must come through byte for byte; whole rows
        // are compared, at every 97th row.
        if (c.w == c.outW && c.h == c.outH) {
            for (LONG y = 0; y < c.h; y += 97)
                EXPECT_EQ(std::memcmp(pixel(image.get(), 0, y), pixel(original.get(), 0, y),
                                      size_t(c.w) * 3),
                          0);
        }
    }
}

TEST_F(ImageMaking, CentringWithoutScalingLeavesWhiteBandsAndCutsTheSides) {
    addFolder(2, 0, 1);
    GetSetting()->LoadSetting();
    auto image = pattern(1980, 1100);
    auto original = pattern(1980, 1100);
    ASSERT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 2), 0);
    const BYTE white[3] = {255, 255, 255};
    // The bands are (1264 - 1100) / 2 = 82 rows each, so these are the first and last rows of
    // both, tested at the middle column.
    for (LONG y : {0L, 81L, 1182L, 1263L})
        EXPECT_EQ(std::memcmp(pixel(image.get(), 940, y), white, 3), 0) << y;
    // Row 82 is source row 0 from source column 50; the last column is source column 1929.
    EXPECT_EQ(std::memcmp(pixel(image.get(), 0, 82), pixel(original.get(), 50, 0), 1880 * 3), 0);
    EXPECT_EQ(std::memcmp(pixel(image.get(), 0, 1181), pixel(original.get(), 50, 1099), 1880 * 3),
              0);
}

TEST_F(ImageMaking, AutoSizePicturesAreTrimmedBeforeTheyAreFitted) {
    // A 1844 x 1240 picture (the auto-size paper has no overlap) inside a white frame of 30 pixels:
    // trimmed, it fills the paper as it is.
    auto inner = pattern(1844, 1240);
    auto framed = newZopImage();
    ASSERT_EQ(framed->CreateCanvas24(1904, 1300, 255, 255, 255), S_OK);
    for (LONG y = 0; y < 1240; ++y)
        std::memcpy(pixel(framed.get(), 30, y + 30), pixel(inner.get(), 0, y), 1844 * 3);
    // The frame adds 30 pixels on each side, 1844 + 60 = 1904 and 1240 + 60 = 1300, which would be
    // too large if the size were checked before trimming.
    ASSERT_EQ(core->MakePrintImage2(framed.get(), "QEL-Ebro", "AUTO4x6", 1), 0);
    ASSERT_EQ(widthOf(framed.get()), 1844);
    ASSERT_EQ(heightOf(framed.get()), 1240);
    for (LONG y = 0; y < 1240; y += 101)
        EXPECT_EQ(std::memcmp(pixel(framed.get(), 0, y), pixel(inner.get(), 0, y), 1844 * 3), 0);
    // Content that reaches the corners is not trimmed and does not fit.
    auto again = newZopImage();
    ASSERT_EQ(again->CreateCanvas24(1904, 1300, 255, 255, 255), S_OK);
    // Dark pixels in two opposite corners stretch the content box over the full 1904 x 1300.
    pixel(again.get(), 0, 0)[0] = 0;
    pixel(again.get(), 1903, 1299)[0] = 0;
    EXPECT_EQ(core->MakePrintImage2(again.get(), "QEL-Ebro", "AUTO4x6", 1), 203);
}

TEST_F(ImageMaking, TheSetUpNeedsThePrintersLookupTable) {
    auto image = pattern(1880, 1264);
    std::filesystem::remove(GetSetting()->programFolder + "VX3D_A.DAT");
    // The set-up's own code 101 reaches the caller of MakePrintImage2 as the job code 204.
    EXPECT_EQ(core->PresettaSetup(image.get(), 0, "QEL-Ebro"), 101);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 1), 204);
}

// Colour type 1 runs the automatic set-up, which needs the set-up front end: without it the
// library answers 22, the job fails with 204 and the main log says what is missing.
TEST_F(ImageMaking, AutomaticSetUpWithoutItsFrontEndFailsTheJobAndSaysWhy) {
    const std::string logFile = GetSetting()->programFolder + "Log/setup-test.txt";
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, logFile));
    HMODULE fake = LoadLibraryA(FAKE_PRESETTA_FILE);
    ASSERT_NE(fake, nullptr);
    auto setResult = qel::getProc<void (*)(int)>(fake, "FakePresetta_SetSetupResult");
    ASSERT_NE(setResult, nullptr);
    addFolder(2, 1, 0);
    addFolder(3, 0, 0);
    GetSetting()->LoadSetting();
    // The fake keeps the result it was given until the next call, so each job below meets the last
    // one set. Folder 3 has colour type 0 and succeeds while the failing result is still in force.
    setResult(PRESETTA_NO_FRONT_END);
    auto image = pattern(1880, 1264);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 2), 204);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 3), 0);  // no set-up run
    setResult(4);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 2), 205);
    // A front end that cannot open a file of its kit: the log names the Param folder.
    setResult(PRESETTA_FRONT_END_FILE);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 2), 204);
    setResult(0);
    EXPECT_EQ(core->MakePrintImage2(image.get(), "QEL-Ebro", "4x6", 2), 0);
    FreeLibrary(fake);
    const std::string text = logText("setup-test");
    const std::string param =
        (qel::programDir(qel::programFile().filename().string()) / "Param").string();
    EXPECT_NE(text.find("cannot open a file of its parameter folder " + param), std::string::npos)
        << text;
    EXPECT_NE(text.find("the job fails (23)"), std::string::npos);
    size_t lines = 0;
    // Of the four jobs run in folder 2, only the one answered with 22 may write this message, so
    // it must occur exactly once.
    for (size_t at = text.find("needs the set-up front end Tagforge"); at != std::string::npos;
         at = text.find("needs the set-up front end Tagforge", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace pressdeck::test
