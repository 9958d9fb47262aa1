#include "correct/eye_log.h"

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>

namespace irisweep {
namespace {

// The C locale, made once for the process; null when it cannot be had (then the thread's own
// locale formats, which is the C locale unless the program changed it).
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

void LoggedStep::Write(const char* phase) const {
    if (!log_.On()) return;
    char line[EyeLog::kLineSize];
    const char* prefix =
        level_ == Level::kMain ? "\tAutoCorrect Main Function::" : "\t\tCore Function::";
    const int n = std::snprintf(line, sizeof(line), "%s%s %s() \n", prefix, phase, name_);
    if (n < 0 || n >= EyeLog::kLineSize) return;
    log_.Text(line, n + 1);
}

void EyeLog::Format(const char* format, ...) const {
    if (!callback_) return;
    char line[kLineSize];
    const locale_t c = CLocale();
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (c) uselocale(previous);
    callback_(line, kLineSize, context_);
}

}  // namespace irisweep
