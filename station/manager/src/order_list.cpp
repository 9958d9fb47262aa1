/*
 * Keeps a list of print orders in a comma-separated text file and, while being worked on, in
 * m_records. After Initialize, a caller takes Lock, reloads with Open, edits the records in
 * memory, stores them with Save and calls Unlock. Open and Save refuse to run after a failed Lock.
 * Save writes a complete work file and renames it over the list, so a reader sees the old or the
 * new list but no half-written one. Deleting only marks a record, and Save leaves marked records
 * out.
 */
#include "pressdeck/order_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pressdeck/file_lock.h"
#include "pressdeck/log.h"
#include "qel/base/strings.h"
#include "qel/messages/messages.h"

namespace pressdeck {

namespace {

// The writer's field array, the splitter and the indexes 0 to 14 in Open all depend on this count
// and must change together.
constexpr int kFieldCount = 15;

// One hook serves every list in the process.
std::function<void()>& beforeReplaceHook() {
    static std::function<void()> hook;
    return hook;
}

bool needsQuotes(const std::string& s) {
    if (s.empty()) return false;
    if (s.find_first_of(",\"\r\n") != std::string::npos) return true;
    // Blanks at either end need quotes because SplitOrderFile trims unquoted fields.
    return s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t';
}

// Quotes inside the text are doubled: a"b,c becomes "a""b,c".
std::string quoted(const std::string& s) {
    if (!needsQuotes(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

int32_t toInt(const std::string& s) {
    // Text without a leading number gives 0, which for a folder number makes Open skip the record.
    return int32_t(std::strtol(s.c_str(), nullptr, 10));
}

// Writes all of data to fd; false on any failure.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so it is simply repeated.
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept only part of the data; the loop goes on from there.
        done += size_t(n);
    }
    return true;
}

// A rename is durable only once the folder entry itself reaches the disk, so the folder is synced,
// not the file. A bare file name means the current folder.
bool syncFolder(const std::string& file) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

void InitOrderRecord(PMOrderRecord* r) {
    *r = PMOrderRecord{};
    // Leaves the type empty whatever default the record gives it.
    r->JobType.clear();
}

void CPMOrderList::ClearRecord(PMOrderRecord* r) {
    r->Fname.clear();
    r->FolderNo = 0;
    r->PrinterName.clear();
    r->PrintSize.clear();
    r->OrderCount = 0;
    r->PrintedCount = 0;
    r->ReceiveTime.clear();
    r->PrintStartTime.clear();
    r->PrintEndTime.clear();
    r->Status.clear();
    r->Deleted = 0;
    r->mspool.CheckEnable = 0;
    r->mspool.Folder.clear();
    r->mspool.ColorType = 0;
    r->mspool.EnableResize = 0;
    r->mspool.CurrentPaperSize.clear();
    r->mspool.CurrentPrinter.clear();
    // FormatOrderLine writes this value as -1, and the cast in Open turns -1 back into 0xFFFF.
    r->PrinterNo = 0xFFFF;
    r->JobType.clear();
}

// Save calls the hook after the work file is complete and before it replaces the list; an empty
// function turns it off.
void CPMOrderList::SetBeforeReplaceHook(std::function<void()> hook) {
    beforeReplaceHook() = std::move(hook);
}

void CPMOrderList::Initialize(const std::string& path, const std::string& mutexName,
                              const char* refreshMessage, LogFileBase* log) {
    m_path = path;
    m_mutexName = mutexName;
    m_log = log;
    // With no message name the identifier is 0, and Save then announces nothing.
    m_refreshMessage =
        (refreshMessage && *refreshMessage) ? RegisterWindowMessage(refreshMessage) : 0;
}

BOOL CPMOrderList::Lock() {
    // The outcome is kept because Open and Save test it later.
    m_lockFailed = !m_mutex.Lock(m_mutexName);
    if (m_lockFailed)
        WriteLog(m_log, "[CPMOrderList::Lock] ミューテックス取得失敗。 %s", m_mutexName.c_str());
    return m_lockFailed ? FALSE : TRUE;
}

void CPMOrderList::Unlock() {
    m_mutex.Unlock();
}

// The order must match the indexes in Open. An order without times or printer number reads
// a.jpg,2,P1,L,3,0,,,,P1,L,0,1,-1,done, where the four commas in a row enclose three empty times.
std::string FormatOrderLine(const PMOrderRecord& r) {
    const std::string fields[kFieldCount] = {
        quoted(r.Fname),
        std::to_string(unsigned(r.FolderNo)),
        quoted(r.PrinterName),
        quoted(r.PrintSize),
        std::to_string(r.OrderCount),
        std::to_string(r.PrintedCount),
        quoted(r.ReceiveTime),
        quoted(r.PrintStartTime),
        quoted(r.PrintEndTime),
        quoted(r.mspool.CurrentPrinter),
        quoted(r.mspool.CurrentPaperSize),
        std::to_string(r.mspool.EnableResize),
        std::to_string(r.mspool.ColorType),
        std::to_string(r.PrinterNo == 0xFFFF ? -1 : int(r.PrinterNo)),
        quoted(r.Status)};
    std::string line;
    for (int i = 0; i < kFieldCount; ++i) {
        if (i) line += ',';
        line += fields[i];
    }
    return line;
}

// Reads records of kFieldCount fields and drops any line that ends with fewer, which also skips
// blank lines. A quoted field may contain commas and line breaks, so the text cannot be cut into
// lines first.
std::vector<std::vector<std::string>> SplitOrderFile(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    size_t i = 0;
    const size_t n = text.size();
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
    while (i < n) {
        std::vector<std::string> fields;
        bool complete = false;
        for (;;) {
            // The last field runs to the end of the line, so an unquoted comma in the status stays
            // part of it.
            const bool last = fields.size() == kFieldCount - 1;
            size_t k = i;
            while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
            std::string field;
            if (k < n && text[k] == '"') {
                ++k;
                while (k < n) {
                    if (text[k] == '"') {
                        // Two quotes in a row stand for one; a single quote closes the field.
                        if (k + 1 < n && text[k + 1] == '"') {
                            field += '"';
                            k += 2;
                            continue;
                        }
                        ++k;
                        break;
                    }
                    field += text[k++];
                }
                // Anything between the closing quote and the separator is dropped.
                while (!atLineEnd(k) && (last || text[k] != ',')) ++k;
            } else {
                const size_t start = k;
                while (!atLineEnd(k) && (last || text[k] != ',')) ++k;
                // Only unquoted text is trimmed; blanks inside quotes are kept.
                field = std::string(qel::trimmed(std::string_view(text).substr(start, k - start)));
            }
            fields.push_back(std::move(field));
            if (last) {
                complete = true;
                i = k;
                break;
            }
            if (k < n && text[k] == ',') {
                i = k + 1;
                continue;
            }
            // This also happens on a blank line, which gives one empty field.
            i = k;  // the line ended early
            break;
        }
        // Skip to the start of the next line.
        while (i < n && text[i] != '\n') ++i;
        if (i < n) ++i;
        // Trailing text was skipped above, so the next record starts on a fresh line whether this
        // one is kept or not.
        if (complete) records.push_back(std::move(fields));
    }
    return records;
}

bool CPMOrderList::Open() {
    // Cleared before anything can fail, so a failed Open leaves an empty list and no stale
    // records.
    m_records.clear();
    if (m_lockFailed) {
        WriteLog(m_log, "[CPMOrderList::Open] ロックされていないため読込中止。 %s", m_path.c_str());
        return false;
    }
    // O_CREAT makes a missing file an empty list instead of an error.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
        WriteLog(m_log,
                 "[CPMOrderList::Open] 読込先オープン時にエラー。m_cause : %d  GetLastError : %d",
                 errno, errno);
        return false;
    }
    std::string content;
    char buf[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            WriteLog(
                m_log,
                "[CPMOrderList::Open] 読込先更新時にファイル例外。 m_cause : %d  GetLastError : %d",
                errno, errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        content.append(buf, size_t(got));
    }
    ::close(fd);

    const CPMSetting* setting = GetSetting();
    for (const auto& f : SplitOrderFile(content)) {
        PMOrderRecord r;
        r.Fname = f[0];
        r.FolderNo = uint16_t(toInt(f[1]));
        // Must come before the settings lookup below, which uses FolderNo - 1 as an index.
        if (r.FolderNo < 1 || r.FolderNo > kFolderCount) continue;
        r.PrinterName = f[2];
        r.PrintSize = f[3];
        r.OrderCount = toInt(f[4]);
        r.PrintedCount = toInt(f[5]);
        r.ReceiveTime = f[6];
        r.PrintStartTime = f[7];
        r.PrintEndTime = f[8];
        r.mspool.CurrentPrinter = f[9];
        r.mspool.CurrentPaperSize = f[10];
        r.mspool.EnableResize = uint16_t(toInt(f[11]));
        r.mspool.ColorType = uint16_t(toInt(f[12]));
        r.PrinterNo = uint16_t(toInt(f[13]));
        r.Status = f[14];
        // The folder's present settings replace all the spool values just read; those from the
        // file remain only when there are no settings.
        if (setting) r.mspool = setting->folders[r.FolderNo - 1];
        // The type and the deletion mark are not stored in the file, so each loaded record gets
        // fixed values.
        r.JobType = "TYPE_PHOTO";
        r.Deleted = 0;
        m_records.push_back(std::move(r));
    }
    return true;
}

bool CPMOrderList::Save() {
    if (m_lockFailed) {
        WriteLog(m_log, "[CPMOrderList::Save] ロックされていないため書込中止。 %s", m_path.c_str());
        return false;
    }
    // The work file lies beside the list, as orders.txttmp for orders.txt, because rename is
    // atomic only within one file system.
    const std::string work = m_path + "tmp";
    std::string content;
    for (PMOrderRecord& r : m_records) {
        if (r.Deleted == 1) continue;
        // The file's current-printer field always repeats PrinterName; the record in memory is
        // changed as well.
        r.mspool.CurrentPrinter = r.PrinterName;
        content += FormatOrderLine(r);
        // The second line break leaves a blank line between records, which the splitter ignores.
        content += "\r\n\r\n";
        WriteLog(m_log, "[CPMOrderList::Save] %s, %d, %s", r.Fname.c_str(), int(r.FolderNo),
                 r.PrinterName.c_str());
    }
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        WriteLog(m_log,
                 "[CPMOrderList::Save] 書込先オープン時にエラー。m_cause : %d  GetLastError : %d",
                 errno, errno);
        return false;
    }
    // The data must be on disk before the rename, or a power cut could leave the list's name on an
    // incomplete file.
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    const int err = errno;
    // Closing can report a delayed write error, so it counts as part of writing.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        WriteLog(
            m_log,
            "[CPMOrderList::Save] 書込先更新時にファイル例外。 m_cause : %d  GetLastError : %d",
            written ? errno : err, written ? errno : err);
        ::unlink(work.c_str());
        return false;
    }
    // At this point the old list is still in place and the new one is complete beside it.
    if (beforeReplaceHook()) beforeReplaceHook()();
    // A read-only list (made so by hand) is replaced all the same, as its attributes were
    // cleared before.
    if (::rename(work.c_str(), m_path.c_str()) != 0) {
        WriteLog(
            m_log,
            "[CPMOrderList::Save] 書込先更新時にファイル例外。 m_cause : %d  GetLastError : %d",
            errno, errno);
        ::unlink(work.c_str());
        return false;
    }
    // The new list is already in place, so the result of this sync does not change the outcome of
    // Save.
    syncFolder(m_path);
    // Posted after the rename, so a receiver that reloads at once finds the new list.
    if (m_refreshMessage) PostMessage(HWND_BROADCAST, m_refreshMessage, 0, 0);
    return true;
}

