/*
 * Works out unsharp-mask settings from the scale, strength and image tags, and adds the matching
 * resize and mask engines. The calculators build a complete block whose power doubles as the
 * on/off switch, and AddMask makes an engine only when that power is at least 1.0. The two entry
 * points for enlargement place the resize ahead of the mask, so sharpening acts on the final size.
 * Images with monitor-ready values get their mask from those values and ignore the sharpen
 * setting.
 */
#include "qoroservice/qoro_usm_params.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "devicedb/qoro_maker_note.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorotool/qoro_image_type.h"
#include "qorotool/qoro_log.h"

namespace qoro {

namespace {

constexpr uint32_t kBsplineFrom = 12000;
constexpr uint32_t kDoubleMaskUpTo = 12000;

using Point = std::pair<double, double>;

void SetMask(YUsmCurveParam* p, std::initializer_list<int32_t> coefficients) {
    // The count comes from the list, so it cannot disagree with the coefficients; the list itself
    // must not exceed the 64 slots of the mask, as nothing checks it. The density and contrast
    // lists have the same rule with 128.
    p->maskSize = int32_t(coefficients.size());
    int i = 0;
    for (int32_t c : coefficients) p->mask[i++] = c;
}

void SetDensity(YUsmCurveParam* p, std::initializer_list<Point> points) {
    p->densityCount = int32_t(points.size());
    int i = 0;
    for (const Point& point : points) {
        p->density[i][0] = point.first;
        p->density[i][1] = point.second;
        ++i;
    }
}

void SetContrast(YUsmCurveParam* p, std::initializer_list<Point> points) {
    p->contrastCount = int32_t(points.size());
    int i = 0;
    for (const Point& point : points) {
        p->contrast[i][0] = point.first;
        p->contrast[i][1] = point.second;
        ++i;
    }
}

// The five-tap mask of the sRGB chain with a flat density curve.
YUsmCurveParam FiveTapBlock() {
    YUsmCurveParam p;
    std::memset(&p, 0, sizeof p);
    SetMask(&p, {8, 32, 48, 32, 8});
    SetDensity(&p, {{0, 1}, {1, 1}});
    // Starting at off means a scale that falls in none of a calculator's ranges leaves the mask
    // disabled.
    p.power = kYUsmOff;
    return p;
}

// (100 / x - 1) x 100 + 0.5 truncated, 100 for 0; x read unsigned.
int32_t QualityStrength(int32_t x) {
    // Zero is answered before the division. Larger inputs give weaker strengths: 80 gives (1.25 -
    // 1) x 100 + 0.5 = 25.5, cut to 25; 100 gives 0; 200 gives -49.
    if (x == 0) return 100;
    return int32_t((100.0 / double(uint32_t(x)) - 1.0) * 100.0 + 0.5);
}

// The range includes from and excludes below. The dead and knee values are in 1/256 steps of the
// contrast axis, and main and edge are percentages.
struct QualityRow {
    uint32_t from, below;
    int32_t dead, knee, main, edge;
};
// The rows join without gaps from 1 to 65,535, so at most one matches: 80 falls in the third row,
// not the second.
const QualityRow kQualityRows[] = {
    {1, 70, 15, 20, 120, 66},   {70, 80, 15, 20, 100, 42}, {80, 83, 15, 20, 90, 25},
    {83, 86, 15, 20, 79, 18},   {86, 90, 15, 20, 79, 15},  {90, 99, 15, 20, 70, 11},
    {99, 65536, 15, 20, 50, 1},
};

// A percentage, where 100 leaves a strength as it is. The lower bound of each range is inclusive:
// 7,500 already gives 116.
int32_t MagnificationFactor(uint32_t scale) {
    if (scale < 7500) return 129;
    if (scale < 8500) return 116;
    if (scale < 9500) return 118;
    return 100;
}

int32_t Magnified(int32_t value, int32_t factor) {
    // The factor applies to 100 plus the strength, not to the strength alone. At factor 129, 120
    // becomes 220 x 1.29 - 100 + 0.5 = 184.3, cut to 184, and even 0 is lifted to 29.
    return int32_t((value + 100) * (factor / 100.0) - 100 + 0.5);
}

bool AddMask(CQoroConverter& converter, const YUsmCurveParam& param, CQoroLog* log) {
    // Written as a negated comparison so that a NaN power is refused as well. The block is logged
    // only when an engine was added.
    if (!(param.power >= 1.0f)) return false;
    converter.AddEngine(CreateYUsmEngine(&param));
    DumpYUsmParam(param, log);
    return true;
}

void AddCubic(CQoroConverter& converter, uint32_t width, uint32_t height, CQoroLog* log) {
    converter.AddEngine(CreateResizeEngine(int32_t(width), int32_t(height), 0));
    log->Write("CubicSpline\n");
}

// B-spline above 12,000, else cubic.
void AddMediaResize(CQoroConverter& converter, uint32_t width, uint32_t height, uint32_t scale,
                    CQoroLog* log) {
    // Exactly 12,000 still resizes with the cubic, so the B-spline parameter used here is below
    // 1.0.
    if (scale > kBsplineFrom) {
        const double p = BsplineParameter(scale);
        converter.AddEngine(CreateBsplineResizeEngine(int32_t(width), int32_t(height), p, 0));
        log->Printf("BSplineResize(%f)\n", p);
    } else {
        AddCubic(converter, width, height, log);
    }
}

}  // namespace

void CalcMediaYUsmParam(uint32_t scale, int16_t strength, YUsmCurveParam* out) {
    YUsmCurveParam p = FiveTapBlock();
    SetContrast(&p, {{-1, 1}, {-0.03125, 1}, {0, 0}, {0.03125, 1}, {1, 1}});
    double power = kYUsmOff;
    // The lower bounds are inclusive. At scale 20,000 a strength of 30 gives 1.5, while 10 gives
    // 0.5, which is too low for AddMask to make an engine.
    if (scale >= 15000 && scale < 30000)
        power = strength * 5 / 100.0;
    else if (scale >= 30000 && scale < 50000)
        power = strength * 10 / 100.0;
    else if (scale >= 50000 && scale < 655350000)
        power = strength * 20 / 100.0;
    p.power = float(power);
    *out = p;
}

void CalcOcdYUsmParam(uint32_t scale, YUsmCurveParam* out) {
    YUsmCurveParam p = FiveTapBlock();
    SetContrast(
        &p, {{-1, 1}, {-0.078125, 1}, {-0.01953125, 0}, {0.01953125, 0}, {0.078125, 1}, {1, 1}});
    if (scale >= 19000 && scale < 24000)
        p.power = 3.7f;
    else if (scale >= 24000 && scale < 655350000)
        p.power = 4.6f;
    *out = p;
}

// Fills the block in two stages: a complete block that is off goes to the output first, and it is
// replaced only when usable strengths come out. Each early return therefore leaves the caller a
// fully written block.
void CalcYUsmDoubleParam(uint32_t scale, int32_t a, int32_t b, int32_t c, int32_t d,
                         YUsmCurveParam* out) {
    YUsmCurveParam p;
    std::memset(&p, 0, sizeof p);
    SetMask(&p, {32, 64, 32});
    SetDensity(&p, {{0, 1}, {1, 1}});
    p.power = kYUsmOff;
    p.contrastCount = 0;
    *out = p;
    if (scale > kDoubleMaskUpTo) return;
    int32_t main = 0, edge = 0, knee = 0, dead = 0;
    // With b other than -1, the main strength comes from b, the edge strength from a, and c and d
    // are used directly. With -1, a alone selects a row of the table.
    if (b != -1) {
        main = QualityStrength(b);
        edge = QualityStrength(a);
        knee = c;
        dead = d;
    } else if (a == 100) {
        // Both strengths stay 0 here, so the factor decides: below 7,500 each is lifted to 29,
        // giving a power of 1.29, while from 9,500 they remain 0 and the mask is off.
        knee = 255;
    } else {
        // Zero and negative values match no row, the latter because the cast makes them very
        // large, so all four values stay 0.
        for (const QualityRow& row : kQualityRows)
            if (uint32_t(a) >= row.from && uint32_t(a) < row.below) {
                dead = row.dead, knee = row.knee, main = row.main, edge = row.edge;
                break;
            }
    }
    const int32_t factor = MagnificationFactor(scale);
    main = Magnified(main, factor);
    edge = Magnified(edge, factor);
    // A value above 100 from an outside image gives a negative strength: the mask stays off.
    if (main <= 0 || edge <= 0) return;
    // The ratio m is the curve height outside the knee. With b at -1, a at 80 and scale 10,000,
    // main is 90 and edge 25, so m is about 0.278, the power 1.9, the knee 20 / 256 = 0.078125 and
    // the dead value 15 / 256 = 0.05859375.
    const double m = double(uint32_t(edge)) / double(uint32_t(main));
    p.power = float(1.0 + double(uint32_t(main)) / 100.0);
    const double k = double(uint32_t(knee)) / 256.0;
    const double z = double(uint32_t(dead)) / 256.0;
    // With a dead value of 0 the two inner points would fall on the same position, so a single
    // point at 0 takes their place.
    if (dead != 0)
        SetContrast(&p, {{-1, m}, {-k, m}, {-z, 1}, {z, 1}, {k, m}, {1, m}});
    else
        SetContrast(&p, {{-1, m}, {-k, m}, {0, 1}, {k, m}, {1, m}});
    *out = p;
}

void CalcYUsmDoubleBlock(uint32_t scale, const int32_t values[4], void* block) {
    // The result is built in a local block and copied as bytes, so the caller's type and alignment
    // do not matter, but its storage must hold all 4,368 bytes.
    YUsmCurveParam param;
    CalcYUsmDoubleParam(scale, values[0], values[1], values[2], values[3], &param);
    std::memcpy(block, &param, sizeof param);
}

void DumpYUsmParam(const YUsmCurveParam& param, CQoroLog* log) {
    log->Printf("MaskSize(%d)\n", param.maskSize);
    // The clamp keeps the loop inside the array when a count is out of range; the line above still
    // logs the count as stored. The density and contrast loops do likewise.
    for (int i = 0; i < std::clamp(param.maskSize, 0, 64); ++i) log->Printf("%d,", param.mask[i]);
    log->Write("\n");
    log->Printf("Power(%f)\n", double(param.power));
    log->Printf("DensNum(%d)\n", param.densityCount);
    for (int i = 0; i < std::clamp(param.densityCount, 0, 128); ++i)
        log->Printf("(%f,%f),", double(param.density[i][0]), double(param.density[i][1]));
    log->Write("\n");
    log->Printf("ContNum(%d)\n", param.contrastCount);
    for (int i = 0; i < std::clamp(param.contrastCount, 0, 128); ++i)
        log->Printf("(%f,%f),", double(param.contrast[i][0]), double(param.contrast[i][1]));
    log->Write("\n");
}

double BsplineParameter(uint32_t scale) {
    if (scale <= 12000) return 1.0;
    if (scale >= 16000) return 0.0;
    // Falls in a straight line that meets both fixed ends: 14,000 gives 1 - 2.5 x 0.2 = 0.5.
    return 1.0 - 2.5 * (scale / 10000.0 - 1.2);
}

void AddMediaResizeUsm(CQoroConverter& converter, uint32_t width, uint32_t height, uint32_t scale,
                       uint8_t sharpen, int16_t strength, const CQoroImageTag*, CQoroLog* log) {
    const bool resize = width != 0 && height != 0;
    // The sharpen setting also picks the resize: without it a large enlargement may use the
    // B-spline, while with it the cubic is used at every scale, even if the strength turns out too
    // low for a mask.
    if (sharpen != 1) {
        if (resize) AddMediaResize(converter, width, height, scale, log);
        return;
    }
    if (resize) AddCubic(converter, width, height, log);
    YUsmCurveParam param;
    CalcMediaYUsmParam(scale, strength, &param);
    AddMask(converter, param, log);
}

void AddOcdResizeUsm(CQoroConverter& converter, uint32_t width, uint32_t height, uint32_t scale,
                     uint8_t sharpen, int16_t, const CQoroImageTag* exif, CQoroLog* log) {
    const MonitorReadyInfo info = ReadMonitorReadyInfo(exif);
    if (QoroTagIsKind(exif, "EXIF")) {
        if (info.ondracromCD) log->Write("Ondracrom-CD\n");
        if (info.present)
            log->Printf("MonitorReady(%d,%d,%d,%d)\n", info.values[0], info.values[1],
                        info.values[2], info.values[3]);
        else
            log->Write("PrintReady\n");
    }
    const bool resize = width != 0 && height != 0;
    YUsmCurveParam param;
    // Neither sharpen nor the strength is consulted on this branch. Above 12,000 the image is only
    // resized.
    if (info.present) {
        if (resize) AddCubic(converter, width, height, log);
        if (scale > kDoubleMaskUpTo) return;
        CalcYUsmDoubleParam(scale, info.values[0], info.values[1], info.values[2], info.values[3],
                            &param);
        AddMask(converter, param, log);
        return;
    }
    // On this branch the resize is chosen by scale alone, and sharpen decides only whether the
    // mask follows.
    if (resize) AddMediaResize(converter, width, height, scale, log);
    if (sharpen != 1) return;
    CalcOcdYUsmParam(scale, &param);
    AddMask(converter, param, log);
}

}  // namespace qoro
