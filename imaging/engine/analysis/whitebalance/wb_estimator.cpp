/*
 * Estimates the white-balance shifts of red, green and blue for an image from a sparse grid of its
 * pixels. The sampled codes become linear values and luma, and a scene whose chromaticities are
 * uniform or lie along one line ends early with zero shifts. Otherwise usable samples are marked,
 * the codes are shifted by a pre-balance and linearised anew, and two passes of illuminant search
 * give colour ratios that turn into logarithmic offsets. The steps share a sample record, which
 * borrows buffers owned by the main function, and a work record, so their order matters: the maps
 * must be filled before the searches read them, and linear values must follow the shifted codes.
 */
#include "whitebalance/wb_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "setuprecords/setup_convert.h"
#include "whitebalance/face_skin.h"
#include "whitebalance/final_rules.h"
#include "whitebalance/illuminant_search.h"
#include "whitebalance/pre_balance.h"

namespace qoro {
namespace {

// The square of 95, the divisor that SampleImageGrid applies to the longer side.
constexpr std::int64_t kMaxSamples = 9025;
// Lower limit of the first linearisation. It keeps a sample's channel sum above zero, so that
// black samples still have a chromaticity.
constexpr double kLinearFloor = 0.000001;
// Takes the place of a negative channel in an unclipped sample when the shifted codes are
// linearised again.
constexpr double kUnclippedFloor = 0.000000318;

// The Rec. 709 transfer: a straight segment up to 0.018 and a power curve above it, so 0.018 gives
// 0.081 and 1 gives 1.
double Transfer709(double v) {
    return v > 0.018 ? 1.099 * std::pow(v, 0.45) - 0.099 : 4.5 * v;
}

double* LinearOf(const WbSamples& s, std::int32_t i) {
    return s.linear + 3 * static_cast<std::size_t>(i);
}

// Solves the 2 x 2 normal equations by Gauss-Jordan elimination without pivoting; false on a
// zero pivot.
bool SolveLine(double m[2][3], double* c0, double* c1) {
    // Each round scales the pivot row to a leading 1 and clears that column in the other row,
    // which leaves the solution in the third column. The matrix is overwritten on the way.
    for (int col = 0; col < 2; ++col) {
        // Held in a copy because the loop below divides the pivot's own cell too; the factor
        // further down is copied for the same reason.
        const double pivot = m[col][col];
        if (pivot == 0) return false;
        for (int k = 0; k < 3; ++k) m[col][k] /= pivot;
        const int other = 1 - col;
        const double factor = m[other][col];
        for (int k = 0; k < 3; ++k) m[other][k] -= factor * m[col][k];
    }
    *c0 = m[0][2];
    *c1 = m[1][2];
    return true;
}

// Fits b = c0 + c1 r by least squares and judges the line by its coefficient of determination, 1 -
// residual / total. With a residual of 0.02 and a total of 1 that is 0.98, and the scene counts as
// one line if this exceeds minDetermination. Both loops select samples through the same lambda, so
// the residual covers exactly the samples that were fitted.
SceneChromaticity FitLine(const AwbView& params, const WbSamples& s) {
    double m[2][3] = {};
    double sumB2 = 0;
    std::int64_t count = 0;
    auto chromaticity = [&](std::int32_t i, double* r, double* b) {
        const double* v = LinearOf(s, i);
        const double sum = v[0] + v[1] + v[2];
        // Written as a negation so that a sum that is not a number is refused along with zero and
        // negative sums.
        if (!(sum > 0)) return false;
        *r = v[0] / sum;
        *b = v[2] / sum;
        return *r > 0.01 && *r < 0.8 && *b > 0.01 && *b < 0.48;
    };
    for (std::int32_t i = 0; i < s.n; ++i) {
        double r, b;
        if (!chromaticity(i, &r, &b)) continue;
        // The zeroth power is 1, so this cell counts the fitted samples.
        m[0][0] += IntegerPower(r, 0);
        m[0][1] += IntegerPower(r, 1);
        m[1][0] += IntegerPower(r, 1);
        m[1][1] += IntegerPower(r, 2);
        m[0][2] += b;
        m[1][2] += r * b;
        sumB2 += b * b;
        ++count;
    }
    if (count == 0) return SceneChromaticity::kUnfitted;
    // Must be read before SolveLine, which replaces this cell with c0.
    const double sumB = m[0][2];
    double c0, c1;
    if (!SolveLine(m, &c0, &c1)) return SceneChromaticity::kUnfitted;
    double residual = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        double r, b;
        if (!chromaticity(i, &r, &b)) continue;
        const double e = b - (c0 + c1 * r);
        residual += e * e;
    }
    const double total = sumB2 - sumB * sumB / count;
    // The spread of b about its mean. It is zero when the fitted samples share one b, and rounding
    // can take it just below; either way the division that follows would mean nothing.
    if (total <= 0) return SceneChromaticity::kUnfitted;
    return 1 - residual / total > params.Double(awb::minDetermination)
               ? SceneChromaticity::kOneLine
               : SceneChromaticity::kOrdinary;
}

void SetZero(double* red, double* green, double* blue) {
    *red = *green = *blue = 0.0;
}

// A trapezoid over the skin brightness: it rises from p1 to p2, stays at 1 up to p3 and falls to 0
// at p4. A slope is reached only when y lies between its two knots, so equal knots do not lead to
// a division by zero.
double FaceBrightnessTerm(const AwbView& p, double y) {
    const double p1 = p.Double(awb::brightnessP1), p2 = p.Double(awb::brightnessP2),
                 p3 = p.Double(awb::brightnessP3), p4 = p.Double(awb::brightnessP4);
    if (y < p1) return 0.0;
    if (y < p2) return (y - p1) / (p2 - p1);
    if (y < p3) return 1.0;
    if (y < p4) return 1 - (y - p3) / (p4 - p3);
    return 0.0;
}

// How far the faces can be trusted; pulls the face gains toward 1 by it.
void ComputeFaceWeight(const AwbView& p, WbWorkRecord& w) {
    const double q = w.skinLikelihood;
    const double first = p.Double(awb::likelihoodKnot0), second = p.Double(awb::likelihoodKnot1);
    if (q < p.Trunc(awb::likelihoodKnot0)) {
        w.faceLikelihoodTerm = 0.0;
    } else if (q > p.Trunc(awb::likelihoodKnot1)) {
        w.faceLikelihoodTerm = 1.0;
    } else {
        w.faceLikelihoodTerm = (q - first) / (second - first);
    }
    // A product, so one zero term is enough to cancel the faces' influence.
    w.faceWeight = LimitTo(
        FaceBrightnessTerm(p, w.skinBrightness) * w.faceAreaTerm * w.faceLikelihoodTerm, 0, 1);
    // A weight of 0 gives a gain of 1 and a weight of 1 keeps the measured gain: a gain of 1.4 at
    // weight 0.5 becomes 1.2.
    w.faceGainGreen = (w.faceGainGreen - 1) * w.faceWeight + 1;
    w.faceGainRed = (w.faceGainRed - 1) * w.faceWeight + 1;
}

// Moves the R and B codes by the pre-balance shift.
void ShiftCodes(const WbSamples& s, std::int32_t redShift, std::int32_t blueShift) {
    // Green stays put, so the shifts are relative to it. Sums are formed in 64 bits and limited to
    // the 12-bit range: 4000 + 200 becomes 4095. The linear values are out of step with the codes
    // until Relinearise runs.
    for (std::int32_t i = 0; i < s.n; ++i) {
        std::uint16_t* c = s.codes + 3 * static_cast<std::size_t>(i);
        c[0] = static_cast<std::uint16_t>(
            std::clamp<std::int64_t>(std::int64_t{c[0]} + redShift, 0, 4095));
        c[2] = static_cast<std::uint16_t>(
            std::clamp<std::int64_t>(std::int64_t{c[2]} + blueShift, 0, 4095));
    }
}

// Linear values of the shifted codes, normalised by the mean of the unclipped maxima; false
// without an unclipped sample.
bool Relinearise(const AwbView& p, const WbSamples& s) {
    std::fill(s.linear, s.linear + 3 * static_cast<std::size_t>(s.n), 0.0);
    double maxima[3] = {0, 0, 0};
    std::int64_t unclipped = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint16_t* c = s.codes + 3 * static_cast<std::size_t>(i);
        double* v = LinearOf(s, i);
        for (int k = 0; k < 3; ++k) v[k] = p.Linear(c[k]);
        // A clipped sample keeps its linear values but has no say in the maxima. The negated test
        // also sends values that are not numbers this way.
        if (!(v[0] <= 1.0 && v[1] <= 1.0 && v[2] <= 1.0)) continue;
        for (int k = 0; k < 3; ++k) {
            if (v[k] < 0) v[k] = kUnclippedFloor;
            maxima[k] = std::max(maxima[k], v[k]);
        }
        ++unclipped;
    }
    if (unclipped == 0) return false;
    // Maxima of 0.8, 0.6 and 0.4 give 0.6, which turns a value of 0.3 into 0.5. The floor of 0.01
    // keeps a very dark image from being scaled up without limit.
    const double m = std::max((maxima[0] + maxima[1] + maxima[2]) / 3, 0.01);
    // Clipped samples are scaled too. A channel can exceed 1 afterwards, here 0.8 / 0.6, and
    // MarkTungstenCandidates passes over such samples.
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(s.n); ++k) s.linear[k] /= m;
    return true;
}

}  // namespace

