// The per-port records of the link library that steer the print image preparation, shared by
// the exports and the preparation kernels. Their layouts are fixed: they cross the library
// boundary.
#pragma once

#include <cstdint>

// One of each per printer slot; the preparation exports take them as they stand.
struct Unsharp_Param {
    int32_t bUnsharp = 0;  // unsharp mask on (kinds 0 and 1)
    uint16_t Color = 0;    // must be 0 for the unsharp mask to run
    uint16_t Type = 0;     // must be 0 for the unsharp mask to run
    uint16_t Width = 0;    // image size, set before the unsharp mask
    uint16_t Height = 0;
    int32_t iRange = 0;      // 1..20
    int32_t dRef = 0;        // 0..255
    double iWeight = 0.0;    // 0.0..1.0
    int32_t bConvert = 0;    // 3D colour conversion on
    int32_t iMultiChop = 0;  // multi-cut mode 0..4
    int32_t iDPI = 0;
    int32_t iPrintMode = 0;    // 1 fine
    int32_t iMXPrintMode = 0;  // 1 and 2 add a fourth data area
};
static_assert(sizeof(Unsharp_Param) == 56);

struct ImagePro_Param {
    int32_t biWidth = 0;  // image size, set before the colour adjustment
    int32_t biHeight = 0;
    int16_t caBrightness = 0;  // -10..10, as the six that follow
    int16_t caContrast = 0;
    int16_t caSaturation = 0;
    int16_t caRed = 0;
    int16_t caGreen = 0;
    int16_t caBlue = 0;
    int16_t caSharpness = 0;  // -1..8
};
static_assert(sizeof(ImagePro_Param) == 24);
