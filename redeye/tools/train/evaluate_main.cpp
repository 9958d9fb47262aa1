// qel-evaluate-detectors: measures every face detector as its caller runs it on real faces and
// face-free real photos, beside OpenCV's frontal face cascades where the build found OpenCV, and
// prints one markdown table (train/real_face_eval.h).
#include <charconv>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "train/opencv_yardstick.h"
#include "train/real_face_eval.h"
#include "train/real_thresholds.h"

namespace {

constexpr const char* kProgram = "qel-evaluate-detectors";

// The defaults live here alone; Parse overwrites what the command line names. The braces fill the
// first three members of paths in order (faces, photos, portrait), so a change to that order in
// EvalPaths would swap folders without a compile error.
struct Options {
    irisweep::train::EvalPaths paths{"/work/shared/data/faces", "/work/shared/data/photos",
                                     "/work/shared/data/portraits/astronaut.png"};
    std::filesystem::path opencvData = "/usr/share/opencv4";
    std::uint64_t seed = 1;
    bool heldWallpapers = false;
    bool help = false;
};

void PrintUsage(std::ostream& out) {
    // A fresh Options supplies the paths shown in the help, so the text follows a change of the
    // defaults and does not depend on what was parsed.
    const Options defaults;
    out << "Usage: " << kProgram
        << " [--faces DIR] [--photos DIR | --held-wallpapers] [--portrait FILE]\n"
           "       [--opencv-data DIR] [--seed N]\n"
           "Runs the shipped face detectors as their callers run them (Irisweep's set B and set\n"
           "A over the red-eye detection's crops, the engine's FindFaces and DscFindFaces) on\n"
           "held-out real faces enlarged to 50 and 75 px in 160 x 160 tiles over grey noise and\n"
           "photo cuts, on tiles without faces, on 640 x 480 cuts of face-free photos and on a\n"
           "portrait, and prints one markdown table: faces found (IoU >= 0.3) at the score\n"
           "threshold that leaves at most one false box per 20 face-free photos, and as shipped;\n"
           "then the false faces sets B and A give on the photos as the red-eye detection's face\n"
           "step runs them, around its red-eye candidates.\n"
           "OpenCV's LBP and Haar frontal face cascades run on the same pictures as a yardstick\n"
           "when the program was built with OpenCV. The same seed and inputs give the same table.\n"
           "  --faces DIR        the real crops: DIR/lfw-faces/face-NN.pgm and\n"
           "                     DIR/lfw-nonfaces/nonface-NN.pgm, of which 45 to 59 are read\n"
           "                     (default "
        << defaults.paths.faces.string()
        << ")\n"
           "  --photos DIR       face-free JPEG or PNG photos, cut to 640 x 480 (default\n"
           "                     "
        << defaults.paths.photos.string()
        << "; keep the photos of an acceptance check\n"
           "                     apart from those the models are tuned on)\n"
           "  --held-wallpapers  the face-free photos are the wallpapers the detector training\n"
           "                     holds out (every other one of the installed packages'), in\n"
           "                     place of --photos: the trainer sets its thresholds on other\n"
           "                     cuts of them, while it trains on the default photos\n"
           "  --portrait FILE    astronaut.png, whose face is marked in the program (default\n"
           "                     "
        << defaults.paths.portrait.string()
        << ")\n"
           "  --opencv-data DIR  where opencv-data put its cascades (default "
        << defaults.opencvData.string()
        << ")\n"
           "  --seed N           the seed of the tiles and cuts (default 1)\n"
           "  --help             this text\n"
           "Results: 0 measured, 1 an input that cannot be read, 2 bad arguments.\n";
}

// Goes through the arguments from left to right; a repeated option takes its last value. On an
// error *options may already hold the earlier arguments, so the caller must not go on with it.
bool Parse(const std::vector<std::string>& args, Options* options, std::string* error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "--held-wallpapers") {
            (a == "--help" ? options->help : options->heldWallpapers) = true;
            continue;
        }
        if (a != "--faces" && a != "--photos" && a != "--portrait" && a != "--opencv-data" &&
            a != "--seed") {
            *error = "unknown argument \"" + a + "\"";
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            *error = a + " needs a value";
            return false;
        }
        // The step of i makes the loop pass over the value, which is therefore not read as an
        // option of its own.
        const std::string& value = args[++i];
        if (a == "--seed") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options->seed);
            // Both tests are needed: "12x" parses as 12 without an error but stops before the x,
            // while 2^64 runs over the range and sets ec. A minus sign is refused too, as the seed
            // is unsigned.
            if (ec != std::errc() || end != value.data() + value.size()) {
                *error = "--seed takes a whole number from 0 to 2^64 - 1, not \"" + value + "\"";
                return false;
            }
        } else {
            (a == "--faces"      ? options->paths.faces
             : a == "--photos"   ? options->paths.photos
             : a == "--portrait" ? options->paths.portrait
                                 : options->opencvData) = value;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace irisweep::train;
    Options options;
    std::string error;
    // argv + 1 leaves out the program's name. The whole line is parsed before help is looked at,
    // so --help next to an unknown argument still ends with code 2.
    if (!Parse(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::cerr << kProgram << ": " << error << " (see --help)\n";
        return 2;
    }
    if (options.help) {
        PrintUsage(std::cout);
        return 0;
    }
    if (options.heldWallpapers) {
        // Done after parsing, so the place of --held-wallpapers on the command line does not
        // matter. An empty list is caught here, because a run that was asked for wallpapers must
        // not go on without them.
        options.paths.photoFiles = SplitWallpapers(false).held;
        if (options.paths.photoFiles.empty()) {
            std::cerr << kProgram << ": no wallpaper package is installed (see --help)\n";
            return 1;
        }
    }
    EvalInputs inputs;
    if (!BuildEvalInputs(options.paths, options.seed, &inputs, &error)) {
        std::cerr << kProgram << ": " << error << "\n";
        return 1;
    }
    // The flush of std::endl puts this line on the screen before the detectors start, which can
    // take long.
    std::cout << inputs.faceTiles.size() << " face tiles, " << inputs.nonFaceTiles.size()
              << " non-face tiles, " << inputs.photos.size() << " face-free photo cuts, seed "
              << options.seed << std::endl;
    std::vector<EvalDetector> detectors = ShippedDetectors();
    std::string absent;
    // The loop keeps the returned list alive until it ends, so its entries can be moved out. The
    // reason for a missing yardstick arrives in absent and is printed after the tables, and the
    // shipped detectors are measured either way.
    for (EvalDetector& d : YardstickDetectors(options.opencvData, &absent))
        detectors.push_back(std::move(d));
    std::vector<EvalRow> rows;
    // Rows keep the order of the detectors: the shipped ones first, then the yardstick. The same
    // stream is handed to each evaluation, and the finished table is printed after the last of
    // them.
    for (const EvalDetector& d : detectors) rows.push_back(EvaluateDetector(d, inputs, std::cout));
    std::cout << "\n";
    PrintEvalTable(inputs, rows, std::cout);
    // Sets A and B as the removal's face step calls them: only around red-eye candidates.
    const RoadFaces road = CountRoadFalseFaces(inputs.photos);
    std::cout << "\nAs the red-eye detection's face step runs them (around the " << road.candidates
              << " red-eye candidates of the " << inputs.photos.size()
              << " face-free photos): set B " << road.setB << " false faces, set A " << road.setA
              << ".\n";
    if (!absent.empty()) std::cout << "\nThe OpenCV yardstick is absent: " << absent << ".\n";
    return 0;
}
