// CWV52Manager: the one object between the print core and the printers. It owns the per-printer
// controllers (at most six), runs the job dispatch thread that hands spooled jobs to printers and
// spreads their copies, the cancel and hardware-check threads, listens on a hidden top-level
// window to the print events the controllers broadcast (bringing the spool area's job parts up
// to date), and writes its log "KRVBrioManager.txt".
//
// Life: construct; Initialize (on the thread whose messages serve the window: the handlers and
// the core's printer-cancel timer run there); SetCoreServices and m_pSpoolArea; then per start
// WV52CtrlInit, HWCheckAll, StartPrint ... CancelPrint, and WV52CtrlUninit once all printers
// have stopped. The controller table is created and deleted only while none of the manager's
// threads runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pressdeck/log.h"
#include "pressdeck/printer/wv52_ctrl.h"
#include "pressdeck/settings.h"
#include "pressdeck/spool_area.h"
#include "pressdeck/status_file.h"
#include "qel/messages/messages.h"

namespace pressdeck {

class CPrintCoreServices;

// The manager's record of one printer (status values from the registry).
struct ManagerPrinterInfo {
    uint16_t wScsiID = 0;
    int32_t nEnable = 0;
    int32_t nStatus = 0;
    int32_t nErrorCode = 0;
    int32_t nErrorLevel = 0;
    int32_t nWarningCode = 0;
    int32_t nPaperRest = 0;
    std::string strPrinterName;
    std::string strSpare;
    int32_t nIdIndex = -1;
};

class CWV52Manager;

struct CancelJobInfo {
    int32_t bCancel = 0;
    CWV52Ctrl* pCtrl = nullptr;
    uint16_t wJobID = 0xFFFF;
    uint16_t wScsiID = 0xFFFF;
    CWV52Manager* pManager = nullptr;  // set by CancelJobExec
};

// A job's print picture as the dispatch thread reads it from the job's image object.
struct PrintImage {
    DibHeader header;
    const uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};
// Reads the picture of a spool slot's image object; false when it has none.
using PrintImageReader = bool (*)(IUnknown* image, PrintImage* out);

struct HwCheckInfo {
    int32_t bCheck = 0;
    int32_t nNo = 0;
    CWV52Ctrl* pCtrl = nullptr;
};

// The eight allowed-ID flags of a print folder.
using PrinterIdUsage = std::array<int32_t, kPrinterIdCount>;

class CWV52Manager {
  public:
    CWV52Manager();
    ~CWV52Manager();
    CWV52Manager(const CWV52Manager&) = delete;
    CWV52Manager& operator=(const CWV52Manager&) = delete;

    // Nonzero when the window exists (1 when it existed already).
    BOOL Initialize();
    void SetCoreServices(CPrintCoreServices* services) { m_pServices = services; }
    // The reader of the jobs' pictures (null: the image object's IZOPImage); tests give their own.
    static void SetPrintImageReader(PrintImageReader reader);

    int WV52CtrlInit();
    void WV52CtrlUninit();
    void StartPrint();
    void SuspendPrint();
    int CheckFolderPrinters();

    // Window message handlers (first parameter the printer ID, second the job ID); 0.
    LRESULT OnPrintComplete(WPARAM wParam, LPARAM lParam);
    LRESULT OnPrintCompleteOne(WPARAM wParam, LPARAM lParam);
    LRESULT OnPrintError(WPARAM wParam, LPARAM lParam);
    LRESULT OnPrintJobErr(WPARAM wParam, LPARAM lParam);
    LRESULT OnPrintJobCancel(WPARAM wParam, LPARAM lParam);
    LRESULT OnStopComplete(WPARAM wParam, LPARAM lParam);

