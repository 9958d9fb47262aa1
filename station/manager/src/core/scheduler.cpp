// Job scheduling: the job-management tick, the hold of the core's timers by the dispatch
// thread, and the printer check's thread and tick.
#include <algorithm>

#include "core_internal.h"
#include "qel/com/com.h"
#include "qel/sync/sync.h"
#include "zop/ZOPImage.h"

namespace pressdeck {

namespace {

// Runs two timer loops in which a tick kills its timer, does its work and arms a new one if work
// should go on; a timer id of zero means stopped. The job tick picks waiting orders from the spool
// list, up to the number of free slots, makes their images and places them in the spool area for
// dispatch. HoldCoreTimers and ReleaseCoreTimers bracket a stretch in which such ticks must stay
// idle, using the running and hold flags. The printer check has its own thread, which repeats the
// check until it settles or is stopped, then broadcasts the outcome.
void jobMngTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (CPMMainCore* core = GetMainCore()) core->TimerJobMng();
}
// The timer has no window, so this runs inside DispatchMessage on the thread that set it; without
// ThreadHwCheck's message loop no check would start.
void hwCheckTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (CPMMainCore* core = GetMainCore()) core->TimerHwCheck();
}

// Bit i stands for printer id i: a job that may use ids 0 and 2 gives 1 + 4 = 5. The mask has room
// for eight ids, so kPrinterIdCount must not exceed 8.
uint8_t printerMask(const PMOrderRecord& r) {
    uint8_t mask = 0;
    for (int i = 0; i < kPrinterIdCount; ++i)
        if (r.mspool.UsePrinterID[size_t(i)]) mask |= uint8_t(1u << i);
    return mask;
}

// Printer groups that a skipped job holds for the rest of a tick.
class JobSkipList {
  public:
    void Add(const PMOrderRecord& r) {
        for (auto& [name, mask] : m_pairs)
            if (GetSetting()->IsSamePrinterModel(name, r.mspool.CurrentPrinter)) {
                // Jobs of one model share an entry: masks 1 and 4 merge to 5, and from then on a
                // job for either id is held.
                mask |= printerMask(r);
                return;
            }
        m_pairs.emplace_back(r.mspool.CurrentPrinter, printerMask(r));
    }
    // The first entry of the same model decides, which is enough because Add merges into it. With
    // 5 held, a job with mask 4 is blocked and one with mask 2 is free. A job that names no
    // printer id has mask 0 and is not blocked.
    bool Contains(const PMOrderRecord& r) const {
        for (const auto& [name, mask] : m_pairs)
            if (GetSetting()->IsSamePrinterModel(name, r.mspool.CurrentPrinter))
                return (mask & printerMask(r)) != 0;
        return false;
    }

  private:
    std::vector<std::pair<std::string, uint8_t>> m_pairs;
};

// Frees the canvas's pixel block when it goes out of scope.
class CanvasRelease {
  public:
    // The pointer is borrowed: the image object stays with the core, which draws the next job into
    // it.
    explicit CanvasRelease(IZOPImage* canvas) : m_canvas(canvas) {}
    ~CanvasRelease() {
        if (m_canvas) m_canvas->Destroy();
    }
    // A copied guard would call Destroy a second time on the same canvas.
    CanvasRelease(const CanvasRelease&) = delete;
    CanvasRelease& operator=(const CanvasRelease&) = delete;

  private:
    IZOPImage* m_canvas;
};

// Two jobs compete when they need the same model and have at least one printer id in common. Ids
// {0,1} and {1,2} compete through id 1; {0,1} and {2} do not, even on the same model.
bool competes(const PMOrderRecord& inHand, const PMOrderRecord& r) {
    return GetSetting()->IsSamePrinterModel(inHand.mspool.CurrentPrinter,
                                            r.mspool.CurrentPrinter) &&
           SpoolArea::SharesPrinterId(inHand.mspool.UsePrinterID.data(),
                                      r.mspool.UsePrinterID.data());
}

}  // namespace

