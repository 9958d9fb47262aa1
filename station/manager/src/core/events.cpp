// Print event handling: the hidden window's handlers and the job-state changes that the
// dispatch thread makes through the core.
#include "core_internal.h"

namespace pressdeck {

namespace {

// The index arrives as a signed message parameter, so both ends are checked here, before any
// handler casts it to an index into m_arJob.
bool validJob(LPARAM job) {
    return job >= 0 && job < kJobCount;
}

// Whether a copy that printer reports for the job index belongs to the job its entry holds now.
// A report can come after its job ended (the stop of printing, a cancel or a deletion freed the
// entry) and after the entry was given to the next job: counted there, it would end that job
// before its copies were printed. A job has copies coming only while it is on a printer, with
// copies left, and a job spread over printers only from the printers its slot names.
bool copyOfHeldJob(const PMOrderRecord& entry, SpoolArea& area, int job, WPARAM printer) {
    // An empty Fname marks a free entry, so the report's job has already gone.
    if (entry.Fname.empty()) return false;
    if (!core::isPrintingState(entry.Status) && !core::hasState(entry.Status, ids::kCancelling))
        return false;
    // With OrderCount 3, reports are taken at counts 0, 1 and 2, and a fourth is refused. The
    // count therefore cannot run past the order, and the equality test in OnPrintCompleteOne is
    // met once for each job.
    if (entry.PrintedCount >= entry.OrderCount) return false;
    qel::LockGuard lock(SpoolAreaLock());
    const SpoolSlot* slot = area.GetSlot(job);
    // The job index is also the slot index. Without a slot in use nothing limits the job to
    // certain printers, and the checks on the entry above decide alone.
    if (!slot || !slot->inUse()) return true;
    // The slot describes another job than the entry does, so its printer list says nothing about
    // this one, and the report is refused.
    if (slot->job.FolderNo != entry.FolderNo || slot->job.Fname != entry.Fname) return false;
    bool named = false;
    for (const SlotPrinterEntry& e : slot->entries) {
        if (e.printerId == kNoPrinterId) continue;
        // The message parameter is narrowed to the 16 bits in which a slot stores its printer ids.
        if (e.printerId == uint16_t(printer)) return true;
        named = true;
    }
    // A slot that names no printer at all accepts a report from anywhere. A slot naming printers 2
    // and 5 accepts 5 and refuses 3; one whose entries are all kNoPrinterId accepts 3 too.
    return !named;
}

}  // namespace

void CPMMainCore::freeJob(int index) {
    // The index is checked here again because spoolFailure passes on whatever index it was given.
    // A cleared record has an empty Fname, which the handlers take as the sign of a free entry.
    if (index >= 0 && index < kJobCount) CPMOrderList::ClearRecord(&m_arJob[size_t(index)]);
}

// Ends a handler whose spool list could not be opened or saved. It must be called with the list
// locked: it broadcasts the exception, unlocks the list and frees the entry, so the caller has to
// return without touching either again.
void CPMMainCore::spoolFailure(const char* handler, CPMOrderList& list, int jobIndex) {
    // Handlers other than OnPrintJobErr are logged under the name OnPrintComplete, so failures met
    // by OnPrintCompleteOne show up in the log under that name as well.
    const char* who = std::string(handler) == "OnPrintJobErr" ? "OnPrintJobErr" : "OnPrintComplete";
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイルアクセス中の例外発生通知を送信",
             who);
    PostMessage(HWND_BROADCAST, GetCoreMessages().spoolException, 0, 0);
    WriteLog(m_pDebugLog,
             "[CPMMainCore::%s] スプール一覧ファイルアクセス中の例外発生通知を送信完了", who);
    list.Unlock();
    freeJob(jobIndex);
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] End.", who);
}

// Refreshes the printer information first, so that the decision rests on the present state, and
// starts a pause only when no printer is usable. Returns true if the pause was broadcast.
bool CPMMainCore::printerCheck(const char* handler) {
    UpdatePrinterInfo(TRUE);
    if (!IsAllPrinterUnusable()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] プリンタが利用可能ﾈらここで終了。", handler);
        return false;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] プリント中断開始を送信", handler);
    PostMessage(HWND_BROADCAST, GetCoreMessages().pauseStart, 0, 0);
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] プリント中断開始の送信完了", handler);
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] End.", handler);
    return true;
}

