/*
 * Runs PredictBaseShift on small hand-built cluster sets and checks the shift, the class code and
 * the values worked out on the way. Slot 26 picks the set, the scene's slots are standardised and
 * projected to find the nearest clusters, and the predictions of those clusters are blended,
 * limited and scaled. The last test covers CheckExposureClusterData and what a prediction gives
 * for a set it refuses.
 */
#include "camera/exposure_cluster.h"

#include <gtest/gtest.h>

#include "cluster_builder.h"

namespace qoro {
namespace {

using test_frames::ClusterBuilder;

struct Prediction {
    std::int32_t classCode = -1;
    std::int32_t base = -1;
    ExposureClusterWork work{};
};

Prediction Predict(const ClusterBuilder& b, const DscSceneResult& r) {
    Prediction p;
    EXPECT_EQ(PredictBaseShift(r, b.data(), &p.work, &p.classCode, &p.base), 0);
    return p;
}

TEST(PredictBaseShift, FacesChooseTheSecondSet) {
    ClusterBuilder b;
    b.Intercept(0, 0, -4.0).Intercept(1, 0, 2.0);
    DscSceneResult r{};
    EXPECT_EQ(Predict(b, r).base, -20);
    EXPECT_EQ(Predict(b, r).classCode, 0);
    r.slot[26] = 1;  // a face whose box covered no pixel still counts
    EXPECT_EQ(Predict(b, r).base, 5);
    EXPECT_EQ(Predict(b, r).classCode, 100);
}

// The blend is held to -20..8 and multiplied by 5, and only a positive result is halved; fractions
// drop toward zero. So 50 counts as 8 and gives 20, 3.3 gives 8.25 and then 8, and -3.3 gives
// -16.5 and then -16.
TEST(PredictBaseShift, LimitsScalesAndHalvesTheBlend) {
    const struct {
        double x;
        int base;
    } cases[] = {{8.0, 20}, {50.0, 20}, {-20.0, -100}, {-75.0, -100}, {3.3, 8},
                 {0.3, 0},  {-0.3, -1}, {-3.3, -16},   {0.0, 0}};
    for (const auto& c : cases) {
        ClusterBuilder b;
        b.Intercept(0, 0, c.x);
        EXPECT_EQ(Predict(b, DscSceneResult{}).base, c.base) << c.x;
    }
}

// At -9999 the feature takes its mean, so z is 0 and adds nothing to the component, but the
// prediction still uses the raw value: 300 x 0.01 = 3.0.
TEST(PredictBaseShift, UnknownBrightnessStandsAtTheMean) {
    ClusterBuilder b;
    b.Counts(0, 2, 1, 1)
        .Feature(0, 0, 5, 300.0, 100.0)
        .Feature(0, 1, 39, 50.0, 10.0)
        .Projection(0, 0, 0, 1.0)
        .Projection(0, 1, 0, 1.0)
        .Coefficient(0, 0, 0, 0.01)
        .Coefficient(0, 1, 0, 0.0);
    DscSceneResult r{};
    r.slot[5] = -9999;
    r.slot[39] = 70;
    const Prediction p = Predict(b, r);
    EXPECT_EQ(p.work.v[0], 300.0);
    EXPECT_EQ(p.work.z[0], 0.0);
    EXPECT_EQ(p.work.z[1], 2.0);
    EXPECT_EQ(p.work.p[0], 2.0);
    EXPECT_EQ(p.base, 7);  // 3.0 x 5 = 15, halved
    r.slot[5] = 500;
    EXPECT_EQ(Predict(b, r).work.z[0], 2.0);
}

// The distance sees the full 150 as z = 5, while the prediction sees 100 + 2 x 10 = 120. Without
// the limit the base would be -15 x 5 = -75.
TEST(PredictBaseShift, LimitsActOnThePredictionNotTheDistance) {
    ClusterBuilder b;
    b.Counts(0, 1, 1, 1)
        .Feature(0, 0, 40, 100.0, 10.0)
        .Projection(0, 0, 0, 1.0)
        .Coefficient(0, 0, 0, -0.1)
        .Limit(0, 0, 1, 2.0);  // 80..120
    DscSceneResult r{};
    r.slot[40] = 150;
    const Prediction p = Predict(b, r);
    EXPECT_EQ(p.work.z[0], 5.0);
    EXPECT_EQ(p.work.v[0], 120.0);
    EXPECT_EQ(p.base, -60);  // -12 x 5
}

TEST(PredictBaseShift, TwoClustersBlendTheNearestTwo) {
    // One component equal to z of slot 39; centres at -1, 0.5 and 3.
    ClusterBuilder b;
    b.Counts(1, 1, 3, 1)
        .Feature(1, 0, 39, 0.0, 1.0)
        .Projection(1, 0, 0, 1.0)
        .Centre(1, 0, 0, -1.0)
        .Centre(1, 0, 1, 0.5)
        .Centre(1, 0, 2, 3.0)
        .Intercept(1, 0, -8.0)
        .Intercept(1, 1, 4.0)
        .Intercept(1, 2, 6.0)
        .Blend(1, 2, 0.75)
        .Blend(1, 1, 0.5);
    // The blend weight belongs to the nearest cluster and the remainder to the second, so cluster
    // 2 counts 0.75 and cluster 1 counts 0.25. The class code is 100 for the face set, plus 10 x
    // nearest, plus second.
    DscSceneResult r{};
    r.slot[26] = 2;
    r.slot[39] = 2;  // distances 3, 1.5, 1: cluster 2 then 1
    Prediction p = Predict(b, r);
    EXPECT_EQ(p.classCode, 100 + 10 * 2 + 1);
    EXPECT_EQ(p.base, 13);  // (0.75 x 6 + 0.25 x 4) x 5 = 27.5, halved
    r.slot[39] = 0;         // 1, 0.5, 3: cluster 1 then 0
    p = Predict(b, r);
    EXPECT_EQ(p.classCode, 110);
    EXPECT_EQ(p.base, -10);  // (0.5 x 4 + 0.5 x -8) x 5
}

TEST(PredictBaseShift, EqualDistancesKeepTheLowerClusterFirst) {
    ClusterBuilder b;
    b.Counts(0, 1, 3, 1)
        .Feature(0, 0, 39, 0.0, 1.0)
        .Projection(0, 0, 0, 1.0)
        .Centre(0, 0, 0, 5.0)
        .Centre(0, 0, 1, 1.0)
        .Centre(0, 0, 2, -1.0);
    DscSceneResult r{};  // z 0: clusters 1 and 2 at distance 1
    EXPECT_EQ(Predict(b, r).classCode, 12);
    // Swapping the two centres leaves the code at 10 x 1 + 2, so a tie goes by index and not by
    // the side of 0 a centre lies on.
    b.Centre(0, 0, 1, -1.0).Centre(0, 0, 2, 1.0);
    EXPECT_EQ(Predict(b, r).classCode, 12);
}

TEST(CheckExposureClusterData, RefusesSetsTheModelCannotRead) {
    EXPECT_TRUE(CheckExposureClusterData(ClusterBuilder().data(), kExposureClusterBytes));
    EXPECT_FALSE(CheckExposureClusterData(ClusterBuilder().data(), kExposureClusterBytes - 1));
    EXPECT_FALSE(CheckExposureClusterData(nullptr, kExposureClusterBytes));
    const struct {
        const char* name;
        int set, nF, nC, nP, slot;
        bool ok;
    } cases[] = {
        {"largest", 1, 100, 8, 10, 400, true},
        {"no cluster", 0, 0, 0, 0, 0, false},
        {"nine clusters", 1, 0, 9, 0, 0, false},
        {"101 features", 0, 101, 1, 0, 0, false},
        {"11 components", 1, 0, 1, 11, 0, false},
        {"negative features", 0, -1, 1, 0, 0, false},
        {"negative components", 0, 0, 1, -1, 0, false},
        {"slot 401", 0, 3, 1, 0, 401, false},
        {"slot -1", 1, 3, 1, 0, -1, false},
    };
    for (const auto& c : cases) {
        ClusterBuilder b;
        b.Counts(c.set, c.nF, c.nC, c.nP);
        // The tested slot goes into the last feature, where a check that stopped early would miss
        // it. The loop ends at 100, the most features an accepted set has.
        for (int j = 0; j < c.nF && j < 100; ++j)
            b.Feature(c.set, j, j == c.nF - 1 ? c.slot : 0, 0.0, 1.0);
        EXPECT_EQ(CheckExposureClusterData(b.data(), kExposureClusterBytes), c.ok) << c.name;
        if (c.ok) continue;
        // The model reads nothing more of a refused set.
        DscSceneResult r{};
        // The set number doubles as the face count, so the prediction reads the very set that was
        // refused. Predict still expects a return of 0, and both outputs must leave their start
        // value of -1.
        r.slot[26] = c.set;
        const Prediction p = Predict(b, r);
        EXPECT_EQ(p.base, 0) << c.name;
        EXPECT_EQ(p.classCode, 100 * c.set) << c.name;
    }
}

}  // namespace
}  // namespace qoro
