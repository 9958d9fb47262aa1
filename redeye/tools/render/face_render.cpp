#include "render/face_render.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace irisweep::render {

std::uint64_t RenderRandom::Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double RenderRandom::Uniform(double low, double high) {
    return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

std::int32_t RenderRandom::Below(std::int32_t n) {
    return static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(std::max(n, 1)));
}

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
    double r, g, b;
};

Colour Scale(Colour c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

Colour Mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

class Canvas {
  public:
    Canvas(std::int32_t w, std::int32_t h) : width(w), height(h), px(std::size_t(w) * h) {}
    Colour& at(std::int32_t x, std::int32_t y) { return px[std::size_t(y) * width + x]; }
    std::int32_t width, height;
    std::vector<Colour> px;
};

// Coverage of a pixel by a shape whose signed distance (in pixels) is d: a one-pixel ramp.
double Cover(double d) {
    return std::clamp(0.5 - d, 0.0, 1.0);
}

// Signed distance, in units of the shape's smaller radius, of (u, v) to an axis-aligned
// ellipse; good enough near the edge, which is all the coverage needs.
double EllipseDistance(double u, double v, double cu, double cv, double a, double b) {
    const double q = std::hypot((u - cu) / a, (v - cv) / b);
    return (q - 1.0) * std::min(a, b);
}

Colour RandomColour(RenderRandom& rng, double low, double high) {
    return {rng.Uniform(low, high), rng.Uniform(low, high), rng.Uniform(low, high)};
}

void DrawBackground(RenderRandom& rng, Canvas* canvas) {
    const Colour top = RandomColour(rng, 20, 235), bottom = RandomColour(rng, 20, 235);
    const double slant = rng.Uniform(-1, 1);
    // A coarse value-noise texture over a gradient.
    constexpr int kGrid = 6;
    std::array<double, (kGrid + 1) * (kGrid + 1)> noise;
    for (double& n : noise) n = rng.Uniform(-30, 30);
    for (std::int32_t y = 0; y < canvas->height; ++y)
        for (std::int32_t x = 0; x < canvas->width; ++x) {
            const double gx = double(x) / std::max(canvas->width - 1, 1) * kGrid;
            const double gy = double(y) / std::max(canvas->height - 1, 1) * kGrid;
            const int ix = std::min(int(gx), kGrid - 1), iy = std::min(int(gy), kGrid - 1);
            const double fx = gx - ix, fy = gy - iy;
            auto n = [&](int i, int j) { return noise[std::size_t(j) * (kGrid + 1) + i]; };
            const double texture = (n(ix, iy) * (1 - fx) + n(ix + 1, iy) * fx) * (1 - fy) +
                                   (n(ix, iy + 1) * (1 - fx) + n(ix + 1, iy + 1) * fx) * fy;
            const double t = std::clamp((double(y) + slant * x) / canvas->height, 0.0, 1.0);
            const Colour c = Mix(top, bottom, t);
            canvas->at(x, y) = {c.r + texture, c.g + texture, c.b + texture};
        }
    // Shapes: boxes, discs and bars of random colours.
    const int shapes = 3 + rng.Below(8);
    const double side = std::max(canvas->width, canvas->height);
    for (int s = 0; s < shapes; ++s) {
        const int kind = rng.Below(3);
        const double cx = rng.Uniform(0, canvas->width), cy = rng.Uniform(0, canvas->height);
        const double a = rng.Uniform(0.03, 0.3) * side, b = rng.Uniform(0.03, 0.3) * side;
        const double turn = rng.Uniform(0, kPi);
        const Colour colour = RandomColour(rng, 0, 255);
        const double alpha = rng.Uniform(0.4, 1.0);
        const double cs = std::cos(turn), sn = std::sin(turn);
        // Boxes and discs reach no further than their larger radius (a box's corner a little
        // further); bars cross the whole picture.
        const double reach = kind == 2 ? side * 2 : std::max(a, b) * 1.5 + 1;
        const auto x0 = std::int32_t(std::clamp(cx - reach, 0.0, double(canvas->width)));
        const auto x1 = std::int32_t(std::clamp(cx + reach + 1, 0.0, double(canvas->width)));
        const auto y0 = std::int32_t(std::clamp(cy - reach, 0.0, double(canvas->height)));
        const auto y1 = std::int32_t(std::clamp(cy + reach + 1, 0.0, double(canvas->height)));
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
                double d = 0;
                if (kind == 0)
                    d = std::max(std::abs(u) - a, std::abs(v) - b);
                else if (kind == 1)
                    d = EllipseDistance(u, v, 0, 0, a, b);
                else
                    d = std::abs(v) - std::min(a, b) * 0.1;
                const double k = Cover(d) * alpha;
                if (k > 0) canvas->at(x, y) = Mix(canvas->at(x, y), colour, k);
            }
    }
}

