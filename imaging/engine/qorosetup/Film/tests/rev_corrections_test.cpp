/*
 * Tests the reversal correction numerics on small hand-made reference areas whose results can be
 * worked out on paper. The first tests build one channel table straight from a curve, a feature
 * value and an area, and check the weight, blend, reference point and limits. The next run the
 * whole correction on a fixture: five curves are composed per channel, the area bytes are read
 * from the feature block, and the table and range map land in the output record. The last tests
 * fill a parameter block by byte offset and check the Lumivex curve and filter records derived
 * from it.
 */
#include "Film/rev_corrections.h"

#include <gtest/gtest.h>

#include "Film/tests/rev_test_kit.h"
#include "setup_kit.h"

namespace qoro::test {
namespace {

ChannelCurve Curve(std::int32_t kind, double c0 = 0, double c1 = 0) {
    ChannelCurve k{};
    k.type = kind;
    k.p[0] = c0;
    k.p[1] = c1;
    return k;
}

// Starts the offset at 77 so a test can tell a build that leaves it alone from one that writes it.
// The table and offset outlive a call, so a second Build on the same run works on what the first
// one left.
struct TableRun {
    std::vector<std::int16_t> table = std::vector<std::int16_t>(kDensityCodes, 0);
    std::int16_t offset = 77;
    int Build(const ChannelCurve& k, const RtnArea& area, int feature, int selector,
              int offsetSwitch) {
        return BuildRtnChannelTable(table.data(), &offset, k, 0, feature, area.bytes.data(),
                                    selector, offsetSwitch);
    }
};

TEST(RtnChannelTable, AStoredScaleOfZeroFallsBackByTheSelector) {
    // Level 0 everywhere and a level offset of 10: the table reads output index 10 x scale.
    RtnArea area;
    for (int t = 0; t < 2; ++t) {
        area.Scale(t, 0);
        area.Offset(t, 0, 512, 10);
        for (int j = 0; j < kRtnOutputs; ++j) area.Output(t, j, static_cast<std::int16_t>(j), 0);
    }
    struct Case {
        int selector;
        std::int16_t expect;
    } cases[] = {{0, 15}, {1, 40}, {5, 40}};
    // Outputs equal their own index, so the entry shows the scale directly: selector 0 gives 10 x
    // 1.5 = 15, and selectors 1 and 5 give 10 x 4 = 40. Level 0 everywhere makes both ends of the
    // table agree.
    for (const Case& c : cases) {
        TableRun run;
        EXPECT_EQ(run.Build(Curve(0), area, 0, c.selector, 1), 2);
        EXPECT_EQ(run.table[0], c.expect) << c.selector;
        EXPECT_EQ(run.table[4095], c.expect) << c.selector;
    }
}

TEST(RtnChannelTable, AnAbsentCurveFollowsTheOutputAlongTheLevelsAndKeepsTheOffset) {
    RtnArea area;
    area.Offset(0, 0, 512, 3);  // d = 0 picks level index 512 only
    // The neighbours hold 100 instead of 3, so an index one off would shift the entries by 97.
    area.Offset(0, 0, 511, 100);
    area.Offset(0, 0, 513, 100);
    for (int v = 0; v < kRtnLevels; ++v) area.Level(0, v, static_cast<std::int16_t>(v / 2));
    // The second value of each pair is 9 and must leave no trace: entry 1000 has level 500, reads
    // index 503 and gets its first value, 504.
    for (int j = 0; j < kRtnOutputs; ++j) area.Output(0, j, static_cast<std::int16_t>(j + 1), 9);
    TableRun run;
    run.Build(Curve(0), area, 100, 0, 1);
    EXPECT_EQ(run.offset, 77);
    EXPECT_EQ(run.table[0], 0 + 3 + 1);
    EXPECT_EQ(run.table[1000], 500 + 3 + 1);
    EXPECT_EQ(run.table[4095], 2047 + 3 + 1);
}

// y = x + 100 at the feature's level 1,000 (d > 0): the output pair at 1,100 is (0, 1000), so
// a feature of 800 gives a weight of 0.2; every other pair is (100, 300).
RtnArea WeightedArea(std::int16_t enabled, std::int32_t lowLimit, std::int32_t highLimit) {
    RtnArea area;
    area.Enabled(0, enabled);
    area.Limits(0, highLimit, lowLimit);  // either order
    area.Level(0, 800, 1000);
    area.AllOutputs(0, 100, 300);
    // The weight is (second - feature) / (second - first), here (1000 - 800) / (1000 - 0) = 0.2.
    // It is the share of the first value in the blend, and the second value gets the rest.
    area.Output(0, 1100, 0, 1000);
    return area;
}

TEST(RtnChannelTable, TheWeightIsLimitedAndSetsTheBlendAndTheReferencePoint) {
    struct Case {
        const char* name;
        std::int16_t enabled;
        std::int32_t low, high;
        int feature;
        std::int16_t at0, at1100, offset;
    } cases[] = {
        // 0.2 limited to 0.5: every level 200, the reference point 200.
        {"limited up", 1, 5000, 15000, 800, 0, 500 - 200, 200},
        {"in range", 1, 0, 20000, 800, 0, 800 - 260, 260},
        // Disabled: weight 1, every T[i] the first value of its pair.
        {"disabled", 0, 5000, 15000, 800, 0, -100, 100},
    };
    // The limits count in ten-thousandths, so 5000 is 0.5. In the middle case the pair (100, 300)
    // blends to 0.2 x 100 + 0.8 x 300 = 260 and the pair (0, 1000) to 800. The reference point is
    // the curve at level entry 0, y = 100, so 260 is taken off each entry: 0 at code 0 and 540 at
    // code 1100.
    for (const Case& c : cases) {
        TableRun run;
        run.Build(Curve(1, 100, 1), WeightedArea(c.enabled, c.low, c.high), c.feature, 0, 0);
        EXPECT_EQ(run.offset, c.offset) << c.name;
        EXPECT_EQ(run.table[0], c.at0) << c.name;
        EXPECT_EQ(run.table[1100], c.at1100) << c.name;
    }
}

TEST(RtnChannelTable, ANegativeFeatureUsesLevelZeroButItselfInTheWeight) {
    // The upper limit of 15000 allows a weight of up to 1.5, so the 1.005 worked out below passes
    // unclipped and the second value enters with a negative share.
    RtnArea area = WeightedArea(1, 5000, 15000);
    // Entry 0 now serves twice. It is the level looked up for the negative feature, and it moves
    // the reference point to y = 1100, where the pair (0, 1000) gives 0 x 1.005 - 1000 x 0.005 =
    // -5.
    area.Level(0, 0, 1000);
    TableRun run;
    run.Build(Curve(1, 100, 1), area, -5, 0, 0);
    // g = (1000 + 5) / 1000: T = 100 x 1.005 - 300 x 0.005 = 99, o = round(-5).
    EXPECT_EQ(run.offset, -5);
    // Taking off a negative reference point raises the entry: 99 - (-5) = 104.
    EXPECT_EQ(run.table[0], 104);
}

TEST(RtnChannelTable, HugeComposedValuesSaturateInsteadOfOverflowing) {
    RtnArea area;
    area.AllOutputs(0, 16000, 16000);
    TableRun run;
    // Converting a double outside the integer's range is undefined in C++, so the composed value
    // has to be limited before it becomes an index. With every pair at 16000 the entry and its
    // reference point cancel to 0.
    run.Build(Curve(1, 1e300, 1e300), area, 4095, 0, 1);
    EXPECT_EQ(run.table[0], 0);
    // A curve of this kind has no reference point taken off, so the same area now shows the full
    // 16000.
    run.Build(Curve(2), area, 10, 0, 1);
    EXPECT_EQ(run.table[0], 16000);
}

struct RtnFixture {
    FakeFilmDrivers drivers;
    FrameToneBlock tone{};
    std::unique_ptr<FilmToneProfile> profile = std::make_unique<FilmToneProfile>();
    ChannelCoefSet dcmy{}, key{};
    std::unique_ptr<RevFeatureBlock> feature = std::make_unique<RevFeatureBlock>();
    std::unique_ptr<RtnRecord> rtn = std::make_unique<RtnRecord>();

