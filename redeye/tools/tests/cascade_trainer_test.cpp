// The trainer's building blocks in the detector's arithmetic: bins through the detector's
// evaluation, quarter turns that give the same bins on turned pictures, the score bound of the
// scale, and set B tables that the loader refuses when a count is off.
#include "train/cascade_trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "face/detector_b.h"
#include "face/face_pyramid.h"
#include "face/local_contrast.h"
#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/set_a_model.h"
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

// Three weak learners trained on faces and backgrounds filled into the two mosaics of 16.
TrainedCascade PartialCascade(SampleMosaic* faces, SampleMosaic* backgrounds) {
    FillSamples(300, faces, backgrounds);
    return TrainCascade(*faces, *backgrounds, {3, 24, ScaleFor(3), 4}, nullptr);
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

// A feature of every type and level whose points reach both edges of its window.
std::vector<Feature> FeaturesOfEveryKind() {
    std::vector<Feature> out;
    for (std::uint8_t type = 0; type < 4; ++type)
        for (std::uint8_t level = 0; level < 3; ++level) {
            const std::uint8_t side = static_cast<std::uint8_t>(kWindowSide >> level);
            out.push_back({type,
                           {1, 2, std::uint8_t(side - 2), 3, 4, std::uint8_t(side - 3), 2, 1,
                            std::uint8_t(side / 2), std::uint8_t(side / 2), 3, 3, level}});
        }
    return out;
}

TEST(CascadeTrainer, EveryDerivedDirectionReadsItsFacesAsTheBaseReadsItsOwnInBothArithmetics) {
    for (const Arithmetic arithmetic : {Arithmetic::kFront, Arithmetic::kRedEye}) {
        std::vector<std::vector<std::uint8_t>> tiles;
        for (std::uint64_t s = 0; s < 3; ++s) tiles.push_back(RenderedTile(s + 40, 30));
        SampleMosaic base(3, arithmetic);
        for (const auto& t : tiles) base.Add(t.data());
        for (const bool mirror : {false, true})
            for (int quarters = 0; quarters < 4; ++quarters) {
                const Derivation v{mirror, quarters};
                SampleMosaic derived(3, arithmetic);
                for (const auto& t : tiles) derived.Add(DeriveTile(t, v).data());
                for (const Feature& f : FeaturesOfEveryKind()) {
                    SCOPED_TRACE(testing::Message()
                                 << "mirror " << mirror << " quarters " << quarters << " type "
                                 << int(f.type) << " level " << int(f.record[12]));
                    const auto bins = FeatureBins(base, f);
                    ASSERT_EQ(bins.size(), 3u);
                    EXPECT_EQ(FeatureBins(derived, DeriveFeature(f, v)), bins);
                }
            }
    }
    // Set B's 60 degrees is its 30 mirrored and turned once, its 330 the mirror alone.
    EXPECT_TRUE(SetBDerivation(2).mirror);
    EXPECT_EQ(SetBDerivation(2).quarters, 1);
    EXPECT_EQ(SetBDerivation(11).quarters, 0);
    EXPECT_EQ(BaseDirection(FaceSetShapeB(), SetBDerivation, 2), 12);
    EXPECT_EQ(BaseDirection(FaceSetShapeA(), SetADerivation, 1), 1);
}

// Every direction of set A is its group's base seen through its derivation: a mirror negates the
// angle and the tilt, a quarter turn adds 90 degrees.
TEST(SetAModel, EveryDirectionIsItsGroupsBaseMirroredAndTurnedToItsAngleAndTilt) {
    const FaceSetShape& shape = FaceSetShapeA();
    for (int d = 0; d < shape.directions; ++d) {
        SCOPED_TRACE(d);
        const int base = BaseDirection(shape, SetADerivation, shape.group[d]);
        ASSERT_GE(base, 0);
        const Derivation v = SetADerivation(d);
        const int baseAngle = kRotationAngles[base % 12], baseTilt = kTiltValues[base / 12];
        const int angle = ((v.mirror ? -baseAngle : baseAngle) + 90 * v.quarters + 720) % 360;
        EXPECT_EQ(angle, kRotationAngles[d % 12]);
        EXPECT_EQ(v.mirror ? -baseTilt : baseTilt, kTiltValues[d / 12]);
        EXPECT_EQ(shape.features[d], shape.features[base]);
    }
    // The turned groups train on their positive tilt: the nose towards the picture's right.
    for (int g = 2; g < 8; ++g)
        EXPECT_GT(kTiltValues[BaseDirection(shape, SetADerivation, g) / 12], 0);
}

// Every direction of set B is its group's base mirrored and turned to its angle, its face where
// the base's centre correction mirrored and turned alike puts it (the base's faces are drawn
// there). The detector's corrections agree for all but three directions, whose corrections no
// mirror or turn of their group's base gives: the scan reports their faces off where their
// cascades find them, 1.6 pixels at 300 degrees and 12.7 and 18 pixels for classes 1 and 2 at
// 180 degrees.
TEST(SetBModel, EveryDirectionIsItsGroupsBaseTurnedWithItsFaceWhereTheCorrectionSaysButThree) {
    struct Disagreeing {
        int direction;
        int derived[2];  // where the derivation holds the face, in 1/16 pixel
    };
    constexpr Disagreeing kDisagreeing[] = {{10, {-13, 48}}, {14, {144, 0}}, {18, {-144, 0}}};
    const FaceSetShape& shape = FaceSetShapeB();
    for (int d = 0; d < shape.directions; ++d) {
        SCOPED_TRACE(d);
        const int base = BaseDirection(shape, SetBDerivation, shape.group[d]);
        ASSERT_GE(base, 0);
        const Derivation v = SetBDerivation(d);
        int angle = kFrontAngles[base], x = kFrontCentreCorrections[base][0],
            y = kFrontCentreCorrections[base][1];
        if (v.mirror) {
            angle = -angle;
            x = -x;
        }
        for (int q = 0; q < v.quarters; ++q) {  // clockwise on the screen, rows downwards
            angle += 90;
            std::swap(x, y);
            x = -x;
        }
        EXPECT_EQ((angle % 360 + 360) % 360, kFrontAngles[d]);
        const auto* off = std::find_if(std::begin(kDisagreeing), std::end(kDisagreeing),
                                       [d](const Disagreeing& o) { return o.direction == d; });
        const bool disagrees = off != std::end(kDisagreeing);
        EXPECT_EQ(x, disagrees ? off->derived[0] : kFrontCentreCorrections[d][0]);
        EXPECT_EQ(y, disagrees ? off->derived[1] : kFrontCentreCorrections[d][1]);
        if (disagrees) {
            EXPECT_TRUE(x != kFrontCentreCorrections[d][0] || y != kFrontCentreCorrections[d][1]);
        }
    }
}

TEST(CascadeTrainer, SetAsRowsOfTilesScoreAsItsDetectorScoresOneTileAlone) {
    // More than a row of tiles, so the second row's levels and offsets are used too.
    constexpr std::int32_t kCount = kMosaicColumns + 3;
    SampleMosaic redEye(kCount, Arithmetic::kRedEye), front(kCount);
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::int32_t i = 0; i < kCount; ++i) {
        tiles.push_back(i % 2 ? RenderedTile(700 + i, 0) : RenderedBackground(700 + i));
        redEye.Add(tiles.back().data());
        front.Add(tiles.back().data());
    }
    std::int8_t identity[kLutEntries];
    for (int b = 0; b < kLutEntries; ++b) identity[b] = static_cast<std::int8_t>(b);
    const std::int16_t passAll[2] = {INT16_MIN, INT16_MIN};
    bool differs = false;
    for (const Feature& f : FeaturesOfEveryKind()) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int(f.type) << " level " << int(f.record[12]));
        const auto bins = FeatureBins(redEye, f);
        ASSERT_EQ(bins.size(), std::size_t(kCount));
        differs |= bins != FeatureBins(front, f);
        for (const std::int32_t i : {0, 5, kMosaicColumns + 2}) {
            // The tile alone: its pyramid normalised as the detection normalises its levels.
            std::vector<std::uint8_t> own[3];
            LevelPyramid pyramid{};
            for (int l = 0; l < 3; ++l) {
                const std::int32_t side = kTileSide >> l;
                own[l].assign(std::size_t(side) * side, 0);
                pyramid.level[l] = {own[l].data(), side, side, 1024 >> l};
            }
            pyramid.count = 3;
            std::copy(tiles[i].begin(), tiles[i].end(), own[0].begin());
            HalveLevelPyramid(&pyramid);
            std::vector<std::int32_t> work(3 * own[0].size());
            for (int l = 0; l < 3; ++l) {
                const std::int32_t side = kTileSide >> l;
                NormaliseLocalContrast(own[l].data(), side, side, own[l].data(), 9, work.data(),
                                       work.data() + own[l].size(),
                                       work.data() + 2 * own[l].size());
            }
            const PlaneRecord levels[3] = {{own[0].data(), 48, 48, 1024},
                                           {own[1].data(), 24, 24, 512},
                                           {own[2].data(), 12, 12, 256}};
            FaceCandidate c{8, 8, 0, 0, 0, 8 * 48 + 8, 4 * 24 + 4, 2 * 12 + 2};
            CandidateSet set{&c, 1, 1};
            ASSERT_EQ(ApplyFaceHistNewMain2(levels, 0, &set, f.record.data(), passAll, identity,
                                            &f.type, 0, 0, 0),
                      0);
            ASSERT_EQ(set.count, 1);
            EXPECT_EQ(c.score, bins[i]) << "tile " << i;
        }
    }
    // Set A's type-1 and bar quantisation is not set B's: some code differs.
    EXPECT_TRUE(differs);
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

