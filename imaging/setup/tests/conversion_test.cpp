/*
 * Checks the 32-point table lookup, the combined table built from the state, and the exported
 * calls that run pictures through it. A typical test fills or loads tables in the shared state,
 * rebuilds the combined table or calls an export, and compares the bytes that were changed in
 * place. RebuildConversionTables has to follow a change of mode, density step or printer table
 * before ConvertWithCombinedLut is called directly. The exported calls are tested without an
 * explicit rebuild. Expected values rest on the identity table, whose results are exact at grid
 * points and may be a level or so off between them.
 */
#include "conversion.h"

#include <cstring>
#include <vector>

#include "color.h"
#include "fixture.h"

using namespace presetta_test;
using presetta::LookupLut32;

namespace {

// Maps a table index to its grid level: 0, 15, 23, 31 and so on up to 8 * 31 + 7 = 255. There is
// no grid point at 7, so the first cell is 15 levels wide and the others 8.
int Grid(int i) {
    return i == 0 ? 0 : 8 * i + 7;
}

// A 32-point table from a node function of the table indices.
void FillTable(uint8_t* t, const std::function<Rgb(int, int, int)>& node) {
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b) {
                const Rgb o = node(r, g, b);
                // Red is the outermost index and blue the innermost, three bytes a node. Node (1,
                // 0, 0) therefore starts at byte 3072, and a full table takes 98,304 bytes.
                uint8_t* p = t + ((r * 32 + g) * 32 + b) * 3;
                p[0] = static_cast<uint8_t>(o.r);
                p[1] = static_cast<uint8_t>(o.g);
                p[2] = static_cast<uint8_t>(o.b);
            }
}

Rgb IdentityGrid(int r, int g, int b) {
    return {Grid(r), Grid(g), Grid(b)};
}

class ConversionTest : public PresettaTest {
  protected:
    void SetUp() override { Attach(); }
    uint8_t* printerLut() { return state().printer_lut.get(); }
};

TEST_F(ConversionTest, TrilinearLookupOnTheIdentityTable) {
    std::vector<uint8_t> t(presetta::kLutBlockSize, 0);
    FillTable(t.data(), IdentityGrid);
    struct Case {
        int in, out;
    } cases[] = {{0, 0}, {15, 15}, {23, 23}, {100, 100}, {200, 200}, {255, 255},
                 {5, 6}, {13, 13}, {14, 13}, {1, 2},     {247, 247}, {254, 254}};
    // Grid levels come back exactly, but in the wide first cell the identity is only approximate:
    // 1 gives 2, 5 gives 6, and 13 and 14 both give 13. Green 0 and blue 255 are grid points and
    // must not move.
    for (const Case& c : cases) {
        uint8_t out[3];
        LookupLut32(static_cast<uint8_t>(c.in), 0, 255, t.data(), out);
        EXPECT_EQ(out[0], c.out) << c.in;
        EXPECT_EQ(out[1], 0) << c.in;
        EXPECT_EQ(out[2], 255) << c.in;
    }
    // The red input selects the outermost index.
    FillTable(t.data(), [](int r, int, int) { return Rgb{r, 0, 0}; });
    uint8_t out[3];
    LookupLut32(255, 0, 0, t.data(), out);
    EXPECT_EQ(out[0], 31);
    // Red 0 with green and blue at their highest has to reach node 0; a lookup with swapped index
    // order would return 31 here.
    LookupLut32(0, 255, 255, t.data(), out);
    EXPECT_EQ(out[0], 0);
}

// The conversion pass gives every pixel exactly the lookup's bytes, on any table.
TEST_F(ConversionTest, ConversionPassMatchesTheLookupOnAnyTable) {
    // A fixed seed makes a failure repeatable. The bytes come from bits 16 to 23, as the low bits
    // of such a generator have short periods.
    uint32_t seed = 12345;
    auto next = [&] {
        return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16);
    };
    uint8_t* lut = state().combined_lut.get();
    for (size_t i = 0; i < presetta::kLut32Size; ++i) lut[i] = next();
    std::vector<uint8_t> image(3 * 4096);
    for (uint8_t& v : image) v = next();
    // Pure white and pure black are forced in, because random bytes are unlikely to produce these
    // two corners of the table.
    image[0] = image[1] = image[2] = 255;
    image[3] = image[4] = image[5] = 0;
    const std::vector<uint8_t> before = image;
    presetta::ConvertWithCombinedLut(image.data(), 4096, presetta::kLayoutRgb,
                                     presetta::FullRect(4096, 1));
    int mismatches = 0;
    for (size_t i = 0; i < image.size(); i += 3) {
        uint8_t want[3];
        LookupLut32(before[i], before[i + 1], before[i + 2], lut, want);
        mismatches += std::memcmp(want, &image[i], 3) != 0;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ConversionTest, NeutralCombinedTableChangesOnlyBetweenGridPoints) {
    presetta::RebuildConversionTables();  // set-up mode 0, mode 3, steps 0
    std::vector<uint8_t> image;
    // Red walks through the 32 grid levels, green stays between two of them and blue sits on the
    // last one.
    for (int i = 0; i < 32; ++i) image.insert(image.end(), {uint8_t(Grid(i)), 7, 255});
    const std::vector<uint8_t> before = image;
    presetta::ConvertWithCombinedLut(image.data(), 32, presetta::kLayoutRgb,
                                     presetta::FullRect(32, 1));
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(image[3 * i], before[3 * i]) << i;
        EXPECT_EQ(image[3 * i + 1], 8) << i;  // 7 lies between grid points 0 and 15
        EXPECT_EQ(image[3 * i + 2], 255) << i;
    }
}

