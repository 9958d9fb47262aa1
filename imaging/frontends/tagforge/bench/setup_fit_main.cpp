// qel-setup-fit: fits the camera tungsten and exposure models of the data kit on the training
// photos and prints the values that the kit's "tung-bst.txt", "DscAeClst.dat" and "Dkeyshift.dat"
// carry.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/base/station_root.h"
#include "setup_fit.h"
#include "setup_fit_white_balance.h"

namespace {

namespace fs = std::filesystem;
using namespace tagforge::eval;

// The defaults named in this text are also the initial values of SearchOptions (seed 1, restarts
// 0, rounds 5, threads 4), so a change to one needs the same change to the other. Only --help
// prints it, on standard output; a refusal prints one line and points the user here.
constexpr const char* kUsage =
    "usage: qel-setup-fit --data DIR [--param DIR] [--packages] [--samples]\n"
    "                     [--white-balance] [--print-target]\n"
    "       qel-setup-fit --data DIR [--param DIR] --white-balance-search [--seed N]\n"
    "                     [--restarts N] [--rounds N] [--threads N] [--unfaulted-weight W]\n"
    "                     [--also PHOTO]...\n"
    "\n"
    "Fits the camera tungsten and exposure models of the set-up data kit: each training photo\n"
    "(the data folder's training list in the program; with --packages also the camera photos\n"
    "of the installed wallpaper packages named there, reduced to a long side of 1,024 pixels,\n"
    "a photo whose package is not installed skipped with a line) is taken as rightly exposed,\n"
    "goes through the print road's set-up\n"
    "on the data kit with a neutral exposure model under every evaluation fault of\n"
    "qel-setup-eval, and its scene is captured. The shift its print needed is +0.30 density\n"
    "for +1 EV, -0.30 for -1 EV and none for the other faults; the model on the share of\n"
    "clipped red is searched on a fixed grid for the final shifts (after the density shift's\n"
    "fixed rules) nearest the needed ones in weighted least squares, then the split of dark\n"
    "frames with faces (face density plus weights times the lightest point and the mean\n"
    "density above a threshold: the intercept lowered) and the key shift of bright frames.\n"
    "The tungsten model (tung-bst.txt) is the scene feature that parts the frames under a\n"
    "2,856 K cast or a full 4,000 K cast from the rest by the widest gap, its confidence\n"
    "ramping across the gap. Prints the feature and gap, the intercept, the coefficient, the\n"
    "split and the key shifts that make_setup_kit writes.\n"
    "\n"
    "  --data DIR    the photo data folder holding photos/ and portraits/\n"
    "  --packages    also the packages' training photos (the shipped kit is the fit of the\n"
    "                data folder's alone)\n"
    "  --param DIR   the set-up's parameter folder (default: share/qel-station/Param beside\n"
    "                the program's bin/ folder)\n"
    "  --samples     also each photo and fault's captured features and shifts\n"
    "  --white-balance  also, per photo and cast, the gray-balance offsets that the kit's\n"
    "                white balance applied beside those that take the cast off, the share\n"
    "                of the cast taken off, and its mean over the photos for each cast;\n"
    "                and the offsets it applied to each unfaulted photo\n"
    "  --print-target  take as each frame's needed shift the final density shift whose\n"
    "                print of the frame comes nearest the photo as it was in mean |DL*|,\n"
    "                searched through the road (the shift forced from -1.00 to +0.60\n"
    "                density, the frame's gray balance as the analysis gives it; about 25\n"
    "                prints a frame, progress per photo), in place of the fault's own; also\n"
    "                print how far the scene slots that the exposure clusters can read part\n"
    "                the frames needing a lighter print than the fixed rules give from\n"
    "                those needing a darker one; the fit then also tries the model on\n"
    "                each of the 8 slots that correlate most with the target's difference\n"
    "                from the rules' shift, and fits all three key shifts\n"
    "  --white-balance-search  instead of the fits above: search the white-balance\n"
    "                estimator's scalars jointly on the training photos (the data folder's\n"
    "                and the packages' training lists) under every fault, through the road\n"
    "                with the shipped kit once, then the colour balance alone again per\n"
    "                candidate; the objective is the gap between the gray-balance offsets\n"
    "                (red - green, blue - green) and the von Kries inverse of each known cast\n"
    "                (0.84 x 512 log10 gain codes; none for the unfaulted and exposure\n"
    "                faults), a cast's gap in parts of its size, the others' in parts of the\n"
    "                smallest cast's, the unfaulted frames weighted 1. Coordinate descent\n"
    "                from the shipped values, then from random points of each scalar's box;\n"
    "                prints a check of the offsets' mapping on gray bars, progress, the best\n"
    "                set, its objective and each frame's offsets\n"
    "  --seed N      the random points' seed (default 1)\n"
    "  --restarts N  descents from random points after the first (default 0)\n"
    "  --rounds N    step halvings of each descent, from a quarter of a box (default 5)\n"
    "  --threads N   frames measured at a time (default 4)\n"
    "  --unfaulted-weight W  the unfaulted frames' weight in the objective (default 1)\n"
    "  --also PHOTO  with --white-balance-search, also this training photo (PNG or JPEG);\n"
    "                repeatable (such as the road tests' cat, chelsea reduced to 150 x 100:\n"
    "                imaging/frontends/tagforge/tests/data/chelsea_150x100.png)\n"
    "  --help        this text\n";

// Status 2 marks a refused command line, while failures during the work return 1 from main.
// Because it does not return, Count and the argument loop can go on after the call as if the value
// were good. std::exit destroys no local objects, so it belongs before the station objects are
// built, where its calls now stand.
[[noreturn]] void Refuse(const std::string& why) {
    std::cerr << "qel-setup-fit: " << why << "; run qel-setup-fit --help\n";
    std::exit(2);
}

// The white balance against the known casts: offsets in density codes (512 to a density).
void PrintWhiteBalance(const std::vector<ExposureSample>& samples) {
    // The map sorts by fault name, so the separate list of names keeps the order in which the
    // faults first appear in the samples, and the means are printed in that order.
    std::map<std::string, std::pair<double, int>> byFault;
    std::vector<std::string> order;
    for (const ExposureSample& s : samples) {
        // The unfaulted photo's offsets are what the balance does to every copy of it.
        if (s.fault == "none")
            std::printf("%-14s %-18s  applied R %6.1f G %6.1f B %6.1f\n", s.photo.c_str(),
                        s.fault.c_str(), s.grayBalance[0], s.grayBalance[1], s.grayBalance[2]);
        // All-zero cast offsets mark a frame without a known cast. Leaving here keeps such frames
        // out of the sums and counts below, so a fault without a cast gets no line of means, and
        // no share is asked for where there is no cast to take a share of.
        if (s.castOffsets == std::array<double, 3>{}) continue;
        std::printf(
            "%-14s %-18s  applied R %6.1f G %6.1f B %6.1f  cast R %6.1f G %6.1f B %6.1f"
            "  taken off %5.1f %%\n",
            s.photo.c_str(), s.fault.c_str(), s.grayBalance[0], s.grayBalance[1], s.grayBalance[2],
            s.castOffsets[0], s.castOffsets[1], s.castOffsets[2], 100 * s.ShareOfCastTakenOff());
        // try_emplace leaves an entry that is already there as it is and tells whether it added
        // one, so a fault's name enters the order once, at its first cast frame.
        auto [it, added] = byFault.try_emplace(s.fault, 0.0, 0);
        if (added) order.push_back(s.fault);
        it->second.first += s.ShareOfCastTakenOff();
        ++it->second.second;
    }
    // A name is listed only when a sample of it is counted in the same pass, so the count is at
    // least 1 and the division is defined. Shares of 0.8 and 0.6 give a sum of 1.4 over 2 photos,
    // printed as 70.0 %.
    for (const std::string& fault : order) {
        const auto& [sum, count] = byFault[fault];
        std::printf("%-18s cast taken off by the white balance, mean over %d photos: %5.1f %%\n",
                    fault.c_str(), count, 100 * sum / count);
    }
}

// The scene slots that part the frames by the side of the rules' shift their target lies on:
// the widest gaps and the strongest correlations.
void PrintFeatureParts(const std::vector<ExposureSample>& samples) {
    std::vector<ExposureFeaturePart> parts = PartExposureFeatures(samples);
    if (parts.empty()) {
        std::printf("no slot varies over frames needing a lighter and a darker print\n");
        return;
    }
    // The counts of lighter and darker frames are read from the first part, which is why the empty
    // list has to return before this point.
    std::printf(
        "frames needing a print lighter than the fixed rules give by %d or more: %d, darker: "
        "%d, of %zu\n",
        kFeaturePartShift, parts.front().lighter, parts.front().darker, samples.size());
    // The gap is held as a fraction of the slot's range and printed in percent: 0.125 shows as
    // 12.5 %. A negative gap keeps its sign and means that the two groups overlap.
    const auto line = [](const ExposureFeaturePart& p) {
        std::printf("  slot %3d  gap %6.1f %% of its range  correlation %+.3f\n", p.slot,
                    100 * p.gap, p.correlation);
    };
    std::printf("widest gaps (below 0 the groups overlap):\n");
    // This list comes out in the order that PartExposureFeatures returned, so its heading rests on
    // that order. It has to be printed before the sort below, which rearranges the same vector.
    // Both lists stop at 8 slots, or earlier when fewer vary.
    for (size_t i = 0; i < parts.size() && i < 8; ++i) line(parts[i]);
    SortByCorrelation(parts);
    std::printf("strongest correlations with the target less the rules' shift:\n");
    for (size_t i = 0; i < parts.size() && i < 8; ++i) line(parts[i]);
}

// A whole number of at least `least` from an argument, or a refusal naming the option.
int Count(const std::string& option, const std::string& text, int least) {
    // strtol leaves the end pointer at the first character it cannot use, so "12x" is refused
    // because the pointer rests on the x. An empty text would leave it on the terminating zero and
    // pass as 0, hence the separate test for empty.
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The upper limit of 1,000,000 makes the narrowing to int below lossless, and it also catches
    // text too large for a long, for which strtol returns the largest long. With a least value of
    // 1, "0" is refused.
    if (text.empty() || *end != '\0' || v < least || v > 1000000)
        Refuse(option + " needs a whole number of at least " + std::to_string(least));
    return int(v);
}

// Holds what the options of the joint search set. main fills it while it parses, and refuses those
// options when the search itself was not asked for.
struct SearchOptions {
    std::uint64_t seed = 1;
    int restarts = 0, rounds = 5, threads = 4;
    double unfaultedWeight = kUnfaultedGapWeight;
    std::vector<fs::path> also;
};

// The joint search of the white-balance scalars from the shipped kit's "Awb.dat".
int SearchWhiteBalance(const fs::path& data, const fs::path& param, const SearchOptions& o) {
    // The kit is built and its root set as the station root before the first call that goes
    // through the road, and it stays in scope until the function returns, so every capture and
    // check below runs against the shipped kit.
    const KitStation kit;
    qel::setStationRootVariable(kit.Root().c_str());
    // Progress goes to standard error, which leaves standard output to the results and lets them
    // be redirected on their own.
    const auto progress = [](const std::string& line) {
        std::cerr << "qel-setup-fit: " << line << '\n';
    };
    // This checks the unit in which the search's targets are expressed before time goes into the
    // search. Each column forces the offsets for one trial scale and shows the a*b* difference
    // left from the unfaulted bars, so the column with the least left is the scale that fits best.
    // The figures are only printed and stop nothing.
    for (const MappingCheck& m : CheckGainMapping(EvaluationFaults(), param.string())) {
        std::printf("gray bars, %-18s a*b* left, codes per decade x 512", m.fault.c_str());
        for (size_t k = 0; k < std::size(m.scales); ++k)
            std::printf("  %.2f: %5.2f", m.scales[k], m.left[k]);
        std::printf("\n");
    }
    // The photos named with --also are appended after the training lists, so they are captured
    // under every fault and weigh in the objective like the others.
    std::vector<Photo> photos = ReadTrainingPhotos(data, progress);
    for (const fs::path& path : o.also) photos.push_back(ReadPhoto(path));
    const std::vector<WhiteBalanceFrame> frames = CaptureWhiteBalanceFrames(
        photos, EvaluationFaults(), param.string(), o.unfaultedWeight, progress);
    const auto shipped = KitWhiteBalanceModel();
    // The kept frames must give the road's own offsets again, or the search measures another
    // balance than the road's.
    int differ = 0;
    for (const WhiteBalanceFrame& f : frames) {
        const auto again = WhiteBalanceOffsets(f, *shipped);
        bool same = true;
        // All three channels must agree to within 1e-9 of a code. The test asks for "at most"
        // instead of rejecting "more than", so an offset that is not a number also counts as a
        // difference.
        for (size_t c = 0; c < 3; ++c) same = same && std::abs(again[c] - f.applied[c]) <= 1e-9;
        differ += same ? 0 : 1;
    }
    std::printf("%zu frames kept; the colour balance run again gives the road's offsets on %zu\n",
                frames.size(), frames.size() - size_t(differ));
    // The search is not started when even one frame differs, since it scores candidates only
    // through the kept frames and its result would then not carry over to the road.
    if (differ) {
        std::cerr << "qel-setup-fit: the kept frames do not give the road's offsets again\n";
        return 1;
    }
    // The found values come in the order of the scalar table, so index j below names the same
    // scalar in both. The start score belongs to the shipped values and the final score to the
    // best set met in any descent.
    const WhiteBalanceSearch found = SearchWhiteBalanceScalars(frames, *shipped, o.seed, o.restarts,
                                                               o.rounds, o.threads, progress);
    const auto scalars = SearchedWhiteBalanceScalars();
    std::printf("shipped: objective %.4f, cast left %.3f, unfaulted gap %.1f, exposure gap %.1f\n",
                found.start.objective, found.start.castLeft, found.start.unfaultedGap,
                found.start.exposureGap);
    std::printf(
        "best (%d evaluations): objective %.4f, cast left %.3f, unfaulted gap %.1f, "
        "exposure gap %.1f\n",
        found.evaluations, found.score.objective, found.score.castLeft, found.score.unfaultedGap,
        found.score.exposureGap);
    // Starting from a copy of the shipped model keeps every byte that the search does not touch;
    // only the searched scalars are overwritten.
    auto best = std::make_unique<qoro::DscWhiteBalanceModel>(*shipped);
    for (size_t j = 0; j < scalars.size(); ++j) {
        SetWhiteBalanceValue(*best, scalars[j].offset, found.values[j]);
        // Each line has the form of a C++ initializer, the byte offset and the value, with the
        // name and the shipped value as its comment. Six significant digits are printed, so
        // 0.0123456789 appears as 0.0123457, while the offsets listed further down come from the
        // unrounded values.
        std::printf("  {%zu, %.6g},  // %s (shipped %.6g)\n", scalars[j].offset, found.values[j],
                    scalars[j].name, WhiteBalanceValue(*shipped, scalars[j].offset));
    }
    // Offsets are shown as red less green and blue less green, the form in which the target is
    // held, so the three pairs compare directly. Applied offsets of 12, 2 and -5 print as 10 and
    // -7.
    for (const WhiteBalanceFrame& f : frames) {
        const auto a = WhiteBalanceOffsets(f, *shipped), b = WhiteBalanceOffsets(f, *best);
        std::printf("%-14s %-18s  needed %7.1f %7.1f  shipped %7.1f %7.1f  best %7.1f %7.1f\n",
                    f.photo.c_str(), f.fault.c_str(), f.target[0], f.target[1], a[0] - a[1],
                    a[2] - a[1], b[0] - b[1], b[2] - b[1]);
    }
    return 0;
}

}  // namespace

