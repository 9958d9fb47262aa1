// The printer's status values: error codes, levels and texts, and the two bit words
// "PrinterStatus" and "WarningCode".
#include <cstdio>
#include <mutex>

#include "pressdeck/file_lock.h"
#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/printer/wv52_ctrl.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/clock/clock.h"

namespace pressdeck {

namespace {

// One message: its code, its id in the program's string table, and the English wording used where
// that table has none. The search takes the first row with the code, so a second row for it would
// have no effect.
struct ErrorText {
    uint32_t code;
    unsigned id;
    const char* text;
};

// clang-format off
const ErrorText kErrorTexts[] = {
    {1, 400, "Fail to load SDK"},
    {2, 401, "No feed tray"},
    {3, 402, "No paper scrap tray"},
    {4, 403, "Busy state not resolved"},
    {5, 404, "Cleaning warning"},
    {6, 405, "Irregular paper used"},
    {7, 406, "No description of paper size in registry"},
    {8, 407, "The Printer is not set in the QEL Print Condition Setup."},
    {0x01010001, 31001, "Printer BUSY (initializing)."},
    {0x01010003, 31003, "Printer BUSY (printing)."},
    {0x010100F1, 31004, "Printer BUSY (executing feed & cut)."},
    {0x010100FF, 31012, "Printer BUSY (printer status cannot be acquired)."},
    {0x01020001, 31021, "Printer not connected on PC."},
    {0x0200000A, 32002, "No paper or paper ended."},
    {0x0200000B, 32001, "No ink ribbon or ink ribbon ended."},
    {0x0200000C, 32009, "Paper door opens."},
    {0x0200000D, 32010, "Ink ribbon door opens."},
    {0x0200000E, 32007, "Illegal size of paper/ink ribbon is set."},
    {0x02000014, 32003, "Paper JAM."},
    {0x02000015, 32004, "Ink ribbon JAM."},
    {0x02000016, 32016, "Mechanical error."},
    {0x1200000A, 32025, "Paper ended."},
    {0x1200000B, 32024, "Ink ribbon ended."},
    {0x1200000C, 32023, "Paper door opened."},
    {0x1200000D, 32022, "Ink ribbon door opened."},
    {0x1200000E, 32026, "Illegal size of paper/ink ribbon is set."},
    {0x03010101, 31034, "Error in processing USB command on PC."},
    {0x04010001, 31041, "No usable printer control means (failure to load low-end control layer DLL)."},
    {0x04010152, 31061, "Fail to load 1D LUT data file for target printer"},
    {0x04010153, 31042, "3D LUT data file for target printer is not found in same folder."},
    {0x04010201, 31053, "VQP_Init() not called."},
    {0x04010202, 31047, "VQP_EnumPrinter() called while printer was being controlled."},
    {0x04010203, 31048, "VQP_OpenPrinter() already called for printers supporting this command."},
    {0x04010204, 31049, "Currently, the maximum number of controllable printers (8) being controlled."},
    {0x04010205, 31054, "VQP_OpenPrinter ( ) not called for printer that can be controlled"},
    {0x04010301, 31055, "Printer handle error"},
    {0x04010302, 31056, "Function parameter error"},
    {0x04010303, 31057, "Image data too large for paper"},
    {0x04010304, 31058, "Unsupported (other than 24 Bpp DIB) image data format"},
    {0x04010305, 31059, "Image data transfer/ print thread is already maximum (2) for the printer during startup "},
    {0x04010306, 31060, "Actual size of preset image data information and DIB data do not match"},
    {0x04020001, 31051, "Fail to allocate memory inside the SDK."},
    {0x04020002, 31052, "Fail to start Print progress control thread."},
    {0x04FFFFFF, 39999, "Undefined error"},
};
// clang-format on
constexpr unsigned kUndefinedErrorId = 644;
constexpr const char* kUndefinedError = "Undefined error";

// The text of a string id: the program's string table where it has one, else the English text.
std::string textOf(unsigned id, const char* english) {
    // An empty string counts as no entry, so the message does not end up blank.
    std::string s = LoadResString(id);
    return s.empty() ? std::string(english) : s;
}

// These are the codes 0x0200000A to 0x0200000E with bit 0x10000000 added: the same troubles, met
// during a print. The mask 0x1FFFFFFF keeps that bit; a narrower one would turn these warnings
// into errors.
bool isInPrintingCode(uint32_t code) {
    return code >= 0x1200000A && code <= 0x1200000E;
}

}  // namespace

// Holds the named mutex for the life of the object. Holds nest, for instance when
// WV52_WritePrinterStatus calls ReadStatusValue, so the owning thread must be able to take it
// again.
StatusMutexHold::StatusMutexHold() : m_handle(AcquireNamedMutex(names::kPrintStatusMutex)) {}
StatusMutexHold::~StatusMutexHold() {
    ReleaseNamedMutex(m_handle);
}

std::string CtrlStatusKey(int slot) {
    return std::string(kRegRoot) + "\\Printer\\Status\\Printer" + std::to_string(slot);
}

std::string CtrlSettingKey() {
    return std::string(kRegRoot) + "\\Printer\\Status\\Setting";
}

// Gives 0 when Pressgate offers no last-error function. Otherwise the top three bits are removed,
// which is the form the code ranges and the text table use.
uint32_t CWV52Ctrl::GetDetailCode(int printerNo) {
    auto get = Pressgate().VQP_GetLastError;
    return get ? (get(printerNo) & 0x1FFFFFFF) : 0;
}

// Sorts by range: 0x02551B00 to 0x02551BFF is class 1 and 0x02551C00 to 0x02551CFF class 2.
// WV52_RefreshStatus turns them into warning bits 0x01 and 0x02.
int CWV52Ctrl::GetWarningClass(uint32_t code) {
    if (code >= 0x02551B00 && code <= 0x02551BFF) return 1;
    if (code >= 0x02551C00 && code <= 0x02551CFF) return 2;
    return 0;
}

int CWV52Ctrl::GetOverheatClass(uint32_t code) {
    return code == 0x02551D00 ? 1 : code == 0x02551E00 ? 2 : 0;
}

// Not a pure test: a match also sets m_bWarning, which makes the next good print report clear the
// warning.
bool CWV52Ctrl::IsErrorInPrinting(uint32_t code) {
    if (!isInPrintingCode(code)) return false;
    m_bWarning = 1;
    return true;
}

// The results are values of one field, not separate flags: 0x60 for ribbon ended is made of the
// bits for the two doors, 0x40 and 0x20. The old value must therefore be cleared before a new one
// is set.
DWORD CWV52Ctrl::GetPrintingErrorWarning(uint32_t code) {
    switch (code) {
        case 0x1200000A:
            return 0x80;
        case 0x1200000B:
            return 0x60;
        case 0x1200000C:
            return 0x40;
        case 0x1200000D:
            return 0x20;
        case 0x1200000E:
            return 0xA0;
        default:
            return 0;
    }
}

// The low half of the top byte decides. 0x01010003 gives 1 and so level 2; 0x04010302 gives 4 and
// so level 1. Codes below 0x01000000 are level 2, except 1, 4 and 6.
uint32_t CWV52Ctrl::WV52_GetErrorLevel(uint32_t code) {
    switch ((code >> 24) & 0x0F) {
        case 0:
            return (code == 1 || code == 4 || code == 6) ? 1 : 2;
        case 1:
            return 2;
        default:
            return 1;
    }
}

std::string CWV52Ctrl::WV52_GetErrorString(uint32_t code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return textOf(e.id, e.text);
    return textOf(kUndefinedErrorId, kUndefinedError);
}

// The mutex is taken for this printer's own status key and for no other. A missing key reads as
// 0xFFFFFFFF, not as 0.
DWORD CWV52Ctrl::ReadStatusValue(HKEY root, const std::string& key, const std::string& name) {
    std::unique_ptr<StatusMutexHold> hold;
    if (key == m_strStatusKey) hold = std::make_unique<StatusMutexHold>();
    if (!RegKeyExists(root, key)) return 0xFFFFFFFF;
    return ReadRegNumberAt(root, key, name);
}

// Returns 1 when the value was written, else 0. Called inside a longer hold, it just nests in it.
int CWV52Ctrl::WriteStatusValue(HKEY root, const std::string& key, const std::string& name,
                                DWORD value) {
    std::unique_ptr<StatusMutexHold> hold;
    if (key == m_strStatusKey) hold = std::make_unique<StatusMutexHold>();
    return WriteRegNumber(root, key, name, value) ? 1 : 0;
}

int CWV52Ctrl::WriteStatusString(HKEY root, const std::string& key, const std::string& name,
                                 const std::string& value) {
    std::unique_ptr<StatusMutexHold> hold;
    if (key == m_strStatusKey) hold = std::make_unique<StatusMutexHold>();
    return WriteRegText(root, key, name, value) ? 1 : 0;
}

// A nonzero bState means no error and empties the date. Since each status write calls this, the
// date during an error is that of the latest write, not of its beginning.
void CWV52Ctrl::WriteErrorDate(int slot, int bState) {
    std::string text;
    if (!bState) {
        SYSTEMTIME t{};
        GetLocalTime(&t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
        text = buf;
    }
    WriteRegText(HKEY_LOCAL_MACHINE, CtrlStatusKey(slot), "ErrorDate", text);
}

// Sets or clears bits in PrinterStatus. The slot lock is taken before the named mutex here and in
// the two functions below; another order could deadlock. Those functions call this one while
// holding both, so the slot lock must be recursive.
void CWV52Ctrl::WV52_WritePrinterStatus(int bSet, DWORD bits) {
    // One hold across the read and the write, so that a bit another writer sets in between is
    // not lost.
    std::lock_guard slot(m_statusSlotLock);
    StatusMutexHold hold;
    const DWORD old = ReadStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "PrinterStatus");
    DWORD now = bSet ? (old | bits) : (old & ~bits);
    // PS_IDLE stands alone: it is put in when no bit is left and taken out as soon as another is
    // set. Setting PS_PRINTING on an idle printer leaves PS_PRINTING alone, and clearing it again
    // gives PS_IDLE.
    now = now == 0 ? PS_IDLE : (now == PS_IDLE ? now : (now & ~PS_IDLE));
    WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "PrinterStatus", now);
    WriteLog(&m_log, "[CWV52Ctrl::WV52_WritePrinterStatus] Status 0x%X -> 0x%X", old, now);
    m_bState = (now & (PS_SUPPLY_ERROR | PS_ERROR)) == 0;
    WriteErrorDate(m_nIndex, m_bState ? 1 : 0);
    // The refresh goes out even when nothing changed; its last argument is 0 for a change and 1
    // for none.
    Broadcast(m_msgStatusRefresh, 0, now != old ? 0 : 1);
}

