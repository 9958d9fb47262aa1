// A fuzzed float for the detection's fuzz targets: 0, NaN, a negative value or one in range.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

namespace irisweep::fuzzing {

inline float FuzzedValue(FuzzedDataProvider& in, float low, float high) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return 0.0f;
        case 1:
            return std::numeric_limits<float>::quiet_NaN();
        case 2:
            return -in.ConsumeFloatingPointInRange<float>(0, high);
        default:
            return in.ConsumeFloatingPointInRange<float>(low, high);
    }
}

}  // namespace irisweep::fuzzing
