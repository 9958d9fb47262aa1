// Curvewright's settings and files: the settings key, the per-printer key of the lookup-table
// values, the print parameter file, and the small registry-key class through which they are
// reached.
//
// The settings key "HKEY_LOCAL_MACHINE\SOFTWARE\Kestovan\QEL1DCreater" holds "WorkFolder",
// "EXEFileName" (the print manager starts the program by it) and "1DPath" (the folder of the
// saved 1D tone data file and of the print parameter files). Below it, "<serial>\1D" holds the
// DWORDs "Type" (0 LINEAR, 1 CURVE), "D", "Y", "M" and "C" of the last saved table, negative
// values as their 32-bit two's complement. The print parameter file "<1DPath>QELParam_<serial>.dat"
// holds [PrintParam] Sharpness: -1 when sharpness is off, else 0 to 7.
//
// A serial number names a key and a file only when it is letters, digits and "-" (the print
// manager reads the parameter file by the same rule): for any other serial the reads give their
// defaults and the writes are skipped (and say so on standard error).
//
// Failures are silent, as the program's users expect of a settings store: a key that cannot be
// opened reads as its defaults and loses its writes; a parameter file in a missing folder is not
// written. All of this runs on the user-interface thread, except the parameter-file write, which
// the dialog makes while its test-print thread runs (it touches nothing that thread reads).
#pragma once

#include <string>
#include <vector>

#include "qel/registry/registry.h"

namespace curvewright {

inline constexpr const char* kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestovan\\QEL1DCreater";
inline constexpr const char* kMutexName = "qel1dDataCreator";

// A registry key named by its full path with the root ("HKEY_LOCAL_MACHINE\SOFTWARE\..."); every
// level below the root is opened or created in turn. The chain of handles closes with the object.
class CRegKeyPath {
  public:
    CRegKeyPath() = default;
    ~CRegKeyPath() { Close(); }
    CRegKeyPath(const CRegKeyPath&) = delete;
    CRegKeyPath& operator=(const CRegKeyPath&) = delete;

    // False for an unknown root or a level that cannot be opened (the levels opened are closed).
    bool Open(const std::string& path);
    void Close();
    bool Reopen() { return Open(std::string(m_path)); }
    bool isOpen() const { return !m_chain.empty(); }

    // On the innermost key; on a key that is not open they fail and touch nothing.
    bool ReadDword(const char* name, DWORD* value) const;
    // Up to size bytes with the terminator; false when missing or too long.
    bool ReadString(const char* name, char* buffer, DWORD size) const;
    bool WriteDword(const char* name, DWORD value) const;
    bool WriteString(const char* name, const std::string& value) const;

  private:
    std::string m_path;
    std::vector<HKEY> m_chain;  // root excluded, outermost first
};

// Letters, digits and "-" only (and not empty).
bool IsSafeSerial(const std::string& serial);

// The folder with exactly one trailing separator (extra ones removed; one added when missing).
std::string WithOneTrailingSeparator(std::string folder);

// Writes "WorkFolder" = programFolder, "EXEFileName" = programPath and "1DPath" = programFolder
// where the value is missing or empty; values that exist stay.
void EnsureSettingsDefaults(const std::string& programFolder, const std::string& programPath);

// "1DPath" as stored ("" when missing), and its write.
std::string Read1DPath();
void Write1DPath(const std::string& folder);

// The per-printer key path "<settings key>\<serial>\1D".
std::string PrinterKeyPath(const std::string& serial);

// The values of the last table made or saved for a printer.
struct LutParams {
    int mode = 0;  // 0 LINEAR, 1 CURVE
    int d = 0;
    int y = 0;
    int m = 0;
    int c = 0;
    bool valid = false;
    bool operator==(const LutParams&) const = default;
};

// The stored values: "Type" into mode; D only when Type is 0 (else 0); 0 for each missing value.
LutParams ReadSavedParams(const std::string& serial);
void WriteSavedParams(const std::string& serial, const LutParams& params);

// "<1DPath>QELParam_<serial>.dat" (the folder glued to the name, as stored); "" for an unsafe
// serial.
std::string ParameterFilePath(const std::string& serial);
// [PrintParam] Sharpness, default 0.
int ReadSharpness(const std::string& serial);
void WriteSharpness(const std::string& serial, int16_t sharpness);

}  // namespace curvewright
