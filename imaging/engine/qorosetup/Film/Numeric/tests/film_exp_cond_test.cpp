/*
 * Tests how the exposure-condition record of a negative frame is built from stored analysis
 * values, the chosen condition, the lens data and a rendering of the frame. The fixture holds a
 * constant frame, stored values with easily traced numbers and a fake for the frame services,
 * which is registered globally for the length of a test. NewRecord supplies a cleared record whose
 * planes point into the fixture, Condition describes the switches, and Run makes the call. The
 * tests then look at the return code, the curves, the two planes and the number of live kernel
 * allocations.
 */
#include "Film/Numeric/film_exp_cond.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Film/Numeric/film_frame_services.h"
#include "Film/Numeric/film_tone_curves.h"
#include "film_test_data.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using test::Cleared;
using test::NegaRef;
using test::TestFrame;

// Stands in for the controller's routines: renders by copying the frame, and fills the face
// plane with one value.
class FakeFrameServices : public CFilmFrameServices {
  public:
    // Notes the shading flag at the moment of the call, so a test can tell that the tables were
    // already complete when the rendering began. The copy covers three 16-bit samples per pixel,
    // and the copy is made even when a failing code is to be returned.
    SetupCode ApplyToneToFrame(const FilmFrameImage& frame, const FrameToneTables& tables,
                               const FilmToneProfile&, const ChannelCoefSet&, const ChannelCoefSet&,
                               ImageRgb16* work) override {
        ++renders;
        seenShadingEnabled = tables.shading.enabled;
        std::memcpy(
            work->pixels, frame.pixels,
            sizeof(std::uint16_t) * 3 * static_cast<std::size_t>(frame.width) * frame.height);
        return renderCode;
    }
    // Returns a forced error before it allocates, so a failure leaves nothing to release.
    // Otherwise the plane is b - 1 = 3 larger than the mask both ways, 15 x 13 for the 12 x 10
    // frame, and its memory passes to the caller, which the allocation counts in the tests check.
    SetupCode AllocFacePlane(const ImagePlane8& mask, ImagePlaneF64* plane,
                             std::int16_t filter[3]) override {
        if (allocCode != 0) return allocCode;
        const int b = 4;
        plane->width = static_cast<std::int16_t>(mask.width + b - 1);
        plane->height = static_cast<std::int16_t>(mask.height + b - 1);
        plane->data = static_cast<double*>(KernelAllocArray(
            static_cast<std::size_t>(plane->width) * plane->height, sizeof(double)));
        if (!plane->data) return kSetupNoMemory;
        filter[0] = b;
        filter[1] = b - 1;
        filter[2] = b - 1;
        return 0;
    }
    // Fills the plane even when it reports a failure, so a test can see whether values from a
    // failed step reach the weight plane.
    SetupCode BuildFaceLocusPlane(const ImageRgb16&, const std::uint8_t*,
                                  ImagePlaneF64* plane) override {
        for (int i = 0; i < plane->width * plane->height; ++i) plane->data[i] = fill;
        return locusCode;
    }

    int renders = 0;
    int seenShadingEnabled = -1;
    SetupCode renderCode = 0;
    SetupCode allocCode = 0;
    SetupCode locusCode = 0;
    double fill = 200.0;
};

class FilmExpCond : public ::testing::Test {
  protected:
    FilmExpCond() : frame(12, 10, 1000, 1200, 1400) {
        stored = Cleared<ExpCondData>();
        for (int c = 0; c < 3; ++c) {
            // A slope of 1024 stands for a factor of 1.0, so the expected table values differ from
            // their index by the offsets alone.
            stored->filmEndSlopes[c] = 1024;
            stored->filmEndOffsets[c] = static_cast<std::int16_t>(-100 * c);
            stored->filmEndShifts[c] = 600;
            stored->grayOffsets[c] = 500;
            stored->grayBalanceLevels[c] = static_cast<std::int16_t>(10 * (c + 1));
        }
        stored->densityOffset = 40;
        stored->contrastLevel = 1100;
        stored->shading[0] = 0.5;
        stored->shading[1] = 1.0;
        stored->shading[2] = 0.8;
        lens.assign(kLensRefParamBytes, 0);
        // Lens key 3 usable, plane value 2048 everywhere (c0 = -0.5).
        const std::int16_t enabled = 1, key = 3;
        const double c0 = -0.5;
        // The lens bytes are written with memcpy because the fields lie at byte offsets 0, 2 and 8
        // of a byte buffer; the rest of the block stays zero.
        std::memcpy(&lens[0], &enabled, 2);
        std::memcpy(&lens[2], &key, 2);
        std::memcpy(&lens[8], &c0, 8);
        // The registration outlives a single call, and the fake is a member of the fixture, so the
        // destructor has to unregister it before the pointer goes stale.
        SetFilmFrameServices(&fake);
    }
    ~FilmExpCond() override { SetFilmFrameServices(nullptr); }