// Reports a job's state back into its order file; other kinds of source are left untouched. If the
// file can't be locked, the result is dropped without an error, and the state then stands in the
// spool list alone.
void CPMMainCore::writeOrderResult(const PMOrderRecord& record, int printed,
                                   const std::string& status, int errorCode) {
    if (!IsOrderFile(record.Fname)) return;
    const std::string path = GetSetting()->GetFolderFilePath(record.FolderNo, record.Fname);
    IifOrderFile order;
    if (!order.LockIifFile(path)) return;
    IifOrderFile::WriteIifResult(path, printed, status, errorCode);
    order.UnlockIifFile();
}

// Works on a copy, so the caller's record keeps its old state until the history is saved. The
// caller marks the job complete only on true.
bool CPMMainCore::enterCompletionInHistory(const PMOrderRecord& record) {
    PMOrderRecord h = record;
    h.Status = core::stateText(ids::kPrintCompletion);
    h.PrintEndTime = GetCurrentTimeText();
    h.Deleted = 0;
    // Journalled like a completion by the print events: a crash after the history's save leaves
    // a source that the next start deletes instead of taking it again.
    journalAdd(h, GetSetting()->GetFolderFilePath(h.FolderNo, h.Fname));
    CPMOrderList history;
    core::openHistoryList(history, m_pDebugLog);
    // The lock spans open, add and save, so that no other user of the lock can change the history
    // between the read and the write back.
    history.Lock();
    bool ok = history.Open();
    if (!ok) {
        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 受付履歴ファイルオープン時に例外発生");
    } else {
        history.AddData(h);
        ok = history.Save();
        if (!ok)
            WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 受付履歴ファイル更新時に例外発生");
    }
    // Without a history entry the journal line must go too, or the next start would delete the
    // source of a job whose completion was recorded nowhere.
    if (!ok) journalRemove(h);
    history.Unlock();
    return ok;
}

void CPMMainCore::TimerJobMng() {
    // KillTimer does not take back a WM_TIMER already in the queue, so a late tick can still
    // arrive after a stop. The zero id makes it end here without setting a new timer.
    if (m_uTimerID_JobMng == 0) {
        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng]タイマー停止済みである :%d ", 0);
        return;
    }
    const CPMSetting* s = GetSetting();
    // While held, the tick does no work but keeps itself alive with a new timer at JobProcessTime,
    // so it resumes by itself after the release.
    if (m_bHoldJobMng) {
        if (const UINT_PTR id = m_uTimerID_JobMng.exchange(0)) KillTimer(nullptr, id);
        // Logs on the 201st held tick in a row and starts again from zero, so a long hold leaves a
        // trace without flooding the log.
        if (++m_nJobMngHoldCount > 200) {
            WriteLog(&m_logJobMng,
                     "[CPMMainCore::TimerJobMng]WV52マネージャからの一時停止指示チェック "
                     "Timer:%d,Count:%d",
                     s->JobProcessTime, int(m_nJobMngHoldCount));
            m_nJobMngHoldCount = 0;
        }
        m_uTimerID_JobMng = SetTimer(nullptr, 101, UINT(s->JobProcessTime), jobMngTimer);
        return;
    }
    m_nJobMngHoldCount = 0;
    // HoldCoreTimers waits on this flag. It is cleared after the new timer is set, so a waiter
    // does not go on while the tick is still arming it.
    m_bInJobMng = true;
    // The exchange takes the id and zeroes it in one step, so two threads can't both kill the same
    // timer.
    if (const UINT_PTR id = m_uTimerID_JobMng.exchange(0)) KillTimer(nullptr, id);
    const bool again = RunJobManagement();
    // After a list or history failure no timer is set, and job management stays stopped until
    // something else starts it.
    if (again && !m_bStopJobMng)
        m_uTimerID_JobMng = SetTimer(nullptr, 101, UINT(s->SpoolCheckTime), jobMngTimer);
    m_bInJobMng = false;
}

