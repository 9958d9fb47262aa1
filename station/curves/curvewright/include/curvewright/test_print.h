// The test print: CTestPrintThread sends every listed image, one after the other, to the
// connected printer (read, turned and fitted to the paper, optionally through the temporary 1D
// lookup table, always through the model's 3D table) on a worker thread of its own, reports each
// image's progress as posted window messages, and synchronises with Pressgate's print callback
// (PrintCallback, on the API's job thread) through three auto-reset events:
//   A  the image was taken over (0xF2; the job end of the last image; an error; a cancel),
//   B  a busy printer may be tried again (each printed sheet, each job end),
//   C  the run is finished (the last job's end; a cancel; an error).
//
// The image of a callback record is its job ID - 1: every run starts with VQP_InitPrintSetting
// (CCurvePrinter::InitPrinterMemory), which numbers the printer's jobs from 1 again.
//
// No wait is endless: when 600 s of station time pass without a callback the run cancels the
// printer's jobs and ends as failed (code 20, error 0). On a printer of product 0 event A is also
// set at 0xF1, as Pressgate sends no 0xF2 for that kind.
//
// The images are read with the image module, whose reader the application makes ready at start.
//
// Threads: the user-interface thread creates, starts, cancels and destroys the object; the
// destructor cancels a run that is still going and joins its thread. The route tables are written
// on the user-interface thread and read under a lock. A callback holds no lock while it runs in
// the object (its reports may be sent to the user-interface thread); the destructor takes the
// object out of the route table, then waits for the callbacks still running in it, serving the
// messages sent to its thread meanwhile (pressgatebind/callback_routes.h), so that the object
// outlives every callback that found it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "curvewright/printer.h"

namespace curvewright {

// One listed image (the main dialog keeps 100).
struct ImageEntry {
    char path[260] = {};
    int32_t width = 0;
    int32_t height = 0;
    uint16_t printed = 0;
    uint16_t total = 0;
    uint8_t status = 0;  // PrintProgressCode of the last report, 0 before any
};

enum class PrintProgressCode : uint8_t {
    ImageProcessing = 1,
    WaitBusy = 2,
    Sending = 3,
    TransferComplete = 4,
    Printing = 9,
    Complete = 11,
    Canceled = 12,
    RestartPrinting = 13,
    Error = 20,
};

// The main dialog's private messages.
inline constexpr UINT WM_CURVE_PROGRESS = 0x500;  // + status + 256 x (image index mod 256)
inline constexpr UINT WM_CURVE_PRINT_DONE = 0x7501;
inline constexpr UINT WM_CURVE_PAPER_REFRESH = 0x7502;

// Station time a run waits without any callback before it gives up.
inline constexpr DWORD kPrintStallMs = 600000;

// The model's 3D lookup-table file (relative to the program folder); "KR3DBrio.dat" for a
// product without a row.
const char* Lut3dFileForProduct(int productId);

// The image-correction record (edited by the image-correction dialog).
struct ImageCorrectionRecord {
    int mode = 95;  // 95 "DSC", 127 "AM", 64 "MANUAL"
    int first = 100;
    int second = 0;
    int third = 0;
    int cr = 0;
    int cb = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The main dialogs' windows by display number, searched by API number.
void RegisterStatusRoute(int displayNumber, int apiNumber, HWND window);
void ClearStatusRoute(HWND window);
using ReportFunction = void (*)(int apiNumber, int index, int printed, int total,
                                PrintProgressCode code, VqpReturnCode error);
// Posts WM_CURVE_PROGRESS to the printer's main dialog (nothing when none is registered).
void ReportProgress(int apiNumber, int index, int printed, int total, PrintProgressCode code,
                    VqpReturnCode error);
void PrintCallback(int apiNumber, VqpPrintStatusInfo* record, uint32_t error);

class CTestPrintThread {
  public:
    CTestPrintThread();
    ~CTestPrintThread();
    CTestPrintThread(const CTestPrintThread&) = delete;
    CTestPrintThread& operator=(const CTestPrintThread&) = delete;

    // Keeps the printer and enters the thread into the route table at its display number.
    void Register(CCurvePrinter* printer);
    // owner: the main dialog's window (WM_CURVE_PAPER_REFRESH); onEnd runs on the worker last.
    void SetOwner(HWND owner, std::function<void()> onEnd);
    void SetImages(const ImageEntry* images, int count);
    void SetParameters(const PrintSettingBlock& setting, int paperWidth, int paperHeight,
                       int autoSetup, const ImageCorrectionRecord& correction, bool withLut);

    // Creates the events and starts the worker; false (message 20110 shown) when it cannot.
    bool Start(ReportFunction report);
    // VQP_CancelPrint, then the cancel flag (whatever the call's result).
    void Cancel();
    // Waits for the worker to end (nothing when none runs).
    void Join();
    bool running() const { return m_running; }
    bool lastResult() const { return m_result; }

    // The run itself, on the calling thread; true when every image was printed.
    bool Run();
    void OnPrintStatus(const VqpPrintStatusInfo& record, VqpReturnCode error);

    // The turned and fitted image of a w x h source for the paper (owns and may free dib);
    // null (message shown) on failure.
    HGLOBAL FitImageToPaper(HGLOBAL dib, int w, int h, int W, int H, int* outW, int* outH);
    bool Convert3d(HGLOBAL dib);
    const std::string& lut3dFile() const { return m_lut3dFile; }

  private:
    enum class WaitEnd { Done, Failed, GaveUp, CallbackFailed, Canceled };
    void report(int index, PrintProgressCode code, int printed = 0, int total = 0,
                VqpReturnCode error = 0);
    void reportCanceledFrom(int index);
    // Waits while callbacks keep coming; false after kPrintStallMs without one.
    bool waitWhileAlive(HANDLE event);
    WaitEnd sendSetting(int index, const PrintSettingBlock& setting);
    // One image from reading to handing it over; Done when the next may follow.
    WaitEnd printImage(int index, HGLOBAL* held, bool* sent);

    CCurvePrinter* m_printer = nullptr;
    HWND m_owner = nullptr;
    std::function<void()> m_onEnd;
    const ImageEntry* m_images = nullptr;
    int m_count = 0;
    PrintSettingBlock m_setting;
    int m_paperWidth = 0;
    int m_paperHeight = 0;
    int m_autoSetup = 0;
    ImageCorrectionRecord m_correction;
    bool m_withLut = false;
    std::atomic<int> m_current{0};
    std::atomic<int> m_completed{0};
    HANDLE m_imageReleased = nullptr;  // A
    HANDLE m_printerReady = nullptr;   // B
    HANDLE m_runFinished = nullptr;    // C
    std::atomic<VqpReturnCode> m_error{0};
    std::atomic<unsigned> m_callbacks{0};
    std::atomic<int> m_cancel{0};
    ReportFunction m_report = nullptr;
    std::string m_lut3dFile;
    std::atomic<int> m_productId{-1};
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_result{false};
};

}  // namespace curvewright
