/*
 * Keeps the program's settings and each printer's lookup-table values in the registry, and each
 * printer's sharpness in a parameter file. CRegKeyPath opens a key path level by level and holds
 * the handles until it is closed or reopened. The functions below open it for a single task and
 * fall back to empty or zero values when something cannot be read. Serial numbers become part of
 * key paths and file names, so they are checked before use.
 */
#include "curvewright/settings.h"

#include <cstdio>
#include <cstring>

#include "qel/base/ini.h"

namespace curvewright {

namespace {

constexpr const char* kRootNames[] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG",   "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
    "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA",
};

// Keeps empty parts and returns at least one part even for an empty path, so parts[0] in Open
// exists. For example, "A\\B\\" gives "A", "B" and an empty string.
std::vector<std::string> splitAtBackslash(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = path.find('\\', start);
        parts.push_back(
            path.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string readSettingString(const char* name) {
    CRegKeyPath key;
    char buffer[1024] = {};
    if (!key.Open(kSettingsKey) || !key.ReadString(name, buffer, sizeof buffer)) return {};
    return buffer;
}

// Returns true when the serial number must not be used, after a note on stderr; callers then stop.
bool refuseUnsafe(const std::string& serial, const char* what) {
    if (IsSafeSerial(serial)) return false;
    std::fprintf(stderr,
                 "curvewright: the printer's serial number \"%s\" is not letters, digits and "
                 "\"-\" only; its %s is not used.\n",
                 serial.c_str(), what);
    return true;
}

}  // namespace

// Walks down from the root and creates levels that do not exist, so opening a key for reading can
// also add it. Fails for an unlisted root, for a root without a subkey and for a path of 1024
// characters or more. After a failure no handle is left open.
bool CRegKeyPath::Open(const std::string& path) {
    Close();
    if (path.size() >= 1024) return false;
    const std::vector<std::string> parts = splitAtBackslash(path);
    bool known = false;
    for (const char* r : kRootNames) known |= parts[0] == r;
    HKEY parent = known ? qel::registryRootByName(parts[0]) : nullptr;
    if (!parent) return false;
    for (size_t i = 1; i < parts.size(); ++i) {
        HKEY next = nullptr;
        if (RegCreateKeyExA(parent, parts[i].c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &next,
                            nullptr) != ERROR_SUCCESS) {
            Close();
            return false;
        }
        // Root handles are not put in the chain, so Close releases just the keys opened here.
        m_chain.push_back(next);
        parent = next;
    }
    if (m_chain.empty()) return false;
    m_path = path;
    return true;
}

void CRegKeyPath::Close() {
    // Closes from the deepest key upwards, the reverse of the order of opening.
    while (!m_chain.empty()) {
        RegCloseKey(m_chain.back());
        m_chain.pop_back();
    }
}

// Writes to *value only on success, so a caller's preset default survives a missing value or one
// of another type.
bool CRegKeyPath::ReadDword(const char* name, DWORD* value) const {
    if (!isOpen()) return false;
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    if (RegQueryValueExA(m_chain.back(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&v),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    *value = v;
    return true;
}

bool CRegKeyPath::ReadString(const char* name, char* buffer, DWORD size) const {
    if (!isOpen() || size == 0) return false;
    DWORD type = 0, got = size;
    if (RegQueryValueExA(m_chain.back(), name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                         &got) != ERROR_SUCCESS)
        return false;
    // Registry strings may be stored without a terminator, so one is always set. With a size of 8,
    // 3 bytes read put it at index 3, and a full 8 bytes put it over the last one, at index 7.
    buffer[got < size ? got : size - 1] = '\0';
    return true;
}

bool CRegKeyPath::WriteDword(const char* name, DWORD value) const {
    return isOpen() &&
           RegSetValueExA(m_chain.back(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool CRegKeyPath::WriteString(const char* name, const std::string& value) const {
    return isOpen() && RegSetValueExA(m_chain.back(), name, 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(value.c_str()),
                                      DWORD(value.size() + 1)) == ERROR_SUCCESS;
}

// Accepts plain ASCII letters, digits and "-" and refuses an empty string. A backslash would add
// levels to the key path in PrinterKeyPath, and separators or dots could lead ParameterFilePath to
// another folder.
bool IsSafeSerial(const std::string& serial) {
    if (serial.empty()) return false;
    for (char ch : serial) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                        (ch >= '0' && ch <= '9') || ch == '-';
        if (!ok) return false;
    }
    return true;
}

// Strips slashes of both kinds from the end before adding one, so "lut//" and "lut" both give
// "lut/". An empty folder becomes "/".
std::string WithOneTrailingSeparator(std::string folder) {
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder + "/";
}

void EnsureSettingsDefaults(const std::string& programFolder, const std::string& programPath) {
    CRegKeyPath key;
    if (!key.Open(kSettingsKey)) return;
    const std::pair<const char*, const std::string*> values[] = {
        {"WorkFolder", &programFolder}, {"EXEFileName", &programPath}, {"1DPath", &programFolder}};
    for (const auto& [name, fallback] : values) {
        char buffer[1024] = {};
        // Fills in values that are missing or empty and leaves the others, so a folder chosen
        // earlier is kept.
        if (!key.ReadString(name, buffer, sizeof buffer) || buffer[0] == '\0')
            key.WriteString(name, *fallback);
    }
}

std::string Read1DPath() {
    return readSettingString("1DPath");
}

void Write1DPath(const std::string& folder) {
    CRegKeyPath key;
    if (key.Open(kSettingsKey)) key.WriteString("1DPath", folder);
}

// Does not check the serial itself; ReadSavedParams and WriteSavedParams do so before calling it.
std::string PrinterKeyPath(const std::string& serial) {
    return std::string(kSettingsKey) + "\\" + serial + "\\1D";
}

LutParams ReadSavedParams(const std::string& serial) {
    LutParams p;
    if (refuseUnsafe(serial, "saved lookup-table values")) return p;
    CRegKeyPath key;
    if (!key.Open(PrinterKeyPath(serial))) return p;
    const auto read = [&](const char* name) {
        DWORD v = 0;
        // Negative numbers are stored as unsigned 32-bit values: -5 is kept as 4294967291, and the
        // conversion through int32_t turns it back. A missing value reads as 0.
        return key.ReadDword(name, &v) ? int(int32_t(v)) : 0;
    };
    p.mode = read("Type");
    // D is read in mode 0 only, in line with the panel, which forces it to 0 in curve mode.
    p.d = p.mode != 0 ? 0 : read("D");
    p.y = read("Y");
    p.m = read("M");
    p.c = read("C");
    return p;
}

void WriteSavedParams(const std::string& serial, const LutParams& p) {
    if (refuseUnsafe(serial, "lookup-table values")) return;
    CRegKeyPath key;
    if (!key.Open(PrinterKeyPath(serial))) return;
    key.WriteDword("Type", DWORD(p.mode));
    key.WriteDword("D", DWORD(p.d));
    key.WriteDword("Y", DWORD(p.y));
    key.WriteDword("M", DWORD(p.m));
    key.WriteDword("C", DWORD(p.c));
}

std::string ParameterFilePath(const std::string& serial) {
    if (!IsSafeSerial(serial)) return {};
    // The file name is joined directly to the stored folder, so 1DPath has to end with a
    // separator.
    return Read1DPath() + "QELParam_" + serial + ".dat";
}

// Gives 0 both for a refused serial number and for a file or entry that does not exist.
int ReadSharpness(const std::string& serial) {
    if (refuseUnsafe(serial, "print parameter file")) return 0;
    return int(
        GetPrivateProfileIntA("PrintParam", "Sharpness", 0, ParameterFilePath(serial).c_str()));
}

void WriteSharpness(const std::string& serial, int16_t sharpness) {
    if (refuseUnsafe(serial, "print parameter file")) return;
    // Large enough for any 16-bit value: "-32768" needs 6 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(sharpness));
    WritePrivateProfileStringA("PrintParam", "Sharpness", text, ParameterFilePath(serial).c_str());
}

}  // namespace curvewright
