// The print core's object, initialisation, start, pause, resume and end, the worker-thread
// protocol, the printer-information snapshot and the hidden window.
#include <filesystem>
#include <mutex>

#include "core_internal.h"
#include "pressdeck/printer/print_messages.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/files.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPMediaControl.h"

namespace pressdeck {

namespace {

// Window and timer callbacks carry no object pointer, so they find the live core here. It is null
// before construction and after destruction, and the callbacks then do nothing with it.
std::atomic<CPMMainCore*> g_core{nullptr};
std::mutex g_factoryMutex;
PrintManagerFactory g_factory;

constexpr const char* kCoreWindowClass = "PMMainCoreWindow";

LRESULT coreWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CPMMainCore* core = GetMainCore();
    // Messages sent while CreateWindowEx is still running arrive before m_hWnd is set, fail this
    // comparison and get the default handling.
    if (core && core->window() == hwnd) return core->WindowProc(message, wParam, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void jobMngTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    if (CPMMainCore* core = GetMainCore()) core->TimerJobMng();
}
void printerCancelTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    if (CPMMainCore* core = GetMainCore()) core->TimerPrinterCancel();
}

// Positions count from 1, so position 3 reads the key ending in Printer3, while m_printerInfo
// holds the same printer at index 2.
DWORD statusNumber(int position, const char* name) {
    return ReadRegNumberAt(HKEY_LOCAL_MACHINE,
                           PmKey("Printer\\Status\\Printer" + std::to_string(position)), name);
}

}  // namespace

// Built once, on first use. The ids are shared by name: RegisterWindowMessage gives the same
// number for the same string to every caller in the session, which is how the standby core's
// completion messages match these.
const CoreMessages& GetCoreMessages() {
    static const CoreMessages messages = [] {
        const PrintMessages p = GetPrintMessages();
        CoreMessages m{};
        m.printStart = p.printStart;
        m.printComplete = p.printComplete;
        m.printError = p.printError;
        m.stopAllComplete = p.stopAllComplete;
        m.printCompleteOne = p.printCompleteOne;
        m.printJobErr = p.printJobErr;
        m.printJobCancel = p.printJobCancel;
        m.printerStatusRefresh = p.printerStatusRefresh;
        m.spoolException = RegisterWindowMessage("WM_PRESSDECK_SPOOL_EXCEPTION");
        m.historyException = RegisterWindowMessage("WM_PRESSDECK_HISTORY_EXCEPTION");
        m.hwCheckComplete = RegisterWindowMessage("WM_PRESSDECK_HWCHECK_COMPLETE");
        m.endComplete = RegisterWindowMessage("WM_PRESSDECK_END_COMPLETE");
        m.pauseStart = p.pauseStart;
        m.pauseComplete = RegisterWindowMessage("WM_PRESSDECK_PAUSE_COMPLETE");
        m.restartKrv = RegisterWindowMessage("WM_PM_RESTART_KRV");
        return m;
    }();
    return messages;
}

void SetPrintManagerFactory(PrintManagerFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

// Returns null when no factory is set, which Initialize treats as a failure. The factory runs with
// the lock held, so it must not call SetPrintManagerFactory or CreatePrintManager itself: the
// mutex is not recursive.
std::unique_ptr<CPrintManagerPort> CreatePrintManager() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_factory ? g_factory() : nullptr;
}

CPMMainCore* GetMainCore() {
    return g_core.load();
}
CPMMainCore* CPMMainCore::instance() {
    return GetMainCore();
}

bool IsInputMessage(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

// One step of a wait loop: handles at most one message, then sleeps 100 ms. Keyboard and mouse
// messages are taken off the queue and dropped, so input made during the wait has no effect later.
void PumpOneAndSleep() {
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && !IsInputMessage(msg.message))
        DispatchMessage(&msg);
    Sleep(100);
}

CPMMainCore::CPMMainCore() {
    for (PMOrderRecord& r : m_arJob) InitOrderRecord(&r);
    m_hChangeNotify.fill(INVALID_HANDLE_VALUE);
    GetCoreMessages();
    // Published last, so that a callback finding the core through GetMainCore sees initialised
    // records and registered messages.
    g_core.store(this);
}

