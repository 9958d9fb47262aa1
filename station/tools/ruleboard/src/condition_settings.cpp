/*
 * Loads print-folder, printer and paper settings from the registry into one shared object and
 * writes the folder records back. ReadAll has to run first, because the printer look-ups, the
 * paper choices and the first-run defaults work on the lists and the short-name map it fills. On a
 * first run, ApplyFirstRunDefaults creates a disk folder per paper size and assigns folder records
 * to the connected printers by their default paper. Changed folder records stay in memory until
 * WriteFolders stores them under the settings mutex.
 */
#include "ruleboard/condition_settings.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/station_root.h"
#include "qel/base/strings.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "qelsettings/registry_values.h"
#include "ruleboard/strings.h"

namespace ruleboard {

using qelsettings::ReadRegistryNumber;
using qelsettings::ReadRegistryText;
using qelsettings::WriteRegistryNumber;
using qelsettings::WriteRegistryText;

// IsFolderFree walks this table. A root has to end in a backslash because the slot's key is
// appended straight to it, and the number is how many slots are read. The Pressdeck row is skipped
// by its name, so renaming it would make the program's own folders count as taken.
const std::array<SiblingProduct, 5> kSiblingProducts = {{
    {"JT-2**D", "SOFTWARE\\KESTOVAN\\JT2PM\\", 5},
    {"WQ-800", "SOFTWARE\\KESTOVAN\\WQ8PM\\", 5},
    {"WQ-6*0", "SOFTWARE\\KESTOVAN\\WQ6PM\\", 5},
    {"ZL7***D", "SOFTWARE\\KESTOVAN\\ZL7PM\\", 5},
    {"Pressdeck", "SOFTWARE\\KESTOVAN\\Pressdeck\\", 5},
}};

namespace {

std::unique_ptr<CConditionSettings> g_settings;

const HKEY kLm = HKEY_LOCAL_MACHINE;

std::string key(const std::string& sub) {
    return std::string(qelsettings::kPressdeckKey) + "\\" + sub;
}

std::string folderKey(int n) {
    return key("SpoolInfo\\SpoolInfo" + std::to_string(n));
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string cutTrailingSeparators(std::string s) {
    while (!s.empty() && isSeparator(s.back())) s.pop_back();
    return s;
}

// Leading white space off, trailing separators off: the form folders are compared in.
std::string normalisedFolder(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return cutTrailingSeparators(s.substr(i));
}

struct ShortName {
    const char* display;
    const char* shortName;
};
const ShortName kEnglishShortNames[] = {
    {"3.5\"x5\"Size(89mm x 127mm)", "3.5x5"}, {"4\"x6\"Size(102mm x 152mm)", "4x6"},
    {"5\"x7\"Size(127mm x 178mm)", "5x7"},    {"6\"x8\"Size(152mm x 203mm)", "6x8"},
    {"6\"x9\"Size(152mm x 229mm)", "6x9"},    {"9\"x12\"Size(229mm x 305mm)", "9x12"},
    {"8\"x10\"Size(203mm x 254mm)", "8x10"},  {"8\"x12\"Size(203mm x 305mm)", "8x12"},
};
const ShortName kJapaneseShortNames[] = {
    {"Lサイズ(89mm×127mm)", "L"},
    {"KGサイズ(102mm×152mm)", "KG"},
    {"2Lサイズ(127mm×178mm)", "2L"},
    {"2Kサイズ(152mm×203mm)", "2K"},
    {"A5サイズ(152mm×229mm)", "A5"},
    {"A4サイズ(229mm×305mm)", "A4"},
    {"8\"x10\"サイズ(203mm×254mm)", "8x10"},
    {"8\"x12\"サイズ(203mm×305mm)", "8x12"},
};

// The size (Width + 2 x OverLapMain, Height + 2 x OverLapSub) of a media type's default paper.
std::pair<int, int> mediaSize(int mediaType) {
    static const std::pair<int, int> sizes[] = {{1536, 1074}, {1832, 2432}, {1536, 2130},
                                                {1832, 2748}, {2528, 3556}, {2444, 3044},
                                                {2444, 3644}, {1832, 1228}};
    // Media types count from 1: type 1 gives 1536 x 1074, type 8 gives 1832 x 1228, and a type
    // outside 1 to 8 gives 0 x 0.
    if (mediaType >= 1 && mediaType <= 8) return sizes[mediaType - 1];
    return {0, 0};
}

}  // namespace

// Joins the printers of equal paper names and keeps the order in which papers first appear. For
// example (4x6, P1), (5x7, P1), (4x6, P2) becomes (4x6, P1/P2), (5x7, P1). PrinterOffersPaper
// later splits the joined text at the slashes, so a printer name must not contain one.
std::vector<PaperChoice> MergePaperChoices(const std::vector<PaperChoice>& choices) {
    std::vector<PaperChoice> merged;
    for (const PaperChoice& c : choices) {
        bool joined = false;
        for (PaperChoice& m : merged)
            if (m.paper == c.paper) {
                m.printers += "/" + c.printers;
                joined = true;
                break;
            }
        if (!joined) merged.push_back(c);
    }
    return merged;
}

// Creates the directory before each separator, from the outermost inwards. The part after the last
// separator is not created: "/a/b/" makes /a and /a/b, while "/a/b" makes only /a. A caller that
// wants the whole path must end it with a separator.
BOOL CreateFolderPath(const std::string& path) {
    if (path.empty()) return FALSE;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!isSeparator(path[i]) || i == 0) continue;
        const std::string prefix = path.substr(0, i);
        const std::filesystem::path native = qel::nativePath(prefix);
        std::error_code ec;
        if (std::filesystem::is_directory(native, ec)) continue;
        // create_directory also returns false when the directory exists already, so a second look
        // tells a real failure from a directory that appeared since the first test.
        if (!std::filesystem::create_directory(native, ec) &&
            !std::filesystem::is_directory(native, ec))
            return FALSE;
    }
    return TRUE;
}

