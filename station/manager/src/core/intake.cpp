// Folder watch and job intake, job deletion and clean-up, and the completion journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "core_internal.h"
#include "pressdeck/sorted_find.h"
#include "pressdeck/utilities.h"
#include "qel/base/files.h"
#include "qel/base/find.h"
#include "qel/base/strings.h"
#include "qel/com/com.h"
#include "qel/notify/notify.h"

namespace pressdeck {

namespace core {

// Returns 0 when the entry is gone, whether deleted here or absent from the start; existed tells
// the two apart. Otherwise the result is non-zero, so callers can test it as a plain condition.
int deleteSourceFile(const std::string& path, bool* existed) {
    *existed = fileExists(path);
    if (!*existed) return 0;
    // A link goes, its target stays as it is: attributes would be set on the target.
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec))
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA(path.c_str())) return 0;
    const int error = int(GetLastError());
    // Failure must not look like success: should the system report error 0 after a failed delete,
    // -1 is returned in its place.
    return error ? error : -1;
}

// Answers only for symbolic links; an ordinary file returns false before either path is resolved.
// A folder that cannot be resolved counts as "leads out", so doubt about the folder ends in
// refusal.
bool leadsOutOfFolder(const std::string& folder, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return false;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return false;  // a dangling link leads nowhere; it is not ready
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec) return true;
    // The comparison goes by path components, not characters: with root /a/in, the target /a/in2/x
    // differs at "in" against "in2" and is outside, though the text begins alike. The target is
    // inside when root is used up and something of target remains; a target equal to the folder
    // itself counts as outside.
    const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r != root.end() || t == target.end();
}

// Binds the list to its file, mutex and refresh message, but neither locks nor reads it. Callers
// follow with Lock, then Open, then their work, and must reach Unlock even after a failed Open.
void openSpoolList(CPMOrderList& list, LogFileBase* log) {
    list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, kSpoolRefreshMessage, log);
}
void openHistoryList(CPMOrderList& list, LogFileBase* log) {
    list.Initialize(GetSetting()->historyFilePath, kHistoryListMutex, kHistoryRefreshMessage, log);
}

}  // namespace core

namespace {

// SetTimer takes a plain function, so this one forwards the tick to the core object; a tick that
// arrives while there is no core is dropped.
void spoolWatchTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (CPMMainCore* core = GetMainCore()) core->TimerSpoolWatch();
}

// Resolves links and dot parts. The weak form also accepts a path whose last parts do not exist,
// so a file already deleted can still be compared. An error gives an empty string, which
// insideEnabledFolder takes as "not inside".
std::string canonical(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::string() : p.string();
}

// The path lies inside an enabled print folder, after every link of it is resolved.
bool insideEnabledFolder(const std::string& path) {
    const std::string file = canonical(path);
    if (file.empty()) return false;
    for (const PrintFolderSetting& f : GetSetting()->folders) {
        if (!f.CheckEnable || f.Folder.empty()) continue;
        std::string folder = canonical(f.Folder);
        if (folder.empty()) continue;
        // The closing slash keeps a sibling with the same beginning out: /p/in must not match
        // /p/in2/a.jpg.
        if (folder.back() != '/') folder += '/';
        // The file must lie directly in the folder. With folder /p/in/ the file /p/in/a.jpg has no
        // further slash after the prefix and passes; /p/in/sub/a.jpg has one and does not.
        if (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
            file.find('/', folder.size()) == std::string::npos)
            return true;
    }
    return false;
}

// The plain comparison comes first, so the file system is asked only when the texts differ. It is
// what lets a request that goes through a link, or is written in other case, find its record.
bool samePathNoCase(const std::string& a, const std::string& b) {
    return qel::equalsNoCase(a, b) || (!a.empty() && qel::equalsNoCase(canonical(a), canonical(b)));
}

// A journal line's path is the entry of its print folder that the line names: a plain name
// (no folder part, not "." or "..") in the folder of its number, as the core wrote it.
bool isJournalledEntry(const std::string& folderNo, const std::string& name,
                       const std::string& path) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    int n = 0;
    const auto [end, ec] = std::from_chars(folderNo.data(), folderNo.data() + folderNo.size(), n);
    // The number must fill the whole field, so "2x" is refused, and it is checked against 1 to
    // kFolderCount before it is used as index n - 1. The order of these tests keeps the array
    // access in range.
    if (ec != std::errc() || end != folderNo.data() + folderNo.size() || n < 1 ||
        n > kFolderCount || GetSetting()->folders[size_t(n - 1)].Folder.empty())
        return false;
    // The path is rebuilt from folder number and name and must match exactly, so the path field of
    // the line cannot choose the file by itself. If the folder setting has changed since the line
    // was written, the paths differ and nothing is deleted.
    return path == GetSetting()->GetFolderFilePath(n, name);
}

std::string journalPath() {
    return GetSetting()->infoFolder + "CompleteJournal.txt";
}