// Every sample's running score after each weak learner, as the detector sums them.
std::vector<std::vector<std::int32_t>> RunningScores(const TrainedCascade& c,
                                                     const SampleMosaic& samples) {
    std::vector<std::vector<std::int32_t>> running(c.features.size());
    std::vector<std::int32_t> score(samples.count(), 0);
    for (std::size_t f = 0; f < c.features.size(); ++f) {
        const auto bins = FeatureBins(samples, c.features[f]);
        for (std::int32_t i = 0; i < samples.count(); ++i) score[i] += c.luts[f][bins[i]];
        running[f] = score;
    }
    return running;
}

TEST(CascadeTrainer, HeldBackFacesSetTheThresholdsInsteadOfTheTrainingFaces) {
    SampleMosaic faces(24), backgrounds(24), held(24), heldBackgrounds(24);
    FillSamples(100, &faces, &backgrounds);
    FillSamples(700, &held, &heldBackgrounds);
    const TrainedCascade c = TrainCascade(faces, backgrounds, {8, 32, ScaleFor(8), 9}, nullptr,
                                          nullptr, 1, nullptr, nullptr, &held);
    ASSERT_FALSE(c.features.empty());
    // 0.5 % of 24 faces is none: after every feature both thresholds are the lowest running
    // score of the held-back faces, all of them still in.
    const auto heldScores = RunningScores(c, held);
    for (std::size_t f = 0; f < c.features.size(); ++f) {
        const std::int32_t lowest = *std::min_element(heldScores[f].begin(), heldScores[f].end());
        EXPECT_EQ(c.thresholds[f][1], lowest) << "feature " << f;
        EXPECT_EQ(c.thresholds[f][0], lowest) << "feature " << f;
    }
    // Without held-back faces (none given, or an empty set) the thresholds are the training
    // faces' own, and differ.
    SampleMosaic none(0);
    const TrainedCascade own = TrainCascade(faces, backgrounds, {8, 32, ScaleFor(8), 9}, nullptr,
                                            nullptr, 1, nullptr, nullptr, &none);
    const TrainedCascade plain = TrainCascade(faces, backgrounds, {8, 32, ScaleFor(8), 9}, nullptr);
    EXPECT_EQ(own.thresholds, plain.thresholds);
    EXPECT_NE(c.thresholds, plain.thresholds);
}

