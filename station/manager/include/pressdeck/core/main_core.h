// CPMMainCore, the print core of the print manager: folder watch and job intake, job scheduling
// and print-image making, print-event handling, job deletion and the printer check.
//
// One instance per process, reachable through GetMainCore(). It owns a hidden top-level window
// (created on the thread that calls Initialize, which must pump its messages: the print events
// arrive there), the twelve spool slots, the multi-printer manager, the image objects of
// print-image making, the binding of the image set-up library, three daily logs and three worker
// threads. Each worker runs a window-less thread timer serviced by its own message loop, which
// polls its stop flag every 100 ms of station time.
//
// Job life: a file dropped into an enabled print folder becomes a "Waiting" record of the spool
// list once its writer has closed it; a scheduler tick makes its print image and puts it into a
// free spool slot; the manager hands it to printers ("Spooling", "Printing"); every copy printed
// raises its printed count; after the last copy the record goes to the receive history first,
// then leaves the spool list, then its source file is deleted. A completion journal in the Info
// folder ("CompleteJournal.txt") notes each finished source between the history's save and the
// source's deletion, so that a crash in between neither loses the record nor prints it again:
// Initialize deletes the noted sources that the history holds.
//
// Locks, outermost first: the spool list's named mutex, the receive history's, SpoolAreaLock,
// the image set-up library's mutex, LogLock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pressdeck/core/print_manager.h"
#include "pressdeck/log.h"
#include "pressdeck/order_list.h"
#include "pressdeck/presetta_binding.h"
#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/spool_area.h"
#include "qel/com/ptr.h"
#include "qel/messages/messages.h"
#include "qel/notify/file_ready.h"

struct IZOPImage;
struct IZOPDavivarizerImage;
struct IZOPMediaControl;
struct IZOPMediaControl3;
struct IZOPErrInfo;

namespace pressdeck {

inline constexpr int kJobCount = 12;

// The registered messages of the print core, registered once per process.
struct CoreMessages {
    UINT printStart, printComplete, printError, stopAllComplete, printCompleteOne, printJobErr,
        printJobCancel;
    UINT printerStatusRefresh, spoolException, historyException, hwCheckComplete, endComplete,
        pauseStart, pauseComplete, restartKrv;
};
const CoreMessages& GetCoreMessages();

struct PMPrinterInfo {
    uint16_t scsiId = 0;
    DWORD enablePrinter = 0;
    DWORD printerStatus = 0;
    DWORD errorCode = 0;
    DWORD errorLevel = 0;
    DWORD warningCode = 0;
    DWORD paperRest = 0;
    std::string text1, text2;
    int32_t last = -1;
};

struct DeleteRequest {
    std::string path;
    int32_t printedCount = 0;
    int32_t done = 0;
};

// Paper geometry of a job: the long and short side including the overlaps.
struct PaperGeometry {
    int32_t A = 0;
    int32_t B = 0;
};
PaperGeometry ComputePaperGeometry(int32_t width, int32_t height, int32_t overlapMain,
                                   int32_t overlapSub);

// The scale and crop of a fixed-size print that covers A x B (long-axis values as X).
struct ScalePlan {
    double rL = 0, rS = 0;
    int32_t motherX = 0, motherY = 0;  // content long and short side
    int32_t childX = 0, childY = 0;    // scaled long and short side
    int32_t cutX = 0, cutY = 0;        // crop start in the source
    int32_t cutDX = 0, cutDY = 0;      // crop length in the source
};
ScalePlan PlanScale(int32_t A, int32_t B, int32_t L, int32_t S);

struct CutRect {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

class CPMMainCore : public CPrintCoreServices {
  public:
    CPMMainCore();
    ~CPMMainCore() override;
    CPMMainCore(const CPMMainCore&) = delete;
    CPMMainCore& operator=(const CPMMainCore&) = delete;