// What a face looks like, all drawn from the seed before any pixel is painted.
struct FaceLook {
    Colour skin, hair, iris, lips, pupil, frame;
    double headWidth, headHeight, jaw, hairTop;
    double pupilRadius;
    double lightX, lightY, lightStrength;
    bool glasses;
    PupilKind pupilKind;
};

Colour SkinTone(double t) {
    static constexpr std::array<Colour, 6> kTones{{{255, 224, 196},
                                                   {234, 192, 160},
                                                   {210, 160, 120},
                                                   {170, 120, 85},
                                                   {120, 80, 55},
                                                   {80, 52, 38}}};
    const double at = std::clamp(t, 0.0, 1.0) * (kTones.size() - 1);
    const std::size_t i = std::min<std::size_t>(std::size_t(at), kTones.size() - 2);
    return Mix(kTones[i], kTones[i + 1], at - double(i));
}

FaceLook DrawLook(RenderRandom& rng, const FaceSpec& spec) {
    FaceLook look{};
    look.skin = SkinTone(rng.Uniform(0, 1));
    const double hairShade = rng.Uniform(0.05, 0.9);
    look.hair = Mix({25, 18, 12}, {210, 170, 110}, hairShade * hairShade);
    static constexpr std::array<Colour, 4> kIris{
        {{70, 45, 25}, {60, 90, 140}, {70, 110, 70}, {110, 80, 50}}};
    look.iris = kIris[std::size_t(rng.Below(4))];
    look.lips = Mix(Scale(look.skin, 0.75), {170, 60, 60}, rng.Uniform(0.2, 0.5));
    look.headWidth = rng.Uniform(0.85, 1.0);
    look.headHeight = rng.Uniform(1.2, 1.4);
    look.jaw = rng.Uniform(0.1, 0.45);
    look.hairTop = rng.Uniform(0.0, 0.35);
    const std::int32_t kind = spec.pupil >= 0 && spec.pupil <= 2 ? spec.pupil : rng.Below(3);
    look.pupilKind = static_cast<PupilKind>(kind);
    look.pupil = kind == 0   ? Colour{18, 14, 14}
                 : kind == 1 ? Colour{rng.Uniform(180, 235), rng.Uniform(20, 60), 30}
                             : Colour{240, 230, rng.Uniform(130, 190)};
    look.pupilRadius = kind == 0 ? rng.Uniform(0.035, 0.05) : rng.Uniform(0.05, 0.065);
    const double lightAngle = rng.Uniform(0, 2 * kPi);
    look.lightX = std::cos(lightAngle);
    look.lightY = std::sin(lightAngle);
    look.lightStrength = rng.Uniform(0.0, 0.35);
    look.glasses = spec.glasses >= 0 ? spec.glasses != 0 : rng.Below(5) == 0;
    look.frame = RandomColour(rng, 10, 90);
    return look;
}

