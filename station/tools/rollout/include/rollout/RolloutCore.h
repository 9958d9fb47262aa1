// The pieces behind the installation library's exports, for its tests and fuzz targets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qel/registry/registry.h"

namespace rollout {

// One registry value. Type 1 (REG_SZ) is handled as text, any other as a 32-bit number; a value
// saved with its key also keeps its exact type and bytes.
struct RegValueItem {
    std::string keyPath;
    std::string valueName;
    int32_t type = 1;
    std::string text;
    uint32_t number = 0;
    std::vector<uint8_t> bytes;  // the data as read (key backup only)
};

struct BackupValueRecord {
    RegValueItem source;
    RegValueItem target;
    int32_t found = 0;
};

struct BackupSubkeyRecord {
    std::string keyPath;
    std::vector<RegValueItem> values;
};

struct BackupKeyRecord {
    std::string keyPath;
    std::string second;  // kept, never read
    int32_t number = 0;  // kept, never read
    std::vector<std::unique_ptr<BackupSubkeyRecord>> subkeys;
};

// The registry primitives (the root is always HKEY_LOCAL_MACHINE here).
class CRegistryAccess {
  public:
    static bool ValueExists(HKEY root, const std::string& key, const std::string& name);
    static std::string ReadText(HKEY root, const std::string& key, const std::string& name);
    static uint32_t ReadNumber(HKEY root, const std::string& key, const std::string& name);
    static bool WriteText(HKEY root, const std::string& key, const std::string& name,
                          const std::string& text);
    static bool WriteNumber(HKEY root, const std::string& key, const std::string& name,
                            uint32_t number);
    // Writes the value with the given type and bytes.
    static bool WriteRaw(HKEY root, const std::string& key, const std::string& name, uint32_t type,
                         const std::vector<uint8_t>& bytes);
    // The direct subkeys' names, in index order.
    static std::vector<std::string> Subkeys(HKEY root, const std::string& key);
    // The values of a key with their names, types and bytes, in index order.
    static std::vector<RegValueItem> Values(HKEY root, const std::string& key);
};

class CRegistryBackup {
  public:
    void AddValue(std::string sourceKey, std::string sourceName, std::string targetKey,
                  std::string targetName, int32_t type);
    void AddKey(std::string key, std::string second, int32_t number);
    void GetValues();
    void GetKeys();
    void WriteValues();
    void WriteKeys();

    const std::vector<BackupValueRecord>& values() const { return m_values; }
    const std::vector<std::unique_ptr<BackupKeyRecord>>& keys() const { return m_keys; }

  private:
    std::vector<BackupValueRecord> m_values;
    std::vector<std::unique_ptr<BackupKeyRecord>> m_keys;
};

// The library's one store.
CRegistryBackup& backupStore();

// A key path and a subkey name joined by exactly one "\".
std::string joinKeyPath(std::string_view key, std::string_view name);

// A command line split into arguments by the Windows rules: arguments are separated by blanks
// and tabs; double quotes group (the first argument, the program, takes quotes only); 2n
// backslashes before a quote give n backslashes and the quote acts, 2n+1 give n and a literal
// quote; "" inside quotes is a literal quote; other backslashes stand as they are.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The program of a desktop entry's Exec key (its first word, unquoted by the entry rules), or
// "" when the text is no desktop entry or has no Exec.
std::string desktopEntryProgram(std::string_view entryText);

// The program that OutApp.ini in folder (folder + "OutApp.ini", as given) names.
std::string outAppProgram(const std::string& folder);

// The running-program check with its message; true when one runs.
bool CheckIsRun();
// The strings of the library (1 the message, 2-4 the program names, 5 the caption) in the
// station's language.
std::string RolloutString(int id);

}  // namespace rollout