    // 0 done (also when done before), 101 a required part is missing, -1 the deformation
    // component cannot be created. COM must be initialised on the calling thread.
    int Initialize(DailyLogFile* log);
    int Start();
    int Resume();
    void Pause();
    void End();
    int HwCheckEx();
    void Refresh();

    void StartSpoolWatchThread();
    void StopSpoolWatchThread();
    void WaitSpoolWatchThread();
    void StartJobMngThread();
    void StopJobMngThread();
    void WaitJobMngThread();
    void StartHwCheckThread();
    void StopHwCheckThread();
    void WaitHwCheckThread();

    PMPrinterInfo GetPrinterInfo(int position) const;
    void UpdatePrinterInfo(BOOL log);
    int IsPrinterError();
    int IsAllPrinterUnusable() const;
    int GetEmptySpool();
    int CountFreePrintJobs() const;
    void OutPrtStatusFile(const std::string& path);

    // Services to the multi-printer manager's dispatch thread.
    void HoldCoreTimers();
    void ReleaseCoreTimers();
    int OnJobStsChange(int jobId);
    // The manager's cancel has settled: polls CheckPrinterCancel every 1000 ms on the calling
    // thread (which must pump messages) until the stop is reported.
    void StartPrinterCancelTimer();
    int HasActiveJobs();

    // The same services through the printer side's interface.
    void BeginDispatchTurn() override { HoldCoreTimers(); }
    void EndDispatchTurn() override { ReleaseCoreTimers(); }
    int OnJobStsChange(uint16_t jobId, int) override { return OnJobStsChange(int(jobId)); }
    void RestartPrinterCancelTimer() override { StartPrinterCancelTimer(); }
    DWORD HwCheckFlag() const override { return m_hwCheckFlag; }
    CRITICAL_SECTION* PrintingLock() override;
    // Set by the dialog while the operator's hardware check runs.
    void setHwCheckFlag(DWORD on) { m_hwCheckFlag = on; }

    // Job deletion.
    int DeleteJob(const std::string& fileName, int folderNo);
    void SetDeleteJob(const std::string& path);
    void ClearDeleteList();
    int DeleteListJob();
    void CheckDeleteHistory();
    const std::vector<DeleteRequest>& deleteRequests() const { return m_arDeleteRequest; }
    void DeleteCompleteJob(CPMOrderList& list, bool* changed);
    void RemoveNoEntityJob(CPMOrderList& list, bool* changed, bool* historyError, LogFileBase* log);

    // Print events (the hidden window's handlers; public for the tests).
    LRESULT OnPrintStart(WPARAM printer, LPARAM job);
    LRESULT OnPrintCompleteOne(WPARAM printer, LPARAM job);
    LRESULT OnPrintComplete(WPARAM printer, LPARAM job);
    LRESULT OnPrintError(WPARAM printer, LPARAM job);
    LRESULT OnPrintJobErr(WPARAM printer, LPARAM job);
    LRESULT OnPrintJobCancel(WPARAM printer, LPARAM job);
    LRESULT OnStopAllComplete(WPARAM printer, LPARAM job);
    int JobStsChangePrintStart(int jobId);

    // The bodies of the worker ticks, called by the timer procedures (and by tests directly).
    // Each answers whether its timer is to run again.
    bool ScanPrintFolders();
    // Files of the print folders that no read lease can judge (another user's, unreadable ones)
    // are taken once they stayed unchanged for this long (station ms).
    static constexpr uint32_t kUnleasedSettleMs = 5000;
    bool RunJobManagement();
    void RunHwCheck();

    // Print-image making.
    int MakePrintImage1(const PMOrderRecord& record, bool orderFile);
    int MakePrintImage2(IZOPImage* image, const std::string& printerName,
                        const std::string& printSize, int folderNo);
    static int CheckImageFile(const std::string& path);
    static int GetCutSize(IZOPImage* image, CutRect* rect);
    static int CutImage(IZOPImage* source, IZOPImage* destination, const CutRect& rect);
    static int CenterImage(IZOPImage* source, IZOPImage* destination, const CutRect& rect);
    int ImageDavivarizer(IZOPImage* image, int32_t A, int32_t B, int32_t L, int32_t S);
    int PresettaSetup(IZOPImage* image, int colorType, const std::string& printerName);
    static int SaveDib(const std::string& path, IZOPImage* image);
    void DumpSettings();

