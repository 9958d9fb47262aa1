// Eye-mask creation: the fit of every red pupil and the masks drawn after it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "detection/iFcomEyeMask.h"
#include "detection/iFcomPeakRules.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

constexpr const char* kFile = "iFcomMaskImage";

// Halves away from zero, as the component rounds its sizes and eye points.
std::int32_t RoundAway(float v) {
    return std::int32_t(std::round(v));
}

// The four k x k patch planes of one eye (Y, Q, V, B), cleared so that window pixels outside
// the image read 0.
struct EyePatch {
    // Side of the window; odd, so that the eye point has a pixel of its own in the middle.
    std::int32_t k = 0;
    std::int32_t* plane[4]{};
    // The owned memory, into which the plane pointers are views. The destructor frees it, so a
    // patch is passed by pointer or reference and not copied.
    std::int32_t* block = nullptr;
    // Means of B, V, Y and Q over k x k.
    std::int32_t meanB = 0, meanV = 0, meanY = 0, meanQ = 0;

    bool Allocate(std::int32_t side) {
        k = side;
        std::size_t n = 0;
        if (!DetectMultiply(std::size_t(side), std::size_t(side), &n) ||
            !DetectMultiply(n, 4 * sizeof(std::int32_t), &n))
            return false;
        block = static_cast<std::int32_t*>(DetectAllocZero(n));
        if (!block) return false;
        for (int p = 0; p < 4; ++p) plane[p] = block + std::size_t(p) * std::size_t(side) * side;
        return true;
    }
    ~EyePatch() { DetectFree(block); }
    std::size_t Count() const { return std::size_t(k) * std::size_t(k); }
};

enum PatchPlane { kPatchY = 0, kPatchQ = 1, kPatchV = 2, kPatchB = 3 };

void collectEyePatchPlanes(const FcomImage& level0, std::int32_t x, std::int32_t y, bool brightened,
                           EyePatch* patch) {
    // The image must hold pointers to its red, green and blue planes in that order, one byte a
    // sample and width samples a row: neither dataOrder nor stride is consulted here.
    auto* const* planes = static_cast<const std::uint8_t* const*>(level0.data);
    const auto& curve = BrighteningCurve();
    const std::int32_t k = patch->k, half = k / 2;
    std::int64_t sumB = 0, sumV = 0, sumY = 0, sumQ = 0;
    std::fill(patch->block, patch->block + 4 * patch->Count(), 0);
    for (std::int32_t dy = -half; dy <= half; ++dy)
        for (std::int32_t dx = -half; dx <= half; ++dx) {
            const std::int32_t px = x + dx, py = y + dy;
            // A skipped pixel keeps its zeros yet still counts in the area the sums are divided
            // by, so the means of an eye near the border come out lower.
            if (px < 0 || py < 0 || px >= level0.width || py >= level0.height) continue;
            const std::size_t at = std::size_t(py) * std::size_t(level0.width) + std::size_t(px);
            std::int32_t r = planes[0][at], g = planes[1][at], b = planes[2][at];
            if (brightened) {
                r = curve[std::size_t(r)];
                g = curve[std::size_t(g)];
                b = curve[std::size_t(b)];
            }
            const std::size_t i = std::size_t(dy + half) * std::size_t(k) + std::size_t(dx + half);
            const std::int32_t Y = ((76 * r + 150 * g + 29 * b) >> 8) & 0xFF;
            // Red raises V, green and blue lower it, and 176 keeps it above zero: pure red gives
            // 76 + 176 = 252, black 176, white -98 + 176 = 78.
            const std::int32_t V = ((77 * r - 127 * g - 48 * b) >> 8) + 176;
            std::int32_t Q = 0;
            // Q tells how little blue goes with the red: r = 200 and b = 50 give 255 - 50 = 205,
            // equal values give 55, and b well above r is clamped to 0. Without red there is no
            // ratio, so Q stays 0.
            if (r > 0) {
                const float q = std::trunc(255.0f - 200.0f * float(b) / float(r));
                Q = std::int32_t(std::clamp(q, 0.0f, 255.0f));
                sumQ += Q;
            }
            patch->plane[kPatchY][i] = Y;
            patch->plane[kPatchQ][i] = Q;
            patch->plane[kPatchV][i] = V;
            patch->plane[kPatchB][i] = b;
            sumB += b;
            sumV += V;
            sumY += Y;
        }
    const std::int64_t area = std::int64_t(k) * k;
    patch->meanB = std::int32_t(sumB / area);
    patch->meanV = std::int32_t(sumV / area);
    patch->meanY = std::int32_t(sumY / area);
    patch->meanQ = std::int32_t(sumQ / area);
}

