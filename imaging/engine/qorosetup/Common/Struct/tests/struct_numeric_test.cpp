/*
 * Checks three independent groups of functions: the dotage parameters, the composed film curve set
 * with its level shift, and the fixed unsharp-mask records. Inputs are built so that the output
 * names the entry, table or order that was used. Output records are often filled with a marker
 * byte first, which shows what a function clears and what it must leave alone. The tests share
 * only small builders and no state, so they can run in any order.
 */
#include "Struct/struct_numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace qoro {
namespace {

// A dotage table whose entry e holds {e, e + 1, e + 2, e + 3, e + 4} and whose table t holds
// 100 t + i at i, so that the output names the entry and table chosen.
struct DotageFixture {
    DotageTable table{};
    DotageLuts luts{};
    DotageFixture() {
        for (int e = 0; e < 48; ++e)
            for (int v = 0; v < 5; ++v) table.entries[e][v] = static_cast<std::int8_t>(e + v);
        // The four tables differ by 100 at each index, so a single entry is enough to tell which
        // one was copied.
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 1024; ++i)
                luts.tables[t][i] = static_cast<std::int16_t>(100 * t + i);
    }
};

TEST(DotageParams, MagnificationChoosesEntryAndTable) {
    const struct {
        const char* name;
        std::int32_t magnification;
        std::int16_t selector;
        int entry;
        int table;
    } cases[] = {
        {"far above, first half", 230000, 0, 23, 3},
        {"far above, second half", 2147483647, 5, 47, 3},
        {"one", 1, 0, 0, 0},
        {"just below one", 9999, 0, 0, 0},
        {"one exactly", 10000, 0, 1, 0},
        {"just below two", 19999, 0, 1, 0},
        {"second half starts at 24", 10000, 1, 25, 0},
        {"last of table 0", 59999, 0, 5, 0},
        {"first of table 1", 60000, 0, 6, 1},
        {"first of table 2", 120000, 0, 12, 2},
        {"first of table 3", 180000, 0, 18, 3},
    };
    DotageFixture f;
    // The table follows the limited magnification and not the entry: 10000 with selector 1 takes
    // entry 25 but still table 1 / 6 = 0. For 2147483647 the quotient 214748 is limited to 23, and
    // any selector other than 0 adds 24, giving entry 47 and table 3.
    for (const auto& c : cases) {
        const MagnificationRecord mag{c.magnification, c.selector};
        const std::int32_t enable = 1;
        DotageParams out{};
        ASSERT_EQ(BuildDotageParams(&mag, &f.table, &f.luts, &enable, &out), 0) << c.name;
        // Held as a double so that the divisions by 128 below are not integer divisions, which
        // would give 0 for these small values.
        const double e = c.entry;
        EXPECT_EQ(out.level.kind, 1) << c.name;
        EXPECT_EQ(out.level.level, c.entry) << c.name;
        // r1..r4 = a, d, b, c over 128.
        EXPECT_EQ(out.level.r[0], (e + 1) / 128) << c.name;
        EXPECT_EQ(out.level.r[1], (e + 4) / 128) << c.name;
        EXPECT_EQ(out.level.r[2], (e + 2) / 128) << c.name;
        EXPECT_EQ(out.level.r[3], (e + 3) / 128) << c.name;
        EXPECT_EQ(out.table.type, 2) << c.name;
        EXPECT_EQ(out.table.table[0], 100 * c.table) << c.name;
        EXPECT_EQ(out.table.table[1023], 100 * c.table + 1023) << c.name;
    }
}

TEST(DotageParams, NegativeLevelsAndFactorsKeepTheirSign) {
    DotageFixture f;
    // The entries are signed bytes. Read as unsigned, -128 would become 128 and the first factor
    // 129 / 128 instead of -127 / 128.
    for (int v = 0; v < 5; ++v) f.table.entries[2][v] = static_cast<std::int8_t>(-128 + v);
    const MagnificationRecord mag{20000, 0};
    const std::int32_t enable = 1;
    DotageParams out{};
    ASSERT_EQ(BuildDotageParams(&mag, &f.table, &f.luts, &enable, &out), 0);
    EXPECT_EQ(out.level.level, -128);
    EXPECT_EQ(out.level.r[0], -127.0 / 128);
}

TEST(DotageParams, DisabledClearsBothRecords) {
    DotageFixture f;
    const MagnificationRecord mag{50000, 0};
    const std::int32_t enable = 0;
    auto out = std::make_unique<DotageParams>();
    // Starts from bytes that are not 0, so a part of the record that is left uncleared shows in
    // the comparison with the zero vector.
    std::memset(static_cast<void*>(out.get()), 0x7F, sizeof *out);
    ASSERT_EQ(BuildDotageParams(&mag, &f.table, &f.luts, &enable, out.get()), 0);
    const std::vector<std::uint8_t> zero(sizeof *out, 0);
    EXPECT_EQ(std::memcmp(out.get(), zero.data(), zero.size()), 0);
}

