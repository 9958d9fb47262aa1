// The feature image of the red-eye cascade, its three evaluators, the radial symmetry, and the
// skin-tone test with its region mask.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "detection/iFcomDetectRedEye.h"
#include "detection/rgb_access.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

// Offset from a window's top left corner to its centre, in x and in y.
constexpr std::int32_t kWindowCentre = 6;
// Codes run from 0 to 63: either two three-bit difference codes, 8 * 7 + 7 at most, or a byte
// shifted right by 2.
constexpr std::int32_t kCodeBins = 64;

// Field positions of a classifier's ten-word feature record.
enum FeatureField : std::size_t {
    // The evaluators read just the words named here; the record length is the step from one
    // feature to the next.
    kFeatureKind = 0,
    kFeatureX = 5,
    kFeatureY = 6,
    kFeaturePlane = 7,
    kFeatureThreshold = 8,
    kFeatureWords = 10,
};

// Entry d + 256 holds the chroma of difference d. The division rounds towards zero, so with factor
// 182 both d = 1 and d = -1 give 128, and d = 100 gives 128 + 71 = 199. The clamp is needed at the
// ends: d = 255 would give 309.
std::array<std::uint8_t, 512> MakeChroma(std::int32_t factor) {
    std::array<std::uint8_t, 512> table{};
    for (std::int32_t d = -256; d < 256; ++d)
        table[std::size_t(d + 256)] =
            static_cast<std::uint8_t>(std::clamp(128 + factor * d / 256, 0, 255));
    return table;
}

const std::array<std::uint8_t, 512> kChromaRed = MakeChroma(182);
const std::array<std::uint8_t, 512> kChromaBlue = MakeChroma(144);

// One plane of the feature image; reads outside take the nearest edge pixel.
struct PlaneReader {
    // Rows must be exactly width bytes long, as there is no separate stride; createFcomImage lays
    // its planes out that way.
    const std::uint8_t* plane;
    std::int32_t width;
    std::int32_t height;

