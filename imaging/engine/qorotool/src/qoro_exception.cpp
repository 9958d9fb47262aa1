/*
 * Builds the engine's exceptions and throws them through functions that differ in which fields
 * they fill in. Each exception keeps its fields in a heap record of its own and copying duplicates
 * that record, so the text pointers it hands out are valid only while that exception lives. The
 * printf formatter defined here also serves the run log.
 */
#include "qorotool/qoro_exception.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "qoro_format_text.h"

namespace qoro {

namespace {
const char kUnknownMessage[] = "Unknown diagnostic message.";
const char kUnknownModule[] = "Unknown module name.";
}  // namespace

struct CQoroException::Detail {
    int code;
    int subCode;
    std::string message;
    std::string module;
    int line;
};

CQoroException::CQoroException(int code, int subCode, const char* message, const char* module,
                               int line)
    : m_detail(new Detail{code, subCode, message, module, line}) {}

CQoroException::CQoroException(const CQoroException& other)
    : m_detail(new Detail(*other.m_detail)) {}

CQoroException& CQoroException::operator=(const CQoroException& other) {
    // Overwrites the record in place, so pointers taken earlier from GetMessage or GetModule must
    // not be used after an assignment.
    if (this != &other) *m_detail = *other.m_detail;
    return *this;
}

CQoroException::~CQoroException() = default;

int CQoroException::GetCode() const {
    return m_detail->code;
}
int CQoroException::GetSubCode() const {
    return m_detail->subCode;
}
const char* CQoroException::GetMessage() const {
    return m_detail->message.c_str();
}
const char* CQoroException::GetModule() const {
    return m_detail->module.c_str();
}
int CQoroException::GetLine() const {
    return m_detail->line;
}

void ThrowQoroError(int code) {
    throw CQoroException(code, 0, kUnknownMessage, kUnknownModule, -1);
}

void ThrowQoroErrorF(int code, const char* format, ...) {
    // Formatted to its full length: a message carrying a long file path is never cut.
    if (!format) throw CQoroException(code, 0, "", kUnknownModule, -1);
    va_list args;
    va_start(args, format);
    const std::string text = QoroFormatText(format, args);
    va_end(args);
    throw CQoroException(code, 0, text.c_str(), kUnknownModule, -1);
}

std::string QoroFormatText(const char* format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy taken before it.
    va_copy(again, args);
    // With no buffer this just measures: the result excludes the terminating zero and is negative
    // on a formatting error, which leaves the text empty.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (length > 0) {
        // Makes room for the terminating zero vsnprintf writes: a text of 5 characters gets 6,
        // then shrinks back to 5.
        text.resize(size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(size_t(length));
    }
    va_end(again);
    return text;
}

void ThrowQoroErrorSub(int code, int subCode) {
    throw CQoroException(code, subCode, kUnknownMessage, kUnknownModule, -1);
}

void ThrowQoroErrorAt(int code, int subCode, const char* message, const char* path, int line) {
    throw CQoroException(code, subCode, message, path, line);
}

}  // namespace qoro