void CWV52Ctrl::WV52_WriteWarningCode(int bSet, DWORD bits) {
    std::lock_guard slot(m_statusSlotLock);
    StatusMutexHold hold;
    const DWORD old = ReadStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "WarningCode");
    DWORD now;
    if (bSet) {
        // Without clearing the field first, an open paper door (0x40) after an open ribbon door
        // (0x20) would read as 0x60, ribbon ended. The other warnings in the word stay.
        now = (old & ~GetPrintingErrorMask()) | bits;
        WV52_WritePrinterStatus(1, PS_WARNING);
    } else {
        now = old & ~bits;
        // PS_WARNING goes only when the last warning bit does.
        WV52_WritePrinterStatus(now != 0 ? 1 : 0, PS_WARNING);
    }
    WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "WarningCode", now);
    WriteLog(&m_log, "[CWV52Ctrl::WV52_WriteWarningCode] Warning 0x%X -> 0x%X", old, now);
    Broadcast(m_msgStatusRefresh, 0, now != old ? 0 : 1);
}

// Turns a code into status bits, error level and warning bits. Both locks are held throughout, so
// that other holders do not see the steps in between. Except for jams and warnings, the branches
// leave ErrorCode and ErrorString to the caller.
void CWV52Ctrl::WV52_RefreshStatus(uint32_t code) {
    std::lock_guard slot(m_statusSlotLock);
    StatusMutexHold hold;
    const std::string& key = m_strStatusKey;
    if (code == 0x0200000A || code == 0x0200000B) {
        // Empty paper or ribbon has its own bit, apart from PS_ERROR. The new bit is set before
        // the other is cleared, so that the printer does not look free of errors in between.
        WV52_WritePrinterStatus(1, PS_SUPPLY_ERROR);
        WV52_WritePrinterStatus(0, PS_ERROR);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 2);
    } else if (code == 0x02000014 || code == 0x02000015) {
        WV52_WritePrinterStatus(1, PS_ERROR);
        WV52_WritePrinterStatus(0, PS_SUPPLY_ERROR);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 2);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorCode", code);
        WriteStatusString(HKEY_LOCAL_MACHINE, key, "ErrorString", WV52_GetErrorString(code));
    } else if (code == 0) {
        WV52_WritePrinterStatus(0, PS_SUPPLY_ERROR | PS_ERROR);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 0);
    } else if (GetWarningClass(code) || GetOverheatClass(code) || code == WV52_ERR_CLEANING ||
               isInPrintingCode(code)) {
        // These codes do not count as errors: both error bits go, and code, text and level are
        // emptied below, so that the warning word alone carries the condition.
        WV52_WritePrinterStatus(0, PS_SUPPLY_ERROR | PS_ERROR);
        DWORD bit;
        if (GetWarningClass(code) == 1) {
            bit = 0x01;
            m_bWarningClass1Seen = 1;
        } else if (GetWarningClass(code) == 2) {
            bit = 0x02;
            m_bWarningClass2Seen = 1;
        } else if (code == 0x02551D00) {
            bit = 0x04;
        } else if (code == 0x02551E00) {
            bit = 0x08;
        } else if (isInPrintingCode(code)) {
            bit = GetPrintingErrorWarning(code);
        } else {
            // What is left at this point is WV52_ERR_CLEANING.
            bit = 0x10;
        }
        WV52_WriteWarningCode(1, bit);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorCode", 0);
        WriteStatusString(HKEY_LOCAL_MACHINE, key, "ErrorString", "");
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 0);
    } else {
        WV52_WritePrinterStatus(1, PS_ERROR);
        WV52_WritePrinterStatus(0, PS_SUPPLY_ERROR);
        WriteStatusValue(HKEY_LOCAL_MACHINE, key, "ErrorLevel", WV52_GetErrorLevel(code));
    }
    // Any other code, 0 included, shows that the trouble during the print is no longer the current
    // state, so its field is emptied.
    if (!isInPrintingCode(code)) WV52_WriteWarningCode(0, GetPrintingErrorMask());
    // The branches above may have changed the word, so PS_WARNING is set from what is now stored.
    const DWORD warning = ReadStatusValue(HKEY_LOCAL_MACHINE, key, "WarningCode");
    WV52_WritePrinterStatus(warning != 0 ? 1 : 0, PS_WARNING);
}