CConditionSettings::CConditionSettings() = default;

// The keys are the full display texts of the current language. A paper name has to equal one of
// them exactly, or FolderPathForPaper finds no short name for it.
void CConditionSettings::buildShortNames() {
    paperShortNames.clear();
    for (const ShortName& s : m_japanese ? kJapaneseShortNames : kEnglishShortNames)
        paperShortNames[s.display] = s.shortName;
}

// Folder numbers count from 1, both in the registry key and here, while the array counts from 0:
// folder 3 is SpoolInfo3 and folders[2].
void CConditionSettings::readFolder(int n) {
    const std::string k = folderKey(n);
    PrintFolderSetting& f = folders[size_t(n - 1)];
    f.EnableResize = int(ReadRegistryNumber(kLm, k, "EnableResize"));
    f.PrinterPrintMode = int(ReadRegistryNumber(kLm, k, "PrinterPrintMode"));
    f.CurrentPaperSize = ReadRegistryText(kLm, k, "CurrentPaperSize");
    f.CurrentPrinter = ReadRegistryText(kLm, k, "CurrentPrinter");
    f.Folder = cutTrailingSeparators(ReadRegistryText(kLm, k, "Folder"));
    f.ColorType = int(ReadRegistryNumber(kLm, k, "ColorType"));
    // Only a stored 1 enables the folder; every other number is read as 0.
    f.CheckEnable = ReadRegistryNumber(kLm, k, "CheckEnable") == 1 ? 1 : 0;
    for (int id = 0; id < kIdCount; ++id)
        f.UsePrinterID[size_t(id)] =
            int(ReadRegistryNumber(kLm, k, "UsePrinterID" + std::to_string(id)));
}