TEST_F(ConversionTest, WhiteStaysWhiteUnlessADensityStepDarkensIt) {
    uint8_t white[6] = {255, 255, 255, 255, 255, 255};
    presetta::RebuildConversionTables();
    presetta::ConvertWithCombinedLut(white, 2, presetta::kLayoutRgb, presetta::FullRect(2, 1));
    EXPECT_EQ(std::vector<int>(white, white + 3), (std::vector<int>{255, 255, 255}));
    // The index is the step plus 7, so 5 means -2 and 7 would be neutral.
    state().density_index[0] = 5;  // step -2 on red
    presetta::RebuildConversionTables();
    // The rectangle covers one pixel of a two-pixel row, so the second pixel has to stay at 255.
    presetta::ConvertWithCombinedLut(white, 2, presetta::kLayoutRgb, presetta::FullRect(1, 1));
    EXPECT_EQ(std::vector<int>(white, white + 6), (std::vector<int>{254, 255, 255, 255, 255, 255}));
}

TEST_F(ConversionTest, PrinterModesKeepNonWhitePixelsBelow255) {
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int) { return i; }));
    ASSERT_EQ(Set1dFile("VX1DDATA.DAT"), 0);
    // Red index 0 gives white and the other nodes give almost white. Neighbouring nodes above 0
    // are equal, so interpolation at red 200 cannot blur the result.
    FillTable(printerLut(), [](int r, int, int) {
        return r == 0 ? Rgb{255, 255, 255} : Rgb{255, 255, 254};
    });
    for (int mode : {0, 2}) {
        state().color_conv_mode = static_cast<int16_t>(mode);
        presetta::RebuildConversionTables();
        // The first pixel becomes white in the table and stays 255. The second becomes 255, 255,
        // 254, which is not white, so its two channels at 255 are lowered to 254 as well.
        uint8_t px[6] = {0, 0, 0, 200, 10, 10};
        presetta::ConvertWithCombinedLut(px, 2, presetta::kLayoutRgb, presetta::FullRect(2, 1));
        EXPECT_EQ(std::vector<int>(px, px + 6), (std::vector<int>{255, 255, 255, 254, 254, 254}))
            << mode;
    }
    state().color_conv_mode = 1;  // no 3D table: no rule either
    FillTable(printerLut(), IdentityGrid);
    presetta::RebuildConversionTables();
    uint8_t px[3] = {255, 255, 255};
    presetta::ConvertWithCombinedLut(px, 1, presetta::kLayoutRgb, presetta::FullRect(1, 1));
    EXPECT_EQ(px[0], 255);
}

TEST_F(ConversionTest, PrinterTableOnBitmapRowsExactBytes) {
    // Node (r, g, b) gives (grid b, grid g, grid r): red and blue swapped.
    FillTable(printerLut(), [](int r, int g, int b) { return Rgb{Grid(b), Grid(g), Grid(r)}; });
    // The printer table is filled by hand rather than loaded from a file, so its status is set by
    // hand too.
    state().lut3d_status = 0;
    // 2 x 2 bitmap, rows of 8 bytes (6 + 2 filler): B, G, R.
    uint8_t bmp[16] = {30,  60,  200, 255, 255, 255, 0xAA, 0xBB,  //
                       255, 255, 255, 5,   100, 250, 0xCC, 0xDD};
    ASSERT_EQ(Vorn2QJ_BGR(bmp, 2, 2), 0);
    // The first pixel is B 30, G 60, R 200 and comes out as B 200, G 60, R 30. In the last one,
    // blue 5 moves to red and becomes 6, the same first-cell rounding as in the lookup test.
    // Filler bytes must not change.
    const uint8_t want[16] = {200, 60,  30,  255, 255, 255, 0xAA, 0xBB,  //
                              255, 255, 255, 250, 100, 6,   0xCC, 0xDD};
    EXPECT_EQ(std::memcmp(bmp, want, 16), 0);
    EXPECT_EQ(Vorn2QJ_BGR(nullptr, 2, 2), 2);
}

