// Conversions from floating point to integers in the correction core truncate toward zero; a
// value the core calls rounded goes through RoundedInt and nowhere else.
#pragma once

#include <cstdint>

namespace irisweep {

// trunc(x + 0.5): half up for positive values (and toward zero from there for negative ones).
inline std::int32_t RoundedInt(double x) {
    return static_cast<std::int32_t>(x + 0.5);
}

}  // namespace irisweep
