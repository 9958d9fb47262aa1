// The analysis exports, the conversion by a stored analysis and the analysis dump.
#include "stored_param.h"

#include <cstring>
#include <memory>
#include <vector>

#include "fixture.h"

using namespace presetta_test;

namespace {

// A picture of top-down R, G, B rows: a diagonal gradient with a slight blue cast.
std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // For a positive size, v stays within 20..228, so even blue at v + 12 reaches at most
            // 240 and no channel wraps. At 300 x 200 the last pixel has 20 + 179 + 29 = 228.
            const int v = 20 + (x * 180 / w + y * 30 / h);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v + 2);
            p[2] = static_cast<uint8_t>(v + 12);
        }
    return rgb;
}

std::vector<uint8_t> Filled(int w, int h, uint8_t v) {
    return std::vector<uint8_t>(size_t(w) * h * 3, v);
}

// The test framework builds a new fixture object for each test, so param starts zeroed every time.
class StoredParamTest : public PresettaTest {
  protected:
    void SetUp() override { Attach(); }
    AutoSetupParam param{};
};

TEST_F(StoredParamTest, SizeGates) {
    // The limits hold in either orientation: the long side needs at least 128 and the short side
    // 92, so 92 x 128 passes and 92 x 127 gives 4. A side of 6145 also gives 4, while zero,
    // negative and very large sides give 2.
    struct Case {
        int w, h, result;
    } cases[] = {{128, 92, 0},   {127, 92, 4},    {92, 128, 0}, {92, 127, 4}, {6144, 92, 0},
                 {6145, 128, 4}, {33000, 100, 2}, {0, 100, 2},  {128, -1, 2}};
    for (const Case& c : cases) {
        const bool fits = c.result == 0;
        // A refused size comes with a buffer of a single pixel, so the size must be rejected
        // before any pixel is read; a later check would run past the buffer.
        const auto rgb = Gradient(fits ? c.w : 1, fits ? c.h : 1);
        EXPECT_EQ(GetAtParamEx(rgb.data(), c.w, c.h, &param, 0, 1, 3), c.result)
            << c.w << "x" << c.h;
        const auto dib = BitmapRows(rgb, fits ? c.w : 1, fits ? c.h : 1);
        EXPECT_EQ(GetAtParamFromDIBits(const_cast<uint8_t*>(dib.data()), c.w, c.h, &param),
                  c.result)
            << c.w << "x" << c.h;
    }
    const auto rgb = Gradient(128, 92);
    EXPECT_EQ(GetAtParam(nullptr, 128, 92, &param), PRESETTA_BAD_ARGUMENT);
    EXPECT_EQ(GetAtParam(rgb.data(), 128, 92, nullptr), PRESETTA_BAD_ARGUMENT);
}

