/*
 * Starts the settings program: it gives up when another copy already holds the mutex or the
 * printer ID tool runs, answers the server switches, then runs the set-up dialog modally. The
 * mutex handle stays in m_instance from InitInstance until ExitInstance, which the destructor also
 * calls.
 */
#include "ruleboard/app.h"

#include "pressdeck/names.h"
#include "qel/base/errors.h"
#include "qel/base/strings.h"
#include "qel/sync/sync.h"
#include "ruleboard/setup_dialog.h"
#include "ruleboard/strings.h"

namespace ruleboard {

CConditionApp::~CConditionApp() {
    ExitInstance();
}

BOOL CConditionApp::InitInstance(const std::vector<std::string>& args) {
    m_instance = CreateMutex(nullptr, TRUE, pressdeck::names::kSettingsToolMutex);
    if (!m_instance) return FALSE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m_instance);
        m_instance = nullptr;
        return FALSE;
    }
    HANDLE idTool = CreateMutex(nullptr, TRUE, pressdeck::names::kPrinterIdToolMutex);
    const bool idToolRuns = idTool && GetLastError() == ERROR_ALREADY_EXISTS;
    if (idTool) {
        // Asking for ownership has no effect on a mutex that already exists, so only a newly
        // created one is owned here and has to be released before it is closed.
        if (!idToolRuns) ReleaseMutex(idTool);
        CloseHandle(idTool);
    }
    if (idToolRuns) {
        ShowMessage(kStrIdToolActive, nullptr, true);
        return FALSE;
    }
    if (!InitComServer(args)) return FALSE;
    CConditionSetupDlg dialog;
    m_dialogRan = true;
    dialog.DoModal();
    return TRUE;
}

BOOL CConditionApp::InitComServer(const std::vector<std::string>& args) {
    // No component is served; the switches are answered as a server without classes would.
    m_comInitialised = true;
    for (const std::string& a : args) {
        if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
        const std::string token = a.substr(1);
        if (qel::equalsNoCase(token, "UnregServer") || qel::equalsNoCase(token, "RegServer")) {
            m_comInitialised = false;
            return FALSE;
        }
    }
    return TRUE;
}

// May run more than once: m_instance is cleared after the release, so a later call finds nothing
// to close.
int CConditionApp::ExitInstance() {
    m_comInitialised = false;
    if (m_instance) {
        ReleaseMutex(m_instance);
        CloseHandle(m_instance);
        m_instance = nullptr;
    }
    return 0;
}

}  // namespace ruleboard