    // The record borrows both planes from the fixture and must not outlive it. Records made in the
    // same test share these buffers, so a later run overwrites the plane values of an earlier one.
    std::unique_ptr<NegaExpCondParts> NewRecord() {
        auto record = Cleared<NegaExpCondParts>();
        record->frameTables.shading.plane = lensPlane.data();
        record->weightPlane.data = weights.data();
        return record;
    }
    SetupCode Run(ExpCondition condition, NegaExpCondParts* record) {
        return BuildNegaExpCondProfile(&frame.image, &condition, density.get(), ref.data(),
                                       lens.data(), stored.get(), record);
    }
    // Builds a condition from the parts the tests vary: gains sets flagA and flagB together, kind
    // goes into the selector, and the lens key travels in unchecked2. The adjustments are fixed at
    // 50 and -50.
    static ExpCondition Condition(std::int16_t kind, bool gains, bool shading,
                                  std::int16_t lensKey) {
        ExpCondition c{};
        c.flagA = gains;
        c.flagB = gains;
        c.flagC = shading;
        c.selector = kind;
        c.adjust1 = 50;
        c.adjust2 = -50;
        c.unchecked2 = lensKey;
        return c;
    }

    TestFrame frame;
    NegaRef ref;
    std::vector<std::uint8_t> lens;
    std::unique_ptr<ExpCondData> stored;
    std::unique_ptr<FilmDensityRecord> density = Cleared<FilmDensityRecord>();
    std::vector<std::int16_t> lensPlane = std::vector<std::int16_t>(12 * 10, 7);
    std::vector<std::uint8_t> weights = std::vector<std::uint8_t>(12 * 10, 0xAA);
    FakeFrameServices fake;
};

TEST_F(FilmExpCond, Codes) {
    auto record = NewRecord();
    ExpCondition condition = Condition(0, false, false, 3);
    EXPECT_EQ(BuildNegaExpCondProfile(nullptr, &condition, density.get(), ref.data(), lens.data(),
                                      stored.get(), record.get()),
              0x7021);
    record->weightPlane.data = nullptr;
    EXPECT_EQ(Run(condition, record.get()), 0x7021);
    record = NewRecord();
    // Kind 4 is refused before any rendering, as the count of 0 shows. A failure of the rendering
    // itself comes back as 0x7001 and not as the 0x4011 of the service.
    EXPECT_EQ(Run(Condition(4, false, false, 3), record.get()), 0x7091);
    EXPECT_EQ(fake.renders, 0);
    fake.renderCode = 0x4011;
    EXPECT_EQ(Run(condition, record.get()), 0x7001);
    fake.renderCode = 0;
    EXPECT_EQ(Run(condition, record.get()), 0);
}

// The marker value 4095 wins even though the condition has its gains on. The curves are switched
// off by their type, and the entry set beforehand stays in the table, so a reader has to look at
// the type before the table.
TEST_F(FilmExpCond, AStoredShiftOf4095KeepsTheFrameFilmEndOff) {
    for (std::int16_t& s : stored->filmEndShifts) s = kNoFilmEndShift;
    auto record = NewRecord();
    record->frameTables.filmEnd[1].table[9] = 123;
    ASSERT_EQ(Run(Condition(0, true, false, 3), record.get()), 0);
    for (const ChannelCurve& c : record->frameTables.filmEnd) EXPECT_EQ(c.type, kCurveNone);
    EXPECT_EQ(record->frameTables.filmEnd[1].table[9], 123);  // untouched
}