int CConditionSettings::ReadAll() {
    buildShortNames();
    for (int n = 1; n <= kFolderCount; ++n) readFolder(n);

    printerCount = int(ReadRegistryNumber(kLm, key("Printer"), "PrinterNum"));
    // Only the low 16 bits size the list, which limits it to 65535 entries whatever the registry
    // holds; configured.count keeps the full number.
    printers.assign(size_t(printerCount & 0xFFFF), PrinterSetting{});
    for (size_t i = 0; i < printers.size(); ++i)
        printers[i].name =
            ReadRegistryText(kLm, key("Printer"), "PrinterName" + std::to_string(i + 1));

    configured = PrinterSlotTable{};
    configured.count = printerCount;
    std::vector<PaperChoice> choices;
    for (size_t i = 0; i < printers.size(); ++i) {
        PrinterSetting& p = printers[i];
        const std::string pk = key("Printer\\" + p.name);
        const int product = int(ReadRegistryNumber(kLm, pk, "ProductID") & 0xFFFF);
        // The slot table has room for kIdCount printers; further ones are still loaded into
        // printers but get no slot.
        if (i < size_t(kIdCount)) {
            configured.name[i] = p.name;
            configured.productId[i] = product;
        }
        // HighQuality is stored as text. Text that does not start with a number gives 0, which the
        // pages treat as a printer without fine mode.
        p.HighQuality = std::atoi(ReadRegistryText(kLm, pk, "HighQuality").c_str());
        p.PaperNum = int(ReadRegistryNumber(kLm, pk, "PaperNum") & 0xFFFF);
        p.papers.assign(size_t(p.PaperNum), PaperSizeEntry{});
        for (int k = 1; k <= p.PaperNum; ++k) {
            auto& paper = p.papers[size_t(k - 1)];
            paper.name = ReadRegistryText(kLm, pk, "PaperSize" + std::to_string(k));
            // Empty names are dropped with their slots.
            if (!paper.name.empty()) choices.push_back({paper.name, p.name});
        }
        // The value names are built from the paper names, such as "4x6_Width", so all names have
        // to be read before this pass. The overlaps come from a subkey of their own in the next
        // one.
        for (auto& paper : p.papers) {
            paper.Width = int(ReadRegistryNumber(kLm, pk, paper.name + "_Width"));
            paper.Height = int(ReadRegistryNumber(kLm, pk, paper.name + "_Height"));
        }
        for (auto& paper : p.papers) {
            paper.OverLapMain =
                int(ReadRegistryNumber(kLm, pk + "\\OverLap", paper.name + "_OverLapMain"));
            paper.OverLapSub =
                int(ReadRegistryNumber(kLm, pk + "\\OverLap", paper.name + "_OverLapSub"));
        }
    }
    maxPrintersPerFolder =
        int(ReadRegistryNumber(kLm, key("SpoolInfo"), "PrintSize_PrinterNum_Max"));
    waitUpdateTimeout = int(ReadRegistryNumber(kLm, key("SpoolInfo"), "WaitUpdateTimeout"));
    paperChoices = MergePaperChoices(choices);
    return 1;
}

// Writes the records in folder order and stops at the first write that fails; what was written
// before that stays in the registry. The loop is left by break and not by return, so that the
// mutex is released on failure too.
BOOL CConditionSettings::WriteFolders() {
    pressdeck::LockNamedMutex(pressdeck::names::kAccessSettingMutex);
    bool ok = true;
    for (int n = 1; ok && n <= kFolderCount; ++n) {
        const std::string k = folderKey(n);
        const PrintFolderSetting& f = folders[size_t(n - 1)];
        // A folder number in m_failingFolder makes the save fail just before that folder: with 3,
        // folders 1 and 2 are written and the result is FALSE.
        if (n == m_failingFolder) {
            ok = false;
            break;
        }
        ok = WriteRegistryNumber(kLm, k, "EnableResize", f.EnableResize) &&
             WriteRegistryNumber(kLm, k, "PrinterPrintMode", f.PrinterPrintMode) &&
             WriteRegistryText(kLm, k, "CurrentPaperSize", f.CurrentPaperSize) &&
             WriteRegistryText(kLm, k, "CurrentPrinter", f.CurrentPrinter) &&
             WriteRegistryText(kLm, k, "Folder", f.Folder) &&
             WriteRegistryNumber(kLm, k, "ColorType", f.ColorType) &&
             WriteRegistryNumber(kLm, k, "CheckEnable", f.CheckEnable);
        for (int id = 0; ok && id < kIdCount; ++id)
            ok = WriteRegistryNumber(kLm, k, "UsePrinterID" + std::to_string(id),
                                     f.UsePrinterID[size_t(id)]);
    }
    pressdeck::UnlockNamedMutex(pressdeck::names::kAccessSettingMutex);
    return ok ? TRUE : FALSE;
}