// The colour over `under` at face coordinates (u, v) (eye distances from the box centre); k is
// the size of a pixel in eye distances, which turns distances into pixel coverage.
// headU is the column the head's outline, hair and light are drawn at; the features are drawn at
// u (the two differ on a turned face).
Colour PaintFace(const FaceLook& f, double u, double v, double k, Colour under, double headU) {
    auto cover = [k](double distanceE) { return Cover(distanceE / k); };
    Colour c = under;
    // Hair behind the head, then the head with a narrowing jaw.
    c = Mix(c, f.hair,
            cover(EllipseDistance(headU, v, 0, -0.15 - f.hairTop * 0.3, f.headWidth * 1.08,
                                  f.headHeight * 0.95)) *
                (v < 0.3 ? 1.0 : 0.0));
    const double jawNarrow = v > 0.15 ? 1.0 - f.jaw * (v - 0.15) / f.headHeight : 1.0;
    const double head = EllipseDistance(headU, v, 0, 0.05, f.headWidth * jawNarrow, f.headHeight);
    const double shade = 1.0 + f.lightStrength * (f.lightX * headU + f.lightY * v) / f.headWidth;
    c = Mix(c, Scale(f.skin, shade), cover(head));
    if (head > 0.05) return c;
    // The fringe of hair over the forehead.
    c = Mix(c, f.hair, cover(-(-0.95 + f.hairTop * 0.5 - v)) * cover(head + 0.02));
    for (const double s : {-1.0, 1.0}) {
        const double eu = s * 0.5, ev = -0.5;
        // Nothing of the eye, its brow or its glass reaches further than this.
        if (std::abs(v - ev) > 0.5 + k || std::abs(u - eu) > 0.4 + k) continue;
        // Brow.
        c = Mix(
            c, Scale(f.hair, 0.8),
            0.85 * cover(EllipseDistance(u, v, eu, ev - 0.27, 0.25, 0.045 + 0.02 * (1 - f.jaw))));
        // Upper lid shadow, sclera, iris, pupil and its catch light.
        const double lid = EllipseDistance(u, v, eu, ev - 0.015, 0.26, 0.13);
        c = Mix(c, Scale(f.skin, 0.55 * shade), cover(lid) * (v < ev ? 1.0 : 0.4));
        const double sclera = EllipseDistance(u, v, eu, ev, 0.23, 0.095);
        c = Mix(c, Scale(Colour{232, 226, 220}, shade), cover(sclera));
        const double inside = cover(sclera);
        c = Mix(c, f.iris, inside * cover(std::hypot(u - eu, v - ev) - 0.095));
        c = Mix(c, f.pupil, inside * cover(std::hypot(u - eu, v - ev) - f.pupilRadius));
        c = Mix(c, {255, 255, 255}, cover(std::hypot(u - eu - 0.02, v - ev + 0.02) - 0.018));
        // Corners of the eye.
        for (const double t : {-1.0, 1.0})
            c = Mix(c, Scale(f.skin, 0.45),
                    0.7 * cover(std::hypot(u - eu - t * 0.23, v - ev) - 0.025));
        if (f.glasses) {
            const double ring = std::abs(EllipseDistance(u, v, eu, ev + 0.02, 0.3, 0.2)) - 0.02;
            c = Mix(c, f.frame, cover(ring));
        }
    }
    if (f.glasses)
        c = Mix(c, f.frame, cover(std::max(std::abs(u) - 0.2, std::abs(v + 0.5) - 0.02)));
    // Nose: a shadow on the side away from the light and two nostrils.
    const double side = f.lightX >= 0 ? -1.0 : 1.0;
    c = Mix(c, Scale(f.skin, 0.7),
            0.5 * cover(std::max(std::abs(u - side * 0.1) - 0.03, std::abs(v + 0.12) - 0.22)));
    for (const double s : {-1.0, 1.0})
        c = Mix(c, Scale(f.skin, 0.35), cover(EllipseDistance(u, v, s * 0.1, 0.12, 0.05, 0.03)));
    // Mouth, its parting line and corners.
    c = Mix(c, Scale(f.lips, shade), cover(EllipseDistance(u, v, 0, 0.5, 0.27, 0.065)));
    c = Mix(c, Scale(f.lips, 0.45), cover(std::max(std::abs(u) - 0.26, std::abs(v - 0.5) - 0.012)));
    for (const double s : {-1.0, 1.0})
        c = Mix(c, Scale(f.skin, 0.45), 0.7 * cover(std::hypot(u - s * 0.27, v - 0.5) - 0.02));
    return c;
}

// A turned face: its front lies on a vertical cylinder of radius kFrontRadius (eye distances)
// whose axis stays on the head's centre line; the front's centre line slides a little further
// towards the nose, so that the eyes stay inside the head's outline.
constexpr double kFrontRadius = 3.0;
constexpr double kFrontSlide = 0.3;
// The nose stands out from the front by these at its bridge and its tip.
constexpr double kBridgeHeight = 0.08;
constexpr double kTipHeight = 0.22;
constexpr double kBridgeV = -0.3, kTipV = 0.08;