    // The clamp lets features and rays reach past the border without a check of their own: x = -2
    // reads column 0.
    std::int32_t operator()(std::int32_t x, std::int32_t y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return plane[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// The first difference takes the upper three bits, the second the lower three. 20 has code 5 and
// -40 has code 2, which makes 42. Swapping the arguments would pick another table entry.
std::int32_t PairCode(std::int32_t a, std::int32_t b) {
    return 8 * DifferenceCode(a) + DifferenceCode(b);
}

// The codes of the three evaluators: false for a kind they do not know.
bool PixelCode(std::int32_t kind, const PlaneReader& a, std::int32_t px, std::int32_t py,
               std::int32_t* code) {
    const std::int32_t centre = a(px, py);
    // Kinds 0, 2 and 3 code two differences between samples three pixels apart: down and right
    // from the point, two steps along the row, two steps down the column. Kind 1 codes the sample
    // itself, 200 giving 50. An unknown kind leaves *code untouched.
    switch (kind) {
        case 0:
            *code = PairCode(centre - a(px, py + 3), centre - a(px + 3, py));
            return true;
        case 1:
            *code = centre >> 2;
            return true;
        case 2:
            *code = PairCode(centre - a(px + 3, py), a(px + 3, py) - a(px + 6, py));
            return true;
        case 3:
            *code = PairCode(centre - a(px, py + 3), a(px, py + 3) - a(px, py + 6));
            return true;
        default:
            return false;
    }
}

// Sum of the three samples of column px + k (vertical: false) or row py + k across the point.
std::int32_t Triple(const PlaneReader& a, std::int32_t px, std::int32_t py, std::int32_t k,
                    bool row) {
    if (row) return a(px - 1, py + k) + a(px, py + k) + a(px + 1, py + k);
    return a(px + k, py - 1) + a(px + k, py) + a(px + k, py + 1);
}

// Works on sums of three samples where PixelCode takes single ones, which makes the codes less
// sensitive to noise. Dividing by 3 brings the differences back to the range of single samples,
// which the bands of DifferenceCode expect: a sum difference of 26 becomes 8, code 4, and 27
// becomes 9, code 5.
bool BlockCode(std::int32_t kind, const PlaneReader& a, std::int32_t px, std::int32_t py,
               std::int32_t* code) {
    switch (kind) {
        case 0: {
            // Unlike kind 0 of PixelCode this looks at both sides of the point: the row above
            // minus the row below, then the column to the left minus the one to the right.
            const std::int32_t gv = Triple(a, px, py, -1, true) - Triple(a, px, py, 1, true);
            const std::int32_t gh = Triple(a, px, py, -1, false) - Triple(a, px, py, 1, false);
            *code = PairCode(gv / 3, gh / 3);
            return true;
        }
        case 1: {
            // The mean of the 3 x 3 block around the point, at most 255, so its code stays within
            // 63.
            const std::int32_t sum = Triple(a, px, py, -1, true) + Triple(a, px, py, 0, true) +
                                     Triple(a, px, py, 1, true);
            *code = (sum / 9) >> 2;
            return true;
        }
        case 2: {
            const std::int32_t c0 = Triple(a, px, py, 0, false), c3 = Triple(a, px, py, 3, false),
                               c6 = Triple(a, px, py, 6, false);
            *code = PairCode((c0 - c3) / 3, (c3 - c6) / 3);
            return true;
        }
        case 3: {
            const std::int32_t r0 = Triple(a, px, py, 0, true), r3 = Triple(a, px, py, 3, true),
                               r6 = Triple(a, px, py, 6, true);
            *code = PairCode((r0 - r3) / 3, (r3 - r6) / 3);
            return true;
        }
        default:
            return false;
    }
}

// The radial evaluator's code: the symmetry at the window centre, kind 0 only.
bool RadialCode(std::int32_t kind, const PlaneReader& a, std::int32_t cx, std::int32_t cy,
                std::int32_t* code) {
    // A failed symmetry also ends as false, so Evaluate reports it as an unknown feature just like
    // a wrong kind.
    if (kind != 0) return false;
    std::uint8_t symmetry = 0;
    if (calcRadialSymmetry(a.plane, a.width, a.height, cx, cy, &symmetry) != kFcomSuccess)
        return false;
    *code = symmetry >> 2;
    return true;
}

// Selects how a feature is turned into a code, and whether the score is cleared before the sum
// starts.
enum class Evaluator { kPixel, kBlock, kRadial };

// Adds each feature's table entry at its code and rejects as soon as the sum falls below the
// feature's threshold.
FCOMError Evaluate(Evaluator evaluator, const BoostedClassifier* classifier,
                   const FcomImage* features, std::int32_t x, std::int32_t y, std::int32_t* result,
                   float* score) {
    // The least number of bins matters for memory: a code can be as high as 63, and with fewer
    // bins it would index into the next feature's entries or past the table.
    if (!classifier || !features || !features->data || !result || !score ||
        features->channels < 4 || classifier->bins < kCodeBins || !classifier->features ||
        !classifier->lut)
        return kFcomRedEyeInvalid;
    // A rejection by the pixel evaluator leaves the caller's score as it was; the other two leave
    // it at 0.
    if (evaluator != Evaluator::kPixel) *score = 0;
    auto* const* planes = static_cast<const std::uint8_t* const*>(features->data);
    std::int32_t sum = 0;
    // The sum runs on across features and is tested after each one, so their order and thresholds
    // belong together. With entries 4 and 0 against thresholds -10 and 5, the first passes at 4
    // and the second rejects, as 4 is below 5. A classifier without features accepts with a sum of
    // 0.
    for (std::size_t f = 0; f < classifier->featureCount; ++f) {
        const std::int16_t* feature = classifier->features + f * kFeatureWords;
        const std::int32_t plane = feature[kFeaturePlane];
        // The plane number comes from the classifier's data and indexes the pointer table, so it
        // is checked first; the test for four channels above covers 0 to 3.
        if (plane < 0 || plane > 3) return kFcomRedEyeInvalid;
        const PlaneReader reader{planes[plane], features->width, features->height};
        const std::int32_t px = x + feature[kFeatureX], py = y + feature[kFeatureY];
        std::int32_t code = 0;
        bool known = false;
        if (evaluator == Evaluator::kPixel)
            known = PixelCode(feature[kFeatureKind], reader, px, py, &code);
        else if (evaluator == Evaluator::kBlock)
            known = BlockCode(feature[kFeatureKind], reader, px, py, &code);
        else
            known = RadialCode(feature[kFeatureKind], reader, x + kWindowCentre, y + kWindowCentre,
                               &code);
        if (!known) return kFcomRedEyeUnknownFeature;
        // The table holds one row of bins per feature: with 64 bins, feature 2 and code 10 read
        // entry 138.
        sum += classifier->lut[f * classifier->bins + std::size_t(code)];
        if (sum < feature[kFeatureThreshold]) {
            *result = kClassifierRejected;
            return kFcomSuccess;
        }
    }
    *result = kClassifierAccepted;
    *score = float(sum) / classifier->normaliser;
    return kFcomSuccess;
}

// The eight rays of the radial symmetry: unit steps and direction cosines.
struct Ray {
    std::int32_t dx, dy;
    double cosine, sine;
    // Upper bound for the step count in RayBest, which is a whole number: a diagonal reach of
    // 3.535 allows 3 steps, about 4.2 pixels, against 5 along an axis. This keeps the sampled area
    // roughly round.
    double reach;
};
// Slightly below the true cosine of 45 degrees, so a diagonal ray reaches at most about 0.99985.
// The product of the eight rays is then at most about 0.9994, and the symmetry byte 254.
constexpr double kDiagonal = 0.707;
constexpr Ray kRays[8] = {
    {1, 0, 1, 0, 5},   {1, 1, kDiagonal, kDiagonal, 5 * kDiagonal},
    {0, 1, 0, 1, 5},   {-1, 1, -kDiagonal, kDiagonal, 5 * kDiagonal},
    {-1, 0, -1, 0, 5}, {-1, -1, -kDiagonal, -kDiagonal, 5 * kDiagonal},
    {0, -1, 0, -1, 5}, {1, -1, kDiagonal, -kDiagonal, 5 * kDiagonal},
};

// The ray's best alignment of the gradient with the inward direction, from 0.
double RayBest(const PlaneReader& a, std::int32_t cx, std::int32_t cy, const Ray& ray) {
    // Starting from 0 means that a ray with only outward gradients gives 0, not a negative value.
    double best = 0;
    for (std::int32_t r = 1; r <= ray.reach; ++r) {
        const std::int32_t px = cx + r * ray.dx, py = cy + r * ray.dy;
        // Three-sample differences, right minus left and below minus above. Only their direction
        // counts further on, so a faint edge weighs as much as a strong one.
        const std::int32_t gx = (a(px + 1, py - 1) + a(px + 1, py) + a(px + 1, py + 1)) -
                                (a(px - 1, py - 1) + a(px - 1, py) + a(px - 1, py + 1));
        const std::int32_t gy = (a(px - 1, py + 1) + a(px, py + 1) + a(px + 1, py + 1)) -
                                (a(px - 1, py - 1) + a(px, py - 1) + a(px + 1, py - 1));
        // A flat spot has no direction. Without this skip atan2(0, 0) would return 0, which reads
        // as a gradient to the right and would give the leftward ray a full 1.
        if (gx == 0 && gy == 0) continue;
        const double theta = std::atan2(double(gy), double(gx));
        // The minus sign rewards brightness that rises towards the centre. To the right of a
        // bright spot the gradient points left, its cosine is -1, and the ray with cosine 1 gets
        // 1; a dark spot would get -1.
        const double value = -(ray.cosine * std::cos(theta) + ray.sine * std::sin(theta));
        best = std::max(best, value);
    }
    return best;
}

FCOMError MakeSkinMask(const RgbAccess& rgb, std::int32_t width, std::int32_t height,
                       std::uint8_t* mask) {
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t at = rgb.At(x, y);
            const std::int32_t skin = isSkinTone(rgb.r[at], rgb.g[at], rgb.b[at]);
            // One colour out of range ends the whole mask, which is then only partly filled; the
            // caller releases it.
            if (skin == 2) return kFcomRedEyeBadColour;
            mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] = skin == 1 ? 255 : 0;
        }
    return kFcomSuccess;
}

// The 7 x 7 dilation of mask for x in 3..w - 4 and y in 3..h - 4 into dilated (cleared first).
void DilateInterior(const std::uint8_t* mask, std::int32_t w, std::int32_t h,
                    std::int32_t* columnCounts, std::uint8_t* dilated) {
    std::memset(dilated, 0, std::size_t(w) * std::size_t(h));
    // The limits keep the 7 x 7 window inside the image, so no read needs clamping; with fewer
    // than 7 rows the loop does not run. A single set pixel at (10, 10) of a larger image sets
    // columns 7 to 13 in rows 7 to 13.
    for (std::int32_t y = 3; y <= h - 4; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::int32_t n = 0;
            for (std::int32_t v = y - 3; v <= y + 3; ++v)
                n += mask[std::size_t(v) * std::size_t(w) + std::size_t(x)] != 0;
            // First half of the dilation: the set pixels in this column over seven rows. The row
            // pass then adds seven counts instead of visiting 49 pixels. The buffer needs w
            // entries and is rebuilt for each row.
            columnCounts[x] = n;
        }
        for (std::int32_t x = 3; x <= w - 4; ++x) {
            std::int32_t n = 0;
            for (std::int32_t u = x - 3; u <= x + 3; ++u) n += columnCounts[u];
            dilated[std::size_t(y) * std::size_t(w) + std::size_t(x)] = n ? 255 : 0;
        }
    }
}

}  // namespace

