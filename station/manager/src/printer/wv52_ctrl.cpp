// The per-printer controller: enumeration, opening and closing, busy and hardware checks, print
// runs, cancels and the printing-job list.
#include "pressdeck/printer/wv52_ctrl.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/printer/print_messages.h"
#include "pressdeck/printer/printer_event_thread.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"

namespace pressdeck {

namespace fs = std::filesystem;

namespace {

// Guards the library name, which is set from outside and copied by EnumPrinters just before it
// loads the library.
std::mutex g_libraryFileLock;
std::string g_libraryFile;

// Which controller answers the callbacks of which printer number.
struct CallbackEntry {
    CWV52Ctrl* ctrl = nullptr;
    int printerNo = 0;
};
// Guards the table below. Controller n uses entry n - 1: Initialize fills it, Uninitialize and the
// destructor empty it, and FindCallbackController searches it.
std::mutex g_callbackLock;
std::array<CallbackEntry, kMaxPrinters> g_callbackTable{};

const char kCtrlClass[] = "PressdeckWV52Ctrl";

// Pressgate keeps its data in the calling program's folder, named like the program's file
// (<root>/pressdeck for the program "pressdeck"), while the print manager's folder is
// <root>/Pressdeck. So that both read the same files (CCORRECT.INI, lookup tables, 1D data), the
// program-named folder is made a link to the manager's folder when it does not exist yet.
void linkPressgateProgramFolder() {
    const std::string programName = qel::programFile().filename().string();
    // With the same name the program already uses the manager's folder, and the link would point
    // at itself.
    if (programName.empty() || programName == "Pressdeck") return;
    const fs::path own = qel::programDir("Pressdeck");
    const fs::path link = qel::stationRoot() / programName;
    std::error_code ec;
    // An existing link is kept whatever it points to. symlink_status looks at the link itself, so
    // a link with a missing target is recognised too.
    if (fs::is_symlink(fs::symlink_status(link, ec))) return;
    if (fs::exists(link, ec)) {
        // A real folder (an older station): if it is empty it gives way to the link.
        if (!fs::is_directory(link, ec) || !fs::is_empty(link, ec)) return;
        fs::remove(link, ec);
    }
    // The target is the bare folder name, resolved next to the link, so the pair still works when
    // the station root is moved. An error ends up in ec and is ignored: enumeration goes on
    // without the link.
    fs::create_directory_symlink(own.filename(), link, ec);
}

}  // namespace

// Takes effect at the next EnumPrinters; a library already in use is not touched here.
void CWV52Ctrl::SetPressgateLibraryFile(const std::string& file) {
    std::lock_guard lock(g_libraryFileLock);
    g_libraryFile = file;
}

CWV52Ctrl::CWV52Ctrl() {
    // A window's messages, timers included, go to the thread that created it. Creating it on the
    // event thread means OnTimer runs there, even if the constructing thread never runs a message
    // loop.
    RunOnPrinterEventThread([this] {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASS wc{};
            wc.style = 0x0003;  // horizontal and vertical redraw
            wc.lpfnWndProc = &CWV52Ctrl::WndProc;
            wc.lpszClassName = kCtrlClass;
            RegisterClass(&wc);
        });
        m_hWnd = CreateWindowEx(0, kCtrlClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        // Lets the static WndProc find its controller. Messages sent during creation arrive before
        // this, which is why WndProc checks the pointer for null.
        if (m_hWnd) SetWindowLongPtr(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    });
    const PrintMessages m = GetPrintMessages();
    m_msgCompleteOne = m.printCompleteOne;
    m_msgJobCancel = m.printJobCancel;
    m_msgStart = m.printStart;
    m_msgComplete = m.printComplete;
    m_msgError = m.printError;
    m_msgOverheatCancel = m.overheatCancel;
    m_msgStopComplete = m.stopComplete;
    m_msgStatusRefresh = m.printerStatusRefresh;
    const std::string setting = CtrlSettingKey();
    m_dwContinuitySleep = ReadStatusValue(HKEY_LOCAL_MACHINE, setting, "ContinuitySleep");
    m_dwOverheatWait = ReadStatusValue(HKEY_LOCAL_MACHINE, setting, "OverheatWait");
    m_dwPrintDebug = ReadStatusValue(HKEY_LOCAL_MACHINE, setting, "PrintDebug");
    m_dwCancelPaperCodeCheck = ReadStatusValue(HKEY_LOCAL_MACHINE, setting, "CancelPaperCodeCheck");
}

CWV52Ctrl::~CWV52Ctrl() {
    {
        // The entries go first, so that a callback arriving during destruction no longer finds
        // this controller.
        std::lock_guard lock(g_callbackLock);
        for (CallbackEntry& e : g_callbackTable)
            if (e.ctrl == this) e = CallbackEntry{};
    }
    if (m_hWnd) {
        HWND hwnd = m_hWnd;
        // Only the thread that created a window can destroy it. The call waits until the window is
        // gone, so no timer message can reach a deleted controller.
        RunOnPrinterEventThread([hwnd] { DestroyWindow(hwnd); });
        m_hWnd = nullptr;
    }
    if (m_hPrintImage) GlobalFree(m_hPrintImage);
}

LRESULT CWV52Ctrl::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        auto* self = reinterpret_cast<CWV52Ctrl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        if (self && (wParam == kTimerContinuity || wParam == kTimerOverheat)) {
            self->OnTimer(wParam);
            return 0;
        }
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void CWV52Ctrl::Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    // Posting does not wait for the receivers, so this can be called with the printing lock held,
    // as CancelPrint does.
    PostMessage(HWND_BROADCAST, message, wParam, lParam);
}