// Turns the V plane into the red-pupil plane.
void selectRedPupilPixels(const FcomImage& level0, std::int32_t x, std::int32_t y,
                          EyePatch* patch) {
    std::int32_t* V = patch->plane[kPatchV];
    const std::int32_t* Y = patch->plane[kPatchY];
    const std::int32_t* Q = patch->plane[kPatchQ];
    const std::int32_t* B = patch->plane[kPatchB];
    const std::size_t count = patch->Count();
    // A bright patch is judged by the planes as collected. A darker one is sampled again through
    // the brightening curve, which spreads dark values further apart before the test.
    if (patch->meanY >= 128) {
        const std::int32_t vm = patch->meanV, bm = patch->meanB, qm = patch->meanQ;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // A red pixel passes three bounds taken from the means in integer arithmetic: mean V
            // 180, B 100 and Q 60 ask for V above 120, B below 75 and Q above 80. It then takes Q
            // as its strength.
            if (V[i] > 2 * vm / 3 && B[i] < 3 * bm / 4 && Q[i] > 4 * qm / 3) {
                V[i] = Q[i];
                sum += Y[i];
            } else if (Y[i] > 230 || V[i] >= vm) {
                V[i] = Y[i];
                sum += Y[i];
            } else {
                V[i] = 0;
            }
        }
        if (sum > 220)
            for (std::size_t i = 0; i < count; ++i) {
                if (V[i] > 4 * vm / 3 && B[i] < 3 * bm / 4 && Q[i] > 4 * qm / 3)
                    V[i] = Q[i];
                else
                    V[i] = Y[i] == 255 ? 255 : 0;
            }
        return;
    }
    // This refills the four planes and replaces the means, so the means are read after it. The
    // earlier meanY served just to pick this branch.
    collectEyePatchPlanes(level0, x, y, true, patch);
    const std::int32_t vm = patch->meanV, bm = patch->meanB, qm = patch->meanQ;
    for (std::size_t i = 0; i < count; ++i)
        V[i] = (V[i] > 2 * vm / 3 && B[i] < 3 * bm / 4 && Q[i] > qm) ? Q[i] : 0;
}

// Grey-level closing of the red-pupil plane with a (2m + 1) square; out is (k - 2m)^2.
FCOMError closeMaskPlane(const EyePatch& patch, std::int32_t m, std::int32_t* out) {
    // The maximum fills small holes in the red area, and the minimum then takes the growth at its
    // outer edge back. For k = 15 and m = 1, out receives 13 x 13 values; for sides below 8, m is
    // 0 and the plane is copied unchanged.
    const std::int32_t k = patch.k;
    const std::int32_t* p = patch.plane[kPatchV];
    auto* d = static_cast<std::int32_t*>(DetectAllocArray(patch.Count(), sizeof(std::int32_t)));
    if (!d) return kFcomMaskOutOfMemory;
    // The copy supplies the outer m rows and columns, which the maximum step does not write but
    // the minimum step reads.
    std::memcpy(d, p, patch.Count() * sizeof(std::int32_t));
    const auto at = [k](std::int32_t i, std::int32_t j) { return std::size_t(i) * k + j; };
    for (std::int32_t i = m; i < k - m; ++i)
        for (std::int32_t j = m; j < k - m; ++j) {
            std::int32_t best = 0;
            for (std::int32_t a = -m; a <= m; ++a)
                for (std::int32_t b = -m; b <= m; ++b) best = std::max(best, p[at(i + a, j + b)]);
            d[at(i, j)] = best;
        }
    const std::int32_t n = k - 2 * m;
    for (std::int32_t i = m; i < k - m; ++i)
        for (std::int32_t j = m; j < k - m; ++j) {
            std::int32_t least = std::numeric_limits<std::int32_t>::max();
            for (std::int32_t a = -m; a <= m; ++a)
                for (std::int32_t b = -m; b <= m; ++b) least = std::min(least, d[at(i + a, j + b)]);
            out[std::size_t(i - m) * std::size_t(n) + std::size_t(j - m)] = least;
        }
    DetectFree(d);
    return kFcomSuccess;
}

