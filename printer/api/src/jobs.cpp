// Print jobs: the job list, the job threads and their bodies.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "link_call.h"
#include "linkwarden/linkwarden.h"
#include "printer.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "receiver.h"
#include "sdk_log.h"

namespace pressgate {

using FnSendPlus = int32_t (*)(int, int, const BYTE*, HWND, UINT, HWND, UINT);
using FnSendAndPrint = int32_t (*)(int, int, const BYTE*, HWND, UINT);
using FnStartPrint = int32_t (*)(int, HWND, UINT);
using FnId = int32_t (*)(int);
using FnIdInt = int32_t (*)(int, int);
using FnIdIntPtr = int32_t (*)(int, int*);

// --- JobThread ---

JobThread::~JobThread() {
    if (!m_thread.joinable()) return;
    // The last reference may be dropped by the thread itself as it ends.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool JobThread::Create(std::function<void()> body) {
    auto self = std::static_pointer_cast<JobThread>(shared_from_this());
    try {
        m_thread = std::thread([self, body = std::move(body)]() mutable {
            {
                std::unique_lock<std::mutex> lock(self->m_mutex);
                self->m_threadId = std::this_thread::get_id();
                self->m_id = GetCurrentThreadId();
                self->m_cv.notify_all();
                self->m_cv.wait(lock, [&] { return self->m_released; });
            }
            if (self->m_go) body();
            body = nullptr;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_ended = true;
            }
            self->m_cv.notify_all();
            self.reset();
        });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_id != 0; });
    return true;
}

void JobThread::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_go = true;
    m_released = true;
    m_cv.notify_all();
}

bool JobThread::IsCurrent() const {
    return m_threadId == std::this_thread::get_id();
}

bool JobThread::Join(uint64_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_released) {
        m_released = true;  // never started: it ends without running its job
        m_cv.notify_all();
    }
    if (!qel::Clock::waitFor(lock, m_cv, ms, [&] { return m_ended.load(); })) return false;
    lock.unlock();
    // A close, a new setting and another job's end may reap the same thread at once.
    std::lock_guard<std::mutex> joining(m_joinMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    return true;
}

// --- CPrintJobContainer ---

const char* JobStateText(int32_t state) {
    switch (state) {
        case JOB_BEFORE_PRINT:
            return "Before print";
        case JOB_PRINTING:
            return "Printing";
        case JOB_PRINT_END:
            return "Print end";
        case JOB_ERROR:
            return "Error";
        case JOB_CANCELED:
            return "Canceled";
        default:
            return "Unknown";
    }
}

CPrintJobContainer::CPrintJobContainer() {
    InitializeCriticalSection(&m_lock);
}

CPrintJobContainer::~CPrintJobContainer() {
    DeleteCriticalSection(&m_lock);
}

void CPrintJobContainer::Dump() {
    SdkLog50("\t\t---------------- Print job list ( Printer No. : %d ) -------------", m_number);
    SdkLog50("\t\t[Index] [Job ID] [Thread ID] [Copies] [Status]");
    int index = 1;
    for (const auto& j : m_jobs)
        SdkLog50("\t\t  %03d     %03d     %08Xh      %-3d  %s", index++, j.jobId, j.threadId,
                 j.setting.copies, JobStateText(j.state));
    SdkLog50("\t\t-----------------------------------------------------------------");
}

void CPrintJobContainer::ClearAll() {
    CsLock lock(&m_lock);
    m_jobs.clear();
    SdkLog50("\t\t< Clear all print job info. >");
}

void CPrintJobContainer::AddJob(const PrintJobInfo& job) {
    CsLock lock(&m_lock);
    m_jobs.push_back(job);
    SdkLog50("\t\t< Add print job info. >");
    Dump();
}

bool CPrintJobContainer::FindJob(uint16_t jobId, PrintJobInfo* out) {
    CsLock lock(&m_lock);
    for (const auto& j : m_jobs)
        if (j.jobId == jobId) {
            *out = j;
            return true;
        }
    return false;
}

bool CPrintJobContainer::GetJobAt(size_t index, PrintJobInfo* out) {
    CsLock lock(&m_lock);
    if (index >= m_jobs.size()) return false;
    *out = m_jobs[index];
    return true;
}

size_t CPrintJobContainer::Size() {
    CsLock lock(&m_lock);
    return m_jobs.size();
}

void CPrintJobContainer::UpdateJobStatus(uint16_t jobId, int32_t state) {
    CsLock lock(&m_lock);
    for (size_t i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i].jobId == jobId) {
            m_jobs[i].state = state;
            SdkLog50("\t\t< Update job status. ( Index : %d ) >", static_cast<int>(i + 1));
            Dump();
            return;
        }
}

void CPrintJobContainer::ClearJobThreadHandle(uint16_t jobId) {
    CsLock lock(&m_lock);
    for (size_t i = 0; i < m_jobs.size(); ++i)
        if (m_jobs[i].jobId == jobId) {
            m_jobs[i].thread.reset();
            SdkLog50("\t\t< Clear job Thread handle. ( Index : %d ) >", static_cast<int>(i + 1));
            return;
        }
}

void CPrintJobContainer::ReleaseJobImages(uint16_t jobId) {
    CsLock lock(&m_lock);
    for (auto& j : m_jobs)
        if (j.jobId == jobId) {
            for (auto& c : j.imageCopies) c.reset();
            j.image1 = j.image2 = j.image3 = nullptr;
            return;
        }
}

