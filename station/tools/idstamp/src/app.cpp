/*
 * Guards the printer-ID dialog with named mutexes and keeps its result for the caller.
 * InitInstance leaves its own mutex in m_instance even when a later probe refuses the start, so
 * ExitInstance has to follow in either case; the destructor sees to that.
 */
#include "idstamp/app.h"

#include "idstamp/printer_id_dialog.h"
#include "idstamp/strings.h"
#include "pressdeck/names.h"
#include "qel/base/errors.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "qelsettings/program.h"

namespace idstamp {

namespace {

// True when another program holds the named mutex. The probe is closed at once: it holds
// nothing. A probe that cannot be made counts as absent.
bool ProgramRuns(const char* mutexName) {
    // The last error tells a new mutex from an existing one, so it must be read before another
    // call can change it.
    HANDLE probe = CreateMutex(nullptr, TRUE, mutexName);
    if (!probe) return false;
    const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    // Ownership was gained only if this call created the mutex; an existing one belongs to the
    // other program.
    if (!exists) ReleaseMutex(probe);
    CloseHandle(probe);
    return exists;
}

}  // namespace

CPrinterIdApp::~CPrinterIdApp() {
    // After an explicit ExitInstance the handle is null, so this second call does nothing.
    ExitInstance();
}

void CPrinterIdApp::ShowStartError(unsigned id, const qel::ui::Dialog* owner, bool withCode) {
    std::string text = LoadResString(id);
    if (withCode) text = qelsettings::WithErrorCode(text, LoadResString(kStrErrorCode), int(id));
    qel::ui::MessageBox(owner, text, LoadResString(kStrCaption), MB_OK);
}

BOOL CPrinterIdApp::InitInstance() {
    m_instance = CreateMutex(nullptr, TRUE, pressdeck::names::kPrinterIdToolMutex);
    if (!m_instance) return FALSE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // The first copy owns the mutex, so the handle is closed without a release, and the null
        // keeps ExitInstance from releasing it.
        CloseHandle(m_instance);
        m_instance = nullptr;
        return FALSE;
    }
    if (ProgramRuns(pressdeck::names::kInstanceMutex)) {
        ShowStartError(kStrManagerRuns, nullptr, true);
        return FALSE;
    }
    if (ProgramRuns(pressdeck::names::kSettingsToolMutex)) {
        ShowStartError(kStrSettingsRuns, nullptr, true);
        return FALSE;
    }
    CPrinterIdDlg dialog;
    m_dialogRan = true;
    m_dialogResult = dialog.DoModal();
    return TRUE;
}

int CPrinterIdApp::ExitInstance() {
    if (m_instance) {
        ReleaseMutex(m_instance);
        CloseHandle(m_instance);
        m_instance = nullptr;
    }
    return 0;
}

}  // namespace idstamp
