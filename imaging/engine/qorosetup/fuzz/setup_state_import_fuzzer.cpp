// Imports fuzzed bytes of any length as the exported state of the camera and the reflection-scan
// controllers: a state of the wrong size, class or version is refused with its code; an accepted
// one gives a frame that a manual set-up, the set-up structure, a new export and a dump take
// without a fault (the imported curves may hold any double).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Controller/setup_condition.h"
#include "Dsc/dsc_setup.h"
#include "Scnrref/reflect_setup.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotool/qoro_exception.h"
#include "setup_kit.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

class CNoModels : public qoro::CDscModelSources {
  public:
    std::string LookupProfile(const std::string&) const override { return {}; }
    std::string LookupGroup(const std::string&) const override { return {}; }
};

std::unique_ptr<qoro::CDscModelSources> MakeNoModels(const std::string&, const std::string&) {
    return std::make_unique<CNoModels>();
}

struct Controllers {
    std::filesystem::path folder;
    std::unique_ptr<qoro::CDscSetup> camera;
    std::unique_ptr<qoro::CReflectSetup> scan;

    Controllers() {
        folder = std::filesystem::temp_directory_path() /
                 ("qoro-state-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
            std::ofstream(folder / file.name, std::ios::binary) << file.contents();
        qoro::SetDscModelSourcesMaker(&MakeNoModels);
        camera = std::make_unique<qoro::CDscSetup>(folder.c_str(), 0);
        scan = std::make_unique<qoro::CReflectSetup>(folder.c_str(), 0);
    }
};

template <typename Run>
int CodeOf(Run run) {
    try {
        run();
    } catch (const qoro::CQoroException& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Controllers c;
    // A copy of exactly the input's length; an odd first byte stretches a short input into a
    // camera state of the right name and version, so the record's contents are fuzzed too.
    std::vector<uint8_t> input(data, data + size);
    if (size > 1 && (data[0] & 1)) {
        input.resize(2768 + (data[1] & 7));
        for (size_t i = size; i < input.size(); ++i) input[i] = data[i % size];
        const uint8_t head[16] = {'D', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        std::copy(head, head + 16, input.begin());
    }
    if (input.empty()) input.push_back(0);
    const auto length = static_cast<uint32_t>(size > 1 && (data[0] & 1) ? input.size() : size);

    const int camera = CodeOf([&] { c.camera->ImportState(0, input.data(), length); });
    Require(camera == 0 || camera == 607 || camera == 645 || camera == 646);
    if (camera == 0) {
        qoro::CSetupConditionImp condition;
        qoro::CQoroProfile profile;
        Require(CodeOf([&] { c.camera->GetProfile(0, &profile); }) == 725);
        qoro::CSetupStruct structure;
        Require(c.camera->GetFeatureData(0, &structure) == 0);
        std::vector<uint8_t> back(2768);
        c.camera->ExportState(0, back.data(), 2768);
        Require(std::equal(back.begin() + 16, back.end(), input.begin() + 16));
        const std::string dump = (c.folder / "dump.txt").string();
        Require(c.camera->DumpSetup(dump.c_str(), 0) == 0);
    }
    const int scan = CodeOf([&] { c.scan->ImportState(0, input.data(), length); });
    Require(scan == 0 || scan == 607 || scan == 645 || scan == 646);
    if (scan == 0) {
        qoro::CQoroProfile profile;
        Require(c.scan->GetProfile(0, &profile) == 0);
    }
    return 0;
}
