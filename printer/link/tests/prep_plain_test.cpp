// The preparation kernels give byte for byte what their plain forms give, over images and
// settings that reach every path: all colour modes, both 3D routines, every smear variant with
// its dither order, and settings files that push the filters out of 32-bit arithmetic.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "prep/krv_prep.h"
#include "prep/krv_prep_plain.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/temp_station_root.h"

namespace prep = qel::krv::prep;
namespace plain = qel::krv::prep::plain;

namespace {

// Runs each kernel twice on equal input, once from prep and once from prep::plain, and compares
// return values and whole output buffers, so no expected pixels are stored here. images() supplies
// the common inputs, from a single pixel to a tall strip, all generated from fixed formulas and
// seeds so that a failure repeats. The smear tests on the fixture first write a settings file and
// load a tone table, then hand the same table to both forms. The last test compares two generators
// with the same seed, one read in blocks and one word by word.
struct Image {
    const char* name;
    int width, height;
    std::vector<uint8_t> bytes;
};

// Smooth gradients with a white border and a dark block, as photographs look to the filters.
std::vector<uint8_t> photo(int w, int h) {
    std::vector<uint8_t> img(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img[(size_t(y) * w + x) * 3];
            // The masks make the gradients wrap, so the smooth areas also contain hard jumps: in
            // row 0 red goes from 252 at x = 36 to 3 at x = 37.
            p[0] = uint8_t((x * 7 + y * 2) & 255);
            p[1] = uint8_t((x + y * 3) & 255);
            p[2] = uint8_t(((x ^ y) * 5) & 255);
            // The order of these three lines matters, as later ones overwrite earlier ones. White
            // covers only the two left columns and the two top rows, and the skin-coloured column
            // is drawn last, so it runs through the white rows at the top. At 64 x 48 the dark
            // block spans x 33 to 63 and y 17 to 23.
            if (x < 2 || y < 2) p[0] = p[1] = p[2] = 255;
            if (x > w / 2 && y > h / 3 && y < h / 2) p[0] = p[1] = p[2] = uint8_t(x % 3);
            if (x == w / 3) p[0] = 201, p[1] = 150, p[2] = 120;  // a skin-coloured line
        }
    return img;
}

std::vector<uint8_t> noise(int w, int h, uint32_t seed) {
    std::vector<uint8_t> img(size_t(w) * h * 3);
    for (uint8_t& b : img) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same image on
        // every platform. The byte is taken from the top bits because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1664525U + 1013904223U;
        b = uint8_t(seed >> 24);
        // About one byte in sixteen is forced to 255. This works on single channels, so it gives
        // saturated values inside coloured pixels more often than pure white ones.
        if ((seed & 0xF00) == 0) b = 255;
    }
    return img;
}

std::vector<Image> images() {
    // The first two images are smaller than a 5 x 5 window, and 5x5 has exactly one pixel with a
    // full one, so the edge handling is reached as well as the inner loops.
    return {{"1x1", 1, 1, noise(1, 1, 1)},          {"2x3", 2, 3, noise(2, 3, 2)},
            {"5x5", 5, 5, noise(5, 5, 3)},          {"noise 37x23", 37, 23, noise(37, 23, 4)},
            {"photo 64x48", 64, 48, photo(64, 48)}, {"photo 24x610", 24, 610, photo(24, 610)}};
}

TEST(PrepPlain, ColourAdjustmentInEveryMode) {
    struct Case {
        const char* name;
        prep::ColorAdjustParams p;
    };
    // Fields that are not named keep their defaults. The sharpness values lie on both sides of the
    // limits where the filter switches: -1, the default, 1, 3, 4, 7 and 8.
    const Case cases[] = {
        {"nothing set", {}},
        {"no sharpening", {.caSharpness = -1}},
        {"brightness and sharpness 3", {.caBrightness = 1, .caSharpness = 3}},
        {"contrast, balance, sharpness 1",
         {.caBrightness = -4,
          .caContrast = 10,
          .caRed = 3,
          .caGreen = -2,
          .caBlue = 7,
          .caSharpness = 1}},
        {"saturation up, sharpness 7",
         {.caBrightness = 2,
          .caContrast = -10,
          .caSaturation = 10,
          .caRed = -10,
          .caGreen = 10,
          .caSharpness = 7}},
        {"saturation down, sharpness 8",
         {.caBrightness = -10,
          .caContrast = 5,
          .caSaturation = -10,
          .caBlue = -9,
          .caSharpness = 8}},
        {"saturation only, sharpness 4", {.caSaturation = 6, .caSharpness = 4}},
    };
    for (const Image& img : images()) {
        for (const Case& c : cases) {
            // Mode 7 stands for the values outside 0 to 3, which have to work like mode 0.
            for (int mode : {0, 1, 2, 3, 7}) {
                SCOPED_TRACE(std::string(img.name) + ", " + c.name + ", mode " +
                             std::to_string(mode));
                prep::ColorAdjustParams p = c.p;
                p.biWidth = img.width;
                p.biHeight = img.height;
                // Both forms work in place, so each needs its own copy of the input.
                std::vector<uint8_t> fast = img.bytes, ref = img.bytes;
                ASSERT_EQ(prep::GetColorAdjImage(&p, fast.data(), mode),
                          plain::GetColorAdjImage(&p, ref.data(), mode));
                ASSERT_EQ(fast, ref);
            }
        }
    }
}