    // Overlays the area's bytes on the feature block at the offset where the calculation looks for
    // them. Call it before Run, which reads the block afresh.
    void Area(const RtnArea& area) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(feature.get()) + kRevFeatureArea,
                    area.bytes.data(), area.bytes.size());
    }
    int Run() {
        return CalcRtnUnderOver(&tone, profile.get(), &dcmy, &key, feature.get(), rtn.get());
    }
};

TEST(RtnUnderOver, NullArgumentsGiveThirtyThreeAndWriteNothing) {
    RtnFixture f;
    // A marker value: it must still be there after both refused calls, which shows that the
    // arguments are checked before the record is touched.
    f.rtn->underOver[0].type = 9;
    EXPECT_EQ(
        CalcRtnUnderOver(nullptr, f.profile.get(), &f.dcmy, &f.key, f.feature.get(), f.rtn.get()),
        33);
    EXPECT_EQ(CalcRtnUnderOver(&f.tone, f.profile.get(), &f.dcmy, &f.key, nullptr, f.rtn.get()),
              33);
    EXPECT_EQ(f.rtn->underOver[0].type, 9);
}

TEST(RtnUnderOver, TheOffsetIsSharedAndOnlyACoefficientCurveWritesIt) {
    RtnFixture f;
    RtnArea area;
    area.AllOutputs(0, 30, 30);
    f.Area(area);
    // R's composed curve is CONTRAST's table; G and B are DENSITY's identity line.
    f.profile->contrast[0].type = kCurveTable;
    for (int i = 0; i < kDensityCodes; ++i) f.profile->contrast[0].table[i] = std::int16_t(i);
    for (int c = 1; c < 3; ++c) f.profile->density[c] = CompactCurve{1, {}, {0, 1, 0, 0}};
    EXPECT_EQ(f.Run(), 0);
    const double third = 1.0 / 3.0;
    // The constant of the range map is 128 + offset / 3. R's table curve writes no offset and
    // comes before G and B have written theirs, so it keeps 128; G and B write 30 and get 128 + 10
    // = 138.
    EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[0].p[0], 128.0);
    EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[1].p[0], 138.0);
    EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[2].p[0], 138.0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(f.rtn->underOver[c].type, kCurveTable);
        EXPECT_EQ(f.rtn->rangeAdj[c].type, kCurveCubic);
        EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[c].p[1], third);
        EXPECT_EQ(f.rtn->rangeAdj[c].p[2], 0.0);
    }
    EXPECT_EQ(f.rtn->underOver[1].table[7], 0);  // 30 less the reference point 30
    EXPECT_EQ(f.rtn->underOver[0].table[7], 30);
}

