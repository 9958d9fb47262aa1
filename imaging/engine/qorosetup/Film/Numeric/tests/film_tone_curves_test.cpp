/*
 * Checks the numeric steps that build and apply the film curves: the FilmEnd tables, the lens
 * shading plane and its weight, the gray balance, contrast and density curves, and their
 * application to a frame. The builders run on cleared records with a few fields set, and the tests
 * compare the codes, curve coefficients and table entries with hand-computed numbers. The
 * application tests then send a two-pixel frame through ready-made curves, so they do not depend
 * on the builders. Two pieces of process-wide state have to be put back: the allocation failure
 * counter of the kernel and the current directory.
 */
#include "Film/Numeric/film_tone_curves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "film_test_data.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using test::Cleared;
using test::NegaRef;

// Value-initialised, so every switch, gain and slope starts at zero and a test sets only the
// fields it is about.
ToneCondition KindZero() {
    ToneCondition c{};
    c.kind = 0;
    return c;
}

// Owns the output records, so the results stay readable after the helper that filled them has
// returned.
struct FilmEndRun {
    SetupCode code;
    std::unique_ptr<FrameToneTables> tables = Cleared<FrameToneTables>();
    std::unique_ptr<ExpCondData> out = Cleared<ExpCondData>();
};

// Only the green base varies; red and blue stay at 100, so a shift wrongly taken from a channel's
// own base would show. The default NegaRef is a temporary that lives until the calling expression
// ends, which covers the build that reads its bytes.
FilmEndRun FilmEnd(const ToneCondition& condition, const FilmDensityRecord& density, int k, int s,
                   std::int32_t greenBase, const NegaRef& ref = NegaRef()) {
    FilmEndRun run;
    const std::int32_t bases[3] = {100, greenBase, 100};
    run.code = BuildFilmEndTables(condition, density, k, s, ref.data() + kNegaDefaultFilmEnd, bases,
                                  run.tables.get(), run.out.get());
    return run;
}

TEST(FilmToneCurves, NoFilmEndForOtherKindsOrWithoutAGreenBase) {
    const auto density = Cleared<FilmDensityRecord>();
    struct Case {
        const char* name;
        std::int16_t kind;
        std::int32_t greenBase;
    };
    // One condition is broken at a time: kinds 1 and 3 come with a usable green base, and base 0
    // comes with kind 0. Leaving the curve out is a normal outcome with code 0, reported through
    // the special shift value.
    for (const Case& c : {Case{"kind 1", 1, 400}, Case{"kind 3", 3, 400}, Case{"base 0", 0, 0}}) {
        ToneCondition condition = KindZero();
        condition.kind = c.kind;
        const FilmEndRun run = FilmEnd(condition, *density, 1000, 1066, c.greenBase);
        EXPECT_EQ(run.code, 0) << c.name;
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(run.tables->filmEnd[ch].type, kCurveNone) << c.name;
            EXPECT_EQ(run.out->filmEndShifts[ch], kNoFilmEndShift) << c.name;
        }
    }
}

TEST(FilmToneCurves, GainsOffGiveTheIdentityShiftedToTheStartLevel) {
    auto density = Cleared<FilmDensityRecord>();
    // Even an own table far from the identity is ignored without gains.
    density->ownTables = 1;
    // A falling table: if it were used, entry 0 would start from 4095 and could not match the
    // shifted identity expected below.
    for (int i = 0; i < 4096; ++i) density->tables[1][i] = static_cast<std::int16_t>(4095 - i);
    const FilmEndRun run = FilmEnd(KindZero(), *density, 1000, 1066, 400);
    ASSERT_EQ(run.code, 0);
    // 1066 - 400 = 666 for all three channels, although red and blue have base 100, which would
    // give 966.
    const int s = 1066 - 400;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(run.tables->filmEnd[ch].type, kCurveTable);
        EXPECT_EQ(run.out->filmEndShifts[ch], s);
        // 3429 + 666 = 4095 is the last sum that fits; 3430 + 666 = 4096 is the first one held at
        // 4095.
        for (int i : {0, 1, 400, 3429, 3430, 4095}) {
            EXPECT_EQ(run.tables->filmEnd[ch].table[i], std::min(i + s, 4095)) << i;
        }
    }
}

