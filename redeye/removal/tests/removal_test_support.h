// Pictures, scripted detection steps and log reading for the red-eye object's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMultiReso.h"
#include "detection/iFcomPeakRules.h"
#include "irisweep/red_eye_removal.h"
#include "removal/removal_detection_steps.h"
#include "support/detect_memory.h"

// The single-threaded tests that resample whole pictures run in the AddressSanitizer suite
// only; under ThreadSanitizer the object's threads are what is looked at.
#if defined(__SANITIZE_THREAD__)
#define IRISWEEP_SINGLE_THREADED_ONLY() \
    GTEST_SKIP() << "single-threaded, run without ThreadSanitizer"
#else
#define IRISWEEP_SINGLE_THREADED_ONLY() (void)0
#endif

namespace irisweep::testing {

// An interleaved 8-bit RGB picture of skin with red pupils drawn on it.
struct RgbPicture {
    std::int32_t width, height;
    std::vector<std::uint8_t> pixels;

    RgbPicture(std::int32_t w, std::int32_t h)
        : width(w), height(h), pixels(std::size_t(w * h) * 3) {
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = 224;
            pixels[i + 1] = 172;
            pixels[i + 2] = 140;
        }
    }
    // A red pupil of the radius at (x, y) in a white ring twice as wide.
    void Eye(float x, float y, float radius) {
        for (std::int32_t py = 0; py < height; ++py)
            for (std::int32_t px = 0; px < width; ++px) {
                const float d2 = (px - x) * (px - x) + (py - y) * (py - y);
                std::uint8_t* p = &pixels[std::size_t(py * width + px) * 3];
                if (d2 <= radius * radius) {
                    p[0] = 225, p[1] = 35, p[2] = 40;
                } else if (d2 <= 4 * radius * radius) {
                    p[0] = p[1] = p[2] = 235;
                }
            }
    }
    RedEyeImageInfo Info(std::uint32_t type = 0x120) {
        return RedEyeImageInfo{pixels.data(), width, height, type};
    }
};

// A face as the scripted face detection gives it: eye points in source pixels.
struct ScriptedFace {
    float x0, y0, x1, y1;  // eye points; a zero point: no eye in that slot
    std::int32_t profile = 0;
    float eyeSize = 4;  // pupil radius, source pixels
};

// Detection steps that find one red-eye candidate and then the scripted faces, which the
// re-detection leaves as they are; the masks and the corner suppression are the real ones. The
// rule stage judges the scripted faces by the hand-set rules they were made for, not by the
// learnt default.
class ScriptedDetection {
  public:
    ScriptedDetection() {
        SetPeakRuleTable(&HandSetPeakRuleTable());
        steps_ = DefaultRemovalDetectionSteps();
        steps_.detectRedEye = &DetectRedEye;
        steps_.detectFaceEye = &DetectFaceEye;
        steps_.reDetectRedEye = &KeepFaces;
        SetRemovalDetectionSteps(&steps_);
        faces().clear();
        candidates().assign(1, SFCOMRedEyeCandidate{10, 10, 1, 2, 0, 0, 0});
        redEyeCalls() = 0;
        givenCandidates() = -1;
    }
    ~ScriptedDetection() {
        SetRemovalDetectionSteps(nullptr);
        SetPeakRuleTable(nullptr);
    }
    static std::vector<ScriptedFace>& faces() {
        static std::vector<ScriptedFace> f;
        return f;
    }
    static std::vector<SFCOMRedEyeCandidate>& candidates() {
        static std::vector<SFCOMRedEyeCandidate> c;
        return c;
    }
    static int& redEyeCalls() {
        static int n = 0;
        return n;
    }
    static int& givenCandidates() {
        static int n = -1;
        return n;
    }

    // Pyramids of one 8 x 8 mid-grey level with the first level's true scale, so that a run
    // need not resample the picture.
    void UseTinyPyramids() {
        steps_.createMultiResoImage = &TinyPyramid;
        SetRemovalDetectionSteps(&steps_);
    }

    // The real candidate detection, with faces made of pairs of candidates side by side.
    void UseCandidatePairs() {
        steps_.detectRedEye = iFace_FCOM_DetectRedEye;
        steps_.detectFaceEye = &FacesFromCandidates;
        SetRemovalDetectionSteps(&steps_);
    }

  private:
    static FCOMError KeepFaces(FcomInstance*, const FcomImage*, FcomImageSet*, SFCOMFaceEyeList*) {
        return kFcomSuccess;
    }

