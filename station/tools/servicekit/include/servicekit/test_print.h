// The test print: CTestPrintController (one for the program's life), CPrintContext (one test
// print on one printer, on a worker thread of its own) and TestPrintCallback, the status callback
// that Pressgate calls on its job thread.
//
// A test print reads "SampleImage.bmp" from the program folder, turns it a quarter turn when its
// orientation differs from the paper's (landscape: height < width; a portrait target: H >= W),
// fits it to the paper's pixel size, converts it through the model's 3D table, sends the print
// setting (waiting while the printer is busy printing), sends the image and waits until every
// copy is printed, reporting progress as status lines of the main dialog.
//
// Threads: the GUI thread starts the test-print thread (RunTestPrint), which starts the context's
// worker (CPrintContext::Run); Pressgate's job thread calls TestPrintCallback. The three events
// of the context and the controller's finished event order them; the callback stores its error
// before it sets an event and the worker reads it after its wait. Workers never touch a dialog:
// status lines and button states are posted to the main dialog, reports and message boxes run
// on the GUI thread (gui_thread.h).
//
// No wait is endless: when 600 s of station time pass without a callback (the printer stays busy
// with work that is not this program's, or never answers), the context cancels the printer's
// jobs (VQP_CancelPrint), reports progress 20 and the print ends as failed.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "curveimage/image_file.h"
#include "servicekit/test_printer.h"

namespace servicekit {

class CTestToolDlg;

// The progress codes of one image of a test print.
enum class PrintProgressCode {
    ReadImage = 1,    // the image is about to be read
    WaitBusy = 2,     // the setting was refused: the printer is busy printing
    Sending = 3,      // the image is being sent (total = copies)
    Transferred = 4,  // a later job's image was transferred (0xF1)
    Printing = 9,     // printing progress (printed, total)
    ImageDone = 11,   // every copy of the image is printed
    Cancelled = 12,   // the job was cancelled (0xF0)
    Recovering = 13,  // the printer recovers from an error (0xF3)
    Failed = 20,      // error: the callback's code, or 0 for the context's own failure
};

using ProgressFunction = std::function<void(int printerNumber, int index, int printed, int total,
                                            PrintProgressCode code, VqpReturnCode error)>;

// Station time a context waits without any callback before it gives the print up.
inline constexpr DWORD kPrintStallMs = 600000;

class CPrintContext {
  public:
    CPrintContext();
    ~CPrintContext();
    CPrintContext(const CPrintContext&) = delete;
    CPrintContext& operator=(const CPrintContext&) = delete;

    void Register(CTestPrinter* printer);
    void SetImages(const std::vector<std::string>* images);
    void SetPrintSetting(const PrintSettingBlock& setting, int targetWidth, int targetHeight);
    // Creates the events and starts the worker, which runs Run and then finished(result).
    bool Start(ProgressFunction progress, std::function<void(bool)> finished);
    // The whole print on the calling thread; true when every image was printed.
    bool Run();
    void HandleCallback(const VqpPrintStatusInfo& record, VqpReturnCode error);

    // The turned and fitted image of a w x h source for the target (owns and may free image).
    HGLOBAL PrepareImage(HGLOBAL image, int w, int h, int* outWidth, int* outHeight);

  private:
    bool LoadImage(const std::string& path, HGLOBAL* image, BITMAPINFOHEADER* header);
    bool ApplyLut(HGLOBAL image);
    void progress(PrintProgressCode code, int printed = 0, int total = 0, VqpReturnCode error = 0,
                  int index = -1);
    // Waits for an event while callbacks keep coming; false after kPrintStallMs without one.
    bool waitWhileAlive(HANDLE event);
    void giveUp();
    // How a wait for the printer ended.
    enum class WaitStep { Done, Failed, GaveUp, CallbackFailed };
    // Sends the setting, waiting while the printer is busy printing.
    WaitStep sendSetting(const PrintSettingBlock& setting);
    // Waits until the API has taken the image; a stored callback error ends the print.
    WaitStep awaitImageTaken();

    CTestPrinter* m_printer = nullptr;
    const std::vector<std::string>* m_images = nullptr;
    PrintSettingBlock m_setting;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    std::atomic<int> m_index{0};
    int m_completed = 0;  // callback thread only
    HANDLE m_imageTaken = nullptr;
    HANDLE m_readyForSettings = nullptr;
    HANDLE m_allDone = nullptr;
    std::atomic<VqpReturnCode> m_error{0};
    std::atomic<unsigned> m_callbacks{0};
    ProgressFunction m_progress;
    std::thread m_worker;
    bool m_readerLoaded = false;
};

// The contexts by USB number (0-7): the callback finds its context by printer number.
// Unregistering waits for the callbacks still running in the context (serving the calling
// thread's messages), so that a context outlives every callback that found it.
void RegisterPrintContext(int usbNumber, int printerNumber, CPrintContext* context);
void UnregisterPrintContext(CPrintContext* context);
void TestPrintCallback(int printerNumber, VqpPrintStatusInfo* record, uint32_t error);

class CTestPrintController {
  public:
    CTestPrintController();
    ~CTestPrintController();
    CTestPrintController(const CTestPrintController&) = delete;
    CTestPrintController& operator=(const CTestPrintController&) = delete;

    static CTestPrintController* instance();

    // The folder of SampleImage.bmp, ending in "/".
    void SetProgramFolder(const std::string& folder) { m_programFolder = folder; }
    const std::string& programFolder() const { return m_programFolder; }
    void SetDialog(CTestToolDlg* dialog) { m_dialog = dialog; }
    void SetPrinter(CTestPrinter* printer) { m_printer = printer; }
    CTestPrinter* printer() const { return m_printer; }

    // Starts RunTestPrint on a new thread; false (with message 1) when it cannot.
    bool StartPrintThread();
    // The test-print thread's work; true when the print completed.
    bool RunTestPrint();
    void OnProgress(int printerNumber, int index, int printed, int total, PrintProgressCode code,
                    VqpReturnCode error);
    void OnPrintFinished(bool success);

    bool running() const { return m_state == 1; }
    bool lastResult() const { return m_result; }
    // Waits for the test-print thread to end (tests, and the end of the program).
    void Join();

  private:
    void status(const char* pattern);

    std::string m_programFolder;
    std::vector<std::string> m_images;
    CTestToolDlg* m_dialog = nullptr;
    CTestPrinter* m_printer = nullptr;
    std::unique_ptr<CPrintContext> m_context;
    PrintSettingBlock m_setting;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    HANDLE m_finished = nullptr;
    std::atomic<int> m_state{0};
    std::atomic<bool> m_result{false};
    std::thread m_thread;
};

}  // namespace servicekit