// Folder number, file name and receive time together name one job. The time separates a file from
// a later one that arrives in the same folder under the same name.
std::string journalKey(const PMOrderRecord& r) {
    return std::to_string(r.FolderNo) + "\t" + r.Fname + "\t" + r.ReceiveTime;
}

// A file that cannot be opened gives no lines, the same as an empty one, so a journal that does
// not exist yet needs no special case.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Replaces the journal by these lines, durably (work file, fsync, rename).
void writeJournal(const std::string& path, const std::vector<std::string>& lines) {
    // No lines means no file: the journal is removed rather than left behind empty.
    if (lines.empty()) {
        ::unlink(path.c_str());
        return;
    }
    const std::string work = path + "tmp";
    // O_TRUNC clears whatever an earlier, interrupted attempt left in the work file.
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // A short write counts as failure, too. The rename below is then left out, and the previous
    // journal stays in place whole.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // fsync stands on the left so that it runs even when the write failed; ok keeps the earlier
    // failure. It must come before the rename, or the new name could stand for contents not yet on
    // disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok) ::rename(work.c_str(), path.c_str());
}

}  // namespace

// --- Completion journal -------------------------------------------------------------------------

void CPMMainCore::journalAdd(const PMOrderRecord& record, const std::string& path) {
    // The whole journal is read, extended and rewritten. A second line for the same job is not
    // looked for, as journalRemove takes out every line with that key.
    std::vector<std::string> lines = readLines(journalPath());
    lines.push_back(journalKey(record) + "\t" + path);
    writeJournal(journalPath(), lines);
}

void CPMMainCore::journalRemove(const PMOrderRecord& record) {
    std::vector<std::string> lines = readLines(journalPath());
    // The closing tab makes the match cover the whole receive time: without it a key ending in
    // "10:1" would also remove the line of a job received at "10:12".
    const std::string key = journalKey(record) + "\t";
    std::erase_if(lines, [&](const std::string& l) { return l.rfind(key, 0) == 0; });
    writeJournal(journalPath(), lines);
}

// Finishes what was cut short between the completion of a job and the deletion of its source. A
// line leads to a deletion only if the history holds the same job and the path is the folder entry
// it names.
void CPMMainCore::RecoverCompletionJournal() {
    const std::vector<std::string> lines = readLines(journalPath());
    if (lines.empty()) return;
    CPMOrderList history;
    core::openHistoryList(history, m_pDebugLog);
    // The lock is taken before Open and held until the deletions are done, so the history cannot
    // be changed by another holder of the mutex while lines are checked against it.
    history.Lock();
    if (!history.Open()) {
        history.Unlock();
        return;  // kept for the next start
    }
    for (const std::string& line : lines) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string piece; std::getline(in, piece, '\t');) f.push_back(piece);
        // A line splits at its tabs into folder number, name, receive time and path, f[0] to f[3].
        // One with fewer pieces is skipped, which also keeps the indexes below valid.
        if (f.size() < 4) continue;
        bool inHistory = false;
        for (int i = 0; i < history.GetCount() && !inHistory; ++i) {
            const PMOrderRecord* r = history.GetData(i);
            // These are the three parts of journalKey, compared as text, so the folder number
            // needs no parsing at this point.
            inHistory = r && std::to_string(r->FolderNo) == f[0] && r->Fname == f[1] &&
                        r->ReceiveTime == f[2];
        }
        // A finished job whose history record was never saved keeps its source: it is taken
        // again and printed; one that the history holds must not be.
        if (!inHistory) continue;
        // The journal lies in a folder the station's group may write: a line is only a hint of
        // which entry of a print folder to delete, never a path to delete anywhere else.
        if (!isJournalledEntry(f[0], f[1], f[3])) {
            WriteLog(m_pDebugLog,
                     "[CPMMainCore::RecoverCompletionJournal] 印刷フォルダ外のため削除しない : %s",
                     f[3].c_str());
            continue;
        }
        bool existed = false;
        const int error = core::deleteSourceFile(f[3], &existed);
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::RecoverCompletionJournal] 完了済み実体の削除 : %s (%d)",
                 f[3].c_str(), error);
    }
    history.Unlock();
    writeJournal(journalPath(), {});
}

// --- Folder watch -------------------------------------------------------------------------------

