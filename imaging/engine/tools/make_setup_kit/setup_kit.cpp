#include "setup_kit.h"

#include <fstream>
#include <locale>
#include <system_error>

namespace qoro {
namespace {

// A term file with no term: "%d" term count 0, "%d" table length 1.
std::string NeutralBoostModel() {
    return "0\n1\n";
}

// A curve file of two points at confidence 0 far beyond every score the models give.
std::string NeutralConfidenceCurve() {
    return "2\n-10000 0\n10000 0\n";
}

}  // namespace

const std::vector<SetupKitFile>& SetupKitFiles() {
    static const std::vector<SetupKitFile> files = {
        {"tung-bst.txt", NeutralBoostModel},
        {"suns-bst.txt", NeutralBoostModel},
        {"tung-cnf.txt", NeutralConfidenceCurve},
        {"suns-cnf.txt", NeutralConfidenceCurve},
    };
    return files;
}

std::string WriteSetupKit(const std::filesystem::path& folder,
                          const std::function<void(const std::filesystem::path&)>& progress) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot make the folder " + folder.string() + ": " + error.message();
    for (const SetupKitFile& file : SetupKitFiles()) {
        const std::filesystem::path path = folder / file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.imbue(std::locale::classic());
        out << file.contents();
        out.close();
        if (!out) return "cannot write " + path.string();
        if (progress) progress(path);
    }
    return {};
}

}  // namespace qoro
