#include "train/train_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "kernel/loops/halve_plane.h"
#include "render/face_render.h"
#include "train/classifiers_model.h"
#include "train/engine_face_models.h"
#include "train/feature_c_model.h"
#include "train/labels.h"
#include "train/peak_rules_model.h"
#include "train/set_b_model.h"
#include "train/wallpapers.h"

namespace irisweep::train {
namespace {

constexpr const char* kProgram = "qel-train-detectors";

struct ModelName {
    const char* name;
    bool trainable;
};
constexpr ModelName kModels[] = {{"faces-b", true},
                                 {"features-c", true},
                                 {"faces-a", false},
                                 {"classifiers", true},
                                 {"face-hist-frontal", true},
                                 {"face-hist-tilted", true},
                                 {"face-wavelet-pair", true},
                                 {"kind4", true},
                                 {kPeakRulesModelName, true}};

struct RunSize {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t directionFeatures, verifyFeatures, pool;
};
constexpr RunSize kQuick{140, 180, 60, 90, 12, 6, 64};
constexpr RunSize kFull{6000, 12000, 1000, 4000, 1056, 376, 2000};

bool ParseSeed(const std::string& text, std::uint64_t* seed) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *seed);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Upright faces at the direction's angle (with a little jitter in place, size and turn), each
// on a background of its own, in the tile the window reads.
void RenderFaces(render::RenderRandom& rng, std::int32_t n, double angle, SampleMosaic* out) {
    constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const render::FaceSpec face{kCentre + rng.Uniform(-0.75, 0.75),
                                    kCentre + rng.Uniform(-0.75, 0.75),
                                    12.0 * rng.Uniform(0.93, 1.07),
                                    angle + rng.Uniform(-10, 10),
                                    -1,
                                    -1};
        const auto picture = render::RenderPicture(rng.Next(), kTileSide, kTileSide, {&face, 1});
        out->Add(render::GreyOf(picture).data());
    }
}

// A background, and in every third picture a face that the window does not hold as direction
// 0's: at twice or half the size (another pyramid level's), or well away from its centre.
std::vector<std::uint8_t> RenderNegative(render::RenderRandom& rng, std::int32_t i) {
    constexpr double kCentre = kWindowOrigin + kWindowSide / 2.0;
    std::vector<render::FaceSpec> faces;
    if (i % 3 == 2) {
        const bool scaled = rng.Below(2) == 0;
        const double turn = rng.Uniform(0, 2 * 3.14159265358979);
        const double away = scaled ? 0 : rng.Uniform(12, 20);
        faces.push_back({kCentre + away * std::cos(turn), kCentre + away * std::sin(turn),
                         scaled ? (rng.Below(2) ? 24.0 : 6.0) : 12.0, rng.Uniform(-10, 10), -1,
                         -1});
    }
    return render::GreyOf(render::RenderPicture(rng.Next(), kTileSide, kTileSide, faces));
}

void RenderBackgrounds(render::RenderRandom& rng, std::int32_t n, SampleMosaic* out) {
    for (std::int32_t i = 0; i < n; ++i) out->Add(RenderNegative(rng, i).data());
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

void PrintRates(std::ostream& out, const char* what, const HeldOutRates& r) {
    const double megapixels = r.negatives * double(kTileSide * kTileSide) / 1e6;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: held-out detection rate %.3f (%d of %d), false positives per window %.2e "
                  "(%d of %d), per megapixel of negatives %.1f\n",
                  what, r.positives ? double(r.found) / r.positives : 0.0, r.found, r.positives,
                  r.negatives ? double(r.falsePositives) / r.negatives : 0.0, r.falsePositives,
                  r.negatives, megapixels > 0 ? r.falsePositives / megapixels : 0.0);
    out << line;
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
                const GreyPicture& last = levels.back();
                GreyPicture half{last.width / 2, last.height / 2, {}};
                half.samples.resize(std::size_t(half.width) * half.height);
                HalvePlane(last.samples.data(), last.width, last.height, half.samples.data());
                levels.push_back(std::move(half));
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

// Positives to train on and to hold out: rendered from the seed, or the labelled faces (every
// fifth held out); the turned held-out copies are the held-out faces turned a quarter.
struct PositiveSamples {
    std::unique_ptr<SampleMosaic> train, heldUpright, heldTurned;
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
    samples->heldUpright = std::make_unique<SampleMosaic>(held);
    samples->heldTurned = std::make_unique<SampleMosaic>(held);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (i % 5 != 4) {
            samples->train->Add(tiles[i].data());
            continue;
        }
        samples->heldUpright->Add(tiles[i].data());
        samples->heldTurned->Add(TurnTile(tiles[i]).data());
    }
    return true;
}