// Works in both directions: copy receives the file's printer name, then the file record receives
// everything else from copy. A caller that goes on using copy, as for the order result, thus sees
// the printer name of the file.
void CPMMainCore::mergeIntoFileRecord(PMOrderRecord& copy, PMOrderRecord* fileRecord) {
    // The file record keeps its printer name: the scheduler may have moved the job.
    copy.PrinterName = fileRecord->PrinterName;
    // The Deleted flag belongs to the file record as well, so it is put aside before the whole
    // record is overwritten.
    const uint8_t deleted = fileRecord->Deleted;
    *fileRecord = copy;
    fileRecord->Deleted = deleted;
}

// Moves a job to a printing state in memory and in the spool list together. Returns 0 when done or
// when the index is out of range, 1 when the list no longer has the job (its entry is then freed),
// and 2 when the list cannot be opened or saved (the entry is then kept).
int CPMMainCore::changeJobState(int j, unsigned stateId, const char* name) {
    if (j < 0 || j >= kJobCount) return 0;
    CPMOrderList list;
    core::openSpoolList(list, m_pDebugLog);
    list.Lock();
    // Shared by the open and the save failure. Both happen with the list locked, so the unlock is
    // part of it and the caller only returns its value.
    auto failure = [&](const char* line) {
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] %s", name, line);
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] 例外発生通知を送信", name);
        PostMessage(HWND_BROADCAST, GetCoreMessages().spoolException, 0, 0);
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] 例外発生通知を送信完了", name);
        list.Unlock();
        return 2;
    };
    if (!list.Open()) return failure("スプール一覧ファイルオープン時に例外発生");
    PMOrderRecord& entry = m_arJob[size_t(j)];
    // Jobs are looked up by name and folder number together, since two print folders can hold
    // files of the same name. The result points into the list, and changes made through it reach
    // the disk only with Save.
    PMOrderRecord* file = list.FindData(entry.Fname, entry.FolderNo);
    if (!file) {
        freeJob(j);
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] 指定ジョブは存在しない", name);
        list.Unlock();
        return 1;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] Before, Printer pMemRec: %s, pFileRec: %s", name,
             entry.PrinterName.c_str(), file->PrinterName.c_str());
    // The printer in the list wins over the one in memory, so the entry is brought into line
    // before its state changes.
    entry.PrinterName = file->PrinterName;
    entry.mspool.CurrentPrinter = file->mspool.CurrentPrinter;
    WriteLog(m_pDebugLog,
             stateId == ids::kSpooling ? "[CPMMainCore::%s] 状態を[スプール中]に更新"
                                       : "[CPMMainCore::%s] 状態を[印刷中]に更新",
             name);
    const std::string now = GetCurrentTimeText();
    // Entry and file record are changed in one loop so that they cannot drift apart. A start time
    // already present is kept, so a job that was stopped and printed again shows its first start.
    // The end time is cleared because OnStopAllComplete stamps one when it returns a job to
    // waiting.
    for (PMOrderRecord* r : {&entry, file}) {
        r->Status = core::stateText(stateId);
        if (r->PrintStartTime.empty()) r->PrintStartTime = now;
        r->PrintEndTime.clear();
    }
    // Only the change to spooling is reported to the order result; the change to printing touches
    // the list alone.
    if (stateId == ids::kSpooling) writeOrderResult(*file, file->PrintedCount, file->Status, 0);
    if (!list.Save()) return failure("スプール一覧ファイル更新時に例外発生");
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイル更新完了", name);
    list.Unlock();
    return 0;
}

int CPMMainCore::OnJobStsChange(int jobId) {
    return changeJobState(jobId, ids::kSpooling, "OnJobStsChange");
}

int CPMMainCore::JobStsChangePrintStart(int jobId) {
    return changeJobState(jobId, ids::kPrinting, "JobStsChangePrintStart");
}

LRESULT CPMMainCore::OnPrintStart(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintStart(%d,%d)]", int(printer), int(job));
    if (!validJob(job)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintStart] 想定外ジョブID。");
        return 0;
    }
    // The result is not needed here: changeJobState has already freed the entry or broadcast the
    // exception.
    JobStsChangePrintStart(int(job));
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintStart] End.");
    return 0;
}