TEST(PrepPlain, DensityMapOverEveryWeightOfTwoCells) {
    // Values 0..40 and 224..255 give every weight in the first and last cell and cross into
    // the second.
    std::vector<uint8_t> img;
    // The list has 41 + 32 = 73 values, and all triples of them make 73 * 73 * 73 = 389017 pixels.
    // Values 0 to 31 cover each fraction of cell 0, 32 to 40 reach into cell 1, and 224 to 255
    // cover cell 7 up to the outermost nodes.
    std::vector<int> values;
    for (int v = 0; v <= 40; ++v) values.push_back(v);
    for (int v = 224; v < 256; ++v) values.push_back(v);
    for (int r : values)
        for (int g : values)
            for (int b : values) img.insert(img.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    // Two built-in maps and one of random nodes, whose sums leave 0..8191 both ways.
    std::vector<std::vector<uint8_t>> maps;
    for (int i : {0, prep::kDmapCount - 1})
        maps.emplace_back(prep::kBuiltinDmap[i], prep::kBuiltinDmap[i] + prep::kDmapSize);
    // noise() returns three bytes per pixel, so a width of kDmapSize / 3 and a height of 1 give
    // exactly one map.
    maps.push_back(noise(prep::kDmapSize / 3, 1, 9));
    for (size_t m = 0; m < maps.size(); ++m) {
        for (bool improvement : {false, true}) {
            SCOPED_TRACE("map " + std::to_string(m) + (improvement ? " improvement" : " change"));
            std::vector<uint8_t> fast = img, ref = img;
            // The count is in pixels, not bytes, hence the division by 3.
            prep::ConvertImage3D(maps[m].data(), fast.data(), fast.size() / 3, improvement);
            plain::ConvertImage3D(maps[m].data(), ref.data(), ref.size() / 3, improvement);
            ASSERT_EQ(fast, ref);
        }
    }
}

class PrepPlainSmear : public ::testing::Test {
  protected:
    qel::test::TempStationRoot root;
    void writeIni(const std::string& text) {
        std::filesystem::create_directories(qel::windowsDir());
        // Opening the stream empties an existing file, so no key from the previous settings
        // survives. The temporary stream closes at the end of the statement, which puts the text
        // on disk before a kernel is called.
        std::ofstream(qel::windowsDir() / "SmearParam.ini") << text;
    }
};

// Settings files: none (the defaults), moderate values, full weights that drive the memories
// beyond what 32-bit arithmetic holds, and values outside every range.
const char* const kSettings[][2] = {
    {"defaults", ""},
    {"moderate",
     "[NORMAL]\r\nShortWeight=600\r\nMiddleWeight=300\r\nLongWideDiff=100\r\nChangeLimit=10\r\n"
     "ChangeCount=5\r\nThreshold=300000\r\nMiddleLength_H=1000\r\n"
     "[FINE]\r\nShortWeightN=500\r\nLongLength=900\r\n"},
    {"full weights",
     "[NORMAL]\r\nShortWeight=1024\r\nShortWeightN=1024\r\nMiddleWeight=1024\r\n"
     "LongWeight=1024\r\nShortLength=0\r\nMiddleLength=1024\r\nLongLength=1024\r\n"
     "MiddleLength_L=0\r\n"
     "[FINE]\r\nShortWeight=1024\r\nShortWeightN=1024\r\nMiddleWeight=1024\r\n"
     "LongWeight=1024\r\n"},
    {"out of range",
     "[NORMAL]\r\nShortWeight=5000\r\nMiddleWeight=-300\r\nLongWideDiff=900\r\n"
     "ChangeLimit=-3\r\nChangeCount=-1\r\nThreshold=-5\r\nThresholdDiv=0\r\n"
     "[FINE]\r\nLongWeight=70000\r\nShortWideDiff=-20\r\nChangeLimit=400\r\n"},
};

TEST_F(PrepPlainSmear, SmearControlEveryKindAndMode) {
    uint8_t tone[prep::kToneTableSize];
    for (const auto& settings : kSettings) {
        // Written once per settings entry and before either form runs, so both work from the same
        // file.
        writeIni(settings[1]);
        for (const Image& img : images()) {
            for (int kind : {2, 3, 4, 5, 8, 9}) {
                for (int mode : {0, 1}) {
                    SCOPED_TRACE(std::string(settings[0]) + ", " + img.name + ", kind " +
                                 std::to_string(kind) + ", mode " + std::to_string(mode));
                    // The mode also serves as the gamma argument here, so the two change together
                    // and a kind can get a different tone table in each mode.
                    prep::LoadToneTable(mode, kind, tone, mode);
                    std::vector<uint8_t> fast = img.bytes, ref = img.bytes;
                    ASSERT_EQ(
                        prep::SmearControl(fast.data(), img.width, img.height, mode, kind, tone),
                        plain::SmearControl(ref.data(), img.width, img.height, mode, kind, tone));
                    ASSERT_EQ(fast, ref);
                }
            }
        }
    }
}

TEST_F(PrepPlainSmear, SmearControlNewAndThePlaneSplit) {
    uint8_t tone[prep::kToneTableSize];
    for (const auto& settings : kSettings) {
        writeIni(settings[1]);
        for (const Image& img : images()) {
            for (int mode : {0, 1}) {
                SCOPED_TRACE(std::string(settings[0]) + ", " + img.name + ", mode " +
                             std::to_string(mode));
                prep::LoadToneTable(0, 6, tone, mode);
                const int total = int(img.bytes.size());
                // The two buffers start with different bytes, so a byte that both forms fail to
                // write shows up as 0xEE against 0x11 instead of passing as equal.
                std::vector<uint8_t> fast(img.bytes.size(), 0xEE), ref(img.bytes.size(), 0x11);
                ASSERT_EQ(prep::SmearControlNew(img.bytes.data(), img.width, img.height, mode, 6,
                                                tone, fast.data(), total),
                          plain::SmearControlNew(img.bytes.data(), img.width, img.height, mode, 6,
                                                 tone, ref.data(), total));
                ASSERT_EQ(fast, ref);
                // SplitPlanes takes a pixel count, while SmearControlNew takes the output size in
                // bytes: for 37 x 23 these are 851 and 2553.
                const size_t pixels = img.bytes.size() / 3;
                prep::SplitPlanes(img.bytes.data(), pixels, fast.data());
                plain::SplitPlanes(img.bytes.data(), pixels, ref.data());
                ASSERT_EQ(fast, ref);
            }
        }
    }
}

TEST(PrepPlain, SmearControlFastEveryKindModeAndSharpness) {
    // Sharpness below 1 leaves the input as it is, 9 and more count as 8; the tall photo has
    // rows enough for the sharpening and the wide noise columns enough for both edge fades.
    std::vector<Image> all = images();
    all.push_back({"noise 80x12", 80, 12, noise(80, 12, 5)});
    uint8_t tone[prep::kToneTableSize];
    for (const Image& img : all) {
        for (int kind : {10, 11}) {
            for (int mode : {0, 1}) {
                for (int16_t sharp : {-1, 0, 1, 4, 8, 12}) {
                    SCOPED_TRACE(std::string(img.name) + ", kind " + std::to_string(kind) +
                                 ", mode " + std::to_string(mode) + ", sharpness " +
                                 std::to_string(sharp));
                    // With kind 10 the double use of mode selects a different curve for mode 1:
                    // gamma 1 loads the table whose red curve ends at 20, not 25.
                    prep::LoadToneTable(mode, kind, tone, mode);
                    const int total = int(img.bytes.size());
                    std::vector<uint8_t> fast(img.bytes.size(), 0xEE), ref(img.bytes.size(), 0x11);
                    ASSERT_EQ(prep::SmearControlFast(img.bytes.data(), img.width, img.height, mode,
                                                     kind, tone, fast.data(), total, sharp),
                              plain::SmearControlFast(img.bytes.data(), img.width, img.height, mode,
                                                      kind, tone, ref.data(), total, sharp));
                    ASSERT_EQ(fast, ref);
                }
            }
        }
    }
}

TEST(PrepPlain, GeneratorFillsAsItsWordsComeOneByOne) {
    prep::Mt19937 one, block;
    prep::seedSmearDither(one);
    prep::seedSmearDither(block);
    std::vector<uint32_t> words(2000);
    // The three blocks add up to 2000 words. The first stops inside a block of 624, the second
    // runs over words 5 to 1304 and so passes the refills at 624 and 1248, and the third starts in
    // mid-block and passes the one at 1872.
    block.fill(words.data(), 5);
    block.fill(words.data() + 5, 1300);  // across two refills
    block.fill(words.data() + 1305, 695);
    for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], one.next()) << i;
    // Both generators have given 2000 words by now, so this shows that fill() leaves the position
    // where next() expects it.
    EXPECT_EQ(block.next(), one.next());
}

}  // namespace
