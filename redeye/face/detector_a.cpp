/*
 * Resamples a 32-bit plane into a working image, checks image lists, and fills and masks a record
 * of face cascade stages by direction. PrepareDetectionImage validates its input, derives one
 * Geometry and hands it to ScalingPath for angle 0 or to RotatingPath otherwise; both walk the
 * output pixels, map each back to a source position and blend four neighbours.
 * InitFaceDetectorModel has to run before the mask functions, because they read the descriptors
 * and the direction count it writes.
 */
#include "face/detector_a.h"

#include <cmath>

#include "support/detect_memory.h"

namespace irisweep {
namespace {

bool IsQuarter(std::int32_t rotation) {
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

bool KeepsTilt(std::int32_t tilt, std::int32_t tiltMode) {
    switch (tiltMode) {
        case 0:
            return tilt == 0;
        case 90:
            return tilt == 90 || tilt == -90;
        case 45:
            return tilt == 45 || tilt == -45;
        default:
            return true;
    }
}

// The angle test is a template argument, so both public masks share this loop. Stage d and its
// verification are switched together. The count leaves out the first stage, and 0 means that
// rotation and tilt mode together keep nothing.
template <bool (*Keeps)(std::int32_t, std::int32_t)>
std::int32_t MaskDirections(FaceDetectorModel* model, std::int32_t firstStage,
                            std::int32_t rotation, std::int32_t tiltMode) {
    model->first.enabled = firstStage != 0;
    std::int32_t enabled = 0;
    for (std::int32_t d = 0; d < model->directionCount; ++d) {
        const DirectionDescriptor& descriptor = model->descriptor[d];
        // The descriptor holds table indices, not degrees, so both tables have to cover the
        // indices InitFaceDetectorModel writes.
        const bool keep = Keeps(kRotationAngles[descriptor.rotation], rotation) &&
                          KeepsTilt(kTiltValues[descriptor.tilt], tiltMode);
        model->direction[d].enabled = keep;
        model->verify[d].enabled = keep;
        enabled += keep;
    }
    return enabled;
}

// fullEnd comes last in the parameters but goes before firstEnd and secondEnd in the record. All
// of them are plain integers, so the compiler would not notice a swap.
CascadeStage StageOf(const CascadeData& data, std::int32_t features, std::int32_t firstEnd,
                     std::int32_t secondEnd, std::int32_t fullEnd) {
    return {data.types, data.records, data.thresholds, data.luts, features,
            fullEnd,    firstEnd,     secondEnd,       1,         data.trainedEnd};
}

// Halves go away from zero whatever the floating-point rounding mode: 2.5 gives 3 and -2.5 gives
// -3.
double RoundHalfAway(double v) {
    return std::round(v);
}

// Index and 8-bit fraction of a source position on the scaling path.
struct Tap {
    std::int32_t index;
    std::int32_t fraction;
};

// A position of 1.5 gives index 1 and fraction 128. Both clamps keep index + 1 inside the line:
// with size 640, a position of 639 or more gives {638, 256}, which is sample 639 alone. This needs
// a size of at least 2, which PrepareDetectionImage enforces.
Tap ScaledTap(double u, std::int32_t size) {
    const double whole = std::trunc(u);
    Tap tap{static_cast<std::int32_t>(whole),
            static_cast<std::int32_t>(RoundHalfAway((u - whole) * 256))};
    if (tap.index < 0) return {0, 256};
    if (tap.index >= size - 1) return {size - 2, 256};
    return tap;
}

// The stride counts bytes, so the row is found on a byte pointer before the cast to samples.
const std::uint32_t* SourceRow(const FCOMImage& image, std::int32_t row) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(image.data) +
                                                  static_cast<std::size_t>(row) * image.stride);
}

// H and W are the source size, Hd and Wd the output size, s the output pixels per source pixel.
// (sr, sc) is the source centre and (a, b) the same point in the scaled image: height 480 at scale
// 0.5 gives sr = 239.5 and a = 119.5.
struct Geometry {
    std::int32_t H, W, Hd, Wd;
    double s, sr, sc, a, b;
};

// Column positions are the same for each output row, so they are worked out once into taps. That
// allocation is the one way to fail and comes before the first write to the plane.
FCOMError ScalingPath(const FCOMImage& image, Int32Image* out, const Geometry& g, double cy,
                      double cx) {
    auto* taps = static_cast<Tap*>(DetectAllocArray(static_cast<std::size_t>(g.Wd), sizeof(Tap)));
    if (!taps) return kFcomDetectionOutOfMemory;
    // The requested centre in scaled coordinates, rounded to a whole pixel. With width 640, scale
    // 0.5 and cx 319.5, C is 159.5 rounded to 160; for 320 output columns, column 0 then maps to
    // (160 - 159.5 - 159.5) / 0.5 + 319.5 = 1.5.
    const double R = RoundHalfAway((cy - g.sr) * g.s + g.a);
    const double C = RoundHalfAway((cx - g.sc) * g.s + g.b);
    for (std::int32_t j = 0; j < g.Wd; ++j)
        taps[j] = ScaledTap((C - (g.Wd - 1) / 2.0 + j - g.b) / g.s + g.sc, g.W);
    std::int32_t* plane = out->planes[0];
    for (std::int32_t i = 0; i < g.Hd; ++i) {
        const double v = (R - (g.Hd - 1) / 2.0 + i - g.a) / g.s + g.sr;
        const double whole = std::trunc(v);
        std::int32_t row = static_cast<std::int32_t>(whole);
        std::int32_t fy = static_cast<std::int32_t>(RoundHalfAway((v - whole) * 256));
        std::int32_t below = row + 1;
        if (row < 0) {
            row = 0, below = 1, fy = 256;
        } else if (row >= g.H - 1) {
            // Both pointers now name the last row, so fy has no effect and nothing below the
            // source is read.
            row = below = g.H - 1;
        }
        const std::uint32_t* r0 = SourceRow(image, row);
        const std::uint32_t* r1 = SourceRow(image, below);
        std::int32_t* dst = plane + static_cast<std::size_t>(i) * g.Wd;
        for (std::int32_t j = 0; j < g.Wd; ++j) {
            const std::int64_t fx = taps[j].fraction;
            const std::int32_t x = taps[j].index;
            // The weights add up to 256, which the shift takes out again. A full 32-bit sample
            // times 256 needs 40 bits, hence the 64-bit sums.
            const std::int64_t top = (std::int64_t{r0[x]} * (256 - fx) + r0[x + 1] * fx) >> 8;
            const std::int64_t bottom = (std::int64_t{r1[x]} * (256 - fx) + r1[x + 1] * fx) >> 8;
            dst[j] = static_cast<std::int32_t>((top * (256 - fy) + bottom * fy) >> 8);
        }
    }
    DetectFree(taps);
    return kFcomSuccess;
}

// One source position in 1/4096 as an index and a 12-bit fraction, clamped to the plane.
struct Position {
    std::int32_t index, next;
    std::uint32_t fraction;
};

// In a plane of 100 rows, 41984 gives index 10, next 11 and fraction 1024, a quarter. Past either
// edge the fraction is 0, so the edge sample has full weight and next only has to be a readable
// index.
Position ClampedPosition(std::int64_t p, std::int32_t size) {
    if (p < 0) return {0, size > 1 ? 1 : 0, 0};
    const std::int64_t index = p >> 12;
    if (index >= size - 1) return {size - 1, size - 1, 0};
    return {static_cast<std::int32_t>(index), static_cast<std::int32_t>(index + 1),
            static_cast<std::uint32_t>(p & 4095)};
}

// The limit is size - 2 because blending also reads the following row and column.
bool InsideForBilinear(std::int64_t row, std::int64_t column, const Geometry& g) {
    return row >= 0 && column >= 0 && (row >> 12) <= g.H - 2 && (column >> 12) <= g.W - 2;
}

void RotatingPath(const FCOMImage& image, Int32Image* out, const Geometry& g, std::int32_t angle,
                  double cy, double cx) {
    const double radians = angle * 3.141592 / 180;
    const double cosine = std::cos(radians), sine = std::sin(radians);
    // Steps are in 1/64 source pixel and output offsets in 1/64 pixel, so their products are in
    // 1/4096 and add directly to the bases. At scale 1 and 30 degrees dc is 55 and ds 32: one
    // output column moves 64 * 32 = 2048 down, half a source row, and 3520 across.
    const std::int64_t dc = static_cast<std::int64_t>(RoundHalfAway(cosine / g.s * 64));
    const std::int64_t ds = static_cast<std::int64_t>(RoundHalfAway(sine / g.s * 64));
    // Rotates the requested centre into the output's frame, then steps back to the first output
    // pixel. Unlike ScalingPath, this keeps the centre to 1/64 pixel instead of a whole one.
    const double R0 =
        (cy - g.sr) * cosine * g.s - (cx - g.sc) * sine * g.s + g.a - (g.Hd - 1) / 2.0;
    const double C0 =
        (cx - g.sc) * cosine * g.s + (cy - g.sr) * sine * g.s + g.b - (g.Wd - 1) / 2.0;
    const std::int64_t P0 = static_cast<std::int64_t>(RoundHalfAway((R0 - g.a) * 64));
    const std::int64_t Q0 = static_cast<std::int64_t>(RoundHalfAway((C0 - g.b) * 64));
    const std::int64_t rowBase = static_cast<std::int64_t>(RoundHalfAway(g.sr * 4096));
    const std::int64_t columnBase = static_cast<std::int64_t>(RoundHalfAway(g.sc * 4096));
    auto rowAt = [&](std::int64_t i, std::int64_t j) {
        return rowBase + dc * (P0 + 64 * i) + ds * (Q0 + 64 * j);
    };
    auto columnAt = [&](std::int64_t i, std::int64_t j) {
        return columnBase - ds * (P0 + 64 * i) + dc * (Q0 + 64 * j);
    };
    bool inside = true;
    // The mapping is linear in i and j, so its extremes lie at the output corners. If all four are
    // inside, every pixel is, and the loop can do without clamping.
    for (std::int64_t i : {std::int64_t{0}, std::int64_t{g.Hd - 1}})
        for (std::int64_t j : {std::int64_t{0}, std::int64_t{g.Wd - 1}})
            inside = inside && InsideForBilinear(rowAt(i, j), columnAt(i, j), g);
    std::int32_t* plane = out->planes[0];
    for (std::int32_t i = 0; i < g.Hd; ++i) {
        std::int64_t row = rowAt(i, 0), column = columnAt(i, 0);
        std::int32_t* dst = plane + static_cast<std::size_t>(i) * g.Wd;
        // Adding whole-number steps gives exactly rowAt(i, j) and columnAt(i, j), so no error
        // builds up along a row.
        for (std::int32_t j = 0; j < g.Wd; ++j, row += 64 * ds, column += 64 * dc) {
            Position y{}, x{};
            if (inside) {
                y = {static_cast<std::int32_t>(row >> 12), static_cast<std::int32_t>(row >> 12) + 1,
                     static_cast<std::uint32_t>(row & 4095)};
                x = {static_cast<std::int32_t>(column >> 12),
                     static_cast<std::int32_t>(column >> 12) + 1,
                     static_cast<std::uint32_t>(column & 4095)};
            } else {
                y = ClampedPosition(row, g.H);
                x = ClampedPosition(column, g.W);
            }
            const std::uint32_t* r0 = SourceRow(image, y.index);
            const std::uint32_t* r1 = SourceRow(image, y.next);
            const std::uint32_t fx = x.fraction, fy = y.fraction;
            // The weights add up to 4096, so these unsigned 32-bit sums hold samples below 2^20
            // without wrapping.
            const std::uint32_t top = (r0[x.index] * (4096 - fx) + r0[x.next] * fx) >> 12;
            const std::uint32_t bottom = (r1[x.index] * (4096 - fx) + r1[x.next] * fx) >> 12;
            dst[j] = static_cast<std::int32_t>((top * (4096 - fy) + bottom * fy) >> 12);
        }
    }
}

}  // namespace