    // One face for every two candidates (the best of each spot) on one row or one column, 20 to
    // 400 level pixels apart, eyes on their expected points.
    static FCOMError FacesFromCandidates(FcomInstance*, const FcomImageSet*, const FcomImageSet*,
                                         const SFCOMEyeList* eyes, SFCOMFaceEyeList* out) {
        iFace_FCOM_InitFaceEyeList(out);
        std::vector<SFCOMRedEyeCandidate> spots;
        for (std::int32_t i = 0; i < eyes->count; ++i) {
            const SFCOMRedEyeCandidate& c = eyes->items[i];  // highest score first
            bool near = false;
            for (const auto& s : spots) near = near || std::hypot(s.x - c.x, s.y - c.y) < 4;
            if (!near) spots.push_back(c);
        }
        std::sort(spots.begin(), spots.end(),
                  [](const auto& a, const auto& b) { return a.x < b.x; });
        for (std::size_t i = 0; i < spots.size(); ++i)
            for (std::size_t j = i + 1; j < spots.size(); ++j) {
                const SFCOMRedEyeCandidate &a = spots[i], &b = spots[j];
                const bool level = std::fabs(a.y - b.y) <= 3 && b.x - a.x >= 20 && b.x - a.x <= 400;
                const float dy = std::fabs(a.y - b.y);
                const bool turned = std::fabs(a.x - b.x) <= 3 && dy >= 20 && dy <= 400;
                if (!level && !turned) continue;
                SFCOMFaceEye& item = out->items[out->count++];
                item = SFCOMFaceEye{};
                const float d = level ? b.x - a.x : dy;
                item.angle = level ? 0 : 90;  // a face turned a quarter, eyes one above the other
                item.left = a.x - d / 2;
                item.right = b.x + d / 2;
                item.top = a.y - d / 2;
                item.bottom = item.top + 2 * d;
                item.scale = 32 / (2 * d);
                item.score = 100 + a.score + b.score;  // the best pair of a face stays
                const SFCOMRedEyeCandidate* pair[2] = {&a, &b};
                for (int e = 0; e < 2; ++e) {
                    item.eyePos[e] = item.expectedEyePos[e] = {pair[e]->x, pair[e]->y};
                    item.eyeScore[e] = std::max(pair[e]->score, 2.0f);
                    item.eyeScale[e] = pair[e]->scale;
                }
            }
        return 0;
    }
    static FCOMError TinyPyramid(FcomInstance*, const FcomImage* source, const FcomResizeInfo*,
                                 FcomImageSet* rgbSet, FcomImageSet* ySet) {
        float scale = 0;
        CalculateResizeScale(source, &scale);
        FcomImage rgb{}, y{};
        if (createFcomImage(8, 8, 3, 1, &rgb) != 0 || createFcomImage(8, 8, 1, 8, &y) != 0) {
            releaseFcomImage(&rgb);
            releaseFcomImage(&y);
            return kFcomRedEyeOutOfMemory;
        }
        // Mid grey: a run that corrects reads the first level's colours for its scene
        // statistics, and heap garbage there made two runs of one picture differ.
        std::memset(static_cast<std::uint8_t**>(rgb.data)[0], 128, 8 * 8 * 3);
        std::memset(y.data, 128, 8 * 8);
        CreateFcomImageSet(1, 2, scale, &rgb, rgbSet);
        CreateFcomImageSet(1, 2, scale, &y, ySet);
        return 0;
    }
    static FCOMError DetectRedEye(FcomInstance*, const FcomImageSet*, const FcomImageSet*,
                                  SFCOMEyeList* out) {
        ++redEyeCalls();
        *out = SFCOMEyeList{};
        if (candidates().empty()) return 0;
        out->items = static_cast<SFCOMRedEyeCandidate*>(
            DetectAllocArray(candidates().size(), sizeof(SFCOMRedEyeCandidate)));
        std::copy(candidates().begin(), candidates().end(), out->items);
        out->count = std::int32_t(candidates().size());
        return 0;
    }
    static FCOMError DetectFaceEye(FcomInstance*, const FcomImageSet* rgbSet, const FcomImageSet*,
                                   const SFCOMEyeList* eyes, SFCOMFaceEyeList* out) {
        givenCandidates() = eyes->count;
        iFace_FCOM_InitFaceEyeList(out);
        if (eyes->count == 0) return 0;
        const float s0 = rgbSet->scales[0];
        const auto level = [s0](float v) { return (v + 0.5f) * s0 - 0.5f; };
        for (const ScriptedFace& f : faces()) {
            SFCOMFaceEye& item = out->items[out->count++];
            item = SFCOMFaceEye{};
            const float cx = (f.x0 + f.x1) / 2, d = 60;
            item.left = level(cx - d);
            item.right = level(cx + d);
            item.top = level(f.y0 - d / 2);
            item.bottom = level(f.y0 + 1.5f * d);
            item.scale = 32 / (item.right - item.left);
            item.score = 100 + float(out->count);
            item.profile = f.profile;
            const float pts[2][2] = {{f.x0, f.y0}, {f.x1, f.y1}};
            for (int e = 0; e < 2; ++e) {
                if (pts[e][0] == 0) continue;
                item.eyePos[e] = item.expectedEyePos[e] = {level(pts[e][0]), level(pts[e][1])};
                item.eyeScore[e] = 2.0f + 0.1f * float(e);
                // The eye window (15 / scale level pixels) spans about four pupil radii.
                item.eyeScale[e] = 15 / (4 * f.eyeSize * s0);
            }
        }
        return 0;
    }
    RemovalDetectionSteps steps_;
};

inline std::vector<std::string> LogLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines) n += l == text;
    return n;
}

// A temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char name[] = "/tmp/irisweep-removal-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

}  // namespace irisweep::testing
