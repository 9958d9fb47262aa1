/*
 * Lists the entries of a folder that match a wildcard, for direct callers and for the Win32 find
 * calls, on top of POSIX directory reads. One search reads the whole folder, filters it, reads
 * each entry's metadata and sorts the result. FindFirstFileA hands out the first entry and stores
 * the full list behind a handle, FindNextFileA steps through that list, and FindClose gives the
 * handle up. Later changes to the folder therefore do not show in a running search.
 */
#include "qel/base/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qel/base/errors.h"
#include "qel/base/handle.h"
#include "qel/base/strings.h"

namespace fs = std::filesystem;

namespace qel {
namespace {

// '*' and '?' matching without regard to case, with backtracking to the last '*'.
bool plainMatch(std::string_view p, std::string_view n) {
    // star is the last '*' seen and mark the name position up to which it has swallowed text. On a
    // mismatch the star takes one more character and matching restarts behind it. With "a*c" and
    // "abcc", 'b' fails and moves mark to 2, the first 'c' matches but leaves name over, so mark
    // moves to 3 and the last 'c' ends both.
    size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || asciiLower(p[pi]) == asciiLower(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

int64_t toMs(const struct timespec& ts) {
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool describe(const fs::path& folder, const std::string& name, FileEntry& entry, int64_t& changeMs,
              int64_t& accessMs) {
    const fs::path full = folder / name;
    struct stat st {};
    // stat follows links, so a link is described by its target; the lstat fallback keeps a
    // dangling link in the listing. Both fail when, for example, the entry was deleted after
    // readdir returned it.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) return false;
    entry.name = name;
    entry.attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Only the owner's write bit counts, not whether this process may write the file.
    if (!(st.st_mode & S_IWUSR)) entry.attributes |= FILE_ATTRIBUTE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        entry.attributes |= FILE_ATTRIBUTE_HIDDEN;
    entry.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    entry.lastWriteMs = toMs(st.st_mtim);
    changeMs = toMs(st.st_ctim);
    accessMs = toMs(st.st_atim);
    return true;
}

struct Found {
    FileEntry entry;
    int64_t changeMs = 0;
    int64_t accessMs = 0;
};

// The matching entries of a folder, sorted; false with errno set when it cannot be read.
bool search(const fs::path& folder, std::string_view pattern, bool withDots,
            std::vector<Found>& out) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        const bool dots = name == "." || name == "..";
        // The length limit leaves room for the terminating NUL in cFileName; fill copies the name
        // without checking it again.
        if ((dots && !withDots) || name.size() >= MAX_PATH || !matchesWildcard(pattern, name))
            continue;
        Found f;
        if (describe(folder, name, f.entry, f.changeMs, f.accessMs)) out.push_back(std::move(f));
    }
    ::closedir(dir);
    // Names that differ only in case compare equal in the first step, so the byte order decides
    // between "A.txt" and "a.txt" and the result does not depend on readdir order.
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
        const int c = compareNoCase(a.entry.name, b.entry.name);
        return c != 0 ? c < 0 : a.entry.name < b.entry.name;
    });
    return true;
}

void fill(const Found& f, WIN32_FIND_DATAA& data) {
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = f.entry.attributes;
    data.ftCreationTime = fileTimeFromUnixMs(f.changeMs);
    data.ftLastAccessTime = fileTimeFromUnixMs(f.accessMs);
    data.ftLastWriteTime = fileTimeFromUnixMs(f.entry.lastWriteMs);
    // The 64-bit size is split in two halves: 0x140000000 bytes (5 GiB) gives high 1 and low
    // 0x40000000.
    data.nFileSizeHigh = DWORD(f.entry.size >> 32);
    data.nFileSizeLow = DWORD(f.entry.size & 0xFFFFFFFFu);
    std::memcpy(data.cFileName, f.entry.name.c_str(), f.entry.name.size() + 1);
}

// The state of one search behind a handle. After construction only m_next changes, and m_mutex
// guards it.
class FindSearch : public KernelObject {
  public:
    explicit FindSearch(std::vector<Found> entries) : m_entries(std::move(entries)) {}
    std::mutex m_mutex;
    std::vector<Found> m_entries;
    size_t m_next = 1;  // the first entry went out with FindFirstFileA
};

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    // A final ".*" also accepts names without an extension: "read.*" matches "read.txt" by the
    // first test and "read" by the second, and "*.*" matches every name.
    if (pattern.size() >= 2 && pattern.ends_with(".*")) {
        return plainMatch(pattern, name) || plainMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    // A final dot asks for names that contain no dot: "*." matches "Makefile" but not "a.txt".
    if (pattern.ends_with('.')) {
        while (pattern.ends_with('.')) pattern.remove_suffix(1);
        return name.find('.') == std::string_view::npos && plainMatch(pattern, name);
    }
    return plainMatch(pattern, name);
}

std::vector<FileEntry> listFiles(const fs::path& folder, std::string_view pattern) {
    std::vector<Found> found;
    // A folder that cannot be read gives an empty list, the same as one without matches.
    search(folder, pattern, false, found);
    std::vector<FileEntry> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.entry));
    return out;
}

}  // namespace qel

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    using namespace qel;
    if (!pattern || !data || !*pattern) {
        SetLastError(pattern && data ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view text(pattern);
    // The folder part keeps its slash, so "/x*" searches "/"; cut before the slash it would be
    // empty, which search takes as the current folder.
    const size_t slash = text.rfind('/');
    const fs::path folder = slash == std::string_view::npos
                                ? fs::path(".")
                                : fs::path(std::string(text.substr(0, slash + 1)));
    const std::string_view namePattern =
        slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (namePattern.empty()) {  // "folder/": Windows finds nothing to list
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Found> found;
    if (!search(folder, namePattern, true, found)) {
        // These errors concern the folder itself; a readable folder without a match reports
        // ERROR_FILE_NOT_FOUND below.
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Must come before the list is moved into the FindSearch.
    fill(found.front(), *data);
    SetLastError(ERROR_SUCCESS);
    return registerHandle(std::make_shared<FindSearch>(std::move(found)));
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
    auto object = qel::lookupHandleAs<qel::FindSearch>(search);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Two threads sharing a handle each get a different entry, as test and increment happen under
    // one lock.
    std::lock_guard lock(object->m_mutex);
    if (object->m_next >= object->m_entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    qel::fill(object->m_entries[object->m_next++], *data);
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    if (!qel::lookupHandleAs<qel::FindSearch>(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(search);
}
