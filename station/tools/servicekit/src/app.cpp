/*
 * Sets up the print controller with the program folder, ending in a separator so file names can be
 * appended, then runs the main dialog modally until it closes.
 */
#include "servicekit/app.h"

#include "qel/base/station_root.h"
#include "servicekit/dialogs.h"

namespace servicekit {

CTestToolApp::CTestToolApp() : m_controller(std::make_unique<CTestPrintController>()) {
    m_controller->SetProgramFolder(ProgramFolder());
}

CTestToolApp::~CTestToolApp() = default;

std::string CTestToolApp::ProgramFolder() {
    return (qel::programDir("servicekit") / "").string();
}

void CTestToolApp::InitInstance() {
    CTestToolDlg dialog(*m_controller);
    dialog.DoModal();
}

}  // namespace servicekit