// A count beyond kWbMaxFaces is cut to it, but one that is negative or above kMaxFaces counts as
// no faces at all.
std::int32_t WbUsedFaceCount(std::int32_t count) {
    if (count >= 1 && count <= kWbMaxFaces) return count;
    if (count > kWbMaxFaces && count <= kMaxFaces) return kWbMaxFaces;
    return 0;
}

void MarkTungstenCandidates(const AwbView& p, const WbWorkRecord& w, const WbSamples& s) {
    // Sunlight enters this weight with a minus sign, so it is the tungsten side that can reach the
    // threshold.
    if (w.lightSourceWeight < 0.2) return;
    const double scale = p.Double(awb::tungstenTolerance);
    for (std::int32_t i = 0; i < s.n; ++i) {
        // Skipped only when both maps already hold a mark. Each map is tested again below, so an
        // earlier mark is not overwritten.
        if (s.grayMap[i] != kMarkNone && s.skinMap[i] != kMarkNone) continue;
        const double* v = LinearOf(s, i);
        const double sum = v[0] + v[1] + v[2];
        if (!(v[0] <= 1.0 && v[1] <= 1.0 && v[2] <= 1.0) || sum == 0) continue;
        const double r = v[0] / sum, b = v[2] / sum;
        const double tolerance = p.Tolerance(p.GrayLocusForTolerance(b)) * scale;
        const int k = BIndex(b);
        if (s.grayMap[i] == kMarkNone && b >= kGrayLocusLowB && b <= kGrayLocusHighB &&
            std::fabs(r - p.GrayLocus(k)) <= tolerance) {
            // Samples marked above kFaceSkinMark in the face map get a mark of their own here; the
            // skin map makes no such distinction.
            s.grayMap[i] = s.faceMap[i] > kFaceSkinMark ? kMarkTungstenFace : kMarkTungsten;
        }
        if (s.skinMap[i] == kMarkNone && b >= kSkinLocusLowB && b <= kSkinLocusHighB &&
            std::fabs(r - p.SkinLocus(k)) <= tolerance) {
            s.skinMap[i] = kMarkTungsten;
        }
    }
}