// Opens the spool list and writes the job's copy into its file record. False after a list
// failure (reported, the entry freed); on success the list stays locked for the caller.
bool CPMMainCore::writeCopyToList(const char* handler, const char* line, CPMOrderList& list,
                                  PMOrderRecord& copy, int job) {
    core::openSpoolList(list, m_pDebugLog);
    // The lock is taken before the file is read and held past the save, so that finding, changing
    // and saving the record form one step for everyone who takes the same lock.
    list.Lock();
    if (!list.Open()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイルオープン時にエラー発生",
                 handler);
        spoolFailure(handler, list, job);
        return false;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] %s %d:%s", handler, line, copy.FolderNo,
             copy.Fname.c_str());
    PMOrderRecord* file = list.FindData(copy.Fname, copy.FolderNo);
    if (!file) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::%s] 完了したジョブの記述はスプール一覧ファイルにない。", handler);
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::%s] 完了ジョブの記述がスプール一覧ファイルにないので、更新しない。",
                 handler);
        // A job missing from the list is no failure. Nothing is saved, but the list is still
        // locked, and the caller writes its order result and unlocks as after a save.
        return true;
    }
    mergeIntoFileRecord(copy, file);
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイルを更新", handler);
    if (!list.Save()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイル更新時にエラー発生", handler);
        spoolFailure(handler, list, job);
        return false;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::%s] スプール一覧ファイルの更新完了", handler);
    return true;
}

// Counts one printed copy. For an order of two, the first report brings the count to 1 and is
// written to the list and the order result; the second brings it to 2 and also posts
// printComplete, which leads to finishJob through OnPrintComplete.
LRESULT CPMMainCore::OnPrintCompleteOne(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintCompleteOne(%d,%d)]", int(printer), int(job));
    if (!validJob(job)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintCompleteOne] 想定外ジョブID。");
        return 0;
    }
    PMOrderRecord& entry = m_arJob[size_t(job)];
    // This test has to come before the count goes up, or a late report would be counted for the
    // job that now holds the entry.
    if (!copyOfHeldJob(entry, *m_pSpoolArea, int(job), printer)) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintCompleteOne] 終了したジョブの印刷通知のため無視 "
                 "(%d,%d) %d:%s 状態：%s %d/%d",
                 int(printer), int(job), entry.FolderNo, entry.Fname.c_str(), entry.Status.c_str(),
                 entry.PrintedCount, entry.OrderCount);
        return 0;
    }
    ++entry.PrintedCount;
    // The work goes on with a copy, because the merge writes the file's printer name into it and a
    // list failure clears the entry itself.
    PMOrderRecord copy = entry;
    CPMOrderList list;
    if (!writeCopyToList("OnPrintCompleteOne", "一部完了ジョブ", list, copy, int(job))) return 0;
    writeOrderResult(copy, copy.PrintedCount, copy.Status, 0);
    // The list is released before the completion is posted, as finishJob opens and locks it for
    // itself.
    list.Unlock();
    if (copy.OrderCount == copy.PrintedCount) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintCompleteOne] ジョブ全て完了メッセージ発行。");
        // The completion is queued, not run here. Until it is handled the entry stays in a
        // printing state with its full count, and OnStopAllComplete looks for exactly that.
        PostMessage(HWND_BROADCAST, GetCoreMessages().printComplete, printer, job);
    }
    printerCheck("OnPrintComplete");
    return 0;
}

LRESULT CPMMainCore::OnPrintComplete(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete(%d,%d)]", int(printer), int(job));
    if (!validJob(job)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 想定外ジョブID。");
        return 0;
    }
    // An empty entry was finished already: a repeated completion, or one that comes after the
    // stop of printing finished the job (OnStopAllComplete).
    if (m_arJob[size_t(job)].Fname.empty()) return 0;
    // The printers are checked only after a job was finished in full; after a list or history
    // failure the exception broadcast is the last step.
    if (finishJob(int(job))) printerCheck("OnPrintComplete");
    return 0;
}