// Fills free slots in two passes under the spool list's lock: first it settles finished and
// invalid records and selects jobs, then it makes the images of the selected ones. Returns false
// only when the list or the history could not be read or written.
bool CPMMainCore::RunJobManagement() {
    // The earlier value is put back on both ways out, so a call from within the tick leaves the
    // flag set for the tick to clear.
    const bool wasIn = m_bInJobMng.exchange(true);
    const CPMSetting* s = GetSetting();
    bool listFailure = false, historyFailure = false;
    const int a = CountFreePrintJobs();
    int b;
    {
        qel::LockGuard lock(SpoolAreaLock());
        b = m_pSpoolArea->CountFreeSlots();
    }
    if (a != b)
        WriteLog(
            &m_logJobMng,
            "[CPMMainCore::TimerJobMng]PrintJobスプール領域空数 :%d, JobListスプール領域空数 : %d ",
            a, b);
    // A job needs both a job table entry and a spool slot, so the smaller count limits the tick: 3
    // free entries and 2 free slots allow 2 jobs.
    const int capacity = std::min(a, b);
    if (capacity == 0) {
        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng]スプール領域空数 :%d ", 0);
        m_bInJobMng = wasIn;
        // Full slots are no failure; true keeps the timer going so that the next tick looks again.
        return true;
    }
    CPMOrderList list;
    core::openSpoolList(list, &m_logJobMng);
    list.Lock();
    if (!list.Open()) {
        listFailure = true;
        WriteLog(&m_logJobMng,
                 "[CPMMainCore::TimerJobMng] スプール一覧ファイルオープン時に例外発生");
    } else {
        bool changed = false;
        RemoveNoEntityJob(list, &changed, &historyFailure, &m_logJobMng);
        // If the cleanup could not update the history, the tick selects nothing and does not save
        // the list, so removals made in memory are not written.
        if (!historyFailure) {
            const std::string waiting = core::stateText(ids::kWaiting);
            const std::string printerError = core::stateText(ids::kPrinterError);
            const std::string invalid = LoadResString(206);
            JobSkipList skip;
            bool skipLogged = false;
            std::vector<int> selection;
            // The scan ends once the selection fills the free slots; records further down wait for
            // a later tick, including finished ones that still need marking.
            for (int i = 0; i < list.GetCount() && int(selection.size()) < capacity; ++i) {
                PMOrderRecord* r = list.GetData(i);
                if (!r || r->Deleted == 1) continue;
                const int o = r->OrderCount, p = r->PrintedCount;
                // A job in hand whose last copy came out ends through its print events, which
                // enter it in the history before its source is deleted; marked complete here,
                // the folder scan would delete the source first, and a crash in between would
                // lose the job's record.
                const bool inHand = std::any_of(m_arJob.begin(), m_arJob.end(), [&](const auto& j) {
                    return j.FolderNo == r->FolderNo && j.Fname == r->Fname;
                });
                // An order of 0 copies with 0 printed also matches: it is marked complete, but the
                // o > 0 test below keeps it out of the history.
                if (o == p) {
                    if (inHand) continue;
                    // A job finished by its print events is in the history already; one whose
                    // copies were printed otherwise (an order file whose copies all came out
                    // before a crash) enters it now, before its source can be deleted.
                    if (o > 0 && !core::hasState(r->Status, ids::kPrintCompletion) &&
                        !enterCompletionInHistory(*r)) {
                        // The record keeps its present state, so it is not shown as complete while
                        // the history lacks it. The scan goes on, but the timer is not set again
                        // afterwards.
                        historyFailure = true;
                        continue;
                    }
                    r->Status = core::stateText(ids::kPrintCompletion);
                    changed = true;
                    WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 印刷完了。%s",
                             r->Fname.c_str());
                    writeOrderResult(*r, r->PrintedCount, r->Status, 0);
                    continue;
                }
                // Catches counts that leave nothing sensible to print, such as 5 ordered and 7
                // printed (-2 left) or a negative printed count. With 3 ordered and 1 printed, 2
                // are left and the job goes on.
                if (!(o > 0 && p >= 0 && o - p > 0)) {
                    // The state is compared first so that a bad record is reported once and not
                    // written to its order file again on each tick.
                    if (r->Status != invalid) {
                        r->Status = invalid;
                        changed = true;
                        writeOrderResult(*r, r->PrintedCount, r->Status, 206);
                    }
                    continue;
                }
                // Jobs being spooled or printed, and those whose image failed, carry other states
                // and are passed over here.
                if (r->Status != waiting && r->Status != printerError) continue;
                if (r->Status == printerError) {
                    WriteLog(&m_logJobMng,
                             "[CPMMainCore::TimerJobMng] Printer(%s)  Error, Maybe the job will be "
                             "printed with another Printer in the same spool!#####",
                             r->PrinterName.c_str());
                    // The search starts from the present printer's name and writes its choice into
                    // this copy, so the record stays as it was when nothing is found.
                    std::string name = r->PrinterName;
                    if (!m_pManager->FindReplacementPrinter(r->mspool, &name)) {
                        WriteLog(&m_logJobMng,
                                 "[CPMMainCore::TimerJobMng] Can not find replacable Printer.");
                        continue;
                    }
                    WriteLog(&m_logJobMng,
                             "[CPMMainCore::TimerJobMng] Find replacable Printer: %s.",
                             name.c_str());
                    r->Status = waiting;
                    writeOrderResult(*r, r->PrintedCount, r->Status, 0);
                    // If the same name comes back, the job simply returns to waiting. Otherwise
                    // both names change together, because the competition and printer counts below
                    // read CurrentPrinter.
                    if (name != r->PrinterName) {
                        r->PrinterName = name;
                        r->mspool.CurrentPrinter = name;
                    }
                    changed = true;
                }
                // Once a job has been held back, later jobs that share its model and a printer id
                // wait as well, so they can't overtake it within this tick.
                if (skip.Contains(*r)) {
                    if (!skipLogged)
                        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] Skip-1(%d): %d - %s",
                                 r->FolderNo, i, r->Fname.c_str());
                    skipLogged = true;
                    continue;
                }
                // Counts the rivals ahead of this job: those already in the job table plus those
                // selected earlier in this tick, which are not in the table yet.
                int c = 0;
                bool prepared = false;
                for (const PMOrderRecord& j : m_arJob) {
                    // The same folder and file already in the table means the job has its slot;
                    // selecting it again would print it twice.
                    if (j.FolderNo == r->FolderNo && j.Fname == r->Fname) {
                        prepared = true;
                        break;
                    }
                    if (!j.Fname.empty() && competes(j, *r)) ++c;
                }
                if (prepared) continue;
                for (int k : selection)
                    if (competes(*list.GetData(k), *r)) ++c;
                const int n = m_pManager->GetTotalPrinter(r->mspool, r->mspool.CurrentPrinter, 1);
                // Allows a backlog of two jobs per printer. With n = 2, a job that finds 4 rivals
                // is still selected and one that finds 5 is held. With n = 0, a job without rivals
                // still passes.
                if (c > 2 * n) {
                    skip.Add(*r);
                    WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] Skip-0(%d): %d - %s, %d",
                             r->FolderNo, i, r->Fname.c_str(), c);
                    continue;
                }
                selection.push_back(i);
                WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 印刷対象(%d)。%d:%s, %d/%d",
                         r->FolderNo, i, s->GetFolderFilePath(r->FolderNo, r->Fname).c_str(),
                         int(selection.size()), capacity);
            }
            for (int i : selection) {
                // The canvas holds the job's decoded picture or its print image only while the
                // job's image is made: the slot keeps its own copy, and the block goes back
                // on every way out of the job, so that between jobs the canvas holds nothing.
                const CanvasRelease release(m_pCanvas.get());
                // The selection stores list positions, so records must not be added or removed
                // between the two passes.
                PMOrderRecord* r = list.GetData(i);
                const bool orderFile = IsOrderFile(r->Fname);
                WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 印刷画像作成 call");
                // Draws into m_pCanvas, which is copied below. A result other than 0 serves both
                // as the error code and as the id of the message text.
                const int result = MakePrintImage1(*r, orderFile);
                WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 印刷画像作成 end : %d", result);
                if (result != 0) {
                    char status[400];
                    std::snprintf(status, sizeof status, "%d:%s", result,
                                  LoadResString(unsigned(result)).c_str());
                    // The state becomes number and text, so 206 gives "206:" followed by its
                    // message, cut at 399 characters. As it is no longer the waiting text, later
                    // ticks do not retry the job.
                    r->Status = status;
                    writeOrderResult(*r, r->PrintedCount, r->Status, result);
                    changed = true;
                    WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 印刷画像作成失敗 : %s",
                             status);
                    continue;
                }
                // The smart pointer releases the copy if no slot is found; detach below passes
                // that reference on to the spool area.
                qel::ComPtr<IZOPImage> copy;
                if (FAILED(createImage(&copy)) || FAILED(m_pCanvas->CopyZOPImage(copy.get()))) {
                    // Tried again on a later tick, like a job that found no slot.
                    WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] Spool Err: %d", -1);
                    continue;
                }
                int spoolId = -1;
                {
                    // Finding the slot, filling the table entry and publishing the job happen
                    // under one lock, so no other holder of it can take the slot in between.
                    qel::LockGuard lock(SpoolAreaLock());
                    const int slot = GetEmptySpool();
                    WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] GetEmptySpool(): %d", slot);
                    if (slot < 0) {
                        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] Spool Err: %d", -1);
                    } else {
                        // The job table entry is filled before the slot becomes visible to the
                        // dispatch thread, which reads the entry when it hands the job on.
                        m_arJob[size_t(slot)] = *r;
                        spoolId = m_pSpoolArea->SetSlotJob(copy.detach(), *r, uint16_t(slot));
                        // A leftover entry would make the job look prepared, and later ticks would
                        // pass it over although it holds no slot.
                        if (spoolId < 0) CPMOrderList::ClearRecord(&m_arJob[size_t(slot)]);
                    }
                }
                WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] スプール領域ID : %d", spoolId);
            }
            // State changes from both passes are written in one save, still under the list's lock.
            if (changed) {
                WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] スプール一覧ファイル更新");
                if (!list.Save()) {
                    listFailure = true;
                    WriteLog(&m_logJobMng,
                             "[CPMMainCore::TimerJobMng] スプール一覧ファイル更新時に例外発生");
                } else {
                    WriteLog(&m_logJobMng,
                             "[CPMMainCore::TimerJobMng] スプール一覧ファイル更新完了");
                }
            }
        }
    }
    // Reached after a failed open as well. The lock is given up before the failures are broadcast,
    // so a receiver that opens the list does not wait on this tick.
    list.Unlock();
    const CoreMessages& m = GetCoreMessages();
    if (listFailure) {
        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 例外発生通知を送信");
        PostMessage(HWND_BROADCAST, m.spoolException, 0, 0);
        WriteLog(&m_logJobMng, "[CPMMainCore::TimerJobMng] 例外発生通知を送信完了");
    }
    if (historyFailure) {
        WriteLog(&m_logWatch, "[CPMMainCore::TimerSpoolWatch] 受付履歴ファイル例外発生通知を送信");
        PostMessage(HWND_BROADCAST, m.historyException, 0, 0);
        WriteLog(&m_logWatch,
                 "[CPMMainCore::TimerSpoolWatch] 受付履歴ファイル例外発生通知を送信完了");
    }
    m_bInJobMng = wasIn;
    return !listFailure && !historyFailure;
}