CRITICAL_SECTION* CWV52Ctrl::printingLock() {
    if (m_pServices) return m_pServices->PrintingLock();
    // A function static, so all controllers without services share this one lock. m_pServices must
    // not change between LockPrinting and UnlockPrinting, or a different lock would be left.
    static qel::CriticalSection fallback;  // a controller used without a print core (tools)
    return fallback.get();
}

void CWV52Ctrl::LockPrinting() {
    EnterCriticalSection(printingLock());
}

void CWV52Ctrl::UnlockPrinting() {
    LeaveCriticalSection(printingLock());
}

// False without settings as well, so the cancels, checks and job starts then end with
// WV52_ERR_NOT_SET on an enabled printer.
bool CWV52Ctrl::IsUsed() const {
    const CPMSetting* s = GetSetting();
    return s && s->IsPrinterIdUsed(m_strPrinterName, m_nPrinterID);
}

// --- Enumeration ---

uint32_t CWV52Ctrl::EnumPrinters(int* count) {
    // A guard object, so that each of the early returns below also gives the SDK mutex back.
    struct SdkLock {
        SdkLock() { LockNamedMutex(names::kPrinterSdkMutex); }
        ~SdkLock() { UnlockNamedMutex(names::kPrinterSdkMutex); }
    } sdkLock;
    // Done before the library is loaded, so that the folder is in place when Pressgate first looks
    // for its files.
    linkPressgateProgramFolder();
    std::string file;
    {
        std::lock_guard lock(g_libraryFileLock);
        file = g_libraryFile;
    }
    if (!LoadPressgate(file)) return WV52_ERR_LOAD_SDK;
    PressgateApiTable& api = Pressgate();
    if (api.VQP_Init() != VQP_OK) return GetDetailCode(0);
    // Goes in as the capacity of numbers and comes back as the count of printers found. It is
    // clamped afterwards so that the loop stays inside the array.
    int found = 64;
    int numbers[64] = {};
    if (api.VQP_EnumPrinter(&found, numbers) != VQP_OK) return GetDetailCode(0);
    found = std::clamp(found, 0, 64);
    const CPMSetting* setting = GetSetting();
    std::vector<int> used;
    for (int i = 0; i < found; ++i) {
        VqpPrinterInfo info{};
        api.VQP_GetPrinterInfo(numbers[i], &info);
        // Only products named in the settings are kept, up to kMaxPrinters. Without settings no
        // printer is kept and the count becomes 0.
        if (setting && setting->HasProductId(info.productId) && used.size() < size_t(kMaxPrinters))
            used.push_back(numbers[i]);
    }
    const int n = int(used.size());
    if (count) *count = n;
    const std::string settingKey = CtrlSettingKey();
    WriteRegNumber(HKEY_LOCAL_MACHINE, settingKey, "PrinterNum", DWORD(n));
    const int32_t tableCount = n;
    WriteSharedMemory(&tableCount, 4, 0);
    std::vector<uint16_t> ids(size_t(n), 0);
    for (int j = 0; j < n; ++j) {
        VqpPrinterInfo info{};
        if (api.VQP_GetPrinterInfo(used[size_t(j)], &info) != VQP_OK) return GetDetailCode(0);
        // Record j goes behind the 4-byte count, so record 1 starts at byte 76. The table is
        // written before the sorting below and keeps the SDK's order, which can differ from the
        // slot order.
        WriteSharedMemory(&info, int(sizeof info), 4 + 72 * j);
        ids[size_t(j)] = info.printerId;
    }
    // Orders the printers by id, moving the SDK numbers along, so that slots do not depend on the
    // order of enumeration. Numbers 10 and 11 with ids 5 and 2 become 11 and 10, and number 11
    // gets slot 1.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (ids[size_t(j)] < ids[size_t(i)]) {
                std::swap(ids[size_t(i)], ids[size_t(j)]);
                std::swap(used[size_t(i)], used[size_t(j)]);
            }
    // Initialize reads these values back to learn which SDK number belongs to its slot, so
    // EnumPrinters has to run first.
    for (int i = 0; i < n; ++i)
        WriteRegNumber(HKEY_LOCAL_MACHINE, settingKey, "Printer" + std::to_string(i + 1) + "-ID",
                       DWORD(used[size_t(i)]));
    // Slots left without a printer. With two printers found this starts at slot 3. An enabled slot
    // is marked as an error because its printer is expected but absent; a disabled one is shown
    // idle.
    for (int slot = n + 1; slot <= kMaxPrinters; ++slot) {
        const std::string key = CtrlStatusKey(slot);
        if (ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, "EnablePrinter") == 1) {
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "PrinterStatus", PS_ERROR);
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "ErrorCode", 0x01020001);
            WriteRegText(HKEY_LOCAL_MACHINE, key, "ErrorString", WV52_GetErrorString(0x01020001));
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 1);
        } else {
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "PrinterStatus", PS_IDLE);
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "ErrorCode", 0);
            WriteRegText(HKEY_LOCAL_MACHINE, key, "ErrorString", "");
            WriteRegNumber(HKEY_LOCAL_MACHINE, key, "ErrorLevel", 0);
        }
        // Written in both cases, so that the id, paper count and serial number of a printer
        // connected earlier do not remain.
        WriteRegNumber(HKEY_LOCAL_MACHINE, key, "SCSI-ID", 0xFFFFFFFF);
        WriteRegNumber(HKEY_LOCAL_MACHINE, key, "PaperRest", 0xFFFFFFFF);
        WriteRegText(HKEY_LOCAL_MACHINE, key, "SerialNumber", "");
    }
    return 0;
}