struct Yaw {
    double cs, sn;
    double Screen(double u) const {  // frontal column -> drawn column
        const double a = u / kFrontRadius, ca = std::sqrt(std::max(0.0, 1 - a * a));
        return kFrontRadius * (a * cs + ca * sn - sn) + kFrontSlide * sn;
    }
    double Front(double screen) const {  // drawn column -> frontal column
        const double a = std::clamp((screen - kFrontSlide * sn) / kFrontRadius + sn, -1.0, 1.0);
        return kFrontRadius * (a * cs - std::sqrt(1 - a * a) * sn);
    }
    // How many frontal columns one drawn column spans there.
    double Stretch(double u) const {
        const double a = u / kFrontRadius, ca = std::sqrt(std::max(0.0, 1 - a * a));
        return ca / std::max(ca * cs - a * sn, 0.05);
    }
    double Raised(double height) const { return kFrontSlide * sn + height * sn; }
};

Yaw YawOf(const FaceSpec& spec) {
    const double y = spec.yaw * kPi / 180.0;
    return {std::cos(y), std::sin(y)};
}

// The nose of a turned face over the front already drawn: the ridge's edge from the bridge to
// the tip, the shadow under the tip and the nostril on the near side. (u, v) drawn coordinates.
Colour PaintTurnedNose(const FaceLook& f, const Yaw& yaw, double u, double v, double k,
                       Colour under) {
    auto cover = [k](double distanceE) { return Cover(distanceE / k); };
    const double bu = yaw.Raised(kBridgeHeight), tu = yaw.Raised(kTipHeight);
    // Distance to the ridge segment from (bu, kBridgeV) to (tu, kTipV).
    const double du = tu - bu, dv = kTipV - kBridgeV;
    const double t =
        std::clamp(((u - bu) * du + (v - kBridgeV) * dv) / (du * du + dv * dv), 0.0, 1.0);
    const double ridge = std::hypot(u - bu - t * du, v - kBridgeV - t * dv) - 0.018;
    Colour c = Mix(under, Scale(f.skin, 0.6), 0.8 * cover(ridge));
    const double side = yaw.sn > 0 ? -1.0 : 1.0;  // towards the near cheek
    c = Mix(c, Scale(f.skin, 0.55),
            0.7 * cover(std::max(std::abs(u - tu - side * 0.07) - 0.08,
                                 std::abs(v - kTipV - 0.04) - 0.015)));
    c = Mix(c, Scale(f.skin, 0.35),
            cover(EllipseDistance(u, v, tu + side * 0.08, kTipV + 0.05, 0.045, 0.028)));
    return c;
}

// A side view (|yaw| from kProfileYaw on), drawn with the nose towards +u: the face's front is
// the silhouette's edge, of which only the near eye, the near nostril and the near half of the
// mouth are seen. Lengths in eye distances from the box centre, as the frontal face's.
constexpr double kProfileEyeU = 0.45, kProfileEyeV = -0.5;  // the near eye's centre
constexpr double kProfilePupilU = kProfileEyeU + 0.095;     // its pupil, at the eye's front
constexpr double kProfileHiddenEyeU = kProfileEyeU + 0.2;   // behind the nose's root
constexpr double kProfileMouthV = 0.5;

struct ProfileShape {
    double noseLength;  // how far the nose's tip stands out of the face's front
    double craniumU, craniumV, craniumA, craniumB;
};

ProfileShape ProfileOf(const FaceLook& f) {
    return {0.26 + 0.1 * f.jaw, -0.12, -0.22, 0.95 * f.headWidth + 0.05, 0.82 * f.headHeight};
}

// The face's outline from the forehead over the nose, lips and chin to the jaw, closed behind
// the cheek inside the cranium. (u, v) pairs.
std::array<double, 36> ProfileOutline(const ProfileShape& p) {
    const double n = p.noseLength;
    return {0.5,  -0.95, 0.7,  -0.75, 0.76, -0.62, 0.7,   -0.45, 0.7 + n, 0.02, 0.64 + n, 0.1,
            0.71, 0.2,   0.76, 0.36,  0.72, 0.5,   0.745, 0.62,  0.64,    0.8,  0.7,      0.98,
            0.6,  1.1,   0.4,  1.16,  -0.3, 0.85,  -0.45, 0.3,   -0.45,   -0.5, 0.2,      -0.9};
}