bool CPMMainCore::refusedBefore(int folderNo, const std::string& name, const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, not at its target: a changed target does not count as a new
    // entry, a replaced link does. If it cannot be read, the entry counts as not refused before.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Type, device, inode and modification time make up the fingerprint. The time is joined into
    // nanoseconds, so 5 s and 7 ns become 5000000007, and two links made within the same second
    // still differ.
    const RefusedEntry now{uint32_t(st.st_mode & S_IFMT), uint64_t(st.st_dev), uint64_t(st.st_ino),
                           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    auto [it, added] = m_refusedEntries.try_emplace({folderNo, name}, now);
    if (added) return false;
    if (it->second == now) return true;
    it->second = now;  // changed: refused afresh
    return false;
}

// One thread sets the timers, pumps their messages and polls the folder handles, so ticks and
// change events are handled one after the other here. Other threads steer it through flags:
// restart, stop and hold.
void CPMMainCore::ThreadSpoolWatch() {
    WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch]");
    CoInitialize(nullptr);
    const CPMSetting* s = GetSetting();
    m_hChangeNotify.fill(INVALID_HANDLE_VALUE);
    m_nChangeNotify = 0;
    for (const PrintFolderSetting& f : s->folders) {
        if (!f.CheckEnable || f.Folder.empty()) continue;
        // FALSE leaves subfolders out, as the scan does. The filter reports created, deleted and
        // renamed names, not growing contents; a file still being written is picked up by the
        // later timer scans.
        HANDLE h =
            FindFirstChangeNotificationA(f.Folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        // Valid handles are packed to the front, since the wait below takes the first
        // m_nChangeNotify elements. A folder that cannot be watched is still scanned by the timer.
        if (h != INVALID_HANDLE_VALUE) m_hChangeNotify[size_t(m_nChangeNotify++)] = h;
    }
    if (m_nChangeNotify > 0)
        WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch] 監視フォルダ数 : %d",
                 m_nChangeNotify);
    else
        WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch] 監視フォルダなし");
    m_uTimerID_SpoolWatch = SetTimer(nullptr, 100, UINT(s->FolderCheckTime), spoolWatchTimer);
    MSG msg;
    for (;;) {
        // Serves the request set by Refresh. A failed scan leaves no timer running, and this
        // branch starts one again whatever the state. The interval of 0 brings the scan on at
        // once; TimerSpoolWatch then goes back to FolderCheckTime.
        if (m_bRestartSpoolWatch) {
            if (const UINT_PTR id = m_uTimerID_SpoolWatch.exchange(0)) KillTimer(nullptr, id);
            WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch] タイマー再開指示");
            m_uTimerID_SpoolWatch = SetTimer(nullptr, 100, 0, spoolWatchTimer);
            m_bRestartSpoolWatch = false;
        }
        if (m_bStopSpoolWatch) break;
        if (m_nChangeNotify > 0) {
            // A timeout of 0 only polls, so messages and flags keep being served. The result is an
            // index when it lies below the handle count; timeout and failure values are far above
            // it.
            const DWORD r =
                WaitForMultipleObjects(DWORD(m_nChangeNotify), m_hChangeNotify.data(), FALSE, 0);
            if (r < DWORD(m_nChangeNotify)) {
                // A change in a folder ends a hold, so the call below scans instead of merely
                // setting the timer again.
                m_bHoldSpoolWatch = false;
                TimerSpoolWatch();
                for (HANDLE& h : m_hChangeNotify) {
                    if (h == INVALID_HANDLE_VALUE) continue;
                    // A signalled handle stays signalled until it is armed again; without this
                    // step each pass of the loop would start another scan. A handle that cannot be
                    // armed is closed and marked, so the clean-up does not close it twice.
                    if (!FindNextChangeNotification(h)) {
                        FindCloseChangeNotification(h);
                        h = INVALID_HANDLE_VALUE;
                    }
                }
            }
        }
        // The timer callback runs inside DispatchMessage, on this thread. Without the pump no
        // timed scan would take place.
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(100);
    }
    WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch] 停止指示あり");
    if (const UINT_PTR id = m_uTimerID_SpoolWatch.exchange(0)) KillTimer(nullptr, id);
    for (HANDLE& h : m_hChangeNotify) {
        if (h != INVALID_HANDLE_VALUE) FindCloseChangeNotification(h);
        h = INVALID_HANDLE_VALUE;
    }
    m_nChangeNotify = 0;
    // Waits until a scan under way has cleared its flag, and keeps pumping meanwhile.
    while (m_bInSpoolWatch) {
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        Sleep(100);
    }
    CoUninitialize();
    WriteLog(&m_logWatch, "[CPMMainCore::ThreadSpoolWatch] End");
    m_bStopSpoolWatch = false;
    // Cleared last, after timer, handles and COM are released: as long as it is set, Refresh takes
    // the thread for running.
    m_bRunSpoolWatch = false;
}