CPMMainCore::~CPMMainCore() {
    auto stopAll = [this] {
        for (auto* run : {&m_bStopSpoolWatch, &m_bStopJobMng, &m_bStopHwCheck}) run->store(true);
    };
    // The printer check ends first: its resume can start the folder watch and the job
    // management again (clearing their stop requests), and a thread started after they were
    // waited for would go on under the freed core. Once it has ended, they are stopped again.
    stopAll();
    if (m_pThreadHwCheck && m_pThreadHwCheck->joinable()) m_pThreadHwCheck->join();
    stopAll();
    for (auto* t : {&m_pThreadSpoolWatch, &m_pThreadJobMng})
        if (*t && (*t)->joinable()) (*t)->join();
    if (m_pManager) m_pManager->WV52CtrlUninit();
    m_pDavivarizer.reset();
    // These two are borrowed pointers into the object that m_pMediaControl owns, so they are
    // cleared before it is released and must not be released themselves.
    m_pMediaControl3 = nullptr;
    m_pMediaErrInfo = nullptr;
    m_pMediaControl.reset();
    m_pCanvas.reset();
    m_pSpoolArea.reset();
    m_pManager.reset();
    if (m_hWnd) DestroyWindow(m_hWnd);
    CPMMainCore* self = this;
    // Clears the global only if it still names this object; a core constructed later stays
    // registered.
    g_core.compare_exchange_strong(self, nullptr);
}