void CPrintJobContainer::CancelAllJobs() {
    CsLock lock(&m_lock);
    for (auto& j : m_jobs)
        if (j.state == JOB_BEFORE_PRINT || j.state == JOB_PRINTING) j.state = JOB_CANCELED;
    SdkLog50("\t\t< Update job status cancel. ( Index : %d ) >",
             static_cast<int>(m_jobs.size() + 1));
    Dump();
}

bool CPrintJobContainer::LastJobNotPrinting() {
    CsLock lock(&m_lock);
    return m_jobs.empty() || m_jobs.back().state != JOB_PRINTING;
}

int CPrintJobContainer::CountActiveJobs() {
    CsLock lock(&m_lock);
    int n = 0;
    for (const auto& j : m_jobs)
        if (j.state == JOB_BEFORE_PRINT || j.state == JOB_PRINTING) ++n;
    return n;
}

bool CPrintJobContainer::IsJobCanceled(uint16_t jobId) {
    CsLock lock(&m_lock);
    for (const auto& j : m_jobs)
        if (j.jobId == jobId) return j.state == JOB_CANCELED;
    return false;
}

std::vector<std::pair<uint16_t, std::shared_ptr<JobThread>>> CPrintJobContainer::Threads() {
    CsLock lock(&m_lock);
    std::vector<std::pair<uint16_t, std::shared_ptr<JobThread>>> out;
    for (const auto& j : m_jobs)
        if (j.thread) out.emplace_back(j.jobId, j.thread);
    return out;
}

// --- Job starts ---

bool CPrinter::CreatePrintJob(PrintJobInfo& job, int jobKind) {
    auto thread = std::make_shared<JobThread>();
    auto self = std::static_pointer_cast<CPrinter>(shared_from_this());
    const uint16_t jobId = job.jobId;
    if (!thread->Create([self, jobId, jobKind] { self->PrintJobThread(jobId, jobKind); })) {
        SdkLog50("\tFailed to create thread!!");
        return false;
    }
    SdkLog50("\tCreate thread. (Thread ID : %04Xh)", thread->Id() & 0xFFFF);
    job.thread = thread;
    job.threadId = thread->Id();
    m_jobs.AddJob(job);
    thread->Release();
    return true;
}

namespace {

// A copy of a caller's image block, freed with its last owner; throws std::bad_alloc when there
// is no memory for it.
std::shared_ptr<void> CopyImageBlock(HGLOBAL image) {
    if (!image) return nullptr;
    const SIZE_T size = GlobalSize(image);
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) throw std::bad_alloc();
    std::shared_ptr<void> owner(copy, [](void* block) { GlobalFree(block); });
    const void* from = GlobalLock(image);
    void* to = GlobalLock(copy);
    if (from && to) std::memcpy(to, from, size);
    GlobalUnlock(copy);
    GlobalUnlock(image);
    return owner;
}

}  // namespace

PrintJobInfo CPrinter::NewJob(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                              PrintDispatcher dispatcher, VqpPrintCallback callback) {
    PrintJobInfo job;
    const HGLOBAL images[3] = {image1, image2, image3};
    for (int i = 0; i < 3; ++i) job.imageCopies[i] = CopyImageBlock(images[i]);
    m_closeRequested = false;
    m_stopRequested = false;
    job.jobId = m_nextJobId;
    job.setting = m_setting;
    job.image1 = job.imageCopies[0].get();
    job.image2 = job.imageCopies[1].get();
    job.image3 = job.imageCopies[2].get();
    job.dispatcher = dispatcher;
    job.callback = callback;
    job.state = JOB_BEFORE_PRINT;
    return job;
}

PRINTER_RET CPrinter::SendImageAndPrint(HGLOBAL image, PrintDispatcher dispatcher,
                                        VqpPrintCallback callback) {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    if (const PRINTER_RET r = CheckImage(image)) return r;
    PrintJobInfo job = NewJob(image, nullptr, nullptr, dispatcher, callback);
    // A job of several copies takes no new setting until its last copy is sent. Its thread says
    // so as it starts, but a caller that sets up the next job at once may come first: a second
    // job then races this one's copies for the printer's buffer and the notification ids.
    const bool wasReady = m_readyForSetting.load();
    if (job.setting.copies > 1) m_readyForSetting = false;
    const bool created = CreatePrintJob(job, 0);
    if (!created) m_readyForSetting = wasReady;
    ++m_nextJobId;
    return created ? PRINTER_OK : PRINTER_RET_NO_THREAD;
}

PRINTER_RET CPrinter::SendImageAndMultiPrint(HGLOBAL image1, HGLOBAL image2,
                                             PrintDispatcher dispatcher,
                                             VqpPrintCallback callback) {
    return static_cast<CPrinterKRVBrio*>(this)->StartDividedJob(image1, image2, nullptr, dispatcher,
                                                                callback, 1);
}

PRINTER_RET CPrinterKRVBrio::StartDividedJob(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                                             PrintDispatcher dispatcher, VqpPrintCallback callback,
                                             int kind) {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    struct NextId {
        uint16_t& id;
        ~NextId() { ++id; }
    } next{m_nextJobId};
    if (!IsMultiPrintSize()) return PRINTER_RET_NO_DIVIDED_PRINT;
    for (HGLOBAL image : {image1, image2, image3})
        if (image || image == image1)
            if (const PRINTER_RET r = CheckImage(image)) return r;
    PrintJobInfo job = NewJob(image1, image2, image3, dispatcher, callback);
    if (job.setting.copies != 1) return PRINTER_RET_BAD_IMAGE;
    return CreatePrintJob(job, kind) ? PRINTER_OK : PRINTER_RET_NO_THREAD;
}

// --- Job bodies ---