// Averages the two passes' weighted logarithms and scales them by 512. Ratios of 2 and 1 with
// weights of 1 give about -77. The divisor is 2 whatever the weights, so low weights shrink the
// offset. Both passes must have been finished into this result first.
double WbPassResult::Offset(const double ratio[2]) const {
    return ((-std::log10(ratio[0]) * weight[0] - std::log10(ratio[1]) * weight[1]) / 2) * 512;
}

void FinishIlluminantPass(const AwbView& p, WbWorkRecord& w, std::int32_t n, int pass,
                          WbPassResult& out, std::int32_t* status) {
    // The midpoint of the two loci's temperatures, so 5000 and 6000 give 5500.
    const int kelvin = (w.grayTemperature[pass] + w.skinTemperature[pass]) / 2;
    double spectrum[31];
    PlanckSpectrum(kelvin, spectrum);
    NormaliseSpectrum(p, spectrum);
    double response[3] = {0, 0, 0};  // blue, green, red
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 31; ++k) response[c] += p.Sensitivity(c, k) * spectrum[k];
    const double gB = response[0] == 0 ? 1.0 : 1 / response[0];
    // The found gain over the response to the Planck light; blue's gain is 1, hence the plain
    // reciprocal above. A zero response falls back to 1 instead of dividing by zero.
    const double gG = response[1] == 0 ? 1.0 : w.gainGreen[pass] / response[1];
    const double gR = response[2] == 0 ? 1.0 : w.gainRed[pass] / response[2];
    if (gG == 0) {
        out.redRatio[pass] = out.blueRatio[pass] = 1.0;
    } else {
        out.redRatio[pass] = gR / gG;
        out.blueRatio[pass] = gB / gG;
    }
    // Status is written only when the gap is reached, so a normal second pass does not clear what
    // the first one reported.
    if (w.skinTemperature[pass] >= w.grayTemperature[pass] + 1800) *status = kWbStatusWarmGap;
    ComputePassWeight(p, w, n, out.weight, pass);
}