TEST_F(StoredParamTest, ModeZeroGivesNeutralCurvesAfterTheStatistics) {
    state().setup_mode = 0;
    // Fills the record with a non-neutral pattern, so the neutral values checked below must really
    // have been written by the call.
    std::memset(&param, 0xAB, sizeof param);
    const auto rgb = Gradient(300, 200);
    ASSERT_EQ(GetAtParam(rgb.data(), 300, 200, &param), 0);
    EXPECT_EQ(param.cb_ofs, 0);
    EXPECT_EQ(param.cr_ofs, 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(param.tone[i], i);
    for (uint16_t c : param.sat_coef) ASSERT_EQ(c, 1024);
    for (float g : state().channel_gain) EXPECT_EQ(g, 1.0f);
    // The statistics ran: the histogram holds every thumbnail pixel and the levels are set.
    int total = 0;
    for (uint16_t n : state().work->y_hist) total += n;
    EXPECT_EQ(total, 128 * 92);
    EXPECT_GT(state().dens_av, 0);
    EXPECT_LT(state().wt_clp, 255);
}

TEST_F(StoredParamTest, UnsuitablePictureKeepsOnlyTheManualBit) {
    // A uniform picture offers nothing to analyse. Of 0x5F only 0x40 is left, 0x1F drops to 0, and
    // 0xFF shows that 0x80 is cleared as well.
    struct Case {
        uint8_t level;
        int mode, left;
    } cases[] = {{0, 0x5F, 0x40}, {128, 0x1F, 0}, {0, 0xFF, 0x40}};
    for (const Case& c : cases) {
        // Set again for each case because the analysis writes its outcome back into the mode.
        state().setup_mode = static_cast<uint16_t>(c.mode);
        const auto rgb = Filled(200, 150, c.level);
        ASSERT_EQ(GetAtParam(rgb.data(), 200, 150, &param), 0);
        EXPECT_EQ(state().setup_mode, c.left) << int(c.level);
    }
}

TEST_F(StoredParamTest, AnalysisStoresFlashAndBrightness) {
    const auto rgb = Gradient(200, 150);
    // The last two arguments are the denominator and then the numerator, so 10 and -25 are stored
    // as the brightness -25/10.
    ASSERT_EQ(GetAtParamEx(rgb.data(), 200, 150, &param, 16, 10, -25), 0);
    EXPECT_EQ(state().flash, 16);
    EXPECT_EQ(state().exif.base.BrightnessValueNumerator, -25);
    EXPECT_EQ(state().exif.base.BrightnessValueDenominator, 10);
    // The short form must overwrite what the previous call stored: flash becomes 255 and the
    // denominator 0, so no old Exif values linger.
    ASSERT_EQ(GetAtParam(rgb.data(), 200, 150, &param), 0);
    EXPECT_EQ(state().flash, 255);
    EXPECT_EQ(state().exif.base.BrightnessValueDenominator, 0);
}

TEST_F(StoredParamTest, BitmapFormAnalysesTheSamePicture) {
    // The same picture as RGB rows and as bitmap rows gives the same analysis, with a white
    // border left out of it.
    const int w = 700, h = 500;
    auto rgb = Gradient(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 60; ++x) std::memset(&rgb[(size_t(y) * w + x) * 3], 255, 3);
    const auto dib = BitmapRows(rgb, w, h);
    AutoSetupParam fromDib{};
    for (int mode : {0x1F, 0x5F, 0x0B}) {
        state().setup_mode = static_cast<uint16_t>(mode);
        ASSERT_EQ(GetAtParamEx(rgb.data(), w, h, &param, 0, 1, 3), 0);
        // A copy, not a reference: the bitmap run below overwrites the shared analysis results.
        const presetta::AnalysisResults first = state().analysis;
        const uint16_t modeAfter = state().setup_mode;
        // The first run may have cleared bits, so the second must start from the same mode again
        // or the two would not be comparable.
        state().setup_mode = static_cast<uint16_t>(mode);
        ASSERT_EQ(GetAtParamFromDIBitsEx(const_cast<uint8_t*>(dib.data()), w, h, &fromDib, 0, 1, 3),
                  0);
        // Compares the whole record byte by byte; both records were zero-initialised, so bytes the
        // analysis leaves alone agree too.
        EXPECT_EQ(std::memcmp(&param, &fromDib, sizeof param), 0) << mode;
        EXPECT_EQ(state().setup_mode, modeAfter) << mode;
        EXPECT_EQ(state().analysis.yy_av, first.yy_av) << mode;
        EXPECT_EQ(state().analysis.allgrpno, first.allgrpno) << mode;
    }
}

TEST_F(StoredParamTest, LabelOverflowRetriesWithWiderTolerances) {
    // Neutral samples of many levels; a luminance plane in which neighbours differ by multiples
    // of 5, so that the measured tolerance (4) separates every pixel (more than 5888 groups)
    // and the widened one (5) joins them.
    auto thumb = std::make_unique<_ThumbnailData>();
    // The thumbnail is built by hand and given straight to the analysis, because its luminance
    // plane deliberately does not match its channels. Equal channels keep the colour neutral, at
    // levels 30 to 229.
    for (int i = 0; i < 128 * 92; ++i) {
        const int x = i % 128, y = i / 128;
        thumb->ch1[i] = thumb->ch2[i] = thumb->ch3[i] = static_cast<uint8_t>(30 + i % 200);
        // The values are 0, 5, 10, 15 and 20. A step right changes the level by 5 or 20 and a step
        // down by 10 or 15, so no neighbours are equal. At tolerance 4 all 11776 pixels stay
        // apart, twice the 5888 allowed; at 5 the pairs that differ by 5 can join.
        thumb->yy[i] = static_cast<uint8_t>(5 * ((x + 2 * y) % 5));
    }
    state().setup_mode = 0x1F;
    state().flash = 0;
    presetta::RunAutoSetupAnalysis(*thumb);
    EXPECT_EQ(state().analysis.toler, 5);
    EXPECT_EQ(state().analysis.tol_cb, 2);
    EXPECT_EQ(state().analysis.tol_cr, 2);
    EXPECT_LE(state().analysis.allgrpno, 5888);
    // Bit 0x10 must survive the retry; the unsuitable pictures above lose it.
    EXPECT_TRUE(state().setup_mode & 0x10);
}

TEST_F(StoredParamTest, SkinPatchBecomesTheSubjectOfTheWholeAnalysis) {
    // A 128 x 92 picture (step 1): a neutral background whose neighbours differ by multiples of
    // 3 (grouping needs the widened tolerance) and a skin-coloured disk in the centre.
    const int w = 128, h = 92;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    int disk = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // A disk of radius 8 around (64, 46), which covers 197 pixels. They are counted as
            // they are drawn, so the expected size follows the shape if it is changed.
            if ((x - 64) * (x - 64) + (y - 46) * (y - 46) <= 64) {
                p[0] = 212, p[1] = 132, p[2] = 79;  // Y 149, Cb -41, Cr 44
                ++disk;
            } else {
                // The background takes the levels 100, 103, 106, 109 and 112. Neighbours differ by
                // at least 3, so a tolerance below 3 would leave each background pixel a group of
                // its own.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(100 + 3 * ((x + 2 * y) % 5));
            }
        }
    state().setup_mode = 0x1F;
    ASSERT_EQ(GetAtParamEx(rgb.data(), w, h, &param, 0, 0, 0), 0);
    ASSERT_TRUE(state().setup_mode & 0x10);
    EXPECT_EQ(state().analysis.toler, 3);
    // The picture has exactly the thumbnail's size, so one pixel is one sample and the selected
    // count can be compared with the disk directly.
    EXPECT_EQ(state().sel_count, disk);
    EXPECT_EQ(state().work->subject.meanY, 149);
    EXPECT_EQ(state().work->subject.meanCb, -41);
    EXPECT_EQ(state().analysis.yy_select, 149);
}

