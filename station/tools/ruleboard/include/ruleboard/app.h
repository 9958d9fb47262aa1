// The settings program's start and end.
//
// Start (InitInstance), in order: take "PM_MUTEX_CONFIG_KRV" (created owned; when it cannot be
// created or exists already the program ends silently: a second copy says nothing); probe
// "PM_MUTEX_QELID_KRV" (when it exists the printer-ID program runs: message 114 with its
// "Error code[114]" line, and the program ends; otherwise the probe is closed at once); scan the
// arguments for a token after "-" or "/" equal, in any case, to "RegServer" or "UnregServer"
// (the program serves no component: it ends without a window); then run the main dialog.
// ExitInstance releases the single-instance mutex, so it exists exactly while the program runs.
#pragma once

#include <string>
#include <vector>

#include "qel/base/types.h"

namespace ruleboard {

class CConditionApp {
  public:
    CConditionApp() = default;
    ~CConditionApp();
    CConditionApp(const CConditionApp&) = delete;
    CConditionApp& operator=(const CConditionApp&) = delete;

    // The start sequence; returns whether the main dialog ran (FALSE for every refusal).
    BOOL InitInstance(const std::vector<std::string>& args);
    int ExitInstance();
    // False when a registration switch ends the program.
    BOOL InitComServer(const std::vector<std::string>& args);

    bool holdsInstanceMutex() const { return m_instance != nullptr; }
    bool dialogRan() const { return m_dialogRan; }

  private:
    HANDLE m_instance = nullptr;
    bool m_comInitialised = false;
    bool m_dialogRan = false;
};

}  // namespace ruleboard