// Returns 0 on success, -1 when the Davivarizer object cannot be made and 101 for the other
// failures. The stored log pointer also marks that Initialize has been called: Start, Resume,
// Pause, End and HwCheckEx do no work while it is null.
int CPMMainCore::Initialize(DailyLogFile* log) {
    if (m_pDebugLog) return 0;
    if (!log) return 101;
    m_pDebugLog = log;
    core::ReturnImageBlocksWhenFreed();
    DumpSettings();
    WriteLog(m_pDebugLog, "[CPMMainCore::Initialize(%p)]", static_cast<void*>(log));
    if (!m_hWnd) {
        // The static registers the class once per process, since a second registration under the
        // same name would fail; a later core reuses it.
        static const ATOM atom = [] {
            WNDCLASS wc{};
            wc.style = 3;
            wc.lpfnWndProc = coreWindowProc;
            wc.lpszClassName = kCoreWindowClass;
            return RegisterClass(&wc);
        }();
        (void)atom;
        // A hidden top-level window rather than a message-only one, because HWND_BROADCAST skips
        // message-only windows and stopAllComplete is posted that way.
        m_hWnd = CreateWindowEx(0, kCoreWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        if (!m_hWnd) {
            WriteLog(m_pDebugLog, "IDS_ERR_NO_MODULE02:[CPMMainCore::Initialize] CreateEx(%s)失敗",
                     kCoreWindowClass);
            return 101;
        }
    }
    m_pSpoolArea = std::make_unique<SpoolArea>();
    m_pSpoolArea->InitSlots(kJobCount);
    for (PMOrderRecord& r : m_arJob) CPMOrderList::ClearRecord(&r);

    m_pManager = CreatePrintManager();
    if (!m_pManager || !m_pManager->Initialize()) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE03:[CPMMainCore::Initialize] CWV52Manager::Initialize 失敗");
        return 101;
    }
    // The manager receives the raw address of the spool area and the window handle, so both have
    // to exist by this point.
    m_pManager->SetCore(m_pSpoolArea.get(), m_hWnd);

    HRESULT hr = createImage(&m_pCanvas);
    if (FAILED(hr)) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE04:[CPMMainCore::Initialize] ZOPImage 生成失敗 : %x",
                 unsigned(hr));
        return 101;
    }
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"Davivarizer.ZOPDavivarizerImage", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPDavivarizerImage,
                                m_pDavivarizer.out()))) {
        WriteLog(&m_logJobMng, "[CPMMainCore::MakePrintImage2] DavivarizerCOMの生成失敗");
        return -1;
    }
    hr = CLSIDFromProgID(u"Cardbay.ZOPMediaControl", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPMediaControl,
                              m_pMediaControl.out());
    if (FAILED(hr)) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE05:[CPMMainCore::Initialize] MediaControl 生成失敗 : %x",
                 unsigned(hr));
        return 101;
    }
    hr = m_pMediaControl->QueryInterface(IID_IZOPMediaControl3,
                                         reinterpret_cast<void**>(&m_pMediaControl3));
    if (FAILED(hr)) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE06:[CPMMainCore::Initialize] IZOPMediaControl3 取得失敗 : %x",
                 unsigned(hr));
        return 101;
    }
    // Gives back the reference QueryInterface added and keeps the bare pointer. It stays usable
    // only as long as m_pMediaControl holds the object. The error-information pointer below is
    // handled the same way.
    m_pMediaControl3->Release();
    hr = m_pMediaControl->QueryInterface(IZOPErrInfo::iid,
                                         reinterpret_cast<void**>(&m_pMediaErrInfo));
    if (FAILED(hr)) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE07:[CPMMainCore::Initialize] IZOPErrInfo 取得失敗 : %x",
                 unsigned(hr));
        return 101;
    }
    m_pMediaErrInfo->Release();

    if (!m_presetta.LoadPresetta(m_presettaFile)) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE08:[CPMMainCore::Initialize] Presetta.dll ロード失敗");
        return 101;
    }
    const CPMSetting* s = GetSetting();
    // One configured printer without its data file fails the whole initialisation, even if the
    // others are complete.
    for (const PrinterSetting& p : s->printers) {
        if (p.LutName.empty()) {
            WriteLog(m_pDebugLog,
                     "IDS_ERR_NO_MODULE09:[CPMMainCore::Initialize] プリンタ3Dデータが存在しない");
            return 101;
        }
        // The two parts are joined with no separator, so the settings must supply it, normally at
        // the end of programFolder.
        const std::string path = s->programFolder + p.LutName;
        if (!fileExists(path)) {
            WriteLog(
                m_pDebugLog,
                "IDS_ERR_NO_MODULE10:[CPMMainCore::Initialize] プリンタ3Dデータが存在しない : %s",
                path.c_str());
            return 101;
        }
    }
    for (PMPrinterInfo& info : m_printerInfo) info = PMPrinterInfo{};
    m_logWatch.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath("pmwatchlog.txt"));
    m_logJobMng.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath("pmjobmnglog.txt"));
    m_logHwCheck.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath("pmhwchecklog.txt"));
    for (const std::string& list : {s->spoolFilePath, s->historyFilePath}) {
        // The suffix goes after the whole file name, so a list called spool.txt has the work file
        // spool.txttmp. A leftover one is deleted, after its attributes are reset because a
        // read-only file cannot be deleted.
        const std::string work = list + "tmp";
        if (fileExists(work)) {
            SetFileAttributesA(work.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(work.c_str());
        }
    }
    RecoverCompletionJournal();
    m_initialized = true;
    return 0;
}

// Returns the first failing HRESULT, from the class lookup or from the creation, so the caller can
// log its value. The ComPtr receives the reference.
HRESULT CPMMainCore::createImage(qel::ComPtr<IZOPImage>* image) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Canvasleaf.ZOPImage", &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, image->out());
}

