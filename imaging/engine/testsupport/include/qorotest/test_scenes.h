// Test scenes of the set-up's road tests: surfaces under a lamp, as a camera balanced for
// daylight codes them in 8-bit sRGB.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qoro::test {

// A tungsten lamp as a camera balanced for daylight sees it, per linear sRGB channel: CIE
// illuminant A's white (2.23, 1, 0.28) at half the brightness.
inline constexpr std::array<double, 3> kTungstenLamp = {1.12, 0.50, 0.14};

// An 8-bit sRGB value with its linear light scaled by gain.
inline std::uint8_t UnderLight(int value, double gain) {
    const double e = value / 255.0;
    const double linear = gain * (e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    const double c = std::clamp(linear, 0.0, 1.0);
    const double out = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(out * 255));
}

// Channel c of a room of near-neutral surfaces at (x, y) of a picture `width` wide, in daylight:
// a lightness ramp from 50 to 200 whose channels waver by up to 8 % in slow waves.
inline int RoomValue(int x, int y, int c, int width) {
    const double level = 50 + 150.0 * x / (width - 1);
    const double wave = std::sin(2 * M_PI * (x / 300.0 + c / 3.0)) * std::cos(2 * M_PI * y / 200.0);
    return int(level * (1 + 0.08 * wave));
}

}  // namespace qoro::test
