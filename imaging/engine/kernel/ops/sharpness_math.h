// Conversions shared by the sharpening families. Real values truncate toward zero; a value
// beyond the integer's range (or not a number) would be undefined behaviour in a plain cast, so
// it saturates instead (NaN gives 0). Within range the result is the plain cast's.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline std::int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

inline std::int64_t TruncToInt64Within(double v, std::int64_t limit) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    if (v <= -static_cast<double>(limit)) return -limit;
    return static_cast<std::int64_t>(v);
}
