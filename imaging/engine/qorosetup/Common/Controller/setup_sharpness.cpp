/*
 * Picks an unsharp mask from tags in the input and output device profiles and appends it to a
 * structure profile as one parameter. AddSharpnessProfile drives it: CreateSharpnessService
 * chooses a service, the level offset and scale are set, and MakeProfile then looks up or
 * calculates the curves, turns them into tables and adds the result. The offset and scale must
 * come before MakeProfile, because it uses the stored magnification to find the table entries. The
 * services keep pointers into the tag bytes, and the quad service also depends on one calculator
 * pointer shared by the whole process.
 */
#include "Controller/setup_sharpness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Controller/setup_errors.h"
#include "kernel/ops/yusm.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

constexpr QoroImageType kUsmImageType = 0x120;
constexpr uint32_t kQuadValuesBytes = 16;
constexpr int32_t kQuadLargestMagnification = 12000;
constexpr uint32_t kTwoMaskLongSide = 2138;
constexpr uint32_t kTwoMaskShortSide = 1536;
// A curve's points fill 2,048 bytes of the record (2,576 - 528 in the two-mask layout), which is
// 128 points of 16 bytes.
constexpr int kMaxCurvePoints = 128;

// Copying the bytes puts no alignment demand on the tag data. The value is taken in the host's
// byte order, so little-endian tables need a little-endian host.
template <typename T>
T ReadAt(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Clearing the mask first leaves 0 in each coefficient after the listed ones, which matters
// because CopyMask copies all 64 whatever the size. The list must not be longer than that.
void SetMask(UsmMask* mask, std::initializer_list<int32_t> coefficients) {
    *mask = UsmMask{};
    mask->size = static_cast<int32_t>(coefficients.size());
    int i = 0;
    for (int32_t c : coefficients) mask->coefficients[i++] = c;
}

void SetFlatCurve(UsmCurve* curve) {
    *curve = UsmCurve{};
    curve->count = 2;
    curve->points[0] = UsmPoint{0.0, 1.0};
    curve->points[1] = UsmPoint{1.0, 1.0};
}

// The curve's points, aligned for the table builder; 651 for a count the curve cannot hold.
int32_t CopyPoints(const UsmCurve& curve, YUsmCurvePoint (&points)[kMaxCurvePoints]) {
    const int32_t count = curve.count;
    if (count < 0 || count > kMaxCurvePoints) QORO_THROW(kSetupSharpnessTable);
    // Points are copied one by one because the record is packed: mCurve2.points starts at byte
    // 2,580, which is not a multiple of 8.
    for (int i = 0; i < count; ++i)
        points[i] = YUsmCurvePoint{curve.points[i].x, curve.points[i].y};
    return count;
}

// The contrast curve arrives as points already copied and checked, so that MakeYUsmData can change
// their y values first; the density curve is used as stored.
void BuildTables(const UsmCurve& density, const YUsmCurvePoint* contrast, int32_t contrastCount,
                 int16_t* densityTable, int16_t* contrastTable) {
    YUsmCurvePoint densityPoints[kMaxCurvePoints];
    const int32_t densityCount = CopyPoints(density, densityPoints);
    if (int rc = MakeYUsmTables(kUsmImageType, densityCount, densityPoints, contrastCount, contrast,
                                densityTable, contrastTable))
        QORO_THROW(rc);
}

void CopyMask(const UsmMask& mask, int32_t* size, int32_t* coefficients) {
    *size = mask.size;
    for (int i = 0; i < 64; ++i) coefficients[i] = mask.coefficients[i];
}

void CalcOff(int32_t, const int32_t[4], YUsmCurveParam* out) {
    *out = YUsmCurveParam{};
    SetMask(&out->mask, {32, 64, 32});
    SetFlatCurve(&out->curve1);
    out->power = -1000.0f;
    // The zero count is the signal that CUsmQuadService::GetUsmParam tests, so the other values
    // set here do not reach the mask data by that path.
    out->curve2.count = 0;
}

// Starts at the built-in calculator and is never null, so the quad service calls it without a
// test.
YUsmDoubleParamCalculator g_calculator = &CalcOff;

// A parameter with the NOP flag as the test gives it, appended.
void AppendUsmParam(CQoroProfile* structure, std::unique_ptr<CQoroProfileParam> param, bool nop) {
    // A NOP parameter is still added, so the structure gets its entry even when the mask has no
    // effect.
    if (nop) param->SetNop(true);
    structure->Add(std::move(param));
}

}  // namespace