std::uint8_t ChromaRed(std::int32_t d) {
    // Clamping before the offset of 256 keeps the index within 0 to 511.
    return kChromaRed[std::size_t(std::clamp(d, -256, 255) + 256)];
}

std::uint8_t ChromaBlue(std::int32_t d) {
    return kChromaBlue[std::size_t(std::clamp(d, -256, 255) + 256)];
}

// Codes 0 to 3 are zero and growing negative differences, 4 to 7 growing positive ones, with band
// ends at 8, 32 and 128. Zero shares code 0 with -8, while 1 already has code 4. The classifier
// tables are indexed by these codes, so moving a band changes what their entries mean.
std::int32_t DifferenceCode(std::int32_t d) {
    if (d <= 0) return d >= -8 ? 0 : d >= -32 ? 1 : d >= -128 ? 2 : 3;
    return d <= 8 ? 4 : d <= 32 ? 5 : d <= 128 ? 6 : 7;
}

// On success the caller owns the image and gives it back through releaseFcomImage. On failure data
// is null, which that function accepts.
FCOMError createFcomImage(std::int32_t width, std::int32_t height, std::int32_t channels,
                          std::int32_t colorSpace, FcomImage* out) {
    if (!out) return kFcomRedEyeInvalid;
    out->data = nullptr;
    if (width < 1 || height < 1 || channels < 1 || channels > 4 || colorSpace < 1 || colorSpace > 8)
        return kFcomRedEyeInvalid;
    const std::size_t plane = std::size_t(width) * std::size_t(height);
    auto* samples = static_cast<std::uint8_t*>(DetectAllocArray(plane, std::size_t(channels)));
    if (!samples) return kFcomRedEyeOutOfMemory;
    void* data = samples;
    // One channel stores the samples directly in data. More channels share a single block, with a
    // pointer table whose first entry is the start of that block; releaseFcomImage depends on
    // this.
    if (channels > 1) {
        auto** planes = static_cast<std::uint8_t**>(
            DetectAllocArray(std::size_t(channels), sizeof(std::uint8_t*)));
        if (!planes) {
            DetectFree(samples);
            return kFcomRedEyeOutOfMemory;
        }
        for (std::int32_t c = 0; c < channels; ++c) planes[c] = samples + plane * std::size_t(c);
        data = planes;
    }
    *out = FcomImage{width,
                     height,
                     width,
                     channels,
                     data,
                     kFCOMDataTypeByte,
                     channels > 1 ? kFcomOrderRgbPlanes : kFcomOrderRgb,
                     colorSpace};
    return kFcomSuccess;
}

