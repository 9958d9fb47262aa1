/*
 * Checks loading by kind, the cleanup after a failed allocation and the answer without model data.
 * The fixture installs made-up tables in the real shapes, with marks that show which kind and
 * which feature a copied word came from. Installed models are global to the process, so each test
 * takes its own away again at the end.
 */
#include "support/boosted_classifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "models/irisweep_models.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Every kind's tables, each feature's first field and table row marking the feature.
class InstalledClassifiers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t k = 0; k < kClassifierShapes.size(); ++k) {
            const auto n = static_cast<std::size_t>(kClassifierShapes[k].features);
            const auto bins = static_cast<std::size_t>(kClassifierShapes[k].bins);
            features_[k].assign(n * 10, 0);
            luts_[k].assign(n * bins, 0);
            for (std::size_t f = 0; f < n; ++f) {
                // The kind goes into each record's first field and the feature number into the
                // last bin of each row, so a wrong kind or a short copy shows at the far end of
                // the arrays.
                features_[k][f * 10] = static_cast<std::int16_t>(k);
                luts_[k][f * bins + bins - 1] = static_cast<std::int16_t>(f);
            }
            models_.classifier[k] = {features_[k].data(), luts_[k].data()};
        }
        SetIrisweepModels(&models_);
    }
    // The installed tables point into this fixture's vectors, so they are withdrawn before the
    // vectors are destroyed.
    void TearDown() override { SetIrisweepModels(nullptr); }

    IrisweepModels models_{};
    std::vector<std::int16_t> features_[5], luts_[5];
};

TEST_F(InstalledClassifiers, KindsTakeTheirShapesAndAnyOtherValueIsKindFour) {
    struct Case {
        std::int32_t kind;
        std::uint16_t features, bins;
        float normaliser;
        std::int16_t source;
    };
    const Case cases[] = {{0, 1117, 64, 31.086687f, 0}, {1, 797, 64, 40.067726f, 1},
                          {2, 3, 64, 6853.5117f, 2},    {3, 339, 64, 63.885704f, 3},
                          {4, 800, 256, 40.649147f, 4}, {9, 800, 256, 40.649147f, 4},
                          {-1, 800, 256, 40.649147f, 4}};
    for (const Case& c : cases) {
        BoostedClassifier* classifier = LoadBoostedClassifier(c.kind);
        ASSERT_NE(classifier, nullptr) << c.kind;
        EXPECT_EQ(classifier->featureCount, c.features) << c.kind;
        EXPECT_EQ(classifier->bins, c.bins) << c.kind;
        EXPECT_EQ(classifier->normaliser, c.normaliser) << c.kind;
        // Reads the last record and then the very last table word: for kind 2, word 3 x 64 - 1 =
        // 191 must hold feature number 2.
        EXPECT_EQ(classifier->features[(c.features - 1) * 10], c.source) << c.kind;
        EXPECT_EQ(classifier->lut[c.features * c.bins - 1], c.features - 1) << c.kind;
        // Private copies: the model data stays as it was.
        EXPECT_NE(classifier->lut, luts_[c.source].data());
        FreeBoostedClassifier(classifier);
    }
}

TEST_F(InstalledClassifiers, AFailedCopyFreesEverything) {
    const long live = DetectLiveAllocations();
    // A load makes three requests: the struct, the feature copy and the table copy. With the
    // second failing, the third still succeeds and has to be freed as well.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        DetectFailAllocationAfter(failAt);
        EXPECT_EQ(LoadBoostedClassifier(2), nullptr) << failAt;
        DetectFailAllocationAfter(0);
        EXPECT_EQ(DetectLiveAllocations(), live) << failAt;
    }
}

TEST(LoadBoostedClassifier, WithoutModelDataThereIsNoClassifier) {
    const IrisweepModels empty{};
    SetIrisweepModels(&empty);
    EXPECT_EQ(LoadBoostedClassifier(0), nullptr);
    // The models are a local of this test, so they must not stay installed after it returns.
    SetIrisweepModels(nullptr);
}

}  // namespace
}  // namespace irisweep
