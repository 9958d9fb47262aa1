/*
 * Checks the light source confidence step by step: the score that a table model gives a feature
 * vector, the curve that turns a score into a confidence, the two entry points that chain both,
 * and the check that refuses a malformed model. The models are small enough for the expected
 * numbers to be worked out by hand. Feature indices count from 1, and each term reads its own run
 * of table entries. Status -1 replaces the score by -10000, which lies below the first abscissa of
 * the curve it is tried on and so gives the first ordinate.
 */
#include "camera/light_source_confidence.h"

#include <gtest/gtest.h>

#include <vector>

namespace qoro {
namespace {

// A model that owns its arrays.
struct Model {
    std::vector<double> values;
    std::vector<std::int32_t> indices;
    std::vector<double> tables;
    std::vector<double> x;
    std::vector<double> y;
    LightSourceModel model{};

    // The values are sized before the index vector is moved away; this holds because members are
    // initialised in the order of their declaration. The model points into these vectors, so the
    // object must outlive its use, and a copy would still point at the arrays of the original.
    Model(std::int32_t length, std::vector<std::int32_t> featureIndices,
          std::vector<double> termTables, std::vector<double> curveX, std::vector<double> curveY)
        : values(featureIndices.size(), 0.5),
          indices(std::move(featureIndices)),
          tables(std::move(termTables)),
          x(std::move(curveX)),
          y(std::move(curveY)) {
        model = {static_cast<std::int32_t>(indices.size()),
                 length,
                 values.data(),
                 indices.data(),
                 tables.data(),
                 x.data(),
                 y.data(),
                 static_cast<std::int32_t>(x.size())};
    }
};

SceneFeatureVector Features(int index, double value) {
    SceneFeatureVector f{};
    // Index 7 sets f[6]; the other features stay 0.
    f[index - 1] = value;
    return f;
}

TEST(LightSourceScore, LooksUpEachTermAtItsFeatureBetweenCellCentres) {
    // Four cells over 0 to 1 have their centres at 0.125, 0.375, 0.625 and 0.875. The value 0.5 is
    // halfway between the second and the third, hence (20 + 30) / 2 = 25; beyond the outer centres
    // the end entries hold.
    const Model m(4, {7}, {10, 20, 30, 40}, {0, 1}, {0, 1});
    const struct {
        const char* name;
        double value;
        double score;
    } cases[] = {
        {"0 gives the first entry", 0.0, 10},
        {"first cell centre", 0.125, 10},
        {"second cell centre", 0.375, 20},
        {"between centres", 0.5, 25},
        {"last cell centre", 0.875, 40},
        {"1 gives the last entry", 1.0, 40},
        {"below 0", -3.0, 10},
        {"above 1", 7.0, 40},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LightSourceScore(Features(7, c.value), 0, m.model), c.score) << c.name;
    const Model single(1, {1}, {-2.5}, {0, 1}, {0, 1});
    for (double v : {0.0, 0.3, 0.5, 1.0})
        EXPECT_EQ(LightSourceScore(Features(1, v), 0, single.model), -2.5) << v;
}

TEST(LightSourceScore, SumsTermsSkippingIndicesOutsideTheVector) {
    SceneFeatureVector f{};
    f[0] = 1.0;
    f[1264] = 0.0;
    // Two table entries a term: index 1 reads f[0] = 1.0 and gives 2, index 1,265 reads f[1264] =
    // 0.0 and gives 10. The entries of the last two terms are far larger, so using either would
    // show in the sum.
    const Model m(2, {1, 1265, 1266, 0}, {1, 2, 10, 20, 100, 200, 1000, 2000}, {0, 1}, {0, 1});
    EXPECT_EQ(LightSourceScore(f, 0, m.model), 2 + 10) << "indices 1,266 and 0 are skipped";
    EXPECT_EQ(LightSourceScore(f, -1, m.model), -10000.0) << "a black image is not evaluated";
    const Model none(1, {}, {}, {0, 1}, {0, 1});
    EXPECT_EQ(LightSourceScore(f, 0, none.model), 0.0);
}

TEST(ConfidenceCurveValue, IsLinearInsideAndConstantBeyondTheEnds) {
    const double x[] = {-2.0, 0.0, 4.0, 12.0};
    const double y[] = {0.25, 0.5, 1.0, 0.0};
    const struct {
        const char* name;
        double score;
        double value;
    } cases[] = {
        {"at x[0]", -2.0, 0.25},
        {"below", -50.0, 0.25},
        {"inner abscissa", 0.0, 0.5},
        {"inside a segment", 2.0, 0.75},
        {"at x[n-1]", 12.0, 0.0},
        {"above", 1e9, 0.0},
        {"black-image score", -10000.0, 0.25},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ConfidenceCurveValue(c.score, x, y, 4), c.value) << c.name;
    // Halfway along the narrow segment interpolation would give 4.0; the left ordinate is expected
    // instead.
    const double narrowX[] = {0.0, 1e-17, 1.0};
    const double narrowY[] = {3.0, 5.0, 7.0};
    EXPECT_EQ(ConfidenceCurveValue(5e-18, narrowX, narrowY, 3), 3.0)
        << "a segment too narrow to divide by";
}

TEST(DscConfidences, AreOneRoutineOverTwoModels) {
    const Model m(2, {3}, {0.0, 1.0}, {-1.0, 1.0}, {0.0, 1.0});
    const SceneFeatureVector f = Features(3, 0.5);  // score 0.5
    double tungsten = -1, sunlight = -1;
    EXPECT_EQ(DscTungstenConfidence(f, 0, m.model, m.x.data(), m.y.data(), 2, &tungsten), 0);
    EXPECT_EQ(DscSunlightConfidence(f, 0, m.model, m.x.data(), m.y.data(), 2, &sunlight), 0);
    // Score 0.5 lies three quarters of the way from -1 to 1.
    EXPECT_DOUBLE_EQ(tungsten, 0.75);
    EXPECT_EQ(sunlight, tungsten);
    EXPECT_EQ(DscTungstenConfidence(f, -1, m.model, m.x.data(), m.y.data(), 2, &tungsten), 0);
    EXPECT_EQ(tungsten, 0.0) << "status -1: y[0]";
    const Model none(1, {}, {}, {-10000, 10000}, {0.0, 1.0});
    EXPECT_EQ(DscSunlightConfidence(f, 0, none.model, none.x.data(), none.y.data(), 2, &sunlight),
              0);
    EXPECT_EQ(sunlight, 0.5) << "no terms: the curve at 0.0";
}

TEST(CheckLightSourceModel, RefusesModelsTheConfidenceCannotEvaluate) {
    const struct {
        const char* name;
        void (*edit)(LightSourceModel&);
        int result;
    } cases[] = {
        {"good", [](LightSourceModel&) {}, 0},
        {"no terms",
         [](LightSourceModel& m) {
             m.termCount = 0;
             m.tableLength = 0;
         },
         0},
        {"negative term count", [](LightSourceModel& m) { m.termCount = -1; }, 3},
        {"term count above the cap",
         [](LightSourceModel& m) { m.termCount = kLightSourceTermCap + 1; }, 3},
        {"table length 0 with terms", [](LightSourceModel& m) { m.tableLength = 0; }, 3},
        {"no tables", [](LightSourceModel& m) { m.tables = nullptr; }, 3},
        {"feature index 0", [](LightSourceModel& m) { m.featureIndex[1] = 0; }, 3},
        {"feature index 1,266", [](LightSourceModel& m) { m.featureIndex[0] = 1266; }, 3},
        {"one curve point", [](LightSourceModel& m) { m.curvePoints = 1; }, 3},
        {"equal abscissae", [](LightSourceModel& m) { m.curveX[2] = m.curveX[1]; }, 3},
        {"no curve", [](LightSourceModel& m) { m.curveY = nullptr; }, 3},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because some edits write through the model's pointers into its
        // arrays. Indices 1 and 1,265 are the two ends of the accepted range.
        Model m(2, {1, 1265}, {0, 0, 0, 0}, {-1, 0, 1}, {0, 0, 0});
        c.edit(m.model);
        EXPECT_EQ(CheckLightSourceModel(m.model), c.result) << c.name;
    }
}

}  // namespace
}  // namespace qoro