// BLSL +1, DCMY x2, CONTRAST +3, CONTRAST_KEY x5, DENSITY +7 first: 5 (2 (x + 7 + 1) + 3).
void SetChain(RtnFixture& f) {
    f.tone.blsl[0] = CompactCurve{1, {}, {1, 1, 0, 0}};
    f.dcmy[0] = CompactCurve{1, {}, {0, 2, 0, 0}};
    f.profile->contrast[0].type = kCurveCubic;
    f.profile->contrast[0].p[0] = 3;
    f.profile->contrast[0].p[1] = 1;
    f.key[0] = CompactCurve{1, {}, {0, 5, 0, 0}};
    f.profile->density[0] = CompactCurve{1, {}, {7, 1, 0, 0}};
    RtnArea area;
    // Outputs of j / 4 let the composed index be read back from the offset. An index of 95 gives
    // 23 by integer division, while CONTRAST applied before DCMY would give 5 x 2 x (8 + 3) = 110
    // and so 27.
    for (int j = 0; j < kRtnOutputs; ++j) area.Output(0, j, static_cast<std::int16_t>(j / 4), 0);
    f.Area(area);
}

TEST(RtnUnderOver, TheChainIsComposedInItsOrder) {
    RtnFixture f;
    SetChain(f);
    f.Run();
    // The reference point at level 0 lies at 5 (2 x 8 + 3) = 95: o = 95 / 4.
    EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[0].p[0], 23 / 3.0 + 128);
    // Joining five curves takes four compositions, and three channels make 12.
    EXPECT_EQ(FilmLog().composeCalls, 12);
    // The engine's own composition gives the same chain.
    const SetupDriverTable fakes = SetSetupDrivers(nullptr);
    f.Run();
    SetSetupDrivers(&fakes);
    EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[0].p[0], 23 / 3.0 + 128);
    EXPECT_EQ(FilmLog().composeCalls, 12);
}

TEST(RtnUnderOver, TheKitsReferenceAreaMapsEveryLevelToItself) {
    std::string kit;
    for (const SetupKitFile& file : SetupKitFiles()) {
        if (std::string(file.name) == "ReversalRefParam.dat") kit = file.contents();
    }
    // Has to be an assertion that stops the test, since the copies below read at fixed offsets and
    // would run past the end of a missing or short file.
    ASSERT_EQ(kit.size(), kReversalRefParamBytes);
    RtnFixture f;
    // What the tone driver copies into the frame's feature block.
    std::memcpy(reinterpret_cast<std::uint8_t*>(f.feature.get()) + kRevFeatureArea,
                kit.data() + kRevReferenceArea, kRevReferenceAreaBytes);
    for (int c = 0; c < 3; ++c) f.profile->density[c] = CompactCurve{1, {}, {0, 1, 0, 0}};
    EXPECT_EQ(f.Run(), 0);
    for (int c = 0; c < 3; ++c) {
        for (int i : {0, 1, 2048, 4095}) EXPECT_EQ(f.rtn->underOver[c].table[i], i) << c;
        EXPECT_DOUBLE_EQ(f.rtn->rangeAdj[c].p[0], 128.0);
    }
    std::int16_t pivot = 0;
    // Copied byte by byte because a string's data has no promised alignment for a 16-bit read.
    std::memcpy(&pivot, kit.data() + kRevContrastKeyPivot, 2);
    EXPECT_EQ(pivot, 1066);
}

