// The final thresholds of the face detectors set on face-free real photos: cuts of the wallpapers
// that no model trains on, scanned by each detector as its caller runs it, and the last trained
// threshold of its last cascade raised until at most one box is left on them. Irisweep's face
// sets raise each group's threshold on its own, never so far that it loses the rendered faces
// it was trained to find.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "models/model_file.h"
#include "train/cascade_trainer.h"
#include "train/real_face_eval.h"
#include "train/road_scans.h"

namespace irisweep::train {

// How many 640 x 480 cuts the thresholds are set on, and how many boxes they may keep: one in
// twice the evaluation's twenty, so that other cuts of the same kind keep at most one in twenty.
inline constexpr std::int32_t kCalibrationCuts = 40;
inline constexpr std::int32_t kCalibrationBoxes = 1;

// The cuts (from a generator of the seed's own) of the held-out wallpapers; none for a quick run
// or without wallpapers. A line on out says what they are.
std::vector<EvalPicture> CalibrationCuts(std::uint64_t seed, bool quick, std::ostream& out);

// The boxes the detector reports on the pictures (the pictures shared out over the training
// threads).
std::int32_t CountBoxes(const EvalDetector& detector, const std::vector<EvalPicture>& pictures);

// The least raise in [0, most] whose count is at most `allowed` (count falls as the raise grows),
// found by halving; most when even that keeps more. A line on progress for every try.
std::int32_t LeastRaise(std::int32_t most, std::int32_t allowed,
                        const std::function<std::int32_t(std::int32_t)>& count,
                        std::ostream& progress);

// A face set's verification cascade of one group in its tables: the thresholds table
// ("verifygroupN.thresholds") and its last trained row.
struct GroupRow {
    std::string table;
    std::size_t row = 0;
};

// Every group's last trained row: the last whose thresholds are not both the lowest or whose
// look-up table is not all zero (the filling after it changes nothing); none for a group whose
// tables are missing or all filling.
std::vector<std::optional<GroupRow>> VerifyRows(const std::vector<ModelTableSource>& tables,
                                                int groups);

// Adds raise to both thresholds of the row, capped at the int16 range.
void RaiseRow(std::vector<ModelTableSource>* tables, const GroupRow& row, std::int32_t raise);
// The same on a row's two thresholds in memory.
void RaiseThresholdPair(std::int16_t* pair, std::int32_t raise);

// The rendered faces each group's floor is measured on (a generator of the seed's own, apart
// from those of the training and of its report), and the share of them a raise must keep: above
// the 90 % the upright and frontal directions must find, by what 500 faces can scatter.
inline constexpr std::uint64_t kThresholdFacesSeed = 0x464c'4f4f'52ull;
inline constexpr std::int32_t kThresholdFaces = 500;
inline constexpr double kRenderedFloor = 0.92;

// The greatest raise in [0, most] that still keeps at least `floor` (kept(raise) falls as the
// raise grows), by halving; 0 when even no raise keeps less, most without a floor (0).
std::int32_t MostRaiseKeeping(std::int32_t most, double floor,
                              const std::function<double(std::int32_t)>& kept);

// Every group's raise: none when count(no raises) is at most `allowed`; else the least common
// share of every group's cap (in 1/kRaiseShares steps, by halving) whose count is at most
// allowed, so that each group gives up the same part of what its floor lets it. When even the
// caps leave more, the floors come first: the least share that leaves no more than the caps do
// (none when the caps remove nothing). A line on progress for every try.
inline constexpr std::int32_t kRaiseShares = 256;
std::vector<std::int32_t> SharedRaises(
    const std::vector<std::int32_t>& caps, std::int32_t allowed,
    const std::function<std::int32_t(const std::vector<std::int32_t>&)>& count,
    std::ostream& progress);

// The faces the red-eye detection's face step takes from sets B and A on the pictures (false ones
// on face-free pictures), run as the removal runs it with the installed models, summed (the
// pictures shared out over the training threads).
RoadFaces CountRoadFalseFaces(const std::vector<EvalPicture>& pictures);

// The first of the model files beside fileName that the red-eye detection needs for a face set's
// threshold step (the red-eye classifiers, the other face set) missing from folder, as a path;
// empty when all are there. A run checks the shipped folder before it trains, not after.
std::string MissingRoadModel(const std::filesystem::path& folder, const char* fileName);

// A scratch folder inside `beside` where a face set's tables are written and installed with the
// library's other shipped model files (the red-eye classifiers, the other face set), so that the
// red-eye detection runs on them as it runs on the shipped ones; removed with the object.
class ScratchModels {
  public:
    ScratchModels(const std::filesystem::path& beside, const char* fileName);
    ~ScratchModels();
    ScratchModels(const ScratchModels&) = delete;
    ScratchModels& operator=(const ScratchModels&) = delete;
    // Writes and installs the tables; false with the reason (also when a shipped file the
    // detection needs could not be copied).
    bool Install(const std::vector<ModelTableSource>& tables, std::string* error);