uint32_t CWV52Ctrl::FinishPrinterApi() {
    // Must come before FreePressgate, as the entry lies inside the library. The check covers a
    // call made while nothing is loaded.
    if (Pressgate().VQP_Finish) Pressgate().VQP_Finish();
    FreePressgate();
    return 0;
}

// --- Opening and closing ---

uint32_t CWV52Ctrl::Initialize(int n) {
    struct SdkLock {
        SdkLock() { LockNamedMutex(names::kPrinterSdkMutex); }
        ~SdkLock() { UnlockNamedMutex(names::kPrinterSdkMutex); }
    } sdkLock;
    m_nIndex = n;
    // Set before anything else, because the status writes below, including those for a disabled
    // printer, use this key.
    m_strStatusKey = CtrlStatusKey(n);
    if (const CPMSetting* s = GetSetting()) {
        char name[32];
        std::snprintf(name, sizeof name, "KRVBriolog_%d.txt", n);
        m_log.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath(name));
    }
    WriteLog(&m_log, "[CWV52Ctrl::Initialize] called [%s]", m_strStatusKey.c_str());
    const int printerNo = int(ReadRegNumberAt(HKEY_LOCAL_MACHINE, CtrlSettingKey(),
                                              "Printer" + std::to_string(n) + "-ID"));
    m_bEnable = ReadStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "EnablePrinter") == 1;
    WriteLog(&m_log, "[CWV52Ctrl::Initialize] EnablePrinter[%d]", m_bEnable);
    // A disabled printer is not an error: it is neither opened nor entered in the callback table,
    // and the result is 0. The other methods treat it the same way.
    if (!m_bEnable) {
        WriteLog(&m_log, "[CWV52Ctrl::Initialize] the printer is disabled");
        WV52_MakeErrorCodeAndWrite(0, 1);
        return 0;
    }
    if (const uint32_t r = WV52_OpenPrinter(printerNo)) {
        WriteLog(&m_log, "[CWV52Ctrl::Initialize] WV52_OpenPrinter failed[%08X]", r);
        return r;
    }
    // Entered only after a successful open, which has also set m_nPrinterNo. The range check keeps
    // n - 1 inside the table.
    if (n >= 1 && n <= kMaxPrinters) {
        std::lock_guard lock(g_callbackLock);
        g_callbackTable[size_t(n - 1)] = {this, m_nPrinterNo};
    }
    // The results of these calls are not looked at: once the printer is open, Initialize returns 0
    // even if one of them fails.
    WV52_InitPrinter();
    WV52_GetPaperInformation();
    WV52_WritePrinterStatus(0, PS_PRINTING);
    WV52_WritePrinterStatus(0, PS_PAUSE);
    WV52_WritePrinterStatus(0, PS_LAST_SENT);
    return 0;
}

