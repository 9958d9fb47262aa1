/*
 * Finds how R and B follow G over a frame's face pixels, rebuilds the face mask from that relation
 * and derives a bounded density shift from it. CalcFaceRecord seeds a weight plane from the face
 * map, smooths it, sums the pixels under it and fits one line each for R and B; if the fit is
 * reliable, the plane is rebuilt from the lines, smoothed again, measured and stored as the mask.
 * The results travel as FaceStats inside ExpCondData. RefreshFaceRecord works from those stored
 * results alone, so the shift can be recalculated for new corrections without the pixels, but the
 * analysis must have stored them first.
 */
#include "Controller/setup_face.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Controller/setup_film_param.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

// Offsets in "NegaRefParam.dat".
constexpr std::size_t kHistogramLimitB = 38096;
constexpr std::size_t kHistogramLimitA = 38120;
constexpr std::size_t kLowerDensityLimit = 38152;
constexpr std::size_t kUpperDensityLimit = 38192;

constexpr int kLevels = 1024;
constexpr int kBins = 64;
constexpr int kFaceLabels = 100;  // region records of the feature block
// Full weight of a plane element. Readers divide by it to get 0..1, so the face sums take in
// elements above 63.5.
constexpr double kFaceWeight = 127.0;
constexpr double kMinFaceWeight = 10.0;
constexpr double kMinReliability = 0.7;

// Rows are stepped by the plane's own width, which is larger than the image's because of the
// smoothing margin; image coordinates address its top left part.
double& PlaneAt(FacePlane& plane, int x, int y) {
    return plane.plane.data[static_cast<std::size_t>(y) * plane.plane.width + x];
}

// The plane freed on every path.
struct PlaneGuard {
    FacePlane plane;
    ~PlaneGuard() { FreeFacePlane(&plane); }
};

// The size comes from the record, so width and height must be set before the call. A negative
// dimension counts as 0.
void ClearMask(FaceRecord* record) {
    if (record->mask) {
        std::memset(record->mask, 0,
                    static_cast<std::size_t>(std::max<int>(record->width, 0)) *
                        std::max<int>(record->height, 0));
    }
}

// The face map may be smaller than the work image; pixels beyond it seed nothing.
bool SeedsFace(const FrameFeatureBlock& features, int x, int y) {
    if (!features.faceMap || x >= features.faceMapWidth || y >= features.faceMapHeight)
        return false;
    const int label = features.faceMap[static_cast<std::size_t>(y) * features.faceMapWidth + x];
    // Labels beyond the block's region records name no face.
    if (label == 0 || label > kFaceLabels) return false;
    // Labels count from 1, so label 1 reads region record 0. The word is compared as unsigned,
    // which makes a stored negative value a large one.
    return static_cast<std::uint16_t>(features.regions[label - 1][4]) > 10;
}

// Per-G-level sums of the face pixels (plane weight above 0.5).
struct FaceSums {
    std::vector<double> r = std::vector<double>(kLevels), b = std::vector<double>(kLevels),
                        g = std::vector<double>(kLevels), w = std::vector<double>(kLevels);
    double total = 0.0;
    double density = 0.0;
};

// The value is read as signed before clamping: 1,024 to 32,767 land on level 1023, while 32,768
// and above turn negative and land on level 0.
int Level(std::uint16_t v) {
    return std::clamp<int>(static_cast<std::int16_t>(v), 0, kLevels - 1);
}

void SumFacePixels(const NegaWorkImage& work, FacePlane& plane, FaceSums* sums) {
    for (int y = 0; y < work.height; ++y) {
        for (int x = 0; x < work.width; ++x) {
            const double w = PlaneAt(plane, x, y) / kFaceWeight;
            if (!(w > 0.5)) continue;
            const std::uint16_t* px =
                work.pixels + (static_cast<std::size_t>(y) * work.width + x) * 3;
            const int g = Level(px[1]);
            sums->r[g] += px[0] * w;
            sums->b[g] += px[2] * w;
            sums->g[g] += px[1] * w;
            sums->w[g] += w;
            sums->total += w;
            // Density is a mix of 0.6 G, 0.3 R and 0.1 B, summed by weight here and divided by the
            // total weight in FindFaceLocus.
            sums->density += (0.6 * px[1] + 0.3 * px[0] + 0.1 * px[2]) * w;
        }
    }
}