TEST(FilmToneCurves, TheSecondGainContinuesFromTheKnee) {
    // Default table D[i] = 2 i: d = i; gain 1 at +0 % (1.0), gain 2 at -50 % (0.5).
    NegaRef ref;
    // The doubled entries pass 4095 from index 2048 on. The cases read indices up to 2000, so
    // their expected values stay clear of the upper limit.
    for (int i = 0; i < 4096; ++i)
        ref.Set16(kNegaDefaultFilmEnd, i, static_cast<std::int16_t>(2 * i));
    ToneCondition condition = KindZero();
    condition.gain1Enable = 1;
    condition.gain2Enable = 1;
    condition.gain2Percent = -50;
    const auto density = Cleared<FilmDensityRecord>();
    struct Case {
        const char* name;
        int k;
        int i;
        int expected;  // with the start level equal to the green base (no shift)
    };
    // J = K + 100. A[i] = 2 i, B[i] = i + int(0.5 i + 0.5); C[i] = A[J] - B[J] + B[i] from J.
    const Case cases[] = {
        {"below the knee", 200, 299, 598},
        {"at the knee", 200, 300, 600},
        {"past the knee", 200, 400, 600 - 450 + 600},
        {"J at 4096: the first gain only", 3996, 2000, 4000},
        {"J beyond 4096", 5000, 2000, 4000},
        {"J below 0 starts at 0", -5000, 10, 0 - 0 + 15},
    };
    for (const Case& c : cases) {
        const FilmEndRun run = FilmEnd(condition, *density, c.k, 100, 100, ref);
        ASSERT_EQ(run.code, 0) << c.name;
        EXPECT_EQ(run.tables->filmEnd[1].table[c.i], c.expected) << c.name;
    }
}

TEST(FilmToneCurves, FilmEndWorkTablesShortOfMemory) {
    const auto density = Cleared<FilmDensityRecord>();
    const long before = KernelLiveAllocations();
    // Fails the first, second and third allocation in turn. An error for n = 3 also shows that at
    // least three are made, and the live count shows that blocks obtained before the failure are
    // released.
    for (int n = 1; n <= 3; ++n) {
        KernelFailAllocationAfter(n);
        const FilmEndRun run = FilmEnd(KindZero(), *density, 1000, 1066, 400);
        // Disarmed before the checks, so that a failing check cannot leave the countdown active
        // for later tests.
        KernelFailAllocationAfter(0);
        EXPECT_EQ(run.code, kSetupNoMemory) << n;
        EXPECT_EQ(run.tables->filmEnd[0].type, kCurveNone) << n;
        EXPECT_EQ(KernelLiveAllocations(), before);
    }
}

// Packs records in the binary layout the reader expects: a 16-bit enable flag at byte 0, a 16-bit
// key at byte 2 and five doubles from byte 8. Bytes 4 to 7 stay zero. The flag and key travel as
// doubles in the initialiser and are narrowed here.
std::vector<std::uint8_t> LensTable(std::initializer_list<std::array<double, 7>> records) {
    std::vector<std::uint8_t> table(kLensRefParamBytes, 0);
    int n = 0;
    for (const auto& r : records) {
        // The increment leaves n at the number of given records, where the filler loop below
        // carries on.
        std::uint8_t* at = table.data() + n++ * kLensRecordBytes;
        const auto enabled = static_cast<std::int16_t>(r[0]);
        const auto key = static_cast<std::int16_t>(r[1]);
        std::memcpy(at, &enabled, 2);
        std::memcpy(at + 2, &key, 2);
        for (int k = 0; k < 5; ++k) std::memcpy(at + 8 + 8 * k, &r[2 + k], 8);
    }
    // The rest of the table: key -1, never asked for.
    for (; n < kLensRecordCount; ++n) {
        const std::int16_t key = -1;
        std::memcpy(table.data() + n * kLensRecordBytes + 2, &key, 2);
    }
    return table;
}