// q of a roll: the quarter turns of the face, -30 or +30 degrees of tilt aside.
std::int32_t QuarterTurns(std::int32_t roll) {
    // fitEye needs just the parity: odd means a face on its side. 120 gives (120 - 30) / 90 = 1,
    // 60 gives (60 + 30) / 90 = 1 and -30 gives 0.
    if (roll % 90 == 0) return roll / 90;
    if ((roll - 30) % 90 == 0) return (roll - 30) / 90;
    return (roll + 30) / 90;
}

bool EyePresent(const mask::FaceCandidate& f, int e) {
    return f.eyeKind == kFaceEyeBoth || f.eyeKind == e;
}

// Fits the pupil of eye e and moves its point and spreads.
FCOMError fitEye(const FcomImage& level0, const float (*matrices)[5][5], mask::FaceCandidate* f,
                 int e) {
    // The red map is taken to its logarithm because that turns a Gaussian into a quadratic
    // surface, which a linear fit can find. One map cell is one level 0 pixel, so offsets and
    // spreads come out in those pixels.
    const EyePatchSize size = EyePatchSizeOf(f->eyeScale[e]);
    const std::int32_t n = size.n;
    auto* r = static_cast<std::int32_t*>(
        DetectAllocArray(std::size_t(n) * std::size_t(n), sizeof(std::int32_t)));
    auto* g = static_cast<float*>(DetectAllocArray(std::size_t(n) * std::size_t(n), sizeof(float)));
    // The map derives its size from the same eyeScale, so the scale must not change between the
    // allocation above and this call.
    FCOMError error = (r && g) ? makeEyeRedMap(&level0, f, e, &r) : kFcomMaskOutOfMemory;
    if (error == kFcomSuccess) {
        // ln(R), the double epsilon's logarithm where R is 0.
        const float floorLog = float(std::log(std::numeric_limits<double>::epsilon()));
        // A cell of 255 becomes about 5.5 and an empty one about -36, so empty cells pull the
        // surface down steeply around the spot.
        for (std::size_t i = 0; i < std::size_t(n) * std::size_t(n); ++i)
            g[i] = r[i] > 0 ? std::log(float(r[i])) : floorLog;
        float c[5];
        fitPeakSurface(g, n, matrices[size.level], c);
        PeakSpot spot = surfaceToGaussian(c, n);
        // The eyes of an upright face lie along x, those of a face on its side along y. A spot
        // over a tenth wider along that line is made round with the smaller spread: 3.0 by 2.5
        // becomes 2.5 by 2.5.
        const std::int32_t p = std::abs(QuarterTurns(f->roll)) % 2;
        if ((spot.sigmaX / spot.sigmaY > 1.1f && p == 0) ||
            (spot.sigmaY / spot.sigmaX > 1.1f && p == 1))
            spot.sigmaX = spot.sigmaY = std::min(spot.sigmaX, spot.sigmaY);
        // A peak farther than n / 8 from the middle, 1.625 pixels for n = 13, is not used to move
        // the eye; its offset is dropped while the spreads stay.
        const float limit = float(n) / 8;
        if (limit * limit < spot.x0 * spot.x0 + spot.y0 * spot.y0) spot.x0 = spot.y0 = 0;
        if (f->eyeScore[e] < 1.75f) {
            f->eyeY[e] += spot.y0;
            f->eyeX[e] += spot.x0;
        }
        f->peakSpreadY[e] = spot.sigmaY;
        f->peakSpreadX[e] = spot.sigmaX;
    }
    DetectFree(r);
    DetectFree(g);
    return error;
}

}  // namespace

