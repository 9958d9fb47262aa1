/*
 * Works out the folders of the station from environment variables and maps Windows-style paths to
 * places below the station root. The root is read afresh on each request, so a change through
 * setStationRootVariable shows in the next call. One mutex guards the environment access here, and
 * rootPath takes it itself, so it must not be called with the lock held. The folder functions
 * create what they return, while nativePath only computes a path.
 */
#include "qel/base/station_root.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace qel {
namespace {

std::filesystem::path ensured(std::filesystem::path dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // failures surface at the caller's file call
    return dir;
}

// getenv and setenv are not safe against each other across threads. The lock protects only code
// that takes it, so setenv calls elsewhere are not covered.
std::mutex& rootVariableLock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path rootPath() {
    std::lock_guard<std::mutex> hold(rootVariableLock());
    const char* env = std::getenv("QEL_STATION_ROOT");
    // Copied into a path while the lock is held, because a later setenv may invalidate the pointer
    // from getenv. An unset and an empty variable both give the default root.
    return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(kDefaultStationRoot);
}

}  // namespace

// A null value removes the variable, which brings back the default root.
void setStationRootVariable(const char* value) {
    std::lock_guard<std::mutex> hold(rootVariableLock());
    if (value)
        ::setenv("QEL_STATION_ROOT", value, 1);
    else
        ::unsetenv("QEL_STATION_ROOT");
}

std::filesystem::path stationRoot() {
    return ensured(rootPath());
}

std::filesystem::path windowsDir() {
    return ensured(rootPath() / "windows");
}

std::filesystem::path systemDir() {
    return ensured(rootPath() / "windows" / "system32");
}

std::filesystem::path programDir(std::string_view program) {
    return ensured(rootPath() / std::filesystem::path(program));
}

// The run variable wins when it is not empty. Otherwise the default root has its own runtime
// folder, and another root gets "run" below itself.
std::filesystem::path runtimeFolderFor(const std::filesystem::path& root, const char* runVariable) {
    if (runVariable && *runVariable) return runVariable;
    std::filesystem::path normal = root.lexically_normal();
    // Normalizing keeps a trailing slash, and "/a/b/" would not compare equal to "/a/b". Taking
    // the parent of such a path only drops the slash.
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    if (normal == std::filesystem::path(kDefaultStationRoot)) return kDefaultRuntimeFolder;
    return root / "run";
}

std::filesystem::path runDir() {
    // Read before the block below, since rootPath locks the same non-recursive mutex.
    const std::filesystem::path root = rootPath();
    std::string run;
    {
        std::lock_guard<std::mutex> hold(rootVariableLock());
        const char* env = std::getenv("QEL_STATION_RUN");
        if (env) run = env;
    }
    return ensured(runtimeFolderFor(root, run.c_str()));
}

// Drive C stands for the station root and other drives for a folder below it: "C:\data\a.txt"
// becomes root/data/a.txt, and "d:\x" becomes root/D:/x. A path without a drive letter only has
// its backslashes turned and is not placed below the root.
std::filesystem::path nativePath(std::string_view designPath) {
    std::string text(designPath);
    for (char& c : text)
        if (c == '\\') c = '/';
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!drive) return text;
    // Clearing bit 0x20 turns a lower-case ASCII letter into upper case, so "c:" and "C:" lead to
    // the same place.
    const char letter = static_cast<char>(text[0] & ~0x20);
    // Skips the slashes after the drive. If they stayed, the rest would be an absolute path, and
    // appending it would replace the root.
    const size_t rest = text.find_first_not_of('/', 2);
    std::filesystem::path p = rootPath();
    // The braces build a string of two characters; parentheses would select the constructor that
    // takes a count and a character.
    if (letter != 'C') p /= std::string{letter, ':'};
    if (rest != std::string::npos) p /= text.substr(rest);
    return p;
}

std::filesystem::path nativePath(const char* designPath) {
    return nativePath(std::string_view(designPath ? designPath : ""));
}

}  // namespace qel

namespace {

// Two kinds of result: the length without the terminator when the text was copied, or the needed
// size with it when it was not. "/srv" with size 5 is copied and gives 4; with size 4 nothing is
// written and the result is 5.
UINT copyFolder(const std::filesystem::path& folder, char* buffer, UINT size) {
    const std::string text = folder.string();
    if (!buffer || text.size() >= size) return UINT(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return UINT(text.size());
}

}  // namespace

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
    return copyFolder(qel::windowsDir(), buffer, size);
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
    return copyFolder(qel::systemDir(), buffer, size);
}