    // Printer choice.
    ManagerPrinterInfo* GetPrinterInfo(ManagerPrinterInfo* info, const std::string& key);
    static int IsEnablePrint(const ManagerPrinterInfo& info, int lenient = 0);
    static int ComparePrinter(const ManagerPrinterInfo& front, const ManagerPrinterInfo& cand);
    static int ComparePrinterById(const ManagerPrinterInfo& a, const ManagerPrinterInfo& b);
    int GetPrinter(ManagerPrinterInfo* records, int* numbers, const std::string& printerName,
                   const PrinterIdUsage& usage);
    int GetTotalPrinter(const std::string& printerName, int lenient, const PrinterIdUsage& usage);
    int IsJobPrinterPresent(const std::string& printerName, uint16_t wantedId, int anyState,
                            const PrinterIdUsage& usage);
    int FindReplacementPrinter(std::string* printerName, const PrinterIdUsage& usage);
    static void GetPrintInfo(PrintInfo* info);

    // Cancel and hardware checks.
    int CancelPrintJob(uint16_t wJobID, uint16_t wScsiID);
    int CancelJobExec();
    int CancelPrint();
    int CheckPrinterCancel();
    int IsCancelClear();
    int HWCheckAll();
    int HWCheck();
    int HwCheckExec(std::vector<HwCheckInfo> checks);
    void OutPrtStatusFile(const std::string& path);

    // The core marks the stop of all printing announced (its cancel timer's time-out).
    void SetStopAllDone() { m_bStopAllDone = 1; }

    int printerCount() const { return m_nPrinterNum; }
    CWV52Ctrl* controller(int i) {
        return (i >= 0 && i < m_nPrinterNum) ? m_pWV52Ctrl[size_t(i)].get() : nullptr;
    }
    bool isDispatching() const { return m_pJobWatchThread != nullptr; }
    HWND window() const { return m_hWnd; }
    LogFileBase* log() { return &m_log; }

    // --- Members (names shared with the print core) ---
    SpoolArea* m_pSpoolArea = nullptr;
    std::atomic<int> m_bStopAllDone{0};
    std::atomic<int> m_nTimerCount{0};
    std::array<std::atomic<int>, kMaxPrinters> m_anStopCount{};
    std::atomic<int> m_nStopComplete{0};

  private:
    static int ThreadJobWatch(CWV52Manager* self);
    static int ThreadCancelJob(CancelJobInfo* request);
    static int ThreadHWCheck(HwCheckInfo* check);
    void JobWatchPass();
    bool DispatchPass(bool* endThread);
    void UpdateSpoolList(const SpoolSlot& job);
    static LRESULT WndProc(HWND, UINT, WPARAM, LPARAM);
    bool sameModelAllowed(const CWV52Ctrl& c, const std::string& name,
                          const PrinterIdUsage& usage) const;

    std::vector<std::unique_ptr<CWV52Ctrl>> m_pWV52Ctrl;
    int m_nPrinterNum = 0;
    HANDLE m_hStatusMutex = nullptr;
    HANDLE m_hStopEvent = nullptr;
    std::unique_ptr<std::thread> m_pJobWatchThread;
    std::vector<CancelJobInfo> m_aCancelJob;
    CPrtStatusFile m_PrtStatusFile;
    CPrintCoreServices* m_pServices = nullptr;
    std::atomic<bool> m_bClosing{false};
    // Copies in doubt of closed controllers, by printer serial, for the printer's next one.
    std::map<std::string, CWV52Ctrl::SheetsInDoubt> m_sheetsInDoubt;
    // Held by CancelJobExec while its threads run; the stop of the printers takes it before it
    // lets go of the controllers those threads use.
    std::mutex m_cancelRunLock;
    HWND m_hWnd = nullptr;
    DailyLogFile m_log;
    UINT m_msgComplete = 0, m_msgCompleteOne = 0, m_msgJobErr = 0, m_msgJobCancel = 0,
         m_msgError = 0, m_msgStopComplete = 0, m_msgStopAllComplete = 0, m_msgPauseStart = 0;
};

}  // namespace pressdeck
