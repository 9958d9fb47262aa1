// Small face models in memory for the tests: every cascade of the right length, all features
// of type 0 on level 0 reading the window's origin, look-up values 0 and thresholds that pass
// everything, so that a test changes only the features it is about.
#pragma once

#include <cstdint>
#include <vector>

#include "face/detector_b.h"
#include "models/irisweep_models.h"

namespace irisweep::testing_support {

struct TestCascade {
    std::vector<std::uint8_t> types, records;
};

struct TestGroup {
    std::vector<std::int16_t> thresholds;
    std::vector<std::int8_t> luts;
};

class TestFaceSet {
  public:
    explicit TestFaceSet(const FaceSetShape& shape) : shape_(shape) {
        for (int d = 0; d < shape.directions; ++d) {
            direction_.push_back(Cascade(shape.features[d]));
            verify_.push_back(Cascade(shape.verifyFeatures[d]));
        }
        for (int g = 0; g < shape.groups; ++g) {
            for (int d = 0; d < shape.directions; ++d)
                if (shape.group[d] == g) {
                    group_.push_back(Group(shape.features[d]));
                    verifyGroup_.push_back(Group(shape.verifyFeatures[d]));
                    break;
                }
        }
        first_ = Cascade(shape.firstFeatures);
        firstGroup_ = Group(shape.firstFeatures);
    }

    FaceModelData Data() {
        FaceModelData data{};
        data.present = true;
        data.first = View(first_, firstGroup_);
        for (int d = 0; d < shape_.directions; ++d) {
            data.direction[d] = View(direction_[d], group_[shape_.group[d]]);
            data.verify[d] = View(verify_[d], verifyGroup_[shape_.group[d]]);
        }
        return data;
    }

    TestCascade& direction(int d) { return direction_[d]; }
    TestCascade& verify(int d) { return verify_[d]; }
    TestGroup& group(int g) { return group_[g]; }
    TestGroup& verifyGroup(int g) { return verifyGroup_[g]; }
    TestGroup& groupOf(int d) { return group_[shape_.group[d]]; }

    // Feature f of a cascade: its type, level and six points.
    static void SetFeature(TestCascade& cascade, int f, std::uint8_t type, std::uint8_t level,
                           std::initializer_list<std::uint8_t> points) {
        cascade.types[f] = type;
        std::uint8_t* record = &cascade.records[static_cast<std::size_t>(f) * 13];
        int i = 0;
        for (std::uint8_t p : points) record[i++] = p;
        record[12] = level;
    }
    // Both thresholds of feature f and its whole look-up row.
    static void SetRow(TestGroup& group, int f, std::int16_t threshold, std::int8_t value) {
        group.thresholds[2 * f] = group.thresholds[2 * f + 1] = threshold;
        for (int k = 0; k < 128; ++k) group.luts[f * 128 + k] = value;
    }

  private:
    static TestCascade Cascade(int n) {
        return {std::vector<std::uint8_t>(n, 0), std::vector<std::uint8_t>(n * 13, 0)};
    }
    static TestGroup Group(int n) {
        return {std::vector<std::int16_t>(2 * n, -32768), std::vector<std::int8_t>(n * 128, 0)};
    }
    static CascadeData View(TestCascade& c, TestGroup& g) {
        return {c.types.data(), c.records.data(), g.thresholds.data(), g.luts.data()};
    }

    const FaceSetShape& shape_;
    TestCascade first_;
    TestGroup firstGroup_;
    std::vector<TestCascade> direction_, verify_;
    std::vector<TestGroup> group_, verifyGroup_;
};

// Installs sets A and B for the life of the object.
class InstalledFaceModels {
  public:
    InstalledFaceModels() : a_(FaceSetShapeA()), b_(FaceSetShapeB()) { Install(); }
    ~InstalledFaceModels() { SetIrisweepModels(nullptr); }

    TestFaceSet& a() { return a_; }
    TestFaceSet& b() { return b_; }
    // After changing the tables' sizes (never needed) the views are made again.
    void Install() {
        models_.faceA = a_.Data();
        models_.faceB = b_.Data();
        SetIrisweepModels(&models_);
    }

  private:
    TestFaceSet a_, b_;
    IrisweepModels models_{};
};

}  // namespace irisweep::testing_support
