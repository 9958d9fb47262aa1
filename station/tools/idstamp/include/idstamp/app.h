// The printer-ID program's start and end.
//
// Start (InitInstance), in order: take "PM_MUTEX_QELID_KRV" (created owned; when it cannot be
// created or exists already the program ends silently: a second copy says nothing); probe the
// print manager's "PM_MUTEX_PMMANAGER_KRV" (when it exists: message 7 with its "Error Code[7]"
// line, and the program ends; otherwise the probe is closed at once; a probe that cannot be made
// does not stop the start); probe the settings program's "PM_MUTEX_CONFIG_KRV" the same way
// (message 8); then run the main dialog. The own mutex is held until ExitInstance, so the print
// manager, the settings program and the installation library see the program running for its
// whole life.
#pragma once

#include "qel/base/types.h"

namespace qel::ui {
class Dialog;
}

namespace idstamp {

class CPrinterIdApp {
  public:
    CPrinterIdApp() = default;
    ~CPrinterIdApp();
    CPrinterIdApp(const CPrinterIdApp&) = delete;
    CPrinterIdApp& operator=(const CPrinterIdApp&) = delete;

    // The start sequence; returns whether the main dialog ran (FALSE for every refusal).
    BOOL InitInstance();
    int ExitInstance();

    // A start refusal: the string with caption 2 and an OK button; with the code, formatted
    // "%s\n %s[%d]" from the message, string 3 and the string's own id.
    static void ShowStartError(unsigned id, const qel::ui::Dialog* owner, bool withCode);

    bool holdsInstanceMutex() const { return m_instance != nullptr; }
    bool dialogRan() const { return m_dialogRan; }
    // The dialog's result: 0 when it ended during its initialisation (no API, no printer, a
    // failed detection), IDOK or IDCANCEL when the operator ended it.
    INT_PTR dialogResult() const { return m_dialogResult; }

  private:
    HANDLE m_instance = nullptr;
    bool m_dialogRan = false;
    INT_PTR m_dialogResult = 0;
};

}  // namespace idstamp
