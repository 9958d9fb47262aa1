// The print manager's settings: one record, CPMSetting, loaded from the registry tree
// HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck, and the lookups the rest of the print manager
// makes on it.
//
// Registry layout (numbers as DWORD or decimal text, texts as string or DWORD):
//   <root>                     PopupOnError (flag, 1 written at start when missing)
//   <root>\LogInfo             LifeTimeDate (days, 31), UseLog (flag)
//   <root>\SpoolInfo           FolderCheckTime (ms, 3000), SpoolCheckTime (ms, 1000),
//                              JobProcessTime (ms, 0 -> 100), AutoSort, HistoryLife (days, 10),
//                              HistoryLifeCheck (minutes, 60), ColorName1..3, FileExtension
//                              ("jpg;bmp"), Debug1, PrintMode, OutOfOrder, QueueStatus
//   <root>\SpoolInfo\SpoolInfo<n>, n = 1..10: CheckEnable, Folder, ColorType, EnableResize,
//                              CurrentPrinter, CurrentPaperSize, PrinterPrintMode,
//                              UsePrinterID0..7
//   <root>\Printer             CurrentPrinter, CurrentPaperSize, PrinterNum, PrinterName1..n
//   <root>\Printer\<model>     ProductID, AutoSize, Sharpness, LutName, HQLutName, HighQuality,
//                              PaperSizeMin, MarginMain, MarginSub (mm), PaperNum,
//                              PaperSize1..n, <size>_Width, <size>_Height
//   <root>\Printer\<model>\OverLap  <size>_OverLapMain, <size>_OverLapSub
//   <root>\Printer\Status\Setting   AutoResetTimer (s, 0 -> 20 s), EnableAutoReset, ...
//   <root>\QELCalib            1DCreaterKey, 1DCreaterExeValName, 1DPathValName,
//                              1DDataFileName, QELParamFileName
//
// A value that is missing takes its documented default (in brackets above), so that a timer
// period or retention is never 0 because a key was never written; flags default to off.
//
// Paths. The program folder is the print manager's own folder under the station root
// (qel::programDir("Pressdeck")), with a trailing "/"; Info/, Control/ and Log/ lie in it. Print
// folder paths are native; a "\" stored by a settings program is read as "/".
//
// Threads: the record is read without a lock; it is replaced or reloaded only while no job is
// being processed (start-up, the settings update).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/base/types.h"

namespace pressdeck {

struct PaperSizeSetting {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t overlapMain = 0;
    int32_t overlapSub = 0;
};

struct PrinterSetting {
    std::string name;
    uint16_t ProductID = 0;
    std::string LutName;
    std::string HQLutName;
    uint8_t HighQuality = 0;
    uint16_t PaperNum = 0;
    int32_t PaperSizeMin = 0;
    std::vector<PaperSizeSetting> paperSizes;
    std::string AutoSize;
    // Run-time fields of the printer side, not stored in the registry.
    uint16_t runValueA = 1;
    uint16_t runValueB = 0xFFFF;
    int32_t runValueC = 0;
    std::string runText;
    int32_t MarginMain = 35;  // dots
    int32_t MarginSub = 35;   // dots
    uint16_t Sharpness = 0;
};

inline constexpr int kPrinterIdCount = 8;  // printer IDs 0..7
inline constexpr int kFolderCount = 10;    // print folders 1..10

struct PrintFolderSetting {
    int32_t CheckEnable = 0;
    std::string Folder;  // native path, no trailing separator
    int32_t ColorType = 0;
    int32_t EnableResize = 0;
    std::string CurrentPaperSize;
    std::string CurrentPrinter;
    int32_t PrinterPrintMode = 0;
    std::array<int32_t, kPrinterIdCount> UsePrinterID{};
    std::array<std::string, kPrinterIdCount> printerNames;  // run time, emptied at every load
};

class CPMSetting {
  public:
    std::string CurrentPrinter;
    std::string CurrentPaperSize;
    uint16_t PrinterNum = 0;
    std::vector<PrinterSetting> printers;
    std::array<std::string, 3> colorNames;
    std::array<PrintFolderSetting, kFolderCount> folders;  // folder n at index n - 1
    int32_t FolderCheckTime = 3000;
    int32_t SpoolCheckTime = 1000;
    int32_t JobProcessTime = 100;
    uint16_t HistoryLife = 10;
    uint16_t HistoryLifeCheck = 60;
    int32_t UseLog = 0;
    uint16_t LifeTimeDate = 31;
    std::string programFolder;    // with trailing "/"
    std::string spoolFilePath;    // Info/SpoolInfo.txt
    std::string historyFilePath;  // Info/Printhistory.txt
    std::vector<std::string> extensions;
    int32_t AutoSort = 0;
    std::string infoFolder;          // with trailing "/"
    std::string controlFolder;       // with trailing "/"
    std::string statusFilePath;      // Info/PrinterStatus.txt
    int32_t AutoResetTimer = 20000;  // ms
    int32_t EnableAutoReset = 0;
    std::string missingPrinters;  // "ID1/ID3": the IDs the first unserved folder allows
    int32_t PopupOnError = 1;
    DWORD Debug1 = 0;

