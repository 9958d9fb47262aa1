// The job list files: the spool list "SpoolInfo.txt" and the receive history "Printhistory.txt"
// in the program's Info folder, one CSV record per job.
//
// File format. Every record line is followed by one empty line; lines end with CR LF. A record
// has 15 fields:
//   file name, folder number, printer name, print size, sheets ordered, sheets printed,
//   receiving time, print start time, print end time, printer name again, folder paper size,
//   folder resize flag, folder colour type, printer number (-1 none), status
// Times are "YYYY/MM/DD hh:mm:ss" (local). A text field that holds a comma, a double quote, a
// line break or surrounding blanks is written in double quotes with inner quotes doubled (a line
// break stays inside the quotes); every other field is written as it is, so ordinary records
// read the same as in lists written before quoting existed. On reading, an unquoted last field
// is the rest of the line (commas included), as the old unquoted form had it.
//
// Locking. Every user of a list constructs a CPMOrderList for one operation: Initialize, Lock,
// Open, record operations, Save when something changed, Unlock. The list's named mutex is held
// from before Open to after Save by every thread and process. A Lock that fails is reported (in
// the list's log and by its result) and the list then refuses Open and Save, so that nothing is
// read or written unguarded.
//
// Saving replaces the list atomically: the records are written to "<list>tmp" in the same
// folder, flushed to disk, and renamed over the list; a crash at any point leaves either the old
// or the new list whole. Every step's result is checked; a failure leaves the old list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pressdeck/file_lock.h"
#include "pressdeck/settings.h"
#include "qel/base/types.h"
#include "qel/clock/clock.h"

namespace pressdeck {

class LogFileBase;

// Names of the two lists.
inline constexpr const char* kSpoolListFile = "SpoolInfo.txt";
inline constexpr const char* kHistoryListFile = "Printhistory.txt";
inline constexpr const char* kSpoolListMutex = "PRESSDECK_MUTEX_SPOOLFILE";
inline constexpr const char* kHistoryListMutex = "PRESSDECK_MUTEX_PRINTHISTFILE";
inline constexpr const char* kSpoolRefreshMessage = "WM_PRESSDECK_SPOOL_REFRESH";
inline constexpr const char* kHistoryRefreshMessage = "WM_PRESSDECK_HISTORY_REFRESH";

struct PMOrderRecord {
    std::string Fname;         // file name in its print folder
    uint16_t FolderNo = 0;     // 1..10
    std::string PrinterName;   // model entry the job prints on
    std::string PrintSize;     // paper size name
    int32_t OrderCount = 0;    // sheets ordered
    int32_t PrintedCount = 0;  // sheets printed
    std::string ReceiveTime;
    std::string PrintStartTime;
    std::string PrintEndTime;
    std::string Status;           // state word (see strings.h), possibly "<state>;<Deleted>"
    uint8_t Deleted = 0;          // 1: left out at the next save
    PrintFolderSetting mspool;    // the folder's settings (taken at intake / at reading)
    uint16_t PrinterNo = 0xFFFF;  // 0xFFFF: none
    std::string JobType = "TYPE_PHOTO";
};

// A fresh record: empty texts, zero numbers, printer number 0xFFFF.
void InitOrderRecord(PMOrderRecord* record);

class CPMOrderList {
  public:
    CPMOrderList() = default;
    CPMOrderList(const CPMOrderList&) = delete;
    CPMOrderList& operator=(const CPMOrderList&) = delete;

    // Path, mutex name, refresh message name (null or "": none) and the log for the list's lines.
    void Initialize(const std::string& path, const std::string& mutexName,
                    const char* refreshMessage, LogFileBase* log);
    // Takes the list's named mutex, waiting without limit. FALSE (logged) when it cannot be
    // taken; the list then refuses Open and Save.
    BOOL Lock();
    void Unlock();

    // Replaces the records in memory by the file's; creates an empty file when there is none.
    bool Open();
    // Writes the records not marked deleted and broadcasts the refresh message.
    bool Save();

    int GetCount() const { return int(m_records.size()); }
    bool AddData(const PMOrderRecord& record);
    PMOrderRecord* GetData(int index);
    PMOrderRecord* FindData(const std::string& fileName, int folderNo);
    bool SetData(const std::string& fileName, int folderNo, const PMOrderRecord& record);
    bool DeleteData(int index);

    // Empties the texts, zeroes the folder number, counts, CheckEnable, ColorType and
    // EnableResize, clears the deleted mark and sets the printer number to none; the folder's
    // PrinterPrintMode, UsePrinterID values and printer names stay.
    static void ClearRecord(PMOrderRecord* record);

    // Tests only: called after the work file is complete and before it replaces the list.
    static void SetBeforeReplaceHook(std::function<void()> hook);

  private:
    std::vector<PMOrderRecord> m_records;
    std::string m_path;
    std::string m_mutexName;
    NamedMutexLock m_mutex;
    bool m_lockFailed = false;
    UINT m_refreshMessage = 0;
    LogFileBase* m_log = nullptr;
};

// "YYYY/MM/DD hh:mm:ss".
std::string FormatDateTime(const SYSTEMTIME& t);
// The fields of a text of at least 19 characters; the zero date-time (all fields 0) otherwise.
SYSTEMTIME ParseDateTime(const std::string& text);
// The station clock's local time in the list format.
std::string GetCurrentTimeText();

// One record as a line (without line end), and a line back into a record (false when the line
// has fewer than 15 fields). Exposed for the tests and for readers of the lists.
std::string FormatOrderLine(const PMOrderRecord& record);
// Splits the content of a list file into its records' fields (15 each; lines with fewer are
// left out), handling quoted fields across line breaks.
std::vector<std::vector<std::string>> SplitOrderFile(const std::string& content);

}  // namespace pressdeck
