/*
 * Scores the colour balance's parameters against known colour casts and searches for better ones,
 * without sending every candidate through the whole road. A hook over the scene analysis copies
 * the image, scene, faces and applied offsets into a frame while a faulted photo is corrected, and
 * the colour balance alone can then be run on that copy under another model. The score compares
 * each frame's red-green and blue-green offsets with those derived from its fault's matrix, and
 * the search lowers it one scalar at a time. The hook is steered through two file-level pointers,
 * so captures and the gain check run one correction at a time; scoring uses neither and spreads
 * over threads.
 */
#include "setup_fit_white_balance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "face/face_finding.h"
#include "qorosetup/setup_drivers.h"
#include "setup_kit.h"
#include "whitebalance/color_balance.h"

namespace tagforge::eval {

namespace {

// The last frame the camera analysis ran on.
WhiteBalanceFrame* g_frame = nullptr;
// Offsets that replace the analysis's gray balance, when set.
const std::array<double, 3>* g_forced = nullptr;

// Runs the built-in analysis first and passes its result code on unchanged. It calls the built-in
// driver directly, not the installed one, which would be this function again. Recording comes
// before forcing, so a kept frame holds the offsets that the analysis itself chose.
qoro::SetupCode KeepingAnalysis(const qoro::DscImageRecord* image, const qoro::DscExifInfo* exif,
                                const qoro::DscExposureParams* exposure, const std::uint8_t* awb,
                                const qoro::LightSourceModel* lightModels,
                                qoro::DscCurveRecord* curves, qoro::DscSceneResult* scene) {
    const qoro::SetupCode rc = qoro::BuiltInSetupDrivers().dscAnalyzeScene(
        image, exif, exposure, awb, lightModels, curves, scene);
    if (g_frame) {
        WhiteBalanceFrame& f = *g_frame;
        f.width = image->width;
        f.height = image->height;
        // The frame is used long after the correction has returned, so it takes its own copy of
        // the image, three values to a pixel: 4 by 2 pixels make 24 values.
        f.pixels.assign(image->pixels,
                        image->pixels + std::size_t(image->width) * std::size_t(image->height) * 3);
        f.scene = *scene;
        // The analysis finds its faces on the same image; the colour balance reads no slot
        // that the density shift writes after it.
        qoro::DscFindFaces(f.pixels.data(), std::uint32_t(f.width), std::uint32_t(f.height),
                           &f.faces);
        for (std::size_t c = 0; c < 3; ++c) f.applied[c] = curves->grayBalance[c].p[0];
    }
    // Only the first value of each channel's curve is replaced; the rest of what the analysis
    // wrote stays.
    if (g_forced)
        for (std::size_t c = 0; c < 3; ++c) curves->grayBalance[c].p[0] = (*g_forced)[c];
    return rc;
}

// Installs the keeping analysis over the drivers in use; restores them, and forgets the frame,
// when it goes.
class FrameKeeper {
  public:
    FrameKeeper() : m_override(KeepingAnalysis) {}
    // The pointers are cleared here, before the member that restores the drivers is destroyed.
    // This also covers a correction that throws, where the pointer would otherwise keep pointing
    // at a frame or offsets that are gone.
    ~FrameKeeper() {
        g_frame = nullptr;
        g_forced = nullptr;
    }
    // A copy would clear the pointers and end its override at its own time, while the first keeper
    // is still in use.
    FrameKeeper(const FrameKeeper&) = delete;
    FrameKeeper& operator=(const FrameKeeper&) = delete;

