// qel-analysis-copies: writes each photo as the camera analysis's face search receives it from the
// print road, so that a face model can be trained on the frames the station itself searches.
//
// A photo is reduced to the evaluation's package size (kPackagePhotoLongSide), optionally given
// each of the set-up evaluation's faults, and run through the print road's set-up export; the
// 12-bit analysis image the export hands to the camera analysis is caught on its way and written
// as DscFindFaces takes it before its search (each sample through the 12-to-8-bit density table),
// an 8-bit binary PPM. The file of a photo's frame k (0 the photo as it is, 1.. its faults in the
// evaluation's order) is "<the photo's path, every '/' a '_'>.<k, two digits>.ppm" in the output
// folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/station_root.h"
#include "qorosetup/setup_drivers.h"
#include "setup_eval.h"
#include "setuprecords/setup_image.h"

namespace {

namespace fs = std::filesystem;
using namespace tagforge::eval;

constexpr const char* kUsage =
    "usage: qel-analysis-copies --out DIR [--faults] [--param DIR] PHOTO...\n"
    "\n"
    "Writes every PHOTO (PNG or JPEG) as the print road's set-up export hands it to the camera\n"
    "analysis's face search: reduced to a long side of 1024, through the export's resampler and\n"
    "input profile to the analysis image, its 12-bit samples taken to the 8-bit density codes\n"
    "the face search reads. One binary PPM per frame, named after the photo's path ('/' made\n"
    "'_') and the frame's number: DIR/usr_share_x.jpg.00.ppm for the photo as it is.\n"
    "\n"
    "  --out DIR     the folder the copies are written to (made if missing)\n"
    "  --faults      also the frames of the set-up evaluation's ten faults (01 to 10)\n"
    "  --param DIR   the set-up's parameter folder (default: share/qel-station/Param beside\n"
    "                the program's bin/ folder)\n"
    "  --help        this text\n";

struct Options {
    fs::path out, param;
    bool faults = false;
    std::vector<fs::path> photos;
};

[[noreturn]] void Refuse(const std::string& why) {
    std::cerr << "qel-analysis-copies: " << why << "; run qel-analysis-copies --help\n";
    std::exit(2);
}

Options ParseArguments(int argc, char** argv) {
    Options o;
    o.param = DefaultParamFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Refuse(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--out") {
            o.out = value();
        } else if (arg == "--param") {
            o.param = value();
        } else if (arg == "--faults") {
            o.faults = true;
        } else if (arg.starts_with("-")) {
            Refuse("unknown option '" + std::string(arg) + "'");
        } else {
            o.photos.emplace_back(arg);
        }
    }
    if (o.out.empty()) Refuse("name the output folder with --out DIR");
    if (o.photos.empty()) Refuse("name at least one photo");
    if (!fs::is_directory(o.param))
        Refuse("the parameter folder " + o.param.string() +
               " does not exist; name it with --param");
    return o;
}

// The analysis image of the last frame the road analysed.
std::vector<std::uint16_t> g_analysed;
std::int32_t g_width = 0, g_height = 0;

qoro::SetupCode CatchAnalysisImage(const qoro::DscImageRecord* image, const qoro::DscExifInfo* exif,
                                   const qoro::DscExposureParams* exposure, const std::uint8_t* awb,
                                   const qoro::LightSourceModel* lightModels,
                                   qoro::DscCurveRecord* curves, qoro::DscSceneResult* scene) {
    g_width = image->width;
    g_height = image->height;
    g_analysed.assign(image->pixels,
                      image->pixels + std::size_t(image->width) * std::size_t(image->height) * 3);
    return qoro::BuiltInSetupDrivers().dscAnalyzeScene(image, exif, exposure, awb, lightModels,
                                                       curves, scene);
}

std::string CopyName(const fs::path& photo, std::size_t frame) {
    std::string name = photo.string();
    for (char& c : name)
        if (c == '/') c = '_';
    while (!name.empty() && name.front() == '_') name.erase(0, 1);
    char number[32];
    std::snprintf(number, sizeof number, ".%02zu.ppm", frame);
    return name + number;
}

void WriteCopy(const fs::path& file) {
    const auto table = qoro::Density12To8Table();
    std::vector<char> bytes(g_analysed.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(table[qoro::DensityIndex(g_analysed[i])]);
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << g_width << ' ' << g_height << "\n255\n";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseArguments(argc, argv);
    try {
        fs::create_directories(o.out);
        KitStation kit;
        qel::setStationRootVariable(kit.Root().c_str());
        const Balancer road = PrintRoadBalancer(o.param.string());
        qoro::SetupDriverTable drivers = qoro::SetupDrivers();
        drivers.dscAnalyzeScene = CatchAnalysisImage;
        qoro::SetSetupDrivers(&drivers);
        std::vector<Fault> faults = EvaluationFaults();
        if (!o.faults) faults.resize(1);
        for (const fs::path& path : o.photos) {
            const Photo photo = ReducePhoto(ReadPhoto(path), kPackagePhotoLongSide);
            for (std::size_t k = 0; k < faults.size(); ++k) {
                g_analysed.clear();
                road.correct(ApplyFault(photo, faults[k]));
                if (g_analysed.empty())
                    throw std::runtime_error(path.string() + ": the road ran no camera analysis");
                WriteCopy(o.out / CopyName(path, k));
            }
            std::cerr << "qel-analysis-copies: " << path.string() << ": " << faults.size()
                      << (faults.size() == 1 ? " frame" : " frames") << ", " << g_width << " x "
                      << g_height << '\n';
        }
        qoro::SetSetupDrivers(nullptr);
    } catch (const std::exception& e) {
        std::cerr << "qel-analysis-copies: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