TEST(FilmToneCurves, LensShadingFromTheFirstRecordWithTheKey) {
    // Key 5 twice: disabled first, so the second (enabled) one is never used. Key 7 enabled:
    // v = (-0.5 - 0.001 r) x (-8) x 512.
    const auto table = LensTable(
        {{0, 5, -0.5, 0, 0, 0, 0}, {1, 5, -0.5, 0, 0, 0, 0}, {1, 7, -0.5, -0.001, 0, 0, 0}});
    // Filled with 99, and the record starts as enabled, so the zeros and the cleared flag expected
    // for keys 5 and 6 must have been written by the call.
    std::vector<std::int16_t> plane(20 * 10, 99);
    LensShadingRecord shading{1, 0.0, plane.data(), 20, 10};
    // Key 5 finds a disabled record and key 6 finds none; both must end in the same state, a zero
    // plane switched off.
    for (int key : {5, 6}) {
        BuildLensShadingPlane(key, table.data(), 100, &shading);
        EXPECT_EQ(shading.enabled, 0) << key;
        for (std::int16_t v : plane) EXPECT_EQ(v, 0) << key;
    }
    // The third argument scales the radius: at 200 a pixel distance counts half. The corner gets r
    // = 5.59 and 0.50559 x 4096 = 2070.9, cut to 2070. The flag must also come back on after the
    // two calls that cleared it.
    BuildLensShadingPlane(7, table.data(), 200, &shading);
    EXPECT_EQ(shading.enabled, 1);
    EXPECT_EQ(plane[5 * 20 + 10], 2048);  // the centre: r = 0
    // (0, 0): dx 10, dy 5, r = sqrt(125) x 100 / 200.
    const double r = std::sqrt(125.0) * 100 / 200;
    EXPECT_EQ(plane[0], static_cast<std::int16_t>((-0.5 - 0.001 * r) * -8 * 512));
}