void BuildYUsmCurveTables(const UsmCurve& density, const UsmCurve& contrast, int16_t* densityTable,
                          int16_t* contrastTable) {
    YUsmCurvePoint contrastPoints[kMaxCurvePoints];
    const int32_t contrastCount = CopyPoints(contrast, contrastPoints);
    BuildTables(density, contrastPoints, contrastCount, densityTable, contrastTable);
}

YUsmCurveParam DefaultYUsmParam() {
    YUsmCurveParam p{};
    SetMask(&p.mask, {32, 64, 32});
    p.power = 1.0f;
    SetFlatCurve(&p.curve1);
    SetFlatCurve(&p.curve2);
    return p;
}

// The coefficients of each default mask sum to 128: 2 x (1 + 3 + 8 + 15 + 23) + 28 for the low one
// and 32 + 64 + 32 for the middle one.
YUsmDoubleCurveParam DefaultYUsmDoubleParam() {
    YUsmDoubleCurveParam p{};
    SetMask(&p.maskL, {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1});
    SetMask(&p.maskML, {32, 64, 32});
    p.mPower = 1.0f;
    p.hPower = 1.0f;
    SetFlatCurve(&p.mCurve1);
    SetFlatCurve(&p.mCurve2);
    SetFlatCurve(&p.hCurve1);
    SetFlatCurve(&p.hCurve2);
    return p;
}

YUsmDoubleParamCalculator SetYUsmDoubleParamCalculator(YUsmDoubleParamCalculator calculator) {
    // Null stands for the built-in calculator in both directions, so a caller can hand the
    // returned value back later to restore the earlier state.
    YUsmDoubleParamCalculator previous = g_calculator == &CalcOff ? nullptr : g_calculator;
    g_calculator = calculator ? calculator : &CalcOff;
    return previous;
}

// The strength goes into the contrast curve while the power field stays fixed. With power 1.5, a =
// 0.2 and b = 0.1, a contrast point of y = 1 becomes 0.3 + 0.5 x 1 = 0.8.
void MakeYUsmData(const YUsmCurveParam& param, double a, double b, YUsmData* out) {
    std::memset(out, 0, sizeof *out);
    CopyMask(param.mask, &out->maskSize, out->mask);
    out->hPower = 2.0f;
    YUsmCurvePoint contrast[kMaxCurvePoints];
    const int32_t count = CopyPoints(param.curve2, contrast);
    // Power 1.0 gives gain 0, so the shape of the contrast curve drops out and each finite point
    // becomes a + b.
    const double gain = static_cast<double>(param.power) - 1.0;
    for (int i = 0; i < count; ++i) {
        const double y = a + b + gain * contrast[i].y;
        contrast[i].y = std::isnan(y) ? -1.0 : std::max(-1.0, y);
    }
    BuildTables(param.curve1, contrast, count, out->den, out->con);
}

// Unlike the one-mask form, a and b change the high power and leave the curves alone: a high power
// of 1.5 with a = 0.2 and b = 0.1 gives 1.8. The middle power does not depend on them.
void MakeYUsmDoubleData(const YUsmDoubleCurveParam& param, double a, double b,
                        YUsmDoubleData* out) {
    std::memset(out, 0, sizeof *out);
    CopyMask(param.maskL, &out->maskSizeL, out->maskL);
    CopyMask(param.maskML, &out->maskSizeML, out->maskML);
    const float middle = param.mPower;
    out->mPower = middle > 0.0f ? middle : 0.0f;
    const float high = static_cast<float>(a + b + static_cast<double>(param.hPower));
    out->hPower = high > 0.0f ? high : 0.0f;  // NaN compares false: 0
    BuildYUsmCurveTables(param.mCurve1, param.mCurve2, out->mDen, out->mCon);
    BuildYUsmCurveTables(param.hCurve1, param.hCurve2, out->hDen, out->hCon);
}

CSharpnessService::~CSharpnessService() = default;

void CSharpnessService::SetScale(int32_t a, uint32_t, uint32_t) {
    m_magnification = a;
}