namespace {
// The blended method runs both searches in each pass and mixes their offsets at the end.
enum class SearchMethod { kFaceGuided = 1, kBlended = 2, kGeneral = 3 };
}  // namespace

bool SampleImageGrid(std::int32_t width, std::int32_t height, SampleGrid* grid) {
    // For 1000 x 1000 pixels the step is 10, whose 100 x 100 grid is over the limit; the second
    // attempt with 11 gives 90 x 90 = 8100. For 4000 x 3000 a step of 42 gives 95 x 71 at once.
    std::int64_t step = std::clamp<std::int64_t>(std::max(width, height) / 95, 1, 200);
    std::int64_t columns = 0, rows = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        columns = width / step;
        rows = height / step;
        if (columns * rows <= kMaxSamples) break;
        if (attempt == 0) ++step;
    }
    // Refuses an image with a side shorter than the step, and one still too large at the capped
    // step.
    if (columns < 1 || rows < 1 || columns * rows > kMaxSamples) return false;
    *grid = {static_cast<std::int32_t>(step), static_cast<std::int32_t>(columns),
             static_cast<std::int32_t>(rows), static_cast<std::int32_t>(columns * rows)};
    return true;
}

void SampleImage(const DscImageRgb16& image, const WbSamples& s) {
    for (std::int32_t i = 0; i < s.rows; ++i) {
        for (std::int32_t j = 0; j < s.columns; ++j) {
            // Takes the top left pixel of each grid cell. Rows and columns were rounded down, so
            // the position stays inside the image, and the widening to size_t comes before the
            // products can overflow.
            const std::size_t pixel = static_cast<std::size_t>(i) * s.step * image.width +
                                      static_cast<std::size_t>(j) * s.step;
            std::uint16_t* out = s.codes + 3 * (static_cast<std::size_t>(i) * s.columns + j);
            for (int c = 0; c < 3; ++c) out[c] = image.pixels[3 * pixel + c];
        }
    }
}

// The transfer of the linear value of each density index, worked out the first time a sample
// reads the index: a sample's linear value depends on its code's index alone, and the samples
// hold far fewer indexes than values.
class IndexTransfer {
  public:
    // Not a number marks an entry as not yet worked out, since zero could be a real transfer
    // value.
    IndexTransfer() { m_values.fill(kUnknown); }

