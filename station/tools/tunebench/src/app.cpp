/*
 * Starts and ends the adjustment tool and holds the state its windows share. InitInstance claims a
 * named mutex, fills the state through ResetAppState, then creates and shows the frame.
 * ExitInstance undoes this and also runs from the destructor.
 */
#include "tunebench/app.h"

#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"
#include "tunebench/app_state.h"
#include "tunebench/dialogs.h"
#include "tunebench/frame.h"

namespace tunebench {

namespace {
constexpr const char* kProgramName = "tunebench";
}

TunebenchState& TheApp() {
    static TunebenchState state;
    return state;
}

void ResetAppState(const std::filesystem::path& programFolder,
                   const std::filesystem::path& resourceFolder) {
    TunebenchState& s = TheApp();
    // The window is destroyed while the state still holds it; reset then lets go of the object.
    if (s.errorWindow && s.errorWindow->exists()) s.errorWindow->DestroyWindow();
    s.errorWindow.reset();
    s.retiredErrorWindow.reset();
    s.programFolder = programFolder;
    s.settingsPath = programFolder / "PrintTest.ini";
    s.resourceFolder = resourceFolder;
    s.connected = 0;
    s.errorDisplay = 1;
    s.errorWindowId = 0;
    s.firmware.clear();
}

std::filesystem::path DefaultResourceFolder() {
    return qel::programFolder().parent_path() / "share/qel-station/tunebench";
}

CTunebenchApp::~CTunebenchApp() {
    ExitInstance();
}

BOOL CTunebenchApp::InitInstance() {
    m_instance = CreateMutex(nullptr, TRUE, kProgramName);
    // The last error must be read straight after CreateMutex: an existing name still yields a
    // valid handle, which is closed here because this process does not own the mutex.
    if (!m_instance || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (m_instance) CloseHandle(m_instance);
        m_instance = nullptr;
        PostMessage(HWND_BROADCAST, RegisterWindowMessage(kProgramName), 0, 0);
        return FALSE;
    }
    ResetAppState(qel::programDir(kProgramName), DefaultResourceFolder());
    m_frame = new CTunebenchFrame;
    if (!m_frame->Create()) return FALSE;
    m_frame->ShowWindow(SW_SHOW);
    return TRUE;
}

// Both members are cleared once freed, so the destructor's call after an explicit one does nothing
// more.
int CTunebenchApp::ExitInstance() {
    delete m_frame;
    m_frame = nullptr;
    if (m_instance) {
        ReleaseMutex(m_instance);
        CloseHandle(m_instance);
        m_instance = nullptr;
    }
    return 0;
}

}  // namespace tunebench
