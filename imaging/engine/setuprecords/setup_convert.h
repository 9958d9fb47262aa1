// The one conversion of a double to an integer for values that data files or an imported
// set-up state can set: truncation toward zero, exact for every value inside the target's
// range; NaN gives 0 and a value beyond the range gives the range's nearer end. A plain cast
// would be undefined behaviour for those inputs.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace qoro {

template <std::integral T>
constexpr T SaturatingTrunc(double value) {
    if (std::isnan(value)) return 0;
    // Both ends are exactly representable (powers of two, or their negatives) for the widths
    // used here, so the comparisons below are exact.
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (value <= kLow) return std::numeric_limits<T>::min();
    if (value >= kHighExclusive) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

}  // namespace qoro
