// qel-setup-eval: real photos x known faults through the print road's automatic set-up, side by
// side with OpenCV's white balancers where the build found them; prints the table.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/station_root.h"
#include "setup_eval.h"
#ifdef QEL_SETUP_EVAL_XPHOTO
#include "xphoto_balancers.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tagforge::eval;

// The program turns its command line into one Options value, prepares a station root and a neutral
// kit, and then sends each chosen photo list through the same faults and balancers. Evaluate
// measures and PrintEvaluation writes the tables to standard output, while progress lines and
// errors go to standard error. The temporary folders belong to objects in main's try block, so
// they must outlive every evaluation that reads them. Scalars are written and the station root
// variable is set before the first balancer runs.
constexpr const char* kUsage =
    "usage: qel-setup-eval --data DIR [--param DIR] [--station-root DIR]\n"
    "                      [--list training|held-out|all] [--brightness-value EV]\n"
    "                      [--awb-scalar OFFSET=VALUE]... [--road-only] [--detail]\n"
    "                      [PHOTO...]\n"
    "\n"
    "Applies known faults to real photos taken as right (von Kries casts from D65 to 2,856 K,\n"
    "4,000 K and 7,500 K and a green cast, each at full and half strength; -1 EV and +1 EV;\n"
    "none), corrects each faulty copy through the print road's automatic set-up (and OpenCV's\n"
    "gray-world and learning-based white balance where the build found OpenCV's xphoto), and\n"
    "prints per fault the share of the cast (CIELAB a*b*) or exposure (L*) removed and the\n"
    "photos made worse than their faulty input, and the mean colour difference of the corrected\n"
    "unfaulted photos (harm), all against the photo as it was. A second table, the set-up's own\n"
    "effect, measures the same prints of the print road against the road's print of the right\n"
    "photo on a neutral kit (no engine camera data, key shifts 0), the faulty side being the\n"
    "neutral print of the faulty photo, so that the road's own rendering is not counted\n"
    "against the kit's data. That rendering is more than sharpening, tone sets and depth: the\n"
    "set-up's fixed rules still run on a neutral kit (the contrast stretch of a light frame\n"
    "of short range about its lightest point, the mid-tone curve of a frame whose gray-balance\n"
    "level is above 0, the density shift's face rules on the faces found).\n"
    "\n"
    "  --data DIR    the photo data folder holding photos/ and portraits/ (training and\n"
    "                held-out lists named in the program); each list also takes the camera\n"
    "                photos among the installed wallpaper packages' pictures named in the\n"
    "                program (reduced to a long side of 1,024 pixels; a photo whose package\n"
    "                is not installed is skipped with a line), measured in a table of their\n"
    "                own and together with the data folder's\n"
    "  --param DIR   the set-up's parameter folder (default: share/qel-station/Param beside\n"
    "                the program's bin/ folder, where the build and the installation put it)\n"
    "  --list WHICH  training, held-out or all (default all: one table per list)\n"
    "  --station-root DIR  the station whose engine camera data (Lumaforge/Data/Setup/Dsc) the\n"
    "                set-up reads (default: a temporary station holding the data kit's camera\n"
    "                files as setup installs them)\n"
    "  --brightness-value EV  give every photo (each fault alike) this Exif brightness value,\n"
    "                as a camera writes it (the photos carry none; -99 .. 99): the set-up's\n"
    "                rules for frames with one, which the photos otherwise never reach\n"
    "  --awb-scalar OFFSET=VALUE  measure the data kit with this scalar of its white-balance\n"
    "                data (Awb.dat: the little-endian double at byte OFFSET, 105336 to 106688\n"
    "                in steps of 8) set to VALUE; repeatable; not with --station-root\n"
    "  --road-only   the print road alone: no OpenCV balancers and no set-up's own effect\n"
    "                (quicker, for choosing the kit's values on the training list)\n"
    "  --detail      also the differences of every photo under every fault\n"
    "  PHOTO...      further PNG or JPEG photos, measured in a table of their own\n"
    "  --help        this text\n";

// Filled by ParseArguments, which returns only when data or extra holds something, param is an
// existing folder, and awbScalars and stationRoot are not both given.
struct Options {
    fs::path data;
    fs::path param;
    // Empty means that main builds a temporary KitStation and uses its root instead.
    fs::path stationRoot;
    std::string list = "all";
    std::vector<fs::path> extra;
    // Unset differs from 0: an EV of 0 is a value that every photo then carries.
    std::optional<double> brightnessValue;
    bool detail = false;
    bool roadOnly = false;
    std::vector<WhiteBalanceScalar> awbScalars;
};

