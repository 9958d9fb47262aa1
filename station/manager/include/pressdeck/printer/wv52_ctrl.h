// CWV52Ctrl: the print manager's controller of one printer. It opens and closes the printer
// through Pressgate, checks that it is idle and ready, reads its paper remaining, starts and ends
// print runs, hands prints over (SendImageAndStartPrint), cancels them, keeps the list of the two
// prints Pressgate holds for the printer, and writes everything it learns into the printer's
// status values in the registry (HKLM "SOFTWARE\KESTOVAN\Pressdeck\Printer\Status\Printer<n>").
//
// Threads. A controller's hidden window (with its overheat timer 1001 and continuous-print pause
// timer 1000) lives on the printer-event thread (printer_event_thread.h), created there by the
// constructor and destroyed there by the destructor. SendImageAndStartPrint runs on the
// dispatch thread, CancelPrint(job) on the manager's cancel threads, HardwareCheck on its
// hardware-check threads, CallbackProc on Pressgate's job threads, OnTimer on the printer-event
// thread. The print state is guarded by the process-wide printing lock (held across a whole
// hand-over and a whole callback); the flags read outside it are atomics. Pressgate's cancel is
// called outside the printing lock, so that it never waits on a callback that waits for the lock.
//
// Status values. Every read-modify-write of "PrinterStatus" or "WarningCode" holds
// "PrintStatus_Mutex" from the read to the write (a per-slot lock orders the writers of one
// slot in this process first), so that no bit set by one thread is lost to another.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pressdeck/log.h"
#include "pressgate/pressgate.h"
#include "qel/base/types.h"
#include "qel/messages/messages.h"
#include "qel/registry/registry.h"

namespace pressdeck {

class CPrintCoreServices;

// Controller results: 0 done, 1..8 the controller's own codes, 9 the printer is busy printing
// (try later), anything else a Pressgate detail code with its top three bits cleared.
inline constexpr uint32_t WV52_OK = 0;
inline constexpr uint32_t WV52_ERR_LOAD_SDK = 1;
inline constexpr uint32_t WV52_ERR_BUSY = 4;
inline constexpr uint32_t WV52_ERR_CLEANING = 5;
inline constexpr uint32_t WV52_ERR_PAPER_SIZE = 7;
inline constexpr uint32_t WV52_ERR_NOT_SET = 8;
inline constexpr uint32_t WV52_PRINTER_BUSY = 9;

inline constexpr int kMaxPrinters = 6;
inline constexpr UINT_PTR kTimerContinuity = 1000;
inline constexpr UINT_PTR kTimerOverheat = 1001;

// "PrinterStatus" bits.
inline constexpr DWORD PS_IDLE = 0x01;
inline constexpr DWORD PS_SUPPLY_ERROR = 0x02;
inline constexpr DWORD PS_ERROR = 0x04;
inline constexpr DWORD PS_WARNING = 0x08;
inline constexpr DWORD PS_PRINTING = 0x10;
inline constexpr DWORD PS_PAUSE = 0x20;
inline constexpr DWORD PS_LAST_SENT = 0x40;

// The print request the dispatch thread hands to a controller.
struct PrintInfo {
    int32_t sheets = 1;
    int32_t printWidth = 1832;
    int32_t printHeight = 1228;
    int32_t reserved = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    uint16_t jobId = 0;
    // The job's picture file and folder: what names the job when its spool slot is gone (a
    // stop of printing frees every slot; the job comes back in a new one).
    std::string jobName;
    std::string printerName;
    std::string paperName;
    int32_t resize = 0;
    int32_t printMode = 0;
};

// One print that Pressgate holds for the printer.
struct PTINTINGJOB {
    uint16_t JobID = 0xFFFF;
    uint16_t PrintID = 0xFFFF;
    int32_t PrinterJobNum = -1;
    int32_t bCancel = 0;
    int32_t PrintedNum = 0;
    int32_t RequestNum = 0;
    int32_t bPrint = 0;
};

// The 40-byte bitmap header of a packed 24-bit bitmap.
struct DibHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(DibHeader) == 40);

inline int32_t DibStride(int32_t width) {
    return ((width * 3 + 3) / 4) * 4;
}

// Turns a 24-bit bitmap (either row order) 90 degrees clockwise into a bottom-up bitmap; dstBits
// receives newHeight * DibStride(newWidth) bytes. Returns 1.
int RotateImageClockwise(const DibHeader* srcHeader, DibHeader* dstHeader, const uint8_t* srcBits,
                         std::vector<uint8_t>* dstBits);

// Holds "PrintStatus_Mutex" for one access or one read-modify-write of printer status values
// (the mutex is recursive for its owning thread, so single accesses inside a held
// read-modify-write take it again).
class StatusMutexHold {
  public:
    StatusMutexHold();
    ~StatusMutexHold();
    StatusMutexHold(const StatusMutexHold&) = delete;
    StatusMutexHold& operator=(const StatusMutexHold&) = delete;

  private:
    HANDLE m_handle;
};

