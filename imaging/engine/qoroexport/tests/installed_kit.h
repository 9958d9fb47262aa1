// The data folder of an installed station for the road tests: the profile kit and, beside it,
// the set-up data kit's class files under "Setup/<class>/".
#pragma once

#include <filesystem>
#include <fstream>

#include "qorotools/qoro_datakit.h"
#include "setup_kit.h"

namespace qoro::test {

inline void WriteInstalledKit(const std::filesystem::path& folder) {
    datakit::WriteKit(folder.string(), datakit::StationFiles(), true);
    for (const SetupKitFile& file : SetupKitFiles()) {
        if (!file.stationClass) continue;
        const std::filesystem::path path = folder / "Setup" / file.stationClass / file.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << file.contents();
    }
}

}  // namespace qoro::test
