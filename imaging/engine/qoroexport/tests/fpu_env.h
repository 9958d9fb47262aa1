// The parts of the calling thread's floating-point environment that the exports must give back:
// rounding, the enabled (unmasked) exceptions, the raised flags, and both control words whole.
#pragma once

#include <fenv.h>
#include <xmmintrin.h>

#include <cstdint>
#include <ostream>

namespace qoro::test {

struct FpuState {
    int rounding;
    int enabled;
    int raised;
    uint32_t mxcsr;
    uint16_t x87Control;

    static FpuState Now() {
        FpuState s;
        s.rounding = fegetround();
        s.enabled = fegetexcept();
        s.raised = fetestexcept(FE_ALL_EXCEPT);
        s.mxcsr = _mm_getcsr();
        __asm__ volatile("fnstcw %0" : "=m"(s.x87Control));
        return s;
    }
    bool operator==(const FpuState&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const FpuState& s) {
    return os << "{rounding " << s.rounding << ", enabled " << s.enabled << ", raised " << s.raised
              << ", mxcsr " << s.mxcsr << ", x87 " << s.x87Control << "}";
}

// A caller's unusual environment: upward rounding, division by zero unmasked, the inexact flag
// raised. Restored to the default when the object goes.
class CallerEnvironment {
  public:
    CallerEnvironment() {
        fesetround(FE_UPWARD);
        feenableexcept(FE_DIVBYZERO);
        feraiseexcept(FE_INEXACT);
    }
    ~CallerEnvironment() { fesetenv(FE_DFL_ENV); }
    CallerEnvironment(const CallerEnvironment&) = delete;
    CallerEnvironment& operator=(const CallerEnvironment&) = delete;
};

}  // namespace qoro::test
