// The feature drawing aid: feature points as pluses and crosses, and the icons of the eye,
// mouth and dial records in a row per face.
#include "face/feature_display.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "face/face_patch.h"
#include "irisweep/irisweep_faces.h"

namespace irisweep {

namespace {

// Bundles a target image, a stamp size and a three-byte colour, so the shapes below only have to
// supply points. The image is borrowed. Width and height must be at least 1, because std::clamp
// needs an upper bound that is not below the lower one.
struct Pen {
    unsigned char* image;
    long width;
    long height;
    long t;
    unsigned char c[3];

    void Stamp(long px, long py) const {
        // An even t leans towards lower coordinates: t = 2 covers offsets -1 to 0, while t = 3
        // covers -1 to 1. With t = 0 the range is empty and nothing is drawn.
        const long from = -(t / 2);
        const long to = t - t / 2 - 1;
        for (long dy = from; dy <= to; ++dy)
            for (long dx = from; dx <= to; ++dx) {
                // Each pixel is clamped on its own, so a shape that leaves the image piles up
                // along the border instead of writing outside the buffer.
                const long x = std::clamp(px + dx, 0L, width - 1);
                const long y = std::clamp(py + dy, 0L, height - 1);
                unsigned char* p = image + (y * width + x) * 3;
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            }
    }
};

// Walks the longer axis in n steps, with the x and y steps held in 1/1024 pixel. From (0, 0) to
// (10, 3), n is 10, sx 1024 and sy 307; at i = 5 the y offset is (1535 + 512) / 1024 = 1. The
// minimum of 1 for n keeps the division valid when both ends coincide.
void Segment(const Pen& pen, long x0, long y0, long x1, long y1) {
    const long n = std::max({std::labs(x1 - x0), std::labs(y1 - y0), 1L});
    const long sx = (x1 - x0) * 1024 / n;
    const long sy = (y1 - y0) * 1024 / n;
    for (long i = 0; i <= n; ++i) pen.Stamp(x0 + (sx * i + 512) / 1024, y0 + (sy * i + 512) / 1024);
}

// Traces a parabola in a frame where the line has length 1 and its midpoint is the origin, then
// turns each point by the line's angle and scales it back to pixels.
void Bent(const Pen& pen, long x0, long y0, long x1, long y1, double bend) {
    const double a = EyeLineAngle(static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                  static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1));
    const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    const auto length = static_cast<long>(std::sqrt(dx * dx + dy * dy));
    const long mx = (x0 + x1 + 1) / 2;
    const long my = (y0 + y1 + 1) / 2;
    // With no length the step is infinite: the first point, the midpoint, is stamped once.
    const double step = 1.0 / static_cast<double>(length);
    // A step is about one pixel along the line. Stopping at 0.47 rather than 0.5 leaves about 3%
    // of the length free at each end.
    for (double u = -0.47; u <= 0.47; u += step) {
        double ru = u;
        // Zero at u = -0.5 and 0.5, largest at u = 0: with bend 0.8 and length 30 the middle moves
        // by 0.25 x 0.8 x 30 = 6 pixels.
        double rv = (u * u - 0.25) * bend;
        RotatePointAbout(0.0, 0.0, &ru, &rv, a);
        pen.Stamp(static_cast<long>(mx + 0.5 + ru * length),
                  static_cast<long>(my + 0.5 + rv * length));
    }
}

// Turns the original point afresh for each of the 120 stamps, so rounding does not build up. At
// radius 50 neighbouring stamps are about 2.6 pixels apart, which a pen of 3 covers.
void Circle(const Pen& pen, long cx, long cy, long px, long py) {
    for (int angle = 0; angle < 360; angle += 3) {
        double x = static_cast<double>(px), y = static_cast<double>(py);
        RotatePointAbout(static_cast<double>(cx), static_cast<double>(cy), &x, &y, angle);
        pen.Stamp(static_cast<long>(x), static_cast<long>(y));
    }
}

void Plus(const Pen& pen, long x, long y) {
    Segment(pen, x - 5, y, x + 5, y);
    Segment(pen, x, y + 5, x, y - 5);
}

void Cross(const Pen& pen, long x, long y) {
    Segment(pen, x - 5, y - 5, x + 5, y + 5);
    Segment(pen, x - 5, y + 5, x + 5, y - 5);
}

double Clamp01(double v) {
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

bool IsFeatureClass(std::int32_t c) {
    return (c >= 10 && c <= 27) || (c >= 31 && c <= 37);
}

}  // namespace

// Passes its arguments on unchecked, as the two wrappers below do: the caller supplies a non-null
// image whose sizes are both at least 1.
void DrawThickSegment(unsigned char* image, long width, long height, long x0, long y0, long x1,
                      long y1, long t, unsigned char c1, unsigned char c2, unsigned char c3) {
    Segment(Pen{image, width, height, t, {c1, c2, c3}}, x0, y0, x1, y1);
}

void DrawBentSegment(unsigned char* image, long width, long height, long x0, long y0, long x1,
                     long y1, long t, unsigned char c1, unsigned char c2, unsigned char c3,
                     double bend) {
    Bent(Pen{image, width, height, t, {c1, c2, c3}}, x0, y0, x1, y1, bend);
}

void DrawThickCircle(unsigned char* image, long width, long height, long centreX, long centreY,
                     long pointX, long pointY, long t, unsigned char c1, unsigned char c2,
                     unsigned char c3) {
    Circle(Pen{image, width, height, t, {c1, c2, c3}}, centreX, centreY, pointX, pointY);
}

void FeatureClassColour(std::int32_t featureClass, unsigned char* c1, unsigned char* c2,
                        unsigned char* c3) {
    auto set = [&](unsigned char a, unsigned char b, unsigned char c) {
        *c1 = a;
        *c2 = b;
        *c3 = c;
    };
    switch (featureClass) {
        case 10:
        case 12:
            set(0, 255, 0);
            break;
        case 11:
        case 13:
        case 16:
        case 17:
            set(255, 0, 0);
            break;
        case 14:
        case 15:
            set(255, 128, 0);
            break;
        case 18:
        case 19:
            set(255, 0, 255);
            break;
        case 20:
        case 22:
        case 24:
        case 25:
            set(255, 255, 0);
            break;
        case 21:
        case 23:
        case 26:
        case 27:
            set(255, 127, 0);
            break;
        default:
            break;
    }
}

}  // namespace irisweep