// YCbCr planes of a w x h picture with the given factors, every sample set to (y, cb, cr).
struct Planes {
    // The vectors own the samples and d only points into them. A copied Planes would still point
    // at the source's buffers, so build it in place and do not resize the vectors afterwards.
    std::vector<uint8_t> y, cb, cr;
    YCbCrPlanes d{};
    Planes(int w, int h, int fh, int fv, uint8_t yv = 127, uint8_t cbv = 128, uint8_t crv = 128) {
        // Rounds up, so an odd last column or row still has a chroma sample: 129 pixels at factor
        // 2 need 65 samples, not 64.
        const size_t chroma = size_t((w + fh - 1) / fh) * size_t((h + fv - 1) / fv);
        y.assign(size_t(w) * h, yv);
        cb.assign(chroma, cbv);
        cr.assign(chroma, crv);
        d = {y.data(),         cb.data(),        cr.data(),   uint32_t(y.size()),
             uint32_t(chroma), uint32_t(chroma), int16_t(fh), int16_t(fv)};
    }
};

TEST_F(StoredParamTest, ConvertExRefusesBadArguments) {
    const int w = 129, h = 93;
    auto rgb = Filled(w, h, 127);
    const auto before = rgb;
    // Rectangle edges are inclusive. The last valid right edge is w - 1 = 128, so 129 lies
    // outside, and a left edge of 5 with a right edge of 4 holds no pixel.
    RECT inside{0, 0, w - 1, h - 1}, outside{0, 0, w, h - 1}, empty{5, 5, 4, 10};
    struct Case {
        const char* name;
        void* image;
        int w, h, layout;
        void* param;
        RECT* content;
        int result;
    } cases[] = {
        {"layout 3", rgb.data(), w, h, 3, &param, &inside, 2},
        {"layout -1", rgb.data(), w, h, -1, &param, &inside, 2},
        {"no image", nullptr, w, h, 0, &param, &inside, 2},
        {"no record", rgb.data(), w, h, 0, nullptr, &inside, 2},
        {"127 wide", rgb.data(), 127, 92, 0, &param, &inside, 4},
        {"content past the right edge", rgb.data(), w, h, 0, &param, &outside, 2},
        {"empty content", rgb.data(), w, h, 2, &param, &empty, 2},
        {"no content", rgb.data(), w, h, 0, &param, nullptr, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageDataConvertEx(c.image, c.w, c.h, c.layout, c.param, c.content, &inside),
                  c.result)
            << c.name;
        // A refusal must come before the first write: the buffer is shared by all cases and has to
        // equal its copy after each one.
        EXPECT_EQ(rgb, before) << c.name;
    }

    // Plane descriptors against the picture of the full rectangle (129 x 93: 4:2:0 chroma
    // needs 65 x 47 samples).
    struct PlaneCase {
        // Each case damages one property of a sound 4:2:0 descriptor. With both factors set to 1,
        // for example, the chroma planes would need 129 x 93 = 11997 samples but hold 65 x 47 =
        // 3055.
        const char* name;
        void (*spoil)(YCbCrPlanes&);
        int result;
    } planeCases[] = {
        {"sound", [](YCbCrPlanes&) {}, 0},
        {"vertical factor 3", [](YCbCrPlanes& d) { d.vFactor = 3; }, 9},
        {"horizontal factor 0", [](YCbCrPlanes& d) { d.hFactor = 0; }, 9},
        {"no Cr plane", [](YCbCrPlanes& d) { d.cr = nullptr; }, 9},
        {"Y plane short by one", [](YCbCrPlanes& d) { d.ySize -= 1; }, 9},
        {"Cb plane short by one", [](YCbCrPlanes& d) { d.cbSize -= 1; }, 9},
        {"Cr size 0", [](YCbCrPlanes& d) { d.crSize = 0; }, 9},
        {"Y size above 2^31 - 1", [](YCbCrPlanes& d) { d.ySize = 0x80000000u; }, 9},
        {"4:4:4 sizes for 4:2:0 planes", [](YCbCrPlanes& d) { d.hFactor = d.vFactor = 1; }, 9},
    };
    for (const PlaneCase& c : planeCases) {
        // Fresh planes for each case, so one case's damage cannot reach the next.
        Planes p(w, h, 2, 2);
        c.spoil(p.d);
        // Planes accept a null content rectangle, whereas layout 0 above answers 2 for it.
        EXPECT_EQ(ImageDataConvertEx(&p.d, w, h, 1, &param, nullptr, &inside), c.result) << c.name;
    }
    Planes p(w, h, 2, 2);
    // The full rectangle is required even with sound planes, and its absence is a bad argument
    // (2), not a descriptor error (9).
    EXPECT_EQ(ImageDataConvertEx(&p.d, w, h, 1, &param, nullptr, nullptr), 2);
}