// P and N store 16-bit entries at two bytes per index in the two strength tables. Both records
// live on between runs, so a second Run shows what it overwrites and what it leaves.
struct LumivexFixture {
    std::vector<std::uint8_t> param = std::vector<std::uint8_t>(kReversalRefParamBytes, 0);
    LumivexInput input{};
    LumivexRecordA a{};
    LumivexRecordB b{};
    void P(int i, std::int16_t v) { Put(param, kRevLumivexTableP + 2 * i, v); }
    void N(int i, std::int16_t v) { Put(param, kRevLumivexTableN + 2 * i, v); }
    void Run(std::int16_t extra1, std::int16_t extra2) {
        input.adjustments[2] = extra1;
        input.adjustments[3] = extra2;
        EXPECT_EQ(CalcRevLumivex(&input, param.data(), &a, &b), 0);
    }
};

TEST(RevLumivex, NoModeExtrasKeepTheTableButStillEnableTheRecords) {
    LumivexFixture f;
    // A zero first extra and a zero second extra must skip the table altogether, so this entry
    // survives and the kind stays 0.
    f.a.curve.table[3] = 7;
    f.Run(0, 0);
    EXPECT_EQ(f.a.curve.kind, 0);
    EXPECT_EQ(f.a.curve.table[3], 7);
    EXPECT_EQ(f.a.enabled, 1);
    EXPECT_EQ(f.b.enabled, 1);
    EXPECT_DOUBLE_EQ(f.a.weights[0], 0.3125);
    EXPECT_DOUBLE_EQ(f.a.weights[1], 0.375);
    EXPECT_DOUBLE_EQ(f.a.weights[2], 0.3125);
}

TEST(RevLumivex, TheStrengthsScaleTablePOrNSplitAt457) {
    LumivexFixture f;
    f.P(0, 2000);
    f.P(1, -3);
    f.P(456, 11);
    f.P(457, 20000);
    f.N(0, 100);
    f.N(457, 13);
    // The factor is the extra divided by 50, and its sign picks the table: positive reads P,
    // negative reads N with the magnitude. Results are held to -1024..1024, so 2000 x 1 becomes
    // 1024.
    f.Run(50, 100);  // a = 1 up to 456, b = 2 from 457
    EXPECT_EQ(f.a.curve.kind, 2);
    EXPECT_EQ(f.a.curve.table[0], 1024);
    EXPECT_EQ(f.a.curve.table[1], -3);
    EXPECT_EQ(f.a.curve.table[456], 11);
    // The product is cut to 16 bits before it is limited. Limiting first would give +1024, the
    // opposite end.
    EXPECT_EQ(f.a.curve.table[457], -1024);  // 40,000 wraps to -25,536
    // Both extras now read N: 100 x 2 = 200 below the split and 13 x 1 = 13 from 457 on.
    f.Run(-100, -50);
    EXPECT_EQ(f.a.curve.table[0], 200);
    EXPECT_EQ(f.a.curve.table[457], 13);
}

TEST(RevLumivex, TheFilterConstantsAndLutwComeFromTheReference) {
    LumivexFixture f;
    Put<std::int32_t>(f.param, kRevGroupDelay, 3);
    Put<std::int32_t>(f.param, kRevBigAlpha, 64);
    Put<std::int32_t>(f.param, kRevSmallAlpha, 5);
    Put<std::int32_t>(f.param, kRevSmallHinit, 6);
    // The reference holds 32-bit entries but the record keeps their low 16 bits: 70000 - 65536 =
    // 4464, while -2 fits and is unchanged. Index 1023 checks the last of the 1024 entries.
    Put<std::int32_t>(f.param, kRevLutw, 70000);
    Put<std::int32_t>(f.param, kRevLutw + 4 * 1023, -2);
    f.Run(0, 0);
    EXPECT_EQ(f.b.groupDelay, 3);
    EXPECT_DOUBLE_EQ(f.b.bigAlpha, 0.5);
    EXPECT_DOUBLE_EQ(f.b.bigHinit, 2.0);
    EXPECT_DOUBLE_EQ(f.b.smallAlpha, 5.0);
    EXPECT_DOUBLE_EQ(f.b.smallHinit, 6.0);
    EXPECT_EQ(f.b.kind, 2);
    EXPECT_EQ(f.b.table[0], 4464);
    EXPECT_EQ(f.b.table[1023], -2);
}

}  // namespace
}  // namespace qoro::test