// Returns 0 when printing was started or was already running, 1 when no printer can be used or the
// folder check fails, and 101 when the printer control cannot be initialised. Start checks the
// printers with HWCheckAll, Resume with HWCheck.
int CPMMainCore::startOrResume(bool resume) {
    const char* name = resume ? "Resume" : "Start";
    // Tests the thread pointers, not the run flags. A stopped worker keeps its pointer until its
    // Wait method resets it, so both Wait calls must have been made before a start or resume can
    // launch new threads.
    if (m_pThreadSpoolWatch || m_pThreadJobMng) {
        if (!resume && !m_pManager->CheckFolderPrinter()) {
            m_pManager->WV52CtrlUninit();
            return 1;
        }
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] スレッドは起動済み", name);
        return 0;
    }
    if (!m_pManager->WV52CtrlInit()) {
        WriteLog(m_pDebugLog,
                 "IDS_ERR_NO_MODULE%s:[CPMMainCore::%s] CWV52Manager::WV52CtrlInit 失敗",
                 resume ? "12" : "11", name);
        return 101;
    }
    if (resume)
        m_pManager->HWCheck();
    else
        m_pManager->HWCheckAll();
    // IsAllPrinterUnusable looks only at the snapshot, so the results of the check just made have
    // to be read into it first.
    UpdatePrinterInfo(TRUE);
    if (IsAllPrinterUnusable()) {
        // From here on each failing path undoes the successful WV52CtrlInit before returning.
        m_pManager->WV52CtrlUninit();
        if (!resume) m_pManager->CheckFolderPrinter();
        return 1;
    }
    if (!m_pManager->CheckFolderPrinter()) {
        m_pManager->WV52CtrlUninit();
        return 1;
    }
    m_pManager->StartPrint();
    StartSpoolWatchThread();
    StartJobMngThread();
    return 0;
}

int CPMMainCore::Start() {
    if (!m_pDebugLog) return 0;
    return startOrResume(false);
}

int CPMMainCore::Resume() {
    if (!m_pDebugLog) return 0;
    return startOrResume(true);
}

// Shared body of Pause and End. It only asks the two workers to stop and does not wait for them;
// the end of printing is reported later by the stopAllComplete message. While either flag is set,
// a further call is logged and ignored, so an End during a pause in progress does nothing here.
void CPMMainCore::stopPrinting(std::atomic<bool>& flag) {
    if (!m_pDebugLog) return;
    if (m_bPause || m_bEnd) {
        WriteLog(m_pDebugLog, "[CPMMainCore::Pause/End] m_bPause = %d, m_bEnd = %d", int(m_bPause),
                 int(m_bEnd));
        return;
    }
    flag = true;
    StopSpoolWatchThread();
    StopJobMngThread();
    // When CancelPrint returns false, the completion message is posted here, so that whoever waits
    // for it still gets it.
    if (!m_pManager->CancelPrint())
        PostMessage(HWND_BROADCAST, GetCoreMessages().stopAllComplete, 0, 0);
}

void CPMMainCore::Pause() {
    stopPrinting(m_bPause);
}
void CPMMainCore::End() {
    stopPrinting(m_bEnd);
}

CRITICAL_SECTION* CPMMainCore::PrintingLock() {
    // A function-local static gives the whole process one lock, built on the first call, whichever
    // core asks for it.
    static qel::CriticalSection lock;
    return lock.get();
}

void CPMMainCore::StartPrinterCancelTimer() {
    // The exchange hands the id to a single caller, so two callers cannot both kill the same
    // timer.
    if (const UINT_PTR old = m_uTimerID_PrinterCancel.exchange(0)) KillTimer(nullptr, old);
    // With a null window SetTimer ignores the id passed in and returns a new one, so the returned
    // value is what must be kept. The callback runs on the calling thread, and only while that
    // thread dispatches messages.
    m_uTimerID_PrinterCancel = SetTimer(nullptr, 1000, 1000, printerCancelTimerProc);
}

// Polls the cancellation once a second. Each tick first removes its own timer and sets a new one
// only if more waiting is needed, so a slow check cannot be overlapped by the next tick. An id of
// 0 means the timer was already taken, and this late tick is ignored.
void CPMMainCore::TimerPrinterCancel() {
    const UINT_PTR id = m_uTimerID_PrinterCancel.exchange(0);
    if (id == 0) return;
    KillTimer(nullptr, id);
    // Results 2 and 3 look again in a second; 1 marks the stop as reported and announces it; any
    // other value ends the polling without a message.
    switch (m_pManager->CheckPrinterCancel()) {
        case 2:
        case 3:
            m_uTimerID_PrinterCancel = SetTimer(nullptr, 1000, 1000, printerCancelTimerProc);
            break;
        case 1:
            m_pManager->SetStopReported();
            PostMessage(HWND_BROADCAST, GetCoreMessages().stopAllComplete, 0, 0);
            break;
        default:
            break;
    }
}