// Moves a job from the spool list to the history and deletes its source. The index must be valid,
// as it is not checked. Whatever the outcome, the entry is free on return; true means that the
// history was saved and the spool list was saved or had no record of the job.
bool CPMMainCore::finishJob(int job) {
    PMOrderRecord& entry = m_arJob[size_t(job)];
    PMOrderRecord h = entry;
    h.PrintEndTime = GetCurrentTimeText();
    // A cancelled job counts as deleted only if copies are missing: 2 of 5 printed gives the
    // deleted state, while 5 of 5 gives completion although the cancel was under way.
    h.Status =
        core::hasState(entry.Status, ids::kCancelling) && entry.PrintedCount != entry.OrderCount
            ? core::stateText(ids::kDeleted)
            : core::stateText(ids::kPrintCompletion);
    CPMOrderList list;
    core::openSpoolList(list, m_pDebugLog);
    list.Lock();
    if (!list.Open()) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] スプール一覧ファイルオープン時にエラー発生");
        spoolFailure("OnPrintComplete", list, job);
        return false;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 完了ジョブ %d:%s", h.FolderNo,
             h.Fname.c_str());
    PMOrderRecord* file = list.FindData(h.Fname, h.FolderNo);
    // The printer name is taken over now because the history is saved before mergeIntoFileRecord
    // would supply it.
    if (file) h.PrinterName = file->PrinterName;
    const std::string source = GetSetting()->GetFolderFilePath(h.FolderNo, h.Fname);

    // The record reaches the history before it leaves the spool list and before its source is
    // deleted; the journal covers the time between the history's save and the deletion.
    journalAdd(h, source);
    CPMOrderList history;
    core::openHistoryList(history, m_pDebugLog);
    // The history is locked while the spool list is already held. Code that needs both must take
    // them in this order, or two threads could each wait for the other.
    history.Lock();
    bool historyOk = history.Open();
    if (!historyOk) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] 受付履歴ファイルオープン時にエラー発生");
    } else {
        PMOrderRecord entered = h;
        // The flag is cleared in the history's own copy only; the spool list's flag is set further
        // down from the result of the deletion.
        entered.Deleted = 0;
        history.AddData(entered);
        historyOk = history.Save();
        if (!historyOk)
            WriteLog(m_pDebugLog,
                     "[CPMMainCore::OnPrintComplete] 受付履歴ファイル更新時にエラー発生");
    }
    if (!historyOk) {
        // Without a saved history record the source must stay, so the journal entry is withdrawn.
        // The spool list record is left as it was and the job is not lost.
        journalRemove(h);
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] 受付履歴ファイルアクセス中の例外発生通知を送信");
        PostMessage(HWND_BROADCAST, GetCoreMessages().historyException, 0, 0);
        WriteLog(
            m_pDebugLog,
            "[CPMMainCore::OnPrintComplete] 受付履歴ファイルアクセス中の例外発生通知を送信完了");
        history.Unlock();
        list.Unlock();
        freeJob(job);
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] End.");
        return false;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 受付履歴ファイルの更新完了");

    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 実体ファイルの存在確認 : %s",
             source.c_str());
    bool existed = false;
    // A missing source also gives 0, so existed is needed to tell the two cases apart in the log,
    // and a missing source does not hold the job back.
    const int error = core::deleteSourceFile(source, &existed);
    if (!existed)
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 実体ファイルは存在しない");
    else if (error)
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 実体ファイルの削除失敗 : %d", error);
    else
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] 実体ファイルの削除完了");
    if (file) {
        // The merge preserves the old Deleted value, so the flag can only be set after it.
        mergeIntoFileRecord(h, file);
        // A source that could not be deleted keeps its finished record in the spool list.
        file->Deleted = error ? 0 : 1;
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] スプール一覧ファイルを更新");
        if (!list.Save()) {
            WriteLog(m_pDebugLog,
                     "[CPMMainCore::OnPrintComplete] スプール一覧ファイル更新時にエラー発生");
            // spoolFailure knows only the spool list, so the history has to be unlocked here
            // first.
            history.Unlock();
            if (!error) journalRemove(h);
            spoolFailure("OnPrintComplete", list, job);
            return false;
        }
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintComplete] スプール一覧ファイルの更新完了");
    } else {
        WriteLog(
            m_pDebugLog,
            "[CPMMainCore::OnPrintComplete] 完了したジョブの記述はスプール一覧ファイルにない。");
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::OnPrintComplete] "
                 "完了ジョブの記述がスプール一覧ファイルにないので、更新しない。");
    }
    // The journal entry goes once the source is deleted or was already missing. After a failed
    // deletion it stays.
    if (!error) journalRemove(h);
    history.Unlock();
    list.Unlock();
    freeJob(job);
    return true;
}

