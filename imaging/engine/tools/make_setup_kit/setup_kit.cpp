#include "setup_kit.h"

#include <cstdint>
#include <cstring>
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

std::string NeutralDotageTable() {
    return std::string(240, '\0');
}

std::string NeutralDotageLuts() {
    return std::string(8192, '\0');
}

void Put16(std::string& bytes, std::size_t at, int value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& bytes, std::size_t at, int value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, (value >> 16) & 0xFFFF);
}

// Every entry of a table of rows x classes x count int16 values set to value.
void Fill16(std::string& bytes, std::size_t at, std::size_t count, int value) {
    for (std::size_t i = 0; i < count; ++i) Put16(bytes, at + 2 * i, value);
}

// Little-endian bytes of v at offset `at` of a binary file.
template <typename T>
void PutLittleEndian(std::string& bytes, std::size_t at, T v) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &v, sizeof v);
    for (std::size_t i = 0; i < sizeof v; ++i) bytes[at + i] = static_cast<char>(raw >> (8 * i));
}

// Three key shifts of 0 hundredths of density.
std::string NeutralKeyShifts() {
    return std::string(6, '\0');
}

// Exposure cluster data whose two sets read no feature and hold one cluster with intercept 0:
// base shift 0 for every frame, class code 0 without faces and 100 with them.
std::string NeutralExposureClusters() {
    constexpr std::size_t kBytes = 36776;
    constexpr std::size_t kSets[2] = {8, 8 + 17184};
    std::string bytes(kBytes, '\0');
    for (const std::size_t set : kSets) {
        PutLittleEndian<std::int32_t>(bytes, set + 4, 1);  // cluster count
        for (std::size_t k = 0; k < 8; ++k) PutLittleEndian(bytes, set + 17120 + 8 * k, 1.0);
    }
    return bytes;
}

}  // namespace

std::string NeutralFilmSharpInputTable() {
    std::string bytes(14706, '\0');
    constexpr std::size_t kSource = 8200;
    constexpr std::size_t kPairs = 8 * 10 * 2;
    constexpr std::size_t kClasses = 8 * 10;
    Fill16(bytes, kSource + 2026, kPairs, 100);      // low strengths
    Fill16(bytes, kSource + 2346, kPairs, 100);      // high strengths
    Fill16(bytes, kSource + 2666, kPairs, 200);      // luminance strength low
    Fill16(bytes, kSource + 2986, kPairs, 200);      // luminance strength high
    Fill16(bytes, kSource + 3466, kClasses * 3, 1);  // channel weights
    Fill16(bytes, kSource + 3946, kPairs, -1023);    // lower limits
    Fill16(bytes, kSource + 4266, kPairs, 1023);     // upper limits
    Fill16(bytes, kSource + 4746, kClasses, 100);    // sRGB factor low
    Fill16(bytes, kSource + 4906, kClasses, 100);    // sRGB factor high
    for (std::size_t i = 0; i < kClasses; ++i) {
        const int values[4] = {100, 100, 255, 0};
        for (std::size_t j = 0; j < 4; ++j) Put16(bytes, kSource + 5066 + 8 * i + 2 * j, values[j]);
    }
    return bytes;
}

std::string NeutralFilmSharpOutputTable() {
    std::string bytes(332, '\0');
    for (std::size_t n = 0; n < 9; ++n) Put32(bytes, 296 + 4 * n, 1000);
    return bytes;
}

const std::vector<SetupKitFile>& SetupKitFiles() {
    static const std::vector<SetupKitFile> files = {
        {"tung-bst.txt", NeutralBoostModel},        {"suns-bst.txt", NeutralBoostModel},
        {"tung-cnf.txt", NeutralConfidenceCurve},   {"suns-cnf.txt", NeutralConfidenceCurve},
        {"DotageRefParam.dat", NeutralDotageTable}, {"LutwRefParam.dat", NeutralDotageLuts},
        {"Dkeyshift.dat", NeutralKeyShifts},      {"DscAeClst.dat", NeutralExposureClusters},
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
