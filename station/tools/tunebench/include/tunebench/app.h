// The adjustment tool's start: one copy at a time, then the frame until it is closed.
//
// The single-instance mutex is named after the program file ("tunebench"). A second start finds
// it, broadcasts the registered message of the same name (the running frame restores itself and
// comes to the front) and ends at once without a message.
#pragma once

#include "qel/base/types.h"

namespace tunebench {

class CTunebenchFrame;

class CTunebenchApp {
  public:
    CTunebenchApp() = default;
    ~CTunebenchApp();
    CTunebenchApp(const CTunebenchApp&) = delete;
    CTunebenchApp& operator=(const CTunebenchApp&) = delete;

    // Takes the mutex and creates the frame; false for a second copy.
    BOOL InitInstance();
    int ExitInstance();

  private:
    HANDLE m_instance = nullptr;
    CTunebenchFrame* m_frame = nullptr;
};

}  // namespace tunebench