// A record whose tone curve is the given function, neutral otherwise.
AutoSetupParam Record(int (*tone)(int)) {
    AutoSetupParam p{};
    // The function must return 0..255, since the cast would wrap anything else.
    for (int i = 0; i < 256; ++i) p.tone[i] = static_cast<uint8_t>(tone(i));
    // 1024 is the neutral coefficient that mode zero also writes; the colour offsets are already 0
    // from the initialiser.
    for (uint16_t& c : p.sat_coef) c = 1024;
    return p;
}

TEST_F(StoredParamTest, ConvertExAppliesTheStoredToneInEveryLayout) {
    const int w = 130, h = 92;
    RECT full{0, 0, w - 1, h - 1};
    state().setup_mode = 0x08;  // an automatic bit: the table applies the curves
    struct Case {
        const char* name;
        int (*tone)(int);
        int expected;  // for grey 127
    } cases[] = {{"identity", [](int i) { return i; }, 127},
                 {"inverted", [](int i) { return 255 - i; }, 128},
                 {"flat 200", [](int) { return 200; }, 200}};
    for (const Case& c : cases) {
        AutoSetupParam record = Record(c.tone);
        auto rgb = Filled(w, h, 127);
        ASSERT_EQ(ImageDataConvertEx(rgb.data(), w, h, 0, &record, &full, &full), 0);
        // The conversion loads the record's tone curve into the shared state, replacing what an
        // earlier case left there.
        EXPECT_EQ(std::memcmp(state().tone, record.tone, 256), 0);
        // The inverted curve maps 127 to 255 - 127 = 128. One level of tolerance allows for
        // rounding on the way through the table.
        EXPECT_NEAR(rgb[0], c.expected, 1) << c.name;
        // Bitmap rows: the same pixels, the row filling untouched.
        auto dib = BitmapRows(Filled(w, h, 127), w, h);
        ASSERT_EQ(ImageDataConvertEx(dib.data(), w, h, 2, &record, &full, &full), 0);
        // Bitmap pixels are stored blue first, so byte 0 is compared with the blue byte of the RGB
        // pixel. The picture is uniform, so the different row order does not matter.
        EXPECT_EQ(dib[0], rgb[2]) << c.name;
        // A row has 130 x 3 = 390 pixel bytes and is padded to 392, so this is the first filling
        // byte and must stay 0.
        EXPECT_EQ(dib[w * 3], 0) << c.name;
        // YCbCr planes: the grey's Y follows the same table.
        Planes p(w, h, 1, 1);
        ASSERT_EQ(ImageDataConvertEx(&p.d, w, h, 1, &record, nullptr, &full), 0);
        EXPECT_NEAR(p.y[0], c.expected, 1) << c.name;
        EXPECT_NEAR(p.cb[0], 128, 1) << c.name;
    }
    // Only the content rectangle changes.
    AutoSetupParam record = Record([](int i) { return 255 - i; });
    auto rgb = Filled(w, h, 127);
    // Inclusive edges again: columns 10 to 19 and rows 20 to 29, which is 100 pixels.
    RECT content{10, 20, 19, 29};
    ASSERT_EQ(ImageDataConvertEx(rgb.data(), w, h, 0, &record, &content, &full), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Checked both ways: every pixel inside must have left 127, and every pixel outside
            // must still hold it.
            const bool in = x >= 10 && x <= 19 && y >= 20 && y <= 29;
            ASSERT_EQ(rgb[(size_t(y) * w + x) * 3] != 127, in) << x << "," << y;
        }
}

