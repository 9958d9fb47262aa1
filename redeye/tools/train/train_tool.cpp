#include "train/train_tool.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "render/face_render.h"
#include "train/labels.h"
#include "train/set_b_model.h"
#include "train/wallpapers.h"

namespace irisweep::train {
namespace {

constexpr const char* kProgram = "qel-train-detectors";

struct ModelName {
    const char* name;
    bool trainable;
};
constexpr ModelName kModels[] = {{"faces-b", true}, {"faces-a", false}, {"classifiers", false}};

struct RunSize {
    std::int32_t positives, negatives, heldPositives, heldNegatives;
    std::int32_t directionFeatures, verifyFeatures, pool;
};
constexpr RunSize kQuick{200, 270, 80, 120, 12, 6, 96};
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

struct Rates {
    HeldOutRates upright, turned;
};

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

int TrainSetB(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const RunSize size = options.quick ? kQuick : kFull;
    render::RenderRandom rng(options.seed);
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
    SampleMosaic positives(size.positives), negatives(size.negatives);
    out << "rendering " << size.positives << " faces; " << size.negatives << " negatives from "
        << (trainWalls.empty() ? std::string("rendered backgrounds")
                               : std::to_string(trainFiles.size()) + " wallpapers")
        << "\n";
    RenderFaces(rng, size.positives, 0, &positives);
    if (trainWalls.empty())
        RenderBackgrounds(rng, size.negatives, &negatives);
    else
        for (std::int32_t i = 0; i < size.negatives; ++i) negatives.Add(trainWalls.Next().data());
    const std::int32_t scale = ScaleFor(size.directionFeatures);
    auto progress = [&out](const std::string& line) { out << "  " << line << "\n"; };
    // Fresh negatives for the re-mining come from a generator of their own, so that the
    // held-out pictures below do not depend on how many were mined. A quick run does not
    // re-mine: it renders four times its negatives each time, which a test cannot wait for.
    render::RenderRandom mineRng(rng.Next());
    std::int32_t mined = 0;
    NegativeSource mine = [&] { return RenderNegative(mineRng, mined++); };
    if (!trainWalls.empty()) mine = [&] { return trainWalls.Next(); };
    if (options.quick) mine = nullptr;
    SetBCascades cascades;
    out << "group 0 direction cascade (scale " << scale << ")\n";
    cascades.direction.push_back(
        TrainCascade(positives, negatives, {size.directionFeatures, size.pool, scale, rng.Next()},
                     progress, mine));
    out << "group 0 verification cascade\n";
    cascades.verify.push_back(TrainCascade(
        positives, negatives, {size.verifyFeatures, size.pool, scale, rng.Next()}, progress, mine));
    out << "groups 1 to 4 are written closed (not trained by this tool yet)\n";

    std::string error;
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
    SampleMosaic heldUpright(size.heldPositives), heldTurned(size.heldPositives),
        heldNegatives(size.heldNegatives);
    RenderFaces(rng, size.heldPositives, 0, &heldUpright);
    RenderFaces(rng, size.heldPositives, 90, &heldTurned);
    if (heldWalls.empty())
        RenderBackgrounds(rng, size.heldNegatives, &heldNegatives);
    else
        for (std::int32_t i = 0; i < size.heldNegatives; ++i)
            heldNegatives.Add(heldWalls.Next().data());
    Rates rates;
    rates.upright = {size.heldPositives, CountAccepted(model, 0, heldUpright), size.heldNegatives,
                     CountAccepted(model, 0, heldNegatives)};
    rates.turned = {size.heldPositives, CountAccepted(model, 3, heldTurned), size.heldNegatives,
                    CountAccepted(model, 3, heldNegatives)};
    std::ostringstream report;
    report << "## faces-b, seed " << options.seed << (options.quick ? " (quick)" : "") << "\n\n";
    PrintRates(report, "direction 0 (upright)", rates.upright);
    PrintRates(report, "direction 3 (turned 90)", rates.turned);
    out << "wrote " << (options.out / kSetBFileName).string() << "\n" << report.str();
    std::ofstream reportFile(options.out / "REPORT.md", std::ios::app);
    reportFile << report.str() << "\n";
    if (!reportFile) {
        err << kProgram << ": cannot write " << (options.out / "REPORT.md").string() << "\n";
        return 1;
    }
    return 0;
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
           "  --model NAME      faces-b (the frontal scan's set B)\n"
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
        } else if (a == "--out" || a == "--positives" || a == "--labels") {
            if (!value(&text)) return false;
            (a == "--out"         ? options->out
             : a == "--positives" ? options->positives
                                  : options->labels) = text;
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
    if (!options.labels.empty()) {
        std::vector<LabelledFace> faces;
        std::string error;
        if (!ReadLabels(options, &faces, &error)) {
            err << kProgram << ": " << error << "\n";
            return 1;
        }
        out << faces.size() << " labelled faces read from " << options.labels.string() << "\n";
        err << kProgram << ": training on labelled photographs is not built yet\n";
        return 1;
    }
    std::error_code failed;
    std::filesystem::create_directories(options.out, failed);
    if (failed || !std::filesystem::is_directory(options.out)) {
        err << kProgram << ": cannot make the output folder " << options.out.string() << "\n";
        return 1;
    }
    return TrainSetB(options, out, err);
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
