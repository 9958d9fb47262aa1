// The local date and time as the engine's diagnostic files print it: the 24-character form
// "Www Mmm dd hh:mm:ss yyyy" with English names, taken from the station clock (tests set it).
#pragma once

#include <cstddef>

namespace irisweep {

inline constexpr std::size_t kEngineDateTimeSize = 32;

// Writes the text and its terminator into out.
void FormatEngineDateTime(char (&out)[kEngineDateTimeSize]);

}  // namespace irisweep