  private:
    SceneAnalysisOverride m_override;
};

double Size(const std::array<double, 2>& v) {
    return std::hypot(v[0], v[1]);
}

// Taking green away removes whatever all three channels share, so only the colour part is left:
// offsets of 7, 7 and 7 give 0 and 0.
std::array<double, 2> Differences(const std::array<double, 3>& offsets) {
    return {offsets[0] - offsets[1], offsets[2] - offsets[1]};
}

// Each row gives a label, the byte offset of a double in the model, and the box that the search
// keeps its steps and random points in. The row order is also the order of the found values. A new
// row joins the search without further change, and adds up to two evaluations to every pass.
constexpr SearchedScalar kSearched[] = {
    {"c0 (locus tolerance)", qoro::awb::toleranceC0, 0.01, 0.08},
    {"k (skin reward scale)", qoro::awb::rewardScale, 1, 150},
    {"gray flat width", qoro::awb::grayFlatWidth, 0, 0.02},
    {"gray spread", qoro::awb::graySpread, 0.002, 0.02},
    {"skin flat width", qoro::awb::skinFlatWidth, 0, 0.02},
    {"skin spread", qoro::awb::skinSpread, 0.002, 0.03},
    {"pass corner c", qoro::awb::passCorner, 0, 1},
    {"pass gray knot", qoro::awb::passGrayKnot, 1, 40},
    {"pass skin knot", qoro::awb::passSkinKnot, 1, 40},
    {"dark factor 1", qoro::awb::darkFactor1, 0, 0.5},
    {"dark factor 2", qoro::awb::darkFactor2, 0, 0.5},
    {"dark factor 3", qoro::awb::darkFactor3, 0, 0.3},
    {"green gain max", qoro::awb::greenGainMax, 1.05, 1.3},
    {"green gain min", qoro::awb::greenGainMin, 0.7, 0.95},
    {"red gain max", qoro::awb::redGainMax, 1.05, 1.4},
    {"red gain min", qoro::awb::redGainMin, 0.6, 0.95},
    {"S0 (full strength)", qoro::awb::fullStrength, 0.3, 1.2},
    {"S1 (red strength)", qoro::awb::redStrength, 0.3, 1.2},
    {"strong blue-green strength", qoro::awb::strongBlueGreenStrength, 0.3, 1.2},
    {"tungsten strength", qoro::awb::tungstenStrength, 0.5, 1.2},
    {"one-line determination", qoro::awb::minDetermination, 0.85, 1.0},
    {"weak support offset", qoro::awb::weakSupportOffset, -100, 0},
    {"weak constant", qoro::awb::weakConstant, 0, 1},
    {"weak lower knee", qoro::awb::weakLowerKnee, 0.8, 1},
    {"weak upper knee", qoro::awb::weakUpperKnee, 1, 1.2},
};

// Uniform in [0, 1) from the top 53 bits of the standard 64-bit Mersenne twister, whose sequence
// the standard fixes (its distributions it does not), so a seed gives the same points everywhere.
double Uniform(std::mt19937_64& random) {
    // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 less 2 to
    // the power of -53 and 1 itself never comes out.
    return double(random() >> 11) * 0x1.0p-53;
}

}  // namespace

// Never returns null: a missing file and one of another length both throw. The length must match
// exactly because the copy fills the whole byte array of the model.
std::unique_ptr<qoro::DscWhiteBalanceModel> KitWhiteBalanceModel() {
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
        if (std::string_view(file.name) == "Awb.dat") {
            const std::string bytes = file.contents();
            if (bytes.size() != sizeof(qoro::DscWhiteBalanceModel::bytes))
                throw std::runtime_error("the data kit's Awb.dat holds " +
                                         std::to_string(bytes.size()) + " bytes");
            auto model = std::make_unique<qoro::DscWhiteBalanceModel>();
            std::memcpy(model->bytes, bytes.data(), bytes.size());
            return model;
        }
    throw std::runtime_error("the data kit holds no Awb.dat");
}

double WhiteBalanceValue(const qoro::DscWhiteBalanceModel& model, std::size_t offset) {
    return qoro::AwbView(model).Double(offset);
}

// Writes eight bytes from the given byte offset without a range check, so the offset must leave
// room for a whole double. Copying bytes needs no alignment of that place.
void SetWhiteBalanceValue(qoro::DscWhiteBalanceModel& model, std::size_t offset, double value) {
    std::memcpy(model.bytes + offset, &value, sizeof value);  // the stations' byte order
}

// Faults other than casts need no correction and give zeros. ScoreWhiteBalance relies on that to
// tell the casts from the rest.
std::array<double, 2> NeededWhiteBalance(const Fault& fault) {
    if (fault.kind != FaultKind::kCast) return {};
    const auto& m = fault.matrix;
    // An equal value in all three channels comes out multiplied by the row sum, so that sum is the
    // gain on gray and must be above 0 for the logarithm. Row sums of 1, 1 and 0.1 give codes of
    // 0, 0 and minus kCodesPerLog10Gain, thus differences of 0 and minus that constant.
    std::array<double, 3> codes{};
    // The cast's white: each channel's gain is its row sum.
    for (std::size_t c = 0; c < 3; ++c)
        codes[c] = kCodesPerLog10Gain * std::log10(m[3 * c] + m[3 * c + 1] + m[3 * c + 2]);
    return Differences(codes);
}

std::vector<WhiteBalanceFrame> CaptureWhiteBalanceFrames(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    double unfaultedWeight, const std::function<void(const std::string&)>& progress) {
    // The smallest cast is the yardstick for frames without one. With no cast among the faults it
    // stays infinite, and those frames' gaps then count as 0 in the objective.
    double smallest = INFINITY;
    for (const Fault& fault : faults)
        if (fault.kind == FaultKind::kCast)
            smallest = std::min(smallest, Size(NeededWhiteBalance(fault)));
    const Balancer road = PrintRoadBalancer(paramDir);
    // The keeper has to exist before the first correction; without the hook the frames below would
    // stay unfilled.
    const FrameKeeper keeper;
    std::vector<WhiteBalanceFrame> frames;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        if (progress)
            progress("photo " + std::to_string(p + 1) + "/" + std::to_string(photos.size()) + ": " +
                     photos[p].name);
        for (const Fault& fault : faults) {
            WhiteBalanceFrame frame;
            // The hook fills the frame only during this one correction. The pointer is cleared
            // before the frame is moved into the list, and the corrected photo itself is dropped.
            g_frame = &frame;
            road.correct(ApplyFault(photos[p], fault));
            g_frame = nullptr;
            frame.photo = photos[p].name;
            frame.fault = fault.name;
            frame.target = NeededWhiteBalance(fault);
            if (fault.kind == FaultKind::kCast) {
                // A cast's gap is measured in parts of its own size, so strong and weak casts
                // count alike: a gap of 10 on a cast of 40 counts 0.25. Where the smallest cast is
                // 20, the same gap on an unfaulted frame counts 0.5 before its weight.
                frame.scale = Size(frame.target);
            } else {
                frame.scale = smallest;
                frame.weight = fault.kind == FaultKind::kNone ? unfaultedWeight : 1.0;
            }
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

// Runs the colour balance alone on a kept frame and returns the first value of each channel's
// curve. ScoreWhiteBalance calls it from several threads with one shared model, so it must go on
// writing to its own locals only.
std::array<double, 3> WhiteBalanceOffsets(const WhiteBalanceFrame& frame,
                                          const qoro::DscWhiteBalanceModel& model) {
    std::array<qoro::CompactCurve, 3> curves{};
    // The balance only reads the image.
    std::vector<std::uint16_t> pixels = frame.pixels;
    qoro::DscColorBalance({pixels.data(), frame.width, frame.height}, frame.scene, model, curves,
                          frame.faces);
    return {curves[0].p[0], curves[1].p[0], curves[2].p[0]};
}

std::vector<MappingCheck> CheckGainMapping(const std::vector<Fault>& faults,
                                           const std::string& paramDir) {
    // Four gray bars side by side, 8-bit sRGB 64, 118, 160 and 200.
    Photo grays{"gray bars", 128, 64, std::vector<std::uint8_t>(128 * 64 * 3)};
    // The index counts channel values, not pixels: 12,000 is pixel 4,000, which lies in column 32
    // and so in the second bar, 118.
    for (std::size_t i = 0; i < grays.rgb.size(); ++i) {
        const std::size_t x = (i / 3) % 128;
        grays.rgb[i] = std::uint8_t(std::array{64, 118, 160, 200}[x / 32]);
    }
    const Balancer road = PrintRoadBalancer(paramDir);
    const FrameKeeper keeper;
    // The reference is the unfaulted bars with the analysis's own balance, so it must be made
    // while no offsets are forced.
    const Photo right = road.correct(grays);
    std::vector<MappingCheck> checks;
    for (const Fault& fault : faults) {
        if (fault.kind != FaultKind::kCast) continue;
        MappingCheck check{fault.name};
        const Photo faulty = ApplyFault(grays, fault);
        const std::array<double, 2> needed = NeededWhiteBalance(fault);
        for (std::size_t k = 0; k < std::size(check.scales); ++k) {
            // The needed offsets already carry kCodesPerLog10Gain. Dividing by it goes back to the
            // logarithm of the gain, and the trial scale times 512 takes its place.
            const double share = check.scales[k] * 512 / kCodesPerLog10Gain;
            const double r = share * needed[0], b = share * needed[1];
            // Spreads the two differences over three offsets that sum to 0, so the forced balance
            // adds no common shift. With r 30 and b -12 they are 24, -6 and -18, whose differences
            // from green are 30 and -12 again.
            const std::array<double, 3> forced = {r - (r + b) / 3, -(r + b) / 3, b - (r + b) / 3};
            g_forced = &forced;
            check.left[k] = MeanDifference(road.correct(faulty), right).ab;
            g_forced = nullptr;
        }
        checks.push_back(check);
    }
    return checks;
}

std::span<const SearchedScalar> SearchedWhiteBalanceScalars() {
    return kSearched;
}

// The thread count is also the stride through the frames, so it must be at least 1.
WhiteBalanceScore ScoreWhiteBalance(std::span<const WhiteBalanceFrame> frames,
                                    const qoro::DscWhiteBalanceModel& model, int threads) {
    std::vector<double> gap(frames.size());
    // Worker t measures frames t, t + threads and so on: of 10 frames on 4 threads, worker 1 takes
    // 1, 5 and 9. No two workers write the same element, so no lock is needed.
    const auto work = [&](std::size_t first) {
        for (std::size_t i = first; i < frames.size(); i += std::size_t(threads)) {
            const auto d = Differences(WhiteBalanceOffsets(frames[i], model));
            gap[i] = std::hypot(d[0] - frames[i].target[0], d[1] - frames[i].target[1]);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, std::size_t(t));
    // The calling thread is worker 0, so a count of 1 starts no thread. The joins must come before
    // the gaps are read, and the sums are then taken in frame order, which gives the same score
    // for any number of threads.
    work(0);
    for (std::thread& t : pool) t.join();
    WhiteBalanceScore score;
    double weights = 0;
    int casts = 0, unfaulted = 0, exposure = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const WhiteBalanceFrame& f = frames[i];
        // The objective is a weighted mean: parts of 0.25 at weight 1 and 0.5 at weight 3 give
        // 1.75 / 4, or 0.4375. The three figures below leave the weights out; the cast figure is a
        // fraction, the other two are in codes.
        score.objective += f.weight * gap[i] / f.scale;
        weights += f.weight;
        if (f.target != std::array<double, 2>{}) {
            score.castLeft += gap[i] / f.scale;
            ++casts;
        } else if (f.fault == "none") {
            score.unfaultedGap += gap[i];
            ++unfaulted;
        } else {
            score.exposureGap += gap[i];
            ++exposure;
        }
    }
    // Each mean is divided only if something was counted, so an empty list or a missing group
    // leaves its figure undivided instead of dividing by zero.
    if (weights > 0) score.objective /= weights;
    if (casts) score.castLeft /= casts;
    if (unfaulted) score.unfaultedGap /= unfaulted;
    if (exposure) score.exposureGap /= exposure;
    return score;
}

WhiteBalanceSearch SearchWhiteBalanceScalars(
    std::span<const WhiteBalanceFrame> frames, const qoro::DscWhiteBalanceModel& start,
    std::uint64_t seed, int restarts, int rounds, int threads,
    const std::function<void(const std::string&)>& progress) {
    // One working copy serves all candidates and the start model stays untouched. It ends up
    // holding the last candidate tried, not the best, so the result is carried by the values
    // alone.
    const auto model = std::make_unique<qoro::DscWhiteBalanceModel>(start);
    const std::size_t n = std::size(kSearched);
    WhiteBalanceSearch result;
    const auto evaluate = [&](const std::vector<double>& values) {
        for (std::size_t j = 0; j < n; ++j)
            SetWhiteBalanceValue(*model, kSearched[j].offset, values[j]);
        WhiteBalanceScore s;
        // A parameter set that the estimator's own check refuses scores infinity, which never
        // beats a current point, and is not counted as an evaluation.
        s.objective = INFINITY;
        if (!qoro::CheckWhiteBalanceParameters(qoro::AwbView(*model))) return s;
        ++result.evaluations;
        return ScoreWhiteBalance(frames, *model, threads);
    };
    const auto line = [&](const char* what, int descent, const WhiteBalanceScore& s) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s (descent %d, %d evaluations): objective %.4f, cast left %.3f, "
                      "unfaulted gap %.1f, exposure gap %.1f",
                      what, descent, result.evaluations, s.objective, s.castLeft, s.unfaultedGap,
                      s.exposureGap);
        if (progress) progress(text);
    };
    std::vector<double> first(n);
    for (std::size_t j = 0; j < n; ++j) first[j] = WhiteBalanceValue(start, kSearched[j].offset);
    result.start = evaluate(first);
    result.values = first;
    result.score = result.start;
    line("start", 0, result.start);
    // One generator runs through all descents and each random start draws one number per scalar. A
    // larger number of restarts therefore begins with the same random points as a smaller one
    // under the same seed.
    std::mt19937_64 random(seed);
    for (int descent = 0; descent <= restarts; ++descent) {
        std::vector<double> x = first;
        if (descent > 0)
            for (std::size_t j = 0; j < n; ++j)
                x[j] = kSearched[j].low + Uniform(random) * (kSearched[j].high - kSearched[j].low);
        WhiteBalanceScore here = evaluate(x);
        // A random point the estimator refuses starts from the best point's values instead.
        if (!std::isfinite(here.objective)) {
            x = result.values;
            here = result.score;
        }
        // The step is a fraction of each scalar's box. Five rounds go from 1/4 down to 1/64, so a
        // box from 0.01 to 0.08 is stepped by 0.0175 at first and by about 0.0011 at the end.
        double step = 0.25;
        for (int round = 0; round < rounds; ++round, step /= 2) {
            bool moved = true;
            // Passes repeat at one step size until a whole pass over the scalars brings no gain;
            // only then is the step halved.
            while (moved) {
                moved = false;
                for (std::size_t j = 0; j < n; ++j) {
                    const double width = kSearched[j].high - kSearched[j].low;
                    for (const double sign : {-1.0, 1.0}) {
                        std::vector<double> y = x;
                        y[j] = std::clamp(x[j] + sign * step * width, kSearched[j].low,
                                          kSearched[j].high);
                        // At the edge of its box a scalar is clamped back to where it was, and
                        // measuring the same point again would be wasted.
                        if (y[j] == x[j]) continue;
                        const WhiteBalanceScore s = evaluate(y);
                        // The margin keeps rounding noise from counting as a gain. Each accepted
                        // move lowers the objective by more than 1e-9, which stops the passes from
                        // circling among equal points.
                        if (s.objective < here.objective - 1e-9) {
                            x = y;
                            here = s;
                            moved = true;
                            // After a gain the other direction is skipped, as it leads back
                            // towards the point just left; the next pass tries both again.
                            break;
                        }
                    }
                }
            }
            // The best is kept across all descents and checked after every round. A tie keeps the
            // earlier set, so the start values stand unless something is strictly better.
            if (here.objective < result.score.objective) {
                result.score = here;
                result.values = x;
                line("best so far", descent, here);
            }
        }
        line("descent done", descent, here);
    }
    return result;
}

}  // namespace tagforge::eval
