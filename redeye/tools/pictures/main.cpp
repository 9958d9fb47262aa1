// qel-redeye-pictures: renders red eye into the real pictures of a data folder at the pupils
// marked by hand, and evaluates the red-eye removal on them.
//
//   qel-redeye-pictures render --data DIR --out DIR
//   qel-redeye-pictures evaluate --data DIR
//   qel-redeye-pictures peak-rules --data DIR --out DIR [--seed N]
//
// render writes every red-eye picture as PNG with a line per eye in DIR/eyes.txt (picture,
// centre, radius, kind, held out). evaluate runs the automatic and the touch-point removal of
// the Irisweep library on the pictures, on the face-free photographs and on drawn red objects,
// and prints its tables on standard output (progress on standard error). peak-rules re-learns
// the peak rule stage's learnt rows on rendered and real pictures (real_peak_rules.h) into
// OUT/peak-rules-table.inc, to be copied to redeye/detection/peak_rules_learned.inc. Results:
// 0 done, 1 a failure (named on standard error), 2 bad arguments.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "irisweep/red_eye_removal.h"
#include "pictures/real_peak_rules.h"
#include "pictures/red_eye_pictures.h"
#include "train/classifiers_model.h"

namespace {

namespace pictures = irisweep::pictures;
constexpr const char* kProgram = "qel-redeye-pictures";

void Usage(std::ostream& out) {
    out << "Usage: " << kProgram << " render --data DIR --out DIR\n"
        << "       " << kProgram << " evaluate --data DIR\n"
        << "       " << kProgram << " peak-rules --data DIR --out DIR [--seed N]\n\n"
        << "Renders flash red and gold eyes into the real portraits and face crops of DIR\n"
           "(portraits/, faces/, photos/) at the pupils marked by hand, and evaluates the\n"
           "red-eye removal on them, on the face-free photos and on drawn red objects.\n\n"
           "  render     write the pictures as PNG and their eyes to OUT/eyes.txt\n"
           "  evaluate   print the evaluation's tables (automatic and touch-point removal)\n"
           "  peak-rules re-learn the peak rule stage's learnt rows on rendered and real\n"
           "             pictures (training pictures only) into OUT/peak-rules-table.inc, for\n"
           "             redeye/detection/peak_rules_learned.inc, with its rates in OUT/REPORT.md\n"
           "  --data DIR the data folder\n"
           "  --out DIR  where render and peak-rules write (created)\n"
           "  --seed N   the rendered pictures' seed of peak-rules (default 1)\n"
           "  --help     this text\n";
}

constexpr pictures::PictureReader Read = &irisweep::train::ReadDataPicture;

irisweep::CRedEyeRemoval* Create() {
    return irisweep::CRedEyeRemoval::CreateInstance(false, nullptr);
}

int Render(const std::filesystem::path& data, const std::filesystem::path& out) {
    std::string error;
    const auto made = pictures::MakeRedEyePictures(data, Read, &std::cerr, &error);
    if (made.empty()) {
        std::cerr << kProgram << ": " << error << "\n";
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    std::ofstream eyes(out / "eyes.txt");
    if (ec || !eyes) {
        std::cerr << kProgram << ": cannot write into " << out << "\n";
        return 1;
    }
    eyes << "# picture x y radius colour held-out\n";
    for (const auto& picture : made) {
        if (!pictures::WritePngRgb(out / (picture.name + ".png"), picture.image, &error)) {
            std::cerr << kProgram << ": " << (out / (picture.name + ".png")) << ": " << error
                      << "\n";
            return 1;
        }
        for (const auto& eye : picture.eyes)
            eyes << picture.name << ".png " << eye.x << " " << eye.y << " " << eye.radius << " "
                 << (eye.colour == pictures::EyeColour::kRed ? "red" : "gold") << " "
                 << (picture.heldOut ? "yes" : "no") << "\n";
    }
    std::cerr << "wrote " << made.size() << " pictures into " << out << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode;
    std::filesystem::path data, out;
    std::uint64_t seed = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            Usage(std::cout);
            return 0;
        }
        if ((a == "--data" || a == "--out") && i + 1 < args.size()) {
            (a == "--data" ? data : out) = args[++i];
        } else if (a == "--seed" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            std::size_t used = 0;
            try {
                seed = std::stoull(n, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != n.size()) {
                std::cerr << kProgram << ": --seed needs a whole number, not '" << n << "'\n";
                return 2;
            }
        } else if ((a == "render" || a == "evaluate" || a == "peak-rules") && mode.empty()) {
            mode = a;
        } else {
            std::cerr << kProgram << ": unknown or incomplete argument '" << a
                      << "' (see --help)\n";
            return 2;
        }
    }
    if (mode.empty() || data.empty() || (mode != "evaluate" && out.empty())) {
        std::cerr << kProgram << ": give render --data DIR --out DIR, evaluate --data DIR or "
                  << "peak-rules --data DIR --out DIR (see --help)\n";
        return 2;
    }
    if (!std::filesystem::is_directory(data)) {
        std::cerr << kProgram << ": " << data << " is not a folder (give the data folder)\n";
        return 2;
    }
    if (mode == "render") return Render(data, out);
    if (mode == "peak-rules")
        return pictures::LearnPeakRules(data, Read, seed, out, std::cout, std::cerr);
    return pictures::Evaluate(data, Read, &Create, std::cout, std::cerr);
}