TEST(CascadeTrainer, ASpreadBudgetLosesTheHeldBackFacesALittleEachLearner) {
    SampleMosaic faces(24), backgrounds(24), held(256), heldBackgrounds(256);
    FillSamples(100, &faces, &backgrounds);
    FillSamples(700, &held, &heldBackgrounds);
    // A quarter of the 256 held-back faces may go: spread over 6 learners, a sixth of them more
    // each; unspread, as many as the scores' ties allow at the first.
    auto lostAfterEach = [&](std::int32_t spreadOver) {
        const TrainedCascade c =
            TrainCascade(faces, backgrounds, {8, 32, ScaleFor(8), 9, 0.75, 0.75, false, spreadOver},
                         nullptr, nullptr, 1, nullptr, nullptr, &held);
        const auto running = RunningScores(c, held);
        std::vector<bool> out(held.count(), false);
        std::vector<std::int32_t> lost;
        for (std::size_t f = 0; f < c.features.size(); ++f) {
            for (std::int32_t i = 0; i < held.count(); ++i)
                out[i] = out[i] || running[f][i] < c.thresholds[f][1];
            lost.push_back(static_cast<std::int32_t>(std::count(out.begin(), out.end(), true)));
        }
        return lost;
    };
    const auto spread = lostAfterEach(6), atOnce = lostAfterEach(0);
    ASSERT_GE(spread.size(), 2u);
    ASSERT_FALSE(atOnce.empty());
    for (std::size_t f = 0; f < spread.size(); ++f)
        EXPECT_LE(spread[f], 64 * std::min<std::int32_t>(f + 1, 6) / 6) << "learner " << f;
    EXPECT_GT(spread.back(), spread.front());
    EXPECT_GT(atOnce.front(), 64 / 6);
    EXPECT_LE(atOnce.back(), 64);
}

