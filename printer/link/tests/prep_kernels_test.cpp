// Colour adjustment, tone tables, density maps and the dither generator of the print image
// preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "prep/krv_prep.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/temp_station_root.h"

using namespace qel::krv::prep;

namespace {

// Pins the preparation kernels to fixed numbers: generator words, samples of the built-in tables,
// and pixel results worked out beside their cases. The table tests read the built-in arrays
// directly, and the loader tests then use the same arrays and samples to tell which table was
// picked. node() holds the one index formula for the 9 x 9 x 9 maps, shared by the map samples and
// the interpolation test. Tests that need an override file write it with writeWindowsFile before
// they call a loader, and the loader lays the file's bytes over the built-in ones.
void writeWindowsFile(const char* name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(qel::windowsDir());
    std::ofstream(qel::windowsDir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The numbers are the first ten and the last five of the 1000 words that the mt19937ar reference
// program prints for its four-word key. The generator works on blocks of 624 words, so the last
// five come from the second block and also cover the refill, which the first ten cannot reach.
TEST(PrepMt19937, MatchesTheReferenceOutputOfTheFourWordSeed) {
    Mt19937 mt;
    seedSmearDither(mt);
    const uint32_t first[10] = {1067595299, 955945823,  477289528, 4107218783, 4228976476,
                                3344332714, 3355579695, 227628506, 810200273,  2591290167};
    for (uint32_t want : first) EXPECT_EQ(mt.next(), want);
    // Words 0 to 9 are already taken, so these 985 calls leave word 995 as the next one.
    for (int i = 10; i < 995; ++i) mt.next();
    const uint32_t last[5] = {2643151863, 3896204135, 2416995901, 1397735321, 3460025646};
    for (uint32_t want : last) EXPECT_EQ(mt.next(), want);
}

// ---------------------------------------------------------------------------------------------
// Built-in tables: every given sample holds, the curves fall monotonically, the maps keep
// black, white and the sampled nodes.

struct ToneSamples {
    const char* name;
    // Curve values at the indices 0, 64, 128, 192 and 255. They are listed red first although the
    // tables store the blue block first, so the test has to reorder them.
    uint8_t red[5], green[5], blue[5];
};
const ToneSamples kToneSamples[kToneTableCount] = {
    {"A", {221, 160, 120, 90, 0}, {245, 171, 126, 97, 0}, {255, 174, 122, 78, 0}},
    {"B", {221, 160, 120, 91, 0}, {245, 170, 126, 98, 0}, {255, 172, 120, 76, 0}},
    {"C", {191, 152, 111, 79, 0}, {255, 170, 122, 87, 0}, {214, 168, 124, 83, 0}},
    {"D", {191, 152, 110, 79, 0}, {255, 170, 122, 89, 0}, {214, 168, 124, 84, 0}},
    {"E", {218, 148, 108, 79, 0}, {221, 152, 111, 83, 0}, {215, 145, 105, 69, 0}},
    {"F", {218, 148, 116, 89, 0}, {221, 154, 120, 94, 0}, {215, 150, 114, 84, 0}},
    {"G", {214, 146, 109, 84, 0}, {218, 151, 115, 92, 0}, {238, 160, 116, 82, 0}},
    {"H", {226, 157, 117, 86, 0}, {226, 157, 117, 86, 0}, {226, 155, 111, 77, 0}},
    {"I", {224, 166, 122, 90, 0}, {208, 165, 124, 93, 0}, {215, 163, 119, 85, 0}},
    {"J", {191, 152, 111, 79, 0}, {255, 170, 122, 87, 0}, {214, 168, 124, 83, 0}},
    {"K", {235, 178, 134, 99, 25}, {216, 177, 136, 103, 25}, {229, 178, 134, 99, 25}},
    {"L", {254, 179, 134, 99, 25}, {232, 179, 136, 103, 25}, {248, 178, 134, 99, 25}},
    {"M", {235, 176, 127, 95, 20}, {217, 176, 129, 98, 20}, {229, 176, 127, 93, 20}},
    {"N", {254, 176, 127, 95, 20}, {233, 176, 129, 98, 20}, {247, 176, 127, 93, 20}},
    {"O", {246, 176, 127, 94, 26}, {237, 176, 131, 98, 26}, {235, 174, 129, 94, 26}},
    {"P", {247, 169, 120, 91, 26}, {237, 169, 123, 94, 26}, {239, 168, 122, 91, 26}},
};

TEST(PrepTables, ToneTablesHoldEverySampleAndFallMonotonically) {
    const int at[5] = {0, 64, 128, 192, 255};
    for (int t = 0; t < kToneTableCount; ++t) {
        const ToneSamples& s = kToneSamples[t];
        SCOPED_TRACE(s.name);
        const uint8_t* blocks[3] = {s.blue, s.green, s.red};  // stored order
        for (int b = 0; b < 3; ++b) {
            // Each table is three 256-byte curves end to end, so the red curve, block 2, starts at
            // byte 512.
            const uint8_t* curve = kBuiltinTone[t] + 256 * b;
            for (int i = 0; i < 5; ++i) EXPECT_EQ(curve[at[i]], blocks[b][i]) << "block " << b;
            // Flat stretches pass, since the rule is only that no entry is higher than the one
            // before it. The first rise ends the whole test, not just this block.
            for (int i = 1; i < 256; ++i) ASSERT_LE(curve[i], curve[i - 1]) << "block " << b;
        }
    }
    // This compares the whole tables, not the five samples, so a change to one of the two has to
    // be made in the other as well.
    EXPECT_EQ(0, std::memcmp(kBuiltinTone[2], kBuiltinTone[9], kToneTableSize));  // C and J
}

struct DmapSamples {
    // The first index follows the order of the node list in the test below, the second is the
    // output channel in the order red, green, blue.
    uint8_t node[9][3];
};
// Red, green, blue, yellow, magenta, cyan, grey 64, 128, 192.
const DmapSamples kDmapSamples[kDmapCount] = {
    {{{254, 55, 47},
      {121, 253, 64},
      {0, 90, 229},
      {236, 252, 57},
      {163, 80, 255},
      {110, 254, 228},
      {69, 67, 67},
      {124, 122, 123},
      {180, 179, 177}}},
    {{{231, 9, 27},
      {67, 255, 49},
      {32, 27, 255},
      {228, 245, 103},
      {242, 14, 255},
      {72, 255, 204},
      {65, 62, 65},
      {122, 121, 123},
      {180, 177, 180}}},
    {{{231, 6, 27},
      {59, 255, 48},
      {28, 25, 255},
      {226, 243, 102},
      {242, 12, 255},
      {64, 255, 203},
      {60, 58, 64},
      {122, 120, 123},
      {180, 178, 180}}},
    {{{247, 66, 57},
      {122, 254, 94},
      {32, 70, 251},
      {222, 253, 95},
      {156, 77, 254},
      {127, 247, 176},
      {67, 65, 62},
      {116, 116, 113},
      {164, 165, 161}}},
    {{{227, 0, 25},
      {56, 255, 46},
      {27, 26, 255},
      {222, 242, 101},
      {240, 11, 255},
      {58, 255, 199},
      {63, 58, 61},
      {127, 120, 117},
      {183, 174, 176}}},
    {{{231, 9, 27},
      {59, 255, 48},
      {29, 27, 255},
      {228, 245, 102},
      {243, 14, 255},
      {65, 255, 204},
      {60, 60, 64},
      {123, 123, 124},
      {180, 180, 180}}},
    {{{226, 20, 0},
      {55, 255, 25},
      {0, 51, 255},
      {244, 255, 104},
      {252, 10, 255},
      {61, 255, 193},
      {64, 66, 66},
      {133, 133, 133},
      {191, 192, 190}}},
};

// The red index i moves slowest and the blue index k fastest, with three bytes per node. Node (1,
// 0, 3) is number (1 * 9 + 0) * 9 + 3 = 84 and starts at byte 252; the last node, (8, 8, 8),
// starts at byte 2184. Indices run from 0 to 8.
const uint8_t* node(const uint8_t* map, int i, int j, int k) {
    return map + 3 * ((i * 9 + j) * 9 + k);
}

TEST(PrepTables, DensityMapsHoldEverySampleAndKeepTheGreyAxis) {
    // Node n stands for the input value 32 * n, with 8 as full intensity. Yellow, full red and
    // green, is therefore {8, 8, 0}, and grey 64 is {2, 2, 2}. The order must match the rows of
    // kDmapSamples.
    const int at[9][3] = {{8, 0, 0}, {0, 8, 0}, {0, 0, 8}, {8, 8, 0}, {8, 0, 8},
                          {0, 8, 8}, {2, 2, 2}, {4, 4, 4}, {6, 6, 6}};
    for (int t = 0; t < kDmapCount; ++t) {
        // Failure messages number the maps from 1, while kBuiltinDmap and the InitDmapTbl cases
        // further down count from 0.
        SCOPED_TRACE(t + 1);
        const uint8_t* map = kBuiltinDmap[t];
        for (int s = 0; s < 9; ++s)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(node(map, at[s][0], at[s][1], at[s][2])[c], kDmapSamples[t].node[s][c])
                    << "sample " << s << " channel " << c;
        // Black and white have to be exact, with no tolerance: the InitDmapTbl test sends 0 and
        // 255 through these maps and expects them back unchanged.
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(node(map, 0, 0, 0)[c], 0);
            EXPECT_EQ(node(map, 8, 8, 8)[c], 255);
        }
        for (int n = 1; n < 8; ++n)  // grey stays grey within a few steps, and rises
            for (int c = 0; c < 3; ++c) {
                // The fourth map holds 161 at node 6, where an even ramp would have 192, so a
                // difference of 31 has to pass.
                EXPECT_NEAR(node(map, n, n, n)[c], 32 * n, 32) << n;  // samples lie up to 28 off
                // The rise is strict in every channel, so two equal grey nodes in a row fail here,
                // unlike equal neighbours in a tone curve. Node 1 is compared with the zeros of
                // node 0.
                EXPECT_GT(node(map, n, n, n)[c], node(map, n - 1, n - 1, n - 1)[c]) << n;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Colour adjustment.

struct Pixel {
    int x, y;
    uint8_t r, g, b;
};

struct AdjustCase {
    const char* name;
    ColorAdjustParams param;  // biWidth, biHeight set from the case
    int mode;
    int width, height;
    uint8_t fill[3];
    std::vector<Pixel> set;     // pixels that differ from the fill
    std::vector<Pixel> expect;  // expected output pixels
    int otherwise;              // -1: others unchecked; else every other pixel of this grey
};

// Takes the settings in the order brightness, contrast, saturation, red, green, blue, sharpness
// and narrows each to its 16-bit field. The image size is not set here, so the caller fills in
// biWidth and biHeight before the kernel works on pixels.
ColorAdjustParams params(int bright, int contrast, int sat, int red, int green, int blue,
                         int sharp) {
    ColorAdjustParams p;
    p.caBrightness = int16_t(bright);
    p.caContrast = int16_t(contrast);
    p.caSaturation = int16_t(sat);
    p.caRed = int16_t(red);
    p.caGreen = int16_t(green);
    p.caBlue = int16_t(blue);
    p.caSharpness = int16_t(sharp);
    return p;
}

TEST(PrepColorAdjust, ModesZeroToThree) {
    // Sharpening keeps flat areas because the centre weight less eight neighbour weights equals
    // the divisor: 224 - 8 * 12 = 128 for a shift of 7, and 144 - 8 * 10 = 64 for a shift of 6.
    // Mode 2 uses a 5 x 5 mean, so in a 7 x 7 image only x and y from 2 to 4 have a full window,
    // and the two outer rings turn white. Blue -2 gives blue the offset 3 * -4 / 2 = -6 and the
    // other two 3 * 2 / 2 = 3, hence 103, 103, 94.
    const AdjustCase cases[] = {
        {"mode 0 with nothing set leaves the image",
         params(0, 0, 0, 0, 0, 0, 0),
         0,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 200, 200, 200}},
         100},
        // (224*200 - 12*800) >> 7 = 275 -> 255; a neighbour (224*100 - 12*900) >> 7 = 90; a flat
        // pixel keeps 100.
        {"mode 1 sharpens even with sharpness 0",
         params(0, 0, 0, 0, 0, 0, 0),
         1,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 255, 255, 255},
          {1, 1, 90, 90, 90},
          {3, 3, 90, 90, 90},
          {4, 2, 100, 100, 100},
          {0, 2, 100, 100, 100},
          {2, 0, 100, 100, 100}},
         -1},
        // Row (144, 10, 6): (144*100 - 10*900) >> 6 = 84.
        {"mode 0 sharpness 4",
         params(0, 0, 0, 0, 0, 0, 4),
         0,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 255, 255, 255}, {1, 2, 84, 84, 84}, {4, 2, 100, 100, 100}},
         -1},
        {"mode 0 sharpness 8 does not sharpen",
         params(0, 0, 0, 0, 0, 0, 8),
         0,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 200, 200, 200}},
         100},
        {"mode 1 sharpness -1 does not sharpen",
         params(0, 0, 0, 0, 0, 0, -1),
         1,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 200, 200, 200}},
         100},
        {"mode 3 brightness 2 adds 10, never sharpens",
         params(2, 0, 0, 0, 0, 0, 3),
         3,
         4,
         4,
         {100, 50, 200},
         {{1, 1, 250, 250, 250}},
         {{0, 0, 110, 60, 210}, {1, 1, 255, 255, 255}},
         -1},
        // v = trunc((i - 50) * 128 / 78): 0 -> -82 -> 0, 100 -> 82, 128 -> 128, 255 -> 255.
        {"contrast 10 pivots about 128",
         params(0, 10, 0, 0, 0, 0, 0),
         3,
         2,
         2,
         {0, 100, 128},
         {{1, 1, 255, 255, 255}},
         {{0, 0, 0, 82, 128}, {1, 1, 255, 255, 255}},
         -1},
        // sat[d] = d: r 100 + (100 - 125), g 50 + (50 - 150) -> 0, b 200 + (200 - 75) -> 255.
        {"saturation 15",
         params(0, 0, 15, 0, 0, 0, 0),
         3,
         2,
         2,
         {100, 50, 200},
         {},
         {{0, 0, 75, 0, 255}},
         -1},
        // offR = trunc(3*2/2) = 3, offG = offB = trunc(-3/2) = -1.
        {"red 1 truncates toward zero",
         params(0, 0, 0, 1, 0, 0, 0),
         3,
         2,
         2,
         {100, 100, 100},
         {},
         {{1, 0, 103, 99, 99}},
         -1},
        {"blue -2",
         params(0, 0, 0, 0, 0, -2, 0),
         3,
         2,
         2,
         {100, 100, 100},
         {},
         {{1, 1, 103, 103, 94}},
         -1},
        {"any other mode works as 0",
         params(0, 0, 0, 0, 0, 0, 4),
         7,
         6,
         5,
         {100, 100, 100},
         {{2, 2, 200, 200, 200}},
         {{2, 2, 255, 255, 255}, {1, 2, 84, 84, 84}},
         -1},
        {"mode 2 sharpness 0 only adjusts colour",
         params(1, 0, 0, 0, 0, 0, 0),
         2,
         7,
         7,
         {100, 100, 100},
         {},
         {{0, 0, 105, 105, 105}, {3, 3, 105, 105, 105}},
         105},
        // Not skin: m = (24*100 + 200) / 25 = 104, 200 + 0.22 * 96 = 221.1, 100 - 0.22 * 4 = 99.1.
        {"mode 2 sharpens grey and whitens the border",
         params(0, 0, 0, 0, 0, 0, 1),
         2,
         7,
         7,
         {100, 100, 100},
         {{3, 3, 200, 200, 200}},
         {{3, 3, 221, 221, 221},
          {2, 2, 99, 99, 99},
          {4, 3, 99, 99, 99},
          {1, 1, 255, 255, 255},
          {0, 3, 255, 255, 255},
          {6, 6, 255, 255, 255},
          {3, 5, 255, 255, 255}},
         -1},
        // Skin: m = (24*200 + 220) / 25 = 200, 220 + 0.06 * 20 = 221.2 (0.22 would give 224).
        {"mode 2 sharpens skin gently",
         params(0, 0, 0, 0, 0, 0, 1),
         2,
         7,
         7,
         {200, 150, 120},
         {{3, 3, 220, 150, 120}},
         {{3, 3, 221, 150, 120}, {2, 2, 200, 150, 120}},
         -1},
    };
    for (const AdjustCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<uint8_t> img(size_t(tc.width) * tc.height * 3);
        // Pixels are packed with no padding at the row ends, so i % 3 is the channel at every
        // position, whatever the width.
        for (size_t i = 0; i < img.size(); ++i) img[i] = tc.fill[i % 3];
        // The same accessor writes the odd input pixels and, because the kernel works in place,
        // reads the results afterwards.
        auto at = [&](int x, int y) { return &img[(size_t(y) * tc.width + x) * 3]; };
        for (const Pixel& p : tc.set) {
            at(p.x, p.y)[0] = p.r;
            at(p.x, p.y)[1] = p.g;
            at(p.x, p.y)[2] = p.b;
        }
        ColorAdjustParams p = tc.param;
        // The kernel learns the image size only from the parameter block, which is why the
        // constant case is copied and completed here.
        p.biWidth = tc.width;
        p.biHeight = tc.height;
        // Zero is success for this function, while LoadToneTable and InitDmapTbl report success
        // with 1.
        ASSERT_EQ(GetColorAdjImage(&p, img.data(), tc.mode), 0);
        std::vector<bool> checked(size_t(tc.width) * tc.height);
        for (const Pixel& e : tc.expect) {
            const uint8_t* px = at(e.x, e.y);
            EXPECT_EQ(px[0], e.r) << e.x << "," << e.y;
            EXPECT_EQ(px[1], e.g) << e.x << "," << e.y;
            EXPECT_EQ(px[2], e.b) << e.x << "," << e.y;
            // Marks the listed pixels so that the sweep below skips them; they may differ from the
            // common grey.
            checked[size_t(e.y) * tc.width + e.x] = true;
        }
        // Cases whose result has no single grey outside the listed pixels carry -1 and end here.
        // In a sharpened case, for example, the neighbours of the odd pixel change too.
        if (tc.otherwise < 0) continue;
        for (int y = 0; y < tc.height; ++y) {
            for (int x = 0; x < tc.width; ++x) {
                if (checked[size_t(y) * tc.width + x]) continue;
                for (int c = 0; c < 3; ++c) ASSERT_EQ(at(x, y)[c], tc.otherwise) << x << "," << y;
            }
        }
    }
}