// Returns -1 before Initialize, 2 when a worker thread exists and only the printers were checked,
// and otherwise the result of Resume: 0, 1 or 101.
int CPMMainCore::HwCheckEx() {
    if (!m_pDebugLog) return -1;
    int result;
    if (!m_pThreadSpoolWatch && !m_pThreadJobMng) {
        // QueueStatus is written as 2 ahead of the resume and set to 1 again if the resume fails.
        WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus", 2);
        result = Resume();
        PostMessage(HWND_BROADCAST, GetCoreMessages().printerStatusRefresh, 0, 0);
        if (result != 0) WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus", 1);
    } else {
        m_pManager->HWCheck();
        result = 2;
    }
    WriteLog(&m_logHwCheck, "[CPMMainCore::HwCheckEx] return %d", result);
    return result;
}

// --- Worker threads -----------------------------------------------------------------------------

void CPMMainCore::startWorker(std::atomic<bool>& run, std::atomic<bool>& stop,
                              std::atomic<bool>& in, std::unique_ptr<std::thread>& thread,
                              void (CPMMainCore::*body)(), DailyLogFile& log, const char* name) {
    if (run) {
        WriteLog(&log, "[CPMMainCore::Start%sThread] スレッドは起動済み", name);
        return;
    }
    // A thread that ended by itself (its run flag cleared) is still joinable until someone waits
    // for it; replacing it unjoined would end the program.
    if (thread && thread->joinable()) thread->join();
    // The flags are set before the thread exists: the body clears run when it ends, so setting it
    // afterwards could leave it true for a thread already gone. A stop request left from earlier
    // would end the new loop at once.
    run = true;
    stop = false;
    in = false;
    // A thread that cannot be made leaves the flags clear, so that no stop or wait loop waits
    // for a thread that never ran.
    try {
        thread = std::make_unique<std::thread>([this, body] { (this->*body)(); });
    } catch (...) {
        // If the creation throws, the pointer still holds the previous, already joined thread.
        // Resetting it keeps startOrResume from taking that for a running worker.
        thread.reset();
        run = false;
        WriteLog(&log, "[CPMMainCore::Start%sThread] スレッド生成失敗", name);
    }
}

// Does not ask the worker to stop: the matching Stop method must come first, unless the body ends
// by itself. The caller's messages are pumped while the run flag is set, and the join then covers
// the thread's last instructions. Resetting the pointer is what allows startOrResume to start
// again. A worker must not call this for itself, as its own flag would never clear.
void CPMMainCore::waitWorker(std::atomic<bool>& run, std::atomic<bool>& stop,
                             std::unique_ptr<std::thread>& thread) {
    while (run) PumpOneAndSleep();
    if (thread && thread->joinable()) thread->join();
    thread.reset();
    stop = false;
}