    // Crash recovery of finished jobs (see the file comment); run by Initialize.
    void RecoverCompletionJournal();

    // State for the dialog, the tests and the headless runner.
    HWND window() const { return m_hWnd; }
    SpoolArea* spoolArea() { return m_pSpoolArea.get(); }
    CPrintManagerPort* manager() { return m_pManager.get(); }
    IZOPImage* canvas() { return m_pCanvas.get(); }
    PMOrderRecord& job(int index) { return m_arJob[size_t(index)]; }
    bool pausing() const { return m_bPause; }
    bool ending() const { return m_bEnd; }
    bool spoolWatchRunning() const { return m_bRunSpoolWatch; }
    bool jobMngRunning() const { return m_bRunJobMng; }
    bool hwCheckRunning() const { return m_bRunHwCheck; }
    DailyLogFile& watchLog() { return m_logWatch; }
    DailyLogFile& jobMngLog() { return m_logJobMng; }
    DailyLogFile& hwCheckLog() { return m_logHwCheck; }
    int hwCheckResult() const { return m_nHwCheckResult; }
    int hwCheckError() const { return m_nHwCheckError; }
    UINT_PTR hwCheckTimerId() const { return m_uTimerID_HwCheck; }
    int jobHoldCount() const { return m_nJobMngHoldCount; }
    void setHoldJobMng(bool on) { m_bHoldJobMng = on; }
    // The image set-up library to load (before Initialize; empty: the station's).
    void setPresettaLibrary(const std::string& file) { m_presettaFile = file; }

    // Used by the timer procedures and the window procedure.
    static CPMMainCore* instance();
    void TimerSpoolWatch();
    void TimerJobMng();
    void TimerHwCheck();
    void TimerPrinterCancel();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void ThreadSpoolWatch();
    void ThreadJobMng();
    void ThreadHwCheck();
    void startWorker(std::atomic<bool>& run, std::atomic<bool>& stop, std::atomic<bool>& in,
                     std::unique_ptr<std::thread>& thread, void (CPMMainCore::*body)(),
                     DailyLogFile& log, const char* name);
    void waitWorker(std::atomic<bool>& run, std::atomic<bool>& stop,
                    std::unique_ptr<std::thread>& thread);
    int startOrResume(bool resume);
    void stopPrinting(std::atomic<bool>& flag);

    // Helpers of the print events.
    void freeJob(int index);
    // The end of a finished job: history, spool list, source (OnPrintComplete's body). False
    // when a list failure ended it (reported, the entry freed).
    bool finishJob(int job);
    void spoolFailure(const char* handler, CPMOrderList& list, int jobIndex);
    bool printerCheck(const char* handler);
    void writeOrderResult(const PMOrderRecord& record, int printed, const std::string& status,
                          int errorCode);
    bool writeCopyToList(const char* handler, const char* line, CPMOrderList& list,
                         PMOrderRecord& copy, int job);
    void mergeIntoFileRecord(PMOrderRecord& copy, PMOrderRecord* fileRecord);
    int changeJobState(int jobId, unsigned stateId, const char* name);
    void releaseSlotOf(const PMOrderRecord& record);
    static std::string historyState(const std::string& oldState);
    void waitForHold();
    bool enterCompletionInHistory(const PMOrderRecord& record);
    void journalAdd(const PMOrderRecord& record, const std::string& path);
    void journalRemove(const PMOrderRecord& record);

