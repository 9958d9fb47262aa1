// Pictures, image sets, a small cascade model and a report sink for the detection tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "detection/fcom_records.h"
#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMultiReso.h"
#include "detection/iFcomPeakRules.h"
#include "models/irisweep_models.h"
#include "support/detect_memory.h"

namespace irisweep::testing {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kSkin{224, 172, 140};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kPupilRed{220, 40, 40};

// A planar 8-bit RGB picture the tests own; Planar() and Interleaved() view it as FcomImage.
struct Picture {
    std::int32_t width, height;
    std::vector<std::uint8_t> planes[3];
    std::vector<std::uint8_t> pixels;  // interleaved copy, filled by Interleaved()
    std::uint8_t* pointers[3]{};

    Picture(std::int32_t w, std::int32_t h, Rgb ground) : width(w), height(h) {
        const std::uint8_t v[3] = {ground.r, ground.g, ground.b};
        for (int c = 0; c < 3; ++c) planes[c].assign(std::size_t(w) * std::size_t(h), v[c]);
    }
    void Set(std::int32_t x, std::int32_t y, Rgb colour) {
        const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
        planes[0][at] = colour.r;
        planes[1][at] = colour.g;
        planes[2][at] = colour.b;
    }
    void Fill(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Rgb colour) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) Set(x, y, colour);
    }
    // Pixels whose centre lies within radius of (cx, cy).
    void Disc(float cx, float cy, float radius, Rgb colour) {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Set(x, y, colour);
    }
    FcomImage Planar() {
        for (int c = 0; c < 3; ++c) pointers[c] = planes[c].data();
        return FcomImage{width, height, width, 3, pointers, 1, 3, 1};
    }
    FcomImage Interleaved() {
        pixels.resize(std::size_t(width) * std::size_t(height) * 3);
        for (std::size_t i = 0; i < planes[0].size(); ++i)
            for (int c = 0; c < 3; ++c) pixels[i * 3 + std::size_t(c)] = planes[c][i];
        return FcomImage{width, height, 3 * width, 3, pixels.data(), 1, 1, 1};
    }
};

// A pyramid of the picture made without resampling: level 0 is the picture itself.
inline FcomImageSet PyramidOf(Picture& picture, std::int32_t levels) {
    FcomImage level0{};
    if (createFcomImage(picture.width, picture.height, 3, 1, &level0) != kFcomSuccess) return {};
    auto** planes = static_cast<std::uint8_t**>(level0.data);
    for (int c = 0; c < 3; ++c)
        std::copy(picture.planes[c].begin(), picture.planes[c].end(), planes[c]);
    FcomImageSet set{};
    if (CreateFcomImageSet(levels, 2, 1.0f, &level0, &set) != kFcomSuccess)
        FreeFcomImageData(&level0);
    return set;
}

// One cascade feature record.
inline void PutFeature(std::vector<std::int16_t>& features, std::size_t f, std::int16_t kind,
                       std::int16_t x, std::int16_t y, std::int16_t plane, std::int16_t threshold) {
    std::int16_t* r = features.data() + f * 10;
    r[0] = kind;
    r[5] = x;
    r[6] = y;
    r[7] = plane;
    r[8] = threshold;
}

// The small cascade: stages 1 and 2 take the redness at the window centre (codes from 48 add
// 100, lower ones -100, threshold 0), stage 3 the radial symmetry of the redness (codes from 32
// add their code, lower ones -100). The other features add 0 and never reject.
class TestCascade {
  public:
    TestCascade() {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto n = std::size_t(kClassifierShapes[k].features);
            features_[k].assign(n * 10, 0);
            luts_[k].assign(n * 64, 0);
            const std::int16_t kind = k == 1 ? 1 : (k == 2 ? 0 : 1);
            for (std::size_t f = 0; f < n; ++f) PutFeature(features_[k], f, kind, 6, 6, 2, -32768);
            PutFeature(features_[k], 0, kind, 6, 6, 2, 0);
            for (std::int16_t c = 0; c < 64; ++c)
                luts_[k][std::size_t(c)] = k == 2 ? (c >= 32 ? c : -100) : (c >= 48 ? 100 : -100);
        }
        Install();
    }
    ~TestCascade() { SetIrisweepModels(nullptr); }
    TestCascade(const TestCascade&) = delete;
    TestCascade& operator=(const TestCascade&) = delete;

    // Changes feature f of stage k (0..2) and installs the tables again.
    void SetFeature(std::size_t k, std::size_t f, std::int16_t kind, std::int16_t x, std::int16_t y,
                    std::int16_t plane, std::int16_t threshold) {
        PutFeature(features_[k], f, kind, x, y, plane, threshold);
        Install();
    }
    std::vector<std::int16_t>& Lut(std::size_t k) { return luts_[k]; }

    RedEyeClassifiers Load() const {
        return RedEyeClassifiers{
            {LoadBoostedClassifier(0), LoadBoostedClassifier(1), LoadBoostedClassifier(2)}};
    }
    static void Free(RedEyeClassifiers& c) {
        for (BoostedClassifier* s : c.stage)
            if (s) FreeBoostedClassifier(s);
    }

  private:
    void Install() {
        for (std::size_t k = 0; k < 3; ++k)
            models_.classifier[k] = {features_[k].data(), luts_[k].data()};
        SetIrisweepModels(&models_);
    }
    IrisweepModels models_{};
    std::vector<std::int16_t> features_[3], luts_[3];
};

// What an instance's callbacks received.
struct Reports {
    std::vector<std::string> texts;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;

    FcomInstance Instance() {
        return FcomInstance{[](const char* text, std::int32_t, void* self) {
                                static_cast<Reports*>(self)->texts.emplace_back(text);
                            },
                            this,
                            [](std::int32_t done, std::int32_t total, void* self) {
                                static_cast<Reports*>(self)->progress.emplace_back(done, total);
                            },
                            this};
    }
    // The message of the last report ("" without one).
    std::string LastMessage() const {
        if (texts.empty()) return "";
        const std::string& t = texts.back();
        const std::string key = "Error Message = ";
        const auto at = t.find(key);
        return at == std::string::npos ? t
                                       : t.substr(at + key.size(), t.size() - at - key.size() - 1);
    }
    std::string LastFile() const {
        if (texts.empty()) return "";
        const std::string& t = texts.back();
        const std::string key = "Error File Name = ";
        const auto at = t.find(key);
        if (at == std::string::npos) return "";
        return t.substr(at + key.size(), t.find('\n', at) - at - key.size());
    }
};

// Real nodes of a candidate list.
inline std::vector<SFCOMCandidateNode> NodesOf(const SFCOMCandidateNode* first) {
    std::vector<SFCOMCandidateNode> nodes;
    for (; first && first->next; first = first->next) nodes.push_back(*first);
    return nodes;
}

// Installs the peak rule stage's hand-set table for the life of the object: for tests whose
// faces are scripted rather than measured (scores, scales and points made up to show one
// mechanism), which the learnt default would judge as the unlikely faces they are.
class HandSetPeakRules {
  public:
    HandSetPeakRules() { SetPeakRuleTable(&HandSetPeakRuleTable()); }
    ~HandSetPeakRules() { SetPeakRuleTable(nullptr); }
    HandSetPeakRules(const HandSetPeakRules&) = delete;
    HandSetPeakRules& operator=(const HandSetPeakRules&) = delete;
};

}  // namespace irisweep::testing