TEST_F(FilmExpCond, KindZeroWithoutGainsRebuildsTheAnalysisTable) {
    // The analysis built its FilmEnd with the start level 1066 and a green base of 466: s 600.
    ToneCondition tone{};
    // The green base gives the shift, 1066 - 466 = 600, which is the value the fixture stores for
    // all three channels. The comparison below covers the three channels although the red and blue
    // bases differ from the green one.
    const std::int32_t bases[3] = {300, 1066 - 600, 500};
    auto analysed = Cleared<FrameToneTables>();
    auto out = Cleared<ExpCondData>();
    ASSERT_EQ(BuildFilmEndTables(tone, *density, 1000, 1066, ref.data() + kNegaDefaultFilmEnd,
                                 bases, analysed.get(), out.get()),
              0);
    ASSERT_EQ(out->filmEndShifts[1], 600);
    auto record = NewRecord();
    ASSERT_EQ(Run(Condition(0, false, false, 3), record.get()), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(record->frameTables.filmEnd[c].type, kCurveTable);
        EXPECT_EQ(std::memcmp(record->frameTables.filmEnd[c].table, analysed->filmEnd[c].table,
                              sizeof analysed->filmEnd[c].table),
                  0)
            << c;
    }
    // Other kinds build no frame FilmEnd.
    record = NewRecord();
    ASSERT_EQ(Run(Condition(2, false, false, 3), record.get()), 0);
    EXPECT_EQ(record->frameTables.filmEnd[0].type, kCurveNone);
}

TEST_F(FilmExpCond, TheConditionProfileComesFromTheStoredValuesOnly) {
    auto first = NewRecord();
    ASSERT_EQ(Run(Condition(0, false, false, 3), first.get()), 0);
    const FilmToneProfile& p = first->conditionProfile;
    EXPECT_EQ(p.filmEnd[1].type, kCurveTable);
    // The index times slope 1024 / 1024, the green offset -100 and the constant 512: 1000 - 100 +
    // 512 = 1412.
    EXPECT_EQ(p.filmEnd[1].table[1000], 1000 - 100 + 512);
    EXPECT_DOUBLE_EQ(p.grayBalance[2].p[0], 500 - 512);
    EXPECT_DOUBLE_EQ(p.density[0].p[0], 40);
    // The contrast line turns about level 1066: p0 = -106.6 and p1 = 1.1 give -106.6 + 1.1 x 1066
    // = 1066, so that level keeps its value whatever the contrast.
    EXPECT_DOUBLE_EQ(p.contrast[0].p[0], (1000 - 1100) * 1066 / 1000.0);
    EXPECT_DOUBLE_EQ(p.contrast[0].p[1], 1.1);
    // The kind, the gains, the shading switch and the lens key vary here while the stored values
    // stay the same. The profile is compared byte for byte, which works because NewRecord clears
    // the records first.
    const ExpCondition others[] = {Condition(1, true, true, 3), Condition(3, false, true, 0),
                                   Condition(0, true, false, 61)};
    for (const ExpCondition& c : others) {
        auto record = NewRecord();
        ASSERT_EQ(Run(c, record.get()), 0);
        EXPECT_EQ(std::memcmp(&record->conditionProfile, &first->conditionProfile,
                              sizeof(FilmToneProfile)),
                  0)
            << c.selector;
    }
}

TEST_F(FilmExpCond, FrameCurvesAndEmptyGroups) {
    auto record = NewRecord();
    // Both types start at 5, so kCurveNone below has to be written by the run and is not left over
    // from the clearing.
    record->dcmy[1].type = 5;
    record->furtherTables[2].type = 5;
    ASSERT_EQ(Run(Condition(0, false, false, 3), record.get()), 0);
    const FrameToneTables& t = record->frameTables;
    // Integer arithmetic with the stored level 20: -4660 / 100 is cut to -46.
    EXPECT_DOUBLE_EQ(t.grayBalance[1].p[0], 20 * -233 / 100);
    // The offset is an integer too, 68224 / 512 = 133, and the slope gives up the same share of 64
    // / 512: 1 - 0.125 = 0.875.
    EXPECT_DOUBLE_EQ(t.density[0].p[0], 1066 * 64 / 512);
    EXPECT_DOUBLE_EQ(t.density[0].p[1], 0.875);
    EXPECT_EQ(t.contrast[2].table[2000], 1023);
    EXPECT_EQ(record->dcmy[1].type, kCurveNone);
    EXPECT_EQ(record->furtherTables[2].type, kCurveNone);
}