TEST(PrepColorAdjust, NullArgumentsAndTheNeedTest) {
    ColorAdjustParams p = params(0, 0, 0, 0, 0, 0, 0);
    uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(GetColorAdjImage(nullptr, px, 0), 1);
    EXPECT_EQ(GetColorAdjImage(&p, nullptr, 0), 1);
    EXPECT_FALSE(NeedsColorAdjust(p));
    // Sharpness counts as a need only above zero, whereas a green balance of -1 counts as well.
    // Mode 1 sharpens even at sharpness 0, as the cases above show, so a false answer does not
    // mean that this mode would leave the image alone.
    p.caSharpness = -1;
    EXPECT_FALSE(NeedsColorAdjust(p));
    p.caSharpness = 1;
    EXPECT_TRUE(NeedsColorAdjust(p));
    p = params(0, 0, 0, 0, -1, 0, 0);
    EXPECT_TRUE(NeedsColorAdjust(p));
}

// ---------------------------------------------------------------------------------------------
// Tone tables and their override files.

class PrepFiles : public ::testing::Test {
  protected:
    // googletest builds a new fixture object for each test, so each one starts with its own root.
    // The checks for built-in tables depend on that: an override file left by another test would
    // change what the loaders return.
    qel::test::TempStationRoot root;
};

