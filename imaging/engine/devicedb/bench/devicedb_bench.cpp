// The device hubs against their yardsticks, in one run:
//   - ApplyUserPrm of the film and the Scnrref hub with every gain and the colour blend set
//     (both reshape their colour grid), against one LookupGrid32 pass over the 32,768 grid points;
//   - hub construction against an fread of the colour data file it reads;
//   - the profile database's construction over 50, 200 and 1,000 camera profiles (each the data
//     kit's default input profile with its own maker and model) against reading the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devicedb/qoro_device_hub.h"
#include "devicedb/qoro_profile_db.h"
#include "devicedb/qoro_tone_numerics.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorotools/qoro_datakit.h"

namespace {

using namespace qoro;
namespace fs = std::filesystem;

// The data kit's neutral colour data, written once for the whole run and removed at its end.
struct BenchData {
    // The process id in the name keeps concurrent runs apart. root must stay declared before
    // folder, which is built from it.
    fs::path root = fs::temp_directory_path() / ("qoro-hub-bench-" + std::to_string(::getpid()));
    std::string folder = (root / "Preference/Common").string();
    BenchData() { datakit::WriteKit(root.string(), datakit::StationFiles(), true); }
    ~BenchData() { fs::remove_all(root); }
};

// The first call writes the kit; later calls only return the stored path. The static object lives
// until normal program exit, when its destructor deletes the folder.
const std::string& DataFolder() {
    static const BenchData data;
    return data.folder;
}

// All three gains and the blend value are nonzero, and the balances mix signs, so the
// grid-reshaping work is part of the measured time.
void EveryGain(CQoroUserPrm& user) {
    const int16_t balanceA[3] = {5, -5, 10}, balanceC[3] = {-10, 5, 0};
    user.SetAdjust(20, -15, 30, balanceA, balanceC, 25, 0);
    user.SetLevel(2);
    user.SetSwitch(1);
}

// Hub, user values and profile are made once, outside the timed loop. The first iteration adds the
// tone parameters to the empty profile; later ones find them present and replace their data.
template <class Hub>
void ApplyUserPrmRuns(benchmark::State& state, const char* deviceClass) {
    Hub hub(deviceClass, DataFolder().c_str());
    CQoroUserPrm user;
    EveryGain(user);
    CQoroProfile profile;
    for (auto _ : state) {
        hub.ApplyUserPrm(&user, &profile);
        // The results land in the profile's memory, which nothing reads afterwards; this makes the
        // compiler treat those writes as observed.
        benchmark::ClobberMemory();
    }
}
void BM_ApplyUserPrmFilm(benchmark::State& state) {
    ApplyUserPrmRuns<CQoroDeviceHubScnrng>(state, "Scnrng");
}
void BM_ApplyUserPrmScnrref(benchmark::State& state) {
    ApplyUserPrmRuns<CQoroDeviceHubScnrref>(state, "Dsc");
}
BENCHMARK(BM_ApplyUserPrmFilm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyUserPrmScnrref)->Unit(benchmark::kMillisecond);

void BM_LookupGrid32Pass(benchmark::State& state) {
    const auto data = datakit::NeutralFilmColorData();
    const ColorGridBlock& grid = data->negativeGrid[0];
    for (auto _ : state) {
        // 64 bits wide because a pass adds 98,304 outputs: near the uint16 maximum they would
        // total about 6.4e9, too much for int32_t.
        int64_t sum = 0;
        for (int i = 0; i < kGridPoints; ++i)
            for (int j = 0; j < kGridPoints; ++j)
                for (int k = 0; k < kGridPoints; ++k) {
                    int32_t out[3];
                    // The inputs stay within the 10-bit range: with indices 0 .. 31 the first runs
                    // from 7 to 968, the second from 3 to 964, the third from 1 to 962.
                    LookupGrid32(grid, 31 * i + 7, 31 * j + 3, 31 * k + 1, out);
                    sum += out[0] + out[1] + out[2];
                }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LookupGrid32Pass)->Unit(benchmark::kMillisecond);

// The hub is built and destroyed in each iteration, so the time covers reading the colour data,
// allocating its blocks and freeing them.
template <class Hub>
void ConstructRuns(benchmark::State& state, const char* deviceClass) {
    for (auto _ : state) {
        Hub hub(deviceClass, DataFolder().c_str());
        benchmark::DoNotOptimize(&hub);
    }
}
void BM_ConstructFilm(benchmark::State& state) {
    ConstructRuns<CQoroDeviceHubScnrng>(state, "Scnrng");
}
void BM_ConstructScnrref(benchmark::State& state) {
    ConstructRuns<CQoroDeviceHubScnrref>(state, "Dsc");
}
BENCHMARK(BM_ConstructFilm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructScnrref)->Unit(benchmark::kMillisecond);

// Sizing the buffer stays outside the timed loop, while opening and closing the file count, as a
// hub's constructor does both too.
void BM_Fread(benchmark::State& state, const char* name) {
    const std::string path = DataFolder() + "/" + name;
    std::vector<uint8_t> block(fs::file_size(path));
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(block.data(), 1, block.size(), file));
        std::fclose(file);
    }
}
BENCHMARK_CAPTURE(BM_Fread, film, "ColorData.dat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fread, scnrref, "ColorDataExSrgbD.dat")->Unit(benchmark::kMillisecond);

// A "Profiles" tree of n camera profiles in folders of 50, written once for each n.
const std::string& ProfileTree(int n) {
    static std::map<int, std::string> trees;
    static const fs::path root =
        fs::temp_directory_path() / ("qoro-db-bench-" + std::to_string(::getpid()));
    std::string& tree = trees[n];
    // An empty string marks a tree not yet written. The library may call a benchmark several times
    // to settle its iteration count, so this avoids rewriting the files. References to map
    // elements stay valid when other sizes are inserted.
    if (!tree.empty()) return tree;
    tree = (root / std::to_string(n)).string();
    auto profile = datakit::DefaultInputProfile("Dsc", "ExBT709D");
    for (int i = 0; i < n; ++i) {
        // Makers repeat after 37, but the model number is unique: i = 40 gives Maker3 and Model40.
        // No two profiles share a descriptor, which the database would refuse with 904.
        const std::string maker = "Maker" + std::to_string(i % 37),
                          model = "Model" + std::to_string(i);
        // The same profile object is reused, so only these two tags change from file to file. The
        // sizes include the terminating zero.
        profile->SetTag(QoroTagId("MAKE"), maker.c_str(), uint32_t(maker.size() + 1));
        profile->SetTag(QoroTagId("MODL"), model.c_str(), uint32_t(model.size() + 1));
        const datakit::Bytes bytes = datakit::StoredForm(*profile);
        const fs::path file =
            fs::path(tree) / "Profiles" / std::to_string(i / 50) / (model + ".prf");
        fs::create_directories(file.parent_path());
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    // Constructed after root and therefore destroyed before it, so the path is still valid when
    // the trees of all sizes are deleted at exit.
    static const struct Cleanup {
        ~Cleanup() { fs::remove_all(root); }
    } cleanup;
    return tree;
}

void BM_ProfileDbConstruct(benchmark::State& state) {
    const std::string& tree = ProfileTree(int(state.range(0)));
    for (auto _ : state) {
        CQoroProfileDbImpl db(tree.c_str());
        benchmark::DoNotOptimize(&db);
    }
}
BENCHMARK(BM_ProfileDbConstruct)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// The directory walk is timed along with the reads. The buffer keeps its capacity between files,
// so allocation soon stops mattering.
void BM_ProfileFilesRead(benchmark::State& state) {
    const std::string& tree = ProfileTree(int(state.range(0)));
    std::vector<uint8_t> block;
    for (auto _ : state) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(tree) / "Profiles")) {
            // The recursive walk also yields the numbered subfolders, which are skipped.
            if (!entry.is_regular_file()) continue;
            block.resize(size_t(entry.file_size()));
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            benchmark::DoNotOptimize(std::fread(block.data(), 1, block.size(), file));
            std::fclose(file);
        }
    }
}
// The same sizes as for the construction benchmark, so the results pair up one to one.
BENCHMARK(BM_ProfileFilesRead)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
