// Folder listing with wildcards, as the Windows directory search does it.
//
// A pattern is a folder path followed by one name pattern ("/data/in/*.*", "/x/KRVSDKLog_*.txt").
// The name pattern matches without regard to ASCII case: '*' matches any run of characters
// (none included), '?' exactly one character. Two Windows rules are kept: a pattern ending in
// ".*" also matches names that have no dot there ("*.*" matches every name, "abc.*" matches
// "abc"), and a pattern ending in "." matches only names without a dot ("*." lists the names
// without extension). A name pattern without wildcards names one entry (found without regard to
// case).
//
// FindFirstFileA lists "." and ".." too when the pattern matches them (so "*.*" and "*" list them
// first), as callers written for Windows pass over them themselves; qel::listFiles never lists
// them. Entries come in name order without regard to case, stable across runs. Names longer than
// MAX_PATH - 1 bytes do not fit the record and are left out.
//
// The record: attributes as GetFileAttributesA gives them, the times (creation time is the
// status-change time, the closest Linux keeps), the size split in two DWORDs, the name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/files.h"
#include "qel/base/types.h"

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

// Starts a search; the record receives the first entry. INVALID_HANDLE_VALUE on failure:
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing,
// ERROR_INVALID_PARAMETER for NULL arguments, ERROR_ACCESS_DENIED for an unreadable folder.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
// The next entry, or FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

namespace qel {

// Whether a name matches a name pattern by the rules above.
bool matchesWildcard(std::string_view pattern, std::string_view name);

struct FileEntry {
    std::string name;
    DWORD attributes = 0;
    uint64_t size = 0;
    int64_t lastWriteMs = 0;  // UTC ms since 1970
    bool isDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// The entries of folder whose names match pattern, in name order, without "." and "..". An
// unreadable or missing folder gives an empty list.
std::vector<FileEntry> listFiles(const std::filesystem::path& folder, std::string_view pattern);

}  // namespace qel
