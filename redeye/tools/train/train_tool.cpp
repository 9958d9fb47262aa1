#include "train/train_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "render/face_render.h"
#include "train/classifiers_model.h"
#include "train/engine_face_models.h"
#include "train/feature_c_model.h"
#include "train/labels.h"
#include "train/peak_rules_model.h"
#include "train/real_faces.h"
#include "train/real_thresholds.h"
#include "train/rendered_samples.h"
#include "train/set_a_model.h"
#include "train/set_b_model.h"
#include "train/wallpapers.h"

namespace irisweep::train {
namespace {

constexpr const char* kProgram = "qel-train-detectors";

constexpr const char* kModels[] = {
    "faces-b",          "features-c",        "faces-a", "classifiers",      "face-hist-frontal",
    "face-hist-tilted", "face-wavelet-pair", "kind4",   kPeakRulesModelName};

struct RunSize {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t directionFeatures, verifyFeatures, pool;
    double keep;  // the share of the training faces the strict thresholds keep
    // Mosaics of windows a mining of wallpapers may look through (a source of rendered
    // backgrounds alone takes one).
    std::int32_t wallpaperMineBatches;
    // Pictures of the minings' pool, drawn once a run (0: no pool).
    std::int32_t poolPictures;
};
// Per group: a quick run trains five groups of a few weak learners in seconds; a full run
// trains five groups of two cascades in about half an hour on eight threads (11 GB at most).
constexpr RunSize kQuick{80, 120, 40, 60, 6, 3, 32, 0.995, 1, 0};
// A cascade trains at most directionFeatures weak learners (the rest of its count changes
// nothing), which sets the model's one scale.
// Sixteen thousand faces a group and a keep of 99.9 % so that held-out faces pass as the
// training ones do; minings look through a pool of four million pictures and up to 6 million
// windows, keeping the negatives still in, so that the cascades go on until fewer than 50 new
// windows pass (RUNLOG.md, "A pool for the minings" and "A pool of four million pictures for set
// B").
constexpr RunSize kFull{16000, 5000, 500, 400000, 600, 300, 600, 0.999, 150, 4000000};
// With real faces the cascades grow longer and each mining costs more: the pool is halved, so
// that the run stays within 7 GB (RUNLOG.md, "Real faces").
constexpr std::int32_t kRealDataPoolPictures = 2000000;
// And each threshold keeps more of the training faces (99.95 % strict, 99.99 % lenient): half of
// them are real, and at 99.9 % the rendered faces the tests need fell below it (RUNLOG.md, "Real
// faces").
constexpr double kRealDataKeep = 0.9995, kRealDataKeepLenient = 0.9999;

bool ParseSeed(const std::string& text, std::uint64_t* seed) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *seed);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool ReadLabels(const TrainOptions& options, std::vector<LabelledFace>* faces, std::string* error) {
    std::ifstream in(options.labels, std::ios::binary);
    if (!in) {
        *error = "cannot read the labels file " + options.labels.string();
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!ParseLabels(text.str(), faces, error)) {
        *error = options.labels.string() + ": " + *error;
        return false;
    }
    for (const LabelledFace& face : *faces)
        if (!std::filesystem::is_regular_file(options.positives / face.picture)) {
            *error = options.labels.string() + ": picture " + face.picture + " is not in " +
                     options.positives.string();
            return false;
        }
    return true;
}

// The labelled faces as the window sees them: each picture sampled (bilinear, from the halving
// nearest the face's size) so that its eyes land where a rendered face's eyes do, upright.
// Faces whose eyes are under 4 pixels apart are skipped with a line.
std::vector<std::vector<std::uint8_t>> LabelledTiles(const TrainOptions& options,
                                                     const std::vector<LabelledFace>& faces,
                                                     std::ostream& out, std::string* error) {
    constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
    std::vector<std::vector<std::uint8_t>> tiles;
    std::string loadedName;
    std::vector<GreyPicture> levels;  // the picture and its halvings
    for (const LabelledFace& face : faces) {
        const double dx = face.leftEye.x - face.rightEye.x, dy = face.leftEye.y - face.rightEye.y;
        const double distance = std::hypot(dx, dy);
        if (distance < 4) {
            out << "skipped a face of " << face.picture << ": its eyes are too close\n";
            continue;
        }
        if (face.picture != loadedName) {
            levels.clear();
            GreyPicture picture = ReadGreyPicture(options.positives / face.picture, error);
            if (picture.samples.empty()) {
                *error = (options.positives / face.picture).string() + ": " + *error;
                return {};
            }
            loadedName = face.picture;
            levels.push_back(std::move(picture));
            while (levels.back().width >= 4 && levels.back().height >= 4) {
                levels.push_back(HalvePicture(levels.back()));
            }
        }
        // Source pixels per tile pixel, and the halving that brings it to 2 or below.
        double scale = distance / 12.0, unit = 1.0;
        std::size_t level = 0;
        while (scale > 2 && level + 1 < levels.size()) {
            scale /= 2;
            unit /= 2;
            ++level;
        }
        const GreyPicture& p = levels[level];
        const double cs = dx / distance * scale, sn = dy / distance * scale;
        std::vector<std::uint8_t> tile(std::size_t(kTileSide) * kTileSide);
        for (std::int32_t y = 0; y < kTileSide; ++y)
            for (std::int32_t x = 0; x < kTileSide; ++x) {
                // Tile offsets from the right eye (kCentre - 6, kCentre - 6), turned and scaled.
                const double u = x + 0.5 - (kCentre - 6), v = y + 0.5 - (kCentre - 6);
                const double sx = face.rightEye.x * unit + u * cs - v * sn - 0.5;
                const double sy = face.rightEye.y * unit + u * sn + v * cs - 0.5;
                const double fx = std::clamp(sx, 0.0, p.width - 1.0);
                const double fy = std::clamp(sy, 0.0, p.height - 1.0);
                const auto x0 = std::int32_t(fx), y0 = std::int32_t(fy);
                const std::int32_t x1 = std::min(x0 + 1, p.width - 1);
                const std::int32_t y1 = std::min(y0 + 1, p.height - 1);
                auto at = [&](std::int32_t px, std::int32_t py) {
                    return double(p.samples[std::size_t(py) * p.width + px]);
                };
                const double ax = fx - x0, ay = fy - y0;
                const double value = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
                                     (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
                tile[std::size_t(y) * kTileSide + x] = std::uint8_t(std::lround(value));
            }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

// Labelled positives of set B's upright group: the faces to train on and, every fifth, the
// held-out ones as tiles (turned and mirrored for the derived direction's check).
struct PositiveSamples {
    std::unique_ptr<SampleMosaic> train;
    std::vector<std::vector<std::uint8_t>> heldTiles;
};

constexpr std::int32_t kMinLabelledFaces = 5;

bool LabelledPositives(const TrainOptions& options, const std::vector<LabelledFace>& faces,
                       PositiveSamples* samples, std::ostream& out, std::string* error) {
    const auto tiles = LabelledTiles(options, faces, out, error);
    if (!error->empty()) return false;
    if (static_cast<std::int32_t>(tiles.size()) < kMinLabelledFaces) {
        *error =
            "at least " + std::to_string(kMinLabelledFaces) + " usable labelled faces are needed";
        return false;
    }
    const auto held = static_cast<std::int32_t>(tiles.size() / 5);
    samples->train = std::make_unique<SampleMosaic>(std::int32_t(tiles.size()) - held);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (i % 5 != 4) {
            samples->train->Add(tiles[i].data());
            continue;
        }
        samples->heldTiles.push_back(tiles[i]);
    }
    return true;
}

// A direction of each group whose windows are derived by a mirror or a turn: its held-out
// faces are the base's turned or mirrored alike, which checks the derivation.
constexpr int kDerivedCheck[5] = {3, 2, 16, 21, 25};

// The directions a report measures: for every group its base direction on held-out faces and
// one derived direction on the same faces mirrored or turned.
std::vector<std::pair<int, int>> ReportedDirections() {
    const FaceSetShape& shape = FaceSetShapeB();
    std::vector<std::pair<int, int>> out;  // group, direction
    for (int g = 0; g < shape.groups; ++g)
        for (const int d : {BaseDirection(shape, SetBDerivation, g), kDerivedCheck[g]})
            out.push_back({g, d});
    return out;
}

// The held-out rates of set B in a folder, read through the loader, one line a reported
// direction: false, with a line on err, when it does not load.
bool MeasureFolder(const std::filesystem::path& folder,
                   const std::vector<std::vector<std::vector<std::uint8_t>>>& heldFaces,
                   const std::vector<std::vector<std::uint8_t>>& heldWindows, std::ostream& report,
                   std::ostream& err) {
    FaceDetectorModelFront model;
    if (!LoadSetB(folder, &model)) {
        err << kProgram << ": " << (folder / kSetBFileName).string()
            << " does not load through the detector's loader\n";
        return false;
    }
    const auto directions = ReportedDirections();
    std::vector<HeldOutRates> rates(directions.size());
    ForEachHeldMosaic(heldWindows, Arithmetic::kFront, [&](const SampleMosaic& windows) {
        for (std::size_t k = 0; k < directions.size(); ++k) {
            rates[k].negatives += windows.count();
            rates[k].falsePositives += CountAccepted(model, directions[k].second, windows);
        }
    });
    for (std::size_t k = 0; k < directions.size(); ++k) {
        const auto [g, d] = directions[k];
        SampleMosaic faces(static_cast<std::int32_t>(heldFaces[g].size()));
        for (const auto& tile : heldFaces[g]) faces.Add(DeriveTile(tile, SetBDerivation(d)).data());
        rates[k].positives = faces.count();
        rates[k].found = CountAccepted(model, d, faces);
        const std::string what = "direction " + std::to_string(d) + " (group " + std::to_string(g) +
                                 ", " + std::to_string(kFrontAngles[d]) + " degrees, class " +
                                 std::to_string(model.descriptor[d].faceClass) + ")";
        PrintRates(report, what.c_str(), rates[k]);
    }
    return true;
}

// The held-out rates of the written model (and of the comparison folder's, on the same faces
// and windows) on standard output and appended to REPORT.md.
int Report(const TrainOptions& options,
           const std::vector<std::vector<std::vector<std::uint8_t>>>& heldFaces,
           const std::vector<std::vector<std::uint8_t>>& heldWindows, std::ostream& out,
           std::ostream& err) {
    const std::string title =
        "## faces-b, seed " + std::to_string(options.seed) + (options.quick ? " (quick)" : "") +
        (options.labels.empty() ? "" : ", labelled faces") +
        (options.rethreshold.empty() ? ""
                                     : ", thresholds set anew on " + options.rethreshold.string());
    return ReportRun(
        title, "set B", options.compare, options.out, kSetBFileName, heldWindows.size(),
        [&](const std::filesystem::path& folder, std::ostream& report) {
            return MeasureFolder(folder, heldFaces, heldWindows, report, err);
        },
        out, err);
}

// The seed of the real faces' and real negatives' augmentation, mixed into a run's seed.
constexpr std::uint64_t kRealSeed = 0x5245'414cull;
// The most a calibration raises set B's last verification thresholds.
constexpr std::int32_t kMostSetBRaise = 4096;

// Writes set B's tables into the output folder and reads them back; with `calibrate` (faces
// trained with real ones), each group's last verification threshold first raised by the
// threshold step, its floor kRenderedFloor of rendered faces of its base direction drawn apart.
bool WriteThresholdedSetB(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                          bool calibrate, std::ostream& out, std::string* error) {
    FaceDetectorModelFront model;
    auto write = [&](const std::vector<ModelTableSource>& t) {
        if (!WriteSetB(options.out, t, error)) return false;
        if (LoadSetB(options.out, &model)) return true;
        *error = (options.out / kSetBFileName).string() + " does not load through the loader";
        return false;
    };
    if (!calibrate) return write(tables);
    const FaceSetShape& shape = FaceSetShapeB();
    FaceDetectorModelFront unraised;
    std::vector<std::unique_ptr<SampleMosaic>> faces;
    auto floors = [&](const std::vector<std::optional<GroupRow>>& rows)
        -> std::optional<std::vector<GroupFloor>> {
        InitFaceDetectorModel_Front(&unraised);
        if (unraised.directionCount != shape.directions) return std::nullopt;
        render::RenderRandom rng(options.seed ^ kThresholdFacesSeed);
        std::vector<GroupFloor> groups;
        for (int g = 0; g < shape.groups; ++g) {
            const int base = BaseDirection(shape, SetBDerivation, g);
            faces.push_back(std::make_unique<SampleMosaic>(kThresholdFaces));
            faces.back()->AddAll(RenderFaceTiles(rng, kThresholdFaces, kFrontAngles[base],
                                                 kFrontCentreCorrections[base][0] / 16.0,
                                                 kFrontCentreCorrections[base][1] / 16.0));
            groups.push_back(
                {kRenderedFloor, KeptWithRaise(unraised, *faces.back(), rows[std::size_t(g)], base,
                                               shape.verifyFeatures[base], CountAccepted)});
        }
        return groups;
    };
    return ThresholdFaceSet(options.out, kSetBFileName, shape.groups, options.seed, kMostSetBRaise,
                            true, tables, floors, write, out, error);
}

int TrainSetB(const TrainOptions& options, const std::vector<LabelledFace>& labelled,
              std::ostream& out, std::ostream& err) {
    const RunSize size = options.quick ? kQuick : kFull;
    render::RenderRandom rng(options.seed);
    PositiveSamples faces;
    std::string error;
    if (!labelled.empty() && !LabelledPositives(options, labelled, &faces, out, &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    RealTrainingSet real;
    if (!ReadRunRealSet(options.realData, options.quick, &real, out, &error, options.markedEyes)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    // The thresholds are set on the road with the other shipped models: found missing only
    // after the training, they would cost the whole run.
    if (const std::string missing = MissingRoadModel(IrisweepModelFolder(), kSetBFileName);
        !options.quick && !real.empty() && !missing.empty()) {
        err << kProgram << ": the threshold step needs the shipped model file " << missing
            << " (share/qel-station/models beside the program's bin/ folder): run the trainer "
               "of a build tree or an installation, which holds the shipped models\n";
        return 1;
    }
    render::RenderRandom realRng(options.seed ^ kRealSeed);
    NegativeSupply negatives =
        MakeNegativeSupply(options.quick, options.seed, rng, out, real.photos);
    if (negatives.mineBatches > 1) negatives.mineBatches = size.wallpaperMineBatches;
    SampleMosaic trainNegatives(size.negatives);
    // A fifth of the first negatives are windows of the real non-face crops.
    const std::int32_t realNegatives = real.nonFaces.empty() ? 0 : size.negatives / 5;
    trainNegatives.AddAll(DrawPictures(negatives.train, size.negatives - realNegatives));
    for (std::int32_t i = 0; i < realNegatives; ++i)
        trainNegatives.Add(AugmentedRealNonFace(real, realRng, kTileSide).data());
    out << size.negatives << " negatives from " << negatives.what << " (" << realNegatives
        << " of real non-face crops)\n";
    // A quick run does not re-mine: it renders four times its negatives each time, which a
    // test cannot wait for.
    const NegativeSource mine = options.quick ? nullptr : negatives.mine;
    const std::int32_t scale = ScaleFor(size.directionFeatures);
    auto progress = [&out](const std::string& line) { out << "  " << line << std::endl; };
    const NegativePool pool(
        negatives.pool,
        real.empty() ? size.poolPictures : std::min(size.poolPictures, kRealDataPoolPictures),
        progress);
    const FaceSetShape& shape = FaceSetShapeB();
    SetBCascades cascades;
    for (int g = 0; g < shape.groups; ++g) {
        // Each group on faces placed as its base direction's windows hold them: half of them
        // augmented real faces (over training negatives) where there are real faces, the rest
        // rendered; labelled faces are upright and centred, so they train group 0 alone.
        const int base = BaseDirection(shape, SetBDerivation, g);
        const double dx = kFrontCentreCorrections[base][0] / 16.0;
        const double dy = kFrontCentreCorrections[base][1] / 16.0;
        std::unique_ptr<SampleMosaic> rendered;
        const SampleMosaic* positives = g == 0 ? faces.train.get() : nullptr;
        const std::int32_t realFaces = real.empty() || positives ? 0 : size.positives / 2;
        if (!positives) {
            rendered = std::make_unique<SampleMosaic>(size.positives);
            RenderFaces(rng, size.positives - realFaces, kFrontAngles[base], dx, dy,
                        rendered.get());
            const auto backgrounds = DrawPictures(negatives.train, realFaces);
            constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
            for (const auto& background : backgrounds)
                rendered->Add(AugmentedRealFace(real, realRng, kTileSide, kCentre + dx,
                                                kCentre + dy, 12, kFrontAngles[base], 1.5,
                                                background)
                                  .data());
            positives = rendered.get();
        }
        out << "group " << g << " direction cascade at direction " << base << " ("
            << positives->count()
            << (g == 0 && !labelled.empty() ? " labelled" : " rendered and real") << " faces, "
            << realFaces << " real, scale " << scale << ")\n";
        const BoostSettings direction{std::min(size.directionFeatures, shape.features[base]),
                                      size.pool,
                                      scale,
                                      rng.Next(),
                                      real.empty() ? size.keep : kRealDataKeep,
                                      real.empty() ? 0.999 : kRealDataKeepLenient,
                                      true};
        cascades.direction.push_back(TrainCascade(*positives, trainNegatives, direction, progress,
                                                  mine, negatives.mineBatches,
                                                  negatives.mineFurther, &pool));
        out << "group " << g << " verification cascade\n";
        const BoostSettings verify{std::min(size.verifyFeatures, shape.verifyFeatures[base]),
                                   size.pool,
                                   scale,
                                   rng.Next(),
                                   real.empty() ? size.keep : kRealDataKeep,
                                   real.empty() ? 0.999 : kRealDataKeepLenient,
                                   true};
        cascades.verify.push_back(TrainCascade(*positives, trainNegatives, verify, progress, mine,
                                               negatives.mineBatches, negatives.mineFurther,
                                               &pool));
    }

    // The thresholds are set on real photos when the faces include real ones.
    const auto tables = BuildSetBTables(cascades, &error);
    if (!tables ||
        !WriteThresholdedSetB(options, *tables, !options.quick && !real.empty(), out, &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    // Held out: faces and backgrounds from the rest of the seed's sequence (group 0's the
    // held-out labelled faces when there are any).
    std::vector<std::vector<std::vector<std::uint8_t>>> heldFaces;
    for (int g = 0; g < shape.groups; ++g) {
        if (g == 0 && !faces.heldTiles.empty()) {
            heldFaces.push_back(faces.heldTiles);
            continue;
        }
        const int base = BaseDirection(shape, SetBDerivation, g);
        heldFaces.push_back(RenderFaceTiles(rng, size.heldPositives, kFrontAngles[base],
                                            kFrontCentreCorrections[base][0] / 16.0,
                                            kFrontCentreCorrections[base][1] / 16.0));
    }
    return Report(options, heldFaces, DrawPictures(negatives.held, size.heldNegatives), out, err);
}

// A loaded container's tables as tables to write.
std::vector<ModelTableSource> TablesOf(const QelModelFile& file) {
    std::vector<ModelTableSource> tables;
    for (const ModelTable& t : file.tables()) {
        const auto* bytes = static_cast<const std::uint8_t*>(t.data);
        tables.push_back({t.name, t.type,
                          std::vector<std::uint8_t>(
                              bytes, bytes + std::size_t(t.count) * ModelElementSize(t.type))});
    }
    return tables;
}

// --rethreshold for set B: the threshold step on the tables, then the report on held-out faces
// and windows drawn apart.
int RethresholdSetB(const TrainOptions& options, const std::vector<ModelTableSource>& tables,
                    std::ostream& out, std::ostream& err) {
    std::string error;
    if (!WriteThresholdedSetB(options, tables, true, out, &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    render::RenderRandom rng(options.seed ^ kRethresholdSeed);
    const FaceSetShape& shape = FaceSetShapeB();
    std::vector<std::vector<std::vector<std::uint8_t>>> heldFaces;
    for (int g = 0; g < shape.groups; ++g) {
        const int base = BaseDirection(shape, SetBDerivation, g);
        heldFaces.push_back(RenderFaceTiles(rng, kFull.heldPositives, kFrontAngles[base],
                                            kFrontCentreCorrections[base][0] / 16.0,
                                            kFrontCentreCorrections[base][1] / 16.0));
    }
    const NegativeSupply negatives = MakeNegativeSupply(false, options.seed, rng, out);
    return Report(options, heldFaces, DrawPictures(negatives.held, kFull.heldNegatives), out, err);
}

// The tables of a trained model file, or nothing with the reason on err.
std::optional<std::vector<ModelTableSource>> TablesOfFile(const std::filesystem::path& path,
                                                          std::ostream& err) {
    std::string error;
    const auto file = QelModelFile::Load(path, &error);
    if (!file) {
        err << kProgram << ": " << path.string() << ": " << error << "\n";
        return std::nullopt;
    }
    return TablesOf(*file);
}

// The tables of a trained set A or B with the raise it was written with taken off every group's
// last verification threshold, set anew.
int Rethreshold(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    auto loaded = TablesOfFile(options.rethreshold, err);
    if (!loaded) return 1;
    std::vector<ModelTableSource> tables = std::move(*loaded);
    const bool setA = options.model == "faces-a";
    const int groups = (setA ? FaceSetShapeA() : FaceSetShapeB()).groups;
    std::int32_t rows = 0;
    for (const auto& row : VerifyRows(tables, groups))
        if (row) RaiseRow(&tables, *row, -options.trainedRaise), ++rows;
    if (rows == 0) {
        err << kProgram << ": " << options.rethreshold.string() << " has no verification "
            << "cascade of " << (setA ? "set A" : "set B") << "\n";
        return 1;
    }
    out << "thresholds of " << options.rethreshold.string() << " set anew, the raise of "
        << options.trainedRaise << " it was written with taken off " << rows << " groups"
        << std::endl;
    return setA ? RethresholdSetA(options, tables, out, err)
                : RethresholdSetB(options, tables, out, err);
}

// --rescale: the trained set B of a file with its scores multiplied by the factor, written into
// the output folder and read back through the loader.
int Rescale(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    auto loaded = TablesOfFile(options.rescale, err);
    if (!loaded) return 1;
    std::vector<ModelTableSource> tables = std::move(*loaded);
    std::string error;
    FaceDetectorModelFront model;
    if (!RescaleFaceSetB(&tables, options.scoreFactor, &error) ||
        !WriteSetB(options.out, tables, &error)) {
        err << kProgram << ": " << options.rescale.string() << ": " << error << "\n";
        return 1;
    }
    if (!LoadSetB(options.out, &model)) {
        err << kProgram << ": " << (options.out / kSetBFileName).string()
            << " does not load through the detector's loader\n";
        return 1;
    }
    out << "scores of " << options.rescale.string() << " multiplied by " << options.scoreFactor
        << " into " << (options.out / kSetBFileName).string() << std::endl;
    return 0;
}

}  // namespace

void PrintTrainUsage(std::ostream& out) {
    out << "Usage: " << kProgram
        << " --model NAME --seed N --out DIR [--quick] [--threads N]\n"
           "       [--positives DIR --labels FILE] [--compare DIR] [--real-data DIR "
           "[--marked-eyes]]\n"
           "       "
        << kProgram
        << " --model faces-b|faces-a --rethreshold FILE\n"
           "       [--trained-raise N] [--seed N] [--threads N] --out DIR\n"
           "       "
        << kProgram
        << " --model faces-b --rescale FILE --factor N --out DIR\n"
           "Trains one detector model from rendered faces and negatives (the wallpapers of\n"
           "desktop-base, plasma-workspace-wallpapers and ukui-wallpapers when installed, else\n"
           "rendered face-free backgrounds; --quick always renders them), writes it\n"
           "into DIR, reads it back through the detector's loader and reports held-out rates\n"
           "(also appended to DIR/REPORT.md).\n"
           "  --model NAME      faces-b (the frontal scan's set B), faces-a (the red-eye\n"
           "                    search's set A), features-c (the\n"
           "                    facial-feature classes and position maps; rendered faces only),\n"
           "                    classifiers (the red-eye classifiers, kinds 0 to 3),\n"
           "                    face-hist-frontal, face-hist-tilted, face-wavelet-pair (the\n"
           "                    image engine's face models), kind4 (classifier kind 4 from\n"
           "                    --pair-model FILE, written into DIR/irisweep-classifiers.qelm),\n"
           "                    peak-rules (the peak rule stage's cascades, as C++ rows)\n"
           "  --seed N          the seed of faces, backgrounds and feature pools (default 1)\n"
           "  --out DIR         the output folder (made when missing)\n"
           "  --quick           tiny models, for tests\n"
           "  --positives DIR   a site's labelled photographs, with\n"
           "  --labels FILE     their labels (one face a line: picture, box, eyes, landmarks)\n"
           "  --real-data DIR   real pictures for faces-b, faces-a and the engine's face\n"
           "                    models (full runs): DIR/faces/lfw-faces/face-NN.pgm (those the\n"
           "                    evaluation holds out are never read), DIR/faces/lfw-nonfaces/,\n"
           "                    DIR/photos/ (face-free photos); without it they train on\n"
           "                    rendered faces alone and keep their trained thresholds;\n"
           "                    for classifiers (full runs) flash eyes rendered into the\n"
           "                    training faces of DIR/portraits/ and DIR/faces/ at the marked\n"
           "                    pupils join the rendered pupils, and windows of those\n"
           "                    pictures, of face-free crops and of drawn red things the\n"
           "                    negatives\n"
           "  --marked-eyes     with --real-data: place each real face crop by its own\n"
           "                    hand-marked eyes (its size drawn within 7 %, as the rendered\n"
           "                    faces'), not by the mean crop's geometry within 15 %\n"
           "  --compare DIR     faces-b, faces-a: also measure the set B (or A) in DIR on the\n"
           "                    same held-out faces and windows\n"
           "  --rethreshold FILE  faces-b, faces-a: instead of training, set the thresholds of\n"
           "                    the trained set in FILE anew (each group's last verification\n"
           "                    threshold on its own, on rendered faces and face-free real\n"
           "                    photos) and write it into DIR\n"
           "  --trained-raise N the raise FILE's last verification thresholds were written with,\n"
           "                    taken off first (default 0)\n"
           "  --rescale FILE    faces-b: instead of training, multiply the look-up values and\n"
           "                    thresholds of the trained set in FILE by --factor and write it\n"
           "                    into DIR: the same windows are found, their scores (and face\n"
           "                    scores) that many times larger\n"
           "  --factor N        the whole factor of --rescale (1 to 127)\n"
           "  --threads N       training threads (default 1; the models do not depend on it)\n"
           "  --help            this text\n";
}

bool ParseTrainOptions(std::span<const std::string> args, TrainOptions* options,
                       std::string* error) {
    *options = {};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                *error = a + " needs a value";
                return false;
            }
            *into = args[++i];
            return true;
        };
        std::string text;
        if (a == "--help") {
            options->help = true;
        } else if (a == "--marked-eyes") {
            options->markedEyes = true;
        } else if (a == "--quick") {
            options->quick = true;
        } else if (a == "--model") {
            if (!value(&options->model)) return false;
        } else if (a == "--seed") {
            if (!value(&text)) return false;
            if (!ParseSeed(text, &options->seed)) {
                *error = "--seed takes a whole number from 0 to 2^64 - 1, not \"" + text + "\"";
                return false;
            }
        } else if (a == "--trained-raise") {
            if (!value(&text)) return false;
            std::uint64_t raise = 0;
            if (!ParseSeed(text, &raise) || raise > 32767) {
                *error =
                    "--trained-raise takes a whole number from 0 to 32767, not \"" + text + "\"";
                return false;
            }
            options->trainedRaise = static_cast<std::int32_t>(raise);
        } else if (a == "--factor") {
            if (!value(&text)) return false;
            std::uint64_t factor = 0;
            if (!ParseSeed(text, &factor) || factor < 1 || factor > 127) {
                *error = "--factor takes a whole number from 1 to 127, not \"" + text + "\"";
                return false;
            }
            options->scoreFactor = static_cast<std::int32_t>(factor);
        } else if (a == "--threads") {
            if (!value(&text)) return false;
            std::uint64_t threads = 0;
            if (!ParseSeed(text, &threads) || threads < 1 || threads > 64) {
                *error = "--threads takes a whole number from 1 to 64, not \"" + text + "\"";
                return false;
            }
            options->threads = static_cast<unsigned>(threads);
        } else if (a == "--out" || a == "--positives" || a == "--labels" || a == "--pair-model" ||
                   a == "--compare" || a == "--real-data" || a == "--rethreshold" ||
                   a == "--rescale") {
            if (!value(&text)) return false;
            (a == "--out"           ? options->out
             : a == "--positives"   ? options->positives
             : a == "--labels"      ? options->labels
             : a == "--compare"     ? options->compare
             : a == "--real-data"   ? options->realData
             : a == "--rethreshold" ? options->rethreshold
             : a == "--rescale"     ? options->rescale
                                    : options->pairModel) = text;
        } else {
            *error = "unknown argument \"" + a + "\"";
            return false;
        }
    }
    if (options->help) return true;
    if (options->model.empty() || options->out.empty()) {
        *error = "--model and --out are required";
        return false;
    }
    bool known = false;
    for (const char* m : kModels) known |= options->model == m;
    if (!known) {
        *error = "unknown model \"" + options->model + "\"";
        return false;
    }
    if (options->markedEyes && options->realData.empty()) {
        *error = "--marked-eyes places the crops of --real-data: give --real-data DIR too";
        return false;
    }
    if (!options->compare.empty() && options->model != "faces-b" && options->model != "faces-a") {
        *error = "--compare measures a set B or A beside a faces-b or faces-a run only";
        return false;
    }
    if (!options->rethreshold.empty() && options->model != "faces-b" &&
        options->model != "faces-a") {
        *error = "--rethreshold sets the thresholds of a set B or A only";
        return false;
    }
    if (options->trainedRaise != 0 && options->rethreshold.empty()) {
        *error = "--trained-raise goes with --rethreshold";
        return false;
    }
    if (!options->rethreshold.empty() &&
        (!options->labels.empty() || !options->compare.empty() || options->quick)) {
        *error = "--rethreshold takes no --positives, --labels, --compare or --quick";
        return false;
    }
    if (!options->rescale.empty() && options->model != "faces-b") {
        *error = "--rescale multiplies the scores of a set B only";
        return false;
    }
    if (options->rescale.empty() != (options->scoreFactor == 0)) {
        *error = "--rescale and --factor go together";
        return false;
    }
    if (!options->rescale.empty() && (!options->rethreshold.empty() || !options->labels.empty() ||
                                      !options->compare.empty() || options->quick)) {
        *error = "--rescale takes no --rethreshold, --positives, --labels, --compare or --quick";
        return false;
    }
    if (options->positives.empty() != options->labels.empty()) {
        *error = "--positives and --labels go together";
        return false;
    }
    return true;
}

int RunTrainer(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    if ((IsEngineFaceModel(options.model) || options.model == kKind4ModelName) &&
        !options.labels.empty()) {
        err << kProgram << ": model " << options.model << " does not take labelled photographs\n";
        return 1;
    }
    std::vector<LabelledFace> faces;
    if (!options.labels.empty()) {
        std::string error;
        if (!ReadLabels(options, &faces, &error)) {
            err << kProgram << ": " << error << "\n";
            return 1;
        }
        out << faces.size() << " labelled faces read from " << options.labels.string() << "\n";
    }
    const char* compared = options.model == "faces-a" ? kSetAFileName : kSetBFileName;
    if (!options.compare.empty() && !std::filesystem::is_regular_file(options.compare / compared)) {
        err << kProgram << ": there is no " << compared << " in " << options.compare.string()
            << " to compare with\n";
        return 1;
    }
    if (!options.rethreshold.empty() && !std::filesystem::is_regular_file(options.rethreshold)) {
        err << kProgram << ": " << options.rethreshold.string()
            << ": there is no trained set to set the thresholds of\n";
        return 1;
    }
    if (!options.rescale.empty() && !std::filesystem::is_regular_file(options.rescale)) {
        err << kProgram << ": " << options.rescale.string()
            << ": there is no trained set to rescale\n";
        return 1;
    }
    SetTrainingThreads(options.threads);
    std::error_code failed;
    std::filesystem::create_directories(options.out, failed);
    if (failed || !std::filesystem::is_directory(options.out)) {
        err << kProgram << ": cannot make the output folder " << options.out.string() << "\n";
        return 1;
    }
    if (!options.rethreshold.empty()) return Rethreshold(options, out, err);
    if (!options.rescale.empty()) return Rescale(options, out, err);
    if (options.model == "features-c") return TrainFeaturesC(options, out, err);
    if (options.model == "classifiers") return TrainClassifiers(options, out, err);
    if (options.model == kKind4ModelName) return UpdateKind4(options, out, err);
    if (options.model == kPeakRulesModelName) return TrainPeakRules(options, out, err);
    if (IsEngineFaceModel(options.model)) return TrainEngineFaceModel(options, out, err);
    if (options.model == "faces-a") {
        if (!faces.empty()) {
            err << kProgram << ": model faces-a trains on rendered faces only\n";
            return 1;
        }
        return TrainSetA(options, out, err);
    }
    return TrainSetB(options, faces, out, err);
}

int TrainDetectorsMain(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    TrainOptions options;
    std::string error;
    if (!ParseTrainOptions(args, &options, &error)) {
        err << kProgram << ": " << error << " (see --help)\n";
        return 2;
    }
    if (options.help) {
        PrintTrainUsage(out);
        return 0;
    }
    return RunTrainer(options, out, err);
}

}  // namespace irisweep::train