// Gives a job back after a printer error. The state goes to the list and the order result with the
// count reached so far; unlike finishJob, it adds nothing to the history and leaves the source in
// place.
LRESULT CPMMainCore::OnPrintJobErr(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintJobErr(%d,%d)]", int(printer), int(job));
    if (!validJob(job)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintJobErr] 想定外ジョブID。");
        return 0;
    }
    PMOrderRecord& entry = m_arJob[size_t(job)];
    entry.Status = core::stateText(ids::kPrinterError);
    PMOrderRecord copy = entry;
    CPMOrderList list;
    if (!writeCopyToList("OnPrintJobErr", "ジョブ戻り", list, copy, int(job))) return 0;
    writeOrderResult(copy, copy.PrintedCount, copy.Status, ids::kPrinterError);
    list.Unlock();
    // Only the successful path frees the entry here; after a list failure writeCopyToList has done
    // so already.
    freeJob(int(job));
    printerCheck("OnPrintJobErr");
    return 0;
}

// Concerns the printers and not the job, whose index is only logged and therefore needs no range
// check. Printing goes on while at least one printer is usable.
LRESULT CPMMainCore::OnPrintError(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintError(%d,%d)]", int(printer), int(job));
    UpdatePrinterInfo(TRUE);
    if (!IsAllPrinterUnusable()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintError] 利用可能vリンタあり。続行。");
        return 0;
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintError] プリント中断を告知");
    PostMessage(HWND_BROADCAST, GetCoreMessages().pauseStart, 0, 0);
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintError] プリント中断告知完了");
    return 0;
}

// Changes nothing. It only leaves a log line when a cancel is reported for a job that is neither
// being cancelled nor deleted.
LRESULT CPMMainCore::OnPrintJobCancel(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintJobCancel(%d,%d)]", int(printer), int(job));
    if (!validJob(job)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintJobCancel] 想定外ジョブID。");
        return 0;
    }
    const std::string& status = m_arJob[size_t(job)].Status;
    if (!core::hasState(status, ids::kCancelling) && !core::hasState(status, ids::kDeleted))
        WriteLog(m_pDebugLog, "[CPMMainCore::OnPrintJobCancel] ジョブ削除しない,状態：%s",
                 status.c_str());
    return 0;
}

