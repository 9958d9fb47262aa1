// qel-train-detectors --model features-c: a quick run is written in the container, read back
// through the library's loader with every class of every tilt at its count, and measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face/feature_models.h"
#include "models/model_file.h"
#include "train/train_tool.h"

namespace irisweep::train {
namespace {

TEST(TrainFeaturesC, AQuickRunIsWrittenReadBackAndMeasured) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "qel-train-features-c";
    std::filesystem::remove_all(folder);
    std::ostringstream out, err;
    const std::vector<std::string> args{"--model", "features-c",    "--seed", "4",
                                        "--out",   folder.string(), "--quick"};
    ASSERT_EQ(TrainDetectorsMain(args, out, err), 0) << err.str();

    std::string reason;
    const auto file = QelModelFile::Load(folder / kFeatureModelFileName, &reason);
    ASSERT_TRUE(file) << reason;
    for (int i = 0; i < kFrontalFeatureClasses; ++i) {
        const std::string name = "frontal" + std::to_string(10 + i);
        const ModelTable* luts = file->Find(name + ".luts");
        ASSERT_NE(luts, nullptr) << name;
        EXPECT_EQ(luts->count, 128u * kFeatureCountsFrontal[i]);
    }
    for (const char* prefix : {"minus45_", "plus45_"})
        for (int i = 0; i < kProfileFeatureClasses; ++i) {
            const std::string name = prefix + std::to_string(31 + i);
            const ModelTable* luts = file->Find(name + ".luts");
            ASSERT_NE(luts, nullptr) << name;
            const std::int32_t* counts =
                prefix[0] == 'm' ? kFeatureCountsMinus45 : kFeatureCounts45;
            EXPECT_EQ(luts->count, 128u * counts[i]) << name;
        }
    FeatureModels loaded;
    LoadFeatureModels(folder, &loaded);
    EXPECT_TRUE(loaded.set.present);
    ASSERT_NE(loaded.maps.frontal, nullptr);
    // The own map of class 10 holds the corner's cell (patch (83, 70) -> cell (41, 35)).
    EXPECT_GT(loaded.maps.frontal[35 * 100 + 41], 0);
    EXPECT_EQ(loaded.maps.frontal[0], 0);
    // A half profile's own map of class 31 holds the inner corner of the eye on the left, read
    // 20 pixels lower: tilt 45 puts it near patch (85, 50), tilt -45 near (82, 50).
    ASSERT_NE(loaded.maps.plus45, nullptr);
    ASSERT_NE(loaded.maps.minus45, nullptr);
    EXPECT_GT(loaded.maps.plus45[35 * 100 + 42], 0);
    EXPECT_GT(loaded.maps.minus45[35 * 100 + 41], 0);
    EXPECT_EQ(loaded.maps.plus45[0], 0);

    std::ifstream report(folder / "REPORT.md");
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("## features-c, seed 4 (quick)"), std::string::npos);
    EXPECT_NE(out.str().find("eye corners within 3 px"), std::string::npos);
    EXPECT_NE(out.str().find("Tilt 45, held-out rendered half profiles"), std::string::npos);
}

}  // namespace
}  // namespace irisweep::train
