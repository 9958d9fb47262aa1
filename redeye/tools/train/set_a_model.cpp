#include "train/set_a_model.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "models/irisweep_models.h"
#include "train/rendered_samples.h"

namespace irisweep::train {
namespace {

struct SizeA {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t firstFeatures, directionFeatures, verifyFeatures, pool;
};
// A full run trains three cascades of up to 600 and 300 weak learners and the first stage in
// about five minutes of one core; a quick one a few weak learners in seconds.
constexpr SizeA kQuickA{80, 120, 40, 60, 4, 10, 5, 32};
constexpr SizeA kFullA{5000, 5000, 500, 40000, 30, 600, 300, 800};
constexpr std::int32_t kFirstStageEnd = 30;  // the first stage's full end
constexpr std::int32_t kFrontalVerifyScore = 300;
constexpr int kTrainedGroups = 2;         // the tilt-0 groups
constexpr int kDerivedCheck[2] = {3, 2};  // a turned and a mirrored direction

bool Frontal(std::int32_t direction) {
    return direction < 12;
}

// The rows of tiles of a mosaic, each evaluated by the model's stage runner on candidates of
// the direction given; the count of candidates that `keep` accepts afterwards.
template <typename Stages, typename Keep>
std::int32_t CountRows(const FaceDetectorModel& model, std::int16_t direction,
                       const SampleMosaic& samples, Stages stages, Keep keep) {
    std::int32_t accepted = 0;
    for (std::int32_t first = 0; first < samples.count(); first += kMosaicColumns) {
        const std::int32_t end = std::min(first + kMosaicColumns, samples.count());
        std::vector<FaceCandidate> items, work(static_cast<std::size_t>(end - first));
        for (std::int32_t i = first; i < end; ++i)
            items.push_back(samples.RedEyeCandidateOf(i, direction));
        CandidateSet set{items.data(), end - first, end - first};
        CandidateSet scratch{work.data(), 0, end - first};
        PlaneRecord levels[3];
        samples.RowLevels(first / kMosaicColumns, levels);
        for (const std::int32_t stage : stages)
            if (ApplyFaceHistNew2(&model, levels, 0, 1, &set, &scratch, stage) != 0) return 0;
        for (std::int32_t k = 0; k < set.count; ++k) accepted += keep(set.items[k]);
    }
    return accepted;
}

}  // namespace

Derivation SetADerivation(int direction) {
    return direction < 12 ? SetBDerivation(direction) : Derivation{false, 0};
}

void RaiseCascadeScores(TrainedCascade* cascade, std::int32_t raise) {
    std::int32_t left = std::max(raise, 0), done = 0;
    for (std::size_t f = 0; f < cascade->features.size(); ++f) {
        auto& lut = cascade->luts[f];
        const std::int32_t top = *std::max_element(lut.begin(), lut.end());
        const std::int32_t add = std::min(left, 127 - top);
        for (std::int8_t& v : lut) v = static_cast<std::int8_t>(v + add);
        left -= add;
        done += add;
        for (std::int16_t& t : cascade->thresholds[f])
            t = static_cast<std::int16_t>(std::clamp<std::int32_t>(t + done, INT16_MIN, INT16_MAX));
    }
}

bool LoadSetA(const std::filesystem::path& folder, FaceDetectorModel* model) {
    const bool present = InstallFolderModels(folder).faceA.present;
    InitFaceDetectorModel(model);
    return present && model->directionCount == FaceSetShapeA().directions;
}

std::int32_t CountAcceptedA(const FaceDetectorModel& loaded, std::int32_t direction,
                            const SampleMosaic& samples) {
    FaceDetectorModel model = loaded;
    for (std::int32_t d = 0; d < model.directionCount; ++d)
        model.direction[d].enabled = model.verify[d].enabled = d == direction;
    const std::int32_t verifyFloor = Frontal(direction) ? kFrontalVerifyScore : 0;
    return CountRows(model, static_cast<std::int16_t>(direction), samples,
                     std::initializer_list<std::int32_t>{kStageFullRescoring, kStageVerification},
                     [verifyFloor](const FaceCandidate& c) {
                         return c.score >= 0 && c.verifyScore >= verifyFloor;
                     });
}

std::int32_t CountFirstStage(const FaceDetectorModel& loaded, const SampleMosaic& samples) {
    FaceDetectorModel model = loaded;
    model.first.enabled = 1;
    return CountRows(model, -1, samples, std::initializer_list<std::int32_t>{kStageFirst},
                     [](const FaceCandidate&) { return 1; });
}

int TrainSetA(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const SizeA size = options.quick ? kQuickA : kFullA;
    render::RenderRandom rng(options.seed ^ 0x5345'5441ull);
    const NegativeSupply negatives = MakeNegativeSupply(options.quick, options.seed, rng, out);
    SampleMosaic trainNegatives(size.negatives, Arithmetic::kRedEye);
    for (std::int32_t i = 0; i < size.negatives; ++i) trainNegatives.Add(negatives.train().data());
    out << size.negatives << " negatives from " << negatives.what << "\n";
    const NegativeSource mine = options.quick ? nullptr : negatives.mine;
    const std::int32_t scale = ScaleFor(size.directionFeatures);
    auto progress = [&out](const std::string& line) { out << "  " << line << std::endl; };
    auto facesAt = [&](std::int32_t n, int rotation) {
        auto tiles = RenderFaceTiles(rng, n, kRotationAngles[rotation],
                                     kCentreCorrections[rotation][0] / 16.0,
                                     kCentreCorrections[rotation][1] / 16.0);
        return tiles;
    };
    auto mosaicOf = [](const std::vector<std::vector<std::uint8_t>>& tiles) {
        auto m = std::make_unique<SampleMosaic>(static_cast<std::int32_t>(tiles.size()),
                                                Arithmetic::kRedEye);
        for (const auto& t : tiles) m->Add(t.data());
        return m;
    };

    SetBCascades cascades;
    {
        // The first stage runs before any direction is chosen: faces of every rotation.
        std::vector<std::vector<std::uint8_t>> tiles;
        for (int r = 0; r < 12; ++r)
            for (auto& t : facesAt(size.positives / 12, r)) tiles.push_back(std::move(t));
        const auto positives = mosaicOf(tiles);
        out << "first stage (" << positives->count() << " rendered faces of 12 rotations)\n";
        cascades.first = TrainCascade(
            *positives, trainNegatives,
            {std::min(size.firstFeatures, kFirstStageEnd), size.pool, scale, rng.Next()}, progress,
            nullptr);
    }
    const FaceSetShape& shape = FaceSetShapeA();
    for (int g = 0; g < kTrainedGroups; ++g) {
        const int base = BaseDirection(shape, SetADerivation, g);
        const auto positives = mosaicOf(facesAt(size.positives, base % 12));
        out << "group " << g << " direction cascade at direction " << base << " ("
            << positives->count() << " rendered faces, scale " << scale << ")\n";
        cascades.direction.push_back(TrainCascade(
            *positives, trainNegatives,
            {std::min(size.directionFeatures, shape.features[base]), size.pool, scale, rng.Next()},
            progress, mine));
        out << "group " << g << " verification cascade\n";
        TrainedCascade verify =
            TrainCascade(*positives, trainNegatives,
                         {std::min(size.verifyFeatures, shape.verifyFeatures[base]), size.pool,
                          scale, rng.Next()},
                         progress, mine);
        // The last strict threshold keeps the faces the cascade keeps; raise it to the score
        // the conversion asks of a frontal face.
        if (!verify.features.empty())
            RaiseCascadeScores(&verify, kFrontalVerifyScore - verify.thresholds.back()[1]);
        cascades.verify.push_back(std::move(verify));
    }
    out << "groups 2 to 7 (half profiles and profiles) are written closed\n";

    std::string error;
    const auto tables = BuildFaceSetTables(shape, SetADerivation, cascades, &error);
    if (!tables || !WriteModel(options.out, kSetAFileName, *tables, &error)) {
        err << "qel-train-detectors: " << error << "\n";
        return 1;
    }
    FaceDetectorModel model;
    if (!LoadSetA(options.out, &model)) {
        err << "qel-train-detectors: " << (options.out / kSetAFileName).string()
            << " does not load through the detector's loader\n";
        return 1;
    }
    SampleMosaic heldNegatives(size.heldNegatives, Arithmetic::kRedEye);
    for (std::int32_t i = 0; i < size.heldNegatives; ++i)
        heldNegatives.Add(negatives.held().data());
    std::ostringstream report;
    report << "## faces-a, seed " << options.seed << (options.quick ? " (quick)" : "") << "\n\n";
    {
        std::vector<std::vector<std::uint8_t>> tiles;
        for (int r = 0; r < 12; ++r)
            for (auto& t : facesAt(std::max(size.heldPositives / 12, 1), r))
                tiles.push_back(std::move(t));
        const auto faces = mosaicOf(tiles);
        PrintRates(report, "first stage (12 rotations)",
                   {faces->count(), CountFirstStage(model, *faces), heldNegatives.count(),
                    CountFirstStage(model, heldNegatives)});
    }
    for (int g = 0; g < kTrainedGroups; ++g) {
        const int base = BaseDirection(shape, SetADerivation, g);
        const auto tiles = facesAt(size.heldPositives, base % 12);
        for (const int d : {base, kDerivedCheck[g]}) {
            SampleMosaic faces(static_cast<std::int32_t>(tiles.size()), Arithmetic::kRedEye);
            for (const auto& t : tiles) faces.Add(DeriveTile(t, SetADerivation(d)).data());
            const std::string what = "direction " + std::to_string(d) + " (group " +
                                     std::to_string(g) + ", " +
                                     std::to_string(kRotationAngles[d % 12]) + " degrees, tilt 0)";
            PrintRates(report, what.c_str(),
                       {faces.count(), CountAcceptedA(model, d, faces), heldNegatives.count(),
                        CountAcceptedA(model, d, heldNegatives)});
        }
    }
    out << "wrote " << (options.out / kSetAFileName).string() << "\n" << report.str();
    return AppendReport(options.out, report.str(), err);
}

}  // namespace irisweep::train
