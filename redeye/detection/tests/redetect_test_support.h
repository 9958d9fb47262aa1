// The four classifiers of the re-detection and face candidate lists for its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "detection/iFcomMaskImage.h"
#include "detection_test_support.h"

namespace irisweep::testing {

struct LoadedClassifiers {
    RedEyeClassifiers cascade;
    BoostedClassifier* eye;
};

// The tests' cascade (kinds 0 to 2) and an eye classifier (kind 3) that, like the cascade's
// second stage, accepts a window whose 3 x 3 mean redness at its centre codes 48 or more.
class RedetectModels {
  public:
    RedetectModels() : models_(GetIrisweepModels()) {
        const auto n = std::size_t(kClassifierShapes[3].features);
        features_.assign(n * 10, 0);
        lut_.assign(n * 64, 0);
        for (std::size_t f = 0; f < n; ++f) PutFeature(features_, f, 1, 6, 6, 2, -32768);
        PutFeature(features_, 0, 1, 6, 6, 2, 0);
        for (std::int16_t c = 0; c < 64; ++c) lut_[std::size_t(c)] = c >= 48 ? 100 : -100;
        models_.classifier[3] = {features_.data(), lut_.data()};
        SetIrisweepModels(&models_);
    }
    RedetectModels(const RedetectModels&) = delete;
    RedetectModels& operator=(const RedetectModels&) = delete;

    // Takes a kind's tables away, so that it cannot be loaded.
    void Remove(std::int32_t kind) {
        models_.classifier[std::size_t(kind)] = {};
        SetIrisweepModels(&models_);
    }

    // The score every accepted window of the eye classifier (kind 3) or of the cascade's last
    // stage (kind 2) adds; 0 makes their scores 0. Takes effect at the next load.
    void SetAcceptedValue(std::int32_t kind, std::int16_t value) {
        std::vector<std::int16_t>& lut = kind == 3 ? lut_ : cascade_.Lut(2);
        const std::int16_t from = kind == 3 ? 48 : 32;
        for (std::int16_t c = from; c < 64; ++c) lut[std::size_t(c)] = value;
    }

    LoadedClassifiers Load() const { return {cascade_.Load(), LoadBoostedClassifier(3)}; }
    static void Free(LoadedClassifiers& c) {
        TestCascade::Free(c.cascade);
        if (c.eye) FreeBoostedClassifier(c.eye);
        c = {};
    }

  private:
    TestCascade cascade_;  // installed first; its tables stay in use
    IrisweepModels models_;
    std::vector<std::int16_t> features_, lut_;
};

// A face centred 20 pixels below its first expected eye point (x, y), box side 60, face score
// 300; eye 0 at (x + offset, y) with the score and scale 1, eye 1 expected 20 pixels right with
// no candidate.
inline SFCOMFaceEye FaceItem(float x, float y, float score, float faceScale, float offset) {
    SFCOMFaceEye item{};
    item.left = x - 30;
    item.right = x + 30;
    item.top = y - 10;
    item.bottom = y + 50;
    item.scale = faceScale;
    item.score = 300;
    item.eyeScore[0] = score;
    item.eyeScale[0] = item.eyeScale[1] = 1.0f;
    item.eyePos[0] = {x + offset, y};
    item.expectedEyePos[0] = {x, y};
    item.eyePos[1] = {x + 20, y};
    item.expectedEyePos[1] = {x + 20, y};
    return item;
}

// A face candidate list of the items, freed with the object.
struct FaceList {
    mask::FaceCandidate* first = nullptr;

    explicit FaceList(std::vector<SFCOMFaceEye> items) {
        const SFCOMFaceEyeList list{std::int32_t(items.size()), items.data()};
        convertFaceEyeListToFaceCandidates(&list, &first);
    }
    ~FaceList() { FreeFaceCandidates(first); }
    FaceList(const FaceList&) = delete;
    FaceList& operator=(const FaceList&) = delete;

    std::int32_t Count() const {
        std::int32_t n = 0;
        for (const mask::FaceCandidate* f = first; f && f->next; f = f->next) ++n;
        return n;
    }
};

}  // namespace irisweep::testing