// Exits with 2, so a caller can tell a bad command line from a failure while running, which
// returns 1. std::exit does not unwind the stack, so objects local to main would not be destroyed;
// it is called only while parsing, before main makes its temporary folders.
[[noreturn]] void Refuse(const std::string& why) {
    std::cerr << "qel-setup-eval: " << why << "; run qel-setup-eval --help\n";
    std::exit(2);
}

// Reads the words once from left to right. A repeated single-value option keeps its last value,
// while --awb-scalar and photo names accumulate. Rules that involve two options wait until after
// the loop, so that the options may come in any order.
Options ParseArguments(int argc, char** argv) {
    Options o;
    o.param = DefaultParamFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next word and advances the loop's own index, so that the word is not parsed
        // again as an option. It is taken whatever it looks like: this lets "--brightness-value
        // -1" work, but "--data --detail" names a folder called "--detail".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Refuse(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--data") {
            o.data = value();
        } else if (arg == "--param") {
            o.param = value();
        } else if (arg == "--list") {
            o.list = value();
            if (o.list != "training" && o.list != "held-out" && o.list != "all")
                Refuse("--list takes training, held-out or all, not '" + o.list + "'");
        } else if (arg == "--station-root") {
            o.stationRoot = value();
            if (!fs::is_directory(o.stationRoot))
                Refuse("the station root " + o.stationRoot.string() + " does not exist");
        } else if (arg == "--brightness-value") {
            const std::string text = value();
            char* end = nullptr;
            const double ev = std::strtod(text.c_str(), &end);
            // An empty text has to be tested by itself, because strtod then stops at the
            // terminating zero as it does after a complete number. The range is written as a
            // negated "inside" test so that "nan", which strtod accepts and which fails every
            // comparison, is refused too.
            if (text.empty() || *end != '\0' || !(ev >= -99 && ev <= 99))
                Refuse("--brightness-value takes an EV from -99 to 99, not '" + text + "'");
            o.brightnessValue = ev;
        } else if (arg == "--awb-scalar") {
            const std::string text = value();
            const size_t eq = text.find('=');
            char* offsetEnd = nullptr;
            char* valueEnd = nullptr;
            // Without an equals sign neither number is parsed and both end pointers stay null; the
            // test below checks for that case first, before it reads through valueEnd.
            const unsigned long long offset =
                eq == std::string::npos ? 0 : std::strtoull(text.c_str(), &offsetEnd, 10);
            const double v =
                eq == std::string::npos ? 0 : std::strtod(text.c_str() + eq + 1, &valueEnd);
            // Both numbers must use up their whole side of the equals sign. For "105344=0.5" the
            // sign is at index 6, the offset stops there, and 105344 - 105336 = 8 is a multiple of
            // 8, so it is accepted; "105340=0.5" leaves a remainder of 4 and is refused. The
            // isfinite test refuses "inf", "nan" and numbers too large for a double.
            if (eq == std::string::npos || eq == 0 || offsetEnd != text.c_str() + eq ||
                eq + 1 == text.size() || *valueEnd != '\0' || !std::isfinite(v) ||
                !IsWhiteBalanceScalarOffset(offset))
                Refuse("--awb-scalar takes OFFSET=VALUE, OFFSET a scalar's byte (" +
                       WhiteBalanceScalarOffsets() + "), not '" + text + "'");
            o.awbScalars.push_back({size_t(offset), v});
        } else if (arg == "--road-only") {
            o.roadOnly = true;
        } else if (arg == "--detail") {
            o.detail = true;
        } else if (arg.starts_with("-")) {
            // A photo whose name begins with a dash ends up here; it can be given as
            // "./-name.png".
            Refuse("unknown option '" + std::string(arg) + "'");
        } else {
            o.extra.emplace_back(arg);
        }
    }
    // Either source of photos is enough: with only PHOTO names the lists are not run and --list
    // has no effect.
    if (o.data.empty() && o.extra.empty()) Refuse("name the photo data folder with --data DIR");
    if (!o.awbScalars.empty() && !o.stationRoot.empty())
        Refuse("--awb-scalar changes the data kit's temporary station, not a --station-root");
    // Tested after the loop because the default folder may be missing too, which matters only when
    // --param did not replace it.
    if (!fs::is_directory(o.param))
        Refuse("the parameter folder " + o.param.string() +
               " does not exist; name it with --param");
    return o;
}