namespace {

// The rows of a 24-bit bitmap as packed R, G, B, top row first.
bool dibToRgb(HGLOBAL image, std::vector<uint8_t>* out) {
    const auto* block = static_cast<const uint8_t*>(GlobalLock(image));
    if (!block) return false;
    int32_t w, h;
    std::memcpy(&w, block + 4, 4);
    std::memcpy(&h, block + 8, 4);
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    bool ok = w > 0 && h > 0 && GlobalSize(image) >= 40 + stride * static_cast<size_t>(h);
    if (ok) {
        try {
            out->assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok)
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* src = block + 40 + stride * static_cast<size_t>(h - 1 - r);
            uint8_t* dst = out->data() + static_cast<size_t>(r) * static_cast<size_t>(w) * 3;
            for (int32_t x = 0; x < w; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
    GlobalUnlock(image);
    return ok;
}

int statusClass(int status, int previous) {
    if (status == READY) return 1;
    if (status >= READY1 && status <= RECOVERY) return 0;
    if (status >= PAPER_END && status <= MEDIA_MISS_MATCH) return 2;
    if ((status >= PAPER_JAM && status <= INTERFACE_ERROR) || status == NO_PRNTR) return 3;
    return previous;
}

// Message ids of one send step, released at the end of the step unless awaited.
class StepIds {
  public:
    explicit StepIds(int printerId) : m_printerId(printerId) {}
    ~StepIds() {
        for (UINT id : m_ids)
            if (id) Receiver().DeletePrintProgressInfo(m_printerId, id);
    }
    // false when the table is full; the ids taken so far are released.
    bool Take(std::initializer_list<int> kinds) {
        for (int kind : kinds) {
            const UINT id = Receiver().resistPrintProgressInfoToArray(m_printerId, kind);
            if (!id) return false;
            m_ids.push_back(id);
        }
        return true;
    }
    UINT operator[](size_t i) const { return i < m_ids.size() ? m_ids[i] : 0; }
    void Awaited(UINT id) {
        for (UINT& i : m_ids)
            if (i == id) i = 0;
    }

  private:
    int m_printerId;
    std::vector<UINT> m_ids;
};

// Waits for the message of one id of the step. A wait that runs out is a transfer error, one
// given up on close, stop or the library's end ends the job without an event.
PRINTER_RET awaitNotification(int printerId, StepIds& ids, UINT id,
                              const std::function<bool()>& stop, uint16_t* result,
                              std::atomic<int32_t>& lastError) {
    const WaitOutcome w =
        Receiver().WaitNotification(printerId, id, kNotificationDeadlineMs, stop, result);
    if (w == WaitOutcome::Received) ids.Awaited(id);  // the wait freed it; else the step does
    if (w == WaitOutcome::Interrupted) return PRINTER_RET_ENDED;
    if (w == WaitOutcome::TimedOut) {
        SdkLog50("[%d]\t\tmKRV_Send_Image_Data_Plus() no complete message in time.", printerId);
        lastError = KRV_TRANSFER_ERROR;
        return PRINTER_RET_LINK_FAILED;
    }
    return PRINTER_OK;
}

// The link library reads the image it was handed on its own thread until it reports the image
// processed or the transfer done (its copy is made once it holds the port lock). A job that gave
// up its wait before either message ends at once and leaves its image, with the ids still
// awaited, to the receiver, which frees it when the library is done; an image whose messages did
// not come in time is kept for the process's lifetime.
PRINTER_RET releaseImage(int printerId, uint16_t jobId, std::vector<uint8_t>& image, StepIds& ids,
                         std::initializer_list<UINT> awaited, PRINTER_RET failed) {
    if (failed == PRINTER_RET_ENDED) {
        for (UINT id : awaited) ids.Awaited(id);
        Receiver().KeepImageUntilNotified(printerId, awaited, std::move(image));
        return failed;
    }
    SdkLog50("[%d]\t\tImage left with the link library ( Job ID : %d )", printerId, jobId);
    Receiver().KeepImage(std::move(image));
    return failed;
}

}  // namespace

// The printer lock of a job, from its first sent copy to its end, whichever way the job ends.
// The printer's flag tells the other jobs that a job holds it.
class PrinterLockHold {
  public:
    PrinterLockHold(CRITICAL_SECTION* cs, std::atomic<bool>* printerHeld)
        : m_cs(cs), m_printerHeld(printerHeld) {}
    ~PrinterLockHold() { Release(); }
    PrinterLockHold(const PrinterLockHold&) = delete;
    PrinterLockHold& operator=(const PrinterLockHold&) = delete;
    void Take() {
        if (m_held) return;
        EnterCriticalSection(m_cs);
        m_held = true;
        *m_printerHeld = true;
    }
    void Release() {
        if (!m_held) return;
        m_held = false;
        *m_printerHeld = false;
        LeaveCriticalSection(m_cs);
    }
    bool Held() const { return m_held; }

  private:
    CRITICAL_SECTION* m_cs;
    std::atomic<bool>* m_printerHeld;
    bool m_held = false;
};

struct CPrinterKRVBrio::JobRun {
    JobRun(CRITICAL_SECTION* printerLock, std::atomic<bool>* printerHeld)
        : printer(printerLock, printerHeld) {}
    PrintJobInfo job;
    int total = 0;
    int done = 0;
    bool progressSent = false;
    int divisions = 1;
    int cancelLimit = 0;  // the copies to print once the job was cancelled
    int polls = 0;
    PrinterLockHold printer;
    size_t size = 0;
    std::vector<uint8_t> rgb[3];
    uint32_t closeCount = 0;
    uint32_t finishCount = 0;
};

void CPrinterKRVBrio::Event(JobRun& run, int event, int done, int total, PRINTER_RET error) {
    // A job cleared from the list (a new print setting) before its thread read it has no one to
    // tell how it ended.
    if (!run.job.dispatcher) return;
    if (event == EVENT_READY)
        run.job.dispatcher(run.job.callback, m_number, event, 0, 0, 0, error);
    else
        run.job.dispatcher(run.job.callback, m_number, event, run.job.jobId, done, total, error);
}

bool CPrinterKRVBrio::StopOrClose(const JobRun& run) const {
    return m_closeRequested.load() || m_stopRequested.load() || !m_open.load() ||
           FinishCount().load() != run.finishCount;
}

int CPrinterKRVBrio::PrintJobThread(uint16_t jobId, int jobKind) {
    JobRun run(&m_printerLock, &m_printerHeld);
    run.job.jobId = jobId;
    run.closeCount = m_closeCount.load();
    run.finishCount = FinishCount().load();
    return RunJob(run, jobKind == 1 ? 2 : jobKind == 2 ? 3 : 1);
}

bool CPrinterKRVBrio::OthersCopiesInPrint(const JobRun& run) const {
    return !run.printer.Held() && m_printerHeld.load();
}

void CPrinterKRVBrio::EndQuietly(JobRun& run) {
    // The copy counters are those of the copies in the printer: a job that ends before its
    // first copy went in, while another job holds the printer, leaves them to that job.
    if (!OthersCopiesInPrint(run)) {
        SetPrintingCount(0);
        CsLock counters(&m_countersLock);
        m_copiesInPrinter = 0;
    }
    m_readyForSetting = true;
    for (auto& b : run.rgb) std::vector<uint8_t>().swap(b);
    ReapEndedJobThreads();
    run.printer.Release();
}

int CPrinterKRVBrio::EndJob(JobRun& run, PRINTER_RET code) {
    if (code == PRINTER_RET_ENDED) {  // a wait given up on close, stop or the library's end
        EndQuietly(run);
        return 0;
    }
    m_jobs.UpdateJobStatus(run.job.jobId, JOB_ERROR);
    // A job that failed before its first copy went in has nothing of its own in the printer. A
    // stop would end the copy in print of the job that holds the printer, which would then take
    // the next job's sheet for its own: such a failure leaves the stop of its row to the next
    // failure of a job that may have copies in the printer.
    if (m_lastJobError == 0 || m_stopLeftOut) {
        if (OthersCopiesInPrint(run)) {
            m_stopLeftOut = true;
        } else {
            m_stopLeftOut = false;
            SdkLog50("[%d]\t\tmKRV_StopPrint()", m_device.ID);
            int32_t r = 0;
            m_table.Call<FnId>(LinkEntry::mKRV_StopPrint, &r, m_device.ID);
            SdkLog50("[%d]\t\tmKRV_StopPrint() return %d", m_device.ID, r);
        }
    }
    m_lastJobError = code;
    Event(run, EVENT_PROGRESS, run.done, run.total, code);
    EndQuietly(run);
    return code;
}

void CPrinterKRVBrio::ReapEndedJobThreads() {
    for (auto& [jobId, thread] : m_jobs.Threads())
        if (!thread->IsCurrent() && thread->Ended() && thread->Join(0))
            m_jobs.ClearJobThreadHandle(jobId);
}

PRINTER_RET CPrinterKRVBrio::CheckStatusForJob() {
    int s = 0;
    int32_t r = 0;
    SdkLog50("[%d]\t\tmKRV_Get_Status()", m_device.ID);
    if (!m_table.Call<FnIdIntPtr>(LinkEntry::mKRV_Get_Status, &r, m_device.ID, &s))
        return PRINTER_RET_NO_LIBRARY;
    SdkLog50("[%d]\t\tmKRV_Get_Status() return %d \"%s\" ( Status : %d \"%s\" )", m_device.ID, r,
             KrvResultName(r), s, KrvStatusName(s));
    if (r != KRV_GOOD) {
        m_lastError = r;
        return PRINTER_RET_LINK_FAILED;
    }
    if (s == RIBBON_DOOR_OPEN) {
        m_lastError = s;
        return PRINTER_RET_ERROR_WHILE_PRINTING;
    }
    switch (statusClass(s, 3)) {
        case 2:
            m_lastError = s;
            return m_autoRecovery ? PRINTER_RET_ERROR_WHILE_PRINTING : PRINTER_RET_ERROR_STATUS;
        case 0:
        case 1:
            return PRINTER_OK;
        default:
            m_lastError = s;
            return PRINTER_RET_ERROR_STATUS;
    }
}

CPrinterKRVBrio::Sheet CPrinterKRVBrio::CopyMade() {
    uint32_t total = 0;
    if (ReceivePrintedInfo(&total) != PRINTER_OK) return Sheet::Unknown;
    if (total <= m_sheetsCounted) return Sheet::NotMade;
    ++m_sheetsCounted;
    if (m_copiesInPrinter > 0) --m_copiesInPrinter;
    return Sheet::Made;
}

void CPrinterKRVBrio::CountSheetsFromNow() {
    if (m_copiesInPrinter > 0) return;
    // Read before the copy's print is started: read after it, a job thread held up for as long
    // as the print takes would count the copy's own sheet as made before it and then find the
    // printer idle without it. A count that cannot be read keeps the one before.
    uint32_t total = 0;
    if (ReceivePrintedInfo(&total) == PRINTER_OK) m_sheetsCounted = total;
}

void CPrinterKRVBrio::PollPrintedCopy(bool* finished, PRINTER_RET* error) {
    *finished = false;
    *error = PRINTER_OK;
    CsLock counters(&m_countersLock);
    int s = 0;
    int32_t r = 0;
    SdkLog50("[%d]\t\tmKRV_Get_Status()", m_device.ID);
    if (!m_table.Call<FnIdIntPtr>(LinkEntry::mKRV_Get_Status, &r, m_device.ID, &s)) {
        *error = PRINTER_RET_NO_LIBRARY;
        return;
    }
    SdkLog50("[%d]\t\tmKRV_Get_Status() return %d \"%s\" ( Status : %d \"%s\" )", m_device.ID, r,
             KrvResultName(r), s, KrvStatusName(s));
    if (r == KRV_PRINTER_BUSY) return;
    // A status reply that came too late, or a write the printer did not take in time, says
    // nothing about the copies in print: the job polls on, and fails only when the link keeps
    // failing (a printer that is gone fails to open at once).
    if ((r == KRV_TRANSFER_ERROR || r == KRV_RESPONSE_ERROR) &&
        ++m_linkFailures < kLinkFailuresTolerated) {
        SdkLog50("[%d]\t\tcontinue...", m_device.ID);
        return;
    }
    if (r != KRV_GOOD) {
        m_linkFailures = 0;
        m_lastError = r;
        *error = PRINTER_RET_LINK_FAILED;
        return;
    }
    m_linkFailures = 0;
    const int count = m_printingCount.load();
    switch (s) {
        case READY:
            // Idle: the copy in print is done only if the printer made its sheet; an idle
            // printer that made none has lost the copy (it was switched off or stopped).
            switch (CopyMade()) {
                case Sheet::Made:
                    SetPrintingCount(std::max(count - 1, 0));
                    *finished = true;
                    break;
                case Sheet::NotMade:
                    SdkLog50("[%d]\t\tPrinter is ready without the sheet of the copy in print.",
                             m_device.ID);
                    SetPrintingCount(0);
                    *error = PRINTER_RET_ERROR_STATUS;
                    m_lastError = NO_PRNTR;
                    break;
                case Sheet::Unknown:
                    break;
            }
            break;
        case READY1:
        case PRINTING:
            // One copy left in the printer: the other one is done once its sheet is counted.
            if (count != 2) {
                SetPrintingCount(1);
            } else if (CopyMade() == Sheet::Made) {
                *finished = true;
                SetPrintingCount(1);
            }
            break;
        case INITIALIZING:
        case RECOVERY:
            break;
        case BUFFER_FULL:
            SetPrintingCount(2);
            break;
        case PAPER_END:
        case RIBBON_END:
            *error = m_autoRecovery ? PRINTER_RET_ERROR_WHILE_PRINTING : PRINTER_RET_ERROR_STATUS;
            if (CopyMade() == Sheet::Made) {
                *finished = true;
                if (m_printingCount.load() <= 1) *error = PRINTER_RET_ERROR_STATUS;
            }
            m_lastError = s;
            break;
        case PAPER_DOOR_OPEN:
        case MEDIA_MISS_MATCH:
            *error = m_autoRecovery ? PRINTER_RET_ERROR_WHILE_PRINTING : PRINTER_RET_ERROR_STATUS;
            m_lastError = s;
            break;
        case RIBBON_DOOR_OPEN:
            *error = PRINTER_RET_ERROR_WHILE_PRINTING;
            m_lastError = 13;
            break;
        default:
            *error = PRINTER_RET_ERROR_STATUS;
            m_lastError = s;
            break;
    }
}

PRINTER_RET CPrinterKRVBrio::WaitPrinterRecovery(JobRun& run, int copyIndex, bool* copyFinished) {
    SdkLog50("[%d]\t==> Start wait printer recovery process.", m_device.ID);
    int cls = 3;
    bool notified = false;
    bool bufferFull = false;
    int polls = 0;
    *copyFinished = false;
    PRINTER_RET result = PRINTER_OK;
    for (;;) {
        Sleep(100);
        if (StopOrClose(run)) break;
        int s = 0;
        int32_t r = 0;
        SdkLog50("[%d]\t\tmKRV_Get_Status()", m_device.ID);
        if (!m_table.Call<FnIdIntPtr>(LinkEntry::mKRV_Get_Status, &r, m_device.ID, &s)) {
            result = PRINTER_RET_NO_LIBRARY;
            break;
        }
        SdkLog50("[%d]\t\tmKRV_Get_Status() return %d \"%s\" ( Status : %d \"%s\" )", m_device.ID,
                 r, KrvResultName(r), s, KrvStatusName(s));
        if (r == KRV_PRINTER_BUSY) {
            SdkLog50("[%d]\t\tcontinue...", m_device.ID);
            continue;
        }
        if (r != KRV_GOOD) {
            m_lastError = r;
            result = PRINTER_RET_LINK_FAILED;
            break;
        }
        ++polls;
        cls = statusClass(s, cls);
        if (polls % 20 == 0) UpdateTotalPrintedCount();
        if (bufferFull && s == PRINTING) {
            cls = 1;
            bufferFull = false;
        } else if (s == BUFFER_FULL) {
            bufferFull = true;
        } else if (s == RIBBON_DOOR_OPEN) {
            cls = 2;
        } else if (cls == 2 && !m_autoRecovery) {
            cls = 3;
        }
        if (cls == 0 && !notified) {
            Event(run, EVENT_RECOVERING, copyIndex - 1, run.job.setting.copies, PRINTER_OK);
            notified = true;
        }
        if (cls == 1) break;
        if (cls == 3) {
            m_lastError = s;
            result = PRINTER_RET_ERROR_STATUS;
            break;
        }
        if (cls == 2 && notified) {
            m_lastError = s;
            bool made = false;
            if (s == PAPER_END || s == RIBBON_END) {
                CsLock counters(&m_countersLock);
                made = CopyMade() == Sheet::Made;
            }
            if (made) {
                *copyFinished = true;
                result = m_printingCount.load() <= 1 ? PRINTER_RET_ERROR_STATUS
                                                     : PRINTER_RET_ERROR_WHILE_PRINTING;
                break;
            }
            Event(run, EVENT_PROGRESS, run.done, run.total, PRINTER_RET_ERROR_WHILE_PRINTING);
            notified = false;
        }
    }
    SdkLog50("[%d]\t<== End   wait printer recovery process.", m_device.ID);
    return result;
}

PRINTER_RET CPrinterKRVBrio::SendAndStartCopy(JobRun& run, int copyIndex) {
    if (copyIndex > 1 && m_autoRecovery)
        if (const PRINTER_RET r = CheckStatusForJob()) return r;
    const bool imageStep = m_device.kind != 0;
    StepIds ids(m_device.ID);
    const bool taken = imageStep ? ids.Take({kNotifyKindImage, kNotifyKindTransfer})
                                 : ids.Take({kNotifyKindTransfer});
    if (!taken) return PRINTER_RET_NO_MESSAGE_ID;
    const UINT imageId = imageStep ? ids[0] : 0;
    const UINT transferId = imageStep ? ids[1] : ids[0];
    const HWND window = Receiver().Window();
    CsLock counters(&m_countersLock);
    SdkLog50(
        "[%d]\t\tmKRV_Send_Image_Data_Plus() ( Notify complete message ID ... For image process "
        ": %08Xh, For transfer : %08Xh )",
        m_device.ID, imageId, transferId);
    PRINTER_RET r = Link<FnSendPlus>(
        LinkEntry::mKRV_Send_Image_Data_Plus, true, m_device.ID, static_cast<int>(run.size),
        static_cast<const BYTE*>(run.rgb[0].data()), window, transferId, window, imageId);
    if (r != PRINTER_OK) return StopOrClose(run) ? PRINTER_RET_ENDED : r;
    uint16_t result = 0;
    const auto wait = [&](UINT id) {
        return awaitNotification(
            m_device.ID, ids, id, [&] { return StopOrClose(run); }, &result, m_lastError);
    };
    if (imageStep) {
        if (const PRINTER_RET w = wait(imageId))
            return releaseImage(m_device.ID, run.job.jobId, run.rgb[0], ids, {imageId, transferId},
                                w);
        if (copyIndex == 1) Event(run, EVENT_IMAGE_READY, 0, run.total, PRINTER_OK);
    }
    if (const PRINTER_RET w = wait(transferId))
        return imageStep
                   ? w
                   : releaseImage(m_device.ID, run.job.jobId, run.rgb[0], ids, {transferId}, w);
    if (result != 0) {
        SdkLog50("[%d]\t\tmKRV_Send_Image_Data_Plus() error transfer image data. error code %d",
                 m_device.ID, result);
        m_lastError = result;
        return PRINTER_RET_LINK_FAILED;
    }
    CountSheetsFromNow();
    r = Link<FnStartPrint>(LinkEntry::mKRV_Start_Print, true, m_device.ID,
                           static_cast<HWND>(nullptr), 0u);
    if (r != PRINTER_OK) return StopOrClose(run) ? PRINTER_RET_ENDED : r;
    if (m_printingCount.load() < 2) SetPrintingCount(m_printingCount.load() + 1);
    ++m_copiesInPrinter;
    return PRINTER_OK;
}

PRINTER_RET CPrinterKRVBrio::SendMultiImages(JobRun& run, int copyIndex) {
    return SendDivided(run, copyIndex, 2);
}

PRINTER_RET CPrinterKRVBrio::SendThreeImages(JobRun& run, int copyIndex) {
    return SendDivided(run, copyIndex, 3);
}

// The images of a divided print: the others first, each 500 ms after the one before, the first
// image last; only the last one's transfer message is awaited.
PRINTER_RET CPrinterKRVBrio::SendDivided(JobRun& run, int copyIndex, int divisions) {
    int32_t ignored = 0;
    if (divisions == 2) {
        const PRINTER_RET r = Link<FnId>(LinkEntry::mKRV_StartMultiPrint, true, m_device.ID);
        if (r == PRINTER_RET_NO_LIBRARY) return r;
    } else {
        const PRINTER_RET r =
            Link<FnIdInt>(LinkEntry::mKRV_StartMultiPrintNew, true, m_device.ID, 2);
        if (r == PRINTER_RET_NO_LIBRARY) return r;
    }
    const bool second = !run.rgb[1].empty();
    const bool third = divisions == 3 && !run.rgb[2].empty();
    StepIds ids(m_device.ID);
    std::vector<int> kinds;
    if (second) kinds.push_back(kNotifyKindImage);
    kinds.push_back(kNotifyKindTransfer);
    if (second && third) kinds.push_back(kNotifyKindTransfer);
    bool taken = true;
    for (size_t i = 0; i < kinds.size() && taken; ++i) {
        taken = ids.Take({kinds[i]});
        if (taken && divisions == 3)
            SdkLog50(i == 0   ? "[%d]\t\tresistPrintProgressInfoToArray() return OK 1st"
                     : i == 1 ? "[%d]\t\tresistPrintProgressInfoToArray() return OK 2nd"
                              : "[%d]\t\tresistPrintProgressInfoToArray() return OK 3rd",
                     m_device.ID);
        else if (taken)
            SdkLog50(i == 0 ? "[%d]\t\tresistPrintProgressInfoToArray() return OK 1st"
                            : "[%d]\t\tresistPrintProgressInfoToArray() return OK 2nd",
                     m_device.ID);
    }
    if (!taken) return PRINTER_RET_NO_MESSAGE_ID;
    const HWND window = Receiver().Window();
    CsLock counters(&m_countersLock);
    const auto send = [&](const std::vector<uint8_t>& image, UINT id) {
        return Link<FnSendAndPrint>(LinkEntry::mKRV_Send_Image_Data_And_Print, true, m_device.ID,
                                    static_cast<int>(run.size),
                                    static_cast<const BYTE*>(image.data()), window, id);
    };
    CountSheetsFromNow();
    size_t next = 0;
    if (third) {
        send(run.rgb[2], second ? ids[next++] : 0);
        Sleep(500);
    }
    if (second) {
        send(run.rgb[1], ids[next++]);
        Sleep(500);
    }
    const UINT last = ids[next];
    if (const PRINTER_RET r = send(run.rgb[0], last))
        return StopOrClose(run) ? PRINTER_RET_ENDED : r;
    if (copyIndex == 1) Event(run, EVENT_IMAGE_READY, 0, run.total, PRINTER_OK);
    uint16_t result = 0;
    // The library has taken the other images before it accepted this one.
    if (const PRINTER_RET w = awaitNotification(
            m_device.ID, ids, last, [&] { return StopOrClose(run); }, &result, m_lastError))
        return releaseImage(m_device.ID, run.job.jobId, run.rgb[0], ids, {last}, w);
    if (result != 0) {
        SdkLog50("[%d]\t\tmKRV_Send_Image_Data_Plus() error transfer image data. error code %d",
                 m_device.ID, result);
        m_lastError = result;
        return PRINTER_RET_LINK_FAILED;
    }
    if (m_printingCount.load() < 2) SetPrintingCount(m_printingCount.load() + 1);
    ++m_copiesInPrinter;
    m_table.Call<FnId>(LinkEntry::mKRV_EndMultiPrint, &ignored, m_device.ID);
    return PRINTER_OK;
}

int CPrinterKRVBrio::RunJob(JobRun& run, int divisions) {
    const uint16_t id = run.job.jobId;
    m_jobs.UpdateJobStatus(id, JOB_PRINTING);
    if (!m_jobs.FindJob(id, &run.job)) return EndJob(run, PRINTER_RET_BAD_IMAGE);
    run.total = run.job.setting.copies;
    if (run.total > 1) m_readyForSetting = false;
    SdkLog50("\t==> Start print ( Printer No. : %d, Job ID : %d , Total copies : %d )", m_device.ID,
             id, run.total);
    bool converted = true;
    if (divisions == 1) {
        SdkLog50("\t\tDIB -> RGB data exchange Start");
        converted = dibToRgb(run.job.image1, &run.rgb[0]);
        SdkLog50("\t\tDIB -> RGB data exchange End");
    } else {
        static const char* const names[3] = {"1st", "2nd", "3rd"};
        const HGLOBAL images[3] = {run.job.image1, run.job.image2, run.job.image3};
        for (int i = 0; i < divisions && converted; ++i) {
            if (i > 0 && !images[i]) continue;
            SdkLog50("\t\tDIB -> %s RGB data exchange Start", names[i]);
            converted = dibToRgb(images[i], &run.rgb[i]);
            SdkLog50("\t\tDIB -> %s RGB data exchange End", names[i]);
        }
    }
    // The images are read once, above: their copies go now, so that the job list, which lives
    // until the printer is opened again, does not keep a picture for every job it ever ran.
    m_jobs.ReleaseJobImages(id);
    for (auto& c : run.job.imageCopies) c.reset();
    run.job.image1 = run.job.image2 = run.job.image3 = nullptr;
    if (!converted) return EndJob(run, PRINTER_RET_BAD_IMAGE);
    run.size = static_cast<size_t>(run.job.setting.imageSizeX) *
               static_cast<size_t>(run.job.setting.imageSizeY) * 3;
    run.divisions = divisions;
    run.cancelLimit = run.total;
    for (int k = 1; k <= run.total; ++k) {
        SdkLog50("\t\t==> Start 1 copy print ( Printer No. : %d, Job ID : %d , Copy index : %d )",
                 m_device.ID, id, k);
        int result = 0;
        CopyStep step = SendCopies(run, k, &result);
        if (step == CopyStep::Next) step = PollCopy(run, k, &result);
        if (step == CopyStep::Ended) return result;
        if (step == CopyStep::LastCopy) break;
    }
    return FinishJob(run);
}

// Copy k's sends: the first copy itself (after which the job holds the printer), then the next
// copy ahead of the one in print, waiting out a recoverable error of the printer.
CPrinterKRVBrio::CopyStep CPrinterKRVBrio::SendCopies(JobRun& run, int k, int* result) {
    const uint16_t id = run.job.jobId;
    const auto ended = [&](int code) {
        *result = code;
        return CopyStep::Ended;
    };
    if (k == 1) {
        const PRINTER_RET r = run.divisions == 1   ? SendAndStartCopy(run, 1)
                              : run.divisions == 2 ? SendMultiImages(run, 1)
                                                   : SendThreeImages(run, 1);
        if (r != PRINTER_OK) return ended(EndJob(run, r));
        Event(run, EVENT_SEND_COMPLETE, 0, run.total, PRINTER_OK);
        run.printer.Take();
        if (const PRINTER_RET e = m_lastJobError.load()) {
            SdkLog50("\t\t\tError occured in before print !!");
            return ended(EndJob(run, e));
        }
    }
    if (m_jobs.IsJobCanceled(id)) {
        SdkLog50("\t\t<== Cancel print.");
        run.cancelLimit = k;
        return CopyStep::Next;
    }
    if (k >= run.total || run.divisions != 1) return CopyStep::Next;
    for (;;) {
        const PRINTER_RET r = SendAndStartCopy(run, k + 1);
        if (r == PRINTER_RET_ERROR_WHILE_PRINTING) {
            Event(run, EVENT_PROGRESS, run.done, run.total, r);
            bool finished = false;
            const PRINTER_RET w = WaitPrinterRecovery(run, k, &finished);
            if (finished) {
                ++run.done;
                return CopyStep::LastCopy;
            }
            if (w != PRINTER_OK) return ended(EndJob(run, w));
            if (m_stopRequested) {
                SdkLog50("\t\t<== Abort checking print end.");
                Event(run, EVENT_JOB_CANCEL, run.done, run.total, PRINTER_OK);
                EndQuietly(run);
                return ended(0);
            }
            if (m_closeRequested || !m_open) return ended(EndJob(run, PRINTER_RET_ENDED));
            continue;
        }
        if (r != PRINTER_OK) return ended(EndJob(run, r));
        if (k + 1 == run.total) m_readyForSetting = true;
        return CopyStep::Next;
    }
}

// The poll loop: until the copy in print is finished.
CPrinterKRVBrio::CopyStep CPrinterKRVBrio::PollCopy(JobRun& run, int k, int* result) {
    const uint16_t id = run.job.jobId;
    const auto ended = [&](int code) {
        *result = code;
        return CopyStep::Ended;
    };
    if (run.divisions > 1) SdkLog50("\t\tStart Porling Loop.");
    for (;;) {
        Sleep(100);
        if (m_closeRequested || !m_open || FinishCount().load() != run.finishCount) {
            SdkLog50("\t\t<== Abort checking print end.");
            m_closeRequested = false;
            EndQuietly(run);
            return ended(0);
        }
        if (m_stopRequested) {
            SdkLog50("\t\t<== Abort checking print end.");
            if (m_jobs.CountActiveJobs() == 0) {
                m_stopRequested = false;
                SdkLog50("<== Abort checking all print end.");
            }
            Event(run, EVENT_JOB_CANCEL, run.done, run.total, PRINTER_OK);
            EndQuietly(run);
            return ended(0);
        }
        if (++run.polls % 20 == 0) UpdateTotalPrintedCount();
        bool finished = false;
        PRINTER_RET e = PRINTER_OK;
        PollPrintedCopy(&finished, &e);
        bool firstEvent = true;
        if (!finished && e == PRINTER_RET_ERROR_WHILE_PRINTING && run.divisions > 1 &&
            !m_autoRecovery)
            return ended(EndJob(run, e));
        if (!finished && e == PRINTER_RET_ERROR_WHILE_PRINTING) {
            Event(run, EVENT_PROGRESS, run.done, run.total, e);
            const PRINTER_RET w = WaitPrinterRecovery(run, k, &finished);
            if (!finished) {
                if (w != PRINTER_OK) return ended(EndJob(run, w));
                continue;
            }
            e = w;
            firstEvent = false;
        }
        if (!finished) {
            if (e != PRINTER_OK) return ended(EndJob(run, e));
            if (!run.progressSent) {
                Event(run, EVENT_PROGRESS, 0, run.total, PRINTER_OK);
                run.progressSent = true;
            }
            continue;
        }
        ++run.done;
        if (!run.progressSent && firstEvent) Event(run, EVENT_PROGRESS, 0, run.total, PRINTER_OK);
        run.progressSent = true;
        if (run.done == run.total) m_jobs.UpdateJobStatus(id, JOB_PRINT_END);
        Event(run, EVENT_PROGRESS, run.done, run.total, PRINTER_OK);
        SdkLog50("\t\t<== End   1 copy print ( Printer No. : %d, Job ID : %d , Copy index : %d )",
                 m_device.ID, id, k);
        if (e == PRINTER_OK)
            UpdateTotalPrintedCount();
        else if (m_printingCount.load() != 2)
            return ended(EndJob(run, e));
        if (run.cancelLimit < run.total && run.done == run.cancelLimit) {
            m_jobs.UpdateJobStatus(id, JOB_PRINT_END);
            m_readyForSetting = true;
            if (run.done < run.total) Event(run, EVENT_JOB_CANCEL, run.done, run.total, PRINTER_OK);
            return CopyStep::LastCopy;
        }
        return CopyStep::Next;
    }
}

// The end of a job whose copies are done: the ready event once the printer takes the next job.
int CPrinterKRVBrio::FinishJob(JobRun& run) {
    const uint16_t id = run.job.jobId;
    SdkLog50("\t<== End   print ( Printer No. : %d, Job ID : %d , Total copies : %d )", m_device.ID,
             id, run.total);
    if (m_jobs.LastJobNotPrinting()) {
        PRINTER_RET r = CheckPrintable();
        while (r == PRINTER_RET_PORT_BUSY) {
            SdkLog50(
                "\tPrinter is Busy (SENDING) ( Printer No. : %d, Job ID : %d , Total copies "
                ": %d )",
                m_device.ID, id, run.total);
            Sleep(100);
            r = CheckPrintable();
        }
        if (r == PRINTER_OK)
            Event(run, EVENT_READY, 0, 0, PRINTER_OK);
        else if (r != PRINTER_RET_BUSY && r != PRINTER_RET_PRINTING)
            return EndJob(run, r);
    }
    m_lastJobError = 0;
    for (auto& b : run.rgb) std::vector<uint8_t>().swap(b);
    ReapEndedJobThreads();
    run.printer.Release();
    return 0;
}

}  // namespace pressgate