void CNoSharpnessService::MakeProfile(CQoroProfile*) {}

SharpnessTable CheckSharpnessTable(const void* tag, uint32_t size) {
    if (!tag) return {};
    // The count and the ratio flag take the first 8 bytes, so a shorter tag must be refused before
    // either is read.
    if (size < 8) QORO_THROW(kSetupSharpnessTable);
    const auto* bytes = static_cast<const uint8_t*>(tag);
    const uint32_t count = ReadAt<uint32_t>(bytes);
    // In 32 bits a count of 536,870,912 would make the product wrap to 0, and a tag of 8 bytes
    // would match.
    if (uint64_t{size} != 8 + uint64_t{kSharpnessEntryBytes} * count)
        QORO_THROW(kSetupSharpnessTable);
    // Null bytes then mean "no table" for each caller, and Entry can rely on at least one entry.
    if (count == 0) return {};
    return SharpnessTable{bytes, count, ReadAt<uint32_t>(bytes + 4)};
}

// Needs a table with entries, and takes the first match, so the bounds are expected in ascending
// order. With bounds 0.5, 1.0 and 2.0, a magnification of 7,500 gives x = 0.75 and the second
// entry, while 30,000 runs past them all and gives the last.
const uint8_t* SharpnessTable::Entry(int32_t magnification10000) const {
    const double x = static_cast<uint32_t>(magnification10000) / 10000.0;
    const uint8_t* entry = bytes + 8;
    for (uint32_t i = 0; i < count; ++i, entry += kSharpnessEntryBytes)
        if (x <= ReadAt<double>(entry)) return entry;
    return entry - kSharpnessEntryBytes;
}

// The level is in hundredths: an output power of 0.259 gives 25, which MakeProfile divides by 100
// again to get b = 0.25. The two-mask service uses this same one-mask power.
int16_t CUsmService::GetLevel() {
    if (!m_output.bytes) return 0;
    const uint8_t* entry = m_output.Entry(m_magnification);
    const float power =
        ReadAt<float>(entry + kSharpnessEntryOneMask + offsetof(YUsmCurveParam, power));
    const float scaled = power * 100.0f;
    return SaturatingTrunc<int16_t>(static_cast<double>(scaled));
}

void CUsmService::MakeProfile(CQoroProfile* structure) {
    const YUsmCurveParam p = GetUsmParam();
    const int16_t offset = m_levelOffset;
    const int16_t level = GetLevel();
    auto data = std::make_unique<YUsmData>();
    MakeYUsmData(p, offset / 100.0, level / 100.0, data.get());
    std::unique_ptr<CQoroProfileParam> param(
        CreateYUsmParam("USM", kUsmImageType, kUsmImageType, data.get()));
    // With all three neutral, each finite contrast point comes out as 0. Offset and level are
    // tested separately, so 10 and -10 cancel in the sum but do not make the parameter NOP.
    AppendUsmParam(structure, std::move(param), p.power == 1.0f && offset == 0 && level == 0);
}

CUsmQuadService::CUsmQuadService(SharpnessTable output, const void* values, uint32_t size)
    : CUsmService(output) {
    if (!values || size != kQuadValuesBytes) QORO_THROW(kSetupSharpnessTable);
    // The four values are copied, so only the output table still points into a profile.
    std::memcpy(m_values, values, sizeof m_values);
}

YUsmCurveParam CUsmQuadService::GetUsmParam() {
    // The unsigned comparison also sends a negative magnification to the default; 12,000 itself
    // still reaches the calculator.
    if (static_cast<uint32_t>(m_magnification) > kQuadLargestMagnification)
        return DefaultYUsmParam();
    // Zeroed first, so a calculator that writes nothing leaves the count at 0 and the default is
    // used.
    YUsmCurveParam p{};
    g_calculator(m_magnification, m_values, &p);
    if (p.curve2.count == 0) return DefaultYUsmParam();
    return p;
}

void CUsmTableService::SetScale(int32_t a, uint32_t b, uint32_t c) {
    if (m_input.ratioFlag != 0 && c != 0) {
        // AddSharpnessProfile passes the same resolution for b and c, so a set flag gives 10,000
        // there whatever a is. The result selects the entry in both the input and the output
        // table.
        m_magnification = SaturatingTrunc<int32_t>(10000.0 * b / c);
        return;
    }
    m_magnification = a;
}

