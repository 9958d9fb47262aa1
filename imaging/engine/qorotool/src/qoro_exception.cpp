#include "qorotool/qoro_exception.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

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
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(length > 0 ? size_t(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    throw CQoroException(code, 0, text.data(), kUnknownModule, -1);
}

void ThrowQoroErrorSub(int code, int subCode) {
    throw CQoroException(code, subCode, kUnknownMessage, kUnknownModule, -1);
}

void ThrowQoroErrorAt(int code, int subCode, const char* message, const char* path, int line) {
    throw CQoroException(code, subCode, message, path, line);
}

}  // namespace qoro
