/*
 * Prints a list of images on a worker thread and passes the progress to a window as posted
 * messages. For each image the worker reads, fits and converts the data, sends the settings and
 * then the image, and waits on events until the printer has taken it. The printer's callbacks
 * arrive through PrintCallback, find their thread object by API number, and set those events from
 * OnPrintStatus. Set the printer, images and parameters before Start, and call Join before
 * starting again. Cancelling is a flag plus a wake-up, which the worker looks at between steps.
 */
#include "curvewright/test_print.h"

#include <array>
#include <mutex>

#include "curveimage/image_file.h"
#include "curvewright/gui.h"
#include "curvewright/strings.h"
#include "pressgatebind/callback_routes.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"

namespace curvewright {

namespace {

struct Lut3dRow {
    int productId;
    const char* file;
};
constexpr Lut3dRow kLut3dFileByProduct[] = {
    {2, "KR3DBrio.dat"},  {6, "KR3DCorvo.dat"}, {4, "KR3DEbro.dat"},
    {9, "KR3DEbroA.dat"}, {11, "KR3DDune.dat"},
};

// Both route tables, indexed by display number and searched by API number: the threads' under
// their table's own lock, the windows' under g_routeLock.
pressgatebind::CallbackRoutes<CTestPrintThread, kMaxPrinters> g_threadRoutes;
// A slot with a null window is free; ReportProgress skips it even if the API number matches.
struct StatusRoute {
    int apiNumber = 0;
    HWND window = nullptr;
};
std::mutex g_routeLock;
std::array<StatusRoute, kMaxPrinters> g_statusRoutes;

// Takes the handle by reference and clears it, so Run can free again at its end what printImage
// has already freed.
void freeDib(HGLOBAL& dib) {
    if (dib) GlobalFree(dib);
    dib = nullptr;
}

// The codes whose message carries copy counts. A new code that has counts must be added here, or
// its counts are posted as 0.
bool countsCarried(PrintProgressCode code) {
    switch (code) {
        case PrintProgressCode::Sending:
        case PrintProgressCode::TransferComplete:
        case PrintProgressCode::Printing:
        case PrintProgressCode::Complete:
        case PrintProgressCode::RestartPrinting:
            return true;
        default:
            return false;
    }
}

bool knownCode(PrintProgressCode code) {
    return countsCarried(code) || code == PrintProgressCode::ImageProcessing ||
           code == PrintProgressCode::WaitBusy || code == PrintProgressCode::Canceled ||
           code == PrintProgressCode::Error;
}

// Packs the code and the image index into the message number: index 2 adds 0x200 to the base and
// the code. The index wraps at 256, so image 257 looks like image 1 to the receiver.
UINT progressMessage(PrintProgressCode code, int index) {
    return WM_CURVE_PROGRESS + UINT(code) + 256u * UINT(unsigned(index) % 256u);
}

}  // namespace

const char* Lut3dFileForProduct(int productId) {
    for (const Lut3dRow& row : kLut3dFileByProduct)
        if (row.productId == productId) return row.file;
    return "KR3DBrio.dat";
}

// A display number outside the table is ignored, and registering the same number again replaces
// the earlier route.
void RegisterStatusRoute(int displayNumber, int apiNumber, HWND window) {
    if (displayNumber < 0 || displayNumber >= kMaxPrinters) return;
    std::lock_guard lock(g_routeLock);
    g_statusRoutes[size_t(displayNumber)] = {apiNumber, window};
}

void ClearStatusRoute(HWND window) {
    std::lock_guard lock(g_routeLock);
    for (StatusRoute& r : g_statusRoutes)
        if (r.window == window) r = {};
}

void ReportProgress(int apiNumber, int index, int printed, int total, PrintProgressCode code,
                    VqpReturnCode error) {
    HWND window = nullptr;
    {
        // The lock covers the search alone; the message is posted after it is released, from a
        // copy of the window handle.
        std::lock_guard lock(g_routeLock);
        for (const StatusRoute& r : g_statusRoutes)
            if (r.window && r.apiNumber == apiNumber) {
                window = r.window;
                break;
            }
    }
    if (!window) return;
    // A nonzero error wins over the given code: the message becomes Error and the error value
    // travels in lParam.
    if (error != 0) {
        PostMessage(window, progressMessage(PrintProgressCode::Error, index), 0, LPARAM(error));
        return;
    }
    if (!knownCode(code)) return;
    // Printed copies go in the upper 16 bits and the total in the lower 16, so 4 of 9 becomes
    // 0x00040009.
    const WPARAM counts =
        countsCarried(code) ? (WPARAM(uint16_t(printed)) << 16) | uint16_t(total) : 0;
    PostMessage(window, progressMessage(code, index), counts, 0);
}

void PrintCallback(int apiNumber, VqpPrintStatusInfo* record, uint32_t error) {
    if (!record) return;
    // No lock is held here: a report may be sent to the user-interface thread, which may be
    // waiting for this callback in the thread object's destructor.
    g_threadRoutes.Dispatch(
        apiNumber, [&](CTestPrintThread& thread) { thread.OnPrintStatus(*record, error); });
}

// --- CTestPrintThread ---

CTestPrintThread::CTestPrintThread() = default;

// The order matters. The worker ends first, then the object leaves the route table and running
// callbacks finish, and the events are closed last because a callback may still set them.
CTestPrintThread::~CTestPrintThread() {
    if (m_running) Cancel();
    Join();
    // A callback that found the object before it left the table may still run in it.
    g_threadRoutes.RemoveAndWait(this);
    for (HANDLE* e : {&m_imageReleased, &m_printerReady, &m_runFinished})
        if (*e) CloseHandle(*e);
}

void CTestPrintThread::Register(CCurvePrinter* printer) {
    m_printer = printer;
    g_threadRoutes.Set(printer->displayNumber(), printer->apiNumber(), this);
}

// The onEnd function runs on the worker thread, not on the thread that calls this.
void CTestPrintThread::SetOwner(HWND owner, std::function<void()> onEnd) {
    m_owner = owner;
    m_onEnd = std::move(onEnd);
}

// Keeps the pointer without copying the entries, so the caller's array must stay alive and
// unchanged until the run has ended.
void CTestPrintThread::SetImages(const ImageEntry* images, int count) {
    m_images = images;
    m_count = count;
}

void CTestPrintThread::SetParameters(const PrintSettingBlock& setting, int paperWidth,
                                     int paperHeight, int autoSetup,
                                     const ImageCorrectionRecord& correction, bool withLut) {
    m_setting = setting;
    m_paperWidth = paperWidth;
    m_paperHeight = paperHeight;
    m_autoSetup = autoSetup;
    m_correction = correction;
    m_withLut = withLut;
}

bool CTestPrintThread::Start(ReportFunction reportFn) {
    m_report = reportFn;
    // These are auto-reset events: one SetEvent releases one wait, and a signal set before the
    // wait begins is kept until then. They are created once and used again by later runs.
    for (HANDLE* e : {&m_imageReleased, &m_printerReady, &m_runFinished})
        if (!*e) *e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_cancel = 0;
    // A worker that has finished but has not been joined is still joinable, so a second Start
    // without Join is refused with the message.
    if (m_imageReleased && m_printerReady && m_runFinished && !m_worker.joinable()) {
        try {
            // Set before the thread exists, so that Join cannot see false while the worker is
            // still starting. The worker clears it after m_onEnd, which therefore counts as part
            // of the run.
            m_running = true;
            m_worker = std::thread([this] {
                m_result = Run();
                if (m_onEnd) m_onEnd();
                m_running = false;
            });
            return true;
        } catch (const std::system_error&) {
            m_running = false;
        }
    }
    ShowMessage(kStrThreadFailed, MB_OK | MB_ICONERROR);
    return false;
}

void CTestPrintThread::Cancel() {
    if (m_printer) m_printer->CancelPrint();
    m_cancel = 1;
    // A run that waits for a busy printer or for its image looks at the flag when woken.
    if (m_printerReady) SetEvent(m_printerReady);
}

void CTestPrintThread::Join() {
    if (!m_worker.joinable()) return;
    // The worker may be waiting for this (the user-interface) thread to show a report.
    pressgatebind::ServeMessagesUntil([this] { return !m_running.load(); });
    m_worker.join();
}

void CTestPrintThread::report(int index, PrintProgressCode code, int printed, int total,
                              VqpReturnCode error) {
    if (m_report && m_printer) m_report(m_printer->apiNumber(), index, printed, total, code, error);
}

// With five images and a cancel at index 2, this reports 2, 3 and 4, so no entry is left without a
// final state.
void CTestPrintThread::reportCanceledFrom(int index) {
    for (int i = index; i < m_count; ++i) report(i, PrintProgressCode::Canceled);
}

// Gives up after one full period without a callback. Each timeout compares the callback counter
// with its value at the start of the period; if it moved, another period begins. The wait can
// therefore last nearly two periods after the last callback.
bool CTestPrintThread::waitWhileAlive(HANDLE event) {
    for (;;) {
        const unsigned seen = m_callbacks.load();
        if (WaitForSingleObject(event, kPrintStallMs) == WAIT_OBJECT_0) return true;
        if (m_callbacks.load() == seen) return false;
    }
}

HGLOBAL CTestPrintThread::FitImageToPaper(HGLOBAL dib, int w, int h, int W, int H, int* outW,
                                          int* outH) {
    HGLOBAL fitted = nullptr;
    const DWORD code = curveimage::TurnAndFitDibToPaper(dib, w, h, W, H, &fitted, outW, outH);
    if (code == 0) return fitted;
    ShowMessage(code == curveimage::DibErrNoMemory ? kStrNoImageMemory : kStrNotSupportFile,
                MB_OK | MB_ICONERROR);
    return nullptr;
}

bool CTestPrintThread::Convert3d(HGLOBAL dib) {
    // The printer is asked for its product once, on the first image; later images use the stored
    // file name. The product number kept here also decides how OnPrintStatus treats SEND_COMPLETE.
    if (m_lut3dFile.empty()) {
        VqpPrinterInfo info{};
        if (!m_printer->GetPrinterInfo(&info)) return false;
        m_productId = info.productId;
        m_lut3dFile = "KR3DBrio.dat";
        m_lut3dFile = Lut3dFileForProduct(info.productId);
    }
    return m_printer->LutConversionForPrinter(dib, m_lut3dFile);
}

CTestPrintThread::WaitEnd CTestPrintThread::sendSetting(int index,
                                                        const PrintSettingBlock& setting) {
    bool busy = false;
    while (!m_printer->SendPrintSetting(setting, &busy)) {
        if (!busy) return WaitEnd::Failed;
        report(index, PrintProgressCode::WaitBusy);
        // The event is reset before the flag is tested. Cancel sets the flag and then the event,
        // so a cancel before the reset is seen by the test, and one after it ends the wait.
        ResetEvent(m_printerReady);
        if (m_cancel) return WaitEnd::Canceled;
        if (!waitWhileAlive(m_printerReady)) return WaitEnd::GaveUp;
        // OnPrintStatus has already reported this error, so the separate result tells Run not to
        // report it again.
        if (m_error.exchange(0) != 0) return WaitEnd::CallbackFailed;
        if (m_cancel) return WaitEnd::Canceled;
    }
    return WaitEnd::Done;
}

// The image handle lives in the caller's variable, so Run can free it whichever step fails. The
// LUT steps must come after the fitting, since they work on the bitmap that is sent.
CTestPrintThread::WaitEnd CTestPrintThread::printImage(int i, HGLOBAL* held, bool* sent) {
    report(i, PrintProgressCode::ImageProcessing);
    const ImageEntry& entry = m_images[i];
    const DWORD read = curveimage::ReadImageFile(entry.path, held, nullptr);
    if (read != 0) {
        ShowImageReadError(read);
        return WaitEnd::Failed;
    }
    int w = 0, h = 0;
    *held = FitImageToPaper(*held, entry.width, entry.height, m_paperWidth, m_paperHeight, &w, &h);
    if (!*held) return WaitEnd::Failed;
    // The image set-up step with the correction record leaves the image as it is.
    if (m_withLut && !m_printer->ExecLutConversion(*held)) return WaitEnd::Failed;
    if (!Convert3d(*held)) return WaitEnd::Failed;
    if (m_cancel) return WaitEnd::Canceled;
    // The sizes go into a copy, so the next image starts again from the settings given by the
    // caller.
    PrintSettingBlock setting = m_setting;
    setting.paperWidth = m_paperWidth;
    setting.paperHeight = m_paperHeight;
    setting.imageWidth = w;
    setting.imageHeight = h;
    setting.offsetX = setting.offsetY = 0;
    const WaitEnd setup = sendSetting(i, setting);
    if (setup != WaitEnd::Done) return setup;
    report(i, PrintProgressCode::Sending, 0, m_setting.copies);
    if (!m_printer->SendImageAndPrint(*held, PrintCallback)) return WaitEnd::Failed;
    *sent = true;
    // The bitmap stays allocated until the printer signals that it has taken the image; freeing it
    // earlier would pull it from under the transfer.
    if (!waitWhileAlive(m_imageReleased)) return WaitEnd::GaveUp;
    if (m_error.exchange(0) != 0) return WaitEnd::Failed;
    freeDib(*held);
    return WaitEnd::Done;
}

bool CTestPrintThread::Run() {
    bool ok = m_printer && m_printer->InitPrinterMemory();
    bool sent = false;
    bool callbackStopped = false;
    HGLOBAL held = nullptr;
    if (ok) {
        m_error = 0;
        SetEvent(m_printerReady);
        m_current = 0;
        m_completed = 0;
        for (int i = 0; i < m_count; ++i) {
            m_current = i;
            if (m_cancel) {
                reportCanceledFrom(i);
                break;
            }
            const WaitEnd end = printImage(i, &held, &sent);
            if (end == WaitEnd::Done) continue;
            if (end == WaitEnd::Canceled) {
                reportCanceledFrom(i);
                break;
            }
            if (end == WaitEnd::GaveUp) m_printer->CancelPrint();
            callbackStopped = end == WaitEnd::CallbackFailed;
            ok = false;
            break;
        }
        // A cancelled run keeps ok true, so it also waits here for the printer to finish once an
        // image has been sent. With nothing sent there is no closing status to wait for.
        if (ok && sent) {
            if (!waitWhileAlive(m_runFinished)) {
                m_printer->CancelPrint();
                ok = false;
            } else if (m_error.load() != 0) {
                ok = false;
            }
        }
    }
    if (!ok && !callbackStopped) report(m_current, PrintProgressCode::Error);
    freeDib(held);
    return ok;
}

void CTestPrintThread::OnPrintStatus(const VqpPrintStatusInfo& record, VqpReturnCode error) {
    // Counted before anything else, so that even a status with no other effect keeps
    // waitWhileAlive going.
    ++m_callbacks;
    // Job numbers start at 1 and image indexes at 0, so job 3 is image 2. Job 0 falls back to the
    // image the worker is on.
    const int index = record.jobId > 0 ? int(record.jobId) - 1 : m_current.load();
    if (error != 0) {
        report(index, PrintProgressCode::Error, 0, 0, error);
        // The error is stored before the events are set, so the woken worker finds it. All three
        // are set because the worker may be waiting on any of them.
        m_error = error;
        SetEvent(m_imageReleased);
        SetEvent(m_printerReady);
        SetEvent(m_runFinished);
        return;
    }
    const int printed = record.copiesPrinted, total = record.totalCopies;
    switch (record.type) {
        case VQP_PRINTERSTATUS_READY: {
            // Decided before the worker is woken, from the state this status closes.
            const bool finished = m_completed == m_count || m_cancel;
            SetEvent(m_printerReady);
            if (finished) {
                SetEvent(m_imageReleased);
                SetEvent(m_runFinished);
            }
            break;
        }
        case VQP_PRINTERSTATUS_PRINTING:
            report(index, PrintProgressCode::Printing, printed, total);
            // One finished copy is enough to wake a worker waiting to send the next settings. With
            // two copies, status 1 of 2 wakes it and status 2 of 2 also reports Complete and
            // counts the image.
            if (printed > 0) {
                SetEvent(m_printerReady);
                if (m_owner) PostMessage(m_owner, WM_CURVE_PAPER_REFRESH, 0, 0);
            }
            if (printed == total) {
                report(index, PrintProgressCode::Complete, printed, total);
                ++m_completed;
            }
            break;
        case VQP_PRINTERSTATUS_JOB_CANCEL:
            report(index, PrintProgressCode::Canceled);
            break;
        case VQP_PRINTERSTATUS_SEND_COMPLETE:
            report(index, PrintProgressCode::TransferComplete, printed, total);
            // Pressgate sends no 0xF2 for this kind: the image is taken once it is sent.
            if (m_productId == 0) SetEvent(m_imageReleased);
            break;
        case VQP_PRINTERSTATUS_IMAGE_READY:
            SetEvent(m_imageReleased);
            break;
        case VQP_PRINTERSTATUS_RECOVERING:
            CloseErrorInformationDialogs();
            report(index, PrintProgressCode::RestartPrinting);
            break;
        default:
            break;
    }
}

}  // namespace curvewright
