/*
 * Gathers the run's text in one growing string; both appending functions check their pointer
 * first, so a refused call leaves the text unchanged.
 */
#include "qorotool/qoro_log.h"

#include <cstdarg>
#include <cstdio>

#include "qoro_format_text.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroLog::~CQoroLog() = default;

void CQoroLog::Write(const char* text) {
    if (!text) QORO_THROW(kQoroErrNullArgument);
    m_text += text;
}

void CQoroLog::Printf(const char* format, ...) {
    if (!format) QORO_THROW(kQoroErrNullArgument);
    va_list args;
    va_start(args, format);
    m_text += QoroFormatText(format, args);
    va_end(args);
}

}  // namespace qoro
