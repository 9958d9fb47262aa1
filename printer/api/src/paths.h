// Paths that callers hand in, in the station's one native form (qel::nativePath).
#pragma once

#include <filesystem>
#include <string>

#include "qel/base/station_root.h"
#include "sdk_log.h"

namespace pressgate {

inline std::filesystem::path NativePath(const char* path) {
    return qel::nativePath(path);
}

// An absolute path as given; any other path relative to the calling program's folder.
inline std::filesystem::path ResolveProgramPath(const char* path) {
    const std::filesystem::path p = NativePath(path);
    return p.is_absolute() ? p : ProgramFolder() / p;
}

}  // namespace pressgate