// The 1 % points of the weighted G histogram.
void FindGRange(const FaceSums& sums, FaceStats* stats) {
    std::fill(std::begin(stats->highG), std::end(stats->highG), 0);
    std::fill(std::begin(stats->lowG), std::end(stats->lowG), -1);
    // Rounded, then divided in integers: a total of 1,234.4 gives a limit of 12. A rounded total
    // below 100 gives 0, so the range then reaches out to the outermost levels that hold any
    // weight.
    const double limit = SaturatingTrunc<std::int32_t>(sums.total + 0.5) / 100;
    double sum = 0.0;
    for (int level = 0; level < kLevels; ++level) {
        sum += sums.w[level];
        if (sum > limit) {
            std::fill(std::begin(stats->lowG), std::end(stats->lowG), level);
            break;
        }
    }
    sum = 0.0;
    for (int level = kLevels - 1; level >= 0; --level) {
        sum += sums.w[level];
        if (sum > limit) {
            std::fill(std::begin(stats->highG), std::end(stats->highG), level);
            break;
        }
    }
}

struct BinAverages {
    std::vector<double> r, b, g;
};

// 64 bins from low G; levels past 1023 add nothing.
BinAverages AverageBins(const FaceSums& sums, const FaceStats& stats) {
    BinAverages bins;
    const int low = stats.lowG[0];
    // Rounded up so that 64 bins span the range: low 200 and high 500 give width 5 and bins over
    // 200..519. When low equals high the width is 0, no bin is filled and the caller reports no
    // face.
    const int width = (stats.highG[0] - low + 63) / 64;
    for (int k = 0; k < kBins; ++k) {
        double r = 0, b = 0, g = 0, w = 0;
        for (int level = low + k * width; level < low + (k + 1) * width; ++level) {
            if (level < 0 || level >= kLevels) continue;
            r += sums.r[level];
            b += sums.b[level];
            g += sums.g[level];
            w += sums.w[level];
        }
        // Empty bins are dropped from all three lists together, so equal indices still belong to
        // the same bin and no division by zero occurs.
        if (w == 0.0) continue;
        bins.r.push_back(r / w);
        bins.b.push_back(b / w);
        bins.g.push_back(g / w);
    }
    return bins;
}

struct LineFit {
    double c0 = 0, c1 = 0;
    double determination = 0;
    bool flat = false;  // no variance to explain
};

// Degree-1 least squares y = c0 + c1 x; false with fewer than two distinct x.
bool FitLine(const std::vector<double>& x, const std::vector<double>& y, LineFit* fit) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sxx += x[i] * x[i];
        sy += y[i];
        sxy += x[i] * y[i];
    }
    // The determinant is 0 when all x are equal; no slope exists then, and the test below returns
    // before dividing by it.
    const double det = n * sxx - sx * sx;
    if (x.size() < 2 || det == 0.0) return false;
    fit->c1 = (n * sxy - sx * sy) / det;
    fit->c0 = (sy - fit->c1 * sx) / n;
    const double mean = sy / n;
    double explained = 0, total = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double f = fit->c0 + fit->c1 * x[i];
        explained += (f - mean) * (f - mean);
        total += (y[i] - mean) * (y[i] - mean);
    }
    // When all y are equal the total variance is 0 and the ratio is undefined, so the fit is
    // marked flat with a determination of 0. FindFaceLocus then reports no face without raising an
    // error.
    fit->flat = total == 0.0;
    fit->determination = fit->flat ? 0.0 : explained / total;
    return true;
}

// Rises from 0.5 at a span of 100 to 1.0 at 200; a span of 150 rates 0.75.
double SpanRating(double span) {
    if (span < 100) return 0.5;
    if (span <= 200) return 0.5 + (span - 100) * 0.005;
    return 1.0;
}
// Rises from 0.5 at 0.8 to 0.9 at 0.9, where it meets the value itself; 0.85 rates 0.7.
double FitRating(double v) {
    if (v < 0.8) return 0.5;
    if (v <= 0.9) return 0.5 + (v - 0.8) * 4;
    return v;
}

