// Test support: the stored form of models, a drawn face pattern and models that fire on it.
//
// The pattern is a 32 x 32 window of dark hair, eyes and mouth on a light face, top and bottom
// unlike each other, drawn at a window position of a gray plane; the models are made from what
// their features read there, so they accept that window and reject what reads otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "face/face_images.h"
#include "face/face_models.h"

namespace qoro::face_test {

inline constexpr std::uint8_t kBackground = 128;

std::vector<std::uint8_t> StoreHistModel(const FaceHistModel& model);
std::vector<std::uint8_t> StoreWaveletModel(const WaveletPairModel& model);

// A width x height plane of kBackground (one byte a pixel).
struct Plane {
    std::int32_t width, height;
    std::vector<std::uint8_t> pixels;
    Plane(std::int32_t w, std::int32_t h) : width(w), height(h), pixels(w * h, kBackground) {}
    std::uint8_t& at(int x, int y) { return pixels[y * width + x]; }
};

// The pattern's value at window column u, row v (upright).
std::uint8_t PatternValue(int u, int v);
// Draws the pattern with its top turned to quarterTurn (0 up, 1 right, 2 down, 3 left) into the
// window whose top-left pixel is (x, y).
void DrawPattern(Plane& plane, int x, int y, int quarterTurn);

// The upright histogram model that accepts the window of level 0 at (x, y) of a plane holding
// the upright pattern there (each feature +10 on its bin, -50 elsewhere), and the wavelet model
// that accepts the verifier's 44 x 44 patch around that window.
FaceHistModel MakePatternHistModel(const Plane& plane, int x, int y);
WaveletPairModel MakePatternWaveletModel(const Plane& plane, int x, int y);

// Both, from a plane with the pattern drawn upright at (96, 96) of 416 x 416, installed as the
// face models (the tilted model empty); restores the previous set when it goes.
class PatternModels {
  public:
    PatternModels();
    ~PatternModels();
    PatternModels(const PatternModels&) = delete;
    PatternModels& operator=(const PatternModels&) = delete;
    const FaceModels& models() const { return *m_models; }

  private:
    std::shared_ptr<const FaceModels> m_models;
};

// A gray RGB picture (three equal samples) of the plane.
std::vector<std::uint8_t> ToRgb(const Plane& plane);

}  // namespace qoro::face_test
