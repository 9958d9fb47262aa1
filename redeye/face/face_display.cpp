// The face drawing aid and the fixed-point rotation it uses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "face/face_records.h"

namespace irisweep {
namespace {

// round(4096 sin(15 m degrees)) for m = 0..6.
constexpr std::int32_t kQuarter[7] = {0, 1060, 2048, 2896, 3547, 3956, 4096};

// The angle in -180..179, as a table index -12..11.
std::int32_t StepIndex(std::int16_t angle) {
    std::int32_t a = angle;
    while (a < -180) a += 360;
    while (a > 179) a -= 360;
    // Truncates towards zero, so angles act in steps of 15 degrees: 44 gives 2 (30 degrees) and
    // -44 gives -2.
    return a / 15;
}

// Takes steps -12..12. Past 90 degrees the table is read backwards, and negative steps change the
// sign: step 8 (120 degrees) reads entry 4, 3547.
std::int32_t SinAtStep(std::int32_t step) {
    const std::int32_t m = std::abs(step);
    const std::int32_t value = m <= 6 ? kQuarter[m] : kQuarter[12 - m];
    return step < 0 ? -value : value;
}

// Cosine ignores the sign of the step and is negative past 90 degrees: step 8 gives -2048.
std::int32_t CosAtStep(std::int32_t step) {
    const std::int32_t m = std::abs(step);
    return m <= 6 ? kQuarter[6 - m] : -kQuarter[m - 6];
}

// Borrowed pixels, three bytes each, in rows without padding.
struct Canvas {
    unsigned char* pixels;
    long width;
    long height;

    void Set(long x, long y, const unsigned char (&colour)[3]) const {
        // Points outside the image are moved to its border, not dropped, so a face partly outside
        // leaves marks along the edge. Width and height must be at least 1.
        x = std::clamp(x, 0L, width - 1);
        y = std::clamp(y, 0L, height - 1);
        unsigned char* p = pixels + (y * width + x) * 3;
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
    }
};

constexpr unsigned char kRed[3] = {255, 0, 0};
constexpr unsigned char kGreen[3] = {0, 255, 0};
constexpr unsigned char kCyan[3] = {0, 255, 255};
constexpr unsigned char kMagenta[3] = {255, 0, 255};

void DrawThickLine(const Canvas& canvas, long x0, long y0, long x1, long y1,
                   const unsigned char (&colour)[3]) {
    const long dx = x1 - x0, dy = y1 - y0;
    // At least 1, so that a line of a single point does not divide by zero.
    const long n = std::max({std::labs(dx), std::labs(dy), 1L});
    for (long k = 0; k <= n; ++k) {
        const long x = x0 + ((dx * 1024 / n) * k + 512) / 1024;
        // Steps are in 1024ths, and 512 rounds to the nearest pixel. For dx = 100 and dy = 50 the
        // row step is 512, so k = 50 gives (25,600 + 512) / 1024 = 25.
        const long y = y0 + ((dy * 1024 / n) * k + 512) / 1024;
        for (long v = -3; v <= 3; ++v)
            for (long u = -3; u <= 3; ++u) canvas.Set(x + u, y + v, colour);
    }
}

void DrawCross(const Canvas& canvas, long x, long y, long arm, const unsigned char (&colour)[3]) {
    for (long d = -arm; d <= arm; ++d) {
        canvas.Set(x + d, y, colour);
        canvas.Set(x, y + d, colour);
    }
}

// The rotation of RotatePointX and RotatePointY in 64 bits, so that corners of a face near the
// end of the 32-bit range stay defined.
long RotateX(long px, long py, long cx, long cy, std::int16_t angle) {
    // Rows grow downwards, so positive angles turn clockwise on the screen: at 90 degrees a point
    // h above the centre moves to h right of it.
    return cx + ((px - cx) * GetCos4096(angle) + (cy - py) * GetSin4096(angle)) / 4096;
}

long RotateY(long px, long py, long cx, long cy, std::int16_t angle) {
    return cy + ((px - cx) * GetSin4096(angle) + (py - cy) * GetCos4096(angle)) / 4096;
}

void DrawFrontalFace(const Canvas& canvas, const t_FaceInfo& face) {
    // Needs a half side of 1..16384. Both divisions truncate, so the drawn half side can exceed
    // the given one: 1000 gives k = 16 and h = 1024.
    const std::int32_t k = 16384 / face.halfSide;
    const long h = 16384 / k;
    const long cx = face.centreX, cy = face.centreY;
    long corner[4][2];  // top left, top right, bottom right, bottom left
    const long offsets[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    for (int c = 0; c < 4; ++c) {
        const long px = cx + offsets[c][0], py = cy + offsets[c][1];
        corner[c][0] = RotateX(px, py, cx, cy, face.angle);
        corner[c][1] = RotateY(px, py, cx, cy, face.angle);
    }
    // The red side is the top of the face and shows its orientation. The green sides come later
    // and cover the red at the shared corners.
    DrawThickLine(canvas, corner[0][0], corner[0][1], corner[1][0], corner[1][1], kRed);
    DrawThickLine(canvas, corner[3][0], corner[3][1], corner[2][0], corner[2][1], kGreen);
    DrawThickLine(canvas, corner[0][0], corner[0][1], corner[3][0], corner[3][1], kGreen);
    DrawThickLine(canvas, corner[1][0], corner[1][1], corner[2][0], corner[2][1], kGreen);

    // Keeps the 3 x 3 centre mark whole at the image border; in images narrower than three pixels
    // Set does the limiting.
    const long mx = std::max(1L, std::min<long>(cx, canvas.width - 2));
    const long my = std::max(1L, std::min<long>(cy, canvas.height - 2));
    for (long v = -1; v <= 1; ++v)
        for (long u = -1; u <= 1; ++u) canvas.Set(mx + u, my + v, kGreen);

    // 819.2 is 16384 / 20, so an arm is about a twentieth of the half side: k = 16 gives 51. For
    // small faces it becomes 0 and the cross a single pixel.
    const long arm = static_cast<long>(819.2 / k);
    DrawCross(canvas, face.point1X, face.point1Y, arm, kCyan);
    DrawCross(canvas, face.point2X, face.point2Y, arm, kMagenta);
}

}  // namespace

std::int32_t GetSin4096(std::int16_t angle) {
    return SinAtStep(StepIndex(angle));
}

std::int32_t GetCos4096(std::int16_t angle) {
    return CosAtStep(StepIndex(angle));
}

std::int32_t RotatePointX(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy,
                          std::int16_t angle) {
    return static_cast<std::int32_t>(RotateX(px, py, cx, cy, angle));
}

std::int32_t RotatePointY(std::int32_t px, std::int32_t py, std::int32_t cx, std::int32_t cy,
                          std::int16_t angle) {
    return static_cast<std::int32_t>(RotateY(px, py, cx, cy, angle));
}

}  // namespace irisweep

// Draws into the caller's image, which must hold width x height x 3 bytes. Later faces cover
// earlier ones, and a count of 0 or less draws nothing.
extern "C" __attribute__((visibility("default"))) void ShowFrontalFaces(unsigned char* image,
                                                                        long width, long height,
                                                                        const t_FaceInfo* faces,
                                                                        long count) {
    if (!image || !faces || width < 1 || height < 1) return;
    const irisweep::Canvas canvas{image, width, height};
    for (long i = 0; i < count; ++i) {
        // 16384 / half side and 16384 / k divide by zero outside this range.
        if (faces[i].halfSide < 1 || faces[i].halfSide > 16384) continue;
        irisweep::DrawFrontalFace(canvas, faces[i]);
    }
}
