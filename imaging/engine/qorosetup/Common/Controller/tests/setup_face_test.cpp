/*
 * Checks the face statistics, the density correction and the face mask. FaceCase builds a frame
 * that is all face with known colour lines; each test changes one part of it, runs Calc and reads
 * the record, the mask and the statistics left in expCond. The refresh test skips the image and
 * starts from statistics it stores itself. The last test pins the byte positions at which the
 * statistics are stored.
 */
#include "Controller/setup_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Controller/tests/film_test_util.h"

namespace qoro::test {
namespace {

// Byte offsets into the parameter image, for FilmParam::Set16.
constexpr std::size_t kLowerDensityLimit = 38152, kUpperDensityLimit = 38192;

// A 40 x 40 frame whose face map labels every pixel with region 1.
struct FaceCase {
    static constexpr int kSide = 40;
    FaceInput input{0, 1};
    FilmParam param;
    ChannelCoefSet dcmy{};
    WorkImage work{kSide, kSide, 0, 0, 0};
    std::vector<std::uint8_t> labels = std::vector<std::uint8_t>(kSide * kSide, 1);
    // Not zero at the start, so MaskClear holds only after Calc has cleared the mask.
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(kSide * kSide, 0xEE);
    std::unique_ptr<FrameFeatureBlock> features = Features();
    ExpCondData expCond{};
    FaceRecord record{};

    FaceCase() {
        // The feature block and the record point into this object's vectors, so a test may change
        // labels and mask in place but must not resize them.
        features->faceMap = labels.data();
        features->faceMapWidth = kSide;
        features->faceMapHeight = kSide;
        // Label n uses regions[n - 1], and entry 4 is the region's size. It must be above 10 for
        // the label to seed a face.
        features->regions[0][4] = 100;
        features->regionCount = 1;
        record.mask = mask.data();
        // G rises along the rows from 300 to 690; R and B lie on lines through it.
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                std::uint16_t* px = work.At(x, y);
                px[1] = static_cast<std::uint16_t>(300 + 10 * x);
                px[0] = static_cast<std::uint16_t>(px[1] + 50);
                px[2] = static_cast<std::uint16_t>(px[1] - 50);
            }
        }
    }
    SetupCode Calc() {
        return CalcFaceRecord(&work.image, &input, param.data(), &dcmy, &record, features.get(),
                              &expCond);
    }
    bool MaskClear() const {
        return std::all_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v == 0; });
    }
};

TEST(FaceRecordTest, SwitchOffClearsTheMaskWithoutCurve) {
    FaceCase t;
    t.input.enable = 0;
    ASSERT_EQ(t.Calc(), 0);
    EXPECT_EQ(t.record.enabled, 0);
    EXPECT_EQ(t.record.kind, 0);
    EXPECT_TRUE(t.MaskClear());
}

TEST(FaceRecordTest, SmallFaceAreaIsNoFace) {
    FaceCase t;
    std::fill(t.labels.begin(), t.labels.end(), 0);
    t.labels[0] = 1;  // one seeded pixel: its smoothed weight totals far below 10
    ASSERT_EQ(t.Calc(), 0);
    EXPECT_EQ(LoadFaceStats(t.expCond).found, 0);
    EXPECT_EQ(t.record.enabled, 0);
    EXPECT_TRUE(t.MaskClear());
}

TEST(FaceRecordTest, LabelsOfSmallRegionsOrBeyondTheRecordsSeedNothing) {
    // Label 2 has a record whose size is too small. Labels 101 and 255 lie past the records and
    // must be dropped before they are used as an index.
    for (std::uint8_t label : {std::uint8_t{2}, std::uint8_t{101}, std::uint8_t{255}}) {
        FaceCase t;
        std::fill(t.labels.begin(), t.labels.end(), label);
        t.features->regions[1][4] = 10;  // region 2: size not above 10
        ASSERT_EQ(t.Calc(), 0) << int(label);
        EXPECT_EQ(LoadFaceStats(t.expCond).found, 0) << int(label);
        EXPECT_TRUE(t.MaskClear()) << int(label);
    }
}

