/*
 * Loads the configuration from the registry into one shared CPMSetting object and answers
 * questions about printers, paper sizes, folders and file types from that copy. CreateSetting
 * makes the object, LoadSetting fills it, and the object's lookup methods then work on memory
 * alone. The free functions for print mode, out-of-order mode and the tone tool go to the registry
 * on each call, so they see changes without a reload. FindModel and HasPaperSize match printers by
 * model through IsSamePrinterModel, not by comparing whole names.
 */
#include "pressdeck/settings.h"

#include <memory>

#include "pressdeck/utilities.h"
#include "qel/base/station_root.h"
#include "qel/base/strings.h"
#include "qel/registry/registry.h"

namespace pressdeck {

namespace {

// Sole owner of the settings object; null until CreateSetting runs and again after DeleteSetting.
std::unique_ptr<CPMSetting> g_setting;

std::string key(const std::string& sub) {
    return PmKey(sub);
}

// A number with a default when the value is missing.
int32_t numberOr(const std::string& sub, const std::string& name, int32_t fallback) {
    auto v = qel::regReadDword(HKEY_LOCAL_MACHINE, key(sub), name);
    // A stored 0 comes back as 0 here; the fallback covers a missing value only. ReadRegNumber
    // cannot tell those two cases apart.
    return v ? int32_t(*v) : fallback;
}

// Stops at one character, so "D:/Hot//" becomes "D:/Hot" while a lone "/" survives as the root. A
// lone backslash becomes empty.
std::string trimTrailingSeparators(std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    if (s == "/" || s == "\\") return s == "/" ? s : std::string();
    return s;
}

std::string nativeSeparators(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::string ReadRegString(const std::string& subKey, const std::string& name) {
    auto v = qel::regReadString(HKEY_LOCAL_MACHINE, key(subKey), name);
    if (!v) return {};
    // Text over the limit is cut to kRegTextMax bytes rather than rejected.
    if (v->size() > kRegTextMax) v->resize(kRegTextMax);
    return *v;
}

DWORD ReadRegNumber(const std::string& subKey, const std::string& name) {
    // Missing and 0 look the same to the caller. Where the difference matters, use numberOr or
    // check RegValueExists first.
    return qel::regReadDword(HKEY_LOCAL_MACHINE, key(subKey), name).value_or(0);
}

bool RegValueExists(const std::string& subKey, const std::string& name) {
    return RegValueExistsAt(HKEY_LOCAL_MACHINE, key(subKey), name);
}

std::string ProgramFolder() {
    // Ends with a slash, which lets LoadSetting and GetLogFilePath append names directly.
    return qel::programDir("Pressdeck").string() + "/";
}

// Order matters inside: counts size the vectors, and names read first become the registry keys and
// value names for later reads. It returns TRUE even when values are missing, because each one has
// a default or falls back to zero or empty text.
BOOL CPMSetting::LoadSetting() {
    LifeTimeDate = uint16_t(numberOr("LogInfo", "LifeTimeDate", 31));
    UseLog = ReadRegNumber("LogInfo", "UseLog") == 1;
    // Missing means on, unlike UseLog above, which stays off unless the stored value is exactly 1.
    PopupOnError = numberOr("", "PopupOnError", 1) == 1;

    for (int n = 1; n <= kFolderCount; ++n) {
        // Registry folders count from 1 and the array from 0, so the key ending in SpoolInfo1
        // fills folders[0].
        const std::string sub = "SpoolInfo\\SpoolInfo" + std::to_string(n);
        PrintFolderSetting& f = folders[n - 1];
        f.EnableResize = int32_t(ReadRegNumber(sub, "EnableResize"));
        f.CurrentPaperSize = ReadRegString(sub, "CurrentPaperSize");
        f.CurrentPrinter = ReadRegString(sub, "CurrentPrinter");
        // Separators are unified before trimming, so "D:\Hot\" is stored as "D:/Hot" and
        // GetFolderFilePath can add its own slash.
        f.Folder = trimTrailingSeparators(nativeSeparators(ReadRegString(sub, "Folder")));
        f.ColorType = int32_t(ReadRegNumber(sub, "ColorType"));
        f.CheckEnable = ReadRegNumber(sub, "CheckEnable") == 1;
        f.PrinterPrintMode = ReadRegNumber(sub, "PrinterPrintMode") != 0;
        for (int id = 0; id < kPrinterIdCount; ++id) {
            f.UsePrinterID[id] = int32_t(ReadRegNumber(sub, "UsePrinterID" + std::to_string(id)));
            f.printerNames[id].clear();
        }
    }

    CurrentPrinter = ReadRegString("Printer", "CurrentPrinter");
    CurrentPaperSize = ReadRegString("Printer", "CurrentPaperSize");
    PrinterNum = uint16_t(ReadRegNumber("Printer", "PrinterNum"));
    // Rebuilding the vector invalidates PrinterSetting pointers that FindModel returned before a
    // reload.
    printers.assign(PrinterNum, PrinterSetting{});
    // This pass collects every name and product ID. The next one uses the name as a subkey and the
    // ID to choose the default sharpness.
    for (int i = 1; i <= PrinterNum; ++i) {
        PrinterSetting& p = printers[i - 1];
        p.name = ReadRegString("Printer", "PrinterName" + std::to_string(i));
        p.ProductID = uint16_t(ReadRegNumber("Printer\\" + p.name, "ProductID"));
    }
    for (PrinterSetting& p : printers) {
        const std::string sub = "Printer\\" + p.name;
        p.AutoSize = ReadRegString(sub, "AutoSize");
        const DWORD sharp = ReadRegNumber(sub, "Sharpness");
        // 0 is a valid sharpness, so existence is checked separately from the value. A missing
        // value or one above 7 takes the product default: a stored 9 with ProductID 6 gives 4,
        // with ProductID 4 gives 2, and with an unlisted ID gives 0.
        if (RegValueExists(sub, "Sharpness") && sharp <= 7) {
            p.Sharpness = uint16_t(sharp);
        } else {
            p.Sharpness = (p.ProductID == 6 || p.ProductID == 11) ? 4 : p.ProductID == 4 ? 2 : 0;
        }
        p.LutName = ReadRegString(sub, "LutName");
        p.HQLutName = ReadRegString(sub, "HQLutName");
        p.HighQuality = ReadRegString(sub, "HighQuality") == "1";
        p.PaperSizeMin = int32_t(ReadRegNumber(sub, "PaperSizeMin"));
        p.PaperNum = uint16_t(ReadRegNumber(sub, "PaperNum"));
        p.paperSizes.assign(p.PaperNum, PaperSizeSetting{});
        // Converts millimetres to dots at 300 per inch, dropping the fraction: 3 mm is 3 * 300 /
        // 25.4 = 35.4, so 35, the same as the default for a missing value. Negative input counts
        // as 0.
        auto margin = [&](const char* name) {
            if (!RegValueExists(sub, name)) return 35;
            int32_t mm = int32_t(ReadRegNumber(sub, name));
            if (mm < 0) mm = 0;
            return int32_t(double(mm) * 300.0 / 25.4);
        };
        p.MarginMain = margin("MarginMain");
        p.MarginSub = margin("MarginSub");
        // Names must be loaded before the sizes, since each name is the prefix of its own value
        // names, such as "_Width" and "_OverLapMain".
        for (int j = 1; j <= p.PaperNum; ++j)
            p.paperSizes[j - 1].name = ReadRegString(sub, "PaperSize" + std::to_string(j));
        for (PaperSizeSetting& s : p.paperSizes) {
            s.width = int32_t(ReadRegNumber(sub, s.name + "_Width"));
            s.height = int32_t(ReadRegNumber(sub, s.name + "_Height"));
            s.overlapMain = int32_t(ReadRegNumber(sub + "\\OverLap", s.name + "_OverLapMain"));
            s.overlapSub = int32_t(ReadRegNumber(sub + "\\OverLap", s.name + "_OverLapSub"));
        }
    }

    for (int i = 0; i < 3; ++i)
        colorNames[i] = ReadRegString("SpoolInfo", "ColorName" + std::to_string(i + 1));
    FolderCheckTime = numberOr("SpoolInfo", "FolderCheckTime", 3000);
    SpoolCheckTime = numberOr("SpoolInfo", "SpoolCheckTime", 1000);
    JobProcessTime = int32_t(ReadRegNumber("SpoolInfo", "JobProcessTime"));
    // Both a missing value and a stored 0 become 100, whereas the two check times above keep a
    // stored 0.
    if (JobProcessTime == 0) JobProcessTime = 100;
    AutoSort = int32_t(ReadRegNumber("SpoolInfo", "AutoSort"));

    const DWORD reset = ReadRegNumber("Printer\\Status\\Setting", "AutoResetTimer");
    // Stored in seconds and kept in milliseconds: 5 becomes 5000. Zero or missing gives 20000.
    AutoResetTimer = reset == 0 ? 20000 : int32_t(reset * 1000);
    EnableAutoReset = int32_t(ReadRegNumber("Printer\\Status\\Setting", "EnableAutoReset"));

    HistoryLife = uint16_t(numberOr("SpoolInfo", "HistoryLife", 10));
    HistoryLifeCheck = uint16_t(numberOr("SpoolInfo", "HistoryLifeCheck", 60));

    programFolder = ProgramFolder();
    infoFolder = programFolder + "Info/";
    controlFolder = programFolder + "Control/";
    spoolFilePath = infoFolder + "SpoolInfo.txt";
    historyFilePath = infoFolder + "Printhistory.txt";
    statusFilePath = infoFolder + "PrinterStatus.txt";

    // Outer semicolons are stripped first so they add no empty entries. Inner doubles still do:
    // ";jpg;;bmp;" yields "jpg", "" and "bmp".
    std::string ext = ReadRegString("SpoolInfo", "FileExtension");
    while (!ext.empty() && ext.front() == ';') ext.erase(ext.begin());
    while (!ext.empty() && ext.back() == ';') ext.pop_back();
    extensions.clear();
    size_t start = 0;
    for (;;) {
        const size_t semi = ext.find(';', start);
        // When no semicolon is left, the length is npos and substr takes the rest of the text. An
        // empty setting therefore yields one empty entry, which IsAcceptedExtension skips.
        extensions.push_back(ext.substr(start, semi == std::string::npos ? semi : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }

    Debug1 = ReadRegNumber("SpoolInfo", "Debug1");
    return TRUE;
}

// The arguments are not interchangeable: only b is checked for a slash, and then a must contain
// all of b. Callers here pass the configured name as b. Otherwise both names are reduced to the
// longest configured name they contain, and those are compared without regard to case.
bool CPMSetting::IsSamePrinterModel(const std::string& a, const std::string& b) const {
    if (contains(b, "/")) return contains(a, b);
    // The longest match wins so that a short model name does not capture a longer one. With "P1"
    // and "P1 Pro" configured, "P1 Pro (Copy 2)" resolves to "P1 Pro". This containment test is
    // case-sensitive.
    auto longestModelIn = [this](const std::string& name) {
        std::string best;
        for (const PrinterSetting& p : printers)
            if (!p.name.empty() && contains(name, p.name) && p.name.size() > best.size())
                best = p.name;
        return best;
    };
    return qel::equalsNoCase(longestModelIn(a), longestModelIn(b));
}

// Returns the first match in registry order. The pointer refers into the printers vector, so it
// must not be kept across LoadSetting or DeleteSetting.
const PrinterSetting* CPMSetting::FindModel(const std::string& printerName) const {
    for (const PrinterSetting& p : printers)
        if (IsSamePrinterModel(printerName, p.name)) return &p;
    return nullptr;
}

// Callers should preset their outputs, because an unknown printer leaves them all untouched. A
// known printer with an unknown paper sets only the minimum size and the margins. Null output
// pointers are skipped.
void CPMSetting::GetPaperSizeInfo(const std::string& printerName, const std::string& paperName,
                                  int32_t* width, int32_t* height, int32_t* paperSizeMin,
                                  int32_t* overlapMain, int32_t* overlapSub, int32_t* marginMain,
                                  int32_t* marginSub) const {
    const PrinterSetting* p = FindModel(printerName);
    if (!p) return;
    for (const PaperSizeSetting& s : p->paperSizes) {
        if (!qel::equalsNoCase(s.name, paperName)) continue;
        if (width) *width = s.width;
        if (height) *height = s.height;
        if (overlapMain) *overlapMain = s.overlapMain;
        if (overlapSub) *overlapSub = s.overlapSub;
        break;
    }
    if (paperSizeMin) *paperSizeMin = p->PaperSizeMin;
    if (marginMain) *marginMain = p->MarginMain;
    if (marginSub) *marginSub = p->MarginSub;
}

// Checks every printer of the same model, not just the first as FindModel does, so a paper listed
// under a later entry is still found.
bool CPMSetting::HasPaperSize(const std::string& printerName, const std::string& paperName) const {
    const std::string printer(qel::trimmed(printerName));
    const std::string paper(qel::trimmed(paperName));
    if (printer.empty() || paper.empty()) return false;
    for (const PrinterSetting& p : printers) {
        if (!IsSamePrinterModel(printer, p.name)) continue;
        for (const PaperSizeSetting& s : p.paperSizes)
            if (qel::equalsNoCase(s.name, paper)) return true;
    }
    return false;
}

std::string CPMSetting::GetLutName(const std::string& printerName) const {
    const PrinterSetting* p = FindModel(printerName);
    if (!p) return {};
    // The high-quality table is used only when the mode is on and a name is set; otherwise the
    // normal one applies.
    return (p->HighQuality && !p->HQLutName.empty()) ? p->HQLutName : p->LutName;
}

std::string CPMSetting::GetAutoSize(const std::string& printerName) const {
    const PrinterSetting* p = FindModel(printerName);
    return p ? p->AutoSize : std::string();
}

uint16_t CPMSetting::GetSharpness(uint16_t productId) const {
    for (const PrinterSetting& p : printers)
        if (p.ProductID == productId) return p.Sharpness;
    // 0 is also a valid sharpness, so HasProductId is the way to tell an unknown product apart.
    return 0;
}

bool CPMSetting::HasProductId(uint16_t productId) const {
    for (const PrinterSetting& p : printers)
        if (p.ProductID == productId) return true;
    return false;
}

std::string CPMSetting::GetPrinterNameByProductId(uint16_t productId) const {
    for (const PrinterSetting& p : printers)
        if (p.ProductID == productId) return p.name;
    return {};
}

// Folder numbers start at 1, as in the registry; numbers out of range give 0.
int32_t CPMSetting::GetColorType(int folder) const {
    return (folder >= 1 && folder <= kFolderCount) ? folders[folder - 1].ColorType : 0;
}

std::string CPMSetting::GetFolderFilePath(int folder, const std::string& fileName) const {
    if (folder < 1 || folder > kFolderCount) return {};
    return folders[folder - 1].Folder + "/" + fileName;
}

std::string CPMSetting::GetLogFilePath(const std::string& fileName) const {
    return programFolder + "Log/" + fileName;
}

// Considers only enabled folders whose CurrentPrinter contains the given name. One such folder
// with a nonzero flag for the ID is enough.
bool CPMSetting::IsPrinterIdUsed(const std::string& printerName, int printerId) const {
    for (const PrintFolderSetting& f : folders) {
        if (!f.CheckEnable || !contains(f.CurrentPrinter, printerName)) continue;
        // Must come before the array access below.
        if (printerId < 0 || printerId >= kPrinterIdCount) return false;
        if (f.UsePrinterID[printerId] != 0) return true;
    }
    return false;
}

bool CPMSetting::IsAcceptedExtension(const std::string& fileName) const {
    // Only the part after the last dot counts: "a.b.JPG" is tested as "JPG". A name ending in a
    // dot gives an empty extension, which matches nothing.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = fileName.substr(dot + 1);
    for (const std::string& e : extensions)
        if (!e.empty() && qel::equalsNoCase(e, ext)) return true;
    return false;
}

// Returns the existing object on repeated calls. A new one holds no registry values until
// LoadSetting is called on it.
CPMSetting* CreateSetting() {
    if (!g_setting) g_setting = std::make_unique<CPMSetting>();
    return g_setting.get();
}

CPMSetting* GetSetting() {
    return g_setting.get();
}

// Pointers obtained from CreateSetting or GetSetting dangle after this.
void DeleteSetting() {
    g_setting.reset();
}

// Rebuilds the path from its non-empty parts, which collapses repeated separators and drops
// trailing ones: "C:\a\\b\" becomes "C:/a/b". A leading slash is put back at the end, so "/" stays
// "/".
std::string NormalizeFolderPath(const std::string& path) {
    const std::string native = nativeSeparators(path);
    std::string out;
    size_t start = 0;
    // The <= gives the text after the last slash its turn; if there is none, the part is empty and
    // is skipped.
    while (start <= native.size()) {
        size_t slash = native.find('/', start);
        if (slash == std::string::npos) slash = native.size();
        if (slash > start) {
            if (!out.empty()) out += '/';
            out += native.substr(start, slash - start);
        }
        start = slash + 1;
    }
    return (!native.empty() && native.front() == '/') ? "/" + out : out;
}

bool IsOrderFile(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot != std::string::npos && qel::equalsNoCase(fileName.substr(dot + 1), "iif");
}

bool IsPrintModeOn() {
    // The signed cast makes values from 0x80000000 up negative, so they count as off.
    return int32_t(ReadRegNumber("SpoolInfo", "PrintMode")) > 0;
}

bool IsOutOfOrderOn() {
    return int32_t(ReadRegNumber("SpoolInfo", "OutOfOrder")) > 0;
}

namespace {

// Resolves two levels: one value holds a full registry path, another holds the name of the value
// to read there. A path that yields no root key gives an empty result.
std::string toneCreatorValue(const std::string& valueNameKey) {
    const std::string keyPath = ReadRegString("QELCalib", "1DCreaterKey");
    const std::string valueName = ReadRegString("QELCalib", valueNameKey);
    std::string subKey;
    HKEY root = SplitRegistryPath(keyPath, &subKey);
    if (!root) return {};
    return std::string(qel::trimmed(ReadRegTextAt(root, subKey, valueName)));
}

// The pattern with its one literal "%s" replaced; "" when the result could leave its folder.
std::string fillPattern(const std::string& pattern, const std::string& text) {
    const size_t at = pattern.find("%s");
    if (at == std::string::npos) return {};
    // Plain text replacement, not printf formatting, so other percent signs in the pattern stay as
    // they are. "%s.csv" with "AB12" gives "AB12.csv".
    std::string name = pattern.substr(0, at) + text + pattern.substr(at + 2);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    return name;
}

// Accepts ASCII letters, digits and hyphens only, whatever the locale. Dots and separators are
// refused, so the text cannot add path parts to a file name.
bool isSafeSerial(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string GetToneToolPath() {
    return toneCreatorValue("1DCreaterExeValName");
}

std::string GetToneDataFolder() {
    // All trailing slashes are removed before one is added, so the result ends in a single slash
    // however the value was written.
    std::string folder = nativeSeparators(toneCreatorValue("1DPathValName"));
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/";
}

// Either output may be null. An unacceptable serial or an unusable pattern gives an empty name,
// which callers can test for.
void GetToneFileNames(const std::string& printerText, std::string* dataFileName,
                      std::string* paramFileName) {
    const bool safe = isSafeSerial(printerText);
    if (dataFileName)
        *dataFileName = safe ? fillPattern(ReadRegString("QELCalib", "1DDataFileName"), printerText)
                             : std::string();
    if (paramFileName)
        *paramFileName =
            safe ? fillPattern(ReadRegString("QELCalib", "QELParamFileName"), printerText)
                 : std::string();
}

}  // namespace pressdeck