void CPMMainCore::StartSpoolWatchThread() {
    startWorker(m_bRunSpoolWatch, m_bStopSpoolWatch, m_bInSpoolWatch, m_pThreadSpoolWatch,
                &CPMMainCore::ThreadSpoolWatch, m_logWatch, "SpoolWatch");
}
// Only sets the request; the thread notices it in its own loop, and WaitSpoolWatchThread waits for
// the end. With no worker running the flag is left alone. The other two Stop methods work the same
// way.
void CPMMainCore::StopSpoolWatchThread() {
    if (!m_bRunSpoolWatch)
        WriteLog(&m_logWatch, "[CPMMainCore::StopSpoolWatchThread] スレッドは未起動");
    else
        m_bStopSpoolWatch = true;
}
void CPMMainCore::WaitSpoolWatchThread() {
    waitWorker(m_bRunSpoolWatch, m_bStopSpoolWatch, m_pThreadSpoolWatch);
    m_bRestartSpoolWatch = false;
}
void CPMMainCore::StartJobMngThread() {
    startWorker(m_bRunJobMng, m_bStopJobMng, m_bInJobMng, m_pThreadJobMng,
                &CPMMainCore::ThreadJobMng, m_logJobMng, "JobMng");
}
void CPMMainCore::StopJobMngThread() {
    if (!m_bRunJobMng)
        WriteLog(&m_logJobMng, "[CPMMainCore::StopJobMngThread] スレッドは未起動");
    else
        m_bStopJobMng = true;
}
void CPMMainCore::WaitJobMngThread() {
    waitWorker(m_bRunJobMng, m_bStopJobMng, m_pThreadJobMng);
}
void CPMMainCore::StartHwCheckThread() {
    startWorker(m_bRunHwCheck, m_bStopHwCheck, m_bInHwCheck, m_pThreadHwCheck,
                &CPMMainCore::ThreadHwCheck, m_logHwCheck, "HwCheck");
}
void CPMMainCore::StopHwCheckThread() {
    if (!m_bRunHwCheck)
        WriteLog(&m_logHwCheck, "[CPMMainCore::StopHwCheckThread] スレッドは未起動");
    else
        m_bStopHwCheck = true;
}
void CPMMainCore::WaitHwCheckThread() {
    waitWorker(m_bRunHwCheck, m_bStopHwCheck, m_pThreadHwCheck);
}

// The thread itself only pumps messages. Its timer has no window, so the ticks arrive in this
// thread's queue, and DispatchMessage calls jobMngTimerProc, which runs TimerJobMng here. Setting
// the timer on another thread would move the job management there.
void CPMMainCore::ThreadJobMng() {
    WriteLog(&m_logJobMng, "[CPMMainCore::ThreadJobMng]");
    CoInitialize(nullptr);
    m_uTimerID_JobMng = SetTimer(nullptr, 101, UINT(GetSetting()->SpoolCheckTime), jobMngTimerProc);
    MSG msg;
    while (!m_bStopJobMng) {
        if (m_uTimerID_JobMng == 0) {
            // Normal between ticks' re-arming only after a list failure.
        }
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        // Sets the pace of the loop: at most one message per 100 ms, so a stop request or a tick
        // may be noticed that much late.
        Sleep(100);
    }
    if (const UINT_PTR id = m_uTimerID_JobMng.exchange(0)) KillTimer(nullptr, id);
    // With the timer gone, job management marked as in progress is still allowed to finish, with
    // messages pumped meanwhile, before COM is closed for this thread.
    while (m_bInJobMng) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(100);
    }
    CoUninitialize();
    WriteLog(&m_logJobMng, "[CPMMainCore::ThreadJobMng] End");
    m_bStopJobMng = false;
    // Cleared last, because waitWorker then stops pumping its caller's messages and blocks in
    // join; anything lengthy has to come before this.
    m_bRunJobMng = false;
}

// --- Printer information ------------------------------------------------------------------------

PMPrinterInfo CPMMainCore::GetPrinterInfo(int position) const {
    PMPrinterInfo info;
    // Only the low 16 bits are kept: a stored 0xFFFFFFFF becomes 0xFFFF, which IsPrinterError
    // leaves out because it is not below 8.
    info.scsiId = uint16_t(statusNumber(position, "SCSI-ID"));
    info.enablePrinter = statusNumber(position, "EnablePrinter");
    info.printerStatus = statusNumber(position, "PrinterStatus");
    info.errorCode = statusNumber(position, "ErrorCode");
    info.errorLevel = statusNumber(position, "ErrorLevel");
    info.warningCode = statusNumber(position, "WarningCode");
    info.paperRest = statusNumber(position, "PaperRest");
    return info;
}