// Steps from the sums to the locus: the G range, the bins, both fits and the reliability.
// Sets found; 999 for a single bin.
SetupCode FindFaceLocus(const FaceSums& sums, FaceStats* stats) {
    // Cleared first because the caller passes in previously stored results; every early return
    // below then means no face.
    stats->found = 0;
    // This also keeps the divisions by the total weight below away from zero.
    if (sums.total < kMinFaceWeight) return kSetupOk;
    stats->density = SaturatingTrunc<std::int32_t>(sums.density / sums.total + 0.5);
    stats->weight = SaturatingTrunc<std::int32_t>(sums.total + 0.5);
    FindGRange(sums, stats);
    const BinAverages bins = AverageBins(sums, *stats);
    if (bins.g.empty()) return kSetupOk;
    stats->gSpan = bins.g.back() - bins.g.front();
    LineFit red, blue;
    if (!FitLine(bins.g, bins.r, &red) || !FitLine(bins.g, bins.b, &blue)) return kFaceFitFailed;
    // The lines and fits are stored before the flatness and reliability tests, so they remain on
    // record even when the face is rejected.
    stats->redLine[0] = red.c0;
    stats->redLine[1] = red.c1;
    stats->blueLine[0] = blue.c0;
    stats->blueLine[1] = blue.c1;
    stats->redFit = red.determination;
    stats->blueFit = blue.determination;
    if (red.flat || blue.flat) return kSetupOk;
    // A span of 150 with a fit product of 0.95 gives 0.75 x 0.95 = 0.7125 and passes the 0.7
    // limit; a product of 0.9 gives 0.675 and fails. A span of 130 reaches only 0.65 even with a
    // perfect fit.
    stats->reliability =
        SpanRating(stats->gSpan) * FitRating(red.determination * blue.determination);
    if (stats->reliability >= kMinReliability) {
        stats->found = 1;
    } else {
        // Only the second pair is reset; the first keeps the measured range.
        stats->highG[1] = 0;
        stats->lowG[1] = 0;
    }
    return kSetupOk;
}

// Rates a colour error from 1 down to 0, with a tolerance that scales with t. At t = 1 an error of
// 35 gives (52.5 - 35) / 35 = 0.5; at t = 0.5 the rating already reaches 0 at 26.25.
double ErrorRating(double e, double t) {
    const double a = std::fabs(e);
    if (a <= 17.5 * t) return 1.0;
    if (a >= 52.5 * t) return 0.0;
    return (52.5 * t - a) / (35.0 * t);
}

// The face histogram of the final plane, its points and partial sums.
void TakeFaceHistogram(const NegaWorkImage& work, FacePlane& plane, const std::uint8_t* param,
                       FaceStats* stats) {
    std::vector<double> histogram(kLevels);
    double total = 0.0;
    for (int y = 0; y < work.height; ++y) {
        for (int x = 0; x < work.width; ++x) {
            const double w = PlaneAt(plane, x, y) / kFaceWeight;
            const std::uint16_t* px =
                work.pixels + (static_cast<std::size_t>(y) * work.width + x) * 3;
            // Every weight counts here, including those of 0.5 and less that SumFacePixels skips,
            // so the total below replaces the weight stored by FindFaceLocus.
            histogram[Level(px[1])] += w;
            total += w;
        }
    }
    stats->weight = SaturatingTrunc<std::int32_t>(total + 0.5);
    // With no weight at all the histogram stays zero; each point below then ends at 1023 and both
    // partial sums are 0.
    if (total > 0.0) {
        for (double& h : histogram) h = h * 100.0 / total;
    }
    const double percents[3] = {95.0, 5.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        double cumulative = 0.0;
        // Each point is the last level whose running sum is still below the percentage. With 3, 3
        // and 94 % on levels 0, 1 and 2, the 95 % point is 1, the 5 % point is 0 and the 1 % point
        // is -1, as level 0 already exceeds it.
        std::int16_t last = -1;
        for (int level = 0; level < kLevels; ++level) {
            cumulative += histogram[level];
            if (cumulative < percents[k]) last = static_cast<std::int16_t>(level);
        }
        stats->histogramPoints[k] = last;
    }
    const std::size_t limits[2] = {kHistogramLimitA, kHistogramLimitB};
    for (int k = 0; k < 2; ++k) {
        // The clamp keeps the loop inside the histogram; the limit level itself is not included in
        // the sum.
        const int limit = std::clamp<int>(ParamInt16(param, limits[k]), 0, kLevels);
        double sum = 0.0;
        for (int level = 0; level < limit; ++level) sum += histogram[level];
        stats->partialSums[k] = sum;
    }
}