// "SOFTWARE\KESTOVAN\Pressdeck\Printer\Status\Printer<n>" and "...\Setting".
std::string CtrlStatusKey(int slot);
std::string CtrlSettingKey();

class CWV52Ctrl {
  public:
    CWV52Ctrl();
    ~CWV52Ctrl();
    CWV52Ctrl(const CWV52Ctrl&) = delete;
    CWV52Ctrl& operator=(const CWV52Ctrl&) = delete;

    // The print core's services (printing lock); set by the manager before Initialize.
    void SetCoreServices(CPrintCoreServices* services) { m_pServices = services; }

    // Enumeration: loads and initialises Pressgate, selects at most six configured printers,
    // writes "PrinterNum", "Printer%d-ID", the shared printer table and the values of the
    // slots left without printer. 0, 1 (Pressgate cannot be loaded) or a detail code.
    static uint32_t EnumPrinters(int* count);
    static uint32_t FinishPrinterApi();
    // The Pressgate library file used by EnumPrinters ("" = the station's own); tests name a
    // stand-in.
    static void SetPressgateLibraryFile(const std::string& file);

    uint32_t Initialize(int n);
    uint32_t Uninitialize();
    uint32_t HardwareCheck();
    uint32_t StartJob();
    uint32_t EndJob();
    uint32_t CancelPrint(uint16_t wJobID);
    uint32_t CancelPrint();
    uint32_t SendImageAndStartPrint(PrintInfo info, const DibHeader* header, const uint8_t* bits);

    uint32_t WV52_OpenPrinter(int printerNo);
    uint32_t WV52_ClosePrinter();
    uint32_t WV52_InitPrinter(int = 0);
    uint32_t WV52_BusyCheck(int bRefresh);
    uint32_t WV52_CheckPaperCode(int bRefresh);
    uint32_t WV52_GetPaperInformation(int = 0);
    uint32_t WV52_CancelPrint();
    uint32_t WV52_SetAndPrint(PrintInfo info, const DibHeader* header, const uint8_t* bits);
    uint32_t WV52_GetOffsetFixedSize(PrintInfo* info, const DibHeader* header, const uint8_t* bits,
                                     int* turned, int* length, int* offX, int* offY);
    uint32_t WV52_GetOffsetAutoSize(PrintInfo* info, const DibHeader* header, const uint8_t* bits,
                                    int* turned, int* length, int* offX, int* offY);
    uint16_t GetPrintParameter(std::string* oneDFile);

    // Printing-job list.
    void SetPrintingJob(uint16_t wJobID);
    void SetPrintingJob(PTINTINGJOB job, int bUpdate);
    void CancelPrintingJob(uint16_t wJobID);
    void PrintComplete(int slot);
    void ClearPrintingJob(int slot);
    void WritePrintingJobList();

    void LockPrinting();
    void UnlockPrinting();

    // Status and errors.
    uint32_t WV52_MakeErrorCodeAndWrite(uint32_t code, int bRefresh);
    uint32_t WV52_MakeErrorCodeAndWriteAny(uint32_t code);  // detail of any printer
    // Writes an error code already made (steps after the detail lookup).
    uint32_t WV52_WriteErrorResult(uint32_t result, int bRefresh);
    void WV52_RefreshStatus(uint32_t code);
    void WV52_WritePrinterStatus(int bSet, DWORD bits);
    void WV52_WriteWarningCode(int bSet, DWORD bits);
    static uint32_t WV52_GetErrorLevel(uint32_t code);
    static std::string WV52_GetErrorString(uint32_t code);
    static uint32_t GetDetailCode(int printerNo);
    static int GetWarningClass(uint32_t code);
    static int GetOverheatClass(uint32_t code);
    bool IsErrorInPrinting(uint32_t code);
    static DWORD GetPrintingErrorWarning(uint32_t code);
    static DWORD GetPrintingErrorMask() { return 0xE0; }
    DWORD ReadStatusValue(HKEY root, const std::string& key, const std::string& name);
    int WriteStatusValue(HKEY root, const std::string& key, const std::string& name, DWORD value);
    int WriteStatusString(HKEY root, const std::string& key, const std::string& name,
                          const std::string& value);
    void WriteErrorDate(int slot, int bState);

    // Pressgate's progress callback of every controller.
    static void CallbackProc(int printerNo, VqpPrintStatusInfo* status, uint32_t error);
    void OnTimer(UINT_PTR id);

    HWND window() const { return m_hWnd; }

    // --- State (names shared with the manager) ---
    int m_nIndex = 0;
    int m_nPrinterNo = 0;
    int m_nPrinterID = -1;
    uint8_t m_byPrinterID = 0xFF;
    uint16_t m_wPrinterID = 0xFFFF;
    std::atomic<bool> m_bState{true};
    int m_nProductID = 0;
    char m_szSerialNumber[64] = {};
    std::string m_strPrinterName;
    std::string m_strStatusKey;
    int m_bEnable = 1;
    DWORD m_dwContinuitySleep = 0;
    DWORD m_dwOverheatWait = 0;
    DWORD m_dwPrintDebug = 0;
    DWORD m_dwCancelPaperCodeCheck = 0;