TEST_F(ConversionTest, ColorBalanceSizesAndSteps) {
    struct Case {
        int w, h, result;
    } sizes[] = {{100, 100, 4},  {92, 128, 0}, {128, 92, 0},   {91, 6144, 4},
                 {6145, 128, 4}, {128, 91, 4}, {6144, 6144, 0}};
    std::vector<uint8_t> image(size_t{6144} * 6144 * 3, 128);
    // The accepted sizes have a shorter side of at least 92, a longer side of at least 128 and no
    // side above 6144. 100 x 100 fails on the longer side, 128 x 91 on the shorter.
    for (const Case& c : sizes)
        EXPECT_EQ(ColorBalanceAdj(image.data(), c.w, c.h, 0, 0, 0), c.result);
    EXPECT_EQ(ColorBalanceAdj(nullptr, 128, 128, 0, 0, 0), 2);

    std::vector<uint8_t> px(size_t{128} * 92 * 3, 128);
    // Steps are held to -7..7 and stored plus 7: 9 becomes 14, -9 becomes 0, and 0 becomes 7.
    ASSERT_EQ(ColorBalanceAdj(px.data(), 128, 92, 9, -9, 0), 0);
    EXPECT_EQ(state().density_index[0], 14);
    EXPECT_EQ(state().density_index[1], 0);
    EXPECT_EQ(state().density_index[2], 7);
    EXPECT_EQ(px[0], 159);  // step +7 at 128
    EXPECT_EQ(px[1], 91);   // step -7 at 128
    EXPECT_EQ(px[2], 128);
}

TEST_F(ConversionTest, DensityPassAppliesTheOneDTableOnlyInModesThatAskForIt) {
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int) { return 255 - i; }));
    ASSERT_EQ(Set1dFile("VX1DDATA.DAT"), 0);
    FillTable(printerLut(), IdentityGrid);
    state().lut3d_status = 0;
    struct Case {
        int mode, red;
    } cases[] = {{0, 155}, {1, 155}, {2, 100}, {3, 100}};
    // The file table inverts, so 100 turns into 255 - 100 = 155 where it is applied. The identity
    // printer table keeps 100 unchanged and cannot hide the difference.
    for (const Case& c : cases) {
        SetColorConvMode(static_cast<short>(c.mode));
        uint8_t px[3] = {100, 100, 100};
        ASSERT_EQ(Den2QJ(px, 1, 1), 0);
        EXPECT_EQ(px[0], c.red) << c.mode;
    }
    SetColorConvMode(3);
    uint8_t px[3] = {128, 128, 128};
    ASSERT_EQ(Den2VornEx(px, 1, 1, 20, 0, -20), 0);
    EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{159, 128, 91}));
}

TEST_F(ConversionTest, RowOrderConversionsRoundTripAtAnyWidth) {
    // 21846 pixels take 65,538 bytes, so a row length kept in 16 bits would overflow. Widths 1, 2
    // and 5 need 1, 2 and 1 filler bytes.
    for (int width : {1, 2, 5, 21846}) {
        const int height = 3;
        const size_t padded = (size_t(width) * 3 + 3) & ~size_t{3};
        std::vector<uint8_t> bmp(padded * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = bmp.data() + padded * y + 3 * x;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y * 7);
            }
        const std::vector<uint8_t> original = bmp;
        BgrRgbConversion(bmp.data(), width, height);
        // Top row of RGB is the bottom bitmap row: R, G, B.
        const size_t last = padded * (height - 1) + 3 * size_t(width - 1);
        EXPECT_EQ(bmp[3 * size_t(width - 1)], original[last + 2]) << width;
        EXPECT_EQ(bmp[3 * size_t(width - 1) + 2], original[last]) << width;
        RgbBgrConversion(bmp.data(), width, height);
        // The whole buffer is compared, so filler bytes, which start at 0, must be 0 again after
        // both conversions.
        EXPECT_EQ(bmp, original) << width;
    }
    BgrRgbConversion(nullptr, 5, 5);
    uint8_t one[4] = {1, 2, 3, 9};
    // A negative width has to leave the buffer alone.
    RgbBgrConversion(one, -1, 1);
    EXPECT_EQ(one[0], 1);
}

}  // namespace
