// INI (profile) files with the Windows rules.
//
// A file is lines of "[section]" headers, "key=value" entries, ";" comment lines and blank lines;
// CRLF, LF and lone CR line ends are all read, a UTF-8 byte-order mark at the start is skipped, and
// a last line without line end counts. Lines before the first header belong to no section. Section
// and key names match without regard to ASCII case, with the spaces around them ignored; when a
// section appears twice, the first one is used. Values lose their surrounding spaces and, when the
// whole remaining value is enclosed in a pair of double or single quotes, the quotes. Nothing else
// is special: a ";" after a value belongs to the value. Bytes that are not text (NUL, control
// characters, invalid UTF-8) are read as they stand and never make a call fail; a NUL inside a
// value ends it for the callers' buffers.
//
// A file name without a folder ("win.ini") names a file in the Windows folder of the station
// root. When the named file does not exist, a file of the same name in another letter case is
// used (the design matches these names without regard to case).
//
// Writing keeps every other line byte for byte, with comments and order: a changed value replaces
// its line in place as "key=value" (the key keeps its spelling in the file), a new key is added
// after the last entry of its section, a new section is appended at the end of the file; a
// missing file is created (its folder must exist). The file keeps its line-end style (new files
// use CRLF, as the station's Windows files did). Each write replaces the file atomically (a
// temporary file ".<name>.qel-tmp" in the same folder renamed over it) under an exclusive lock on
// the folder, so readers never see half a file and concurrent writers of any process do not lose
// each other's changes; a temporary file left by a writer that was killed is removed by the next
// write of that file.
//
// Buffer rules of the readers: the result is copied NUL-terminated; when it does not fit, a
// single string is cut to size - 1 characters and size - 1 is returned, a list (several strings
// each ended by a NUL, the whole ended by a second NUL) is cut so that it still ends in two NULs
// and size - 2 is returned. A NULL buffer or a size 0 returns 0 and copies nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/types.h"

// The value of section/key, or the default (NULL: "", trailing spaces dropped) when the file,
// the section or the key is missing (GetLastError ERROR_FILE_NOT_FOUND for a missing file).
// A NULL section lists the file's section names, a NULL key the section's key names, as lists.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName);

// The value as an integer: optional spaces, an optional sign and the leading decimal digits
// ("12abc" -> 12, "-3" -> (UINT)-3, "abc" -> 0); the default when the key is missing or its
// value empty.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// Sets section/key to value. A NULL value deletes the key; a NULL key deletes the section with
// every line up to the next section. FALSE with GetLastError when the file cannot be written
// (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...) or section is NULL (ERROR_INVALID_PARAMETER);
// deleting what is not there succeeds without touching the file.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

// The entries of a section as a list of "key=value" strings (names and values trimmed, quotes
// kept, comments and blank lines left out); a line without "=" comes as it stands (trimmed). A NULL
// section gives 0 and an empty list with ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName);

// Replaces the entries of a section (its "key=value" lines and lines without "=") by a list of
// strings (ended by an empty string); comments and blank lines stay. The section is created when
// missing. A NULL list deletes the section.
BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR entries, LPCSTR fileName);

namespace qel {

// The same rules for C++ callers.
std::optional<std::string> readIniString(const std::filesystem::path& file,
                                         std::string_view section, std::string_view key);
std::vector<std::string> readIniSections(const std::filesystem::path& file);
std::vector<std::string> readIniKeys(const std::filesystem::path& file, std::string_view section);
// Writes (value) or deletes (nullopt) a key; false with GetLastError set on failure.
bool writeIniString(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::optional<std::string_view> value);

}  // namespace qel
