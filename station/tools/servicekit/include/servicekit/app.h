// The test tool's application: the test-print controller for the program's life, its program
// folder (the station root's "servicekit" folder, which is also the printer control API's
// calling-program folder: "SampleImage.bmp" and the models' 3D tables "KR3D*.dat" lie there),
// and the main dialog run modally; the program ends when the dialog closes.
#pragma once

#include <memory>
#include <string>

#include "servicekit/test_print.h"

namespace servicekit {

class CTestToolApp {
  public:
    CTestToolApp();
    ~CTestToolApp();
    // Runs the main dialog; returns when it closed.
    void InitInstance();
    CTestPrintController& controller() { return *m_controller; }
    // The folder with a trailing "/".
    static std::string ProgramFolder();

  private:
    std::unique_ptr<CTestPrintController> m_controller;
};

}  // namespace servicekit
