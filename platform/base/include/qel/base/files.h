// File operations with the Windows results.
//
// Paths are native UTF-8 paths. Every call returns what its Windows namesake returns and sets
// GetLastError on failure: ERROR_FILE_NOT_FOUND (no such file), ERROR_PATH_NOT_FOUND (its folder
// is missing), ERROR_ACCESS_DENIED (no permission, read-only target, a folder where a file is
// wanted), ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS, ERROR_DIR_NOT_EMPTY, ERROR_INVALID_PARAMETER
// (NULL or empty path), ERROR_FILENAME_EXCED_RANGE (name too long). None of them throws.
//
// Attributes map to Linux as follows: FILE_ATTRIBUTE_DIRECTORY for folders; READONLY when the
// owner has no write permission; HIDDEN for names starting with "." (other than "." and "..");
// ARCHIVE for every other file; NORMAL alone is never reported. SetFileAttributesA honours only
// READONLY (clearing or setting the write permission bits); the others are accepted and ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "qel/base/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001u;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002u;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008u;

DWORD GetFileAttributesA(LPCSTR path);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// Fails with ERROR_ACCESS_DENIED for a read-only file (as Windows) or a folder.
BOOL DeleteFileA(LPCSTR path);
// Moves or renames a file or folder. Fails with ERROR_ALREADY_EXISTS when the target exists;
// MoveFileExA with MOVEFILE_REPLACE_EXISTING replaces a target file (atomically on one file
// system); across file systems a file is copied and the source deleted (MOVEFILE_COPY_ALLOWED
// is implied, as a file the station moves must arrive).
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// Copies a file with its permission bits; with failIfExists an existing target fails with
// ERROR_FILE_EXISTS; without it the target is replaced unless it is read-only
// (ERROR_ACCESS_DENIED).
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
// Creates one folder (its parent must exist: else ERROR_PATH_NOT_FOUND); an existing one fails
// with ERROR_ALREADY_EXISTS. The security argument is ignored.
BOOL CreateDirectoryA(LPCSTR path, void* security);
// Removes an empty folder.
BOOL RemoveDirectoryA(LPCSTR path);

namespace qel {

// FILETIME <-> UTC ms since 1970.
FILETIME fileTimeFromUnixMs(int64_t unixMs);
int64_t unixMsFromFileTime(const FILETIME& ft);

// Appends data to the end of a file, creating it (mode 0666 less the umask) when missing; its
// folder must exist. The data go in one append, so that lines that several processes append
// are never interleaved inside one line. False with GetLastError on failure (a folder where the
// file should be: ERROR_ACCESS_DENIED).
bool appendToFile(const std::filesystem::path& file, std::string_view data);

// The step at which readWholeFile failed.
enum class FileReadStep { open, read, close };

// The whole content of a file, read to its end. Nothing, with GetLastError set and the failed
// step in *failedStep (when given), when the file cannot be opened, a read fails (a folder fails
// here, with ERROR_ACCESS_DENIED), the content passes maxBytes (ERROR_NOT_ENOUGH_MEMORY) or the
// file cannot be closed. Byte is std::uint8_t or char.
template <typename Byte = std::uint8_t>
std::optional<std::vector<Byte>> readWholeFile(
    const std::filesystem::path& file, uint64_t maxBytes = std::numeric_limits<uint64_t>::max(),
    FileReadStep* failedStep = nullptr);
extern template std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path&,
                                                                       uint64_t, FileReadStep*);
extern template std::optional<std::vector<char>> readWholeFile(const std::filesystem::path&,
                                                               uint64_t, FileReadStep*);

// The size of a file in bytes, or nothing (with GetLastError set) when it cannot be examined.
std::optional<uint64_t> fileSize(const std::filesystem::path& file);

// The path with its last component matched without regard to case: the path itself when it
// exists, else the one entry of its folder whose name equals it ignoring ASCII case (the first in
// name order when there are several), else the path unchanged.
std::filesystem::path findNoCase(const std::filesystem::path& path);
}  // namespace qel