// Codes with a nonzero top byte are replaced by the printer's last error, so the result can differ
// from the code passed in. Small codes such as 7 (paper size) are kept, and in debug mode so are
// all others.
uint32_t CWV52Ctrl::WV52_MakeErrorCodeAndWrite(uint32_t code, int bRefresh) {
    WriteLog(&m_log, "[CWV52Ctrl::WV52_MakeErrorCodeAndWrite] Called[%08X]", code);
    uint32_t result;
    if (code == 0)
        result = 0;
    else if (m_dwPrintDebug != 0)
        result = code;
    else if (code & 0xFF000000)
        result = GetDetailCode(m_nPrinterNo);
    else
        result = code;
    return WV52_WriteErrorResult(result, bRefresh);
}

// bRefresh matters only for result 0; for an error or a warning the status is refreshed in any
// case. An overheat code also starts the timer on which OnTimer asks the printer again.
uint32_t CWV52Ctrl::WV52_WriteErrorResult(uint32_t result, int bRefresh) {
    if (GetOverheatClass(result) != 0 && m_hWnd)
        SetTimer(m_hWnd, kTimerOverheat, m_dwOverheatWait, nullptr);
    if (result == 0) {
        WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "ErrorCode", 0);
        WriteStatusString(HKEY_LOCAL_MACHINE, m_strStatusKey, "ErrorString", "");
        if (bRefresh) WV52_RefreshStatus(0);
        return 0;
    }
    // ErrorCode and ErrorString are not filled for trouble during a print, because it is shown as
    // a warning; WV52_RefreshStatus empties both.
    if (isInPrintingCode(result)) {
        m_bWarning = 1;
        WV52_RefreshStatus(result);
        return result;
    }
    WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "ErrorCode", result);
    WriteStatusString(HKEY_LOCAL_MACHINE, m_strStatusKey, "ErrorString",
                      WV52_GetErrorString(result));
    WV52_RefreshStatus(result);
    return result;
}

// For calls that take no printer number: the last error is asked with 0. The status is refreshed
// in each case.
uint32_t CWV52Ctrl::WV52_MakeErrorCodeAndWriteAny(uint32_t code) {
    WriteLog(&m_log, "[CWV52Ctrl::WV52_MakeErrorCodeAndWrite] Called[%08X]", code);
    uint32_t result = code;
    if (code != 0 && m_dwPrintDebug == 0 && (code & 0xFF000000)) result = GetDetailCode(0);
    return WV52_WriteErrorResult(result, 1);
}

}  // namespace pressdeck