// Maps v to 255 * (1 - (1 - v / 255)^2), which lifts dark values and keeps both ends: 64 becomes
// 112 and 128 becomes 192. The table is built on the first call and the reference stays valid
// afterwards.
const std::array<std::uint8_t, 256>& BrighteningCurve() {
    static const std::array<std::uint8_t, 256> curve = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double u = 1.0 - v / 255.0;
            t[std::size_t(v)] = std::uint8_t(std::floor(255.0 * (1.0 - u * u) + 0.5));
        }
        return t;
    }();
    return curve;
}

// A span of 15 at eye scale 0.5 gives 30, lowered to the odd 29. The range is tested before the
// cast because NaN, infinity or a huge value has no defined conversion to an integer.
std::int32_t OddPatchSide(float span, float eyeScale) {
    const float side = std::round(span / eyeScale);
    // A side beyond any picture, or of no usable scale, is held to one pixel.
    std::int32_t k = (side >= 1.0f && side < 65536.0f) ? std::int32_t(side) : 1;
    if (k % 2 == 0) --k;
    return k;
}

// k is the sampled side, m the closing radius and n the side that remains. Eye scale 1 gives 15, 1
// and 13 with level 0; 1/4 gives 59, 4 and 51 with level 2.
EyePatchSize EyePatchSizeOf(float eyeScale) {
    EyePatchSize s{};
    s.k = OddPatchSide(15.0f, eyeScale);
    s.m = RoundAway(float(s.k) / 16.0f);
    s.n = s.k - 2 * s.m;
    // log2 rather than ln x 1 / ln 2, whose rounding would put the eye scale 1/8 on the matrix
    // of 1/4. Only squares up to side 105 (eye scales above 1/16) have a matrix.
    const double l = std::log2(1.0 / double(eyeScale));
    s.level = (l > 0 && l < 4) ? std::int32_t(l) : (l >= 4 ? 3 : 0);
    return s;
}

FCOMError copyPeakFitMatrices(float* destination, std::size_t bytes) {
    if (!destination || bytes == 0) return kFcomMaskInvalid;
    std::memcpy(destination, kPeakFitMatrices, std::min(bytes, sizeof(kPeakFitMatrices)));
    return kFcomSuccess;
}

// Sums the samples weighted with 1, x, y, x^2 and y^2 and multiplies the sums by the matrix,
// giving coefficients in that order. This is a least-squares fit if the matrix inverts the normal
// equations for side n, so matrix and n belong together.
void fitPeakSurface(const float* g, std::int32_t n, const float (*matrix)[5], float out[5]) {
    const std::int32_t c = (n - 1) / 2;
    float s[5] = {};
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            const float v = g[std::size_t(i) * std::size_t(n) + std::size_t(j)];
            const float x = float(j - c), y = float(i - c);
            s[0] += v;
            s[1] += v * x;
            s[2] += v * y;
            s[3] += v * x * x;
            s[4] += v * y * y;
        }
    for (int i = 0; i < 5; ++i) {
        float sum = 0;
        for (int j = 0; j < 5; ++j) sum += matrix[i][j] * s[j];
        out[i] = sum;
    }
}

PeakSpot surfaceToGaussian(const float c[5], std::int32_t n) {
    const float fallback = float(n) / 8;
    const PeakSpot flat{fallback, fallback, 0, 0};
    const float cx = c[1], cy = c[2], cxx = c[3], cyy = c[4];
    // Without a downward curve on both axes there is no peak and the roots below have no real
    // value. The negated form also catches NaN.
    if (!(cxx < 0 && cyy < 0)) return flat;
    const PeakSpot spot{std::sqrt(-1.0f / (2 * cxx)), std::sqrt(-1.0f / (2 * cyy)), -cx / (2 * cxx),
                        -cy / (2 * cyy)};
    // Width is refused when both axes are too wide or both too narrow, for n = 13 from 3.25 up or
    // from about 0.87 down. A ratio of 2 or more is refused too.
    const float wide = float(n) / 4, narrow = float(n) / 15;
    if ((spot.sigmaX >= wide && spot.sigmaY >= wide) ||
        (spot.sigmaX <= narrow && spot.sigmaY <= narrow) || spot.sigmaX / spot.sigmaY >= 2 ||
        spot.sigmaY / spot.sigmaX >= 2)
        return flat;
    return spot;
}

