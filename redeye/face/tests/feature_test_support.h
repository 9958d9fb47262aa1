// A synthetic model set C and position maps for the tests: every class's cascade of its real
// length, all features of type 0 on level 0 reading the window's origin twice (code of three
// zero differences), look-up values 0 and thresholds that pass everything; maps all zero. Also
// planted landmarks and a stand-in cascade that finds them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "face/feature_detector.h"
#include "face/feature_select.h"

namespace irisweep::testing_support {

struct FeatureCascade {
    std::vector<std::uint8_t> types, records;
    std::vector<std::int16_t> thresholds;
    std::vector<std::int8_t> luts;

    explicit FeatureCascade(std::int32_t n)
        : types(n, 0), records(13 * n, 0), thresholds(2 * n, -32768), luts(128 * n, 0) {}
    CascadeData View() { return {types.data(), records.data(), thresholds.data(), luts.data()}; }

    void SetFeature(int f, std::uint8_t type, std::uint8_t level,
                    std::initializer_list<std::uint8_t> points) {
        types[f] = type;
        int i = 0;
        for (std::uint8_t p : points) records[13 * f + i++] = p;
        records[13 * f + 12] = level;
    }
    // Every code gets `other`, the given code `value`; thresholds per selector.
    void SetRow(int f, std::int16_t threshold0, std::int16_t threshold1, std::int8_t other,
                std::int32_t code = -1, std::int8_t value = 0) {
        thresholds[2 * f] = threshold0;
        thresholds[2 * f + 1] = threshold1;
        for (int k = 0; k < 128; ++k) luts[128 * f + k] = other;
        if (code >= 0) luts[128 * f + code] = value;
    }
};

// Installs set C (and position maps) for the life of the object.
class InstalledFeatureModels {
  public:
    InstalledFeatureModels() {
        for (int i = 0; i < kFrontalFeatureClasses; ++i)
            frontal_.emplace_back(kFeatureCountsFrontal[i]);
        for (int i = 0; i < kProfileFeatureClasses; ++i) {
            minus45_.emplace_back(kFeatureCountsMinus45[i]);
            plus45_.emplace_back(kFeatureCounts45[i]);
        }
        Install();
    }
    ~InstalledFeatureModels() {
        SetFeatureModelSetC(nullptr);
        SetFeaturePositionMaps(nullptr);
    }
    InstalledFeatureModels(const InstalledFeatureModels&) = delete;
    InstalledFeatureModels& operator=(const InstalledFeatureModels&) = delete;

    FeatureCascade& frontal(std::int32_t featureClass) { return frontal_[featureClass - 10]; }
    FeatureCascade& plus45(std::int32_t featureClass) { return plus45_[featureClass - 31]; }

    // M(b, a) of the frontal table, by classes.
    std::uint8_t* FrontalMap(std::int32_t b, std::int32_t a) {
        return frontalMaps_.data() + static_cast<std::size_t>(b - 10) * kFrontalMapBlock +
               static_cast<std::size_t>(a - 10) * kMapBytes;
    }
    std::uint8_t* Plus45Map(std::int32_t b, std::int32_t a) {
        return plus45Maps_.data() + static_cast<std::size_t>(b - 31) * kProfileMapBlock +
               static_cast<std::size_t>(a - 31) * kMapBytes;
    }
    // Every class present everywhere on its own map.
    void OpenOwnMaps() {
        for (int c = 10; c < 28; ++c) std::fill_n(FrontalMap(c, c), kMapBytes, std::uint8_t{1});
        for (int c = 31; c < 38; ++c) std::fill_n(Plus45Map(c, c), kMapBytes, std::uint8_t{1});
    }

  private:
    void Install() {
        set_.present = true;
        for (int i = 0; i < kFrontalFeatureClasses; ++i) set_.frontal[i] = frontal_[i].View();
        for (int i = 0; i < kProfileFeatureClasses; ++i) {
            set_.minus45[i] = minus45_[i].View();
            set_.plus45[i] = plus45_[i].View();
        }
        SetFeatureModelSetC(&set_);
        maps_ = {frontalMaps_.data(), minus45Maps_.data(), plus45Maps_.data()};
        SetFeaturePositionMaps(&maps_);
    }

