// The joint search of the white-balance estimator's scalars against the corrections the print
// road needs (qel-setup-fit --white-balance-search).
//
// Every training photo goes through the print road's set-up once under every evaluation fault;
// the camera analysis's input is kept per frame: the 12-bit analysis image, the scene as the
// analysis leaves it and the faces as the road finds them on that image. The colour balance
// (white-balance estimator and its final rules) then runs again on each kept frame with a
// candidate "Awb.dat" in milliseconds, as the road runs it.
//
// The target of a frame is the von Kries inverse of its known fault written as the road's
// gray-balance offsets: a linear gain g of a channel is about kCodesPerLog10Gain x log10 g
// density codes at mid gray (the road reads an 8-bit photo through the BT.709-form curve of
// exponent 2.2, whose slope at mid gray is 0.84 of the pure power's), nothing for the unfaulted
// frame and for the exposure faults. Offsets are compared as (red - green, blue - green), the
// two the final rules decide; the mean of the three is the density shift's.
//
// The objective is the mean over frames of a weighted gap: a cast frame's gap in
// (red - green, blue - green) divided by the size of its target (1 when the estimate does
// nothing, 0 when it is right: the share of the cast left, as the evaluation measures casts
// removed, so that every cast counts alike whatever its size), and a frame that needs no
// correction (unfaulted or an exposure fault) its gap divided by the size of the smallest cast
// (a half 7,500 K one): offsets that would make a half 7,500 K cast on a right photo cost as
// much as a cast left whole, which keeps the harm to right photos low. The unfaulted frame is
// weighted kUnfaultedGapWeight against the others.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "setup_eval.h"
#include "setuprecords/dsc_records.h"
#include "whitebalance/awb_model.h"

namespace tagforge::eval {

// Density codes of the road's gray balance per decade of linear gain at mid gray.
inline constexpr double kCodesPerLog10Gain = 0.84 * 512;
// The weight of an unfaulted frame's gap against a cast frame's, unless the search is given
// another. At 4 and 2 the search's sets made more training frames worse in qel-setup-eval, though
// their unfaulted frames' offsets were smaller still.
inline constexpr double kUnfaultedGapWeight = 1;

// One photo under one fault as the camera analysis received it.
struct WhiteBalanceFrame {
    std::string photo, fault;
    std::vector<std::uint16_t> pixels;  // 12-bit density codes, R G B a pixel
    std::int32_t width = 0, height = 0;
    qoro::DscSceneResult scene{};
    qoro::FaceRectList faces{};
    // The road's gray-balance offsets with the kit it ran on (codes, mean 0).
    std::array<double, 3> applied{};
    // The (red - green, blue - green) offsets the fault needs; its weight in the objective and
    // the size its gap is divided by.
    std::array<double, 2> target{};
    double weight = 1, scale = 1;
};

// The (red - green, blue - green) offsets that take a fault off (zeros for no cast).
std::array<double, 2> NeededWhiteBalance(const Fault& fault);

// Every photo under every fault through the road on the parameter folder, with the camera data
// of the station root in QEL_STATION_ROOT, the unfaulted frames weighted `unfaultedWeight`;
// `progress` gets a line per photo.
std::vector<WhiteBalanceFrame> CaptureWhiteBalanceFrames(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    double unfaultedWeight, const std::function<void(const std::string&)>& progress);

// The mapping's check: gray bars under each cast through the road, its gray balance replaced by
// the cast's offsets written with each of the scales x 512 codes per decade of gain (0 leaves
// the cast as it is, 1 is the pure power's 512); the mean |Da*b*| left against the road's print
// of the bars without a cast.
struct MappingCheck {
    std::string fault;
    double scales[5] = {0, 0.74, 0.84, 0.94, 1.0};
    double left[5] = {};
};
std::vector<MappingCheck> CheckGainMapping(const std::vector<Fault>& faults,
                                           const std::string& paramDir);

// The data kit's white-balance data ("Awb.dat"), as the kit writes it.
std::unique_ptr<qoro::DscWhiteBalanceModel> KitWhiteBalanceModel();
// A scalar of the white-balance data at its byte offset (a little-endian double).
double WhiteBalanceValue(const qoro::DscWhiteBalanceModel& model, std::size_t offset);
void SetWhiteBalanceValue(qoro::DscWhiteBalanceModel& model, std::size_t offset, double value);

// The gray-balance offsets the road's colour balance gives the frame with the model.
std::array<double, 3> WhiteBalanceOffsets(const WhiteBalanceFrame& frame,
                                          const qoro::DscWhiteBalanceModel& model);

// One scalar of the search: its name, byte offset in "Awb.dat" and the box it is searched in
// (inside the range the estimator checks).
struct SearchedScalar {
    const char* name;
    std::size_t offset;
    double low, high;
};
std::span<const SearchedScalar> SearchedWhiteBalanceScalars();

struct WhiteBalanceScore {
    double objective = 0;
    double castLeft = 0;      // mean share of the cast left over the cast frames
    double unfaultedGap = 0;  // mean gap of the unfaulted frames, codes
    double exposureGap = 0;   // mean gap of the exposure frames, codes
};
// The score of the model over the frames, `threads` frames at a time.
WhiteBalanceScore ScoreWhiteBalance(std::span<const WhiteBalanceFrame> frames,
                                    const qoro::DscWhiteBalanceModel& model, int threads);

struct WhiteBalanceSearch {
    std::vector<double> values;  // per SearchedWhiteBalanceScalars()
    WhiteBalanceScore score, start;
    int evaluations = 0;
};
// Coordinate descent over the searched scalars from the model's own values, then from
// `restarts` random points of the boxes (a seeded generator, so the same seed gives the same
// search), each descent halving its steps from a quarter of each box for `rounds` rounds; the
// best point of all. A point whose model fails the estimator's check is never taken. `progress`
// gets a line per improvement and per descent.
WhiteBalanceSearch SearchWhiteBalanceScalars(
    std::span<const WhiteBalanceFrame> frames, const qoro::DscWhiteBalanceModel& start,
    std::uint64_t seed, int restarts, int rounds, int threads,
    const std::function<void(const std::string&)>& progress);

}  // namespace tagforge::eval
