// Records that the film set-up controllers hand to the numeric code, as far as the set-up
// checks read them; the film kernels add their own records here. All belong to the calling
// controller. The ranges in the comments are those the checks of Numeric/setup_checks.h
// enforce (145 outside, or clamped in place where a field is clamped).
#pragma once

#include <cstdint>

#include "setuprecords/setup_image.h"

namespace qoro {

// The frame as scanned, with its analysis window. It begins with the three fields of
// ImageRgb16.
struct FilmFrameImage {
    std::uint16_t* pixels;
    std::int16_t width;         // 10..1000
    std::int16_t height;        // 10..1000
    std::int16_t windowWidth;   // 10..1000
    std::int16_t windowHeight;  // 10..1000
    std::int16_t extentX;       // 5..500: column of the window's centre
    std::int16_t extentY;       // 5..500: row of the window's centre
    std::int16_t windowX;       // window's top-left corner (not checked; negative: no copy)
    std::int16_t windowY;
    std::uint32_t radiusScale;  // 1..4294967295: frame pixels for 100 units of the lens model
};

// The operator's per-frame tone condition.
struct ToneCondition {
    std::int32_t baseR;  // given film-base densities, each 0..2147483647 (all 0: none given)
    std::int32_t baseG;
    std::int32_t baseB;
    std::int16_t lensKey;         // 0..61
    std::int16_t shadowSlope[3];  // R, G, B; these twelve clamped to -999..999
    std::int16_t grayBase[3];
    std::int16_t midSlope[3];
    std::int16_t highlightSlope[3];
    std::int16_t kind;         // 0..3
    std::uint8_t gain1Enable;  // FilmEnd gains: flags 0 or 1
    std::uint8_t gain2Enable;
    std::int16_t gain1Percent;    // clamped to -100..100
    std::int16_t gain2Percent;    // clamped to -100..100
    std::uint8_t shadingEnable;   // lens shading: flag
    std::int16_t furtherPercent;  // clamped to -100..100
};

// The film sharpness condition.
struct FilmSharpCondition {
    std::int16_t mode;    // 0..2
    std::int16_t shift1;  // shifts 1, 2, 4 clamped to -50..50, shift 3 to -50..0
    std::int16_t shift2;
    std::int16_t shift3;
    std::int16_t shift4;
    std::uint32_t baseMagnification;  // raised to at least 10000
    std::uint8_t optionFlag;
};

// The scan information.
struct FilmScanInfo {
    std::int16_t width;   // 10..1000
    std::int16_t height;  // 10..1000
    std::uint32_t scale;  // 1..4294967295
    std::uint8_t flag1;
    std::uint8_t flag2;
    std::int16_t filmFormatKind;  // 0..7
};

// The print information.
struct FilmPrintInfo {
    std::int16_t width;  // 1..26754: the largest side for which 3 x width x height < 2^31
    std::int16_t height;
    std::uint32_t value1;               // 1..4294967295
    std::uint32_t printPixelsPerMetre;  // 1..4294967295
    std::int32_t printKind;             // not checked
    std::int32_t magnification;         // 1..2147483647
};

// {selector; enable}.
struct SelectFlag {
    std::int16_t selector;  // 0..3
    std::uint8_t enable;
};

struct SelectFlagAdjust {
    std::int16_t selector;  // 0..3
    std::uint8_t enable;
    std::int16_t onSwitch;        // 0..1
    std::int16_t adjustments[4];  // clamped to -100..100
};

struct PositiveCount {
    std::int32_t count;  // 1..2147483647
};

struct ExposureSelect {
    std::uint8_t flagA;
    std::uint8_t flagB;
    std::uint8_t flagC;
    std::int16_t unchecked1;
    std::int16_t selector;  // 0..3
    std::int16_t adjust1;   // clamped to -100..100
    std::int16_t adjust2;   // clamped to -100..100
    std::int16_t unchecked2;
    std::int16_t adjust3;  // clamped to -100..100
};

}  // namespace qoro