    // (Re)reads the whole record from the registry. Never fails.
    BOOL LoadSetting();

    // The model matching a printer name (IsSamePrinterModel), or null.
    const PrinterSetting* FindModel(const std::string& printerName) const;

    bool IsSamePrinterModel(const std::string& a, const std::string& b) const;
    // Each out may be null; nothing is written when no model matches.
    void GetPaperSizeInfo(const std::string& printerName, const std::string& paperName,
                          int32_t* width, int32_t* height, int32_t* paperSizeMin,
                          int32_t* overlapMain, int32_t* overlapSub, int32_t* marginMain,
                          int32_t* marginSub) const;
    bool HasPaperSize(const std::string& printerName, const std::string& paperName) const;
    std::string GetLutName(const std::string& printerName) const;
    std::string GetAutoSize(const std::string& printerName) const;
    uint16_t GetSharpness(uint16_t productId) const;
    bool HasProductId(uint16_t productId) const;
    std::string GetPrinterNameByProductId(uint16_t productId) const;
    int32_t GetColorType(int folder) const;
    // The folder's path, "/" and the file name; "" outside 1..10.
    std::string GetFolderFilePath(int folder, const std::string& fileName) const;
    std::string GetLogFilePath(const std::string& fileName) const;
    bool IsPrinterIdUsed(const std::string& printerName, int printerId) const;
    // The extension (without dot) is one of FileExtension's, without regard to case.
    bool IsAcceptedExtension(const std::string& fileName) const;
};

// The one record of the process.
CPMSetting* CreateSetting();
CPMSetting* GetSetting();  // null before CreateSetting
void DeleteSetting();
inline BOOL LoadSetting() {
    CPMSetting* s = GetSetting();
    return s ? s->LoadSetting() : TRUE;
}

// The program folder (with trailing "/") of the print manager.
std::string ProgramFolder();

// The loader's readers, with the registry conventions above.
std::string ReadRegString(const std::string& subKey, const std::string& name);
DWORD ReadRegNumber(const std::string& subKey, const std::string& name);
bool RegValueExists(const std::string& subKey, const std::string& name);

// "\" read as "/", empty pieces dropped, no trailing separator; an absolute path keeps its
// leading "/".
std::string NormalizeFolderPath(const std::string& path);
// The text after the last "." is "iif" in any case.
bool IsOrderFile(const std::string& fileName);
// PrintMode / OutOfOrder of SpoolInfo, read afresh at every call: on when above 0.
bool IsPrintModeOn();
bool IsOutOfOrderOn();

// The tone-curve data creator's program and 1D data folder (from QELCalib, read afresh), and the
// file names of a printer's 1D data and print parameters. The patterns hold one "%s", replaced by
// the printer text; a printer text outside [A-Za-z0-9-] or a pattern that would leave its folder
// gives empty names.
std::string GetToneToolPath();
std::string GetToneDataFolder();  // with one trailing "/"
void GetToneFileNames(const std::string& printerText, std::string* dataFileName,
                      std::string* paramFileName);

}  // namespace pressdeck
