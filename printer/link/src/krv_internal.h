// The link library's own state and the helpers that every export family shares: the eight port
// records, the parameter records, the lock table, the log helpers, the exchange pattern.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "krv_system.h"
#include "linkwarden/linkwarden.h"
#include "prep/krv_prep.h"

namespace qel::krv {

constexpr int kSlots = 8;
constexpr int kLockCount = 128;  // lock events 1..127; index 0 is never created
constexpr DWORD kLockWaitMs = 1500;
constexpr DWORD kResetWaitMs = 20000;

// Message levels of DebugMessage.
constexpr int kLevelError = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelTrace = 3;

// Parameters that steer the print image preparation of one port.
using Unsharp_Param = ::Unsharp_Param;

// A port's image-processing record is the colour adjustment settings that the preparation
// kernels take, so that the print path hands it over as it stands.
using ImagePro_Param = prep::ColorAdjustParams;

// A worker thread of the library (the tracked worker of a port, or a reset thread). It is
// stopped cooperatively: the body polls its abort flag, and whoever stops it waits a bounded
// time. A port lock that the body holds is recorded here so that it is released exactly once,
// by the body on every exit path or by the stopper when the body does not end in time.
class KrvThread {
  public:
    KrvThread() = default;
    ~KrvThread();
    KrvThread(const KrvThread&) = delete;
    KrvThread& operator=(const KrvThread&) = delete;

    // Starts body on a new thread; false when no thread could be made.
    bool start(std::function<void(KrvThread&)> body);
    bool finished() const { return m_finished.load(); }
    // Waits until the body ends or ms of station time pass; true when it ended (then joined).
    bool stop(DWORD ms);
    bool abortRequested() const { return m_abort.load(); }
    void requestAbort() { m_abort = true; }
    // Sleeps ms of station time in slices, returning early (false) when an abort is requested.
    bool sleep(DWORD ms);

    // The port lock held by the body, released once (by releaseLock or by a stopper).
    void holdLock(HANDLE lock) { m_lock.store(lock); }
    void releaseLock();

    DWORD id() const { return m_id; }
    // Lets a body that did not stop run on by itself; the object must outlive it.
    void abandon() {
        if (m_thread.joinable()) m_thread.detach();
    }