uint32_t CWV52Ctrl::WV52_OpenPrinter(int printerNo) {
    // Stored before the open, so a failed open still leaves the number set.
    m_nPrinterNo = printerNo;
    PressgateApiTable& api = Pressgate();
    if (const VqpReturnCode r = api.VQP_OpenPrinter(printerNo, 0))
        return WV52_MakeErrorCodeAndWrite(r, 1);
    VqpPrinterInfo info{};
    api.VQP_GetPrinterInfo(printerNo, &info);
    m_nPrinterID = int16_t(info.printerId);
    WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "SCSI-ID", DWORD(m_nPrinterID));
    std::memcpy(m_szSerialNumber, info.serialNumber, sizeof m_szSerialNumber);
    // Ends the text even if the serial number fills the whole field.
    m_szSerialNumber[63] = '\0';
    WriteStatusString(HKEY_LOCAL_MACHINE, m_strStatusKey, "SerialNumber", m_szSerialNumber);
    m_nProductID = int16_t(info.productId);
    // Only the low byte is kept here: id 0x0105 becomes 0x05. Broadcasts carry m_byPrinterID, and
    // CancelPrintJob of the manager compares against m_wPrinterID, while m_nPrinterID keeps the
    // 16-bit value.
    m_byPrinterID = uint8_t(m_nPrinterID & 0xFF);
    m_wPrinterID = uint16_t(m_nPrinterID & 0xFF);
    // The name is half of what IsUsed checks, so it has to be known before the first hardware
    // check or job.
    if (const CPMSetting* s = GetSetting())
        m_strPrinterName = s->GetPrinterNameByProductId(uint16_t(m_nProductID));
    WriteLog(&m_log, "[CWV52Ctrl::WV52_OpenPrinter] Printer%d [%s]", m_nIndex,
             m_strPrinterName.c_str());
    return 0;
}

uint32_t CWV52Ctrl::Uninitialize() {
    // The comma drops the code of the status write and returns 0, since closing a disabled printer
    // counts as success.
    if (!m_bEnable) return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    // When closing fails, the callback entry stays, so callbacks of the printer that is still open
    // keep finding their controller.
    if (const uint32_t r = WV52_ClosePrinter()) return r;
    std::lock_guard lock(g_callbackLock);
    for (CallbackEntry& e : g_callbackTable)
        if (e.ctrl == this && e.printerNo == m_nPrinterNo) e = CallbackEntry{};
    return 0;
}