TEST(FaceRecordTest, LinearFaceLocusIsFoundAndMasksItsMiddle) {
    FaceCase t;
    // Limits this wide keep the density of 505 inside, so no correction is expected.
    t.param.Set16(kUpperDensityLimit, 2000);
    t.param.Set16(kLowerDensityLimit, -1000);
    ASSERT_EQ(t.Calc(), 0);
    const FaceStats s = LoadFaceStats(t.expCond);
    EXPECT_EQ(s.found, 1);
    EXPECT_EQ(s.lowG[0], 300);
    EXPECT_EQ(s.highG[2], 690);
    // With G mean 495, R mean 545 and B mean 445 this is 297 + 163.5 + 44.5 = 505.
    EXPECT_EQ(s.density, 505);  // 0.6 G + 0.3 (G + 50) + 0.1 (G - 50) over G mean 495
    // The line is R = redLine[0] + redLine[1] * G, which the fixture sets to 50 + 1 * G.
    EXPECT_NEAR(s.redLine[0], 50.0, 1e-6);
    EXPECT_NEAR(s.redLine[1], 1.0, 1e-9);
    EXPECT_NEAR(s.blueFit, 1.0, 1e-9);
    EXPECT_NEAR(s.reliability, 1.0, 1e-9);
    EXPECT_EQ(t.record.enabled, 1);  // density inside the limits: a zero curve
    EXPECT_EQ(t.record.kind, 2);
    EXPECT_EQ(t.record.table[512], 0);
    // The middle of the G range is face, both ends are not.
    EXPECT_GT(t.mask[20 * 40 + 20], 100);
    // Column x has G = 300 + 10 * x, so column 20 is at 500, near the middle, and columns 0 and 39
    // are the two ends.
    EXPECT_GT(t.mask[20 * 40 + 20], t.mask[20 * 40 + 0] + 40);
    EXPECT_GT(t.mask[20 * 40 + 20], t.mask[20 * 40 + 39] + 40);
}

TEST(FaceRecordTest, OneBinLocusFailsTheFrameAndOneLevelIsNoFace) {
    // G 400 and 464: bins of width 1 from 400 hold only level 400.
    FaceCase t;
    for (int x = 0; x < FaceCase::kSide; ++x) {
        for (int y = 0; y < FaceCase::kSide; ++y) t.work.At(x, y)[1] = x < 20 ? 400 : 464;
    }
    // One filled bin gives a single point, through which no line can be fitted, so the frame
    // fails. With no bins at all, as below, there is nothing to fit and the call succeeds without
    // a face.
    EXPECT_EQ(t.Calc(), kFaceFitFailed);
    EXPECT_EQ(t.record.enabled, 0);
    EXPECT_TRUE(t.MaskClear());

    // One level only: bins of width 0, none left.
    for (int x = 0; x < FaceCase::kSide; ++x) {
        for (int y = 0; y < FaceCase::kSide; ++y) t.work.At(x, y)[1] = 500;
    }
    EXPECT_EQ(t.Calc(), 0);
    EXPECT_EQ(LoadFaceStats(t.expCond).found, 0);
    EXPECT_EQ(t.record.enabled, 0);
    EXPECT_TRUE(t.MaskClear());
}

TEST(FaceRecordTest, BadInputFailsWithTheStepBit) {
    FaceCase t;
    t.input.selector = 4;
    EXPECT_EQ(t.Calc(), 145 | kFaceStep);
    FaceCase small;
    // The move takes over the temporary's pixel buffer, so the pointer inside image stays valid.
    small.work = WorkImage(9, 40, 0, 0, 0);
    EXPECT_EQ(small.Calc(), 145 | kFaceStep);
    EXPECT_EQ(RefreshFaceRecord(nullptr, t.param.data(), &t.dcmy, &t.expCond, &t.record),
              kFaceNullArgument);
}

