// printf formatting into a string of the text's whole length, for exception messages and the
// run log, so that a long path or name is never cut.
#pragma once

#include <cstdarg>
#include <string>

namespace qoro {

// The text of format with args; args is left to the caller to end.
std::string QoroFormatText(const char* format, va_list args);

}  // namespace qoro