// Compares the folder with those of the other products, ignoring case, leading white space and
// trailing separators, so "D:/Out/" and "d:/out" are the same. Slots whose CheckEnable is not 1 do
// not reserve their folder.
BOOL CConditionSettings::IsFolderFree(const std::string& folder) const {
    const std::string candidate = normalisedFolder(folder);
    for (const SiblingProduct& p : kSiblingProducts) {
        if (std::string(p.name) == "Pressdeck") continue;
        for (int s = 1; s <= p.slots; ++s) {
            char k[160];
            std::snprintf(k, sizeof k, "%s%s%d", p.root, "SpoolInfo\\SpoolInfo", s);
            if (ReadRegistryNumber(kLm, k, "CheckEnable") != 1) continue;
            if (qel::equalsNoCase(normalisedFolder(ReadRegistryText(kLm, k, "Folder")), candidate))
                return FALSE;
        }
    }
    return TRUE;
}

// Returns the parent of the install folder, ending in a separator so that names can be appended
// directly: "D:/Apps/Pressdeck/" gives "D:/Apps/". The closing separator is a backslash unless the
// path contains a forward slash.
std::string CConditionSettings::GetInstallFolder() const {
    std::string folder = ReadRegistryText(kLm, key("Version"), "InstallFolder");
    if (folder.empty()) folder = (qel::stationRoot() / "Pressdeck").string() + "/";
    const bool backslashes = folder.find('/') == std::string::npos;
    folder = cutTrailingSeparators(folder);
    const size_t last = folder.find_last_of("\\/");
    if (last != std::string::npos) folder = folder.substr(0, last);
    return cutTrailingSeparators(folder) + (backslashes ? "\\" : "/");
}

bool CConditionSettings::IsFirstRun() const {
    return ReadRegistryNumber(kLm, qelsettings::kPressdeckKey, "InstallState") == 1;
}

// Writes only when the stored number differs, so repeating the same state causes no registry
// write.
void CConditionSettings::SetInstallState(int value) {
    if (ReadRegistryNumber(kLm, qelsettings::kPressdeckKey, "InstallState") == unsigned(value))
        return;
    WriteRegistryNumber(kLm, qelsettings::kPressdeckKey, "InstallState", value);
}

// Keeps a slot only if its printer is present and also has a settings record, since a default
// paper can be looked up only for such a printer. The slot number is kept as the printer's ID.
void CConditionSettings::buildConnectedPrinterList(const PrinterSlotTable& connected) {
    connectedPrinters.clear();
    for (int j = 0; j < kIdCount; ++j)
        if (connected.present[size_t(j)] && FindPrinterSetting(connected.name[size_t(j)]))
            connectedPrinters.push_back({j, connected.name[size_t(j)],
                                         connected.productId[size_t(j)],
                                         connected.mediaType[size_t(j)]});
}

void CConditionSettings::ApplyFirstRunDefaults(PrinterSlotTable connected) {
    if (!IsFirstRun()) return;
    const std::string base = GetInstallFolder();
    const char separator = base.empty() ? '/' : base.back();
    std::string existing;
    for (const auto& [display, shortName] : paperShortNames) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s%s%s", base.c_str(), "RA-ZI_QEL_", shortName.c_str());
        std::error_code ec;
        // This test has to come before the creation below, or every folder just made would be
        // reported as existing. An existing folder is only reported; it is still used.
        if (std::filesystem::exists(qel::nativePath(path), ec))
            existing += std::string(path) + "\n";
        // The added separator makes CreateFolderPath create the last part of the path as well.
        CreateFolderPath(std::string(path) + separator);
    }
    if (!existing.empty())
        qel::ui::MessageBox(nullptr, LoadResString(kStrFoldersInUse) + "\n" + existing,
                            LoadResString(kStrCaption), MB_OK);
    buildConnectedPrinterList(connected);
    // The paper names are emptied because FindFolderForPaper takes a record with an empty name as
    // free; with the old names left in, printers would be sorted by the previous settings.
    for (auto& f : folders) {
        f.CurrentPaperSize.clear();
        f.CheckEnable = 0;
    }
    // Printers with the same default paper share a record. If IDs 0 and 2 default to 4x6 and ID 1
    // to 5x7, folder 1 gets 4x6 with IDs 0 and 2, and folder 2 gets 5x7 with ID 1. A printer is
    // passed over when it has no paper or no record is left.
    for (const ConnectedPrinter& c : connectedPrinters) {
        const auto paper = FindDefaultPaper(c.name, c.mediaType);
        if (!paper) continue;
        PrintFolderSetting* record = FindFolderForPaper(paper->name);
        if (!record) continue;
        record->CurrentPaperSize = paper->name;
        record->CheckEnable = 1;
        record->UsePrinterID[size_t(c.number)] = 1;
        record->Folder = FolderPathForPaper(record->CurrentPaperSize, base);
    }
    // Records no printer took stay disabled, but show the first paper choice and an empty folder.
    // This must follow the assignment, because a filled paper name no longer counts as free.
    for (auto& f : folders) {
        if (f.CheckEnable != 0) continue;
        f.CurrentPaperSize = paperChoices.empty() ? "" : paperChoices.front().paper;
        f.Folder.clear();
    }
}

