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
    int revToneCalls = 0;
    SetupCode revToneResult = 0;
    std::vector<FrameSet> revToneLists;
    int revExpCondCalls = 0;
    SetupCode revExpCondResult = 0;
    int composeCalls = 0;
};

// The fake reversal tone driver's DENSITY coefficients of channel c of frame image width w:
// {w + c, 1, 0, 0}; it also writes them into the exposure block and sets the feature block's
// selector (1 for film key 0).
double FakeRevDensity(int width, int channel);
// B(A(x)) over 12-bit curves as the composition driver promises it: a side of kind 0 gives the
// other side; two linear curves compose into coefficients; anything else a table of B(A(k)).
std::int32_t TestComposeCurves(double* outCoef, std::int16_t* outTable, std::int32_t kindA,
                               const double* coefA, const std::int16_t* tableA, std::int32_t bitsA,
                               std::int32_t kindB, const double* coefB, const std::int16_t* tableB,
                               std::int32_t bitsB);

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