// Makes the three core timers idle, one after another: it waits until the running tick has ended,
// then raises the hold flag. The timers are not killed; held job ticks return early.
// ReleaseCoreTimers must follow, or job management stays idle.
void CPMMainCore::HoldCoreTimers() {
    while (m_bInSpoolWatch) PumpOneAndSleep();
    m_bHoldSpoolWatch = true;
    while (m_bInJobMng) PumpOneAndSleep();
    m_bHoldJobMng = true;
    while (m_bDeleting) PumpOneAndSleep();
    m_bHoldDelete = true;
}

// Only lowers the flags. The job tick set its timer again while held, so it picks up work at its
// next firing.
void CPMMainCore::ReleaseCoreTimers() {
    m_bHoldSpoolWatch = false;
    m_bHoldJobMng = false;
    m_bHoldDelete = false;
}

// Returns 1 if the spool list has a job that is printing, spooling or waiting, otherwise 0. A list
// that can't be opened also gives 0, so callers can't tell it from an idle one; the broadcast
// carries the failure.
int CPMMainCore::HasActiveJobs() {
    CPMOrderList list;
    core::openSpoolList(list, m_pDebugLog);
    list.Lock();
    if (!list.Open()) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] スプール一覧ファイルオープン時にエラー発生");
        WriteLog(
            m_pDebugLog,
            "[CPMMainCore::OnPrintComplete] スプール一覧ファイルアクセス中の例外発生通知を送信");
        PostMessage(HWND_BROADCAST, GetCoreMessages().spoolException, 0, 0);
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] "
                 "スプール一覧ファイルアクセス中の例外発生通知を送信完了");
        list.Unlock();
        return 0;
    }
    int active = 0;
    for (int i = 0; i < list.GetCount() && !active; ++i) {
        const PMOrderRecord* r = list.GetData(i);
        // States are stored as display text, so they are compared with the resource strings,
        // ignoring case. One match ends the outer loop.
        for (unsigned id : {ids::kPrinting, ids::kSpooling, ids::kWaiting})
            if (r && qel::equalsNoCase(r->Status, LoadResString(id))) active = 1;
    }
    list.Unlock();
    return active;
}

