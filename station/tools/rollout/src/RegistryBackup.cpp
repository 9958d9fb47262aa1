/*
 * Copies values of HKEY_LOCAL_MACHINE into memory and writes them back later. The access functions
 * open the key anew for each call through a small handle owner, and turn a key that does not open
 * into false, empty text, 0 or an empty list. The store on top keeps two lists: single values,
 * converted to text or a number and written to a target of their own, and keys, kept byte for byte
 * and written back where they were. Entries are added first, then read, then written.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/registry/registry.h"
#include "rollout/RolloutCore.h"

namespace rollout {

namespace {

// The fixed read buffer of the value list's reads.
constexpr DWORD kReadBuffer = 260;

// Owns one opened key for the length of a scope. A failed open leaves a null handle instead of an
// error, so users test get() before they pass it on.
class Key {
  public:
    // With create set, a missing key is made; without it the key is opened for reading only, so a
    // lookup never leaves a new key behind.
    Key(HKEY root, const std::string& path, bool create) {
        const LONG r = create ? RegCreateKeyA(root, path.c_str(), &m_key)
                              : RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &m_key);
        if (r != ERROR_SUCCESS) m_key = nullptr;
    }
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

// Reads a value into the fixed buffer; false when the key or value is missing or too large.
bool readFixed(HKEY root, const std::string& key, const std::string& name, DWORD* type,
               char (&data)[kReadBuffer + 1], DWORD* size) {
    Key k(root, key, false);
    if (!k.get()) return false;
    *size = kReadBuffer;
    // The array has one byte more than the size given to the query, so a value stored without a
    // terminator, even one of 260 bytes, still ends in a zero and can be read as a C string.
    std::fill(std::begin(data), std::end(data), 0);
    return RegQueryValueExA(k.get(), name.c_str(), nullptr, type, reinterpret_cast<LPBYTE>(data),
                            size) == ERROR_SUCCESS;
}

uint32_t dwordOf(const char* data) {
    uint32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// Prints as signed: 4294967295 becomes "-1", which strtoul in ReadNumber turns back into
// 4294967295. The longest result, "-2147483648", takes 12 of the 16 bytes with its terminator.
std::string decimal(uint32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(number));
    return buf;
}

// A value as the value list takes it: type 1 as text, any other as a number.
void takeAs(int32_t type, HKEY root, RegValueItem& item) {
    if (type == REG_SZ) {
        item.text = CRegistryAccess::ReadText(root, item.keyPath, item.valueName);
    } else {
        item.number = CRegistryAccess::ReadNumber(root, item.keyPath, item.valueName);
        item.text = decimal(item.number);
    }
}

}  // namespace

// Trailing backslashes of the key are dropped first, so "S\A" and "S\A\" both give "S\A\B" for the
// name "B".
std::string joinKeyPath(std::string_view key, std::string_view name) {
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return std::string(key) + "\\" + std::string(name);
}

// Goes through the fixed buffer, so a value of more than 260 bytes counts as absent and GetValues
// skips it.
bool CRegistryAccess::ValueExists(HKEY root, const std::string& key, const std::string& name) {
    char data[kReadBuffer + 1];
    DWORD type = 0, size = 0;
    return readFixed(root, key, name, &type, data, &size);
}

std::string CRegistryAccess::ReadText(HKEY root, const std::string& key, const std::string& name) {
    char data[kReadBuffer + 1];
    DWORD type = 0, size = 0;
    if (!readFixed(root, key, name, &type, data, &size)) return "";
    if (type == REG_DWORD && size == sizeof(uint32_t)) return decimal(dwordOf(data));
    return std::string(data);
}

// Text is parsed as decimal up to the first character that does not fit: "12abc" gives 12, and
// "abc" gives 0, the same as a missing value.
uint32_t CRegistryAccess::ReadNumber(HKEY root, const std::string& key, const std::string& name) {
    char data[kReadBuffer + 1];
    DWORD type = 0, size = 0;
    if (!readFixed(root, key, name, &type, data, &size)) return 0;
    if (type == REG_DWORD && size == sizeof(uint32_t)) return dwordOf(data);
    return static_cast<uint32_t>(std::strtoul(data, nullptr, 10));
}

bool CRegistryAccess::WriteText(HKEY root, const std::string& key, const std::string& name,
                                const std::string& text) {
    Key k(root, key, true);
    return k.get() && RegSetValueExA(k.get(), name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool CRegistryAccess::WriteNumber(HKEY root, const std::string& key, const std::string& name,
                                  uint32_t number) {
    Key k(root, key, true);
    return k.get() &&
           RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
}

bool CRegistryAccess::WriteRaw(HKEY root, const std::string& key, const std::string& name,
                               uint32_t type, const std::vector<uint8_t>& bytes) {
    Key k(root, key, true);
    return k.get() && RegSetValueExA(k.get(), name.c_str(), 0, type, bytes.data(),
                                     static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

std::vector<std::string> CRegistryAccess::Subkeys(HKEY root, const std::string& key) {
    std::vector<std::string> names;
    Key k(root, key, false);
    if (!k.get()) return names;
    for (DWORD i = 0;; ++i) {
        char name[260];
        // Set anew on each pass, because the call replaces it with the length of the name found,
        // without the terminator; that length then builds the string.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

std::vector<RegValueItem> CRegistryAccess::Values(HKEY root, const std::string& key) {
    std::vector<RegValueItem> items;
    Key k(root, key, false);
    if (!k.get()) return items;
    // Sizes both buffers by the longest entry, so values beyond the 260 bytes of the fixed reads
    // are kept whole. The name length excludes the terminator, hence the extra byte below.
    DWORD longestName = 0, longestData = 0;
    if (RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        longestName = longestData = 260;
    for (DWORD i = 0;; ++i) {
        std::string name(longestName + 1, '\0');
        std::vector<uint8_t> data(longestData + 1);
        DWORD nameSize = longestName + 1, dataSize = longestData + 1, type = 0;
        LONG r = RegEnumValueA(k.get(), i, name.data(), &nameSize, nullptr, &type, data.data(),
                               &dataSize);
        if (r == ERROR_MORE_DATA) {  // grew meanwhile: ask for its own sizes
            name.assign(nameSize + 1, '\0');
            data.assign(dataSize + 1, 0);
            nameSize += 1, dataSize += 1;
            r = RegEnumValueA(k.get(), i, name.data(), &nameSize, nullptr, &type, data.data(),
                              &dataSize);
        }
        if (r != ERROR_SUCCESS) break;
        RegValueItem item;
        item.keyPath = key;
        item.valueName.assign(name.data(), nameSize);
        item.type = static_cast<int32_t>(type);
        item.bytes.assign(data.begin(), data.begin() + dataSize);
        // A second read by name, through the fixed buffer: a longer REG_SZ gets empty text here,
        // while the bytes above stay complete.
        takeAs(item.type, root, item);
        items.push_back(std::move(item));
    }
    return items;
}

void CRegistryBackup::AddValue(std::string sourceKey, std::string sourceName, std::string targetKey,
                               std::string targetName, int32_t type) {
    BackupValueRecord r;
    r.source.keyPath = std::move(sourceKey);
    r.source.valueName = std::move(sourceName);
    r.source.type = type;
    r.target.keyPath = std::move(targetKey);
    r.target.valueName = std::move(targetName);
    r.target.type = type;
    m_values.push_back(std::move(r));
}

void CRegistryBackup::AddKey(std::string key, std::string second, int32_t number) {
    auto r = std::make_unique<BackupKeyRecord>();
    r->keyPath = std::move(key);
    r->second = std::move(second);
    r->number = number;
    m_keys.push_back(std::move(r));
}

// Running it again refreshes each record: a value that has gone since gets found 0, and
// WriteValues then leaves its target alone.
void CRegistryBackup::GetValues() {
    for (BackupValueRecord& r : m_values) {
        if (!CRegistryAccess::ValueExists(HKEY_LOCAL_MACHINE, r.source.keyPath,
                                          r.source.valueName)) {
            r.found = 0;
            continue;
        }
        takeAs(r.source.type, HKEY_LOCAL_MACHINE, r.source);
        r.found = 1;
    }
}

// Each call appends one record per direct subkey and, last, one for the key itself; deeper levels
// are not visited. A key with subkeys One and Two adds three records.
void CRegistryBackup::GetKeys() {
    for (auto& key : m_keys) {
        const size_t first = key->subkeys.size();
        for (const std::string& name : CRegistryAccess::Subkeys(HKEY_LOCAL_MACHINE, key->keyPath)) {
            auto sub = std::make_unique<BackupSubkeyRecord>();
            sub->keyPath = joinKeyPath(key->keyPath, name);
            key->subkeys.push_back(std::move(sub));
        }
        auto self = std::make_unique<BackupSubkeyRecord>();
        self->keyPath = key->keyPath;
        key->subkeys.push_back(std::move(self));
        // Only the records of this call read their values: an earlier call's keep theirs.
        for (size_t i = first; i < key->subkeys.size(); ++i)
            key->subkeys[i]->values =
                CRegistryAccess::Values(HKEY_LOCAL_MACHINE, key->subkeys[i]->keyPath);
    }
}

void CRegistryBackup::WriteValues() {
    for (const BackupValueRecord& r : m_values) {
        if (r.found != 1) continue;
        if (r.target.type == REG_SZ)
            CRegistryAccess::WriteText(HKEY_LOCAL_MACHINE, r.target.keyPath, r.target.valueName,
                                       r.source.text);
        else
            CRegistryAccess::WriteNumber(HKEY_LOCAL_MACHINE, r.target.keyPath, r.target.valueName,
                                         r.source.number);
    }
}

// Each item goes back to the key it was read from, which is created again if it was deleted. A
// failed write does not stop the rest.
void CRegistryBackup::WriteKeys() {
    for (const auto& key : m_keys)
        for (const auto& sub : key->subkeys)
            for (const RegValueItem& item : sub->values)
                CRegistryAccess::WriteRaw(HKEY_LOCAL_MACHINE, item.keyPath, item.valueName,
                                          static_cast<uint32_t>(item.type), item.bytes);
}

// Built on the first call and shared by later ones, so entries added through one call are there
// for the next.
CRegistryBackup& backupStore() {
    static CRegistryBackup store;
    return store;
}

}  // namespace rollout