void releaseFcomImage(FcomImage* image) {
    if (!image || !image->data) return;
    // Plane 0 stands for the whole sample block, so planes allocated one by one do not fit here.
    // It must be read before the table that holds it is freed.
    if (image->dataOrder == kFcomOrderRgbPlanes || image->dataOrder == kFcomOrderBgrPlanes)
        DetectFree(static_cast<void**>(image->data)[0]);
    DetectFree(image->data);
    // Makes a second release of the same struct do nothing.
    image->data = nullptr;
}

// The second argument is not used. The four planes come out in the order that a feature's plane
// field selects: luminance, red chroma, a weighted red-against-green-and-blue plane, blue chroma.
FCOMError makeFeaturePlanes(const FcomImage* rgb, std::int32_t, FcomImage* out) {
    if (!out) return kFcomRedEyeInvalid;
    out->data = nullptr;
    RgbAccess access{};
    if (!rgb || ValidateFCOMImage(rgb) != kFcomSuccess || !GetRgbAccess(*rgb, &access))
        return kFcomRedEyeInvalid;
    const FCOMError error = createFcomImage(rgb->width, rgb->height, 4, kFcomColorFeatures, out);
    if (error != kFcomSuccess) return error;
    auto* const* planes = static_cast<std::uint8_t* const*>(out->data);
    for (std::int32_t y = 0; y < rgb->height; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(rgb->width);
        for (std::int32_t x = 0; x < rgb->width; ++x) {
            const std::size_t at = access.At(x, y);
            const std::int32_t r = access.r[at], g = access.g[at], b = access.b[at];
            // The weights add up to 255, not 256, so white gives 254.
            const std::int32_t lum = (76 * r + 150 * g + 29 * b) >> 8;
            planes[0][row + std::size_t(x)] = static_cast<std::uint8_t>(lum);
            planes[1][row + std::size_t(x)] = ChromaRed(r - lum);
            // Needs no clamp: the offset 45056 is 176 * 256, and the shifted value runs from 1 for
            // cyan to 252 for pure red.
            planes[2][row + std::size_t(x)] =
                static_cast<std::uint8_t>((77 * r - 127 * g - 48 * b + 45056) >> 8);
            planes[3][row + std::size_t(x)] = ChromaBlue(b - lum);
        }
    }
    return kFcomSuccess;
}