// Limits: upper 962 -> hi 960; lower 450 -> lo 512.
TEST(RefreshFaceRecordTest, CorrectionFollowsTheDensityOutsideTheLimits) {
    // Distances count from 960 and 512: density 1060 is 100 above and gives -79, 1260 is 300 above
    // and gives -108, 412 is 100 below and gives 80. The correction grows more slowly than the
    // distance. The DCMY shift is added first: 1060 - 200 = 860 is inside, and 1060 - 60 = 1000
    // leaves 40, which gives -37.
    struct Case {
        const char* name;
        int density;
        double dcmyC0;
        std::int32_t kind;
        std::int16_t value;
    } cases[] = {
        {"inside", 700, 0.0, 2, 0},
        {"100 above", 1060, 0.0, 2, -79},
        {"300 above", 1260, 0.0, 2, -108},
        {"below", 412, 0.0, 2, 80},
        {"shift takes it inside", 1060, -200.0, 2, 0},
        {"shift smaller than the distance", 1060, -60.0, 2, -37},
    };
    for (const Case& c : cases) {
        FilmParam param;
        param.Set16(kUpperDensityLimit, 962);
        param.Set16(kLowerDensityLimit, 450);
        ExpCondData expCond{};
        FaceStats stats{};
        stats.found = 1;
        stats.density = c.density;
        StoreFaceStats(stats, &expCond);
        ChannelCoefSet dcmy{};
        // The same shift on all three channels moves the density by exactly that amount, since the
        // weights 0.6, 0.3 and 0.1 add up to 1.
        for (CompactCurve& curve : dcmy) {
            curve.type = 1;
            curve.p[0] = c.dcmyC0;
        }
        const FaceInput input{0, 1};
        FaceRecord record{};
        ASSERT_EQ(RefreshFaceRecord(&input, param.data(), &dcmy, &expCond, &record), 0) << c.name;
        EXPECT_EQ(record.kind, c.kind) << c.name;
        // First and last entry are equal: the correction is one constant over the whole table.
        EXPECT_EQ(record.table[0], c.value) << c.name;
        EXPECT_EQ(record.table[1023], c.value) << c.name;
        EXPECT_EQ(record.enabled, 1) << c.name;
        EXPECT_EQ(record.face[1], 0.5625) << c.name;
    }
}

TEST(FacePlaneTest, PitchFollowsTheHeight) {
    EXPECT_EQ(FacePlanePitch(40), 4);
    EXPECT_EQ(FacePlanePitch(230), 8);
    EXPECT_EQ(FacePlanePitch(30000), 1020);
}

}  // namespace
}  // namespace qoro::test

namespace qoro::test {
namespace {

TEST(FilmStatsBlocks, FieldsLandAtTheirOffsetsAndGapsAreKept) {
    ExpCondData data{};
    // Bytes that still read 0x77 after both stores are gaps that neither of them wrote.
    std::memset(&data, 0x77, sizeof data);
    FaceStats face{};
    face.found = 1;
    face.density = 0x01020304;
    face.histogramPoints[2] = 0x0A0B;
    face.reliability = 1.0;
    StoreFaceStats(face, &data);
    StoreLumivexStats({0x0102, 0, 0, 0, 0, 100.0}, &data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
    EXPECT_EQ(bytes[1848], 1);
    EXPECT_EQ(bytes[1849], 0x77);  // a gap
    // The lowest byte comes first: 0x01020304 starts with 0x04, and 0x0A0B at 1928 with 0x0B.
    EXPECT_EQ(bytes[1852], 0x04);
    EXPECT_EQ(bytes[1928], 0x0B);
    EXPECT_EQ(bytes[1930], 0x77);
    EXPECT_EQ(bytes[2000], 0x77);
    EXPECT_EQ(bytes[2023], 0x3F);  // the top byte of reliability 1.0 at 2,016
    EXPECT_EQ(bytes[2024], 0x02);
    EXPECT_EQ(bytes[2028], 0x77);
    EXPECT_EQ(bytes[2063], 0x40);  // 100.0 at 2,056
    EXPECT_EQ(LoadFaceStats(data).histogramPoints[2], 0x0A0B);
}

}  // namespace
}  // namespace qoro::test