TEST(FilmToneCurves, ShadowWeightAtItsThresholds) {
    struct Case {
        const char* name;
        int levelAboveBase;  // every sample at base + this (a multiple of 32 above a base of 64)
        double w;
    };
    // The weight rises linearly from 0 at 25 above the reference to 1 at 76, a span of 51, and is
    // held at both ends: 96 would give 71 / 51 and becomes 1, 0 would give a negative value and
    // becomes 0. A difference of 64 gives 39 / 51.
    const Case cases[] = {
        {"L = R + 96", 96, 1.0},
        {"L = R + 64", 64, (64.0 - 25) / 51},
        {"L = R + 32", 32, (32.0 - 25) / 51},
        {"L = R", 0, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> pixels(3 * 100,
                                          static_cast<std::uint16_t>(64 + c.levelAboveBase));
        const ImageRgb16 sampled{pixels.data(), 10, 10};
        ToneCondition condition = KindZero();
        condition.shadingEnable = 1;
        // With no given base these defaults are the reference. Had the zero frame bases been used,
        // the "L = R" case would give 39 / 51 instead of 0.
        const std::int32_t defaults[3] = {64, 64, 64};
        const std::int32_t frame[3] = {0, 0, 0};
        LensShadingRecord shading{1, 0.0, nullptr, 0, 0};
        auto out = Cleared<ExpCondData>();
        CalcShadowShadingWeight(sampled, condition, defaults, frame, &shading, out.get());
        EXPECT_DOUBLE_EQ(out->shading[2], c.w) << c.name;
        EXPECT_DOUBLE_EQ(out->shading[0], 0.5);
        EXPECT_DOUBLE_EQ(shading.weight, c.w * 0.5) << c.name;
        EXPECT_EQ(shading.enabled, 1);
    }
}

TEST(FilmToneCurves, ShadowWeightEndsAtTheThresholdsAndFollowsTheGivenBase) {
    // L exactly R + 76 and R + 25: levels 32 apart, so the reference moves instead.
    std::vector<std::uint16_t> pixels(3 * 100, 128);  // L = 128
    const ImageRgb16 sampled{pixels.data(), 10, 10};
    struct Case {
        std::int32_t base;
        double w;
    };
    // Differences of 76, 25 and 77. The middle case also proves which base is read: against the
    // zero defaults L = 128 would give the full weight 1 instead of 0.
    for (const Case& c : {Case{128 - 76, 1.0}, Case{128 - 25, 0.0}, Case{128 - 77, 1.0}}) {
        ToneCondition condition = KindZero();
        condition.baseG = 1;  // a given base: the frame's densities are the reference
        const std::int32_t defaults[3] = {0, 0, 0};
        const std::int32_t frame[3] = {c.base, c.base, c.base};
        LensShadingRecord shading{1, 0.0, nullptr, 0, 0};
        auto out = Cleared<ExpCondData>();
        CalcShadowShadingWeight(sampled, condition, defaults, frame, &shading, out.get());
        EXPECT_DOUBLE_EQ(out->shading[2], c.w) << c.base;
        // The record came in enabled; the weight is still calculated, but the condition's switch
        // decides the flag.
        EXPECT_EQ(shading.enabled, 0) << "switch off";
    }
}

// Runs in a temporary directory, since the range dump goes to the current one.
class FilmCurveApplication : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's dump
        // files.
        m_dir =
            std::filesystem::temp_directory_path() / ("film_curves_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        // Saved before the change of directory, since TearDown needs it to get back.
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the process is not left with a current
        // directory that no longer exists.
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }
    // Binary mode keeps the raw dump's bytes unchanged. A file that cannot be opened reads as an
    // empty string, so a missing dump shows up as a failed comparison.
    static std::string Read(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path m_dir;
    std::filesystem::path m_previous;
};

// An all-zero profile: channels whose gray balance curve is left cleared pass through unchanged,
// as green and blue do in the next test.
std::unique_ptr<FilmToneProfile> NeutralProfile() {
    auto profile = Cleared<FilmToneProfile>();
    return profile;
}

TEST_F(FilmCurveApplication, LutsAndShadingTermAndMappedBases) {
    auto profile = NeutralProfile();
    profile->grayBalance[0] = CompactCurve{kCurveCubic, {}, {10.0, 1.0, 0, 0}};  // R + 10
    auto tables = Cleared<FrameToneTables>();
    for (ChannelCurve& c : tables->filmEnd) {
        c.type = kCurveTable;
        for (int i = 0; i < 4096; ++i)
            c.table[i] = static_cast<std::int16_t>(std::min(i + 100, 4095));
    }
    std::vector<std::int16_t> plane(2 * 1, 0);
    // Shading is 0 at the first pixel and full at the second; with equal input pixels, the
    // difference between the two results is the shading term alone.
    plane[1] = 4095;
    tables->shading = LensShadingRecord{1, 0.5, plane.data(), 2, 1};
    std::vector<std::uint16_t> frame = {1000, 2000, 3000, 1000, 2000, 3000};
    std::vector<std::uint16_t> filmEnd(6), densityImage(6);
    ImageRgb16 copy{frame.data(), 2, 1}, fe{filmEnd.data(), 2, 1}, dens{densityImage.data(), 2, 1};
    std::int32_t bases[3] = {200, 300, 5000};
    // Two images come out of one pass. The first holds the frame after gray balance only, 1000 +
    // 10 = 1010; the second adds the FilmEnd table and the shading term, 1010 + 100 + 255 = 1365.
    ASSERT_EQ(ApplyFilmCurves(0, copy, &fe, bases, *tables, *profile, &dens), 0);
    EXPECT_EQ(filmEnd, (std::vector<std::uint16_t>{1010, 2000, 3000, 1010, 2000, 3000}));
    // int(0.5 / 8 x 4095) = 255 at the second pixel.
    EXPECT_EQ(densityImage, (std::vector<std::uint16_t>{1110, 2100, 3100, 1365, 2355, 3355}));
    // The bases take the same curves but no shading term: 200 + 10 + 100 = 310. The blue base 5000
    // lies past the last table index and must come out as 4095.
    EXPECT_EQ(bases[0], 310);
    EXPECT_EQ(bases[1], 400);
    EXPECT_EQ(bases[2], 4095);
}

TEST_F(FilmCurveApplication, ASampleOf4096WritesBothDumpsAndGives129) {
    auto profile = NeutralProfile();
    auto tables = Cleared<FrameToneTables>();
    // Samples may be at most 4095, so the very first one is out of range, which is why the dump
    // reports row, column and colour 0 and three equal addresses. 0x1234 is also too large, but
    // only the first offender is reported.
    std::vector<std::uint16_t> frame = {4096, 1, 2, 3, 0x1234, 5};
    std::vector<std::uint16_t> filmEnd(6), densityImage(6);
    ImageRgb16 copy{frame.data(), 2, 1}, fe{filmEnd.data(), 2, 1}, dens{densityImage.data(), 2, 1};
    std::int32_t bases[3] = {0, 0, 0};
    EXPECT_EQ(ApplyFilmCurves(0, copy, &fe, bases, *tables, *profile, &dens), kSetupSampleRange);
    // The dump prints addresses as 32-bit hex, so only the low half of a 64-bit pointer can be
    // compared.
    const auto low32 = [](const void* p) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
    };
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "\n*** ERROR! Range Over ***\n\tpreimage->next_y =   2\n"
                  "\tpreimage->data   = %x\n\tpp_top           = %x\n\tpp               = %x\n"
                  "\theight =   1\n\twidth  =   2\n\tH      =   0\n\tW      =   0\n"
                  "\tcolor  =   0\n\tvalue  = 4096\n",
                  low32(frame.data()), low32(frame.data()), low32(frame.data()));
    EXPECT_EQ(Read("npost_dbg01.dat"), expected);
    const std::string raw = Read("npost_img01.raw");
    // Six samples of two bytes, low byte first: 4096 = 0x1000 is stored as 00 10, and the fifth
    // sample starts at byte 8.
    ASSERT_EQ(raw.size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x10);
    EXPECT_EQ(static_cast<unsigned char>(raw[8]), 0x34);
    EXPECT_EQ(static_cast<unsigned char>(raw[9]), 0x12);
    EXPECT_EQ(bases[0], 0);  // not mapped after the failure
}

