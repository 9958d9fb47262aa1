// The sample points of the density curves and of the gamut limit: the generator draws the full
// tables through them, and the tests check that the committed tables hold every one.
#pragma once

namespace presetta_tables {

// Inputs 0, 16, 32, 64, ..., 224, 254, 255; every curve starts at 0.
inline constexpr int kCurveInputs[11] = {0, 16, 32, 64, 96, 128, 160, 192, 224, 254, 255};
// Outputs at inputs 16..255 for the steps -7..+7.
inline constexpr int kCurveSamples[15][10] = {
    {4, 11, 32, 59, 91, 127, 167, 210, 253, 254},
    {5, 13, 36, 64, 96, 132, 171, 212, 253, 254},
    {7, 16, 41, 70, 102, 137, 175, 214, 253, 254},
    {8, 19, 45, 75, 107, 142, 178, 216, 253, 254},
    {10, 22, 49, 80, 112, 147, 182, 218, 253, 254},
    {11, 24, 53, 85, 117, 151, 185, 220, 253, 254},
    {14, 28, 59, 91, 123, 156, 189, 222, 254, 255},
    {16, 32, 64, 96, 128, 160, 192, 224, 254, 255},
    {19, 36, 69, 101, 133, 164, 195, 225, 254, 255},
    {21, 39, 73, 105, 137, 167, 197, 226, 254, 255},
    {24, 44, 79, 111, 142, 171, 200, 228, 254, 255},
    {27, 48, 84, 116, 146, 175, 203, 229, 254, 255},
    {31, 53, 89, 121, 151, 179, 205, 231, 254, 255},
    {34, 57, 94, 126, 155, 182, 207, 232, 254, 255},
    {39, 62, 100, 131, 159, 186, 210, 233, 254, 255},
};

inline constexpr int kGamutLumas[3] = {64, 128, 192};
// Hues 0, 45, ..., 315 at the sampled lumas.
inline constexpr int kGamutSamples[3][8] = {
    {108, 85, 89, 51, 36, 51, 45, 64},
    {72, 102, 91, 102, 72, 102, 91, 102},
    {36, 51, 45, 64, 108, 85, 89, 51},
};

}  // namespace presetta_tables