// Parses the whole command line, then checks it, then runs either the joint search or the fits. It
// returns 0 when the work is done and 1 when an exception or the search's check on its frames
// stops it; Refuse ends it with 2.
int main(int argc, char** argv) {
    fs::path data, param = DefaultParamFolder();
    bool listSamples = false, whiteBalance = false, withPackages = false, search = false;
    ExposureTarget target = ExposureTarget::kFault;
    SearchOptions searchOptions;
    // A later search option overwrites an earlier one, so with several of them the refusal after
    // the loop names the last.
    std::string searchOption;  // the last option that only the search reads
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The loop index is captured by reference, so taking a value also steps over it and the
        // loop does not read it again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Refuse(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // Help ends the program at once, so it works without --data; an unknown argument standing
        // before it is still refused first.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--data") {
            data = value();
        } else if (arg == "--param") {
            param = value();
        } else if (arg == "--packages") {
            withPackages = true;
        } else if (arg == "--samples") {
            listSamples = true;
        } else if (arg == "--white-balance") {
            whiteBalance = true;
        } else if (arg == "--print-target") {
            target = ExposureTarget::kPrint;
        } else if (arg == "--white-balance-search") {
            search = true;
        } else if (arg == "--seed") {
            searchOption = arg;
            searchOptions.seed = std::uint64_t(Count("--seed", value(), 0));
        } else if (arg == "--restarts") {
            searchOption = arg;
            searchOptions.restarts = Count("--restarts", value(), 0);
        } else if (arg == "--rounds") {
            searchOption = arg;
            searchOptions.rounds = Count("--rounds", value(), 1);
        } else if (arg == "--unfaulted-weight") {
            searchOption = arg;
            const std::string text = value();
            char* end = nullptr;
            searchOptions.unfaultedWeight = std::strtod(text.c_str(), &end);
            // The comparisons are written as negations so that "nan", which strtod accepts, is
            // refused as well, since every comparison with it is false. The upper limit also shuts
            // out "inf". A weight of 0 is allowed and takes the unfaulted frames out of the
            // objective.
            if (text.empty() || *end != '\0' || !(searchOptions.unfaultedWeight >= 0) ||
                !(searchOptions.unfaultedWeight <= 1000))
                Refuse("--unfaulted-weight needs a number from 0 to 1000");
        } else if (arg == "--also") {
            searchOption = arg;
            searchOptions.also.push_back(value());
        } else if (arg == "--threads") {
            searchOption = arg;
            searchOptions.threads = Count("--threads", value(), 1);
        } else {
            Refuse("unknown argument '" + std::string(arg) + "'");
        }
    }
    // These checks wait until the loop is over, so the options may come in any order; --seed may
    // stand before --white-balance-search.
    if (data.empty()) Refuse("name the photo data folder with --data DIR");
    if (!search && !searchOption.empty())
        Refuse(searchOption + " goes with --white-balance-search");
    if (!fs::is_directory(param))
        Refuse("the parameter folder " + param.string() + " does not exist; name it with --param");
    try {
        // The search returns from here, so the listing, package and target options have no effect
        // on it: it reads the packages' photos in any case and prints its own report.
        if (search) return SearchWhiteBalance(data, param, searchOptions);
        // The fits run on a station of another type than the search's, and its root is set before
        // any sample is captured. It lives to the end of the try block, past the last use of the
        // samples.
        const NeutralExposureStation kit;
        qel::setStationRootVariable(kit.Root().c_str());
        const auto progress = [](const std::string& line) {
            std::cerr << "qel-setup-fit: " << line << '\n';
        };
        // With --packages the packages' photos join the data folder's and missing ones are
        // reported through the progress line; otherwise only the fixed list is read. The same
        // target goes to the capture and to the fit, so both take the needed shift in the same
        // sense.
        const std::vector<ExposureSample> samples =
            CaptureExposureSamples(withPackages ? ReadTrainingPhotos(data, progress)
                                                : ReadPhotoList(data, kTrainingPhotos),
                                   EvaluationFaults(), param.string(), progress, target);
        const ExposureFit fit = FitExposureModel(samples, target);
        if (listSamples) {
            for (const ExposureSample& s : samples) {
                std::printf("%-14s %-18s", s.photo.c_str(), s.fault.c_str());
                // A sample's features stand in the order of kExposureFitSlots, so one index serves
                // both. The needed and the fitted shift end up side by side, which shows for each
                // frame how far the model misses.
                for (size_t j = 0; j < kExposureFitSlots.size(); ++j)
                    std::printf("  slot %d %4.0f", kExposureFitSlots[j].slot, s.features()[j]);
                std::printf("  faces %d  rule shift %4d  needed %4.0f  fitted %4d",
                            s.scene.slot[qoro::dsc_slot::faceCount], s.finalShift[100], s.needed,
                            FinalShiftUnder(s, fit));
                if (target == ExposureTarget::kPrint)
                    std::printf("  |DL*| rules %5.2f target %5.2f", s.rulesL, s.targetL);
                std::printf("\n");
            }
        }
        if (whiteBalance) PrintWhiteBalance(samples);
        if (target == ExposureTarget::kPrint) PrintFeatureParts(samples);
        // The tungsten ramp is fitted to the same samples as the exposure model, so one capture
        // serves both and a change in the photo list moves both.
        const qoro::LightSourceRamp tungsten = FitTungstenModel(samples);
        // lightBelow decides which side of the ramp is tungsten, and the two words swap together.
        // With it set, a light of 0.2 and an other of 0.3 read as confidence 1 at or below 0.2 (51
        // / 255) and 0 at or above 0.3 (76.5 / 255).
        std::printf(
            "tungsten model (tung-bst.txt): feature %d, confidence 1 at or %s %.6f (%g / "
            "255), 0 at or %s %.6f (%g / 255)\n",
            tungsten.feature, tungsten.lightBelow ? "below" : "above", tungsten.light,
            tungsten.light * 255, tungsten.lightBelow ? "above" : "below", tungsten.other,
            tungsten.other * 255);
        std::printf("exposure model (%d samples, weighted mean squared error %.1f): intercept %.6f",
                    fit.samples, fit.meanSquaredError, fit.intercept);
        // The slot numbers come from the fit and not from kExposureFitSlots, because under
        // --print-target the fit may have settled on another slot.
        for (size_t j = 0; j < kExposureFitSlots.size(); ++j)
            std::printf(", slot %d %.6f", fit.feature[j].slot, fit.coefficient[j]);
        std::printf(
            "; dark frames with faces: light weight %.2f, mean weight %.2f, threshold %.1f, "
            "drop %.1f",
            fit.dark.lightWeight, fit.dark.meanWeight, fit.dark.threshold, fit.dark.interceptDrop);
        std::printf("; key shifts %d %d %d\n", fit.keyShift[0], fit.keyShift[1], fit.keyShift[2]);
    } catch (const std::exception& e) {
        std::cerr << "qel-setup-fit: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