TEST(FilmToneCurves, GrayBalanceLevelsAroundThePivots) {
    ToneCondition condition = KindZero();
    // Three different slopes make it visible which segment contributed: shadow below the pivot,
    // mid above it, and highlight on top of mid once d exceeds 280.
    for (int c = 0; c < 3; ++c) {
        condition.shadowSlope[c] = 100;
        condition.grayBase[c] = 10;
        condition.midSlope[c] = 140;
        condition.highlightSlope[c] = 197;
    }
    struct Case {
        const char* name;
        std::int32_t offsets[3];
        std::int16_t levels[3];
    };
    // The levels are measured from pivots 297, 321 and 363, and the divisions drop fractions: 477
    // x 140 / 280 is 238.5 and counts as 238, while a d of 1 or -1 adds nothing to the base of 10.
    const Case cases[] = {
        // R: d = 280 (577 - 297): mid 140, highlight 0. G: d = -156: -156 x 100 / -156.
        // B: d = 0.
        {"pivots", {577, 321 - 156, 363}, {10 + 140, 10 + 100, 10}},
        // R: d = 477: 477 x 140 / 280 = 238, (197 x 197) / 197 = 197. G: d = 1: 0.
        {"highlights", {297 + 477, 322, 363 - 1}, {10 + 238 + 197, 10, 10 - 0}},
    };
    for (const Case& c : cases) {
        auto tables = Cleared<FrameToneTables>();
        auto out = Cleared<ExpCondData>();
        SetGrayBalanceCurves(condition, c.offsets, tables.get(), out.get());
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(out->grayBalanceLevels[ch], c.levels[ch]) << c.name << ch;
            EXPECT_EQ(tables->grayBalance[ch].type, kCurveCubic);
            // The product is divided as integers before it becomes a double: level 150 gives
            // -34950 / 100 = -349, not -349.5.
            EXPECT_DOUBLE_EQ(tables->grayBalance[ch].p[0], c.levels[ch] * -233 / 100) << c.name;
            EXPECT_DOUBLE_EQ(tables->grayBalance[ch].p[1], 1.0);
        }
    }
}