    // Print-image making helpers.
    HRESULT createImage(qel::ComPtr<IZOPImage>* image);
    int transferInto(IZOPImage* image, IZOPImage* work);
    int scaleToPaper(IZOPImage* image, IZOPImage* scaled, int32_t paperWidth, int32_t paperHeight);

    HWND m_hWnd = nullptr;
    DailyLogFile* m_pDebugLog = nullptr;
    DailyLogFile m_logWatch, m_logJobMng, m_logHwCheck;
    std::unique_ptr<SpoolArea> m_pSpoolArea;
    PresettaApiTable m_presetta;
    std::unique_ptr<CPrintManagerPort> m_pManager;
    qel::ComPtr<IZOPMediaControl> m_pMediaControl;
    IZOPMediaControl3* m_pMediaControl3 = nullptr;  // shares m_pMediaControl's reference
    IZOPErrInfo* m_pMediaErrInfo = nullptr;         // likewise
    qel::ComPtr<IZOPImage> m_pCanvas;
    qel::ComPtr<IZOPDavivarizerImage> m_pDavivarizer;
    std::array<PMPrinterInfo, 6> m_printerInfo{};
    std::array<PMOrderRecord, kJobCount> m_arJob{};
    std::vector<DeleteRequest> m_arDeleteRequest;

    int m_nHwCheckResult = -1;
    int m_nHwCheckError = 0;
    std::atomic<UINT_PTR> m_uTimerID_PrinterCancel{0};
    std::atomic<int> m_nJobMngHoldCount{0};
    int m_nSpoolWatchHoldCount = 0;
    std::array<HANDLE, 10> m_hChangeNotify{};
    int m_nChangeNotify = 0;

    std::atomic<bool> m_bPause{false}, m_bEnd{false};
    std::atomic<bool> m_bStopSpoolWatch{false}, m_bStopJobMng{false}, m_bStopHwCheck{false};
    std::atomic<bool> m_bDeleting{false};
    std::atomic<bool> m_bRunSpoolWatch{false}, m_bRunJobMng{false}, m_bRunHwCheck{false};
    std::atomic<bool> m_bInSpoolWatch{false}, m_bInJobMng{false}, m_bInHwCheck{false};
    std::atomic<bool> m_bRestartSpoolWatch{false};
    std::atomic<bool> m_bHoldDelete{false}, m_bHoldSpoolWatch{false}, m_bHoldJobMng{false};
    std::unique_ptr<std::thread> m_pThreadSpoolWatch, m_pThreadJobMng, m_pThreadHwCheck;
    std::atomic<UINT_PTR> m_uTimerID_SpoolWatch{0}, m_uTimerID_JobMng{0}, m_uTimerID_HwCheck{0};
    qel::WriteSettle m_writeSettle{kUnleasedSettleMs};  // the folder watch's own
    // Entries of the print folders refused at intake, as they were when refused (type, device,
    // inode, modification time): refused once, not again on every scan until they change. Keyed
    // by folder number and name; the folder watch's own.
    struct RefusedEntry {
        uint32_t type = 0;
        uint64_t device = 0, inode = 0;
        int64_t mtimeNs = 0;
        bool operator==(const RefusedEntry&) const = default;
    };
    std::map<std::pair<int, std::string>, RefusedEntry> m_refusedEntries;
    // True when the entry was refused before and has not changed since; else remembers it.
    bool refusedBefore(int folderNo, const std::string& name, const std::string& path);
    std::string m_strMakeImageMutex = "KRV_MAKEPRINTERIMAG_MUTEX";
    bool m_initialized = false;
    std::string m_presettaFile;
    std::atomic<DWORD> m_hwCheckFlag{0};
};

// The one core of the process (null when none exists).
CPMMainCore* GetMainCore();

// Keyboard and mouse messages are dropped by the waits that pump while the dialog waits.
bool IsInputMessage(UINT message);
// One pass of a waiting thread: one message taken (input dropped, others dispatched), then
// 100 ms of station time.
void PumpOneAndSleep();

}  // namespace pressdeck
