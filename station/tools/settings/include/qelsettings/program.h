// What the mains of the settings programs share: their string table, and the stop on SIGTERM and
// SIGINT for the headless mode.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "qel/base/types.h"

namespace qelsettings {

// A message with its code line, "%s\n %s[%d]": the message, the code's label and the code.
std::string WithErrorCode(const std::string& message, const std::string& label, int code);

// Loads <program>.<lang>.strings from the installed string folder (the language of the locale)
// and makes it the program's table; false when the English table is missing.
bool LoadProgramStrings(const std::string& program);

// While it lives, SIGTERM and SIGINT (blocked in the calling thread, which must be the first
// thread of the program) post WM_QUIT to the calling thread, which ends its modal dialog.
class StopOnSignals {
  public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

  private:
    std::atomic<bool> m_done{false};
    DWORD m_thread;
    std::thread m_waiter;
};

}  // namespace qelsettings