// Writes to standard error, so that redirected standard output holds only the tables.
void Progress(const std::string& line) {
    std::cerr << "qel-setup-eval: " << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseArguments(argc, argv);
    try {
        // Declared first in the try block, so it is destroyed last, after the balancers that read
        // its folder, and also when an exception leaves the block.
        std::unique_ptr<KitStation> kit;
        if (o.stationRoot.empty()) kit = std::make_unique<KitStation>();
        const fs::path root = kit ? kit->Root() : o.stationRoot;
        // Parsing refuses scalars together with --station-root, so a station the user named is
        // never rewritten.
        if (kit) SetWhiteBalanceScalars(root, o.awbScalars);
        for (const WhiteBalanceScalar& s : o.awbScalars)
            Progress("white-balance scalar at byte " + std::to_string(s.offset) + ": " +
                     std::to_string(s.value));
        qel::setStationRootVariable(root.c_str());
        Progress("engine camera data of " + (kit ? std::string("the data kit") : root.string()));
        if (o.brightnessValue)
            Progress("every photo carries the Exif brightness value " +
                     std::to_string(*o.brightnessValue) + " EV");
        // The print road must stay first: Evaluate measures the set-up's own effect on the first
        // balancer's corrections, so other balancers are appended after it.
        std::vector<Balancer> balancers{
            PrintRoadBalancer(o.param.string(), o.brightnessValue, root)};
        // A named object rather than a temporary, because its folders go with it and neutralRoad
        // holds only their paths.
        const NeutralKit neutral(o.param);
        const Balancer neutralRoad = PrintRoadBalancer(neutral.ParamFolder().string(),
                                                       o.brightnessValue, neutral.StationRoot());
        if (o.roadOnly) {
            Progress("the print road alone: no other balancer, no set-up's own effect");
        } else {
#ifdef QEL_SETUP_EVAL_XPHOTO
            for (Balancer& b : XphotoBalancers()) balancers.push_back(std::move(b));
#else
            Progress("built without OpenCV's xphoto: the print road alone");
#endif
        }
        const std::vector<Fault> faults = EvaluationFaults();
        // Prints nothing for an evaluation without photos. A second table follows only when
        // setupEffect was filled, which --road-only prevents.
        auto print = [&](const std::string& title, const Evaluation& e) {
            if (e.photos.empty()) return;
            PrintEvaluation(std::cout, title, e);
            if (o.detail) PrintDetail(std::cout, e);
            std::cout << '\n';
            if (e.setupEffect.empty()) return;
            const Evaluation own = SetupEffectOf(e, "set-up's own effect");
            PrintEvaluation(std::cout,
                            title + ", the set-up's own effect (against the neutral print)", own);
            if (o.detail) PrintDetail(std::cout, own);
            std::cout << '\n';
        };
        // No photos give an empty Evaluation, which print skips and the list step below tests for.
        auto evaluate = [&](const std::vector<Photo>& photos) {
            if (photos.empty()) return Evaluation{};
            return Evaluate(photos, faults, balancers, Progress,
                            o.roadOnly ? nullptr : &neutralRoad);
        };
        // A list: the data folder's photos, the packages' photos, and both together.
        auto list = [&](const std::string& title, const std::vector<Photo>& data,
                        std::span<const PackagePhoto> packages) {
            const Evaluation first = evaluate(data);
            print(title, first);
            const Evaluation second = evaluate(ReadPackagePhotos(packages, Progress));
            print(title + " of the packages", second);
            // The joint table reuses the two evaluations without running the balancers again. It
            // is left out when either side is empty, since it would then repeat the table already
            // printed.
            if (!first.photos.empty() && !second.photos.empty())
                print(title + ", both", CombineEvaluations(first, second));
        };
        // "all" passes both this test and the next, so the training tables come before the
        // held-out ones.
        if (!o.data.empty() && o.list != "held-out")
            list("training photos", ReadPhotoList(o.data, kTrainingPhotos), kTrainingPackagePhotos);
        if (!o.data.empty() && o.list != "training")
            list("held-out photos", ReadPhotoList(o.data, kHeldOutPhotos), kHeldOutPackagePhotos);
        // Read only after the lists are done: an unreadable photo here ends the program with 1,
        // but the list tables are already printed.
        std::vector<Photo> extra;
        for (const fs::path& path : o.extra) extra.push_back(ReadPhoto(path));
        print("photos named on the command line", evaluate(extra));
    } catch (const std::exception& e) {
        std::cerr << "qel-setup-eval: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