FCOMError evalPixelClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                              std::int32_t x, std::int32_t y, std::int32_t* result, float* score) {
    return Evaluate(Evaluator::kPixel, classifier, features, x, y, result, score);
}

FCOMError evalBlockClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                              std::int32_t x, std::int32_t y, std::int32_t* result, float* score) {
    return Evaluate(Evaluator::kBlock, classifier, features, x, y, result, score);
}

// Here x and y are still the window's top left corner, as for the other two evaluators, not the
// point where the symmetry is measured.
FCOMError evalRadialClassifier(const BoostedClassifier* classifier, const FcomImage* features,
                               std::int32_t x, std::int32_t y, std::int32_t* result, float* score) {
    return Evaluate(Evaluator::kRadial, classifier, features, x, y, result, score);
}

FCOMError calcRadialSymmetry(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                             std::int32_t cx, std::int32_t cy, std::uint8_t* out) {
    if (!plane || width <= 0 || height <= 0 || cx >= width || cy >= height || !out)
        return kFcomRedEyeInvalid;
    const PlaneReader reader{plane, width, height};
    double product = 1;
    for (const Ray& ray : kRays) {
        const double best = RayBest(reader, cx, cy, ray);
        // A product, so every direction has to agree: one ray without an inward gradient makes the
        // result 0, and later rays cannot raise it again. Eight rays at 0.9 give 0.43, which is
        // stored as 109.
        product = best > 0 ? product * best : 0;
    }
    *out = static_cast<std::uint8_t>(std::clamp(std::trunc(255.0 * product), 0.0, 255.0));
    return kFcomSuccess;
}