// The caller's buffer *out must hold n * n values, with n from EyePatchSizeOf for this eye. The
// selection needs the collected planes and means, and the closing reads the V plane the selection
// has rewritten.
FCOMError makeEyeRedMap(const FcomImage* level0, const mask::FaceCandidate* face, std::int32_t e,
                        std::int32_t** out) {
    if (!face || !out || !*out || ValidateFCOMImage(level0) != kFcomSuccess || e < 0 || e > 1)
        return kFcomMaskInvalid;
    const EyePatchSize size = EyePatchSizeOf(face->eyeScale[e]);
    EyePatch patch;
    if (!patch.Allocate(size.k)) return kFcomMaskOutOfMemory;
    const std::int32_t x = RoundAway(face->eyeX[e]), y = RoundAway(face->eyeY[e]);
    collectEyePatchPlanes(*level0, x, y, false, &patch);
    selectRedPupilPixels(*level0, x, y, &patch);
    return closeMaskPlane(patch, size.m, *out);
}

FCOMError scaleCandidatesToSource(float s0, mask::FaceCandidate* first) {
    if (!(s0 > 0) || !first) return kFcomMaskInvalid;
    // Maps pixel centres: at s0 = 0.5, position 10 becomes 10.5 / 0.5 - 0.5 = 20.5, midway between
    // source pixels 20 and 21.
    const auto map = [s0](float& v) { v = (v + 0.5f) / s0 - 0.5f; };
    for (mask::FaceCandidate* f = first; f->next; f = f->next) {
        map(f->centerX);
        map(f->centerY);
        map(f->halfWidth);
        map(f->halfHeight);
        f->scale *= s0;
        for (int e = 0; e < 2; ++e) {
            map(f->eyeX[e]);
            map(f->eyeY[e]);
            map(f->expectX[e]);
            map(f->expectY[e]);
            // Scales are multiplied where spreads are divided: at s0 = 0.5 an eye scale of 0.5
            // becomes 0.25, which doubles the window drawn from it.
            f->eyeScale[e] *= s0;
            f->peakSpreadY[e] /= s0;
            f->peakSpreadX[e] /= s0;
        }
        const float dy = f->expectY[0] - f->expectY[1], dx = f->expectX[0] - f->expectX[1];
        f->expectDistance = std::sqrt(dy * dy + dx * dx);
    }
    return kFcomSuccess;
}

// Classifies, fits the present eyes and then converts to source pixels. After an error the
// candidates may be partly fitted and are still in level 0 pixels, so the caller discards them.
FCOMError detectPeak(const FcomImage* level0, float s0, mask::FaceCandidate** first) {
    if (!first || ValidateFCOMImage(level0) != kFcomSuccess || !*first) return kFcomMaskInvalid;
    if (!(*first)->next) return kFcomSuccess;
    const FCOMError rules = ClassifyRedEyePeak(first, level0);
    if (rules != kFcomSuccess) return rules;
    if (!(*first)->next) return kFcomSuccess;
    float matrices[4][5][5];
    copyPeakFitMatrices(&matrices[0][0][0], sizeof(matrices));
    for (mask::FaceCandidate* f = *first; f->next; f = f->next)
        for (int e = 0; e < 2; ++e) {
            // With a face score above 200 the eye scale is held to at least 3.5 times the face
            // scale, which limits the patch: a face scale of 0.1 allows at most 43 pixels. It
            // precedes fitEye, which sizes its patch by it.
            if (f->faceScore > 200 && f->eyeScale[e] < 3.5f * f->scale)
                f->eyeScale[e] = 3.5f * f->scale;
            if (!EyePresent(*f, e)) continue;
            const FCOMError error = fitEye(*level0, matrices, f, e);
            if (error != kFcomSuccess) return error;
        }
    return scaleCandidatesToSource(s0, *first);
}