  private:
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_abort{false};
    std::atomic<HANDLE> m_lock{nullptr};
    DWORD m_id = 0;
};

// The record of one printer slot.
struct KrvPortInfo {
    int iIndex = 0;
    char szDevicePath[256] = {};
    std::unique_ptr<KrvThread> hThread;  // the port's worker thread; null when none
    DWORD dwThreadId = 0;
    std::atomic<DWORD> dwThreadStatus{0};
    int Size = 0;
    int Width = 0;
    int Height = 0;
    const BYTE* pImageData = nullptr;
    char OutFile[260] = {};
    std::atomic<int> bRunning{0};
    int bPrintImmediately = 0;
    int bParameter = 0;
    std::atomic<int> bAbort{0};
    HWND hWnd = nullptr;
    UINT Msg = 0;
    HWND hWnd2 = nullptr;
    UINT Msg2 = 0;
    int iPrinterID = -1;
    std::atomic<int> bResetError{0};
    int PortNo = 0;
    BYTE bySavedInquiry[25] = {};
    int iPrinterKind = 0;
    int iOrderNo = -1;
    int iMultiPrint = 0;
    std::unique_ptr<BYTE[]> pFrontBuffer;  // panels held for a multi-panel page
    int iPageFlag = 0;
    int iFrontWidth = 0;
    int iFrontHeight = 0;
    int iSeparationMode = 0;
    int iGammaMode = 0;
    int bHQMode = 0;
};

struct KrvLibrary {
    KrvPortInfo ports[kSlots];
    Unsharp_Param unsharp[kSlots];
    ImagePro_Param imagePro[kSlots];
    std::atomic<int> printerCount{0};
    std::atomic<bool> initialised{false};
    std::atomic<int> logLevel{0};
    std::mutex folderMutex;
    char logFolder[260] = {};
    HANDLE locks[kLockCount] = {};
    HANDLE logLock = nullptr;
    std::mutex resetThreadsMutex;
    std::mutex portThreadMutexes[kSlots];  // one per port record: see reapPortThread
    std::vector<std::unique_ptr<KrvThread>> resetThreads;
    // Tests make the allocation of a print buffer ("work", "send", "front") fail with this.
    std::function<bool(const char* what)> allocationFault;
};

KrvLibrary& lib();

// Process attach and detach of the library.
void attach(KrvLibrary& l);
void detach();
void createLocks(KrvLibrary& l);
void closeLocks(KrvLibrary& l);

// --- Log helpers; texts are cut at 127 characters like every caller's 128-byte buffer. ---
void logv(int level, int id, const char* fmt, va_list args);
void logLine(int level, int id, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Trace lines are formatted only when the log level is 1 or more.
void trace(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Initialisation warnings are formatted only when the log level is above 1.
void initWarning(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string logFolder();

// --- Transport ---
DWORD WriteUSBPort(HANDLE port, const BYTE* data, DWORD length, DWORD* written);
KrvResult ReadUSBPort(HANDLE port, BYTE* buffer, DWORD length, DWORD* read);
// Like ReadUSBPort, but a read that does not complete in time is tolerated (reported GOOD with
// what the buffer holds): the drain at initialisation.
KrvResult ReadUSBPortTolerant(HANDLE port, BYTE* buffer, DWORD length, DWORD* read);
void ClosePort(HANDLE port);
// A reply that came after its read gave up stays in the printer and would be taken as the
// answer to the next command: opening the reply pipe reads and drops what the printer already
// holds (at most kStaleRepliesDrained replies, each looked for kStaleReplyWaitMs).
constexpr int kStaleRepliesDrained = 8;
constexpr DWORD kStaleReplyWaitMs = 5;
void drainStaleReplies(HANDLE reply);
// OpenPort with the choice of dropping stale replies on the reply pipe; discovery opens without
// it, as it reads and reports what a printer still had itself.
HANDLE openPortPipe(int pipe, const char* devicePath, bool drainStale);
void cancelPending(HANDLE port);
bool isResetKind(int kind);  // kinds 6, 7, 10, 11

// --- Locks ---
bool takeLock(int portNo, DWORD ms = kLockWaitMs);
void releaseLock(int portNo);
HANDLE lockHandle(int portNo);

// --- Exchange pattern ---
// Step 4: the slot of a printer ID.
KrvResult GetPortIndex(int ID, int* slot);
// The variations of the exchange pattern that an export names: which of the checks of steps 3
// to 6 it makes, how its lock failure and its failure read in the log.
struct CheckOptions {
    bool initialisedCheck = true;
    bool freeRecordCheck = true;
    bool resetErrorCheck = true;  // a reset acts on a port in reset error
    bool hexLookup = false;       // a lookup failure is logged in hex
    bool quietBusy = false;       // busy thread and lock failure are returned without a log line
    bool lockShowsPort = false;   // a lock failure reads "<name> error(PRINTER_BUSY_2(<PortNo>))"
    bool failureLine = true;      // a failed exchange logs "NG <name> sts=<result>"
};
// Steps 3 to 6 for export `name`: initialised, ID lookup, free-record check, reset error, busy
// thread. Logs the failures with the export's texts.
KrvResult checkPort(const char* name, int ID, int& slot, CheckOptions opt = {});

// The exports of one printer are called from several threads at once (a status poll beside a
// job's start), and each may find the last job's worker finished: the port's thread lock lets
// exactly one of them join and drop it, and keeps the worker record whole while a new one is
// handed over. False when the worker still runs (nothing is changed then).
bool reapPortThread(KrvPortInfo& p, DWORD settleMs = 0);
void setPortThread(KrvPortInfo& p, std::unique_ptr<KrvThread> thread);
bool portHasThread(KrvPortInfo& p);
std::mutex& portThreadMutex(KrvPortInfo& p);
// Step 7: takes the lock of the slot's port, logging "<name> error(PRINTER_BUSY_2)".
KrvResult lockPort(const char* name, int ID, int slot, const CheckOptions& opt = {});

struct Pipes {
    HANDLE cmd = INVALID_HANDLE_VALUE;
    HANDLE reply = INVALID_HANDLE_VALUE;
};
// Steps 8 and 9: up to three attempts of `body` on freshly opened pipes. `noReset` set by the
// body makes a failed attempt close the pipes and retry without the reset of the reset kinds.
struct AttemptRules {
    bool reply = true;        // open the reply pipe too
    bool resetKind10 = true;  // kind 10 belongs to the reset kinds
};
KrvResult attempts(KrvPortInfo& port, AttemptRules rules,
                   const std::function<KrvResult(Pipes&, bool& noReset)>& body);
KrvResult attempts(KrvPortInfo& port, AttemptRules rules,
                   const std::function<KrvResult(Pipes&)>& body);
// Writes one frame (TRANSFER_ERROR when it does not go out).
KrvResult sendFrame(HANDLE pipe, const BYTE* data, DWORD length);
// Sleeps 100 ms and reads a reply of its fixed length (RESPONSE_ERROR when it does not come).
KrvResult readReply(HANDLE pipe, BYTE* buffer, DWORD length, bool wait = true);

// Internal queries shared between the families.
KrvResult KRV_Get_Inquiry(int slot, BYTE* reply25, bool lockHeld = false);
// The status query of a slot whose lock the caller holds; `raw` (optional) receives the record
// as the printer sent it, before the corrections.
KrvResult KRV_Get_StatusEx(int slot, BYTE* record14, BYTE* raw14 = nullptr);
// mKRV_Get_StatusEx with the raw record as well.
KrvResult getStatusEx(int ID, BYTE* record14, BYTE* raw14);
// What an export exchanges with its printer once the port is locked. Most exports give the body
// of one attempt and take the pattern's attempts (the forms with AttemptRules); an export whose
// exchange is a whole query of its own (the status query, the inquiry) or that marks the port
// before it sends gives the exchange itself.
using Exchange = std::function<KrvResult(KrvPortInfo&)>;
// The pattern from the lock on, for exports whose checks of the slot differ or that do work
// between the checks and the lock: lock, the exchange, then onGood with the port still locked.
// What onGood returns is the result; any result but GOOD gets the failure line. Release last.
KrvResult lockedExchange(const char* name, int ID, int slot, const Exchange& exchange,
                         const std::function<KrvResult(KrvPortInfo&)>& onGood,
                         const CheckOptions& opt = {});
KrvResult lockedExchange(const char* name, int ID, int slot, AttemptRules rules,
                         const std::function<KrvResult(Pipes&)>& body,
                         const std::function<KrvResult(KrvPortInfo&)>& onGood,
                         const CheckOptions& opt = {});
// The whole exchange pattern of export `name` (steps 3 to 12): checks, lock, the exchange,
// onGood (the success log) or the failure line, release.
KrvResult runExport(const char* name, int ID, const Exchange& exchange,
                    const std::function<void(KrvPortInfo&)>& onGood, CheckOptions opt = {});
KrvResult runExport(const char* name, int ID, AttemptRules rules,
                    const std::function<KrvResult(Pipes&)>& body,
                    const std::function<void(KrvPortInfo&)>& onGood, CheckOptions opt = {});
void KRV_Close_All();

// --- Print path ---
constexpr DWORD kAbortBit = 0x80000000u;  // set on every notification of an aborted run

// A zero-filled buffer of a print run; null when the memory cannot be had.
std::unique_ptr<BYTE[]> allocZeroed(size_t bytes, const char* what);
int slotOf(const KrvPortInfo& p);
// Posts a notification (nothing for a null window): wParam the printer ID, lParam the word,
// with bit 31 while the port's run is aborted. `logFormat` (optional) is traced with the window,
// message and word.
void notify(KrvPortInfo& p, HWND hWnd, UINT msg, DWORD word, const char* logFormat);
// The shared start of the image sends: checks, stores the image and windows, starts the thread.
KrvResult mKRV_Send_Print(int Size, int slot, const BYTE* image, HWND hWnd, UINT Msg, HWND hWnd2,
                          UINT Msg2);

// What the multi-panel layout step made of a run's page.
struct Layout {
    bool held = false;       // the page is held: the run has ended, lock released, caller told
    bool failed = false;     // no front buffer could be had
    bool fromFront = false;  // the page to print is in the front buffer
    bool postponed = false;  // the held page prints alone; then the current page, width x height
    int width = 0;
    int height = 0;
};
Layout layoutPage(KrvPortInfo& p, KrvThread& self);
// The port fields that the panel kernels read and change.
prep::PanelPage panelPage(KrvPortInfo& p);
void takePanelPage(KrvPortInfo& p, const prep::PanelPage& page);

// The defaults of a kind's parameter records, set at initialisation.
void setKindDefaults(int slot);
void setFreeSlotDefaults(int slot);

}  // namespace qel::krv
