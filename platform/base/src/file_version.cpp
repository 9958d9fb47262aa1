/*
 * Reports the version compiled into this library for a regular ELF file that lies in the library
 * folder, the bin folder beside it or the program folder, and none for other files; the file's
 * content is read only for its four-byte ELF mark.
 */
#include "qel/base/file_version.h"

#include <fstream>
#include <system_error>

#include "qel/base/module.h"
#include "qel/base/version.h"

namespace fs = std::filesystem;

namespace qel {
namespace {

bool isElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' &&
           magic[3] == 'F';
}

// Compares the folders themselves, not their spelling, so a linked path matches too. A missing
// folder gives false through ec, not an exception.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

}  // namespace

std::string FileVersion::toString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
           std::to_string(build);
}

FileVersion stationVersion() {
    return {QEL_VERSION_MAJOR, QEL_VERSION_MINOR, QEL_VERSION_PATCH, QEL_VERSION_BUILD};
}

std::optional<FileVersion> fileVersion(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !isElf(file)) return std::nullopt;
    // Made absolute first, because a bare name has an empty parent, which sameFolder refuses.
    const fs::path folder = fs::absolute(file, ec).parent_path();
    const fs::path libs = libraryFolder();
    if (sameFolder(folder, libs) || sameFolder(folder, libs.parent_path() / "bin") ||
        sameFolder(folder, programFolder()))
        return stationVersion();
    return std::nullopt;
}

}  // namespace qel
