// The link log: one text file a day in the log folder, one line per message, serialised across
// processes by the "DegugLog" lock event.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "krv_internal.h"
#include "qel/base/files.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"

namespace qel::krv {
namespace {

constexpr DWORD kLogLockWaitMs = 1000;

bool passes(int logLevel, int level) {
    if (logLevel == 0) return false;
    if (logLevel == 1) return level == kLevelWarning;
    if (logLevel == 2) return level == kLevelError || level == kLevelWarning;
    return true;
}

}  // namespace

std::string logFolder() {
    KrvLibrary& l = lib();
    std::lock_guard lock(l.folderMutex);
    return l.logFolder;
}

void logv(int level, int id, const char* fmt, va_list args) {
    if (!passes(lib().logLevel, level)) return;
    char text[128];
    std::vsnprintf(text, sizeof text, fmt, args);
    DebugMessage(level, id, text);
}

void logLine(int level, int id, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logv(level, id, fmt, args);
    va_end(args);
}

void trace(int id, const char* fmt, ...) {
    if (lib().logLevel < 1) return;
    va_list args;
    va_start(args, fmt);
    logv(kLevelTrace, id, fmt, args);
    va_end(args);
}

void initWarning(int id, const char* fmt, ...) {
    if (lib().logLevel <= 1) return;
    va_list args;
    va_start(args, fmt);
    logv(kLevelWarning, id, fmt, args);
    va_end(args);
}

}  // namespace qel::krv

using namespace qel::krv;

int KRV_SetDebugMode(int level, const char* folder) {
    KrvLibrary& l = lib();
    l.logLevel = level;
    std::lock_guard lock(l.folderMutex);
    std::snprintf(l.logFolder, sizeof l.logFolder, "%s", folder ? folder : "C:\\");
    return 0;
}

void DebugMessage(int level, int ID, const char* text) {
    KrvLibrary& l = lib();
    if (!passes(l.logLevel, level)) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    const char* tag = level == kLevelError     ? "[Error  :ID=%02d] "
                      : level == kLevelWarning ? "[Warning:ID=%02d] "
                                               : "[Logging:ID=%02d] ";
    char line[300];
    int n = std::snprintf(line, sizeof line, tag, ID);
    if (n < 0) return;
    std::snprintf(line + n, sizeof line - size_t(n), "%02d/%02d/%02d %02d:%02d:%02d.%03hu:%s\r\n",
                  t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                  text ? text : "");
    // Taken away by the library detaching at exit, maybe while this worker still logs.
    HANDLE lock = std::atomic_ref<HANDLE>(l.logLock).load();
    if (!lock || !sys().waitLock(lock, kLogLockWaitMs)) return;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "KRV_LOG_%02d%02d.TXT", t.wMonth, t.wDay);
    // The folder as the callers give it ("C:\Log" lies under the station root).
    qel::appendToFile(qel::nativePath(logFolder()) / fileName, line);
    sys().setLock(lock);
}