// --- Printer check ------------------------------------------------------------------------------

void CPMMainCore::ThreadHwCheck() {
    WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck]");
    // -1 stands until a check delivers its final result, so a thread stopped before that does not
    // report an old one.
    m_nHwCheckResult = -1;
    // COM is set up for this thread, on which the timer's checks run. CoUninitialize comes after
    // the wait for a running check, so COM is not closed beneath it.
    CoInitialize(nullptr);
    const int period = GetSetting()->AutoResetTimer;
    m_uTimerID_HwCheck = SetTimer(nullptr, 102, UINT(period), hwCheckTimer);
    WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck] TimerID = %d , Period = %d",
             int(m_uTimerID_HwCheck), period);
    // Counts loop passes of about 100 ms since the last WM_TIMER, while a timer is set.
    int silent = 0;
    MSG msg;
    while (!m_bStopHwCheck) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER) {
                WriteLog(&m_logHwCheck,
                         "[CPMMainCore::ThreadHwCheck] TimerID = %d , Get WM_TIMER Message ",
                         int(m_uTimerID_HwCheck));
                silent = 0;
            }
            DispatchMessage(&msg);
        }
        if (m_uTimerID_HwCheck == 0)
            WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck] m_uTimerID_HwCheck == 0 !!!");
        else
            ++silent;
        // True once five periods pass without a tick: a period of 3000 ms needs 150 passes, about
        // 15 s. The 64-bit product keeps a long period from overflowing.
        if (int64_t(silent) * 100 >= int64_t(5) * period) {
            WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck] TimerID = %d , Count = %d",
                     int(m_uTimerID_HwCheck), silent);
            silent = 0;
            // Replaces a timer that has gone quiet with one of 5000 ms. The next check that needs
            // repeating goes back to AutoResetTimer.
            if (m_uTimerID_HwCheck != 0 && !m_bInHwCheck) {
                KillTimer(nullptr, m_uTimerID_HwCheck.exchange(0));
                m_uTimerID_HwCheck = SetTimer(nullptr, 102, 5000, hwCheckTimer);
                WriteLog(&m_logHwCheck,
                         "[CPMMainCore::ThreadHwCheck] Reset Timer (m_uTimerID_HwCheck = %d) ",
                         int(m_uTimerID_HwCheck));
            }
        }
        Sleep(100);
    }
    WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck] Stop TimerID = %d",
             int(m_uTimerID_HwCheck));
    if (const UINT_PTR id = m_uTimerID_HwCheck.exchange(0)) KillTimer(nullptr, id);
    // Messages are still dispatched during the wait, so a check that depends on them can finish.
    while (m_bInHwCheck) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(100);
    }
    CoUninitialize();
    const UINT done = GetCoreMessages().hwCheckComplete;
    // The final message depends on result and error together. Result 1 with error 104 posts (1,
    // 1); result 2 with error 104 falls to the next branch and posts (-1, -1); result 0 with error
    // 0 posts (0, 0).
    if (m_nHwCheckResult != 2 && m_nHwCheckResult != -1 && m_nHwCheckError == 104)
        PostMessage(HWND_BROADCAST, done, WPARAM(m_nHwCheckResult), 1);
    else if (m_nHwCheckError != 0)
        PostMessage(HWND_BROADCAST, done, WPARAM(-1), LPARAM(-1));
    else
        PostMessage(HWND_BROADCAST, done, WPARAM(m_nHwCheckResult), 0);
    WriteLog(&m_logHwCheck, "[CPMMainCore::ThreadHwCheck] (%d ,%d) End", m_nHwCheckResult,
             m_nHwCheckError);
    // The stop request is cleared before the run flag, so whoever waits for the run flag to drop
    // and starts a new thread does not have it stopped by the old request.
    m_bStopHwCheck = false;
    m_bRunHwCheck = false;
}