// Each pass removes the current timer and sets a new one as needed, so the interval runs from the
// end of a scan and a long scan does not pile up ticks. exchange(0) hands the id to one caller
// only, so no timer is killed twice.
void CPMMainCore::TimerSpoolWatch() {
    // Called from the timer and from the change branch; a stopped timer means no scan.
    if (m_uTimerID_SpoolWatch == 0) {
        WriteLog(&m_logWatch, "[CPMMainCore::TimerSpoolWatch] タイマー停止済みである(念のため)");
        return;
    }
    const CPMSetting* s = GetSetting();
    if (m_bHoldSpoolWatch) {
        if (const UINT_PTR id = m_uTimerID_SpoolWatch.exchange(0)) KillTimer(nullptr, id);
        // Held ticks are logged sparsely: the 201st in a row writes one line and starts the count
        // again.
        if (++m_nSpoolWatchHoldCount > 200) {
            WriteLog(&m_logWatch,
                     "[CPMMainCore::TimerSpoolWatch] 一時停止指示チェック Timer:%d , Count: %d",
                     s->JobProcessTime, m_nSpoolWatchHoldCount);
            m_nSpoolWatchHoldCount = 0;
        }
        m_uTimerID_SpoolWatch = SetTimer(nullptr, 100, UINT(s->JobProcessTime), spoolWatchTimer);
        return;
    }
    m_nSpoolWatchHoldCount = 0;
    if (const UINT_PTR id = m_uTimerID_SpoolWatch.exchange(0)) KillTimer(nullptr, id);
    // After a list or history error no timer is set, and with the id at 0 folder changes do not
    // scan either. Scanning resumes when Refresh asks for a restart.
    if (ScanPrintFolders() && !m_bStopSpoolWatch)
        m_uTimerID_SpoolWatch = SetTimer(nullptr, 100, UINT(s->FolderCheckTime), spoolWatchTimer);
}

// Runs one pass with the spool list locked throughout: drop jobs whose file is gone, take in new
// files, clear completed jobs, then save once if anything changed. Returns false on a list or
// history error, which stops the timer.
bool CPMMainCore::ScanPrintFolders() {
    m_bInSpoolWatch = true;
    const CPMSetting* s = GetSetting();
    bool listError = false, historyError = false, changed = false;
    CPMOrderList list;
    core::openSpoolList(list, &m_logWatch);
    list.Lock();
    if (!list.Open()) {
        WriteLog(&m_logWatch,
                 "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイルオープン時に例外発生");
        listError = true;
    } else {
        RemoveNoEntityJob(list, &changed, &historyError, &m_logWatch);
    }
    // After a history error the list is not saved either, so the jobs just taken out are still in
    // its file and the next pass can try to move them again.
    if (!listError && !historyError) {
        const std::string waiting = core::stateText(ids::kWaiting);
        for (int n = 1; n <= kFolderCount; ++n) {
            const PrintFolderSetting& folder = s->folders[size_t(n - 1)];
            if (!folder.CheckEnable || folder.Folder.empty()) continue;
            m_writeSettle.watchFolder(folder.Folder);  // from the first scan on, for new files
            const std::string pattern =
                folder.Folder + (folder.Folder.back() == '/' ? "*.*" : "/*.*");
            WIN32_FIND_DATAA data{};
            const bool sorted = s->AutoSort == 1;
            HANDLE search = sorted ? FindFirstSorted(pattern.c_str(), &data)
                                   : FindFirstFileA(pattern.c_str(), &data);
            std::set<std::string> seen;  // refusals of entries gone are forgotten
            // Forgets the refusals of folder n whose names this scan did not meet; those of other
            // folders stay. It must run after the search, when seen is complete.
            const auto forgetGone = [&] {
                std::erase_if(m_refusedEntries, [&](const auto& e) {
                    return e.first.first == n && !seen.count(e.first.second);
                });
            };
            if (search == INVALID_HANDLE_VALUE) {
                // Nothing was found, so seen is empty and all refusals of this folder are dropped.
                forgetGone();
                continue;
            }
            do {
                const std::string name = data.cFileName;
                // In a do-while loop continue goes to the condition below, so each skipped entry
                // still moves the search on.
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." ||
                    name == "..")
                    continue;
                // Recorded before the filters that follow, because a refused link that is still
                // present would otherwise be forgotten and refused again at each scan.
                seen.insert(name);
                // Copying tools write under a hidden name before they rename into place.
                if (name[0] == '.') continue;
                // A file that already has a record is not taken twice; it normally stays in the
                // folder until its job is done.
                if (list.FindData(name, n)) continue;
                if (name.find('.') == std::string::npos || !s->IsAcceptedExtension(name)) continue;
                const std::string path = s->GetFolderFilePath(n, name);
                // A link to a file outside the folder is refused unread: the folder is the
                // operators' way in, the station's other files are not.
                const bool outside = core::leadsOutOfFolder(folder.Folder, path);
                // A link refused earlier and unchanged ends here, without a new record or log
                // line. The test has a side effect, it stores the entry, and so it runs only for
                // links that lead outside.
                if (outside && refusedBefore(n, name, path)) continue;
                // A picture still being copied in waits for a later scan, whoever copies it.
                if (!outside && !m_writeSettle.ready(path)) continue;
                PMOrderRecord r;
                InitOrderRecord(&r);
                r.Fname = name;
                r.FolderNo = uint16_t(n);
                // Printer and paper size come from the folder's settings and the count is one
                // copy; an order file may replace some of these values below.
                r.PrinterName = folder.CurrentPrinter;
                r.PrintSize = folder.CurrentPaperSize;
                r.OrderCount = 1;
                r.PrintedCount = 0;
                if (outside) {
                    WriteLog(
                        &m_logWatch,
                        "[CPMMainCore::TimerSpoolWatch] 印刷フォルダ外へのリンクのため受付拒否 "
                        "(%d:%s)",
                        n, name.c_str());
                } else if (IsOrderFile(name)) {
                    IifOrderFile order;
                    if (order.LockIifFile(path)) {
                        order.ReadIifFile(path);
                        order.UnlockIifFile();
                    }
                    // The order's paper size is taken only if the folder's printer has it;
                    // otherwise the folder's own size stays.
                    if (s->HasPaperSize(folder.CurrentPrinter, order.PaperSize))
                        r.PrintSize = order.PaperSize;
                    r.OrderCount = order.PrintNum;
                    r.PrintedCount = order.PrintedNum;
                    r.PrinterNo = order.SCSI_ID;
                }
                r.ReceiveTime = GetCurrentTimeText();
                // A refused link gets a record too, in an error state instead of waiting, so it
                // shows in the spool list although its target was never opened.
                r.Status = outside ? core::refusedState(core::kImageReadError) : waiting;
                r.mspool = folder;
                WriteLog(&m_logWatch, "[CPMMainCore::TimerSpoolWatch] オーダー追加(%d:%s)", n,
                         name.c_str());
                list.AddData(r);
                changed = true;
            } while (sorted ? FindNextSorted(search, &data) == 0 : FindNextFileA(search, &data));
            FindClose(search);
            forgetGone();
        }
        // Comes after the intake: while a completed job is still listed, FindData above keeps its
        // source from being taken in as a new job.
        DeleteCompleteJob(list, &changed);
        if (changed) {
            WriteLog(&m_logWatch, "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイル更新");
            if (!list.Save()) {
                WriteLog(&m_logWatch,
                         "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイル更新時に例外発生");
                listError = true;
            } else {
                WriteLog(&m_logWatch,
                         "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイル更新完了");
            }
        }
    }
    // The lock goes before the broadcasts, so a receiver that opens the list in answer does not
    // have to wait for this scan.
    list.Unlock();
    const CoreMessages& m = GetCoreMessages();
    if (listError) {
        WriteLog(&m_logWatch,
                 "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイル例外発生通知を送信");
        PostMessage(HWND_BROADCAST, m.spoolException, 0, 0);
        WriteLog(&m_logWatch,
                 "[CPMMainCore::TimerSpoolWatch] スプール一覧ファイル例外発生通知を送信完了");
    }
    if (historyError) {
        WriteLog(&m_logWatch, "[CPMMainCore::TimerSpoolWatch] 受付履歴ファイル例外発生通知を送信");
        PostMessage(HWND_BROADCAST, m.historyException, 0, 0);
        WriteLog(&m_logWatch,
                 "[CPMMainCore::TimerSpoolWatch] 受付履歴ファイル例外発生通知を送信完了");
    }
    m_bInSpoolWatch = false;
    return !listError && !historyError;
}