YUsmCurveParam CUsmTableService::GetUsmParam() {
    if (!m_input.bytes) return DefaultYUsmParam();
    YUsmCurveParam p;
    std::memcpy(&p, m_input.Entry(m_magnification) + kSharpnessEntryOneMask, sizeof p);
    return p;
}

YUsmDoubleCurveParam CUsmDoubleService::GetUsmDoubleParam() {
    if (!m_input.bytes) return DefaultYUsmDoubleParam();
    YUsmDoubleCurveParam p;
    std::memcpy(&p, m_input.Entry(m_magnification) + kSharpnessEntryTwoMask, sizeof p);
    return p;
}

void CUsmDoubleService::MakeProfile(CQoroProfile* structure) {
    const YUsmDoubleCurveParam p = GetUsmDoubleParam();
    const int16_t offset = m_levelOffset;
    const int16_t level = GetLevel();
    auto data = std::make_unique<YUsmDoubleData>();
    MakeYUsmDoubleData(p, offset / 100.0, level / 100.0, data.get());
    std::unique_ptr<CQoroProfileParam> param(
        CreateYUsmDoubleParam("USM_DOUBLE", kUsmImageType, kUsmImageType, data.get()));
    // The middle power plays no part in this test.
    AppendUsmParam(structure, std::move(param), p.hPower == 1.0f && offset == 0 && level == 0);
}

std::unique_ptr<CSharpnessService> CreateSharpnessService(const CQoroProfile* input,
                                                          const CQoroProfile* output, int16_t mode,
                                                          uint32_t width, uint32_t height) {
    if (!input || !output) QORO_THROW(kSetupNullArgument);
    uint32_t outSize = 0, quadSize = 0;
    const void* outTag = output->GetTag(QoroTagId("V2bP"), &outSize);
    const void* quadTag = input->GetTag(QoroTagId("V2bP"), &quadSize);
    // The input's "V2bP" wins over "SHRP", and neither the mode nor the print size is then looked
    // at. The output table is checked only in the branches that use it, so a malformed one raises
    // nothing when no mask is chosen.
    if (quadTag) {
        return std::make_unique<CUsmQuadService>(CheckSharpnessTable(outTag, outSize), quadTag,
                                                 quadSize);
    }
    uint32_t inSize = 0;
    const void* inTag = input->GetTag(QoroTagId("SHRP"), &inSize);
    if (!inTag) return std::make_unique<CNoSharpnessService>();
    // Sorting the sides makes orientation irrelevant. In mode 0, 1,536 x 2,138 gets two masks, but
    // 2,000 x 1,600 gets none because its short side is too long; it does not fall back to one
    // mask.
    const uint32_t longSide = std::max(width, height), shortSide = std::min(width, height);
    if (mode == 0 && longSide <= kTwoMaskLongSide && shortSide <= kTwoMaskShortSide) {
        return std::make_unique<CUsmDoubleService>(CheckSharpnessTable(outTag, outSize),
                                                   CheckSharpnessTable(inTag, inSize));
    }
    if (mode == 1) {
        return std::make_unique<CUsmTableService>(CheckSharpnessTable(outTag, outSize),
                                                  CheckSharpnessTable(inTag, inSize));
    }
    return std::make_unique<CNoSharpnessService>();
}

void AddSharpnessProfile(int32_t magnification10000, int32_t inputResolution, int32_t,
                         const CQoroProfile* input, const CQoroProfile* output,
                         int16_t sharpnessMode, int16_t sharpnessLevel, int32_t printWidth,
                         int32_t printHeight, CQoroProfile* structure, uint8_t) {
    try {
        auto service =
            CreateSharpnessService(input, output, sharpnessMode, static_cast<uint32_t>(printWidth),
                                   static_cast<uint32_t>(printHeight));
        service->SetLevelOffset(sharpnessLevel);
        service->SetScale(magnification10000, static_cast<uint32_t>(inputResolution),
                          static_cast<uint32_t>(inputResolution));
        service->MakeProfile(structure);
    } catch (const CQoroException& e) {
        // Only engine exceptions are converted; others, such as a failed allocation, pass through
        // unchanged.
        QORO_THROW(e.GetCode());
    }
}

}  // namespace qoro