__attribute__((visibility("default"))) void ShowFeaturesDLL(unsigned char* image, long width,
                                                            long height, const t_FaceInfo* faces,
                                                            long count) {
    using namespace irisweep;
    if (!image || !faces || width < 1 || height < 1) return;
    for (long i = 0; i < count; ++i) {
        const t_FaceInfo& f = faces[i];
        // Faces numbered 0 and 1 share the icon row at 120; number 2 goes to 240.
        const long y0 = f.number == 0 ? 120 : 120L * f.number;
        const Pen red2{image, width, height, 2, {255, 0, 0}};
        const Pen green3{image, width, height, 3, {0, 255, 0}};
        const Pen red3{image, width, height, 3, {255, 0, 0}};
        const std::int32_t c = f.tiltOrClass;
        if (IsFeatureClass(c)) {
            // The inner max keeps the upper bound at 1 or more, which std::clamp needs when the
            // image is only one or two pixels wide.
            const long px = std::clamp<long>(f.centreX, 1, std::max(width - 2, 1L));
            const long py = std::clamp<long>(f.centreY, 1, std::max(height - 2, 1L));
            // Points that CompleteMissingClasses fills in carry further = -1 and so show as a
            // plus; points with positive support show as a cross.
            if (f.further < 1)
                Plus(red2, px, py);
            else
                Cross(red2, px, py);
        } else if (c == 28 || c == 29) {
            // A lower score bends the lines more: 100 or less gives 0.8, 200 gives 0.4, and 300 or
            // more gives straight lines.
            const double level = Clamp01((300.0 - f.score) * 0.005) * 0.8;
            const long left = c == 28 ? 40 : 90;
            Bent(green3, left, y0 - 20, left + 30, y0 - 20, level);
            Bent(green3, left + 30, y0 - 20, left, y0 - 20, level);
            Circle(green3, 80, y0 - 5, 130, y0 - 5);
        } else if (c == 30) {
            // Here a higher score bends more: 150 gives 0.5, 300 or more gives 1. The second line
            // takes half the bend, so the two part as the score grows.
            const double level = Clamp01(f.score / 300.0);
            Bent(green3, 110, y0 + 20, 50, y0 + 20, level);
            Bent(green3, 110, y0 + 20, 50, y0 + 20, level * 0.5);
            Circle(green3, 80, y0 - 5, 130, y0 - 5);
        } else if (c == 38) {
            const long qx = std::max(std::min(180L, width - 2), 1L);
            const long qy = std::clamp(y0 - 5, 1L, std::max(height - 2, 1L));
            Plus(green3, qx, qy);
            // The record's centre is a displacement from the dial's middle, with positive centreY
            // pointing up. For number 1 and centre (20, 10) the cross lands at (200, 105), the
            // plus at (180, 115).
            const long rx = std::clamp(f.centreX + 180L, 1L, std::max(width - 2, 1L));
            const long ry = std::clamp(y0 - 5 - f.centreY, 1L, std::max(height - 2, 1L));
            Cross(red3, rx, ry);
            Circle(green3, 180, y0 - 5, 230, y0 - 5);
        }
    }
}