// Asks the watch thread for an early scan by setting a flag and returns at once. During a running
// scan the request is dropped, not queued.
void CPMMainCore::Refresh() {
    if (!m_pDebugLog) return;
    if (!m_bRunSpoolWatch) {
        WriteLog(&m_logWatch, "[CPMMainCore::Refresh] スプール一覧監視スレッドは未起動。");
        return;
    }
    if (m_bInSpoolWatch) {
        WriteLog(&m_logWatch, "[CPMMainCore::Refresh] スプール一覧監視コールバック関数実行中。");
        return;
    }
    // The watch thread owns its timer; it kills and re-creates it on this request.
    m_bRestartSpoolWatch = true;
}

// --- Deletion and clean-up ----------------------------------------------------------------------

std::string CPMMainCore::historyState(const std::string& oldState) {
    const std::string deleted = core::stateText(ids::kDeleted);
    if (core::hasState(oldState, ids::kWaiting)) return deleted;
    return oldState + ";" + deleted;
}

// Finds the job by name and folder number. Its index in m_arJob is also its slot number in the
// spool area, so both must be given up together. A job without a slot changes nothing.
void CPMMainCore::releaseSlotOf(const PMOrderRecord& record) {
    for (int i = 0; i < kJobCount; ++i) {
        PMOrderRecord& j = m_arJob[size_t(i)];
        if (j.Fname != record.Fname || j.FolderNo != record.FolderNo) continue;
        {
            // The inner block limits the lock to the release of the slot.
            qel::LockGuard lock(SpoolAreaLock());
            m_pSpoolArea->ReleaseSlot(uint16_t(i));
        }
        CPMOrderList::ClearRecord(&j);
        return;
    }
}

void CPMMainCore::waitForHold() {
    while (m_bHoldDelete) PumpOneAndSleep();
}

