// Helpers of the print manager's tests: a station root of its own per test, and short writers
// of the print manager's registry values.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pressdeck/settings.h"
#include "pressdeck/utilities.h"
#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"

namespace pressdeck::test {

// The key name is relative, for example "SpoolInfo\\SpoolInfo1"; PmKey puts the print manager's
// own path before it.
inline void setNumber(const std::string& sub, const std::string& name, DWORD value) {
    qel::regWriteDword(HKEY_LOCAL_MACHINE, PmKey(sub), name, value);
}
inline void setText(const std::string& sub, const std::string& name, const std::string& value) {
    qel::regWriteString(HKEY_LOCAL_MACHINE, PmKey(sub), name, value);
}
// Deletes one value and leaves its key in place. A key that cannot be opened or a value that does
// not exist is passed over, so a test may call this without knowing whether the value is there.
inline void removeValue(const std::string& sub, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PmKey(sub).c_str(), 0, KEY_ALL_ACCESS, &key) == 0) {
        RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
}

// Binary mode keeps line ends as they are on disk, so a test can compare exact bytes. A file that
// cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    // An output stream creates a file but no folders, so the parent has to exist first.
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content can be
    // read as soon as the call returns.
    std::ofstream(p, std::ios::binary) << content;
}

// A complete, valid configuration: one printer model "QEL-Ebro" with one paper size "4x6",
// print folder 1 enabled on printFolder.
inline void writeValidConfiguration(const std::filesystem::path& printFolder) {
    std::filesystem::create_directories(printFolder);
    setNumber("Printer", "PrinterNum", 1);
    setText("Printer", "PrinterName1", "QEL-Ebro");
    // The model's key ends in the text stored as PrinterName1, and its size values begin with the
    // text of PaperSize1. Change such a name in all these places together, CurrentPrinter and
    // CurrentPaperSize below included.
    const std::string model = "Printer\\QEL-Ebro";
    setNumber(model, "ProductID", 6);
    setNumber(model, "PaperNum", 1);
    setText(model, "PaperSize1", "4x6");
    setNumber(model, "4x6_Width", 1844);
    setNumber(model, "4x6_Height", 1240);
    setNumber(model + "\\OverLap", "4x6_OverLapMain", 0);
    setNumber(model + "\\OverLap", "4x6_OverLapSub", 0);
    setNumber(model, "PaperSizeMin", 1240);
    setText(model, "LutName", "VX3D_A.DAT");
    setText("SpoolInfo", "ColorName1", "Auto");
    const std::string folder = "SpoolInfo\\SpoolInfo1";
    setNumber(folder, "CheckEnable", 1);
    setText(folder, "Folder", printFolder.string());
    setNumber(folder, "ColorType", 1);
    setText(folder, "CurrentPrinter", "QEL-Ebro");
    setText(folder, "CurrentPaperSize", "4x6");
}

}  // namespace pressdeck::test