TEST(CascadeTrainer, MiningKeepsTheWindowsThePartialCascadePassesWithTheirDetectorScores) {
    SampleMosaic faces(16), backgrounds(16);
    const TrainedCascade partial = PartialCascade(&faces, &backgrounds);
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

TEST(CascadeTrainer, AMiningOfSeveralBatchesDrawsFurtherSetsOnlyWhileItHasFoundTooFew) {
    SampleMosaic faces(16), backgrounds(16);
    const TrainedCascade partial = PartialCascade(&faces, &backgrounds);
    ASSERT_FALSE(partial.features.empty());
    // Backgrounds only, but every fifth picture a face: about one in five passes.
    struct Case {
        std::int32_t want, tried, batches;
    };
    for (const Case c : {Case{10, 8, 1}, Case{10, 8, 40}, Case{3, 8, 40}}) {
        std::uint64_t drawn = 0;
        const NegativeSource source = [&] {
            ++drawn;
            return drawn % 5 == 0 ? RenderedTile(700 + drawn, 0)
                                  : render::GreyOf(render::RenderPicture(800 + drawn, kTileSide,
                                                                         kTileSide, {}));
        };
        std::vector<std::int32_t> scores;
        const SampleMosaic mined =
            MineNegatives(partial, source, c.want, c.tried, &scores, Arithmetic::kFront, c.batches);
        ASSERT_EQ(mined.count(), std::int32_t(scores.size()));
        EXPECT_EQ(drawn % std::uint64_t(c.tried), 0u) << c.batches;  // whole sets only
        if (c.batches == 1) {
            EXPECT_EQ(drawn, std::uint64_t(c.tried));
            EXPECT_LT(mined.count(), c.want);
        } else {
            // Enough sets to find all it wants, and none after that.
            EXPECT_EQ(mined.count(), c.want) << c.want;
            EXPECT_LT(drawn, std::uint64_t(c.tried * c.batches)) << c.want;
        }
    }
    // The sets after the first come from the further source when there is one.
    std::uint64_t first = 0, further = 0;
    const NegativeSource plain = [&] {
        ++first;
        return render::GreyOf(render::RenderPicture(900 + first, kTileSide, kTileSide, {}));
    };
    const NegativeSource faceTiles = [&] { return RenderedTile(950 + ++further, 0); };
    std::vector<std::int32_t> scores;
    const SampleMosaic mined = MineNegatives(partial, plain, 6, 8, &scores, Arithmetic::kFront,
                                             40, faceTiles);
    EXPECT_EQ(first, 8u);
    EXPECT_GT(further, 0u);
    EXPECT_EQ(further % 8, 0u);
    EXPECT_EQ(mined.count(), 6);
}

// Pictures drawn from a counter: faces every third, backgrounds else; the drawing deferred.
NegativeSource CountedPictures(std::uint64_t first) {
    auto next = std::make_shared<std::uint64_t>(first);
    return DeferredPictures{[next]() -> std::function<std::vector<std::uint8_t>()> {
        const std::uint64_t seed = (*next)++;
        return [seed] {
            return seed % 3 == 0 ? RenderedTile(seed, 0) : RenderedBackground(seed);
        };
    }};
}

TEST(CascadeTrainer, APoolGivesItsPassingPicturesInOrderOnceAndDropsWhatTheCascadeRejects) {
    SampleMosaic faces(16), backgrounds(16);
    const TrainedCascade partial = PartialCascade(&faces, &backgrounds);
    ASSERT_FALSE(partial.features.empty());
    // The pool's pictures, and the same ones mined from a plain source: what passes, in order.
    std::vector<std::string> heard;
    const NegativePool pool(CountedPictures(40), 60,
                            [&](const std::string& line) { heard.push_back(line); });
    ASSERT_EQ(pool.count(), 60);
    EXPECT_EQ(heard.back(), "drew 60 of 60 pictures of the minings' pool");
    std::vector<std::int32_t> passing;
    MineNegatives(partial, [inner = CountedPictures(40)] { return inner(); }, 60, 60, &passing);
    ASSERT_GT(passing.size(), 4u);

    PoolMining mining(pool);
    EXPECT_EQ(mining.left(), 60);
    std::vector<std::int32_t> first, rest, again;
    const SampleMosaic taken = mining.Mine(partial, 3, Arithmetic::kFront, &first);
    EXPECT_EQ(taken.count(), 3);
    // Taken or rejected, none is still in but the passing ones not taken.
    EXPECT_EQ(mining.left(), static_cast<std::int32_t>(passing.size()) - 3);
    SetTrainingThreads(3);
    const SampleMosaic others = mining.Mine(partial, 60, Arithmetic::kFront, &rest);
    SetTrainingThreads(1);
    EXPECT_EQ(others.count(), static_cast<std::int32_t>(rest.size()));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, passing);
    EXPECT_EQ(mining.left(), 0);
    EXPECT_EQ(mining.Mine(partial, 60, Arithmetic::kFront, &again).count(), 0);
    EXPECT_TRUE(again.empty());
}