bool CPMOrderList::AddData(const PMOrderRecord& record) {
    // Copying a record can run out of memory; the caller then gets false and the list stays as it
    // was.
    try {
        m_records.push_back(record);
    } catch (const std::exception& e) {
        WriteLog(m_log, "[CPMOrderList::AddData] レコード追加時に例外 : %s", e.what());
        return false;
    }
    return true;
}

// The pointer leads into m_records, so it must not be kept across AddData or Open, which may move
// or discard the records. Records marked deleted still count and are still returned.
PMOrderRecord* CPMOrderList::GetData(int index) {
    return (index >= 0 && index < GetCount()) ? &m_records[size_t(index)] : nullptr;
}

// The file name is compared without regard to case, and the first match wins, including one marked
// deleted.
PMOrderRecord* CPMOrderList::FindData(const std::string& fileName, int folderNo) {
    for (PMOrderRecord& r : m_records)
        if (r.FolderNo == folderNo && qel::equalsNoCase(r.Fname, fileName)) return &r;
    return nullptr;
}

// Replaces the whole record, including its name, folder and deletion mark, so a later search must
// use the new values.
bool CPMOrderList::SetData(const std::string& fileName, int folderNo, const PMOrderRecord& record) {
    PMOrderRecord* r = FindData(fileName, folderNo);
    if (!r) return false;
    *r = record;
    return true;
}

// Only marks the record, so the indexes of the others stay valid while a caller loops over them.
// The entry leaves the file at the next Save.
bool CPMOrderList::DeleteData(int index) {
    PMOrderRecord* r = GetData(index);
    if (!r) return false;
    r->Deleted = 1;
    return true;
}

// Gives 19 characters for a four-digit year, the fixed layout that ParseDateTime reads back.
std::string FormatDateTime(const SYSTEMTIME& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

// Takes the numbers from fixed positions and does not check the separators: in 2024/05/06 07:08:09
// the month is at 5 and the seconds at 17. Text shorter than 19 characters, such as an empty time,
// gives all zeros.
SYSTEMTIME ParseDateTime(const std::string& text) {
    SYSTEMTIME t{};
    if (text.size() < 19) return t;
    auto num = [&](size_t at, size_t len) { return WORD(std::atoi(text.substr(at, len).c_str())); };
    t.wYear = num(0, 4);
    t.wMonth = num(5, 2);
    t.wDay = num(8, 2);
    t.wHour = num(11, 2);
    t.wMinute = num(14, 2);
    t.wSecond = num(17, 2);
    return t;
}

std::string GetCurrentTimeText() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return FormatDateTime(t);
}

}  // namespace pressdeck