TEST_F(FilmExpCond, LensShadingNeedsTheSwitchAndAUsableLens) {
    struct Case {
        const char* name;
        bool shading;
        std::int16_t lensKey;
        std::uint8_t enabled;
        std::int16_t plane;
    };
    // The switch decides the enabled flag, while the plane follows the lens key: it holds 2048
    // with the switch off and 0 for a key the lens data lacks. That 0 has to be written, since the
    // plane still holds 2048 from the case before.
    const Case cases[] = {
        {"switch on, usable lens", true, 3, 1, 2048},
        {"switch off", false, 3, 0, 2048},
        {"lens key absent", true, 9, 0, 0},
    };
    for (const Case& c : cases) {
        auto record = NewRecord();
        ASSERT_EQ(Run(Condition(0, false, c.shading, c.lensKey), record.get()), 0) << c.name;
        EXPECT_EQ(record->frameTables.shading.enabled, c.enabled) << c.name;
        EXPECT_EQ(fake.seenShadingEnabled, c.enabled) << c.name;
        EXPECT_EQ(lensPlane[5], c.plane) << c.name;
        // The weight is 0.4 in the three cases, so a reader must take the enabled flag, not the
        // weight, as the sign that shading applies.
        EXPECT_DOUBLE_EQ(record->frameTables.shading.weight, 0.8 * 0.5) << c.name;
        EXPECT_EQ(record->frameTables.shading.planeWidth, 12) << c.name;
    }
}

TEST_F(FilmExpCond, WeightPlaneClearedUnlessTheStatisticsAskForIt) {
    auto record = NewRecord();
    ASSERT_EQ(Run(Condition(0, false, false, 3), record.get()), 0);
    EXPECT_EQ(record->weightPlane.width, 12);
    EXPECT_EQ(record->weightPlane.height, 10);
    for (std::uint8_t w : weights) EXPECT_EQ(w, 0);

    // A nonzero first statistic asks for the face plane. The plane is a temporary of the call, so
    // the allocation count must return to its earlier value on success and after either failure.
    stored->faceStats[0] = 1;
    const long before = KernelLiveAllocations();
    ASSERT_EQ(Run(Condition(0, false, false, 3), record.get()), 0);
    for (std::uint8_t w : weights) EXPECT_EQ(w, 200);  // a constant plane stays constant
    EXPECT_EQ(KernelLiveAllocations(), before);

    struct Case {
        const char* name;
        SetupCode alloc, locus;
        SetupCode code;
    };
    // Service codes are passed on with 0x7000 added: 17 is 0x11 and gives 0x7011, 0x33 gives
    // 0x7033. The weights are reset to 0xAA before each run, so the zeros show that a failure
    // still leaves a cleared plane.
    for (const Case& c : {Case{"plane memory", 17, 0, 0x7011}, Case{"locus", 0, 0x33, 0x7033}}) {
        fake.allocCode = c.alloc;
        fake.locusCode = c.locus;
        std::fill(weights.begin(), weights.end(), 0xAA);
        EXPECT_EQ(Run(Condition(0, false, false, 3), record.get()), c.code) << c.name;
        for (std::uint8_t w : weights) EXPECT_EQ(w, 0) << c.name;
        EXPECT_EQ(KernelLiveAllocations(), before) << c.name;
    }
}

TEST_F(FilmExpCond, MemoryForTheWorkTablesAndTheRenderedImage) {
    const long before = KernelLiveAllocations();
    // Makes the first, second, third and fourth allocation fail in turn. Each gives the same code
    // and must release whatever was allocated before it; the argument 0 switches the forced
    // failure off again.
    for (int n = 1; n <= 4; ++n) {
        auto record = NewRecord();
        KernelFailAllocationAfter(n);
        EXPECT_EQ(Run(Condition(0, true, false, 3), record.get()), 0x7011) << n;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), before) << n;
    }
}

TEST_F(FilmExpCond, WithoutTheControllerTheRenderingIsRefused) {
    // With no services registered the call ends with the same 0x7001 as a failed rendering.
    SetFilmFrameServices(nullptr);
    auto record = NewRecord();
    EXPECT_EQ(Run(Condition(0, false, false, 3), record.get()), 0x7001);
}

}  // namespace
}  // namespace qoro