// Refreshes the snapshot for all six positions from the registry; it does not query the printers.
// The log argument only decides whether each entry is also written to the log.
void CPMMainCore::UpdatePrinterInfo(BOOL log) {
    for (int n = 1; n <= 6; ++n) {
        m_printerInfo[size_t(n - 1)] = GetPrinterInfo(n);
        if (!log) continue;
        const PMPrinterInfo& i = m_printerInfo[size_t(n - 1)];
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::UpdatePrinterInfo] [%d] ID:%d Enable:%u Status:%x Error:%u "
                 "Level:%u Warning:%x PaperRest:%u",
                 n, i.scsiId, i.enablePrinter, i.printerStatus, i.errorCode, i.errorLevel,
                 i.warningCode, i.paperRest);
    }
}

// Refreshes the snapshot, then returns 0 if no usable printer has an error, 103 if all of them do
// and 104 if only some do. With three usable printers, one error gives 104 and three give 103. No
// usable printer at all gives 0.
int CPMMainCore::IsPrinterError() {
    UpdatePrinterInfo(FALSE);
    int usable = 0, inError = 0;
    for (const PMPrinterInfo& i : m_printerInfo) {
        if (i.enablePrinter == 0 || i.scsiId >= 8) continue;
        ++usable;
        // Either bit 0x2 or bit 0x4 counts as an error: a status of 0x5 matches through 0x4, while
        // 0x1 or 0x8 does not.
        if (i.printerStatus & 0x6) ++inError;
    }
    if (inError == 0) return 0;
    return inError == usable ? 103 : 104;
}

// Judges the snapshot as it stands, so call UpdatePrinterInfo first. Unlike IsPrinterError it
// ignores the SCSI id. With no printer enabled it returns 0, and startOrResume then leaves the
// decision to CheckFolderPrinter.
int CPMMainCore::IsAllPrinterUnusable() const {
    int enabled = 0;
    for (const PMPrinterInfo& i : m_printerInfo) {
        if (i.enablePrinter == 0) continue;
        ++enabled;
        if (!(i.printerStatus & 0x6)) return 0;
    }
    return enabled > 0 ? 1 : 0;
}

// Returns the lowest index at which both the spool slot and the order record are free, or -1. The
// two are paired by index, so a slot already released is still skipped while its record holds a
// printer number or a file name.
int CPMMainCore::GetEmptySpool() {
    for (int i = 0; i < kJobCount; ++i) {
        const SpoolSlot* slot = m_pSpoolArea->GetSlot(i);
        if (!slot || slot->inUse() || !SpoolArea::HasNoPrinterAssigned(*slot)) continue;
        const PMOrderRecord& j = m_arJob[size_t(i)];
        if (j.PrinterNo == 0xFFFF && j.Fname.empty()) return i;
    }
    return -1;
}

// Looks at the order records alone, so the count can be above zero while GetEmptySpool finds
// nothing because the matching slots are still in use.
int CPMMainCore::CountFreePrintJobs() const {
    int n = 0;
    for (const PMOrderRecord& j : m_arJob)
        if (j.PrinterNo == 0xFFFF && j.Fname.empty()) ++n;
    return n;
}

void CPMMainCore::OutPrtStatusFile(const std::string& path) {
    if (m_pManager) m_pManager->OutPrtStatusFile(path);
}

// --- Hidden window ------------------------------------------------------------------------------

LRESULT CPMMainCore::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The ids are assigned at run time and cannot be case labels, hence the chain of comparisons.
    // Registered messages not compared here, such as endComplete, go to the default handling.
    const CoreMessages& m = GetCoreMessages();
    if (message == m.printStart) return OnPrintStart(wParam, lParam);
    if (message == m.printComplete) return OnPrintComplete(wParam, lParam);
    if (message == m.printError) return OnPrintError(wParam, lParam);
    if (message == m.stopAllComplete) return OnStopAllComplete(wParam, lParam);
    if (message == m.printCompleteOne) return OnPrintCompleteOne(wParam, lParam);
    if (message == m.printJobErr) return OnPrintJobErr(wParam, lParam);
    if (message == m.printJobCancel) return OnPrintJobCancel(wParam, lParam);
    return DefWindowProc(m_hWnd, message, wParam, lParam);
}

}  // namespace pressdeck