// Completes an ordered end or pause: waits for the threads, finishes the jobs that are due,
// returns the unfinished ones to waiting, frees slots and entries, and then sends the notices.
// Without m_bEnd or m_bPause the message is ignored.
LRESULT CPMMainCore::OnStopAllComplete(WPARAM printer, LPARAM job) {
    WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete(%d,%d)]", int(printer), int(job));
    if (!m_bEnd && !m_bPause) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 終了or中断命令されていない。");
        return 0;
    }
    // The loops below read and clear m_arJob without taking a lock, so both threads have to be
    // waited for first.
    WaitSpoolWatchThread();
    WaitJobMngThread();
    // A job whose last copy came out, and a job being cancelled, are finished here as their
    // completion would finish them, not returned to "Waiting" or dropped: that completion may
    // still be queued behind this message and would find the entry freed below, so the job would
    // leave without a history record (and be printed again after a restart).
    for (int i = 0; i < kJobCount; ++i) {
        const PMOrderRecord& j = m_arJob[size_t(i)];
        // The test for OrderCount above 0 keeps a record with no copies ordered from passing as
        // finished, since 0 of 0 would also be equal.
        const bool lastCopyOut =
            core::isPrintingState(j.Status) && j.OrderCount > 0 && j.PrintedCount == j.OrderCount;
        if (j.Fname.empty() || (!lastCopyOut && !core::hasState(j.Status, ids::kCancelling)))
            continue;
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 完了待ちのジョブを完了 %d:%s",
                 j.FolderNo, j.Fname.c_str());
        // This clears the entry that j refers to, so j must not be used after it.
        finishJob(i);
    }
    bool failure = false;
    // Jobs finished above are already cleared, so what is still in a printing state has copies
    // missing. The spool list is opened only if there is such a job.
    const bool anyActive = std::any_of(m_arJob.begin(), m_arJob.end(), [](const PMOrderRecord& j) {
        return core::isPrintingState(j.Status);
    });
    if (anyActive) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 印刷未完あり");
        CPMOrderList list;
        core::openSpoolList(list, m_pDebugLog);
        list.Lock();
        if (!list.Open()) {
            failure = true;
            WriteLog(m_pDebugLog,
                     "[CPMMainCore::OnStopAllComplete] 一覧ファイルオープン時に例外発生");
        } else {
            bool changed = false;
            for (const PMOrderRecord& j : m_arJob) {
                if (!core::isPrintingState(j.Status)) continue;
                WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 印刷未完 %d:%s", j.FolderNo,
                         j.Fname.c_str());
                PMOrderRecord* file = list.FindData(j.Fname, j.FolderNo);
                if (!file) {
                    WriteLog(m_pDebugLog,
                             "[CPMMainCore::OnStopAllComplete] "
                             "未完のジョブが一覧ファイルに記述されていない");
                    continue;
                }
                // Only the file record returns to waiting, as the entry in memory is cleared
                // below. PrintedCount is left alone, so a job stopped at 2 of 5 keeps its 2.
                file->Status = core::stateText(ids::kWaiting);
                file->PrintEndTime = GetCurrentTimeText();
                changed = true;
                writeOrderResult(*file, file->PrintedCount, file->Status, 0);
                WriteLog(m_pDebugLog,
                         "[CPMMainCore::OnStopAllComplete] 未完のジョブを[待機中]に戻す");
            }
            // One save after the loop covers all the jobs, and it is left out when none of them
            // was found in the list.
            if (changed) {
                WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 一覧ファイルを更新");
                if (!list.Save()) {
                    failure = true;
                    WriteLog(m_pDebugLog,
                             "[CPMMainCore::OnStopAllComplete] 一覧ファイル更新時に例外発生");
                } else {
                    WriteLog(m_pDebugLog,
                             "[CPMMainCore::OnStopAllComplete] 一覧ファイルの更新完了");
                }
            } else {
                WriteLog(m_pDebugLog,
                         "[CPMMainCore::OnStopAllComplete] 一覧ファイル更新の必要なし");
            }
        }
        list.Unlock();
    }
    {
        // Slots are released under the lock with which copyOfHeldJob reads them, and the block
        // ends the lock before any notice is sent.
        qel::LockGuard lock(SpoolAreaLock());
        m_pSpoolArea->ReleaseAllSlots();
    }
    // Entries are cleared even if the list could not be saved. Completions still queued then find
    // an empty Fname and do nothing.
    for (PMOrderRecord& j : m_arJob) CPMOrderList::ClearRecord(&j);
    const CoreMessages& m = GetCoreMessages();
    // End and pause can both be ordered. Each gets its own notice, and its flag is reset so that a
    // repeated message is ignored.
    if (m_bEnd) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 完了通知を送信");
        PostMessage(HWND_BROADCAST, m.endComplete, 0, 0);
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 完了通知を送信完了");
        m_bEnd = false;
    }
    if (m_bPause) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 中断通知を送信");
        PostMessage(HWND_BROADCAST, m.pauseComplete, 0, 0);
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 中断通知を送信完了");
        m_bPause = false;
    }
    // A list failure does not hold up the stop. It is announced only now, after the notices of
    // completion.
    if (failure) {
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 例外発生通知を送信");
        PostMessage(HWND_BROADCAST, m.spoolException, 0, 0);
        WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] 例外発生通知を送信完了");
    }
    WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] CWV52Manager::WV52CtrlUninit 実行");
    m_pManager->WV52CtrlUninit();
    WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] CWV52Manager::WV52CtrlUninit 完了");
    WriteLog(m_pDebugLog, "[CPMMainCore::OnStopAllComplete] End.");
    return 0;
}

}  // namespace pressdeck