// The face analysis proper (steps 4 to 12): the plane, the locus and the mask.
SetupCode AnalyseFace(const NegaWorkImage& work, const std::uint8_t* param, FaceRecord* record,
                      const FrameFeatureBlock& features, FaceStats* stats) {
    PlaneGuard guard;
    FacePlane& plane = guard.plane;
    // The plane is sized from the record but indexed by the work image, so the record must already
    // carry the image's size.
    if (AllocFacePlane(*record, &plane) != kSetupOk) return kSetupNoMemory;
    for (int y = 0; y < work.height; ++y) {
        for (int x = 0; x < work.width; ++x) {
            PlaneAt(plane, x, y) = SeedsFace(features, x, y) ? kFaceWeight : 0.0;
        }
    }
    SmoothFacePlane(&plane);
    FaceSums sums;
    SumFacePixels(work, plane, &sums);
    const SetupCode code = FindFaceLocus(sums, stats);
    if (code != kSetupOk) return code;
    if (!stats->found) {
        ClearMask(record);
        return kSetupOk;
    }
    // The seeds have served only to find the lines. Each image pixel is now rated by its own
    // colour, so unlabelled pixels can enter the mask and labelled ones can drop out.
    BuildFaceLocusPlane(work, *stats, &plane);
    SmoothFacePlane(&plane);
    TakeFaceHistogram(work, plane, param, stats);
    // A view onto the record's own buffer at image size; the plane is larger by its margin.
    ImagePlane8 mask{record->mask, record->width, record->height};
    StorePlaneBytes(plane.plane, &mask);
    return kSetupOk;
}

}  // namespace

// Loading and storing both go through VisitFields, so a single field order serves both directions.
FaceStats LoadFaceStats(const ExpCondData& data) {
    FaceStats stats{};
    ByteLoad io(data.faceStats);
    VisitFields(io, stats);
    return stats;
}

void StoreFaceStats(const FaceStats& stats, ExpCondData* data) {
    GapKeepingStore io(data->faceStats);
    VisitFields(io, stats);
}

// Grows with the image in steps of 4: a height of 480 gives 480 / 115 = 4 and so 16. Heights below
// 230 give 4, and the upper bound is 1,020.
int FacePlanePitch(std::int16_t height) {
    return 4 * std::clamp(height / 115, 1, 255);
}