    std::array<PTINTINGJOB, 2> PrintingJobSlots{};
    int m_nPrintingCount = 0;
    std::atomic<uint16_t> m_wPrintingID1{0xFFFF};
    std::atomic<uint16_t> m_wPrintingID2{0xFFFF};
    uint16_t m_wCancelJobID = 0;
    uint16_t m_wPrintedSheets = 0;
    std::atomic<int> m_fCancel{0};
    std::atomic<int> m_fJobCancel{0};
    std::atomic<int> m_bStopPending{0};
    std::atomic<int> m_bIsCancelEnable{0};
    std::atomic<int> m_bWarning{0};
    std::atomic<int> m_bInitPrinter{1};
    std::atomic<int> m_bWarningClass1Seen{0};
    std::atomic<int> m_bWarningClass2Seen{0};
    HGLOBAL m_hPrintImage = nullptr;
    DibHeader m_RotatedHeader{};
    std::vector<uint8_t> m_pRotatedBits;
    std::atomic<int> m_bAssigned{0};
    DailyLogFile m_log;

    // Sheets in doubt. A failed exchange (a printer that stopped answering, a write that failed,
    // an unplug) ends Pressgate's job without telling which of its copies the printer made: the
    // printer may have made them all. The printer's total print count tells: it is read before a
    // print is sent to an idle printer (the base), every sheet reported afterwards adds one, and
    // after a failure the copies of the prints held then are in doubt. Before anything is sent
    // to the printer again, once it is idle, the count is read: the sheets above the base belong
    // to the prints in doubt, in the order they were sent, and each such copy is counted printed
    // (a message "one printed" for it) instead of being sent again. All under the printing lock.
    // A stop of printing closes the controllers while copies may still be in doubt: the manager
    // keeps them (SheetsInDoubt) for the printer's next controller, where they name their job by
    // its picture (jobId kNoJob), since the job then comes back in another spool slot.
    static constexpr uint16_t kNoJob = 0xFFFF;
    struct CopiesInDoubt {
        uint16_t jobId = kNoJob;
        int copies = 0;
        std::string jobName;
    };
    struct SheetsInDoubt {
        std::vector<CopiesInDoubt> inDoubt, made;
        uint32_t base = 0;
    };
    std::vector<CopiesInDoubt> m_inDoubt;      // failed prints, oldest first; resolved on next send
    std::vector<CopiesInDoubt> m_madeInDoubt;  // resolved: copies made, counted at the job's send
    uint32_t m_sheetBase = 0;
    bool m_sheetBaseKnown = false;
    std::array<int, 2> m_sheetsAsked{};      // the copies of the prints m_wPrintingID1 and ID2
    std::array<std::string, 2> m_sheetsJob;  // and their jobs' pictures
    // The copies in doubt when the controller closes (none: nullopt), and those of a closed
    // controller of the same printer taken over.
    std::optional<SheetsInDoubt> TakeSheetsInDoubt();
    void AdoptSheetsInDoubt(SheetsInDoubt sheets);

  private:
    static LRESULT WndProc(HWND, UINT, WPARAM, LPARAM);
    // The error of a callback when the failing Pressgate job is the print sent ahead while the
    // print before it is another job that goes on: only the failed print is forgotten (its error
    // broadcast) and true returned. False, with nothing changed, for any other error. Under the
    // printing lock.
    bool ForgetFailedPrintSentAhead(uint16_t printerJobNum);
    // Notes the copies of the prints held at a failure as in doubt (see m_inDoubt).
    void NoteCopiesInDoubt();
    // Before a print of jobId is sent: resolves the copies in doubt by the printer's count and
    // counts those of jobId that were made. The copies counted, or -1 while the printer is busy
    // or its count cannot be read (send later). Called without the printing lock.
    int CountCopiesMadeInDoubt(uint16_t jobId, const std::string& jobName);
    // The printer's total print count; false when it cannot be read.
    bool ReadTotalPrinted(uint32_t* total);
    // Turns the picture into the rotated buffers and swaps the sizes.
    void TurnImage(PrintInfo* info, const DibHeader* header, const uint8_t* bits, int32_t* w,
                   int32_t* h);
    void Broadcast(UINT message, WPARAM wParam, LPARAM lParam);
    CRITICAL_SECTION* printingLock();
    bool IsUsed() const;

    CPrintCoreServices* m_pServices = nullptr;
    HWND m_hWnd = nullptr;
    std::recursive_mutex m_statusSlotLock;
    // Registered messages.
    UINT m_msgCompleteOne = 0, m_msgJobCancel = 0, m_msgStart = 0, m_msgComplete = 0,
         m_msgError = 0, m_msgOverheatCancel = 0, m_msgStopComplete = 0, m_msgStatusRefresh = 0;
};

}  // namespace pressdeck