// The outline's front (its largest u) at height v, between the forehead and the chin.
double ProfileFront(const ProfileShape& p, double v) {
    const auto o = ProfileOutline(p);
    for (std::size_t i = 0; i + 3 < 28; i += 2)
        if (v >= o[i + 1] && v <= o[i + 3])
            return o[i] + (o[i + 2] - o[i]) * (v - o[i + 1]) / (o[i + 3] - o[i + 1]);
    return o[0];
}

// Signed distance (negative inside) of (u, v) to the closed polygon.
template <std::size_t N>
double PolygonDistance(const std::array<double, N>& o, double u, double v) {
    double best = 1e300;
    bool inside = false;
    for (std::size_t i = 0, j = N - 2; i < N; j = i, i += 2) {
        const double au = o[j], av = o[j + 1], bu = o[i], bv = o[i + 1];
        if ((bv > v) != (av > v) && u < au + (bu - au) * (v - av) / (bv - av)) inside = !inside;
        const double du = bu - au, dv = bv - av;
        const double t =
            std::clamp(((u - au) * du + (v - av) * dv) / (du * du + dv * dv), 0.0, 1.0);
        best = std::min(best, std::hypot(u - au - t * du, v - av - t * dv));
    }
    return inside ? -best : best;
}

Colour PaintProfile(const FaceLook& f, double u, double v, double k, Colour under) {
    auto cover = [k](double distanceE) { return Cover(distanceE / k); };
    const ProfileShape p = ProfileOf(f);
    const double head =
        std::min(EllipseDistance(u, v, p.craniumU, p.craniumV, p.craniumA, p.craniumB),
                 PolygonDistance(ProfileOutline(p), u, v));
    const double hair = EllipseDistance(u, v, p.craniumU - 0.03, p.craniumV - 0.06,
                                        p.craniumA * 1.06, p.craniumB * 1.02);
    // The hair covers the crown and the back of the head down to the neck.
    const double hairEdge = std::min(v - (-0.82 + f.hairTop * 0.25),
                                     std::max(u - (-0.05 - 0.45 * (v + 0.8)), v - 0.35));
    const double shade = 1.0 + f.lightStrength * (f.lightX * u + f.lightY * v) / f.headWidth;
    Colour c = Mix(under, Scale(f.skin, shade), cover(head));
    c = Mix(c, f.hair, cover(std::max(hair, hairEdge)));
    if (head > 0.05 && hair > 0.05) return c;
    if (f.hairTop < 0.25) {
        // The ear, its rim and its bowl.
        const double ear = EllipseDistance(u, v, -0.15, -0.2, 0.13, 0.22);
        c = Mix(c, Scale(f.skin, 0.9 * shade), cover(ear));
        c = Mix(c, Scale(f.skin, 0.55), 0.8 * cover(std::abs(ear) - 0.015));
        c = Mix(c, Scale(f.skin, 0.6), 0.6 * cover(EllipseDistance(u, v, -0.13, -0.18, 0.05, 0.1)));
    }
    const double eu = kProfileEyeU, ev = kProfileEyeV;
    c = Mix(c, Scale(f.hair, 0.8),
            0.85 * cover(EllipseDistance(u, v, eu + 0.04, ev - 0.27, 0.17,
                                         0.045 + 0.02 * (1 - f.jaw))));
    const double lid = EllipseDistance(u, v, eu, ev - 0.015, 0.14, 0.12);
    c = Mix(c, Scale(f.skin, 0.55 * shade), cover(lid) * (v < ev ? 1.0 : 0.4));
    const double sclera = EllipseDistance(u, v, eu + 0.01, ev, 0.11, 0.075);
    c = Mix(c, Scale(Colour{232, 226, 220}, shade), cover(sclera));
    const double inside = cover(sclera);
    c = Mix(c, f.iris, inside * cover(EllipseDistance(u, v, eu + 0.07, ev, 0.04, 0.09)));
    c = Mix(c, f.pupil,
            inside * cover(EllipseDistance(u, v, kProfilePupilU, ev, 0.018, f.pupilRadius)));
    c = Mix(c, {255, 255, 255}, cover(std::hypot(u - kProfilePupilU, v - ev + 0.03) - 0.015));
    c = Mix(c, Scale(f.skin, 0.45), 0.7 * cover(std::hypot(u - eu + 0.1, v - ev) - 0.025));
    if (f.glasses) {
        const double lens = std::abs(EllipseDistance(u, v, eu + 0.2, ev + 0.02, 0.05, 0.2)) - 0.02;
        const double arm =
            std::max(std::abs(v - ev + 0.05) - 0.02, std::max(-0.1 - u, u - eu - 0.2));
        c = Mix(c, f.frame, cover(std::min(lens, arm)));
    }
    // The near nostril under the nose's tip.
    c = Mix(c, Scale(f.skin, 0.35),
            cover(EllipseDistance(u, v, 0.5 + p.noseLength, 0.11, 0.07, 0.035)));
    // Lips on the front, the parting line and the near corner of the mouth.
    const double front = ProfileFront(p, kProfileMouthV);
    c = Mix(c, Scale(f.lips, shade),
            cover(std::max(EllipseDistance(u, v, front, kProfileMouthV, 0.14, 0.13), head)));
    c = Mix(c, Scale(f.lips, 0.45),
            cover(std::max(std::abs(u - front + 0.1) - 0.1, std::abs(v - kProfileMouthV) - 0.012)));
    c = Mix(c, Scale(f.skin, 0.45),
            0.7 * cover(std::hypot(u - front + 0.2, v - kProfileMouthV) - 0.02));
    return c;
}