TEST_F(PrepFiles, LoadToneTableTurnsTheStoredBlockOrderAndPicksByKind) {
    uint8_t t[kToneTableSize];
    struct Case {
        int gamma, kind, mode;
        // Index 0 does not separate all tables: A and B agree there, as do C, D and J, and also E
        // and F. That is why the checks after the loop look at index 128 to tell E from F.
        uint8_t red0, green0, blue0;  // samples at index 0
    } cases[] = {
        {0, 2, 0, 221, 245, 255},   // A
        {0, 2, 1, 221, 245, 255},   // B (same at 0)
        {0, 3, 0, 191, 255, 214},   // C
        {0, 4, 0, 218, 221, 215},   // F
        {0, 6, 1, 224, 208, 215},   // I
        {1, 10, 1, 254, 233, 247},  // N
        {0, 10, 1, 254, 232, 248},  // L
        {0, 11, 0, 246, 237, 235},  // O
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(LoadToneTable(c.gamma, c.kind, t, c.mode), 1);
        EXPECT_EQ(t[0], c.red0);
        EXPECT_EQ(t[256], c.green0);
        EXPECT_EQ(t[512], c.blue0);
        // Entry 255 is the end of the red curve: 0 for the kinds below 10, 20 for kind 10 with
        // gamma 1 (N), 25 for kind 10 with gamma 0 (L) and 26 for kind 11 (O).
        EXPECT_EQ(t[255], c.kind >= 10 ? (c.kind == 10 && c.gamma ? 20 : 25 + (c.kind == 11)) : 0);
    }
    // Kind 4 takes F with gamma mode 0 (red at 128: 116), kind 5 takes E (108).
    LoadToneTable(0, 4, t, 0);
    EXPECT_EQ(t[128], 116);
    LoadToneTable(0, 5, t, 0);
    EXPECT_EQ(t[128], 108);
    // Only the gamma argument differs from the call before, and it alone moves kind 5 from E to F.
    LoadToneTable(1, 5, t, 0);
    EXPECT_EQ(t[128], 116);
}

