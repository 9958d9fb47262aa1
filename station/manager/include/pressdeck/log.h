// Daily text logs of the print manager.
//
// A line is "YYYY-MM-DD HH:MM:SS message" on the station clock's local time. The file of a log
// carries the date in its name ("pmapplog.txt" writes pmapplog20091214.txt) and changes at the
// first line of each new day; files of the same pattern whose name ends in a date older than the
// retention are deleted when the log is opened and at each change of day. The file is opened and
// closed around every line. One process-wide lock, LogLock, serialises every line of every log
// so that lines from several threads never interleave.
//
// A log that is off (UseLog 0) or was never opened writes nothing and reports success. A failed
// write loses the line, keeps the system's error text and reports 0; the next line tries again.
#pragma once

#include <cstdint>
#include <string>

#include "qel/base/types.h"
#include "qel/sync/sync.h"

namespace pressdeck {

// The lock around every log line of the process (innermost of the print manager's locks).
CRITICAL_SECTION* LogLock();

class LogFileBase {
  public:
    virtual ~LogFileBase() = default;
    // Called under LogLock before every line.
    virtual void BeforeWrite() {}

    const std::string& lastError() const { return m_lastError; }
    const std::string& currentPath() const { return m_path; }
    bool enabled() const { return m_enabled; }

  protected:
    friend BOOL WriteLogLine(LogFileBase* log, const std::string& message);
    std::string m_lastError;
    std::string m_path;
    bool m_enabled = false;
};

class DailyLogFile : public LogFileBase {
  public:
    // 1, or 0 when the log's folder cannot be created (the log stays on; its writes then fail).
    BOOL OpenDailyLog(BOOL enable, int retentionDays, const std::string& path);
    void BeforeWrite() override;

    const std::string& date() const { return m_date; }

  private:
    int m_days = 0;
    std::string m_folder;   // with trailing "/"
    std::string m_base;     // "pmapplog"
    std::string m_ext;      // ".txt"
    std::string m_pattern;  // "pmapplog*.txt"
    std::string m_date;     // "YYYYMMDD"
};

// Writes one printf-formatted line. 1 when written or the log is off; 0 on a file error.
BOOL WriteLog(LogFileBase* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
BOOL WriteLogLine(LogFileBase* log, const std::string& message);

// Creates every missing folder of a file path (the last piece is the file). 0 for an empty path
// or when a folder cannot be made.
BOOL CreateFolderPath(const std::string& filePath);

// Deletes the files of folder matching pattern whose base name ends in 8 digits read as a date
// (YYYYMMDD, at 00:00) before limitMs (local wall time, ms since 1970 as if UTC). Read-only files
// are made writable first. 0 when the folder does not exist.
BOOL PurgeOldLogs(const std::string& folder, const std::string& pattern, int64_t limitMs);

// Every line of every log is also written to standard error while this is on, also the lines of
// a log whose files are off (the headless program turns it on so that a service's journal holds
// the log).
void SetLogEcho(bool on);

// The station clock's local time as ms since 1970 of a clock that runs on local time.
int64_t LocalWallMs();
// "%Y%m%d" of such a time.
std::string DateText(int64_t localMs);

}  // namespace pressdeck