void CPMMainCore::TimerHwCheck() {
    // A tick still queued when the timer was killed ends here, so it can't start a check during
    // shutdown.
    if (m_uTimerID_HwCheck == 0) {
        WriteLog(&m_logHwCheck,
                 "[CPMMainCore::TimerHwCheck] "
                 "タイマーIDゼロでコールバックされた時は、タイマー停止済みである.");
        return;
    }
    m_bInHwCheck = true;
    // The timer is off during the check, so a check longer than the period does not pile up ticks.
    // RunHwCheck decides whether a new one is set.
    if (const UINT_PTR id = m_uTimerID_HwCheck.exchange(0)) KillTimer(nullptr, id);
    RunHwCheck();
    m_bInHwCheck = false;
}

// Runs one check and either sets the timer for another or ends the loop in ThreadHwCheck by
// raising its stop flag, leaving the result and error for its final message.
void CPMMainCore::RunHwCheck() {
    WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] HwCheckEx() Start");
    const int r = HwCheckEx();
    WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] HwCheckEx() End[%d]", r);
    const int e = IsPrinterError();
    WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] IsPrinterError() End[%d]", e);
    // Printing that could not be restarted keeps the check going even when no usable printer
    // reports an error: a printer that was unplugged has left the enumeration, so its slot no
    // longer counts as a printer in error, and only a later check finds it again once it is
    // plugged back in.
    const bool notRestarted = r == 1 || r == 101;
    if (!m_bStopHwCheck && (e != 0 || notRestarted)) {
        // Tells listeners the interim result now, while checking goes on. The stored result
        // becomes -1, so a thread stopped before the next check posts (-1, -1) and does not repeat
        // this message.
        if (r != 2 && r != -1 && e == 104) {
            PostMessage(HWND_BROADCAST, GetCoreMessages().hwCheckComplete, WPARAM(r), 1);
            m_nHwCheckResult = -1;
            m_nHwCheckError = 104;
        }
        WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] SetTimer Start");
        m_uTimerID_HwCheck =
            SetTimer(nullptr, 102, UINT(GetSetting()->AutoResetTimer), hwCheckTimer);
        WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] SetTimer End[%d]",
                 int(m_uTimerID_HwCheck));
    } else {
        // Reached when nothing calls for another check, such as r = 0 with e = 0, and also when a
        // stop was already requested; the last values are kept in both cases.
        m_bStopHwCheck = true;
        m_nHwCheckError = e;
        m_nHwCheckResult = r;
        WriteLog(&m_logHwCheck, "[CPMMainCore::TimerHwCheck] nResult:%d,%d", r, e);
    }
}

}  // namespace pressdeck
