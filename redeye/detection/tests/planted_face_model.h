// A small face model (set A) that finds only a drawn face: two dark or red pupils side by side on
// a light ground, the pupils 12 window pixels apart at level 0 where the cascade expects the eyes
// of an upright frontal face. Only direction 0 can fire; every other direction, and direction 0
// on any other window, is turned away by its first feature, so a search over ordinary windows
// costs one feature a direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "face/face_cascade.h"
#include "face/tests/face_test_support.h"
#include "models/irisweep_models.h"

namespace irisweep::testing {

class PlantedFaceModel {
  public:
    // The features of direction 0 that score the pupils and what each adds.
    static constexpr int kScoringFeatures = 16;
    static constexpr std::int8_t kHit = 127;
    static constexpr std::int8_t kMiss = -100;
    // Three verification features of kHit each: 381, above the frontal faces' 300.
    static constexpr int kVerifyFeatures = 3;

    // Keeps the classifiers installed before; set B stays empty, so the frontal detector finds
    // nothing.
    PlantedFaceModel() : a_(FaceSetShapeA()), models_(GetIrisweepModels()) {
        using testing_support::TestFaceSet;
        const FaceSetShape& shape = FaceSetShapeA();
        // The code of the pupil pattern, in normalised samples: the left pupil at least 57 below
        // the skin under it, the right pupil at least 25 below the skin under it, the middle
        // between the eyes at least 24 above the right pupil. Every other code adds kMiss, and
        // the first feature's threshold of 0 turns the window away at once.
        const std::uint8_t hit = kFaceCodeTable[0 * 64 + 0 * 8 + 7];
        for (int g = 0; g < shape.groups; ++g) {
            for (int f = 0; f < kScoringFeatures; ++f) {
                TestFaceSet::SetRow(a_.group(g), f, f == 0 ? 0 : -32768, kMiss);
                a_.group(g).luts[std::size_t(f) * 128 + hit] = kHit;
            }
            for (int f = 0; f < kVerifyFeatures; ++f)
                TestFaceSet::SetRow(a_.verifyGroup(g), f, -32768, kHit);
        }
        // Level 1 of the 32 x 32 face window: pupils at (5, 5) and (11, 5), the skin five rows
        // below each, the middle between them at (8, 5).
        for (int f = 0; f < kScoringFeatures; ++f)
            TestFaceSet::SetFeature(a_.direction(0), f, 0, 1,
                                    {5, 5, 5, 10, 11, 5, 11, 10, 8, 5, 11, 5});
        // The other directions keep their features reading the window's origin six times: no
        // difference, never the pupil code.
        models_.faceA = a_.Data();
        models_.faceB = {};
        SetIrisweepModels(&models_);
    }
    ~PlantedFaceModel() { SetIrisweepModels(nullptr); }
    PlantedFaceModel(const PlantedFaceModel&) = delete;
    PlantedFaceModel& operator=(const PlantedFaceModel&) = delete;

    // The face score a planted face gets: (5 a + 2 b) / 30.
    static float FaceScore() {
        return (5.0f * kScoringFeatures * kHit + 2.0f * kVerifyFeatures * kHit) / 30;
    }

  private:
    testing_support::TestFaceSet a_;
    IrisweepModels models_;
};

}  // namespace irisweep::testing