TEST_F(StoredParamTest, SubsampledPixelsReadTheirBlocksOriginalSample) {
    // 4:2:0 planes with one coloured block: its four pixels keep one luma between them, and the
    // new sample is written once.
    const int w = 128, h = 92;
    RECT full{0, 0, w - 1, h - 1};
    state().setup_mode = 0x08;
    AutoSetupParam record = Record([](int i) { return 255 - i; });
    Planes p(w, h, 2, 2, 100);
    // Chroma sample 0 covers the pixels (0,0), (1,0), (0,1) and (1,1), which are y[0], y[1], y[w]
    // and y[w + 1].
    p.cb[0] = 170;
    p.cr[0] = 90;
    ASSERT_EQ(ImageDataConvertEx(&p.d, w, h, 1, &record, nullptr, &full), 0);
    // All four pixels must be converted from the original chroma. If the new sample were stored
    // before the block's last pixel was read, later pixels would start from a different colour and
    // their luma could drift apart.
    EXPECT_EQ(p.y[1], p.y[0]);
    EXPECT_EQ(p.y[w], p.y[0]);
    EXPECT_EQ(p.y[w + 1], p.y[0]);
    EXPECT_NE(p.y[0], p.y[2]);  // the grey block next to it converts otherwise
    // Both pixels belong to the second block, one in each of its rows, so a neutral block stays
    // uniform too.
    EXPECT_EQ(p.y[2], p.y[w + 3]);
    EXPECT_NE(p.cb[0], 170);
    EXPECT_NEAR(p.cb[1], 128, 1);
}

