/*
 * Sends each log line to the installed sink, or to stderr while none is set.
 */
#include "qel/ui/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qel::ui {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

}  // namespace

LogSink setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    LogSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

void logLine(std::string_view line) {
    LogSink s;
    {
        std::lock_guard lock(sinkMutex());
        // Copied under the lock but called after its release, so a sink may itself call logLine or
        // setLogSink without deadlock.
        s = sink();
    }
    if (s) {
        s(line);
        return;
    }
    std::string text = "qel ui: ";
    text.append(line);
    text.push_back('\n');
    std::fputs(text.c_str(), stderr);
}

}  // namespace qel::ui