uint32_t CWV52Ctrl::WV52_ClosePrinter() {
    if (const VqpReturnCode r = Pressgate().VQP_ClosePrinter(m_nPrinterNo))
        return WV52_MakeErrorCodeAndWrite(r, 1);
    return 0;
}

uint32_t CWV52Ctrl::WV52_InitPrinter(int) {
    if (const VqpReturnCode r = Pressgate().VQP_InitPrintSetting(m_nPrinterNo))
        return WV52_MakeErrorCodeAndWrite(r, 1);
    return 0;
}

// --- Checks ---

uint32_t CWV52Ctrl::WV52_BusyCheck(int bRefresh) {
    // Polls up to 450 times with 2 seconds between, so a busy printer can hold the caller for 900
    // seconds, or 15 minutes. Any status other than 0 counts as busy, while a failing query ends
    // the wait at once with its error.
    bool idle = false;
    for (int attempt = 0; attempt < 450; ++attempt) {
        VqpPrinterStatus status = 0;
        if (const VqpReturnCode r = Pressgate().VQP_GetPrinterStatus(m_nPrinterNo, &status))
            return WV52_MakeErrorCodeAndWrite(r, 1);
        if (status == 0) {
            idle = true;
            break;
        }
        qel::Clock::sleep(2000);
    }
    if (!idle) return WV52_MakeErrorCodeAndWrite(WV52_ERR_BUSY, 1);
    WV52_WriteWarningCode(0, 0xEC);
    if (const uint32_t r = WV52_InitPrinter()) return r;
    // With bRefresh 0 the recorded error is left alone, so that a caller with further checks to do
    // can reset it once all have passed.
    if (bRefresh) WV52_MakeErrorCodeAndWrite(0, 1);
    return 0;
}

uint32_t CWV52Ctrl::WV52_CheckPaperCode(int bRefresh) {
    if (m_dwCancelPaperCodeCheck == 1) {
        WriteLog(&m_log, "[CWV52Ctrl::WV52_CheckPaperCode] paper code check skipped (debug)");
        WV52_MakeErrorCodeAndWrite(0, 1);
    } else if (bRefresh) {
        WV52_MakeErrorCodeAndWrite(0, 1);
    }
    return 0;
}

uint32_t CWV52Ctrl::WV52_GetPaperInformation(int) {
    // A negative count is logged but not stored, so the last known value stays. A failing store is
    // only logged and does not fail the call.
    int remain = -1;
    if (const VqpReturnCode r = Pressgate().VQP_GetPaperRemain(m_nPrinterNo, &remain))
        return WV52_MakeErrorCodeAndWrite(r, 1);
    WriteLog(&m_log, "[CWV52Ctrl::WV52_GetPaperInformation] PaperRest[%d] [%s]", remain,
             m_strStatusKey.c_str());
    if (remain >= 0 &&
        !WriteStatusValue(HKEY_LOCAL_MACHINE, m_strStatusKey, "PaperRest", DWORD(remain)))
        WriteLog(&m_log, "[CWV52Ctrl::WV52_GetPaperInformation] Fail to Set Value to Register");
    return 0;
}

uint32_t CWV52Ctrl::HardwareCheck() {
    if (!m_bEnable) return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    uint32_t r;
    if (!IsUsed()) {
        // The conditions stop at the first failure, and r keeps that code for the return. The
        // paper count is read and the error reset only when every step gave 0.
        r = WV52_MakeErrorCodeAndWrite(WV52_ERR_NOT_SET, 1);
    } else if ((r = WV52_BusyCheck(0)) == 0 && (r = WV52_InitPrinter()) == 0 &&
               (r = WV52_CheckPaperCode(0)) == 0) {
        WV52_GetPaperInformation();
        WV52_MakeErrorCodeAndWrite(0, 1);
    }
    WriteLog(&m_log, "[CWV52Ctrl::HardwareCheck] HwCheck Complete[%08X]", r);
    return r;
}