TEST_F(PrepFiles, ToneOverrideFileReplacesWhatItHolds) {
    std::vector<uint8_t> file(1536);
    // The file holds two tables of 768 bytes, normal and then fine. Block b is filled with b + 1,
    // so a value read back names the stored block it came from.
    for (int b = 0; b < 6; ++b) std::memset(&file[size_t(b) * 256], b + 1, 256);
    writeWindowsFile("KRVAvla.BIN", file);
    uint8_t t[kToneTableSize];
    EXPECT_EQ(LoadToneTable(0, 2, t, 0), 1);
    EXPECT_EQ(t[10], 3);  // red from the third stored block
    EXPECT_EQ(t[266], 2);
    EXPECT_EQ(t[522], 1);
    LoadToneTable(0, 2, t, 1);  // fine mode: bytes 768..1535
    // Red is the last block of the fine table and so the sixth of the file; green and blue follow
    // as 5 and 4.
    EXPECT_EQ(t[10], 6);
    EXPECT_EQ(t[266], 5);
    EXPECT_EQ(t[522], 4);

    // A short file replaces only the start of the blue block; everything else stays built-in.
    writeWindowsFile("krvebro.bin", std::vector<uint8_t>(100, 7));
    // Kind 8 has its own file name, so the KRVAvla.BIN written above plays no part in this call.
    LoadToneTable(0, 8, t, 0);  // G
    EXPECT_EQ(t[512], 7);
    EXPECT_EQ(t[512 + 99], 7);
    // Index 128 lies past the 100 bytes of the file, and 116 is the blue sample of G there. Red at
    // index 0 is likewise G's 214, since the file ends within the blue block.
    EXPECT_EQ(t[512 + 128], 116);
    EXPECT_EQ(t[0], 214);
    // The fine half is missing from that file: the built-in table stands.
    LoadToneTable(0, 8, t, 1);
    // The fine table would start at byte 768, far past the end of the file, so blue is 238 again
    // and not 7.
    EXPECT_EQ(t[512], 238);
}

