// File versions of the station's own modules.
//
// Every program and library of the station carries the one version of the build (the project
// version, four parts "major.minor.patch.build", fixed at configure time in qel/base/version.h).
// A file counts as one of the station's modules when it is an ELF file lying in the station's
// library folder, in the bin folder beside it, or in the running program's folder; any other file
// (missing, not ELF, elsewhere) has no version, as a Windows file without a version block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qel/base/types.h"

namespace qel {

struct FileVersion {
    WORD major = 0;
    WORD minor = 0;
    WORD patch = 0;
    WORD build = 0;

    // "%d.%d.%d.%d"
    std::string toString() const;
    bool operator==(const FileVersion&) const = default;
};

// The version of this build.
FileVersion stationVersion();

// The version of a file (file version and product version are the same for our modules), or
// nothing when the file is not one of the station's modules.
std::optional<FileVersion> fileVersion(const std::filesystem::path& file);

}  // namespace qel
