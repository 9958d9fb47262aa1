// The unsharp-mask parameters of the class chains, in breakpoint form (the input of
// CreateYUsmEngine), and the enlarging resizes of the sRGB chain.
//
// Every calculator starts from an all-zero block; points and coefficients beyond the counts stay
// zero; a power below 1.0 (-1,000.0 is "off") makes no engine. Powers are computed in double and
// stored as float.
//   CalcMediaYUsmParam   mask 8, 32, 48, 32, 8; density (0, 1), (1, 1); contrast (-1, 1),
//                        (-1/32, 1), (0, 0), (1/32, 1), (1, 1); power strength x 5 / 100 from
//                        scale 15,000, x 10 from 30,000, x 20 from 50,000, off from 655,350,000
//   CalcOcdYUsmParam     the same mask and density; contrast (-1, 1), (-0.078125, 1),
//                        (-0.01953125, 0), (0.01953125, 0), (0.078125, 1), (1, 1); power 3.7
//                        from 19,000, 4.6 from 24,000 to below 655,350,000, else off
//   CalcYUsmDoubleParam  from the four monitor-ready values of an image: mask 32, 64, 32,
//                        density (0, 1), (1, 1); off above 12,000 and when the main or edge
//                        strength after the magnification factor is not above 0
// The B-spline parameter of an enlargement is 1.0 up to scale 12,000, 0.0 from 16,000, and
// 1 - 2.5 (s / 10,000 - 1.2) between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qoroservice/qoro_usm_block.h"

namespace qoro {

class CQoroConverter;
class CQoroImageTag;
class CQoroLog;

// Fields back to back (4,368 bytes): the doubles are not 8-byte aligned, so fields are written by
// assignment only.
struct __attribute__((packed)) YUsmCurveParam {
    int32_t maskSize;
    int32_t mask[64];
    float power;
    int32_t densityCount;
    double density[128][2];
    int32_t contrastCount;
    double contrast[128][2];
};
static_assert(sizeof(YUsmCurveParam) == 4368);
static_assert(offsetof(YUsmCurveParam, power) == 260 &&
              offsetof(YUsmCurveParam, densityCount) == 264 &&
              offsetof(YUsmCurveParam, density) == 268 &&
              offsetof(YUsmCurveParam, contrastCount) == 2316 &&
              offsetof(YUsmCurveParam, contrast) == 2320);

inline constexpr float kYUsmOff = -1000.0f;

void CalcMediaYUsmParam(uint32_t scale, int16_t strength, YUsmCurveParam* out);
void CalcOcdYUsmParam(uint32_t scale, YUsmCurveParam* out);
void CalcYUsmDoubleParam(uint32_t scale, int32_t a, int32_t b, int32_t c, int32_t d,
                         YUsmCurveParam* out);
void DumpYUsmParam(const YUsmCurveParam& param, CQoroLog* log);
double BsplineParameter(uint32_t scale);

// The sRGB chain's enlargement and mask for images from other media and for images of the
// maker's colour CD service; a width or height of 0 makes no resize.
void AddMediaResizeUsm(CQoroConverter& converter, uint32_t width, uint32_t height, uint32_t scale,
                       uint8_t sharpen, int16_t strength, const CQoroImageTag* exif, CQoroLog* log);
void AddOcdResizeUsm(CQoroConverter& converter, uint32_t width, uint32_t height, uint32_t scale,
                     uint8_t sharpen, int16_t strength, const CQoroImageTag* exif, CQoroLog* log);

}  // namespace qoro