TEST_F(StoredParamTest, DumpWritesTheAnalysisFiles) {
    state().setup_mode = 0x1F;
    const int w = 300, h = 200;
    const auto rgb = Gradient(w, h);
    // The dump takes its figures from the shared state, so an analysis has to run first. Its
    // arguments 0, 1 and 3 return in the text as flash, mother and child.
    ASSERT_EQ(GetAtParamEx(rgb.data(), w, h, &param, 0, 1, 3), 0);
    auto thumb = std::make_unique<_ThumbnailData>();
    // Each plane gets its own offset, so swapped planes would show. The values wrap at 256.
    for (int i = 0; i < 128 * 92; ++i) {
        thumb->yy[i] = uint8_t(i);
        thumb->ch1[i] = uint8_t(i + 1);
        thumb->ch2[i] = uint8_t(i + 2);
        thumb->ch3[i] = uint8_t(i + 3);
    }
    // The width is right - left + 1 = 309 - 10 + 1 = 300; a non-zero left edge shows that the
    // right edge alone is not used.
    RECT content{10, 0, 309, 199};
    const fs::path dir = m_root.path() / "dump";
    fs::create_directories(dir);
    // The folder is passed with its trailing slash and the name is the prefix of every file.
    DumpAutoSetupParam((dir.string() + "/").c_str(), "pic", &content, thumb.get());

    const std::string text = ReadFile(dir / "pic_AutoSetupParam.txt");
    const presetta::PresettaState& s = state();
    std::string expected = "orig_width\t300\norig_height\t200\n\nsetup_mode\t" +
                           std::to_string(s.setup_mode) +
                           "\n\nFlash : 0\nBrightnessValueChild\t3\nBrightnessValueMother\t1\n\n"
                           "cb_ofs\t" +
                           std::to_string(s.cb_ofs) + "\ncr_ofs\t" + std::to_string(s.cr_ofs) +
                           "\n\nnextgrp\t" + std::to_string(s.analysis.nextgrp) + "\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find("\ntoler\t" + std::to_string(s.analysis.toler) + "\n\ntone[  0]\t"),
              std::string::npos);
    char line[64];
    std::snprintf(line, sizeof line, "\ntone[255]\t%4d\n\nsat_coef[  0]\t%4d\n", s.tone[255],
                  s.sat_coef[0]);
    EXPECT_NE(text.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "\nsat_coef[ 99]\t%4d\n", s.sat_coef[99]);
    // The last coefficient must end the file, with nothing after it.
    EXPECT_EQ(text.substr(text.size() - std::strlen(line)), line);
    // The terms follow the blocks of the text, blank lines included, and add up to 388 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              2 + 1 + 1 + 1 + 3 + 1 + 2 + 1 + 18 + 1 + 256 + 1 + 100);

    const std::string ycc = ReadFile(dir / "pic_ThumbYCC128x92.raw");
    ASSERT_EQ(ycc.size(), 3u * 11776);
    // The samples are interleaved as ch1, ch2, ch3, so pixel 300 starts at byte 900 and its first
    // byte is 301 - 256 = 45.
    EXPECT_EQ(uint8_t(ycc[3 * 300]), uint8_t(301));
    EXPECT_EQ(uint8_t(ycc[3 * 300 + 1]), uint8_t(302));
    EXPECT_EQ(uint8_t(ycc[3 * 300 + 2]), uint8_t(303));
    const std::string rgbCopy = ReadFile(dir / "pic_ThumbRGB128x92.raw");
    // The loop above left the thumbnail's RGB part alone, and make_unique value-initialises the
    // structure, so this file is all zeros.
    EXPECT_EQ(rgbCopy, std::string(3 * 11776, '\0'));
    const std::string yy = ReadFile(dir / "pic_th_yy128x92.raw");
    ASSERT_EQ(yy.size(), 11776u);
    EXPECT_EQ(uint8_t(yy[500]), uint8_t(500));
}

TEST_F(StoredParamTest, DumpStopsAtTheFirstFileItCannotCreate) {
    auto thumb = std::make_unique<_ThumbnailData>();
    RECT content{0, 0, 127, 91};
    const fs::path dir = m_root.path() / "dump";
    // Opening a path for writing fails when a folder has that name, which makes the second file
    // fail without relying on permissions.
    fs::create_directories(dir / "pic_ThumbYCC128x92.raw");  // a folder where the file belongs
    DumpAutoSetupParam((dir.string() + "/").c_str(), "pic", &content, thumb.get());
    // The text file is written before the failure and stays; the two files after it must not be
    // attempted.
    EXPECT_TRUE(fs::exists(dir / "pic_AutoSetupParam.txt"));
    EXPECT_FALSE(fs::exists(dir / "pic_ThumbRGB128x92.raw"));
    EXPECT_FALSE(fs::exists(dir / "pic_th_yy128x92.raw"));
    // A folder that does not exist: nothing is written, nothing fails.
    DumpAutoSetupParam((dir.string() + "/missing/").c_str(), "pic", &content, thumb.get());
    // The dump must not create the missing folder itself.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A null folder has to be tolerated; the check is simply that the call returns.
    DumpAutoSetupParam(nullptr, "pic", &content, thumb.get());
}

}  // namespace
