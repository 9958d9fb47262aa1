// Paths that callers hand in: native, with a "\" read as "/".
#pragma once

#include <filesystem>
#include <string>

#include "sdk_log.h"

namespace pressgate {

inline std::filesystem::path NativePath(const char* path) {
    std::string s(path ? path : "");
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// An absolute path as given; any other path relative to the calling program's folder.
inline std::filesystem::path ResolveProgramPath(const char* path) {
    const std::filesystem::path p = NativePath(path);
    return p.is_absolute() ? p : ProgramFolder() / p;
}

}  // namespace pressgate