uint32_t CWV52Ctrl::StartJob() {
    if (!m_bEnable) return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    if (!IsUsed()) return WV52_MakeErrorCodeAndWrite(WV52_ERR_NOT_SET, 1);
    // Can wait as long as the busy check does. If it fails, the flags below keep the values of the
    // previous job.
    if (const uint32_t r = WV52_BusyCheck(1)) return r;
    m_bWarningClass1Seen = 0;
    m_bWarningClass2Seen = 0;
    WV52_WritePrinterStatus(0, PS_PAUSE);
    // Stops a continuity timer left from the job before, which would otherwise fire during this
    // one.
    if (m_hWnd) KillTimer(m_hWnd, kTimerContinuity);
    m_fCancel = 0;
    // Lets IsCancelClear of the manager answer 1 again after an earlier job cancel.
    m_fJobCancel = 0;
    return 0;
}

uint32_t CWV52Ctrl::EndJob() {
    if (!m_bEnable) return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    // StartJob sets both flags to 0. A class whose flag is still 0 at the end of the job gets its
    // warning written with code 0.
    if (!m_bWarningClass1Seen) WV52_WriteWarningCode(0, 0x01);
    if (!m_bWarningClass2Seen) WV52_WriteWarningCode(0, 0x02);
    return 0;
}

// --- Cancels ---

uint32_t CWV52Ctrl::CancelPrint(uint16_t wJobID) {
    if (!m_bEnable) {
        // The stop is reported at once, because a disabled printer has no print run that could
        // report it later.
        Broadcast(m_msgStopComplete, m_byPrinterID, 0);
        return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    }
    if (!IsUsed()) return WV52_MakeErrorCodeAndWrite(WV52_ERR_NOT_SET, 1);
    // The job is marked under the lock, which is left before WV52_CancelPrint, as that call can
    // wait for up to 30 seconds.
    LockPrinting();
    m_wCancelJobID = wJobID;
    CancelPrintingJob(wJobID);
    UnlockPrinting();
    return WV52_CancelPrint();
}

uint32_t CWV52Ctrl::CancelPrint() {
    if (!m_bEnable) {
        Broadcast(m_msgStopComplete, m_byPrinterID, 0);
        return WV52_MakeErrorCodeAndWrite(0, 1), 0;
    }
    LockPrinting();
    // With nothing printing there is no run to stop, so the stop is reported here and the library
    // is not called.
    if (m_nPrintingCount == 0) {
        Broadcast(m_msgStopComplete, m_byPrinterID, 0);
        UnlockPrinting();
        return 0;
    }
    UnlockPrinting();
    if (!IsUsed()) return WV52_MakeErrorCodeAndWrite(WV52_ERR_NOT_SET, 1);
    // Both flags are set before the cancel goes to the library, so code that runs during the
    // cancel already sees them.
    m_fCancel = 1;
    m_bStopPending = 1;
    return WV52_CancelPrint();
}

uint32_t CWV52Ctrl::WV52_CancelPrint() {
    int passes = 0;
    // Waits for m_bIsCancelEnable in 100 ms steps, 300 at most, so about 30 seconds. After that
    // the cancel is sent anyway. Messages are handled between the steps so that the calling
    // thread's windows stay responsive.
    while (!m_bIsCancelEnable && passes < 300) {
        DispatchOneMessage();
        qel::Clock::sleep(100);
        ++passes;
    }
    WriteLog(&m_log, "[CWV52Ctrl::WV52_CancelPrint] Start:%d,%d", m_bIsCancelEnable.load(), passes);
    // Pressgate's cancel is called outside the printing lock: a cancel that waited for the job
    // thread's callback, which waits for that lock, would never return.
    if (const VqpReturnCode r = Pressgate().VQP_CancelPrint(m_nPrinterNo))
        return WV52_MakeErrorCodeAndWrite(r, 1);
    return 0;
}

// --- Printing-job list (callers hold the printing lock) ---

void CWV52Ctrl::SetPrintingJob(uint16_t wJobID) {
    // Takes the first free slot. When both are in use the job is not recorded, and only the list
    // is logged.
    for (PTINTINGJOB& j : PrintingJobSlots)
        if (!j.bPrint) {
            j.bPrint = 1;
            j.JobID = j.PrintID = wJobID;
            break;
        }
    WritePrintingJobList();
}