  private:
    std::filesystem::path m_folder;
    const char* m_fileName;
    std::string m_missing;  // a shipped file that could not be copied
};

// One group of a face set in its threshold step: the least share of its rendered calibration
// faces its raise must keep (0: none), and the share kept with its row raised.
struct GroupFloor {
    double floor = 0;
    std::function<double(std::int32_t raise)> kept;
};

// The share of `faces` that a loaded set (FaceDetectorModelFront or FaceDetectorModel, which
// `unraised` and `faces` outlive) accepts in `direction`, counted by accepted(model, direction,
// faces), with the row of the direction's verification thresholds (2 x features of them)
// raised.
template <typename Model, typename Accepted>
std::function<double(std::int32_t)> KeptWithRaise(const Model& unraised, const SampleMosaic& faces,
                                                  std::optional<GroupRow> row,
                                                  std::int32_t direction, std::int32_t features,
                                                  Accepted accepted) {
    return [&unraised, &faces, row, direction, features, accepted](std::int32_t raise) {
        const std::int16_t* from = unraised.verify[direction].thresholds;
        std::vector<std::int16_t> thresholds(from, from + 2 * features);
        if (row) RaiseThresholdPair(&thresholds[2 * row->row], raise);
        Model model = unraised;
        model.verify[direction].thresholds = thresholds.data();
        return double(accepted(model, direction, faces)) / faces.count();
    };
}

// The threshold step of a face set trained with real faces: each group's last verification
// threshold raised on its own, no further than its floor lets it (MostRaiseKeeping up to most),
// and as far as a shared share of those caps needs to leave at most kCalibrationBoxes of the
// set's false faces, as the red-eye detection takes them, on the seed's calibration cuts
// (SharedRaises). Lines on out say what was tried and chosen; the raises, or nullopt with the
// reason when the scratch models cannot be written.
std::optional<std::vector<std::int32_t>> ChooseGroupRaises(
    std::uint64_t seed, const std::vector<GroupFloor>& groups, std::int32_t most, bool setB,
    const std::function<bool(const std::vector<std::int32_t>&)>& install, std::ostream& out,
    std::string* error);

// The whole threshold step of a face set's tables (fileName, `groups` groups): the tables
// installed in scratch models beside `folder`, the groups' floors made on them (floors(rows),
// which reads the installed set), the raises chosen (ChooseGroupRaises) and the raised tables
// handed to `write`. False with the reason.
bool ThresholdFaceSet(const std::filesystem::path& folder, const char* fileName, int groups,
                      std::uint64_t seed, std::int32_t most, bool setB,
                      const std::vector<ModelTableSource>& tables,
                      const std::function<std::optional<std::vector<GroupFloor>>(
                          const std::vector<std::optional<GroupRow>>&)>& floors,
                      const std::function<bool(const std::vector<ModelTableSource>&)>& write,
                      std::ostream& out, std::string* error);

}  // namespace irisweep::train