TEST(FilmToneCurves, ContrastFromTheChromaticShare) {
    NegaRef ref;
    // The cases reach these entries through a - b: a difference of 100 reads entry 50, a negative
    // one is held at entry 0 and a large one at entry 255.
    ref.Set16(kNegaContrastGains, 50, 1400);
    ref.Set16(kNegaContrastGains, 0, 600);
    ref.Set16(kNegaContrastGains, 255, 1200);
    struct Case {
        const char* name;
        int kind;
        int chromatic;  // of 100 x 100 samples
        int a, b;
        int m;
    };
    // The table gain fades to the neutral 1000 as the chromatic share goes from 5 % to 20 %. At 10
    // % the weight is 67, so 1400 becomes 400 x 67 / 100 + 1000 = 1268. The kind 2 case has the
    // inputs of a full 1400 and must still return 1000.
    const Case cases[] = {
        {"5 %: weight 100", 0, 500, 200, 100, 1400},
        {"20 %: weight 0", 0, 2000, 200, 100, 1000},
        {"10 %: weight 100 - 66 + 33", 0, 1000, 200, 100, (1400 * 67 - 1000 * 67) / 100 + 1000},
        {"a below b: entry 0", 0, 0, 100, 200, 600},
        {"far apart: entry 255", 0, 0, 3000, 0, 1200},
        {"kind 2: no curves", 2, 0, 200, 100, 1000},
    };
    for (const Case& c : cases) {
        auto profile = Cleared<FilmToneProfile>();
        std::int16_t result = 0, work = 0;
        SetContrastCurves(100, 100, c.kind, c.chromatic, ref.data(), c.a, c.b, &result,
                          profile.get(), &work);
        EXPECT_EQ(result, c.m) << c.name;
        EXPECT_EQ(work, c.m) << c.name;
        const ChannelCurve& curve = profile->contrast[2];
        if (c.kind != 0) {
            EXPECT_EQ(curve.type, kCurveNone) << c.name;
            continue;
        }
        EXPECT_EQ(curve.type, kCurveCubic) << c.name;
        // Offset and slope together leave level 1066 where it is: for 1400 the curve is -426.4 +
        // 1.4 x, which gives 1066 at x = 1066. Contrast therefore turns around that level without
        // moving it.
        EXPECT_DOUBLE_EQ(curve.p[0], 1066.0 * (1000 - c.m) / 1000) << c.name;
        EXPECT_DOUBLE_EQ(curve.p[1], c.m / 1000.0) << c.name;
    }
}

TEST(FilmToneCurves, DensityCurvesAndContrastTables) {
    auto tables = Cleared<FrameToneTables>();
    SetDensityCurves(1066, tables.get());
    SetContrastTables(tables.get());
    for (int c = 0; c < 3; ++c) {
        // 68224 / 512 = 133.25 is cut to 133. With slope 0.875 the line maps 1066 to 1065.75, so
        // the start level stays in place apart from the lost fraction.
        EXPECT_DOUBLE_EQ(tables->density[c].p[0], 133.0);  // 1066 x 64 / 512 in integers
        EXPECT_DOUBLE_EQ(tables->density[c].p[1], 0.875);
        EXPECT_EQ(tables->contrast[c].type, kCurveTable);
        // The table is the identity up to 1023 and stays at 1023 for the rest of its 4096 entries.
        EXPECT_EQ(tables->contrast[c].table[1023], 1023);
        EXPECT_EQ(tables->contrast[c].table[4095], 1023);
        EXPECT_EQ(tables->contrast[c].table[17], 17);
    }
}

}  // namespace
}  // namespace qoro