TEST(DotageParams, RefusesMissingRecordsAndMagnificationZero) {
    DotageFixture f;
    const MagnificationRecord zero{0, 0};
    const MagnificationRecord one{1, 0};
    const std::int32_t enable = 1;
    DotageParams out{};
    // A magnification of 0 has its own code, different from that of a null pointer. The pointer
    // checks that follow use magnification 1, the smallest one accepted, so that only the missing
    // record can cause the refusal.
    EXPECT_EQ(BuildDotageParams(&zero, &f.table, &f.luts, &enable, &out), 0x5391);
    EXPECT_EQ(BuildDotageParams(&one, nullptr, &f.luts, &enable, &out), 0x5321);
    EXPECT_EQ(BuildDotageParams(&one, &f.table, nullptr, &enable, &out), 0x5321);
    EXPECT_EQ(BuildDotageParams(&one, &f.table, &f.luts, nullptr, &out), 0x5321);
    EXPECT_EQ(BuildDotageParams(&one, &f.table, &f.luts, &enable, nullptr), 0x5321);
    EXPECT_EQ(BuildDotageParams(nullptr, &f.table, &f.luts, &enable, &out), 0x5321);
}

std::unique_ptr<FilmProfileCurves> CurvesWithDcmy(double r, double g, double b) {
    auto curves = std::make_unique<FilmProfileCurves>();
    // A zeroed curve leaves its values unchanged, so only the DCMY curves act. Their cubic
    // coefficients {offset, 1, 0, 0} mean offset + x.
    std::memset(static_cast<void*>(curves.get()), 0, sizeof *curves);
    const double offsets[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        curves->dcmy[c] = CompactCurve{kCurveCubic, {}, {offsets[c], 1.0, 0.0, 0.0}};
    return curves;
}

TEST(FilmCurveSet, NegativeClassesMoveTheLevelsByTheDcmyOffsets) {
    for (const char* name : {"Scnrng", "Scnrbw"}) {
        auto curves = CurvesWithDcmy(10.7, -3.2, 0.0);
        auto out = std::make_unique<ChannelCurveSet>();
        std::int32_t levels[3] = {1000, 1000, 1000};
        ASSERT_EQ(ComposeFilmCurveSet(name, curves.get(), out.get(), levels), 0) << name;
        // The fraction is dropped after the subtraction: 1000 - 10.7 = 989.3 gives 989. Truncating
        // the offset first would give 990. A negative offset raises the level, 1000 + 3.2 giving
        // 1003.
        EXPECT_EQ(levels[0], 989) << name;
        EXPECT_EQ(levels[1], 1003) << name;
        EXPECT_EQ(levels[2], 1000) << name;
    }
}

TEST(FilmCurveSet, OtherClassesAndNoLevelsLeaveTheLevels) {
    auto curves = CurvesWithDcmy(10.7, -3.2, 0.0);
    auto out = std::make_unique<ChannelCurveSet>();
    std::int32_t levels[3] = {1000, 1000, 1000};
    // An unknown or empty class name is not an error: the curves are still composed and only the
    // level shift is left out.
    for (const char* name : {"Scnrrv", "Dsc", ""}) {
        ASSERT_EQ(ComposeFilmCurveSet(name, curves.get(), out.get(), levels), 0);
        EXPECT_EQ(levels[0], 1000) << name;
        EXPECT_EQ(levels[1], 1000) << name;
    }
    EXPECT_EQ(ComposeFilmCurveSet("Scnrng", curves.get(), out.get(), nullptr), 0);
}

TEST(FilmCurveSet, ProfileOffsetsBeyondTheRangeSaturate) {
    // Converting a double outside the int32 range, or a NaN, is undefined in C++, so the limit has
    // to come before the cast. 1000 + 1e300 stops at the largest int32, 1000 - 1e300 at the
    // smallest, and NaN gives 0.
    auto curves = CurvesWithDcmy(-1e300, 1e300, std::nan(""));
    auto out = std::make_unique<ChannelCurveSet>();
    std::int32_t levels[3] = {1000, 1000, 1000};
    ASSERT_EQ(ComposeFilmCurveSet("Scnrng", curves.get(), out.get(), levels), 0);
    EXPECT_EQ(levels[0], 2147483647);
    EXPECT_EQ(levels[1], -2147483647 - 1);
    EXPECT_EQ(levels[2], 0);
}

TEST(FilmCurveSet, ComposesTheSetsInTheirOrder) {
    // DCMY adds 10 to R; RANGE_ADJ then doubles it: (x + 10) x 2, not 2 x + 10.
    auto curves = CurvesWithDcmy(10.0, 0.0, 0.0);
    curves->rangeAdj[0] = CompactCurve{kCurveCubic, {}, {0.0, 2.0, 0.0, 0.0}};
    auto out = std::make_unique<ChannelCurveSet>();
    ASSERT_EQ(ComposeFilmCurveSet("Scnrng", curves.get(), out.get(), nullptr), 0);
    std::vector<std::int16_t> tables(kChannelTableEntries);
    BuildCurveLuts(ChannelTables(tables.data(), tables.size()), *out);
    // (100 + 10) x 2 = 220; in the reverse order it would be 210. The channel tables lie one after
    // another, so the next check reads green's entry 100, which no curve has moved.
    EXPECT_EQ(tables[100], 220);
    EXPECT_EQ(tables[kDensityCodes + 100], 100);
}

TEST(FilmCurveSet, RefusesMissingRecords) {
    auto curves = CurvesWithDcmy(0, 0, 0);
    auto out = std::make_unique<ChannelCurveSet>();
    // 33 is the plain code without a builder's prefix, unlike the 0x5321 of the dotage function.
    // Missing levels are allowed and are not refused here.
    EXPECT_EQ(ComposeFilmCurveSet("Scnrng", nullptr, out.get(), nullptr), 33);
    EXPECT_EQ(ComposeFilmCurveSet("Scnrng", curves.get(), nullptr, nullptr), 33);
}

// The byte at offset of a packed record, read without taking a member's address.
template <typename T, typename Record>
T At(const Record& record, std::size_t offset) {
    T value;
    // Copying the bytes works at an unaligned offset, where reading through a T pointer would be
    // undefined. The offset plus the size of T must stay inside the record.
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&record) + offset, sizeof value);
    return value;
}

