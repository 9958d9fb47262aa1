// Hands the set-up's sharpness service the profile service's monitor-ready calculator. The two
// parts meet only in the library: the set-up builds below the service and reaches it through
// its seam, and both hold the 4,368-byte unsharp-mask block in a type of their own.
#include "Controller/setup_sharpness.h"
#include "qoroservice/qoro_usm_block.h"

namespace qoro {

namespace {

static_assert(sizeof(YUsmCurveParam) == 4368);

void MonitorReadyParams(int32_t magnification10000, const int32_t values[4], YUsmCurveParam* out) {
    CalcYUsmDoubleBlock(uint32_t(magnification10000), values, out);
}

const bool g_calculatorWired = (SetYUsmDoubleParamCalculator(&MonitorReadyParams), true);

}  // namespace

}  // namespace qoro
