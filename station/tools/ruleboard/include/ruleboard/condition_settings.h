// The print-condition settings model: the print manager's folder records, configured printers
// and paper choices as the settings program edits them.
//
// Reading (ReadAll) fills the model from HKEY_LOCAL_MACHINE\SOFTWARE\KESTOVAN\Pressdeck and never
// fails: missing keys and values read as 0 or empty text. Numbers are a REG_DWORD or decimal
// text read as unsigned; texts are a REG_SZ or a REG_DWORD shown as "%d". CheckEnable 1 stays 1,
// anything else becomes 0; folder texts lose their trailing separators ("\" and "/"). PaperNum
// and ProductID keep their low 16 bits; at most eight configured printers enter the configured
// table, but printers, papers and paper choices of all of them are read. Paper choices with the
// same paper name (case-sensitive) are merged in registry order, the printer names joined by "/".
//
// Writing (WriteFolders) writes the ten folder records under "RA-ZI Access Setting Mutex", in a
// fixed order, stopping at the first failing write; the values written before it stay, and the
// lock is released on every path. The printer keys are only read.
//
// Folders are the stored texts; where the file system is asked, a stored text is taken through
// qel::nativePath. An empty "InstallFolder" stands for <root>/Pressdeck/, so that first-run
// folders land in the station root.
//
// One instance per process (CreateConditionSettings / GetConditionSettings /
// DeleteConditionSettings), used on the dialog's thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel/base/types.h"
#include "qelsettings/printer_api_client.h"

namespace ruleboard {

using qelsettings::PrinterSlotTable;

inline constexpr int kFolderCount = 10;
inline constexpr int kIdCount = 8;

struct PrintFolderSetting {
    int CheckEnable = 0;
    std::string Folder;
    int ColorType = 0;
    std::string CurrentPrinter;
    std::string CurrentPaperSize;
    int EnableResize = 0;
    int PrinterPrintMode = 0;
    std::array<int, kIdCount> UsePrinterID{};
    bool operator==(const PrintFolderSetting&) const = default;
};

struct PaperSizeEntry {
    std::string name;
    int Width = 0;
    int Height = 0;
    int OverLapMain = 0;
    int OverLapSub = 0;
};

struct PrinterSetting {
    std::string name;
    int PaperNum = 0;
    int HighQuality = 0;
    std::vector<PaperSizeEntry> papers;
};

struct PaperChoice {
    std::string paper;
    std::string printers;  // one configured printer name, or several joined by "/"
};

struct ConnectedPrinter {
    int number = 0;
    std::string name;
    int productId = 0;
    int mediaType = 0;
};

// The sibling products whose print folders a folder must not share: name, root, slots.
struct SiblingProduct {
    const char* name;
    const char* root;
    int slots;
};
extern const std::array<SiblingProduct, 5> kSiblingProducts;

// Merges paper choices with equal names (case-sensitive): the first of each name keeps its place,
// the printer texts of the later ones are appended with "/", in their order.
std::vector<PaperChoice> MergePaperChoices(const std::vector<PaperChoice>& choices);

// Creates every missing folder along the path; the part after the last separator is not created
// (a path meant to be created ends with a separator). An empty path or a failing creation fails.
BOOL CreateFolderPath(const std::string& path);

class CConditionSettings {
  public:
    CConditionSettings();
    virtual ~CConditionSettings() = default;

    int ReadAll();
    BOOL WriteFolders();
    BOOL IsFolderFree(const std::string& folder) const;
    std::string GetInstallFolder() const;
    bool IsFirstRun() const;
    void SetInstallState(int value);
    void ApplyFirstRunDefaults(PrinterSlotTable connected);
    const PrinterSetting* FindPrinterSetting(const std::string& name) const;
    std::optional<PaperSizeEntry> FindDefaultPaper(const std::string& printer, int mediaType) const;
    PrintFolderSetting* FindFolderForPaper(const std::string& paper);
    std::string FolderPathForPaper(const std::string& paper, const std::string& base) const;
    BOOL PrinterOffersPaper(const std::string& choicePrinters, const std::string& slotName) const;

    // The short-name table and the default papers follow the language: Japanese, or English.
    void SetJapanese(bool japanese) { m_japanese = japanese; }
    bool japanese() const { return m_japanese; }

    // For tests: the write of this folder number (1 to 10) fails; 0 for none.
    void SetFailingFolderForTest(int folder) { m_failingFolder = folder; }

    std::vector<ConnectedPrinter> connectedPrinters;
    int printerCount = 0;
    std::vector<PrinterSetting> printers;
    std::vector<PaperChoice> paperChoices;
    PrinterSlotTable configured;
    std::array<PrintFolderSetting, kFolderCount> folders{};
    int maxPrintersPerFolder = 0;
    int waitUpdateTimeout = 0;
    std::map<std::string, std::string> paperShortNames;

  private:
    void buildShortNames();
    void readFolder(int n);
    void buildConnectedPrinterList(const PrinterSlotTable& connected);

    bool m_japanese = false;
    int m_failingFolder = 0;
};

CConditionSettings* CreateConditionSettings();
CConditionSettings* GetConditionSettings();
void DeleteConditionSettings();

}  // namespace ruleboard
