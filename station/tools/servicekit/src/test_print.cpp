/*
 * Prints image files on a chosen printer and turns the printer's callbacks into events that the
 * printing thread waits for. CTestPrintController runs RunTestPrint on its own thread, which sets
 * up a CPrintContext and waits until that context's worker is done. The worker loads, fits,
 * converts and sends the images one after another, while TestPrintCallback routes callbacks to
 * HandleCallback, which wakes it and reports progress. Register, SetImages and SetPrintSetting
 * must come before Start, because the worker reads what they store.
 */
#include "servicekit/test_print.h"

#include <cstdio>
#include <mutex>

#include "pressgatebind/callback_routes.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"
#include "servicekit/dialogs.h"
#include "servicekit/gui_thread.h"
#include "servicekit/strings.h"

namespace servicekit {

namespace {

// The context table: entry [USB number] = (printer number, context).
pressgatebind::CallbackRoutes<CPrintContext, kMaxPrinters> g_contexts;

CTestPrintController* g_controller = nullptr;

// The buttons a test print disables; Printer Status stays usable.
constexpr int kPrintLockedButtons[] = {ids::kPrint,    ids::kRefresh, ids::kVersionInfo,
                                       ids::kSetUsbNo, IDCANCEL,      ids::kPrintedInfo};

// Clearing the handle lets Run call this again at its end without freeing the same image twice.
void freeImage(HGLOBAL& image) {
    if (image) GlobalFree(image);
    image = nullptr;
}

UINT imageMessage(DWORD code) {
    switch (code) {
        case curveimage::ImageErrNotFound:
            return kStrNotFoundFile;
        case curveimage::ImageErrAccess:
            return kStrCannotAccessFile;
        case curveimage::ImageErrNoMemory:
            return kStrNoImageMemory;
        default:
            return kStrNotSupportFile;
    }
}

}  // namespace

void RegisterPrintContext(int usbNumber, int printerNumber, CPrintContext* context) {
    g_contexts.Set(usbNumber, printerNumber, context);
}

void UnregisterPrintContext(CPrintContext* context) {
    g_contexts.RemoveAndWait(context);
}

// A callback without a record is dropped, even when it carries an error code.
void TestPrintCallback(int printerNumber, VqpPrintStatusInfo* record, uint32_t error) {
    if (!record) return;
    // Without a lock: the context's reports may wait for the GUI thread.
    g_contexts.Dispatch(printerNumber,
                        [&](CPrintContext& context) { context.HandleCallback(*record, error); });
}

// --- CPrintContext ---

CPrintContext::CPrintContext() {
    curveimage::LoadExifReader();
    m_readerLoaded = true;
}

CPrintContext::~CPrintContext() {
    // The worker uses the events, the printer and the image list, so it must end before they go.
    if (m_worker.joinable()) m_worker.join();
    // The context leaves the callback table before its events are closed, since HandleCallback
    // sets them.
    UnregisterPrintContext(this);
    for (HANDLE* e : {&m_imageTaken, &m_readyForSettings, &m_allDone})
        if (*e) CloseHandle(*e);
    if (m_readerLoaded) curveimage::FreeExifReader();
}

void CPrintContext::Register(CTestPrinter* printer) {
    m_printer = printer;
    RegisterPrintContext(printer->usbNumber(), printer->printerNumber(), this);
}

// Keeps the pointer, not a copy: the list must stay alive and unchanged until the worker has
// ended.
void CPrintContext::SetImages(const std::vector<std::string>* images) {
    m_images = images;
}

void CPrintContext::SetPrintSetting(const PrintSettingBlock& setting, int targetWidth,
                                    int targetHeight) {
    m_setting = setting;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
}

// On false, finished is not called, so the caller must not wait for it. On true, the worker calls
// it with Run's result once Run returns.
bool CPrintContext::Start(ProgressFunction progressFn, std::function<void(bool)> finished) {
    m_progress = std::move(progressFn);
    // The events reset themselves and start unset, so one signal ends one wait.
    m_imageTaken = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_readyForSettings = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_allDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!m_imageTaken || !m_readyForSettings || !m_allDone) return false;
    try {
        m_worker = std::thread([this, finished = std::move(finished)] { finished(Run()); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// A negative index stands for the image the worker is on. Callbacks pass the index of the job they
// speak of, which can be an earlier image.
void CPrintContext::progress(PrintProgressCode code, int printed, int total, VqpReturnCode error,
                             int index) {
    if (m_progress)
        m_progress(m_printer->printerNumber(), index < 0 ? m_index.load() : index, printed, total,
                   code, error);
}

// Waits in slices of kPrintStallMs and gives up after a slice in which no callback came. If the
// counter was 5 before a slice that timed out and is 7 after it, the printer is still at work and
// another slice starts; if it is still 5, the result is false.
bool CPrintContext::waitWhileAlive(HANDLE event) {
    for (;;) {
        const unsigned seen = m_callbacks.load();
        if (WaitForSingleObject(event, kPrintStallMs) == WAIT_OBJECT_0) return true;
        if (m_callbacks.load() == seen) return false;
    }
}

// CancelPrint opens no error dialog, so the user learns of the stall from the Failed progress.
void CPrintContext::giveUp() {
    m_printer->CancelPrint();
    progress(PrintProgressCode::Failed);
}

bool CPrintContext::LoadImage(const std::string& path, HGLOBAL* image, BITMAPINFOHEADER* header) {
    const DWORD code = curveimage::ReadImageFile(path.c_str(), image, header);
    if (code == 0) return true;
    ShowMessage(imageMessage(code), MB_ICONERROR);
    return false;
}

// A null result means that the user has already been shown the reason, so Run just stops.
HGLOBAL CPrintContext::PrepareImage(HGLOBAL image, int w, int h, int* outWidth, int* outHeight) {
    HGLOBAL prepared = nullptr;
    const DWORD code = curveimage::TurnAndFitDibToPaper(image, w, h, m_targetWidth, m_targetHeight,
                                                        &prepared, outWidth, outHeight);
    if (code == 0) return prepared;
    ShowMessage(code == curveimage::DibErrNoMemory ? kStrNoImageMemory : kStrNotSupportFile,
                MB_ICONERROR);
    return nullptr;
}

bool CPrintContext::ApplyLut(HGLOBAL image) {
    return m_printer->LutConversionForPrinter(image);
}

// Repeats the setting for as long as the printer answers busy. The result tells Run who has
// already reported a failure: GaveUp went through giveUp, CallbackFailed through HandleCallback,
// and Failed through the printer's error dialog.
CPrintContext::WaitStep CPrintContext::sendSetting(const PrintSettingBlock& setting) {
    bool busy = false;
    while (!m_printer->SendPrintSetting(setting, &busy)) {
        if (!busy) return WaitStep::Failed;
        progress(PrintProgressCode::WaitBusy);
        // A signal left from an earlier callback would end the wait at once, so it is dropped
        // before waiting for a new one.
        ResetEvent(m_readyForSettings);
        if (!waitWhileAlive(m_readyForSettings)) {
            giveUp();
            return WaitStep::GaveUp;
        }
        // A failing callback also sets the event, so waking up does not yet mean that the printer
        // is ready. The exchange takes the error and clears it in one step.
        if (m_error.exchange(0) != 0) return WaitStep::CallbackFailed;
    }
    return WaitStep::Done;
}

// Holds the worker until the printer no longer needs the image memory, which Run frees right
// after. On failure it reports the progress itself, and so Run treats both failures as already
// reported.
CPrintContext::WaitStep CPrintContext::awaitImageTaken() {
    if (!waitWhileAlive(m_imageTaken)) {
        giveUp();
        return WaitStep::GaveUp;
    }
    if (m_error.exchange(0) != 0) {
        progress(PrintProgressCode::Failed);
        return WaitStep::CallbackFailed;
    }
    return WaitStep::Done;
}

bool CPrintContext::Run() {
    bool result = m_printer->InitPrinterMemory();
    bool sent = false;
    bool stopped = false;      // the loop ended on a failure already reported to the progress
    bool busyFailure = false;  // the callback's error ended a wait for the printer
    HGLOBAL image = nullptr;
    if (result) {
        SetEvent(m_readyForSettings);
        m_index = 0;
        // A failure leaves the loop with the current image still held; the freeImage after the
        // loop releases it.
        for (size_t i = 0; result && !stopped && m_images && i < m_images->size(); ++i) {
            m_index = int(i);
            progress(PrintProgressCode::ReadImage);
            BITMAPINFOHEADER header{};
            if (!LoadImage((*m_images)[i], &image, &header)) {
                result = false;
                break;
            }
            int w = 0, h = 0;
            image = PrepareImage(image, header.biWidth, header.biHeight, &w, &h);
            if (!image || !ApplyLut(image)) {
                result = false;
                break;
            }
            // Each image gets its own copy of the setting, because the fitted size can differ from
            // image to image while m_setting holds the common part.
            PrintSettingBlock setting = m_setting;
            setting.imageWidth = w;
            setting.imageHeight = h;
            setting.offsetX = setting.offsetY = 0;
            const WaitStep setup = sendSetting(setting);
            if (setup != WaitStep::Done) {
                result = false;
                stopped = setup == WaitStep::GaveUp;
                busyFailure = setup == WaitStep::CallbackFailed;
                break;
            }
            progress(PrintProgressCode::Sending, 0, m_setting.copies);
            if (!m_printer->SendImageAndPrint(image, TestPrintCallback)) {
                result = false;
                break;
            }
            // From here on the printer has work, so later failures are also reported as progress.
            sent = true;
            if (awaitImageTaken() != WaitStep::Done) {
                result = false;
                stopped = true;
                break;
            }
            freeImage(image);
        }
        if (result) {
            // The last image has been handed over but may still be printing; m_allDone comes with
            // the READY that follows its last copy, or with an error.
            if (!waitWhileAlive(m_allDone)) {
                giveUp();
                result = false;
            } else if (m_error.load() != 0) {
                result = false;
            }
        } else if (sent && !stopped && !busyFailure) {
            progress(PrintProgressCode::Failed);
        }
    }
    freeImage(image);
    // Reached on success and failure alike, so a failed print does not leave the printer open.
    if (m_printer->isOpen()) m_printer->ClosePrinter();
    return result;
}

void CPrintContext::HandleCallback(const VqpPrintStatusInfo& record, VqpReturnCode error) {
    // Counted before anything else, errors included, because waitWhileAlive takes a changed
    // counter as a sign of life.
    ++m_callbacks;
    // Job numbers count from 1 and image indexes from 0: job 1 is image 0.
    const int index = int(record.jobId) - 1;
    if (error != 0) {
        progress(PrintProgressCode::Failed, 0, 0, error, index);
        // On a hardware error the worker keeps waiting, since the printer may recover and go on.
        // Another error ends the job: it is stored before the events are set, or the woken worker
        // could read 0, and the three events are set because the worker may be in any of its
        // waits.
        if (!m_printer->IsPrintingHardwareError()) {
            m_error = error;
            SetEvent(m_imageTaken);
            SetEvent(m_readyForSettings);
            SetEvent(m_allDone);
        }
        return;
    }
    switch (record.type) {
        case VQP_PRINTERSTATUS_READY:
            SetEvent(m_readyForSettings);
            // READY also arrives between images, so it means the end just when the completed count
            // has reached the list's size. With two images, a READY after the first leaves
            // m_allDone unset.
            if (m_images && size_t(m_completed) == m_images->size()) {
                SetEvent(m_imageTaken);
                SetEvent(m_allDone);
            }
            break;
        case VQP_PRINTERSTATUS_PRINTING:
            progress(PrintProgressCode::Printing, record.copiesPrinted, record.totalCopies, 0,
                     index);
            // Once a copy is out, a worker that was told busy may try its setting again.
            if (record.copiesPrinted > 0) SetEvent(m_readyForSettings);
            // With three copies, 1 of 3 and 2 of 3 report Printing alone; 3 of 3 also reports
            // ImageDone and counts the image.
            if (record.copiesPrinted == record.totalCopies) {
                progress(PrintProgressCode::ImageDone, record.copiesPrinted, record.totalCopies, 0,
                         index);
                ++m_completed;
            }
            break;
        case VQP_PRINTERSTATUS_JOB_CANCEL:
            progress(PrintProgressCode::Cancelled, 0, 0, 0, index);
            break;
        case VQP_PRINTERSTATUS_SEND_COMPLETE:
            // For this product a finished transfer already releases the image. Other products
            // release it with IMAGE_READY, the final READY or an error.
            if (m_printer->productName() == "KRV-Avla") SetEvent(m_imageTaken);
            // The first image, index 0, gives no Transferred report.
            if (index != 0)
                progress(PrintProgressCode::Transferred, record.copiesPrinted, record.totalCopies,
                         0, index);
            break;
        case VQP_PRINTERSTATUS_IMAGE_READY:
            SetEvent(m_imageTaken);
            break;
        case VQP_PRINTERSTATUS_RECOVERING:
            // Error dialogs still open speak of the fault the printer is now recovering from.
            CloseOpenSdkErrorDialogs();
            progress(PrintProgressCode::Recovering, 0, 0, 0, index);
            break;
        default:
            break;
    }
}

// --- CTestPrintController ---

CTestPrintController::CTestPrintController() {
    g_controller = this;
}

CTestPrintController::~CTestPrintController() {
    // RunTestPrint uses the context, so its thread must end before the context is destroyed.
    Join();
    m_context.reset();
    // An older controller that goes away leaves a newer one's entry in place.
    if (g_controller == this) g_controller = nullptr;
}

CTestPrintController* CTestPrintController::instance() {
    return g_controller;
}

void CTestPrintController::Join() {
    if (m_thread.joinable()) m_thread.join();
}

bool CTestPrintController::StartPrintThread() {
    // Assigning to a std::thread that is still joinable would terminate the program, so the
    // previous run is joined first. The caller blocks until it ends.
    Join();
    try {
        m_thread = std::thread([this] { RunTestPrint(); });
    } catch (const std::system_error&) {
        ShowMessage(kStrThreadFailed, MB_ICONWARNING);
        return false;
    }
    return true;
}

// The pattern must hold one %d, which takes the USB number, or 0 without a printer.
void CTestPrintController::status(const char* pattern) {
    char line[128];
    std::snprintf(line, sizeof line, pattern, m_printer ? m_printer->usbNumber() : 0);
    if (m_dialog) m_dialog->PostStatusText(line);
}

bool CTestPrintController::RunTestPrint() {
    // The state is 1 during a run and 10 after it; OnProgress shows "Printing now" just while it
    // is 1.
    m_state = 1;
    status("Printer USB No.%d : Start printing");
    if (m_dialog) m_dialog->GetPaperPixelSize(&m_targetWidth, &m_targetHeight);
    m_setting = PrintSettingBlock{};
    m_setting.copies = 1;
    m_setting.paperWidth = m_targetWidth;
    m_setting.paperHeight = m_targetHeight;
    // The folder must end with a separator, since the file name is appended as it is.
    m_images = {m_programFolder + "SampleImage.bmp"};

    bool result = false;
    m_finished = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // The previous context goes first, so that it has left the callback table before the new one
    // registers.
    m_context.reset();
    m_context.reset(new (std::nothrow) CPrintContext);
    if (!m_context) {
        ShowMessage(kStrNoMemory, MB_ICONWARNING);
    } else {
        m_context->Register(m_printer);
        m_context->SetImages(&m_images);
        m_context->SetPrintSetting(m_setting, m_targetWidth, m_targetHeight);
        const bool started = m_context->Start(
            [this](int printerNumber, int index, int printed, int total, PrintProgressCode code,
                   VqpReturnCode error) {
                OnProgress(printerNumber, index, printed, total, code, error);
            },
            [this](bool success) { OnPrintFinished(success); });
        if (!started) {
            ShowMessage(kStrThreadFailed, MB_ICONERROR);
        } else {
            // No time limit is needed here: Run gives up by itself when callbacks stop, and the
            // worker then calls OnPrintFinished for success and failure alike.
            WaitForSingleObject(m_finished, INFINITE);
            result = m_result;
        }
    }
    m_state = 10;
    CloseHandle(m_finished);
    m_finished = nullptr;
    // Runs after a failed start too, or the buttons would stay disabled.
    if (m_dialog)
        for (int id : kPrintLockedButtons) m_dialog->PostEnableControl(id, true);
    return result;
}

void CTestPrintController::OnPrintFinished(bool success) {
    // Stored before the event is set, because RunTestPrint reads it as soon as it wakes.
    m_result = success;
    status(success ? "Printer USB No.%d : Print Complete." : "Printer USB No.%d : Error occured.");
    SetEvent(m_finished);
}

void CTestPrintController::OnProgress(int, int, int, int, PrintProgressCode code,
                                      VqpReturnCode error) {
    switch (code) {
        case PrintProgressCode::Failed:
            // Failures with code 0 come from the worker and have no SDK error to show. Posting,
            // unlike sending, does not hold up the callback until the dialog has dealt with it.
            if (error != 0 && m_dialog)
                PostMessage(m_dialog->GetSafeHwnd(), WM_SDK_CALLBACK_ERROR, 0, LPARAM(error));
            break;
        case PrintProgressCode::Printing:
            if (m_state == 1) status("Printer USB No.%d : Printing now");
            break;
        case PrintProgressCode::Recovering:
            status("Printer USB No.%d : Recovering now");
            break;
        default:
            break;
    }
}

}  // namespace servicekit