TEST(CascadeTrainer, ParallelPartsCoverEveryIndexOnceAndANestedCallRunsInItsPart) {
    SetTrainingThreads(4);
    for (const std::int32_t n : {0, 1, 3, 10, 1001}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        std::atomic<int> nestedParts{0};
        ParallelFor(n, [&](std::int32_t begin, std::int32_t end) {
            for (std::int32_t i = begin; i < end; ++i) ++seen[i];
            ParallelFor(5, [&](std::int32_t b, std::int32_t e) {
                EXPECT_EQ(b, 0);
                EXPECT_EQ(e, 5);
                ++nestedParts;
            });
        });
        for (std::int32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << n << " " << i;
        EXPECT_EQ(nestedParts, std::min(n, 4)) << n;
    }
    SetTrainingThreads(1);
}

TEST(CascadeTrainer, SamplesAddedTogetherOrCopiedFromAnotherMosaicGiveTheBinsOfAddedOnes) {
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::uint64_t s = 0; s < 70; ++s)  // more than a row of the mosaic
        tiles.push_back(s % 2 ? RenderedTile(s + 1, 0) : RenderedBackground(s + 1));
    SampleMosaic one(70), together(70), copied(70);
    for (const auto& tile : tiles) one.Add(tile.data());
    SetTrainingThreads(3);
    EXPECT_EQ(together.AddAll(tiles), 70);
    SetTrainingThreads(1);
    for (std::int32_t i = 69; i >= 0; --i) copied.AddFrom(one, i);  // in reverse
    SampleMosaic full(2), whole(70);
    EXPECT_EQ(full.AddAll(tiles), 2);  // as many as fit
    EXPECT_FALSE(full.AddFrom(one, 0));
    EXPECT_EQ(full.AddAllFrom(one), 0);
    EXPECT_EQ(whole.AddAllFrom(one), 70);
    for (std::uint8_t level = 0; level < 3; ++level) {
        const Feature f{1, {1, 1, 5, 3, 2, 6, 4, 4, 3, 2, 6, 5, level}};
        const auto bins = FeatureBins(one, f);
        ASSERT_EQ(bins.size(), 70u);
        EXPECT_EQ(FeatureBins(together, f), bins) << int(level);
        EXPECT_EQ(FeatureBins(whole, f), bins) << int(level);
        auto reversed = FeatureBins(copied, f);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(reversed, bins) << int(level);
    }
}