// Takes completed jobs off the list and deletes their sources. No history record is written here.
// The caller holds the list lock and saves the list when changed is set.
void CPMMainCore::DeleteCompleteJob(CPMOrderList& list, bool* changed) {
    for (int i = 0; i < list.GetCount(); ++i) {
        PMOrderRecord* r = list.GetData(i);
        if (!r || r->Deleted || !core::hasState(r->Status, ids::kPrintCompletion)) continue;
        WriteLog(&m_logWatch, "[CPMMainCore::DeleteCompleteJob] [印刷完了]ジョブを検出 %d:%s",
                 r->FolderNo, r->Fname.c_str());
        const std::string path = GetSetting()->GetFolderFilePath(r->FolderNo, r->Fname);
        if (fileExists(path)) {
            WriteLog(&m_logWatch,
                     "[CPMMainCore::DeleteCompleteJob] [印刷完了]ジョブの実体を削除 : %s",
                     path.c_str());
            bool existed = false;
            if (const int error = core::deleteSourceFile(path, &existed)) {
                WriteLog(&m_logWatch,
                         "[CPMMainCore::DeleteCompleteJob] [印刷完了]ジョブの実体削除に失敗 : %d",
                         error);
                // The record and its journal line both stay, so the next scan tries the deletion
                // again.
                continue;
            }
            WriteLog(&m_logWatch,
                     "[CPMMainCore::DeleteCompleteJob] [印刷完了]ジョブの実体削除成功");
        } else {
            WriteLog(&m_logWatch,
                     "[CPMMainCore::DeleteCompleteJob] [印刷完了]ジョブの実体は存在しない。");
        }
        // The journal line goes only after the source is gone. If the run ends in between, the
        // line is still there for RecoverCompletionJournal, which accepts a file that no longer
        // exists.
        journalRemove(*r);
        list.DeleteData(i);
        *changed = true;
    }
}

// Moves jobs whose file has vanished from the spool list to the history. Printing jobs are left
// alone, and completed ones are left to DeleteCompleteJob. The caller must hold the spool list
// lock.
void CPMMainCore::RemoveNoEntityJob(CPMOrderList& list, bool* changed, bool* historyError,
                                    LogFileBase* log) {
    std::vector<PMOrderRecord> removed;
    for (int i = 0; i < list.GetCount(); ++i) {
        PMOrderRecord* r = list.GetData(i);
        if (!r || r->Deleted || core::hasState(r->Status, ids::kPrintCompletion) ||
            core::isPrintingState(r->Status))
            continue;
        if (fileExists(GetSetting()->GetFolderFilePath(r->FolderNo, r->Fname))) continue;
        WriteLog(log, "[CPMMainCore::RemoveNoEntityJob] ジョブ(%d:%s)の実体は存在しない。削除。",
                 r->FolderNo, r->Fname.c_str());
        list.DeleteData(i);
        removed.push_back(*r);
        releaseSlotOf(*r);
    }
    // With nothing removed the history is neither locked nor read, which spares most of the work
    // in a quiet scan.
    if (removed.empty()) return;
    CPMOrderList history;
    core::openHistoryList(history, m_pDebugLog);
    // Taken while the caller holds the spool list lock. DeleteJob and DeleteListJob use the same
    // order, spool list first, then history; the reverse order elsewhere could deadlock with them.
    history.Lock();
    bool error = false;
    if (!history.Open()) {
        WriteLog(log, "[CPMMainCore::RemoveNoEntityJob] 受付履歴ファイルオープン時にエラー発生");
        error = true;
    } else {
        for (PMOrderRecord r : removed) {
            // The copy was made after DeleteData and can carry the deleted mark, which must not
            // reach the history record.
            r.Deleted = 0;
            r.Status = historyState(r.Status);
            history.AddData(r);
        }
        if (!history.Save()) {
            WriteLog(log, "[CPMMainCore::RemoveNoEntityJob] 受付履歴ファイル更新時にエラー発生");
            error = true;
        } else {
            WriteLog(log, "[CPMMainCore::RemoveNoEntityJob] 受付履歴ファイルの更新完了");
        }
    }
    *historyError = error;
    *changed = true;
    history.Unlock();
}