const PrinterSetting* CConditionSettings::FindPrinterSetting(const std::string& name) const {
    for (const auto& p : printers)
        if (qel::equalsNoCase(p.name, name)) return &p;
    return nullptr;
}

// Looks for the paper whose size with both overlaps equals the media size. For type 1, a Width of
// 1500 with OverLapMain 18 and a Height of 1050 with OverLapSub 12 match 1536 x 1074. Without a
// match the printer's first paper is returned; an unknown printer or one without papers gives no
// value.
std::optional<PaperSizeEntry> CConditionSettings::FindDefaultPaper(const std::string& printer,
                                                                   int mediaType) const {
    const PrinterSetting* p = FindPrinterSetting(printer);
    if (!p || p->papers.empty()) return std::nullopt;
    auto [w, h] = mediaSize(mediaType);
    // For these printer names the size is fixed here and replaces the one taken from the media
    // type.
    if (qel::equalsNoCase(printer, "QEL-Ebro")) {
        w = 2444, h = 3044;
    } else if (qel::equalsNoCase(printer, "QEL-EbroA")) {
        w = 2528, h = 3556;
    } else if (qel::equalsNoCase(printer, "QEL-Brio") || qel::equalsNoCase(printer, "QEL-Corvo") ||
               qel::equalsNoCase(printer, "QEL-Dune")) {
        w = m_japanese ? 1536 : 1832;
        h = m_japanese ? 1074 : 1228;
    }
    for (const auto& paper : p->papers)
        if (paper.Width + 2 * paper.OverLapMain == w && paper.Height + 2 * paper.OverLapSub == h)
            return paper;
    return p->papers.front();
}

// Returns the first record that is free or already has this paper. Records are filled from the
// front, so a record with the same paper is met before a free one.
PrintFolderSetting* CConditionSettings::FindFolderForPaper(const std::string& paper) {
    for (auto& f : folders)
        if (f.CurrentPaperSize.empty() || qel::equalsNoCase(f.CurrentPaperSize, paper)) return &f;
    return nullptr;
}

std::string CConditionSettings::FolderPathForPaper(const std::string& paper,
                                                   const std::string& base) const {
    const auto it = paperShortNames.find(paper);
    if (it == paperShortNames.end()) return "";
    return base + "RA-ZI_QEL_" + it->second;
}

// Compares whole names between slashes, so "P1" is not found in "P10/P2". An empty slot name is
// refused first, as it would otherwise match an empty part of the list.
BOOL CConditionSettings::PrinterOffersPaper(const std::string& choicePrinters,
                                            const std::string& slotName) const {
    if (slotName.empty()) return FALSE;
    size_t start = 0;
    while (start <= choicePrinters.size()) {
        const size_t end = std::min(choicePrinters.find('/', start), choicePrinters.size());
        if (qel::equalsNoCase(choicePrinters.substr(start, end - start), slotName)) return TRUE;
        start = end + 1;
    }
    return FALSE;
}

CConditionSettings* CreateConditionSettings() {
    if (!g_settings) g_settings = std::make_unique<CConditionSettings>();
    return g_settings.get();
}

CConditionSettings* GetConditionSettings() {
    return g_settings.get();
}

// Pointers handed out by CreateConditionSettings or GetConditionSettings are invalid after this,
// including the model pointer a page keeps from SetData.
void DeleteConditionSettings() {
    g_settings.reset();
}

}  // namespace ruleboard
