/*
 * Formats log lines and appends them to a file that is opened anew for each one. Write and
 * WriteText take the process-wide lock, fill the shared line buffer and hand it to Append. The two
 * callbacks cast their context back to the log object and do nothing when it is null.
 */
#include "removal/red_eye_log.h"

#include <cstdarg>
#include <cstdio>

namespace irisweep {
namespace {

// One more than the longest line, for the terminating zero.
char g_line[kRedEyeLogLineChars + 1];

}  // namespace

std::recursive_mutex& RedEyeLock() {
    static std::recursive_mutex lock;
    return lock;
}

RedEyeLogFile::RedEyeLogFile(const char* path)
    : path_(path && *path ? path : kRedEyeDefaultLogPath) {}

void RedEyeLogFile::CheckSize() {
    std::FILE* file = std::fopen(path_.c_str(), "a");
    if (!file) return;
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const long size = end - std::ftell(file);
    std::fprintf(file, "IWRedEyeLog File Size:[%d]\n", int(size));
    std::fclose(file);
    // The size was measured before the size line above was added, so that line counts only at the
    // next check; a file exactly at the limit is kept.
    if (size <= kRedEyeLogSizeLimit) return;
    std::remove(path_.c_str());
    Append("=====================Log File Clear=====================\n");
}

void RedEyeLogFile::Write(const char* format, ...) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(g_line, sizeof(g_line), format, args);
    va_end(args);
    Append(g_line);
}

void RedEyeLogFile::WriteText(const char* text) {
    if (!text) return;
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    std::snprintf(g_line, sizeof(g_line), "%s", text);
    Append(g_line);
}

void RedEyeLogFile::Append(const char* text) {
    std::FILE* file = std::fopen(path_.c_str(), "a");
    if (!file) return;
    std::fputs(text, file);
    std::fclose(file);
}

void LogTextCallback(const char* text, std::int32_t, void* log) {
    if (log) static_cast<RedEyeLogFile*>(log)->WriteText(text);
}

void LogProgressCallback(std::int32_t step, std::int32_t total, void* log) {
    if (log) static_cast<RedEyeLogFile*>(log)->Write("step %d/%d complete!\n", step, total);
}

}  // namespace irisweep