    // The transfer of v, the linear value of code.
    double Of(std::uint16_t code, double v) {
        // Relies on the caller passing the same v for codes that share an index. An instance
        // therefore belongs to one model and one floor, as in LineariseSamples, which makes its
        // own.
        double& known = m_values[DensityIndex(code)];
        // A value that is not a number is worked out every time, which gives it again.
        if (std::isnan(known)) known = Transfer709(v);
        return known;
    }

  private:
    static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    std::array<double, kDensityCodes> m_values;
};

void LineariseSamples(const AwbView& p, const WbSamples& s) {
    IndexTransfer transfer;
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint16_t* c = s.codes + 3 * static_cast<std::size_t>(i);
        double* v = LinearOf(s, i);
        for (int k = 0; k < 3; ++k) v[k] = std::max(p.Linear(c[k]), kLinearFloor);
        // The weights add up to 1.009, so full white comes to about 4132 and the limit below is
        // needed.
        const double luma = (0.299 * transfer.Of(c[0], v[0]) + 0.6 * transfer.Of(c[1], v[1]) +
                             0.11 * transfer.Of(c[2], v[2])) *
                            4095;
        if (luma < 0.1) {
            s.luma[i] = 0;
        } else if (luma > 4095) {
            s.luma[i] = 4095;
        } else {
            s.luma[i] = static_cast<std::uint16_t>(SaturatingTrunc<std::int32_t>(luma));
        }
    }
}

SceneChromaticity ClassifySceneChromaticity(const AwbView& params, const WbSamples& s) {
    double minR = std::numeric_limits<double>::infinity(), maxR = -minR;
    double minB = minR, maxB = -minR;
    std::int64_t counted = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        const double* v = LinearOf(s, i);
        const double sum = v[0] + v[1] + v[2];
        if (!(sum > 0)) continue;
        const double r = v[0] / sum, b = v[2] / sum;
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
        minB = std::min(minB, b);
        maxB = std::max(maxB, b);
        ++counted;
    }
    if (counted == 0) return SceneChromaticity::kUnfitted;
    if (minR < 0.3 || maxB > 0.36) return SceneChromaticity::kOrdinary;
    // Tested before the fit, whose equations have no unique solution when r does not vary.
    if (maxR - minR < 0.002 && maxB - minB < 0.002) return SceneChromaticity::kUniform;
    return FitLine(params, s);
}

void ComputeLightSourceWeight(const AwbView& p, const DscSceneResult& scene, WbWorkRecord& w) {
    const std::int32_t T = scene.slot[dsc_slot::tungstenConfidence];
    const std::int32_t U = scene.slot[dsc_slot::sunlightConfidence];
    const double t = T / 1000.0, u = U / 1000.0;
    // Knots are brought to the confidences' scale of thousandths and compared as integers, while
    // the slopes use the fractions.
    auto knot = [&](std::size_t at) { return SaturatingTrunc<std::int32_t>(p.Double(at) * 1000); };
    const double t0 = p.Double(awb::tungstenT0), t1 = p.Double(awb::tungstenT1),
                 t2 = p.Double(awb::tungstenT2), s1 = p.Double(awb::sunlightS1),
                 s2 = p.Double(awb::sunlightS2), s3 = p.Double(awb::sunlightS3);
    w.tungstenWeight = w.sunlightWeight = 0;
    // A tungsten confidence above its knot shuts out the sunlight branch even when sunlight is too
    // strong for a tungsten weight; both weights then stay 0. With t1 = 0.5, t2 = 0.9 and T = 700,
    // a is 0.5, and a sunlight confidence below s2 leaves it whole.
    if (T > knot(awb::tungstenT1)) {
        if (U < knot(awb::sunlightS1)) {
            const double a = T > knot(awb::tungstenT2) ? 1.0 : (t - t1) / (t2 - t1);
            const double c = U < knot(awb::sunlightS2) ? 1.0 : 1 - (u - s2) / (s1 - s2);
            w.tungstenWeight = a * c;
        }
    } else if (U >= knot(awb::sunlightS3)) {
        const double a = T < knot(awb::tungstenT0) ? 1.0 : 1 - (t - t0) / (t1 - t0);
        // Negative, so that the sum below tells the light by its sign and its strength by its
        // size.
        w.sunlightWeight = -a * (u - s3) / (1 - s3);
    }
    w.lightSourceWeight = w.tungstenWeight + w.sunlightWeight;
}

