/*
 * Turns a file path into a mutex name and takes or frees such a mutex, so that programs working on
 * the same file can take turns. The handle returned by a successful acquire is owned by the caller
 * and must go back to the release function.
 */
#include "pressdeck/file_lock.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qel/sync/sync.h"

namespace pressdeck {

std::string FileLockName(const std::string& path) {
    // Both slash styles must give one name, or two users of the same file would lock different
    // mutexes.
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(p, ec);
    if (ec) canonical = std::filesystem::absolute(p, ec).lexically_normal();
    const std::string text = canonical.string();
    // FNV-1a hash: the name has a fixed length and no path separators, however long the path is.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "PM_FILE_%016llX", static_cast<unsigned long long>(h));
    return buf;
}

HANDLE AcquireNamedMutex(const std::string& name) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, name.c_str());
    if (!mutex) return nullptr;
    const DWORD rc = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex had an owner that ended without releasing it; the wait still grants
    // ownership, so it counts as acquired.
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

void ReleaseNamedMutex(HANDLE mutex) {
    if (!mutex) return;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace pressdeck