SetupCode AllocFacePlane(const FaceRecord& mask, FacePlane* plane) {
    const int p = FacePlanePitch(mask.height);
    // The margin of p - 1 elements is the extent that SmoothFacePlane passes on, so the two must
    // change together. A 640 x 480 mask with p = 16 needs a plane of 655 x 495.
    const int width = mask.width + p - 1;
    const int height = mask.height + p - 1;
    // The trailing parentheses zero the whole plane, margin included, which matters because the
    // seeding loop writes only the image area. The caller owns the memory and releases it with
    // FreeFacePlane.
    auto* data = new (std::nothrow) double[static_cast<std::size_t>(width) * height]();
    if (!data) return kSetupNoMemory;
    plane->plane =
        ImagePlaneF64{data, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    plane->p = static_cast<std::int16_t>(p);
    return kSetupOk;
}

void FreeFacePlane(FacePlane* plane) {
    delete[] plane->plane.data;
    // Resetting the pointer makes a second call do nothing.
    plane->plane.data = nullptr;
}

void SmoothFacePlane(FacePlane* plane) {
    const auto e = static_cast<std::int16_t>(plane->p - 1);
    SmoothPlaneRecursive(SmoothingParameter(plane->p, e), e, &plane->plane);
}

SetupCode BuildFaceLocusPlane(const NegaWorkImage& work, const FaceStats& stats, FacePlane* plane) {
    const int mid = (stats.highG[0] + stats.lowG[0]) / 2;
    // A quarter of the range sets the G tolerance. For 400..600, mid is 500 and q is 50: G 460
    // gets t = 1, G 425 gets 1 - 25 / 50 = 0.5 and G 400 gets 0. A range narrower than 4 makes q
    // 0; neither branch is then taken, so there is no division and the plane's image area becomes
    // 0.
    const int q = (stats.highG[0] - stats.lowG[0]) / 4;
    for (int y = 0; y < work.height; ++y) {
        for (int x = 0; x < work.width; ++x) {
            const std::uint16_t* px =
                work.pixels + (static_cast<std::size_t>(y) * work.width + x) * 3;
            const double g = px[1];
            const int d = std::abs(mid - static_cast<int>(px[1]));
            double t = 0.0;
            if (d < q) {
                t = 1.0;
            } else if (d < 2 * q) {
                t = std::clamp(1.0 - static_cast<double>(d - q) / q, 0.0, 1.0);
            }
            double value = 0.0;
            if (t > 0.0) {
                // The errors are the distances of R and B from their fitted lines at this pixel's
                // G. The ratings are multiplied, so a pixel far off either line gets no weight.
                const double eR = px[0] - (stats.redLine[0] + stats.redLine[1] * g);
                const double eB = px[2] - (stats.blueLine[0] + stats.blueLine[1] * g);
                value = std::clamp(ErrorRating(eR, t) * ErrorRating(eB, t) * kFaceWeight, 0.0,
                                   kFaceWeight);
            }
            PlaneAt(*plane, x, y) = value;
        }
    }
    return kSetupOk;
}

SetupCode CalcFaceRecord(const NegaWorkImage* work, const FaceInput* input,
                         const std::uint8_t* param, const ChannelCoefSet* dcmy, FaceRecord* record,
                         const FrameFeatureBlock* features, ExpCondData* expCond) {
    if (!work || !input || !param || !dcmy || !record || !features || !expCond || !record->mask) {
        return kFaceNullArgument;
    }
    SetupCode code = CheckSelectFlag(*input);
    if (code == kSetupOk) code = CheckImageSize(*work);
    // Only the input checks have the step code merged in; codes from the analysis are returned as
    // they are.
    if (code != kSetupOk) return code | kFaceStep;
    record->enabled = 0;
    record->kind = kCurveNone;
    // The size has to be set before ClearMask and AnalyseFace, which both work from the record's
    // dimensions.
    record->width = work->width;
    record->height = work->height;
    if (input->enable != 1 || features->regionCount == 0) {
        ClearMask(record);
    } else {
        // Starting from the stored results keeps the fields that an early return in the analysis
        // does not reach. They are written back before the code is examined, so a failed analysis
        // also leaves its partial results.
        FaceStats stats = LoadFaceStats(*expCond);
        code = AnalyseFace(*work, param, record, *features, &stats);
        StoreFaceStats(stats, expCond);
        if (code != kSetupOk) {
            ClearMask(record);
            record->enabled = 0;
            return code;
        }
    }
    return RefreshFaceRecord(input, param, dcmy, expCond, record);
}

SetupCode RefreshFaceRecord(const FaceInput* input, const std::uint8_t* param,
                            const ChannelCoefSet* dcmy, const ExpCondData* expCond,
                            FaceRecord* record) {
    if (!input || !param || !dcmy || !expCond || !record) return kFaceNullArgument;
    const SetupCode code = CheckSelectFlag(*input);
    if (code != kSetupOk) return code | kFaceStep;
    double sum = 0.0;
    for (const CompactCurve& c : *dcmy) {
        // A disabled channel adds nothing, yet the sum is still divided by 3 below.
        if (c.type != kCurveNone) sum += c.p[0];
    }
    // The mean is truncated before scaling and again after it: a sum of 300 gives 100, then 87.5,
    // then 87.
    const int a = SaturatingTrunc<int>(SaturatingTrunc<int>(sum / 3.0) * 448.0 / 512.0);
    const FaceStats stats = LoadFaceStats(*expCond);
    if (input->selector != 0 || input->enable == 0 || stats.found != 1) {
        record->kind = kCurveNone;
        std::fill(std::begin(record->table), std::end(record->table), 0);
        return kSetupOk;
    }
    const int f = stats.density;
    // Maps the stored limit onto the scale of the face density: 450 becomes 512, and 610 becomes
    // 160 x 448 / 512 + 512 = 652.
    const int hi = (ParamInt16(param, kUpperDensityLimit) - 450) * 448 / 512 + 512;
    const int lo = (ParamInt16(param, kLowerDensityLimit) - 450) * 448 / 512 + 512;
    // The signed shift that would bring a density back to the nearer limit: negative above the
    // range, positive below it, 0 inside.
    const auto distance = [&](int v) { return v > hi ? hi - v : v < lo ? lo - v : 0; };
    const int d1 = distance(f);
    const int d2 = distance(f + a);
    int d = 0;
    // A shift is made only if the density lies outside on the same side both with and without the
    // user's correction, and the smaller one wins. With hi 652, density 700 and a = -20, the
    // distances are -48 and -28, so d is -28; if the correction alone brings the density into the
    // range, d stays 0.
    if (d1 != 0 && d2 != 0 && (d1 > 0) == (d2 > 0)) d = std::abs(d2) < std::abs(d1) ? d2 : d1;
    // Four fifths of the distance is applied, at most 108 either way. The half is added before
    // truncation towards zero, so -28 gives -21.9 and then -21.
    const int s = std::clamp(SaturatingTrunc<int>(d * 0.8 + 0.5), -108, 108);
    record->kind = kCurveTable;
    // Every entry gets the same value, so the shift does not depend on the level.
    std::fill(std::begin(record->table), std::end(record->table),
              static_cast<std::int16_t>(std::clamp(s, -255, 255)));
    // The three weights add up to exactly 1.
    record->face[0] = 0.3125;
    record->face[1] = 0.5625;
    record->face[2] = 0.125;
    record->enabled = 1;
    return kSetupOk;
}

}  // namespace qoro