void CWV52Ctrl::SetPrintingJob(PTINTINGJOB job, int bUpdate) {
    // With bUpdate 0 the printer's job number goes to the first used slot still at -1; otherwise
    // the slot is found by that number. With slots at 12 and -1, a first call for 13 fills slot 1,
    // and a later update for 12 changes only the counts of slot 0.
    for (PTINTINGJOB& j : PrintingJobSlots) {
        if (!j.bPrint) continue;
        if (!bUpdate && j.PrinterJobNum == -1) {
            j.PrinterJobNum = job.PrinterJobNum;
            j.RequestNum = job.RequestNum;
            j.PrintedNum = job.PrintedNum;
            break;
        }
        if (bUpdate && j.PrinterJobNum == job.PrinterJobNum) {
            j.RequestNum = job.RequestNum;
            j.PrintedNum = job.PrintedNum;
            break;
        }
    }
    WritePrintingJobList();
}

// Only marks the first slot holding the job; the slot stays in use until PrintComplete or
// ClearPrintingJob empties it.
void CWV52Ctrl::CancelPrintingJob(uint16_t wJobID) {
    for (PTINTINGJOB& j : PrintingJobSlots)
        if (j.bPrint && j.JobID == wJobID) {
            j.bCancel = 1;
            break;
        }
    WritePrintingJobList();
}

void CWV52Ctrl::PrintComplete(int slot) {
    if (slot == 0) {
        // The second job moves up, so that the older job is in slot 0 and slot 1 is free for the
        // next. Finishing slot 1 leaves slot 0 as it is.
        PrintingJobSlots[0] = PrintingJobSlots[1];
        PrintingJobSlots[1] = PTINTINGJOB{};
    } else if (slot == 1) {
        PrintingJobSlots[1] = PTINTINGJOB{};
    } else {
        return;
    }
    WritePrintingJobList();
}

// Unlike PrintComplete this does not move the other job up, and an index outside 0 and 1 is
// ignored.
void CWV52Ctrl::ClearPrintingJob(int slot) {
    if (slot >= 0 && slot < 2) PrintingJobSlots[size_t(slot)] = PTINTINGJOB{};
}

void CWV52Ctrl::WritePrintingJobList() {
    // Spares the formatting of all these lines when the log is off, as every change of the list
    // comes through here.
    if (!m_log.enabled()) return;
    WriteLog(&m_log, "[CWV52Ctrl::WritePrintingJobList()] *********************** Start");
    for (int i = 0; i < 2; ++i) {
        const PTINTINGJOB& j = PrintingJobSlots[size_t(i)];
        WriteLog(&m_log,
                 "[CWV52Ctrl::WritePrintingJobList()] Num: %d , bPrint:%d , JobID: %d , "
                 "bCancel: %d ",
                 i, j.bPrint, j.JobID, j.bCancel);
        WriteLog(&m_log,
                 "[CWV52Ctrl::WritePrintingJobList()] Num: %d , JobID: %d , PrintID: %d , "
                 "PrinterJobNum: %d , PrintedNum: %d , RequestNum: %d",
                 i, j.JobID, j.PrintID, j.PrinterJobNum, j.PrintedNum, j.RequestNum);
    }
    WriteLog(&m_log, "[CWV52Ctrl::WritePrintingJobList()] *********************** End");
}

// --- Callbacks' lookup ---

CWV52Ctrl* FindCallbackController(int printerNo, int* position) {
    std::lock_guard lock(g_callbackLock);
    for (size_t i = 0; i < g_callbackTable.size(); ++i)
        if (g_callbackTable[i].ctrl && g_callbackTable[i].printerNo == printerNo) {
            // Counts from 1, so it equals the index the controller was initialized with. When no
            // entry matches, position is left untouched and the result is null.
            if (position) *position = int(i) + 1;
            return g_callbackTable[i].ctrl;
        }
    return nullptr;
}

}  // namespace pressdeck