// Returns 0 on success and also when the job is not listed, -1 for a printing job, 114 when the
// source cannot be deleted, 115 for a spool list error and 116 for a history error.
int CPMMainCore::DeleteJob(const std::string& fileName, int folderNo) {
    if (!m_pDebugLog) return 0;
    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob(%s,%d)]", fileName.c_str(), folderNo);
    waitForHold();
    m_bDeleting = true;
    int result = 0;
    CPMOrderList list;
    core::openSpoolList(list, m_pDebugLog);
    list.Lock();
    PMOrderRecord* r = nullptr;
    if (!list.Open()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob] ファイルオープン時にエラー発生。");
        result = 115;
    } else if (!(r = list.FindData(fileName, folderNo))) {
        WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob] 指定のジョブは存在しません。");
    } else if (core::isPrintingState(r->Status)) {
        WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob] [印刷中]のジョブは削除できません。");
        result = -1;
    } else {
        const std::string path = GetSetting()->GetFolderFilePath(r->FolderNo, r->Fname);
        WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob]削除対象ファイル : %s", path.c_str());
        bool existed = false;
        // The source goes before the record. Were the record removed first and the deletion then
        // failed, the next scan would find an unlisted file and take it in as a new job.
        const int error = core::deleteSourceFile(path, &existed);
        if (error) {
            WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob]ファイルの削除に失敗。: %d", error);
            result = 114;
        } else {
            if (!existed)
                WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob]ファイルの実体は存在しない。");
            // Copied before DeleteData, since slot release and history need the job's data and old
            // state afterwards.
            PMOrderRecord copy = *r;
            // FindData gave a pointer but DeleteData wants an index, so the record is looked up
            // again by its address.
            for (int i = 0; i < list.GetCount(); ++i)
                if (list.GetData(i) == r) list.DeleteData(i);
            if (!list.Save()) {
                WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob] 一覧ファイル更新時にエラー発生。");
                result = 115;
            } else {
                // Slot and history are touched only once the list is saved; after a failed save
                // the slot stays with the job.
                releaseSlotOf(copy);
                // A job that was already completed gets no deleted entry in the history.
                if (!core::hasState(copy.Status, ids::kPrintCompletion)) {
                    copy.Status = historyState(copy.Status);
                    copy.Deleted = 0;
                    CPMOrderList history;
                    core::openHistoryList(history, m_pDebugLog);
                    history.Lock();
                    if (!history.Open()) {
                        WriteLog(
                            m_pDebugLog,
                            "[CPMMainCore::DeleteJob] 受付履歴ファイルオープン時にエラー発生。");
                        result = 116;
                    } else {
                        history.AddData(copy);
                        if (!history.Save()) {
                            WriteLog(
                                m_pDebugLog,
                                "[CPMMainCore::DeleteJob] 受付履歴ファイル更新時にエラー発生。");
                            result = 116;
                        }
                    }
                    history.Unlock();
                }
            }
        }
    }
    list.Unlock();
    m_bDeleting = false;
    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteJob] End. return %d", result);
    return result;
}

// Only queues the path. DeleteListJob and CheckDeleteHistory work through the queue, and neither
// empties it; ClearDeleteList does.
void CPMMainCore::SetDeleteJob(const std::string& path) {
    DeleteRequest request;
    request.path = NormalizeFolderPath(path);
    m_arDeleteRequest.push_back(request);
    WriteLog(m_pDebugLog, "[CPMMainCore::SetDeleteJob] %s", request.path.c_str());
}

void CPMMainCore::ClearDeleteList() {
    m_arDeleteRequest.clear();
}