FCOMError initFcomImage(std::int32_t width, std::int32_t height, std::int32_t channels,
                        std::int32_t colorSpace, FcomImage* out) {
    if (!out) return kFcomMaskInvalid;
    *out = FcomImage{width,         height,    width, channels, nullptr, kFCOMDataTypeByte,
                     kFcomOrderRgb, colorSpace};
    if (width <= 0 || height <= 0 || channels <= 0 || channels > 4 || colorSpace < 1 ||
        colorSpace > 8)
        return kFcomMaskInvalid;
    std::size_t bytes = 0;
    if (!DetectMultiply(std::size_t(width), std::size_t(height), &bytes) ||
        !DetectMultiply(bytes, std::size_t(channels), &bytes))
        return kFcomMaskOutOfMemory;
    out->data = DetectAllocZero(bytes);
    return out->data ? kFcomSuccess : kFcomMaskOutOfMemory;
}

// Makes one item per candidate in list order, so that makeMask can walk both in step. The record
// without a next closes the candidates and is not counted.
FCOMError createSFCOMEyeMaskList(const mask::FaceCandidate* first, SFCOMEyeMaskList* list) {
    if (!list) return kFcomMaskInvalid;
    *list = SFCOMEyeMaskList{};
    if (!first) return kFcomMaskInvalid;
    std::int32_t count = 0;
    for (const mask::FaceCandidate* f = first; f->next; f = f->next) ++count;
    if (count == 0) return kFcomSuccess;
    // Zeroed items have null mask data, so an eye that gets no mask can be released like the
    // others.
    auto* items =
        static_cast<SFCOMEyeMask*>(DetectAllocZero(std::size_t(count) * sizeof(SFCOMEyeMask)));
    if (!items) return kFcomMaskOutOfMemory;
    SFCOMEyeMask* item = items;
    for (const mask::FaceCandidate* f = first; f->next; f = f->next, ++item) {
        item->faceLeft = std::int32_t(f->centerX - f->halfWidth);
        item->faceTop = std::int32_t(f->centerY - f->halfHeight);
        item->faceRight = std::int32_t(f->centerX + f->halfWidth);
        item->faceBottom = std::int32_t(f->centerY + f->halfHeight);
        item->faceScore = f->faceScore;
        for (int e = 0; e < 2; ++e) {
            item->eyeScore[e] = f->eyeScore[e];
            item->expectPos[e][0] = std::int32_t(f->expectX[e]);
            item->expectPos[e][1] = std::int32_t(f->expectY[e]);
            item->patchOnly[e] = std::uint8_t(f->patchOnly[e]);
            item->eyeValueA[e] = f->eyeValueA[e];
            item->eyeValueB[e] = f->eyeValueB[e];
        }
        item->detected = std::uint8_t(f->detected);
        item->profile = std::int16_t(f->profile);
        item->scale = f->scale;
        item->reserved = f->reserved;
    }
    list->count = count;
    list->items = items;
    return kFcomSuccess;
}