// ---------------------------------------------------------------------------------------------
// Density maps and the two 3D routines.

std::vector<uint8_t> rampMap() {
    std::vector<uint8_t> m(kDmapSize);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k) {
                uint8_t* n = &m[size_t(3 * ((i * 9 + j) * 9 + k))];
                // The largest values are 8 * 31 = 248 here and 8 * 30 = 240 in the other two
                // channels, so no cast wraps. Within a channel each axis has its own slope, so a
                // weight that lands on the wrong axis shifts the sum by a different amount.
                n[0] = uint8_t(20 * i + 5 * j + 6 * k);
                n[1] = uint8_t(3 * i + 25 * j + 2 * k);
                n[2] = uint8_t(7 * i + 1 * j + 22 * k);
            }
    return m;
}

TEST(Prep3D, WorkedCasesOfBothRoutines) {
    const std::vector<uint8_t> map = rampMap();
    auto v = [&](int i, int j, int k, int c) { return int(node(map.data(), i, j, k)[c]); };
    using Fn = int (*)(const uint8_t*, int*, int*, int*);
    struct Term {
        // The weight w counts in thirty-seconds. The listed weights may total less than 32; the
        // loop gives the remainder to the far corner of the cell.
        int i, j, k, w;
    };
    // A channel value splits into a cell, value >> 5, and a fraction, value & 31, which is raised
    // by one unless it is zero: 40 gives cell 1 and fraction 9. For (40, 0, 100) the first channel
    // sums 38 * 23 + 58 * 4 + 64 * 5 = 1426, and 1426 >> 5 is 44.
    struct Case {
        const char* name;
        Fn fn;
        int r, g, b;
        Term terms[3];
    } cases[] = {
        // (40, 0, 100): cells (1, 0, 3), fR 9, fG 0, fB 5.
        {"Change3D (40,0,100)", Change3D, 40, 0, 100, {{1, 0, 3, 23}, {2, 0, 3, 4}, {2, 0, 4, 5}}},
        {"Improvement (40,0,100)",
         ImprovementChange3D,
         40,
         0,
         100,
         {{1, 0, 3, 23}, {2, 0, 3, 4}, {2, 0, 4, 5}}},
        // (36, 0, 104): fR 5, fB 9. Change3D takes the fR > fB row with a negative weight; its
        // black weight is 32 - fR = 27, which makes the weights add up to 32.
        {"Change3D (36,0,104)", Change3D, 36, 0, 104, {{1, 0, 3, 27}, {2, 0, 3, -4}, {2, 0, 4, 9}}},
        {"Improvement (36,0,104)",
         ImprovementChange3D,
         36,
         0,
         104,
         {{1, 0, 3, 23}, {1, 0, 4, 4}, {2, 0, 4, 5}}},
        // 31 weights the next node fully, the same as 32.
        {"Improvement (31,0,0)",
         ImprovementChange3D,
         31,
         0,
         0,
         {{0, 0, 0, 0}, {1, 0, 0, 32}, {0, 0, 0, 0}}},
        {"Improvement (32,0,0)",
         ImprovementChange3D,
         32,
         0,
         0,
         {{1, 0, 0, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"Change3D (0,0,0)", Change3D, 0, 0, 0, {{0, 0, 0, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        // fG 17 > fB 9 > fR 5, the last row in both routines.
        {"Change3D (4,16,8)", Change3D, 4, 16, 8, {{0, 0, 0, 15}, {0, 1, 0, 8}, {0, 1, 1, 4}}},
        // fG 17 > fR 9 >= fB 5: Change3D uses the last row with the weight fB - fR < 0.
        {"Change3D (8,16,4)", Change3D, 8, 16, 4, {{0, 0, 0, 15}, {0, 1, 0, 12}, {0, 1, 1, -4}}},
        {"Improvement (8,16,4)",
         ImprovementChange3D,
         8,
         16,
         4,
         {{0, 0, 0, 15}, {0, 1, 0, 8}, {1, 1, 0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Last weight: node (1,1,1) relative to the cell with the weight that makes 32.
        const int ci = c.r >> 5, cj = c.g >> 5, ck = c.b >> 5;
        // Both routines write their results over their inputs, so they get copies and the constant
        // case stays intact.
        int r = c.r, g = c.g, b = c.b;
        EXPECT_EQ(c.fn(map.data(), &r, &g, &b), 1);
        const int got[3] = {r, g, b};
        for (int ch = 0; ch < 3; ++ch) {
            int s = 0, wsum = 0;
            for (const Term& t : c.terms) {
                s += v(t.i, t.j, t.k, ch) * t.w;
                wsum += t.w;
            }
            // For (4, 16, 8) the listed weights make 15 + 8 + 4 = 27, so the far corner gets the
            // remaining 5, which is fR. Where they already make 32, this adds nothing.
            s += v(ci + 1, cj + 1, ck + 1, ch) * (32 - wsum);
            // The sum is scaled by 32, and 8191 is the largest one that still shifts down to 255.
            // The clamp comes before the shift, and the lower bound matters because weights can be
            // negative.
            EXPECT_EQ(got[ch], s < 0 ? 0 : (s > 8191 ? 255 : s >> 5)) << "channel " << ch;
        }
    }
}

TEST_F(PrepFiles, InitDmapTblBuiltInOverrideAndEarlyKinds) {
    // The 0xAA filling shows that the failing call below returns without touching the start of the
    // buffer.
    std::vector<uint8_t> t(kDmapSize, 0xAA);
    EXPECT_EQ(InitDmapTbl(t.data(), kDmapSize, 0, 0, 0), 0);  // no "DmapTbl.bin"
    EXPECT_EQ(t[0], 0xAA);

    struct Case {
        // The last number is an index into kBuiltinDmap. Gamma moves kind 5 from map 1 to map 2,
        // while mode moves kind 6 from map 4 to map 5.
        int kind, mode, gamma, map;
    } cases[] = {{2, 0, 0, 0}, {3, 1, 1, 0}, {4, 0, 0, 2},  {9, 1, 1, 1},
                 {5, 0, 0, 1}, {5, 0, 1, 2}, {6, 0, 0, 4},  {6, 1, 0, 5},
                 {7, 1, 0, 4}, {8, 0, 0, 3}, {10, 0, 1, 6}, {11, 1, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(InitDmapTbl(t.data(), kDmapSize, c.kind, c.mode, c.gamma), 1);
        EXPECT_EQ(0, std::memcmp(t.data(), kBuiltinDmap[c.map], kDmapSize));
        // White checks the upper edge: 255 lies in cell 7 with fraction 31, which counts as 32, so
        // node (8, 8, 8) gets the full weight and no node beyond it is needed.
        for (auto [r, want] : {std::pair{255, 255}, std::pair{0, 0}}) {
            int a = r, b = r, d = r;
            ImprovementChange3D(t.data(), &a, &b, &d);
            EXPECT_EQ(a, want);
            EXPECT_EQ(b, want);
            EXPECT_EQ(d, want);
        }
    }

    // "KRVAvla.BIN": tone tables first, then the normal map and, here only partly, the fine map.
    std::vector<uint8_t> file(1536 + kDmapSize + 10, 0);
    // Two tone tables take 2 * 768 = 1536 bytes, so the normal map starts there. The fine map
    // follows it directly, with only ten bytes present.
    std::memset(&file[1536], 11, kDmapSize);
    std::memset(&file[1536 + kDmapSize], 22, 10);
    writeWindowsFile("KRVAvla.BIN", file);
    EXPECT_EQ(InitDmapTbl(t.data(), kDmapSize, 6, 0, 0), 1);
    EXPECT_EQ(t[0], 11);
    EXPECT_EQ(t[kDmapSize - 1], 11);
    EXPECT_EQ(InitDmapTbl(t.data(), kDmapSize, 6, 1, 0), 1);
    // Byte 9 is the last one the file supplies. Byte 10 has to come from built-in map 5, not from
    // the 11s that the previous call left in the buffer.
    EXPECT_EQ(t[9], 22);
    EXPECT_EQ(t[10], kBuiltinDmap[5][10]);

    // This file is written last because the first check of the test needs it to be absent.
    writeWindowsFile("DmapTbl.bin", std::vector<uint8_t>(kDmapSize, 33));
    EXPECT_EQ(InitDmapTbl(t.data(), kDmapSize, 1, 0, 0), 1);
    EXPECT_EQ(t[kDmapSize - 1], 33);
}

}  // namespace