TEST(UsmDefaults, DoubleRecordPowerByMagnificationAndTemplateKept) {
    const struct {
        std::uint32_t magnification;
        float power;
    } cases[] = {{1, 2.275f}, {10000, 2.275f}, {10001, 3.25f}, {4294967295u, 3.25f}};
    // The change of power lies just above 10000: 10000 itself still gives 2.275 and 10001 gives
    // 3.25. The largest unsigned value must not be taken for a negative one.
    for (const auto& c : cases) {
        auto record = std::make_unique<UsmDoubleParams>();
        std::memset(static_cast<void*>(record.get()), 0xA5, sizeof *record);
        // The five arguments in the middle are null because the function does not read them.
        ASSERT_EQ(FillYUsmDoubleDefaults(c.magnification, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, record.get()),
                  0);
        const UsmDoubleParams& r = *record;
        EXPECT_EQ(r.hPower, c.power) << c.magnification;
        EXPECT_EQ(r.mPower, 1.0f);
        EXPECT_EQ(r.maskL.size, 11);
        EXPECT_EQ(r.maskL.coefficients[5], 28);
        EXPECT_EQ(r.maskML.size, 3);
        EXPECT_EQ(r.maskML.coefficients[1], 64);
        EXPECT_EQ(r.mCurve2.count, 6);
        EXPECT_EQ(r.mCurve2.points[2].x, -0.021);
        EXPECT_EQ(r.mCurve2.points[2].y, 0.5);
        EXPECT_EQ(r.hCurve2.count, 6);
        // The expected value is computed from the stored float, since 2.275 has no exact float
        // form and 1 / 2.275 in double would differ slightly.
        EXPECT_EQ(r.hCurve2.points[2].y, 1.0 / r.hPower);
        EXPECT_EQ(r.hCurve2.points[3].y, 1.0 / r.hPower);
        EXPECT_EQ(r.hCurve2.points[4].x, 0.059);
        // The curve's doubles sit unaligned in the stored bytes: H curve 2's third point.
        EXPECT_EQ(At<double>(r, 6684 + 4 + 2 * 16 + 8), 1.0 / r.hPower);
        // Bytes not written keep the template's.
        EXPECT_EQ(At<std::uint8_t>(r, 260 - 1), 0xA5);           // mask L, coefficient 63
        // M curve 1 has only two points, so its third place still holds the template's bytes; in
        // the same way, places after the sixth point of H curve 2 stay untouched.
        EXPECT_EQ(At<std::uint8_t>(r, 524 + 4 + 2 * 16), 0xA5);  // M curve 1, point 3
        EXPECT_EQ(At<std::uint8_t>(r, sizeof r - 1), 0xA5);      // H curve 2, last point
    }
}

TEST(UsmDefaults, SingleRecord) {
    for (std::uint32_t magnification : {10000u, 10001u}) {
        auto record = std::make_unique<UsmParams>();
        std::memset(static_cast<void*>(record.get()), 0xA5, sizeof *record);
        ASSERT_EQ(FillYUsmDefaults(magnification, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   record.get()),
                  0);
        const UsmParams& r = *record;
        EXPECT_EQ(r.power, magnification > 10000 ? 3.25f : 2.275f);
        EXPECT_EQ(r.mask.size, 3);
        EXPECT_EQ(r.curve1.count, 2);
        EXPECT_EQ(r.curve2.count, 6);
        // The third point of this record's curve 2 is 0, where H curve 2 of the double record has
        // 1 / power there.
        EXPECT_EQ(r.curve2.points[2].y, 0.0);
        EXPECT_EQ(r.curve2.points[5].x, 1.0);
        EXPECT_EQ(At<std::uint8_t>(r, 16), 0xA5);  // mask coefficient 3
        EXPECT_EQ(At<std::uint8_t>(r, sizeof r - 1), 0xA5);
    }
}

}  // namespace
}  // namespace qoro
