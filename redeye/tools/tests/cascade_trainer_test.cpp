// The trainer's building blocks in the detector's arithmetic: bins through the detector's evaluation,
// quarter turns that give the same bins on turned pictures, the score bound of the scale, and
// set B tables that the loader refuses when a count is off.
#include "train/cascade_trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/set_b_model.h"

namespace irisweep::train {
namespace {

std::vector<std::uint8_t> RenderedTile(std::uint64_t seed, double angle) {
    const render::FaceSpec face{24, 24, 12, angle, -1, 0};
    return render::GreyOf(render::RenderPicture(seed, kTileSide, kTileSide, {&face, 1}));
}

std::vector<std::uint8_t> RenderedBackground(std::uint64_t seed) {
    return render::GreyOf(render::RenderPicture(seed, kTileSide, kTileSide, {}));
}

// Fills both mosaics (of one capacity) with faces and backgrounds from seeds upwards.
void FillSamples(std::uint64_t seed, SampleMosaic* faces, SampleMosaic* backgrounds) {
    for (std::uint64_t s = seed; faces->Add(RenderedTile(s, 0).data()); ++s)
        backgrounds->Add(RenderedBackground(s + 1000).data());
}

TEST(CascadeTrainer, TurnedFeaturesOnTurnedTilesGiveTheSameBinsOfEveryType) {
    SampleMosaic upright(4), turned(4);
    for (std::uint64_t s = 0; s < 4; ++s) {
        const auto tile = RenderedTile(s + 1, 0);
        upright.Add(tile.data());
        turned.Add(TurnTile(tile).data());
    }
    for (std::uint8_t type = 0; type < 4; ++type)
        for (std::uint8_t level = 0; level < 3; ++level) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " level " << int(level));
            const std::uint8_t side = static_cast<std::uint8_t>(kWindowSide >> level);
            Feature f{type,
                      {1, 2, std::uint8_t(side - 2), 3, 4, std::uint8_t(side - 3), 2, 1,
                       std::uint8_t(side / 2), std::uint8_t(side / 2), 3, 3, level}};
            const auto bins = FeatureBins(upright, f);
            ASSERT_EQ(bins.size(), 4u);
            EXPECT_EQ(FeatureBins(turned, TurnFeature(f, 1)), bins);
            // Four quarter turns give the feature back.
            const Feature back = TurnFeature(f, 4);
            EXPECT_EQ(back.record, f.record);
            EXPECT_EQ(back.type, f.type);
        }
}

TEST(CascadeTrainer, TheDetectorRefusesAnUnknownFeatureTypeAndTheBinsSayNothing) {
    SampleMosaic samples(1);
    samples.Add(RenderedTile(3, 0).data());
    EXPECT_TRUE(FeatureBins(samples, Feature{4, {}}).empty());
}

TEST(CascadeTrainer, TrainingSeparatesItsSamplesAndASeedGivesTheSameCascade) {
    SampleMosaic faces(24), backgrounds(24);
    FillSamples(100, &faces, &backgrounds);
    const BoostSettings settings{8, 32, ScaleFor(8), 9};
    const TrainedCascade a = TrainCascade(faces, backgrounds, settings, nullptr);
    const TrainedCascade b = TrainCascade(faces, backgrounds, settings, nullptr);
    ASSERT_FALSE(a.features.empty());
    ASSERT_EQ(a.features.size(), b.features.size());
    for (std::size_t f = 0; f < a.features.size(); ++f) {
        EXPECT_EQ(a.features[f].record, b.features[f].record);
        EXPECT_EQ(a.luts[f], b.luts[f]);
        EXPECT_EQ(a.thresholds[f], b.thresholds[f]);
        // The lenient threshold never lies above the strict one.
        EXPECT_LE(a.thresholds[f][0], a.thresholds[f][1]);
    }
    // On its own samples the cascade (scored as the detector scores) keeps most faces and
    // almost no background past its thresholds.
    auto survivors = [&](const SampleMosaic& samples) {
        std::vector<std::int32_t> score(samples.count(), 0);
        std::vector<bool> in(samples.count(), true);
        for (std::size_t f = 0; f < a.features.size(); ++f) {
            const auto bins = FeatureBins(samples, a.features[f]);
            for (std::int32_t i = 0; i < samples.count(); ++i) {
                score[i] += a.luts[f][bins[i]];
                if (score[i] < a.thresholds[f][1]) in[i] = false;
            }
        }
        return std::count(in.begin(), in.end(), true);
    };
    // 0.5 % of 24 faces is none, whatever the cascade's length: every face is still in.
    EXPECT_EQ(survivors(faces), 24);
    EXPECT_LE(survivors(backgrounds), 2);
}

