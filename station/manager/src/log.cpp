/*
 * Writes time-stamped lines to log files that carry the date in their names, and deletes old ones
 * by that date. OpenDailyLog derives the names; WriteLog formats a message and passes it to
 * WriteLogLine, which lets the log switch to a new day's file through BeforeWrite and then
 * appends. One lock shared by all logs covers that switch and the append. Lines can also be echoed
 * to standard error, even for a log whose file is disabled. Times are milliseconds already shifted
 * to local time.
 */
#include "pressdeck/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "qel/base/files.h"
#include "qel/base/find.h"
#include "qel/clock/clock.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {
// Atomic because the writers test it before they take the log lock.
std::atomic<bool> g_echo{false};
}

void SetLogEcho(bool on) {
    g_echo.store(on);
}

CRITICAL_SECTION* LogLock() {
    // Created on first use, so it is ready even for code that logs during static initialisation.
    static qel::CriticalSection lock;
    return lock.get();
}

int64_t LocalWallMs() {
    const int64_t utc = qel::Clock::wallNow();
    // The offset is looked up for this very instant, so daylight saving is respected.
    return utc + int64_t(qel::Clock::utcOffsetSecondsAt(utc)) * 1000;
}

namespace {

SYSTEMTIME split(int64_t localMs) {
    // The offset is 0 because the value is local already; a real offset would shift it twice.
    return qel::toSystemTime(localMs, 0);
}

std::string stampText(int64_t localMs) {
    const SYSTEMTIME t = split(localMs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

constexpr int64_t kDayMs = 86400000;

// The local midnight (as ms of a clock on local time) of YYYYMMDD, or -1.
int64_t midnightOf(const std::string& digits) {
    // The caller passes exactly eight digits, so stoi cannot throw here.
    const int y = std::stoi(digits.substr(0, 4));
    const int m = std::stoi(digits.substr(4, 2));
    const int d = std::stoi(digits.substr(6, 2));
    if (m < 1 || m > 12 || d < 1 || d > 31) return -1;
    // Days from civil (proleptic Gregorian).
    const int yy = y - (m <= 2);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = unsigned(yy - era * 400);
    // Months are counted from March, which puts the leap day at the end of the year and keeps it
    // out of the month formula.
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 19700101 the year counts as 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0 days.
    const int64_t days = int64_t(era) * 146097 + int64_t(doe) - 719468;
    return days * kDayMs;
}

}  // namespace

std::string DateText(int64_t localMs) {
    const SYSTEMTIME t = split(localMs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
    return buf;
}

BOOL CreateFolderPath(const std::string& filePath) {
    if (filePath.empty()) return FALSE;
    const fs::path folder = fs::path(filePath).parent_path();
    if (folder.empty()) return TRUE;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Tests the folder itself, because create_directories also reports false when the folder was
    // there already.
    return fs::is_directory(folder, ec) ? TRUE : FALSE;
}

BOOL PurgeOldLogs(const std::string& folder, const std::string& pattern, int64_t limitMs) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return FALSE;
    for (const qel::FileEntry& e : qel::listFiles(folder, pattern.empty() ? "*.*" : pattern)) {
        if (e.isDirectory()) continue;
        const std::string base = fs::path(e.name).stem().string();
        if (base.size() < 8) continue;
        // The date is the last eight characters of the name without its extension, as in
        // App20240131.txt; other names are left alone.
        const std::string digits = base.substr(base.size() - 8);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const int64_t day = midnightOf(digits);
        // A file's day counts from its midnight. At noon on 31 January with 30 days kept, the
        // limit is noon on 1 January, so the file of 1 January goes and that of 2 January stays.
        if (day < 0 || day >= limitMs) continue;
        const std::string path = (fs::path(folder) / e.name).string();
        // A read-only file could not be deleted otherwise.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
    return TRUE;
}

BOOL DailyLogFile::OpenDailyLog(BOOL enable, int retentionDays, const std::string& path) {
    m_enabled = enable != FALSE;
    if (!m_enabled) return TRUE;
    const int64_t now = LocalWallMs();
    const fs::path p(path);
    m_folder = p.parent_path().string();
    if (!m_folder.empty()) m_folder += '/';
    m_base = p.stem().string();
    m_ext = p.extension().string();
    m_date = DateText(now);
    // On 31 January 2024, logs/App.txt becomes logs/App20240131.txt; the purge pattern is
    // App*.txt.
    m_path = m_folder + m_base + m_date + m_ext;
    m_days = retentionDays;
    m_pattern = m_base + "*" + m_ext;
    PurgeOldLogs(m_folder, m_pattern, now - int64_t(m_days) * kDayMs);
    std::error_code ec;
    if (!fs::exists(m_path, ec)) {
        if (!CreateFolderPath(m_path)) return FALSE;
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
        if (fd >= 0) ::close(fd);
    }
    return TRUE;
}

void DailyLogFile::BeforeWrite() {
    const int64_t now = LocalWallMs();
    const std::string today = DateText(now);
    // Text of the form YYYYMMDD sorts by date. If the clock is set back, the later file stays in
    // use.
    if (m_date < today) {
        m_path = m_folder + m_base + today + m_ext;
        m_date = today;
        PurgeOldLogs(m_folder, m_pattern, now - int64_t(m_days) * kDayMs);
    }
}

BOOL WriteLogLine(LogFileBase* log, const std::string& message) {
    if (!log) return TRUE;
    const bool toFile = log->m_enabled && !log->m_path.empty();
    if (!toFile && !g_echo.load()) return TRUE;
    qel::LockGuard guard(LogLock());
    if (toFile) log->BeforeWrite();
    const std::string line = stampText(LocalWallMs()) + " " + message + "\n";
    if (g_echo.load()) std::fwrite(line.data(), 1, line.size(), stderr);
    if (!toFile) return TRUE;
    // Opened for each line, so a new day's file appears with its first line, and O_APPEND puts
    // every line at the current end.
    const int fd = ::open(log->m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) {
        log->m_lastError = std::strerror(errno);
        return FALSE;
    }
    const ssize_t n = ::write(fd, line.data(), line.size());
    const int writeErr = errno;
    if (n != ssize_t(line.size())) {
        // A short write sets no errno, so EIO stands in for it.
        log->m_lastError = std::strerror(n < 0 ? writeErr : EIO);
        ::close(fd);
        return FALSE;
    }
    if (::close(fd) != 0) {
        log->m_lastError = std::strerror(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WriteLog(LogFileBase* log, const char* format, ...) {
    if (!log || (!log->enabled() && !g_echo.load())) return TRUE;
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy; the
    // second needs the list unread.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    return WriteLogLine(log, message);
}

}  // namespace pressdeck