// Rotation 0 needs two ranges because it spans the wrap at 360: of angles in steps of 30 it keeps
// 330, 0 and 30, as 90 keeps 60, 90 and 120.
bool KeepsAngle(std::int32_t angle, std::int32_t rotation) {
    switch (rotation) {
        case 0:
            return angle < 31 || angle >= 330;
        case 90:
            return angle >= 60 && angle <= 120;
        case 180:
            return angle >= 150 && angle <= 210;
        case 270:
            return angle >= 240 && angle <= 300;
        default:
            return true;
    }
}

bool KeepsAngleExactly(std::int32_t angle, std::int32_t rotation) {
    return IsQuarter(rotation) ? angle == rotation : IsQuarter(angle);
}

std::int32_t SetDirectionMask(FaceDetectorModel* model, std::int32_t firstStage,
                              std::int32_t rotation, std::int32_t tiltMode) {
    return MaskDirections<KeepsAngle>(model, firstStage, rotation, tiltMode);
}

std::int32_t SetDirectionMaskEx(FaceDetectorModel* model, std::int32_t firstStage,
                                std::int32_t rotation, std::int32_t tiltMode) {
    return MaskDirections<KeepsAngleExactly>(model, firstStage, rotation, tiltMode);
}

// The record is cleared first, so absent model data leaves a direction count of 0 and the mask
// loops do nothing.
void InitFaceDetectorModel(FaceDetectorModel* model) {
    *model = {};
    const FaceModelData& data = GetIrisweepModels().faceA;
    if (!data.present) return;
    const FaceSetShape& shape = FaceSetShapeA();
    model->first = StageOf(data.first, shape.firstFeatures, 0, 0, 30);
    for (int d = 0; d < shape.directions; ++d) {
        model->direction[d] =
            StageOf(data.direction[d], shape.features[d], 50, 200, shape.features[d]);
        model->verify[d] =
            StageOf(data.verify[d], shape.verifyFeatures[d], 0, 0, shape.verifyFeatures[d]);
        // Twelve rotations follow one another for each tilt: d = 17 gives rotation index 5 and
        // tilt index 1.
        model->descriptor[d] = {static_cast<std::int16_t>(d % 12),
                                static_cast<std::int16_t>(d / 12)};
    }
    model->directionCount = shape.directions;
}