TEST(CascadeTrainer, MiningKeepsTheWindowsThePartialCascadePassesWithTheirDetectorScores) {
    SampleMosaic faces(16), backgrounds(16);
    FillSamples(300, &faces, &backgrounds);
    const TrainedCascade partial =
        TrainCascade(faces, backgrounds, {3, 24, ScaleFor(3), 4}, nullptr);
    ASSERT_FALSE(partial.features.empty());
    // A source of faces and backgrounds in turn: the faces are what a partial cascade lets by.
    std::uint64_t drawn = 0;
    const NegativeSource source = [&] {
        ++drawn;
        return drawn % 2
                   ? RenderedTile(500 + drawn, 0)
                   : render::GreyOf(render::RenderPicture(600 + drawn, kTileSide, kTileSide, {}));
    };
    std::vector<std::int32_t> scores;
    const SampleMosaic mined = MineNegatives(partial, source, 10, 24, &scores);
    EXPECT_EQ(drawn, 24u);
    ASSERT_EQ(mined.count(), static_cast<std::int32_t>(scores.size()));
    EXPECT_GE(mined.count(), 3);  // faces, mostly: twelve were drawn
    EXPECT_LE(mined.count(), 10);
    std::vector<std::int32_t> rescored(mined.count(), 0);
    for (std::size_t f = 0; f < partial.features.size(); ++f) {
        const auto bins = FeatureBins(mined, partial.features[f]);
        for (std::int32_t i = 0; i < mined.count(); ++i) {
            rescored[i] += partial.luts[f][bins[i]];
            EXPECT_GE(rescored[i], partial.thresholds[f][1]);
        }
    }
    EXPECT_EQ(rescored, scores);
}

TEST(CascadeTrainer, TheScaleKeepsEveryRunningScoreInsideInt16) {
    for (const std::int32_t n : {1, 12, 50, 376, 1056, 2560}) {
        const std::int32_t s = ScaleFor(n);
        EXPECT_GE(s, 1) << n;
        EXPECT_LE(4 * s, 127) << n;
        EXPECT_LE(std::int64_t{4} * s * n, 32767) << n;
    }
}

TEST(SetBModel, TheLoaderTakesTheBuiltTablesAndRefusesAnyCountOff) {
    TrainedCascade one;
    one.features.push_back(NeutralFeature());
    one.luts.push_back({});
    one.thresholds.push_back({-5, -3});
    std::string error;
    const auto tables = BuildSetBTables({{one}, {one}}, &error);
    ASSERT_TRUE(tables) << error;
    const auto folder = std::filesystem::path(testing::TempDir()) / "qel-set-b-counts";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteSetB(folder, *tables, &error)) << error;
    FaceDetectorModelFront model;
    EXPECT_TRUE(LoadSetB(folder, &model));
    EXPECT_EQ(model.directionCount, 28);
    EXPECT_EQ(model.direction[3].thresholds[1], -3);
    EXPECT_EQ(model.direction[1].thresholds[0], INT16_MAX);  // group 1 closed

    for (const char* name : {"group0.luts", "verify03.records"}) {
        SCOPED_TRACE(name);
        auto damaged = *tables;
        for (auto& table : damaged)
            if (table.name == name)
                table.bytes.resize(table.bytes.size() - ModelElementSize(table.type));
        ASSERT_TRUE(WriteSetB(folder, damaged, &error)) << error;
        EXPECT_FALSE(LoadSetB(folder, &model));
        EXPECT_EQ(model.directionCount, 0);
    }
    SetIrisweepModels(nullptr);

    TrainedCascade tooLong = one;
    tooLong.features.resize(377);
    tooLong.luts.resize(377);
    tooLong.thresholds.resize(377);
    EXPECT_FALSE(BuildSetBTables({{one}, {tooLong}}, &error));
    EXPECT_NE(error.find("group 0"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace irisweep::train