namespace {

// Draws the Gaussian of one eye into the work plane and returns its extent and centre.
void drawEyeMask(FcomImage* plane, const mask::FaceCandidate& f, int e, float a, float b,
                 std::int32_t box[4], std::int32_t centre[2]) {
    const std::int32_t k = OddPatchSide(13.0f, f.eyeScale[e]), h = k / 2;
    const std::int32_t cx = RoundAway(f.eyeX[e]), cy = RoundAway(f.eyeY[e]);
    // The box starts inside out and its ends are inclusive. If nothing is drawn it stays so, which
    // is how makeMask recognises an eye without a mask.
    std::int32_t minX = plane->width, minY = plane->height, maxX = 0, maxY = 0;
    auto* w = static_cast<std::uint8_t*>(plane->data);
    for (std::int32_t dy = -h; dy <= h; ++dy)
        for (std::int32_t dx = -h; dx <= h; ++dx) {
            const std::int64_t x = std::int64_t(cx) + dx, y = std::int64_t(cy) + dy;
            if (x < 0 || y < 0 || x >= plane->width || y >= plane->height) continue;
            // The column offset over the vertical spread and the row offset over the horizontal
            // one, as the correction core expects its masks.
            const double u = dx / a, v = dy / b;
            const double g = std::exp(-(u * u + v * v) / 2);
            // Ends the bell at about 3.1 spreads. The faintest drawn pixel is then 2 and the
            // centre 255, so a drawn pixel is never 0.
            if (!(g > 0.008)) continue;
            w[std::size_t(y) * std::size_t(plane->width) + std::size_t(x)] =
                std::uint8_t(std::min(255.0, std::floor(255 * g + 0.5)));
            minX = std::min(minX, std::int32_t(x));
            minY = std::min(minY, std::int32_t(y));
            maxX = std::max(maxX, std::int32_t(x));
            maxY = std::max(maxY, std::int32_t(y));
        }
    box[0] = minX;
    box[1] = minY;
    box[2] = maxX;
    box[3] = maxY;
    centre[0] = cx;
    centre[1] = cy;
}

}  // namespace

// Draws the eyes into a plane of the source's size and cuts each box out as an image. The items
// must come from createSFCOMEyeMaskList for the same candidates, in source pixels. On an error,
// masks already made stay in the list for the caller to release.
FCOMError makeMask(const FcomImage* source, const mask::FaceCandidate* first,
                   SFCOMEyeMaskList* list) {
    if (!source || !first || !list) return kFcomMaskInvalid;
    FcomImage plane{};
    FCOMError error = initFcomImage(source->width, source->height, 1, kFcomColorMask, &plane);
    if (error != kFcomSuccess) return error;
    SFCOMEyeMask* item = list->items;
    for (const mask::FaceCandidate* f = first; f->next && item < list->items + list->count;
         f = f->next, ++item) {
        // Two eyes share the average of their spreads, so 4 and 6 give 5 for both; a single eye
        // uses its own.
        float a = f->peakSpreadY[0], b = f->peakSpreadX[0];
        if (f->eyeKind == kFaceEyeBoth) {
            a = (f->peakSpreadY[0] + f->peakSpreadY[1]) / 2;
            b = (f->peakSpreadX[0] + f->peakSpreadX[1]) / 2;
        } else if (f->eyeKind == kFaceEyeSlot1) {
            a = f->peakSpreadY[1];
            b = f->peakSpreadX[1];
        }
        for (int e = 0; e < 2 && error == kFcomSuccess; ++e) {
            if (!EyePresent(*f, e)) continue;
            std::int32_t box[4], centre[2];
            drawEyeMask(&plane, *f, e, a, b, box, centre);
            // An eye whose centre lies outside the image has nothing drawn: it keeps no mask.
            if (box[0] > box[2] || box[1] > box[3]) continue;
            std::memcpy(item->maskBox[e], box, sizeof(box));
            std::memcpy(item->maskCenter[e], centre, sizeof(centre));
            FcomImage& m = item->maskImage[e];
            // Both ends belong to the box: columns 10 to 16 give a width of 7.
            error = initFcomImage(box[2] - box[0] + 1, box[3] - box[1] + 1, 1, kFcomColorMask, &m);
            if (error != kFcomSuccess) break;
            const auto* w = static_cast<const std::uint8_t*>(plane.data);
            for (std::int32_t y = box[1]; y <= box[3]; ++y)
                std::memcpy(static_cast<std::uint8_t*>(m.data) +
                                std::size_t(y - box[1]) * std::size_t(m.width),
                            w + std::size_t(y) * std::size_t(plane.width) + std::size_t(box[0]),
                            std::size_t(m.width));
        }
        if (error != kFcomSuccess) break;
    }
    DetectFree(plane.data);
    return error;
}