FCOMError PrepareDetectionImage(const FCOMImage* image, Int32Image* out, std::int32_t angle,
                                float scale, float centreY, float centreX) {
    // Writing !(scale > 0) also rejects NaN, which scale <= 0 would let through. The scale is a
    // divisor in both paths.
    if (!image || !out || (image->dataOrder != 1 && image->dataOrder != 2) ||
        (image->dataType != 4 && image->dataType != 5) || image->stride % 4 != 0 || !image->data ||
        image->width < 2 || image->height < 2 || image->stride / 4 < image->width ||
        out->rows < 1 || out->columns < 1 || !(scale > 0) || !std::isfinite(scale))
        return kFcomImageInvalid;
    Geometry g{image->height, image->width, out->rows, out->columns, scale, 0, 0, 0, 0};
    g.sr = (g.H - 1) / 2.0;
    g.sc = (g.W - 1) / 2.0;
    g.a = (g.sr + 0.5) * g.s - 0.5;
    g.b = (g.sc + 0.5) * g.s - 0.5;
    if (angle == 0) {
        const FCOMError result = ScalingPath(*image, out, g, centreY, centreX);
        if (result != kFcomSuccess) return result;
    } else {
        RotatingPath(*image, out, g, angle, centreY, centreX);
    }
    // Both paths write rows packed at the column count, whatever stride out had before; a failed
    // call leaves that stride alone.
    out->stride = out->columns * 4;
    return kFcomSuccess;
}

std::int32_t CheckDetectionImageList(const FCOMImageList* list) {
    if (!list || list->count == 0) return 0;
    // A negative count passes before the images pointer is looked at, so a result of 1 does not
    // prove that there are images.
    if (list->count < 0) return 1;
    if (!list->images) return 0;
    for (std::int32_t i = 0; i < list->count; ++i) {
        const FCOMImage& image = list->images[i];
        // The row size is compared in 64 bits: a width of 600000000 needs 2400000000 bytes, too
        // many for a 32-bit integer.
        if (image.width == 0 || image.height == 0 ||
            std::int64_t{image.stride} < 4 * std::int64_t{image.width} || image.channels != 1 ||
            !image.data || (image.dataType != 4 && image.dataType != 5) ||
            (image.colorCode != 7 && image.colorCode != 8))
            return 0;
    }
    return 1;
}

}  // namespace irisweep