    std::vector<FeatureCascade> frontal_, minus45_, plus45_;
    std::vector<std::uint8_t> frontalMaps_ = std::vector<std::uint8_t>(kFrontalMapTableBytes, 0);
    std::vector<std::uint8_t> minus45Maps_ = std::vector<std::uint8_t>(kProfileMapTableBytes, 0);
    std::vector<std::uint8_t> plus45Maps_ = std::vector<std::uint8_t>(kProfileMapTableBytes, 0);
    FeatureModelSetC set_{};
    FeaturePositionMaps maps_{};
};

// The code of a type-0 feature whose three differences (normalised samples) are a, b and c.
inline std::int32_t FeatureCodeOf(std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    auto q = [](std::int32_t d) { return kFaceQuantiser[(d + 256) >> 3]; };
    return kFaceCodeTable[q(a) * 64 + q(b) * 8 + q(c)];
}

// A planted landmark: a 7 x 7 bright square centred on (x, y) of a plane of the given width.
constexpr int kLandmarkHalfSide = 3;
inline void PlantLandmark(std::vector<std::uint8_t>& plane, int width, int x, int y) {
    for (int row = y - kLandmarkHalfSide; row <= y + kLandmarkHalfSide; ++row)
        for (int column = x - kLandmarkHalfSide; column <= x + kLandmarkHalfSide; ++column)
            plane[static_cast<std::size_t>(row) * width + column] = 255;
}

// A stand-in cascade that scores planted landmarks as a trained one scores its feature: highest
// on the window centred on the landmark at the landmark's own size. The point of a window is the
// patch pixel under its sample (12, 12), and the selection keeps the highest score (the earliest
// window, from the coarsest level, on ties); so a cascade that scored every window touching the
// landmark alike would place the point by the coarsest level's samples. Its first seven
// features (normalised samples, the rest of the cascade adds nothing):
// - the centre sample (12, 12) at least 56 above the window's corner, else the window is out;
// - the samples two to each side of the centre above the corner (full marks from 56, half from
//   24): the landmark covers them only while it spans 4 samples or more, that is on level 0 of
//   the scales (level 1 and above show it 3.5 samples wide or less);
// - the left against the right and the upper against the lower of those samples, best when
//   even: only the window centred on the landmark balances them.
// A window scoring below 40 after these is dropped, which keeps the item lists short. The best
// window is then on level 0 within about half a sample (under a patch pixel) of the landmark, and
// its point within 1 pixel of the landmark's centre.
inline void FireOnLandmark(FeatureCascade& cascade) {
    constexpr std::uint8_t c = 12, near = c - 2, far = c + 2;
    cascade.SetFeature(0, 0, 0, {c, c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    cascade.SetRow(0, 10, 10, -100);
    for (int a = 56; a < 256; ++a) cascade.luts[FeatureCodeOf(a)] = 10;
    int f = 1;
    for (auto [x, y] :
         {std::pair{near, c}, std::pair{far, c}, std::pair{c, near}, std::pair{c, far}}) {
        cascade.SetFeature(f, 0, 0, {x, y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        cascade.SetRow(f, -32768, -32768, 0);
        for (int a = 24; a < 256; ++a) cascade.luts[128 * f + FeatureCodeOf(a)] = a >= 56 ? 10 : 5;
        ++f;
    }
    for (bool across : {true, false}) {
        if (across)
            cascade.SetFeature(f, 0, 0, {near, c, far, c, 0, 0, 0, 0, 0, 0, 0, 0});
        else
            cascade.SetFeature(f, 0, 0, {c, near, c, far, 0, 0, 0, 0, 0, 0, 0, 0});
        cascade.SetRow(f, -32768, -32768, 0);
        for (int a = -56; a < 56; ++a) {
            const bool even = a >= -8 && a < 8, close = a >= -24 && a < 24;
            cascade.luts[128 * f + FeatureCodeOf(a)] = even ? 10 : close ? 7 : 3;
        }
        ++f;
    }
    cascade.thresholds[2 * (f - 1)] = cascade.thresholds[2 * (f - 1) + 1] = 40;
}

inline t_FaceInfo FeaturePoint(std::int32_t featureClass, std::int32_t x, std::int32_t y,
                               std::int32_t score = 0) {
    t_FaceInfo p{};
    p.centreX = x;
    p.centreY = y;
    p.tiltOrClass = static_cast<std::int16_t>(featureClass);
    p.score = score;
    return p;
}

}  // namespace irisweep::testing_support