// Frees the mask images before the items that hold their pointers, then resets the list, so a
// second call finds nothing to do.
FCOMError iFace_FCOM_ReleaseEyeMaskList(FcomInstance*, SFCOMEyeMaskList* list) {
    if (!list || !list->items) return kFcomSuccess;
    for (std::int32_t i = 0; i < list->count; ++i)
        for (FcomImage& m : list->items[i].maskImage) {
            DetectFree(m.data);
            m.data = nullptr;
        }
    DetectFree(list->items);
    list->items = nullptr;
    list->count = 0;
    return kFcomSuccess;
}

namespace {

// The argument checks of iFace_FCOM_CreateMaskImage: the message of the first that fails.
const char* CheckMaskArguments(const FcomImage* source, const FcomImageSet* rgbSet,
                               const SFCOMFaceEyeList* faces) {
    // The order matters: the source is validated before its fields are read, and the set's
    // pointers are tested before images[0] is used.
    if (ValidateFCOMImage(source) != kFcomSuccess) return "[in_SrcImage] is invalid.";
    if (source->channels != 3 || source->colorCode != kFcomColorRgb)
        return "[in_SrcImage] is not RGB image.";
    if (source->dataOrder != kFcomOrderRgb && source->dataOrder != kFcomOrderRgbPlanes)
        return "[in_SrcImage->dataOrder] is invalid.";
    if (source->dataType != kFCOMDataTypeByte)
        return "[in_SrcImage->dataType] is not kFCOMDataTypeByte.";
    if (!rgbSet) return "[in_RGBImage] is NULL.";
    if (rgbSet->count < 1 || !rgbSet->scales || !rgbSet->images ||
        ValidateFCOMImage(&rgbSet->images[0]) != kFcomSuccess)
        return "[in_RGBImage] is invalid.";
    if (!faces) return "[in_FaceEyeList] is NULL.";
    return nullptr;
}

}  // namespace

// Fits the eyes in level 0 but draws the masks in source size. The candidates live just for this
// call, while a finished list passes to the caller, who releases it with
// iFace_FCOM_ReleaseEyeMaskList.
FCOMError iFace_FCOM_CreateMaskImage(FcomInstance* instance, const FcomImage* source,
                                     const FcomImageSet* rgbSet, const SFCOMFaceEyeList* faces,
                                     SFCOMEyeMaskList* out) {
    NotifyFCOMProgress(instance, 0, 100);
    const auto fail = [instance](FCOMError error, const char* message) {
        ReportFCOMError(instance, error, kFile, message);
        return error;
    };
    if (!out) return fail(kFcomMaskInvalid, "[out_EyeMaskList] is NULL.");
    *out = SFCOMEyeMaskList{};
    if (const char* message = CheckMaskArguments(source, rgbSet, faces))
        return fail(kFcomMaskInvalid, message);
    if (faces->count == 0) return kFcomSuccess;
    if (!faces->items) return fail(kFcomMaskInvalid, "[in_FaceEyeList->items] is NULL.");

    mask::FaceCandidate* first = nullptr;
    FCOMError error = convertFaceEyeListToFaceCandidates(faces, &first);
    if (error != kFcomSuccess) return fail(error, "convertFaceEyeListToFaceCandidates");
    // scales[0] is the ratio of level 0 to the source, by which the fitted eyes are brought to
    // source pixels.
    error = detectPeak(&rgbSet->images[0], rgbSet->scales[0], &first);
    if (error != kFcomSuccess) {
        FreeFaceCandidates(first);
        return fail(error, "detectPeak");
    }
    error = createSFCOMEyeMaskList(first, out);
    if (error != kFcomSuccess) {
        iFace_FCOM_ReleaseEyeMaskList(instance, out);
        FreeFaceCandidates(first);
        return fail(error, "createSFCOMEyeMaskList");
    }
    if (out->count != 0) error = makeMask(source, first, out);
    FreeFaceCandidates(first);
    if (error != kFcomSuccess) {
        // Masks finished before the error are freed, so a failed call hands out an empty list.
        iFace_FCOM_ReleaseEyeMaskList(instance, out);
        return fail(error, "makeMask");
    }
    NotifyFCOMProgress(instance, 100, 100);
    return kFcomSuccess;
}

}  // namespace irisweep
