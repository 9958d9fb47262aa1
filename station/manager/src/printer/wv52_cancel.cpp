// Cancels of one job and of all printing, the hardware-check threads and the printer status file.
#include <future>

#include "pressdeck/printer/print_core_services.h"
#include "pressdeck/printer/printer_event_thread.h"
#include "pressdeck/printer/wv52_manager.h"
#include "qel/clock/clock.h"

namespace pressdeck {

namespace {

// Runs each body on its own thread and waits for all; the results in order.
std::vector<int> runThreads(std::vector<std::function<int()>> bodies) {
    // The async policy matters: deferred bodies would run one after another inside get(), and
    // their waits would add up.
    std::vector<std::future<int>> runs;
    runs.reserve(bodies.size());
    for (auto& b : bodies) runs.push_back(std::async(std::launch::async, std::move(b)));
    std::vector<int> results;
    for (auto& r : runs) results.push_back(r.get());
    return results;
}

}  // namespace

// Only queues the request; CancelJobExec carries it out. The result is 1 even when no controller
// has the given id, and then nothing is queued.
int CWV52Manager::CancelPrintJob(uint16_t wJobID, uint16_t wScsiID) {
    WriteLog(&m_log, "[CWV52Manager::CancelPrintJob] called PrinterNum=%d", wScsiID);
    if (!m_pJobWatchThread) {
        WriteLog(&m_log, "[CWV52Manager::CancelPrintJob] スレッド未起動のため終了");
        return 0;
    }
    if (m_nPrinterNum == 0) return 0;
    for (int i = 0; i < m_nPrinterNum; ++i) {
        CWV52Ctrl* c = m_pWV52Ctrl[size_t(i)].get();
        if (c->m_wPrinterID != wScsiID) continue;
        // CancelJobExec holds the same lock for its whole run, so a request made meanwhile waits
        // here until the running cancels have ended.
        std::lock_guard queue(m_cancelRunLock);
        m_aCancelJob.push_back({1, c, wJobID, wScsiID});
        break;
    }
    WriteLog(&m_log, "[CWV52Manager::CancelPrintJob] end");
    return 1;
}

int CWV52Manager::ThreadCancelJob(CancelJobInfo* r) {
    if (!r->bCancel || !r->pCtrl) return 0;
    CWV52Ctrl& c = *r->pCtrl;
    // The cancel is sent only once m_wPrintingID1 holds the job. For job 7, ID1 = 6 with ID2 = 7
    // keeps waiting; ID1 = 7 cancels; ID2 = 8 while ID1 is still 6 gives up with 0.
    while (c.m_wPrintingID1 != r->wJobID) {
        // The wait ends when the job leaves the printer or the manager stops its printers.
        if (c.m_wPrintingID2 != r->wJobID || (r->pManager && r->pManager->m_bClosing)) {
            WriteLog(&c.m_log, "[CWV52Manager::ThreadCancelJob] 指定ジョブしない");
            return 0;
        }
        DispatchOneMessage();
        qel::Clock::sleep(100);
    }
    const uint32_t result = c.CancelPrint(r->wJobID);
    // Set whatever the cancel returned. IsCancelClear answers 0 until the flag is cleared, as
    // StartJob of the controller does.
    c.m_fJobCancel = 1;
    WriteLog(&c.m_log, "[CWV52Manager::ThreadCancelJob] Set m_fJobCancel = TRUE!!");
    return int(result);
}

int CWV52Manager::CancelJobExec() {
    std::lock_guard running(m_cancelRunLock);
    std::vector<CancelJobInfo> requests;
    requests.swap(m_aCancelJob);
    // Requests of printers that have been stopped since are dropped.
    if (m_bClosing) requests.clear();
    std::vector<std::function<int()>> bodies;
    for (size_t i = 0; i < requests.size(); ++i) {
        // The threads keep pointers into requests, so the vector must not change size until
        // runThreads has returned.
        CancelJobInfo* r = &requests[i];
        r->pManager = this;
        bodies.push_back([r] { return ThreadCancelJob(r); });
        WriteLog(&m_log, "[CWV52Manager::CancelJobExec] ::AfxBeginThread() end [%d番目戻り値]0x%X",
                 int(i), unsigned(i));
    }
    // Stays 1 when every thread returned 0, and also when there was nothing to cancel.
    int result = 1;
    for (int r : runThreads(std::move(bodies)))
        if (r != 0) result = 0;
    WriteLog(&m_log, "[CWV52Manager::CancelJobExec] end [戻り値]%d", result);
    return result;
}

int CWV52Manager::CancelPrint() {
    WriteLog(&m_log, "[CWV52Manager::CancelPrint] called");
    if (!m_pJobWatchThread) {
        WriteLog(&m_log, "[CWV52Manager::CancelPrint] スレッド未起動のため終了");
        return 0;
    }
    SuspendPrint();
    if (m_nPrinterNum == 0) return 0;
    // A new stop starts its own bookkeeping, so that a second pause of one run completes too.
    m_nStopComplete = 0;
    m_bStopAllDone = 0;
    // The counters are reset before the controllers are called, because a disabled or idle
    // controller broadcasts its stop message from within CancelPrint.
    m_nTimerCount = 0;
    for (auto& n : m_anStopCount) n = 0;
    for (int i = 0; i < m_nPrinterNum; ++i) {
        const uint32_t r = m_pWV52Ctrl[size_t(i)]->CancelPrint();
        WriteLog(&m_log, "[CWV52Manager::CancelPrint] Printer%d CancelPrint [戻り値] %u", i + 1, r);
    }
    return 1;
}

// Meant to be called repeatedly. Returns 0 once m_bStopAllDone is set, 3 while a printer has no
// stop counted, and 2 when all have. The counter advances only in that last state, so the 31st
// such call brings it to 31 and the result becomes 1.
int CWV52Manager::CheckPrinterCancel() {
    if (m_bStopAllDone) return 0;
    int complete = 0;
    for (int i = 0; i < m_nPrinterNum; ++i)
        if (m_anStopCount[size_t(i)] > 0) ++complete;
    int result = 3;
    if (complete == m_nPrinterNum) {
        ++m_nTimerCount;
        result = 2;
    }
    if (m_nTimerCount > 30) result = 1;
    if (m_nTimerCount % 5 == 0)
        WriteLog(&m_log, "[CWV52Manager::CheckPrinterCancel] m_nTimerCount=%d nComplete=%d end",
                 m_nTimerCount.load(), complete);
    return result;
}

int CWV52Manager::IsCancelClear() {
    for (int i = 0; i < m_nPrinterNum; ++i)
        if (m_pWV52Ctrl[size_t(i)]->m_fJobCancel) return 0;
    return 1;
}

int CWV52Manager::HWCheckAll() {
    std::vector<HwCheckInfo> checks;
    for (int i = 0; i < m_nPrinterNum; ++i) checks.push_back({1, i, m_pWV52Ctrl[size_t(i)].get()});
    return HwCheckExec(std::move(checks));
}

int CWV52Manager::HWCheck() {
    std::vector<HwCheckInfo> checks;
    {
        // The status mutex covers only the reading. The checks run after its release, since one
        // busy printer can hold its check for many minutes.
        StatusMutexHold hold;
        for (int i = 0; i < m_nPrinterNum; ++i) {
            ManagerPrinterInfo r;
            GetPrinterInfo(&r, CtrlStatusKey(i + 1));
            WriteLog(&m_log,
                     "[CWV52Manager::HWCheck] Printer%d [SCSI ID]%d [Enable]%d [Status]0x%X "
                     "[ErrorCode]0x%X [WarningCode]0x%X [紙残量]%d",
                     i + 1, r.wScsiID, r.nEnable, r.nStatus, r.nErrorCode, r.nWarningCode,
                     r.nPaperRest);
            const bool check = (r.nStatus & (PS_SUPPLY_ERROR | PS_ERROR)) != 0;
            // Printers without an error are listed too, with bCheck 0; ThreadHWCheck returns 0 for
            // them, which counts as passed.
            checks.push_back({check ? 1 : 0, i, m_pWV52Ctrl[size_t(i)].get()});
        }
    }
    return HwCheckExec(std::move(checks));
}

int CWV52Manager::ThreadHWCheck(HwCheckInfo* x) {
    if (!x->bCheck || !x->pCtrl) return 0;
    WriteLog(&x->pCtrl->m_log, "[CWV52Manager::ThreadHWCheck] [チェック]%d [No.]%d [WV52Ctrl]0x%p",
             x->bCheck, x->nNo, static_cast<void*>(x->pCtrl));
    const uint32_t r = x->pCtrl->HardwareCheck();
    // Spaces out the ends of the checks, not their starts: printer number 0 waits 1 second more,
    // number 2 waits 3.
    qel::Clock::sleep(uint64_t(x->nNo + 1) * 1000);
    WriteLog(&x->pCtrl->m_log, "[CWV52Manager::ThreadHWCheck] Printer%d end [戻り値]%u", x->nNo, r);
    return int(r);
}

int CWV52Manager::HwCheckExec(std::vector<HwCheckInfo> checks) {
    std::vector<std::function<int()>> bodies;
    // Each body points into checks, which this method owns by value and leaves unchanged until all
    // threads are done.
    for (HwCheckInfo& x : checks) bodies.push_back([p = &x] { return ThreadHWCheck(p); });
    int result = 1;
    for (int r : runThreads(std::move(bodies)))
        if (r != 0) result = 0;
    WriteLog(&m_log, "[CWV52Manager::HwCheckExec] end [戻り値]%d", result);
    return result;
}

void CWV52Manager::OutPrtStatusFile(const std::string& path) {
    {
        StatusMutexHold hold;
        m_PrtStatusFile.ReadStatus();
    }
    // Set after ReadStatus and before the file is written; without services the flag is 0. The
    // file is written with the status mutex already released.
    m_PrtStatusFile.m_hwCheck = m_pServices ? m_pServices->HwCheckFlag() : 0;
    m_PrtStatusFile.WriteStatusFile(path);
}

}  // namespace pressdeck