bool IsProfile(const FaceSpec& spec) {
    return std::abs(spec.yaw) >= kProfileYaw;
}

}  // namespace

PointTruth FacePoint(const FaceSpec& spec, double u, double v) {
    if (spec.yaw != 0) u = YawOf(spec).Screen(u);
    u *= spec.eyeDistance;
    v *= spec.eyeDistance;
    const double a = spec.angle * kPi / 180.0, cs = std::cos(a), sn = std::sin(a);
    return {spec.centreX + u * cs - v * sn, spec.centreY + u * sn + v * cs};
}

PointTruth EyePoint(const FaceSpec& spec, int eye) {
    if (!IsProfile(spec)) return FacePoint(spec, eye == 0 ? -0.5 : 0.5, -0.5);
    FaceSpec flat = spec;
    flat.yaw = 0;
    const bool near = (eye == 0) == (spec.yaw > 0);
    const double u = near ? kProfilePupilU : kProfileHiddenEyeU;
    return FacePoint(flat, spec.yaw > 0 ? u : -u, kProfileEyeV);
}

namespace {

// The half-profile classes' frontal classes (- kFirstFeatureClass); the nose's tip has none.
constexpr int kProfileFromFrontal[kProfileLandmarks] = {0, 1, 2, 3, -1, 6, 7};

// A side view's truth: the points are drawn with the nose towards +u and mirrored for a negative
// yaw, where the near side (the eye, nostril and mouth corner seen) is the picture's right.
void ProfileTruth(const FaceSpec& spec, const FaceLook& look, FaceTruth* truth) {
    const double s = spec.yaw > 0 ? 1.0 : -1.0;
    FaceSpec flat = spec;
    flat.yaw = 0;
    auto at = [&](double u, double v) { return FacePoint(flat, s * u, v); };
    const ProfileShape p = ProfileOf(look);
    const double eu = kProfileEyeU, ev = kProfileEyeV, hidden = kProfileHiddenEyeU;
    const double mouth = ProfileFront(p, kProfileMouthV);
    // The near and far member of each left/right pair: near first.
    const int nearEye = s > 0 ? 0 : 1;
    truth->eyes[0] = EyePoint(spec, 0);
    truth->eyes[1] = EyePoint(spec, 1);
    truth->eyeHidden[1 - nearEye] = true;
    truth->pupils[nearEye] = {truth->eyes[nearEye].x, truth->eyes[nearEye].y,
                              look.pupilRadius * spec.eyeDistance};
    truth->pupils[1 - nearEye] = {truth->eyes[1 - nearEye].x, truth->eyes[1 - nearEye].y, 0};
    struct Pair {
        int left, right;  // classes - kFirstFeatureClass of the picture's left and right member
        double nearU, nearV, farU, farV;
    };
    const Pair pairs[] = {
        {0, 2, eu + 0.12, ev, hidden, ev},  // inner eye corners: the opening's front
        {1, 3, eu - 0.1, ev, hidden, ev},   // outer corners
        {4, 5, 0.5 + p.noseLength, 0.11, 0.5 + p.noseLength, 0.11},
        {6, 7, mouth - 0.2, kProfileMouthV, mouth, kProfileMouthV},
        {10, 12, eu + 0.01, ev - 0.075, hidden, ev - 0.075},
        {11, 13, eu + 0.01, ev + 0.075, hidden, ev + 0.075},
        {14, 15, ProfileFront(p, 0.45) - 0.08, 0.45, ProfileFront(p, 0.45), 0.45},
        {16, 17, ProfileFront(p, 0.55) - 0.08, 0.55, ProfileFront(p, 0.55), 0.55}};
    for (const Pair& q : pairs) {
        truth->features[s > 0 ? q.left : q.right] = at(q.nearU, q.nearV);
        truth->features[s > 0 ? q.right : q.left] = at(q.farU, q.farV);
    }
    truth->features[8] = at(mouth, kProfileMouthV);
    truth->features[9] = at(ProfileFront(p, 0.57), 0.57);
    for (int c = 0; c < kProfileLandmarks; ++c)
        if (kProfileFromFrontal[c] >= 0)
            truth->profile[c] = truth->features[kProfileFromFrontal[c]];
    truth->profile[4] = at(0.7 + p.noseLength, 0.02);
}

FaceTruth TruthOf(const FaceSpec& spec, const FaceLook& look) {
    FaceTruth truth{};
    truth.centreX = spec.centreX;
    truth.centreY = spec.centreY;
    truth.halfSide = spec.eyeDistance * 4.0 / 3.0;
    truth.angle = spec.angle;
    truth.pupil = look.pupilKind;
    truth.glasses = look.glasses;
    if (IsProfile(spec)) {
        ProfileTruth(spec, look, &truth);
        return truth;
    }
    for (int i = 0; i < 2; ++i) {
        const PointTruth eye = EyePoint(spec, i);
        truth.eyes[i] = eye;
        truth.pupils[i] = {eye.x, eye.y, look.pupilRadius * spec.eyeDistance};
    }
    // In eye distances from the box centre, as PaintFace draws them: eye corners 0.23 to each
    // side of the eye centre, the opening's half height 0.095, nostrils at (+-0.1, 0.12), the
    // mouth's ellipse centred at (0, 0.5) with half axes 0.27 and 0.065.
    constexpr double kLip = 0.065 * 0.745;  // the lip's half height 0.18 from the centre
    static constexpr double kFeatureUV[kFeatureLandmarks][2] = {
        {-0.27, -0.5},       {-0.73, -0.5},     {0.27, -0.5},        {0.73, -0.5},
        {-0.1, 0.12},        {0.1, 0.12},       {-0.27, 0.5},        {0.27, 0.5},
        {0.0, 0.5},          {0.0, 0.565},      {-0.5, -0.595},      {-0.5, -0.405},
        {0.5, -0.595},       {0.5, -0.405},     {-0.18, 0.5 - kLip}, {0.18, 0.5 - kLip},
        {-0.18, 0.5 + kLip}, {0.18, 0.5 + kLip}};
    for (int c = 0; c < kFeatureLandmarks; ++c)
        truth.features[c] = FacePoint(spec, kFeatureUV[c][0], kFeatureUV[c][1]);
    // The half profile's eye and mouth corners are the frontal ones; the nose's tip stands out
    // of the front, so it is placed in drawn columns.
    for (int c = 0; c < kProfileLandmarks; ++c)
        truth.profile[c] =
            kProfileFromFrontal[c] >= 0 ? truth.features[kProfileFromFrontal[c]] : PointTruth{};
    FaceSpec upright = spec;
    upright.yaw = 0;
    truth.profile[4] = FacePoint(upright, YawOf(spec).Raised(kTipHeight), kTipV);
    return truth;
}

void DrawFace(const FaceSpec& spec, const FaceLook& look, Canvas* canvas) {
    const double e = std::max(spec.eyeDistance, 1.0);
    const double a = spec.angle * kPi / 180.0, cs = std::cos(a), sn = std::sin(a);
    const Yaw yaw = YawOf(spec);
    const double reach = 1.6 * e;
    const auto x0 = std::int32_t(std::max(0.0, std::floor(spec.centreX - reach)));
    const auto y0 = std::int32_t(std::max(0.0, std::floor(spec.centreY - reach)));
    const auto x1 = std::int32_t(std::min<double>(canvas->width, std::ceil(spec.centreX + reach)));
    const auto y1 = std::int32_t(std::min<double>(canvas->height, std::ceil(spec.centreY + reach)));
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            const double dx = x + 0.5 - spec.centreX, dy = y + 0.5 - spec.centreY;
            const double u = (dx * cs + dy * sn) / e, v = (-dx * sn + dy * cs) / e;
            if (spec.yaw == 0) {
                canvas->at(x, y) = PaintFace(look, u, v, 1.0 / e, canvas->at(x, y), u);
                continue;
            }
            if (IsProfile(spec)) {
                const double nose = spec.yaw > 0 ? u : -u;
                canvas->at(x, y) = PaintProfile(look, nose, v, 1.0 / e, canvas->at(x, y));
                continue;
            }
            const double front = yaw.Front(u);
            Colour c = PaintFace(look, front, v, yaw.Stretch(front) / e, canvas->at(x, y), u);
            const double jawNarrow = v > 0.15 ? 1.0 - look.jaw * (v - 0.15) / look.headHeight : 1.0;
            if (EllipseDistance(u, v, 0, 0.05, look.headWidth * jawNarrow, look.headHeight) < 0)
                c = PaintTurnedNose(look, yaw, u, v, 1.0 / e, c);
            canvas->at(x, y) = c;
        }
}

