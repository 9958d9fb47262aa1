// Where the dialog layer reports what it could not do (a missing string, a refused bitmap, a
// notification area that is not there). A program points it at its own log; until then the lines
// go to standard error, prefixed "qel ui: ". The sink is process-wide and called on the thread
// that hit the condition; it must not call back into this layer.
#pragma once

#include <functional>
#include <string_view>

namespace qel::ui {

using LogSink = std::function<void(std::string_view line)>;

// Installs the sink (an empty function restores standard error). Returns the previous sink.
LogSink setLogSink(LogSink sink);

// Writes one line through the sink.
void logLine(std::string_view line);

}  // namespace qel::ui
