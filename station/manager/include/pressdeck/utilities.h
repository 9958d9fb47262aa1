// Registry, string and file helpers that the whole print manager uses.
//
// Every registry call opens and closes its key itself; no handle lives beyond a call. Numbers may
// be stored as a DWORD or as decimal text, texts as a string or a DWORD (read as its decimal
// text); a missing key or value reads as 0 or the empty text. None of these calls throws.
#pragma once

#include <string>

#include "qel/base/types.h"
#include "qel/registry/registry.h"

namespace pressdeck {

// The print manager's registry root under HKEY_LOCAL_MACHINE.
inline constexpr const char* kRegRoot = "SOFTWARE\\KESTOVAN\\Pressdeck";

// Texts longer than this (the design's 260-byte buffer, less its terminator) are cut.
inline constexpr size_t kRegTextMax = 259;

class CRegistryAccess {
  public:
    virtual ~CRegistryAccess() = default;

    // A REG_DWORD as "%d", any other value as its text up to the first zero; "" when missing.
    std::string GetRegString(HKEY root, const std::string& subKey, const std::string& name) const;
    // A REG_DWORD as is, any other value parsed as an unsigned decimal number; 0 when missing.
    DWORD GetRegDword(HKEY root, const std::string& subKey, const std::string& name) const;
    // Create the key when missing and write a REG_SZ (with its zero) or a REG_DWORD.
    bool SetRegString(HKEY root, const std::string& subKey, const std::string& name,
                      const std::string& value) const;
    bool SetRegDword(HKEY root, const std::string& subKey, const std::string& name,
                     DWORD value) const;
    bool IsRegKeyPresent(HKEY root, const std::string& subKey) const;
    // The value exists and fits 260 bytes (a longer one counts as absent).
    bool IsRegValuePresent(HKEY root, const std::string& subKey, const std::string& name) const;
    // Splits "HKEY_LOCAL_MACHINE/SOFTWARE\X" (first "/", else first "\") into root and subkey,
    // both trimmed; the root name must be one of the five full names (any case). NULL otherwise.
    static HKEY ParseRootKey(const std::string& path, std::string* subKey);
};

// The function forms of the same readers and writers.
bool RegKeyExists(HKEY root, const std::string& subKey);
bool RegValueExistsAt(HKEY root, const std::string& subKey, const std::string& name);
std::string ReadRegTextAt(HKEY root, const std::string& subKey, const std::string& name);
DWORD ReadRegNumberAt(HKEY root, const std::string& subKey, const std::string& name);
bool WriteRegText(HKEY root, const std::string& subKey, const std::string& name,
                  const std::string& value);
bool WriteRegNumber(HKEY root, const std::string& subKey, const std::string& name, DWORD value);
inline HKEY SplitRegistryPath(const std::string& path, std::string* subKey) {
    return CRegistryAccess::ParseRootKey(path, subKey);
}

// The print manager's keys: kRegRoot with an optional subkey appended ("" gives the root).
std::string PmKey(const std::string& subKey = "");

// True when the file opens for reading while nobody else writes it: a file still being copied
// into a print folder is not ready. False for a missing or unreadable file. One look, seeing only
// the writers a read lease sees (the station user's own files); the print folder watch judges
// files of every writer over its scans (qel::WriteSettle).
bool IsFileReady(const std::string& path);

// The folder of the running program's file, with a trailing "/".
std::string GetModuleFolder();
inline std::string GetModuleFolderPath() {
    return GetModuleFolder();
}

}  // namespace pressdeck