double IntegerPower(double x, int k) {
    double result = 1.0;
    for (int i = 0; i < k; ++i) result *= x;
    return result;
}

// Planck's law at 31 wavelengths from 0.40 to 0.70 micrometres, with 14380 as the second radiation
// constant in micrometre kelvins. At 0.5 and 5000 K the exponent is 5.752. The constant factor is
// left out because NormaliseSpectrum divides by the green response.
void PlanckSpectrum(double kelvin, double spectrum[31]) {
    for (int k = 0; k < 31; ++k) {
        const double lambda = (400 + 10 * k) * 0.001;
        spectrum[k] = 1 / (IntegerPower(lambda, 5) * (std::exp(14380 / (lambda * kelvin)) - 1));
    }
}

void NormaliseSpectrum(const AwbView& p, double spectrum[31]) {
    double green = 0;
    for (int k = 0; k < 31; ++k) green += p.Sensitivity(1, k) * spectrum[k];
    // Without a green response the spectrum stays unscaled; FinishIlluminantPass has its own
    // guards against zero responses.
    if (green == 0) return;
    for (int k = 0; k < 31; ++k) spectrum[k] /= green;
}

// Failed checks and failed allocations return without writing the outputs, so the caller must set
// them beforehand. Scenes judged unsuitable return zeros instead.
void DscEstimateWhiteBalance(const DscImageRgb16& image, const DscSceneResult& scene,
                             const DscWhiteBalanceModel& model, const FaceRectList& faces,
                             double* red, double* green, double* blue, std::int32_t* status) {
    const AwbView p(model);
    if (!CheckWhiteBalanceParameters(p)) return;
    SampleGrid grid;
    if (!image.pixels || !SampleImageGrid(image.width, image.height, &grid)) return;
    const std::size_t n = static_cast<std::size_t>(grid.n);
    auto codes = ZeroedKernelBuffer<std::uint16_t>(3 * n);
    if (!codes) return;
    // Holds bare pointers into the buffers of this function, which must stay alive for as long as
    // a step uses them.
    WbSamples s;
    s.codes = codes.get();
    s.n = grid.n;
    s.rows = grid.rows;
    s.columns = grid.columns;
    s.step = grid.step;
    SampleImage(image, s);

    auto linear = ZeroedKernelBuffer<double>(3 * n);
    auto luma = ZeroedKernelBuffer<std::uint16_t>(n);
    if (!linear || !luma) return;
    s.linear = linear.get();
    s.luma = luma.get();
    LineariseSamples(p, s);
    const SceneChromaticity sceneClass = ClassifySceneChromaticity(p, s);
    // An unfitted scene goes on like an ordinary one.
    if (sceneClass == SceneChromaticity::kOneLine || sceneClass == SceneChromaticity::kUniform) {
        SetZero(red, green, blue);
        return;
    }

    WbWorkRecord w = StartWorkRecord();
    ComputeLightSourceWeight(p, scene, w);

    auto grayMap = ZeroedKernelBuffer<std::uint8_t>(n);
    auto skinMap = ZeroedKernelBuffer<std::uint8_t>(n);
    auto classMap = ZeroedKernelBuffer<std::uint8_t>(n);
    auto faceMap = ZeroedKernelBuffer<std::uint8_t>(n);
    if (!grayMap || !skinMap || !classMap || !faceMap) return;
    s.grayMap = grayMap.get();
    s.skinMap = skinMap.get();
    s.classMap = classMap.get();
    s.faceMap = faceMap.get();

    w.faceCount = WbUsedFaceCount(faces.count);
    if (w.faceCount >= 1) {
        MapFacesToGrid(faces, w, s);
        MeasureFaceSkin(faces, w, p, s);
        // The skin samples' share of the grid over the share that counts as full: 450 of 9000
        // samples against 0.1 gives 0.5.
        w.faceAreaTerm = LimitTo(
            static_cast<double>(w.skinSampleCount) / grid.n / p.Double(awb::fullFaceArea), 0, 1);
    }

    std::int32_t grayCount = 0, skinCount = 0;
    MarkUsableSamples(p, w, s, &grayCount, &skinCount);
    w.limitFactor = w.skinFactor = 1.0;
    std::int32_t redShift = 0, blueShift = 0, limitState = kLimitNone;
    EstimatePreBalanceShift(s, &redShift, &blueShift, w, p);
    LimitPreBalanceShift(p, w, scene, &redShift, &blueShift, &w.limitFactor, &limitState);
    if (w.faceCount >= 1) CheckPreBalanceOnSkin(p, w, s, &redShift, &blueShift, &w.skinFactor);
    ShiftCodes(s, redShift, blueShift);

    if (!Relinearise(p, s)) {
        SetZero(red, green, blue);
        return;
    }
    MarkTungstenCandidates(p, w, s);
    if (w.faceCount >= 1) {
        ComputeFaceSkinGains(p, w, s);
        // Tested again because ComputeFaceSkinGains works on the same record that holds the count.
        if (w.faceCount >= 1) ComputeFaceWeight(p, w);
    }
    // The searches need none of these three buffers, so they are freed early and their pointers
    // cleared to leave nothing dangling in the record.
    classMap.reset();
    faceMap.reset();
    luma.reset();
    s.classMap = s.faceMap = nullptr;
    s.luma = nullptr;

    const double lower = p.Double(awb::faceLowerThreshold);
    const double upper = p.Double(awb::faceUpperThreshold);
    SearchMethod method = SearchMethod::kGeneral;
    if (w.faceCount >= 1 && w.faceWeight > lower)
        method = w.faceWeight > upper ? SearchMethod::kFaceGuided : SearchMethod::kBlended;
    WbPassResult general, faceGuided;
    // The samples stay as they are through both passes: one voters' table serves them.
    const IlluminantVoters voters(s, p);
    for (int pass = 0; pass < 2; ++pass) {
        // A purely face-guided run writes to the general result, so the offsets below are read
        // from one place. In a blended run its gains must be finished before the general search of
        // the same pass stores its own in the work record.
        if (method != SearchMethod::kGeneral) {
            SearchIlluminantGainsFaceGuided(voters, p, w, &w.bestValue, pass);
            FinishIlluminantPass(p, w, s.n, pass,
                                 method == SearchMethod::kBlended ? faceGuided : general, status);
        }
        if (method != SearchMethod::kFaceGuided) {
            SearchIlluminantGains(voters, p, w, &w.bestValue, pass);
            FinishIlluminantPass(p, w, s.n, pass, general, status);
        }
    }
    *red = general.Offset(general.redRatio);
    *blue = general.Offset(general.blueRatio);
    if (method == SearchMethod::kBlended) {
        // Blending implies that the weight is above lower and not above upper, so the divisor is
        // positive. With thresholds 0.2 and 0.6, a weight of 0.3 gives the face-guided offsets a
        // quarter.
        const double f = LimitTo((w.faceWeight - lower) / (upper - lower), 0, 1);
        *red = *red * (1 - f) + faceGuided.Offset(faceGuided.redRatio) * f;
        *blue = *blue * (1 - f) + faceGuided.Offset(faceGuided.blueRatio) * f;
    }

    ApplyFinalBalanceRules(p, w, scene, status, red, green, blue, &redShift, &blueShift,
                           limitState);
    // Centres the three shifts so that they add up to zero: 12, 0 and -3 have a mean of 3 and
    // become 9, -3 and -6.
    const double mean = (*red + *green + *blue) / 3;
    *red -= mean;
    *green -= mean;
    *blue -= mean;
}

}  // namespace qoro
