// Rendered faces for training and testing the face detectors: a picture and its ground truth
// drawn from nothing but a seed, so that a seed gives the same bytes on every run.
//
// A face is placed by its box centre, its eye distance and its in-plane angle (degrees, the
// image's y axis pointing down, positive angles turning the face clockwise). In the face's own
// frame, measured in eye distances E, the eyes sit at (-E/2, -E/2) and (+E/2, -E/2) from the box
// centre, and the box is 8E/3 a side: the frontal detectors' 32-pixel window with its eyes 12
// pixels apart. Everything else (head and jaw shape, hair, skin tone, iris, pupil colour, brows,
// nose, mouth, glasses, light, blur, noise) is drawn from the seed unless its `FaceSpec` fixes it.
//
// A face may also be turned about its vertical axis (yaw, for half profiles): its front is drawn
// on a vertical cylinder of radius 3E turned by the yaw and seen straight on, so the far eye
// narrows and the face slides towards the side the nose points to, inside an unchanged head
// outline; the nose then stands out as a ridge with its tip and near nostril. A yaw of 0 draws
// exactly what the renderer drew before yaw existed, from the same random sequence. The truth of
// a turned face is where it draws each point (its eye points the turned eyes, 60 pixels apart as
// drawn when E cos(yaw) is 60); its pupils are drawn narrower across, their truth radius upright.
//
// From a yaw of kProfileYaw on (either sign) the head is drawn as a side view instead: the face's
// front is the silhouette's edge (forehead, nose, lips, chin), the near eye is seen from the side
// behind it, with the near nostril, the near corner of the mouth, the ear unless hair covers it.
// Its truth holds the near eye and its pupil; the far eye is marked hidden, placed behind the
// nose's root with a pupil of radius 0, and its landmarks lie there too.
//
// Backgrounds hold shapes, gradients and texture but no face, so that windows cut from a
// background alone are negatives.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace irisweep::render {

enum class PupilKind : std::int32_t { kBlack = 0, kRed = 1, kGold = 2 };

constexpr double kProfileYaw = 67.5;  // degrees: halfway between a half profile and a profile

struct FaceSpec {
    double centreX;
    double centreY;
    double eyeDistance;
    double angle;          // degrees
    std::int32_t pupil;    // a PupilKind, or -1 to draw it from the seed
    std::int32_t glasses;  // 0 none, 1 glasses, -1 from the seed
    double yaw = 0;        // degrees; positive turns the nose towards the picture's right
};

struct PointTruth {
    double x, y;
};

struct PupilTruth {
    double x, y, radius;
};

// The frontal facial-feature classes whose landmarks a face's truth holds (10..27).
constexpr int kFirstFeatureClass = 10;
constexpr int kFeatureLandmarks = 18;
// The half-profile feature classes (31..37).
constexpr int kFirstProfileClass = 31;
constexpr int kProfileLandmarks = 7;

struct FaceTruth {
    double centreX, centreY;  // box centre
    double halfSide;          // half the box side
    double angle;
    PointTruth eyes[2];  // the face's right eye (left in the picture) first
    PupilTruth pupils[2];
    bool eyeHidden[2];  // a side view's far eye, not drawn
    PupilKind pupil;
    bool glasses;
    // By class - kFirstFeatureClass, where the face draws each feature: 10 and 11 the inner and
    // outer corners of the eye on the picture's left, 12 and 13 the inner and outer corners of
    // the other eye, 14 and 15 the nostrils (left, right), 16 and 17 the mouth's corners, 18 the
    // mouth's centre, 19 the middle of the lower lip, 20 and 21 the top and bottom of the left
    // eye's opening, 22 and 23 those of the right eye, 24 and 25 the upper lip left and right of
    // the centre, 26 and 27 the lower lip alike.
    PointTruth features[kFeatureLandmarks];
    // By class - kFirstProfileClass, the landmarks of a half profile (given for every face): 31
    // and 32 the inner and outer corners of the eye on the picture's left, 33 and 34 those of the
    // other eye, 35 the tip of the nose, 36 and 37 the mouth's corners (left, right).
    PointTruth profile[kProfileLandmarks];
};

// 8-bit RGB, 3 bytes a pixel, rows without padding.
struct RenderedPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<FaceTruth> faces;
};

// A background of width x height with the faces drawn over it, then light, blur and noise.
RenderedPicture RenderPicture(std::uint64_t seed, std::int32_t width, std::int32_t height,
                              std::span<const FaceSpec> faces);

// Where a face draws the point (u, v) of its own upright frontal frame (eye distances from the
// box centre): turned by the yaw, then by the angle, then placed. For yaws below kProfileYaw;
// a side view's points are its truth's.
PointTruth FacePoint(const FaceSpec& spec, double u, double v);

// Where a face draws eye 0 (its right eye, on the picture's left when upright) or eye 1, at any
// yaw; a side view's far eye where it is hidden.
PointTruth EyePoint(const FaceSpec& spec, int eye);

// The luma of a picture (BT.601 weights, rounded), one byte a pixel.
std::vector<std::uint8_t> GreyOf(const RenderedPicture& picture);

// The small deterministic generator the renderer draws from (splitmix64), for callers that
// place faces from the same seed.
class RenderRandom {
  public:
    explicit RenderRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next();
    double Uniform(double low, double high);  // [low, high)
    std::int32_t Below(std::int32_t n);       // 0..n-1, n >= 1

  private:
    std::uint64_t m_state;
};

}  // namespace irisweep::render