// Goes through the spool records and serves those that a queued path names. Jobs not printing are
// deleted at once; printing ones are marked as cancelling and handed to the manager. Requests
// without a record are left for CheckDeleteHistory.
int CPMMainCore::DeleteListJob() {
    if (!m_pDebugLog) return 0;
    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob]");
    waitForHold();
    m_bDeleting = true;
    int result = 0;
    CPMOrderList list, history;
    core::openSpoolList(list, m_pDebugLog);
    core::openHistoryList(history, m_pDebugLog);
    list.Lock();
    // Both locks are held for the whole loop, as each record may change both lists.
    history.Lock();
    if (!list.Open()) {
        WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] ファイルオープン時にエラー発生。");
        result = 115;
    } else if (!history.Open()) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::DeleteListJob] 受付履歴ファイルオープン時にエラー発生。");
        result = 116;
    } else {
        const std::string cancelling = core::stateText(ids::kCancelling);
        const std::string deleted = core::stateText(ids::kDeleted);
        for (int i = 0; i < list.GetCount(); ++i) {
            PMOrderRecord* r = list.GetData(i);
            if (!r || r->Deleted) continue;
            const std::string path = GetSetting()->GetFolderFilePath(r->FolderNo, r->Fname);
            const auto request =
                std::find_if(m_arDeleteRequest.begin(), m_arDeleteRequest.end(),
                             [&](const DeleteRequest& q) { return samePathNoCase(q.path, path); });
            if (request == m_arDeleteRequest.end()) continue;
            // Only files of a print folder are ever deleted on an outside request.
            if (!insideEnabledFolder(path)) {
                WriteLog(m_pDebugLog,
                         "[CPMMainCore::DeleteListJob] 印刷フォルダ外のため削除しない : %s",
                         path.c_str());
                continue;
            }
            WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob]削除対象ファイル : %s",
                     path.c_str());
            const bool printing = core::isPrintingState(r->Status);
            if (!printing) {
                bool existed = false;
                if (const int error = core::deleteSourceFile(path, &existed)) {
                    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob]ファイルの削除に失敗。: %d",
                             error);
                    // One file that cannot be deleted does not stop the rest; its record stays in
                    // the list. A failed save further down replaces this code by 115 or 116.
                    result = 114;
                    continue;
                }
                if (!existed)
                    WriteLog(m_pDebugLog,
                             "[CPMMainCore::DeleteListJob]ファイルの実体は存在しない。");
            }
            PMOrderRecord copy = *r;
            if (!printing) list.DeleteData(i);
            int slot = -1;
            for (int k = 0; k < kJobCount && slot < 0; ++k)
                if (m_arJob[size_t(k)].Fname == r->Fname &&
                    m_arJob[size_t(k)].FolderNo == r->FolderNo)
                    slot = k;
            if (printing && slot >= 0) {
                WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] wJobID = %d ,FILE Name: %s",
                         slot, path.c_str());
                {
                    // Job state, record state and printer entries change under one lock, so others
                    // who take it do not see a half-cancelled job.
                    qel::LockGuard lock(SpoolAreaLock());
                    m_arJob[size_t(slot)].Status = cancelling;
                    r->Status = cancelling;
                    if (SpoolSlot* s = m_pSpoolArea->GetSlot(slot)) {
                        for (SlotPrinterEntry& e : s->entries) {
                            // An entry without a printer has nothing to cancel and is deleted
                            // straight away. So is one whose own state is not printing; only the
                            // entries in print go to the manager.
                            if (e.printerId == kNoPrinterId) {
                                e.status = deleted;
                                continue;
                            }
                            WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] Sts = %s , %s",
                                     r->Status.c_str(), e.status.c_str());
                            if (!core::isPrintingState(e.status)) {
                                e.status = deleted;
                            } else {
                                e.status = cancelling;
                                m_pManager->CancelPrintJob(slot, e.printerId);
                            }
                        }
                    }
                }
                if (IsOrderFile(r->Fname)) {
                    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] SetPrintNum(%d , %s)",
                             r->PrintedCount, cancelling.c_str());
                    // The order file gets the count printed so far together with the cancelling
                    // state.
                    writeOrderResult(*r, r->PrintedCount, cancelling, 0);
                }
                // A job being cancelled keeps its source, record and slot here, and gets no
                // history entry yet.
                continue;
            }
            if (!printing && slot >= 0) {
                {
                    qel::LockGuard lock(SpoolAreaLock());
                    m_pSpoolArea->ReleaseSlot(uint16_t(slot));
                }
                WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] ClearRecord( %s )",
                         path.c_str());
                CPMOrderList::ClearRecord(&m_arJob[size_t(slot)]);
            }
            if (!printing && !core::hasState(copy.Status, ids::kPrintCompletion)) {
                copy.Status = historyState(copy.Status);
                copy.Deleted = 0;
                history.AddData(copy);
            }
        }
        // The spool list is saved first, and the history only if that worked, so a job still in
        // the saved list is not entered in the history as deleted.
        if (!list.Save()) {
            WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] 一覧ファイル更新時にエラー発生。");
            result = 115;
        } else if (!history.Save()) {
            WriteLog(m_pDebugLog,
                     "[CPMMainCore::DeleteListJob] 受付履歴ファイル更新時にエラー発生。");
            result = 116;
        }
    }
    history.Unlock();
    list.Unlock();
    if (m_pManager) {
        // Starts the cancellations collected above and waits for their end. Both lists are
        // unlocked by now, so the folder scan can go on meanwhile, while m_bDeleting stays set
        // until the wait is over.
        m_pManager->CancelJobExec();
        while (!m_pManager->IsCancelJobEnd()) PumpOneAndSleep();
    }
    m_bDeleting = false;
    WriteLog(m_pDebugLog, "[CPMMainCore::DeleteListJob] End. return %d", result);
    return result;
}

// Settles the queued requests against the history and stores in each a printed count and the done
// mark. Those that match no record stay undone and are logged.
void CPMMainCore::CheckDeleteHistory() {
    CPMOrderList history;
    core::openHistoryList(history, m_pDebugLog);
    history.Lock();
    if (!history.Open()) {
        WriteLog(m_pDebugLog,
                 "[CPMMainCore::DeleteListJob] 受付履歴ファイルオープン時にエラー発生。");
        history.Unlock();
        return;
    }
    // Runs from the last record to the first. The first match sets done, so with several records
    // for one path the one nearest the end supplies the count.
    for (int i = history.GetCount() - 1; i >= 0; --i) {
        const PMOrderRecord* r = history.GetData(i);
        if (!r) continue;
        const std::string path = GetSetting()->GetFolderFilePath(r->FolderNo, r->Fname);
        // There is no break after a match, so the same path queued twice is settled for both
        // requests by one record.
        for (DeleteRequest& q : m_arDeleteRequest) {
            if (q.done || !samePathNoCase(q.path, path)) continue;
            // A request is served only for a file of a print folder that the history names.
            if (fileExists(q.path) && insideEnabledFolder(q.path)) {
                bool existed = false;
                core::deleteSourceFile(q.path, &existed);
                q.printedCount = 0;
            } else {
                // The file is gone or lies outside the enabled folders: nothing is deleted, and
                // the request reports the count held in the history.
                q.printedCount = r->PrintedCount;
            }
            q.done = 1;
        }
    }
    for (const DeleteRequest& q : m_arDeleteRequest)
        if (!q.done)
            WriteLog(m_pDebugLog, "[CPMMainCore::CheckDeleteHistory] 受付履歴にない削除要求 : %s",
                     q.path.c_str());
    history.Unlock();
}

}  // namespace pressdeck