// The held-out rates of the loaded model on standard output and appended to REPORT.md.
int Report(const TrainOptions& options, const FaceDetectorModelFront& model,
           const PositiveSamples& faces, const SampleMosaic& heldNegatives, std::ostream& out,
           std::ostream& err) {
    const HeldOutRates upright{faces.heldUpright->count(),
                               CountAccepted(model, 0, *faces.heldUpright), heldNegatives.count(),
                               CountAccepted(model, 0, heldNegatives)};
    const HeldOutRates turned{faces.heldTurned->count(), CountAccepted(model, 3, *faces.heldTurned),
                              heldNegatives.count(), CountAccepted(model, 3, heldNegatives)};
    std::ostringstream report;
    report << "## faces-b, seed " << options.seed << (options.quick ? " (quick)" : "")
           << (options.labels.empty() ? "" : ", labelled faces") << "\n\n";
    PrintRates(report, "direction 0 (upright)", upright);
    PrintRates(report, "direction 3 (turned 90)", turned);
    out << "wrote " << (options.out / kSetBFileName).string() << "\n" << report.str();
    std::ofstream reportFile(options.out / "REPORT.md", std::ios::app);
    reportFile << report.str() << "\n";
    if (!reportFile) {
        err << kProgram << ": cannot write " << (options.out / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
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
    // Negatives of a full run come from the installed wallpapers when there are any (every
    // other picture held out), else from rendering; a quick run always renders, so that its
    // bytes do not depend on the machine's packages.
    std::vector<std::filesystem::path> trainFiles, heldFiles;
    if (!options.quick) {
        const auto files = WallpaperFiles("/var/lib/dpkg/info", kWallpapersWithFaces);
        for (std::size_t i = 0; i < files.size(); ++i)
            (i % 2 == 1 ? heldFiles : trainFiles).push_back(files[i]);
        if (heldFiles.empty()) heldFiles = trainFiles;
    }
    std::vector<std::string> skipped;
    WallpaperWindows trainWalls(trainFiles, options.seed ^ 0x5741'4c4cull, &skipped);
    WallpaperWindows heldWalls(heldFiles, options.seed ^ 0x4845'4c44ull, &skipped);
    for (const std::string& reason : skipped) out << "skipped wallpaper " << reason << "\n";
    if (!faces.train) {
        faces.train = std::make_unique<SampleMosaic>(size.positives);
        RenderFaces(rng, size.positives, 0, faces.train.get());
    }
    SampleMosaic negatives(size.negatives);
    out << faces.train->count() << (labelled.empty() ? " rendered" : " labelled") << " faces; "
        << size.negatives << " negatives from "
        << (trainWalls.empty() ? std::string("rendered backgrounds")
                               : std::to_string(trainFiles.size()) + " wallpapers")
        << "\n";
    if (trainWalls.empty())
        RenderBackgrounds(rng, size.negatives, &negatives);
    else
        for (std::int32_t i = 0; i < size.negatives; ++i) negatives.Add(trainWalls.Next().data());

    // Fresh negatives for the re-mining come from a generator of their own, so that the
    // held-out pictures below do not depend on how many were mined. A quick run does not
    // re-mine: it renders four times its negatives each time, which a test cannot wait for.
    render::RenderRandom mineRng(rng.Next());
    std::int32_t mined = 0;
    NegativeSource mine = [&] { return RenderNegative(mineRng, mined++); };
    if (!trainWalls.empty()) mine = [&] { return trainWalls.Next(); };
    if (options.quick) mine = nullptr;
    const std::int32_t scale = ScaleFor(size.directionFeatures);
    auto progress = [&out](const std::string& line) { out << "  " << line << std::endl; };
    SetBCascades cascades;
    out << "group 0 direction cascade (scale " << scale << ")\n";
    cascades.direction.push_back(
        TrainCascade(*faces.train, negatives,
                     {size.directionFeatures, size.pool, scale, rng.Next()}, progress, mine));
    out << "group 0 verification cascade\n";
    cascades.verify.push_back(TrainCascade(*faces.train, negatives,
                                           {size.verifyFeatures, size.pool, scale, rng.Next()},
                                           progress, mine));
    out << "groups 1 to 4 are written closed (not trained by this tool yet)\n";

    const auto tables = BuildSetBTables(cascades, &error);
    if (!tables || !WriteSetB(options.out, *tables, &error)) {
        err << kProgram << ": " << error << "\n";
        return 1;
    }
    FaceDetectorModelFront model;
    if (!LoadSetB(options.out, &model)) {
        err << kProgram << ": " << (options.out / kSetBFileName).string()
            << " does not load through the detector's loader\n";
        return 1;
    }
    // Held out: faces and backgrounds from the rest of the seed's sequence, upright for
    // direction 0 and turned 90 degrees for direction 3 (the quarter-turned copy).
    if (!faces.heldUpright) {
        faces.heldUpright = std::make_unique<SampleMosaic>(size.heldPositives);
        faces.heldTurned = std::make_unique<SampleMosaic>(size.heldPositives);
        RenderFaces(rng, size.heldPositives, 0, faces.heldUpright.get());
        RenderFaces(rng, size.heldPositives, 90, faces.heldTurned.get());
    }
    SampleMosaic heldNegatives(size.heldNegatives);
    if (heldWalls.empty())
        RenderBackgrounds(rng, size.heldNegatives, &heldNegatives);
    else
        for (std::int32_t i = 0; i < size.heldNegatives; ++i)
            heldNegatives.Add(heldWalls.Next().data());
    return Report(options, model, faces, heldNegatives, out, err);
}

}  // namespace

void PrintTrainUsage(std::ostream& out) {
    out << "Usage: " << kProgram
        << " --model NAME --seed N --out DIR [--quick] [--positives DIR --labels FILE]\n"
           "Trains one detector model from rendered faces and negatives (the wallpapers of\n"
           "desktop-base, plasma-workspace-wallpapers and ukui-wallpapers when installed, else\n"
           "rendered face-free backgrounds; --quick always renders them), writes it\n"
           "into DIR, reads it back through the detector's loader and reports held-out rates\n"
           "(also appended to DIR/REPORT.md).\n"
           "  --model NAME      faces-b (the frontal scan's set B), features-c (the\n"
           "                    facial-feature classes and position maps; rendered faces only),\n"
           "                    classifiers (the red-eye classifiers, kinds 0 to 3),\n"
           "                    face-hist-frontal, face-hist-tilted, face-wavelet-pair (the\n"
           "                    image engine's face models), kind4 (classifier kind 4 from\n"
           "                    --pair-model FILE, written into DIR/irisweep-classifiers.qelm)\n"
           "  --seed N          the seed of faces, backgrounds and feature pools (default 1)\n"
           "  --out DIR         the output folder (made when missing)\n"
           "  --quick           tiny models, for tests\n"
           "  --positives DIR   a site's labelled photographs, with\n"
           "  --labels FILE     their labels (one face a line: picture, box, eyes, landmarks)\n"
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
        } else if (a == "--out" || a == "--positives" || a == "--labels" || a == "--pair-model") {
            if (!value(&text)) return false;
            (a == "--out"         ? options->out
             : a == "--positives" ? options->positives
             : a == "--labels"    ? options->labels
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
    for (const ModelName& m : kModels) known |= options->model == m.name;
    if (!known) {
        *error = "unknown model \"" + options->model + "\"";
        return false;
    }
    if (options->positives.empty() != options->labels.empty()) {
        *error = "--positives and --labels go together";
        return false;
    }
    return true;
}

int RunTrainer(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    for (const ModelName& m : kModels)
        if (options.model == m.name && !m.trainable) {
            err << kProgram << ": model " << m.name << " is not trainable by this tool yet\n";
            return 1;
        }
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
    std::error_code failed;
    std::filesystem::create_directories(options.out, failed);
    if (failed || !std::filesystem::is_directory(options.out)) {
        err << kProgram << ": cannot make the output folder " << options.out.string() << "\n";
        return 1;
    }
    if (options.model == "features-c") return TrainFeaturesC(options, out, err);
    if (options.model == "classifiers") return TrainClassifiers(options, out, err);
    if (options.model == kKind4ModelName) return UpdateKind4(options, out, err);
    if (options.model == kPeakRulesModelName) return TrainPeakRules(options, out, err);
    if (IsEngineFaceModel(options.model)) return TrainEngineFaceModel(options, out, err);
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