TEST(CascadeTrainer, TheThreadsChangeNeitherTheMinedWindowsNorTheCascade) {
    SampleMosaic faces(16), backgrounds(16);
    const TrainedCascade partial = PartialCascade(&faces, &backgrounds);
    ASSERT_FALSE(partial.features.empty());
    // A deferred source gives the pictures a plain one gives, on any number of threads.
    const NegativeSource deferred = CountedPictures(1);
    const NegativeSource plain = [inner = CountedPictures(1)] { return inner(); };
    std::vector<std::int32_t> plainScores;
    const SampleMosaic plainMined = MineNegatives(partial, plain, 20, 48, &plainScores);
    ASSERT_GT(plainMined.count(), 2);
    SetTrainingThreads(3);
    std::vector<std::int32_t> scores;
    const SampleMosaic mined = MineNegatives(partial, deferred, 20, 48, &scores);
    EXPECT_EQ(scores, plainScores);
    EXPECT_EQ(FeatureBins(mined, partial.features[0]), FeatureBins(plainMined, partial.features[0]));

    // Whole trainings with minings that keep their survivors: the same cascade and the same
    // progress on one thread and on three.
    struct Run {
        TrainedCascade cascade;
        std::string lines;
    };
    const NegativePool pool(CountedPictures(9000), 200);
    auto train = [&](unsigned threads, const NegativePool* from) {
        SetTrainingThreads(threads);
        Run run;
        BoostSettings settings{10, 24, ScaleFor(10), 7};
        settings.keepSurvivors = true;
        run.cascade = TrainCascade(
            faces, backgrounds, settings, [&](const std::string& line) { run.lines += line + "\n"; },
            CountedPictures(5000), 3, nullptr, from);
        return run;
    };
    for (const NegativePool* from : {static_cast<const NegativePool*>(nullptr), &pool}) {
        const Run a = train(1, from), b = train(3, from);
        SetTrainingThreads(1);
        EXPECT_NE(a.lines.find("re-mined"), std::string::npos) << a.lines;
        EXPECT_NE(a.lines.find("still in beside them"), std::string::npos) << a.lines;
        EXPECT_EQ(a.lines.find("from the pool") != std::string::npos, from != nullptr) << a.lines;
        EXPECT_EQ(a.lines, b.lines);
        ASSERT_EQ(a.cascade.features.size(), b.cascade.features.size());
        for (std::size_t f = 0; f < a.cascade.features.size(); ++f) {
            EXPECT_EQ(a.cascade.features[f].record, b.cascade.features[f].record);
            EXPECT_EQ(a.cascade.luts[f], b.cascade.luts[f]);
            EXPECT_EQ(a.cascade.thresholds[f], b.cascade.thresholds[f]);
        }
    }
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
    const auto tables = BuildSetBTables({{one}, {one}, {}}, &error);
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
    EXPECT_FALSE(BuildSetBTables({{one}, {tooLong}, {}}, &error));
    EXPECT_NE(error.find("group 0"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

TEST(SetAModel, TheLoaderTakesTheBuiltTablesOfEveryGroupTurnedAndMirrored) {
    TrainedCascade one;
    one.features.push_back({1, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}});
    one.luts.push_back({});
    one.thresholds.push_back({-5, -3});
    const std::vector<TrainedCascade> groups(8, one);
    SetBCascades cascades{groups, groups, one};
    std::string error;
    const auto tables = BuildFaceSetTables(FaceSetShapeA(), SetADerivation, cascades, &error);
    ASSERT_TRUE(tables) << error;
    const auto folder = std::filesystem::path(testing::TempDir()) / "qel-set-a-counts";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteModel(folder, kSetAFileName, *tables, &error)) << error;
    FaceDetectorModel model;
    ASSERT_TRUE(LoadSetA(folder, &model));
    EXPECT_EQ(model.directionCount, 60);
    EXPECT_EQ(model.first.tableSize, 50);
    EXPECT_EQ(model.first.fullEnd, 30);
    EXPECT_EQ(model.first.records[0], 3);
    EXPECT_EQ(model.direction[59].tableSize, 1018);
    // Every group is open: its trained threshold, not the closed one.
    for (int d = 0; d < 60; ++d) {
        EXPECT_EQ(model.direction[d].thresholds[1], -3) << d;
        EXPECT_EQ(model.verify[d].thresholds[1], -3) << d;
    }
    struct Case {
        const char* name;
        int direction;
        Derivation derivation;
    };
    const Case cases[] = {
        {"60 degrees: 30 mirrored and turned once", 2, {true, 1}},
        {"profile at 90 degrees: the base turned once", 15, {false, 1}},
        {"the other profile upright: the mirror", 24, {true, 0}},
        {"the other profile at 30: group 4's 60 mirrored and turned", 25, {true, 1}},
        {"half profile at 330, other tilt: group 6's 30 mirrored", 59, {true, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Feature derived = DeriveFeature(one.features[0], c.derivation);
        EXPECT_TRUE(std::equal(derived.record.begin(), derived.record.end(),
                               model.direction[c.direction].records));
        EXPECT_TRUE(std::equal(derived.record.begin(), derived.record.end(),
                               model.verify[c.direction].records));
    }

    auto damaged = *tables;
    for (auto& table : damaged)
        if (table.name == "first.luts") table.bytes.pop_back();
    ASSERT_TRUE(WriteModel(folder, kSetAFileName, damaged, &error)) << error;
    EXPECT_FALSE(LoadSetA(folder, &model));
    EXPECT_EQ(model.directionCount, 0);
    SetIrisweepModels(nullptr);
    std::filesystem::remove_all(folder);
}

TEST(SetAModel, RaisingACascadeShiftsEveryScoreWhereTheTablesAllowIt) {
    TrainedCascade c;
    for (int f = 0; f < 3; ++f) {
        c.features.push_back(NeutralFeature());
        std::array<std::int8_t, kLutEntries> lut{};
        lut[0] = 120;  // room for 7
        lut[1] = -20;
        c.luts.push_back(lut);
        c.thresholds.push_back({static_cast<std::int16_t>(-10 * f), 5});
    }
    RaiseCascadeScores(&c, 10);
    EXPECT_EQ(c.luts[0][0], 127);
    EXPECT_EQ(c.luts[0][1], -13);
    EXPECT_EQ(c.luts[1][0], 123);
    EXPECT_EQ(c.luts[2][0], 120);
    EXPECT_EQ(c.thresholds[0][1], 12);
    EXPECT_EQ(c.thresholds[1][1], 15);
    EXPECT_EQ(c.thresholds[2][0], -10);
}

// Scores moved down over the first features and back up after them: the running scores between
// are lower by the amount, every sample passes or fails each threshold as before, and the final
// scores are the same; a cascade too short for the move back gets rows that change nothing else.
TEST(SetAModel, MovingTheFirstSegmentsScoresKeepsEveryDecisionAndTheFinalScore) {
    TrainedCascade c;
    render::RenderRandom rng(3);
    for (int f = 0; f < 3; ++f) {
        c.features.push_back(NeutralFeature());
        std::array<std::int8_t, kLutEntries> lut{};
        for (std::int8_t& v : lut) v = static_cast<std::int8_t>(rng.Below(81) - 40);
        c.luts.push_back(lut);
        c.thresholds.push_back(
            {static_cast<std::int16_t>(-90 - 10 * f), static_cast<std::int16_t>(-60 + 20 * f)});
    }
    std::vector<std::array<std::uint8_t, 8>> samples(40);
    for (auto& bins : samples)
        for (std::uint8_t& b : bins) b = static_cast<std::uint8_t>(rng.Below(kLutEntries));
    // Running scores, and for each feature whether the sample passed both thresholds.
    auto run = [&](const TrainedCascade& cascade, const std::array<std::uint8_t, 8>& bins) {
        std::vector<std::int32_t> out;
        std::int32_t score = 0;
        for (std::size_t f = 0; f < cascade.features.size(); ++f) {
            score += cascade.luts[f][bins[f]];
            out.push_back(score);
            for (const std::int16_t t : cascade.thresholds[f]) out.push_back(score >= t);
        }
        return out;
    };
    TrainedCascade moved = c;
    ShiftCascadeScores(&moved, 0, -150);
    ShiftCascadeScores(&moved, 5, 150);
    ASSERT_EQ(moved.features.size(), 7u);  // two rows more to carry 150 back
    EXPECT_EQ(moved.thresholds[6][1], INT16_MIN);
    for (const auto& bins : samples) {
        const auto before = run(c, bins), after = run(moved, bins);
        // Two rows carry the 150 down: from the second on, the scores are 150 lower.
        EXPECT_EQ(after[3 * 1] + 150, before[3 * 1]);
        EXPECT_EQ(after[3 * 2] + 150, before[3 * 2]);
        for (std::size_t f = 0; f < 3; ++f) {
            EXPECT_EQ(after[3 * f + 1], before[3 * f + 1]);
            EXPECT_EQ(after[3 * f + 2], before[3 * f + 2]);
        }
        EXPECT_EQ(after[3 * 6], before[3 * 2]);
    }
}

}  // namespace
}  // namespace irisweep::train