// Returns 1 for skin, 0 for other colours and 2 for a component above 255, so the result must not
// be used as a plain truth value.
std::int32_t isSkinTone(std::int32_t r, std::int32_t g, std::int32_t b) {
    if (r > 255 || g > 255 || b > 255) return 2;
    const std::int32_t y = (76 * r + 150 * g + 29 * b) >> 8;
    // The shift rounds down, whereas the chroma tables round towards zero, so a difference of -1
    // gives -1 here and not 0. Replacing this with ChromaBlue or ChromaRed would move the limits
    // below.
    const std::int32_t cb = (144 * (b - y)) >> 8;
    const std::int32_t cr = (182 * (r - y)) >> 8;
    // For 200, 140, 120 the values are y = 155, cb = -20 and cr = 31. The offset chromas 108 and
    // 159 are within their limits, and 390 > -340, -120 < 155 and 465 > 220 hold, so the colour is
    // skin.
    return y >= 30 && y <= 246 && cb + 128 >= 83 && cb + 128 <= 149 && cr + 128 >= 128 &&
                   cr + 128 <= 187 && 10 * cr + 80 > 17 * cb && 10 * cb + 80 < y &&
                   10 * cr + y > 220
               ? 1
               : 0;
}

FCOMError createSkinRegionMask(const FcomImage* image, FcomImage* out) {
    if (!out) return kFcomRedEyeInvalid;
    out->data = nullptr;
    RgbAccess rgb{};
    if (ValidateFCOMImage(image) != kFcomSuccess || image->channels != 3 ||
        !GetRgbAccess(*image, &rgb))
        return kFcomRedEyeInvalid;
    const std::int32_t w = image->width, h = image->height;
    // Both start empty so that the common clean-up can release them even when the first creation
    // fails.
    FcomImage mask{}, dilated{};
    FCOMError error = createFcomImage(w, h, 1, kFcomColorMask, &mask);
    if (error == kFcomSuccess) error = createFcomImage(w, h, 1, kFcomColorMask, &dilated);
    auto* counts =
        error == kFcomSuccess
            ? static_cast<std::int32_t*>(DetectAllocArray(std::size_t(w), sizeof(std::int32_t)))
            : nullptr;
    if (error == kFcomSuccess && !counts) error = kFcomRedEyeOutOfMemory;
    auto* m = static_cast<std::uint8_t*>(mask.data);
    // Each step runs only while there is no error, which also keeps the null m of a failed
    // creation from being used.
    if (error == kFcomSuccess) error = MakeSkinMask(rgb, w, h, m);
    if (error == kFcomSuccess) {
        auto* d = static_cast<std::uint8_t*>(dilated.data);
        // The dilation needs its own target: written in place, rows already grown would be read
        // again and spread further.
        DilateInterior(m, w, h, counts, d);
        // Copies back only the interior, so a border of three pixels keeps its undilated skin
        // values. The width test matters because w - 6 would turn into a huge length for images
        // narrower than 6.
        for (std::int32_t y = 3; w >= 7 && y <= h - 4; ++y)
            std::memcpy(m + std::size_t(y) * std::size_t(w) + 3,
                        d + std::size_t(y) * std::size_t(w) + 3, std::size_t(w - 6));
    }
    DetectFree(counts);
    releaseFcomImage(&dilated);
    // The mask is released only on failure; on success its samples pass to the caller through out.
    if (error != kFcomSuccess) {
        releaseFcomImage(&mask);
        return error;
    }
    *out = mask;
    return kFcomSuccess;
}

}  // namespace irisweep