// Light, optional 3 x 3 blur and noise over the whole picture, then 8 bits.
void Finish(RenderRandom& rng, Canvas& canvas, RenderedPicture* out) {
    const double gain = rng.Uniform(0.7, 1.2), offset = rng.Uniform(-20, 20);
    const bool blur = rng.Below(2) == 0;
    const double noise = rng.Uniform(0, 5);
    const std::vector<Colour> src = blur ? canvas.px : std::vector<Colour>{};
    if (blur)
        for (std::int32_t y = 0; y < canvas.height; ++y)
            for (std::int32_t x = 0; x < canvas.width; ++x) {
                Colour sum{0, 0, 0};
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const auto& s = src[std::size_t(std::clamp(y + j, 0, canvas.height - 1)) *
                                                canvas.width +
                                            std::clamp(x + i, 0, canvas.width - 1)];
                        sum = {sum.r + s.r, sum.g + s.g, sum.b + s.b};
                    }
                canvas.at(x, y) = Scale(sum, 1.0 / 9);
            }
    out->rgb.resize(canvas.px.size() * 3);
    for (std::size_t i = 0; i < canvas.px.size(); ++i) {
        // Roughly normal noise from the sum of three uniforms.
        const double n = noise * (rng.Uniform(-1, 1) + rng.Uniform(-1, 1) + rng.Uniform(-1, 1));
        const Colour& c = canvas.px[i];
        const double channels[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k)
            out->rgb[3 * i + k] =
                std::uint8_t(std::clamp(std::lround(channels[k] * gain + offset + n), 0L, 255L));
    }
}

}  // namespace

RenderedPicture RenderPicture(std::uint64_t seed, std::int32_t width, std::int32_t height,
                              std::span<const FaceSpec> faces) {
    RenderedPicture picture;
    picture.width = std::max(width, 1);
    picture.height = std::max(height, 1);
    RenderRandom rng(seed);
    Canvas canvas(picture.width, picture.height);
    DrawBackground(rng, &canvas);
    for (const FaceSpec& spec : faces) {
        const FaceLook look = DrawLook(rng, spec);
        DrawFace(spec, look, &canvas);
        picture.faces.push_back(TruthOf(spec, look));
    }
    Finish(rng, canvas, &picture);
    return picture;
}

std::vector<std::uint8_t> GreyOf(const RenderedPicture& picture) {
    std::vector<std::uint8_t> grey(picture.rgb.size() / 3);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* p = &picture.rgb[3 * i];
        grey[i] = std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
    return grey;
}

}  // namespace irisweep::render
