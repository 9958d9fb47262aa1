// Fake film drivers for the film controller's tests: they count their calls, record the lists
// they were given and return a chosen code.
#pragma once

#include <vector>

#include "qorosetup/setup_drivers.h"

namespace qoro::test {

struct FilmDriverLog {
    int analyses = 0;
    int toneCalls = 0;
    int combines = 0;
    SetupCode analyzeResult = 0;
    SetupCode toneResult = 0;
    SetupCode combineResult = 0;
    SetupCode expCondResult = 0;
    int expCondCalls = 0;
    std::vector<FrameSet> toneLists;
    std::vector<FrameSet> combineLists;
    const char* lastCombiner = "";
};

FilmDriverLog& FilmLog();

// Installs the fakes for the test's life and restores the previous table.
class FakeFilmDrivers {
  public:
    FakeFilmDrivers();
    ~FakeFilmDrivers();

  private:
    SetupDriverTable m_previous;
};

}  // namespace qoro::test
