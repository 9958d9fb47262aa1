// The sharpness routine of the Tagforge build.
#include <cstring>
#include <memory>

#include "Controller/setup_sharpness.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_prof_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

static_assert(qoro::kTagforgeBuild, "this source belongs to the Tagforge build");

namespace qoro {

namespace {

constexpr QoroImageType kUsmType = 0x120;
constexpr int16_t kTwoMasks = 0;
constexpr int16_t kOneMask = 1;

template <class T>
T ReadAt(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The first entry whose bound is not below x, or null.
const uint8_t* FirstEntryReaching(const SharpnessTable& table, int32_t magnification10000) {
    // There is no fallback to the last entry as in SharpnessTable::Entry: with bounds 1.0 and 2.0,
    // a magnification of 25,000 gives x = 2.5 and null, and the caller adds nothing.
    const double x = static_cast<uint32_t>(magnification10000) / 10000.0;
    const uint8_t* entry = table.bytes + 8;
    for (uint32_t i = 0; i < table.count; ++i, entry += kSharpnessEntryBytes)
        if (ReadAt<double>(entry) >= x) return entry;
    return nullptr;
}

void CopyMask(const UsmMask& mask, int32_t* size, int32_t* coefficients) {
    *size = mask.size;
    for (int i = 0; i < 64; ++i) coefficients[i] = mask.coefficients[i];
}

// The power goes straight into the data and the contrast curve is used as stored, whereas
// MakeYUsmData fixes the power and reshapes the curve.
std::unique_ptr<CQoroProfileParam> OneMaskParam(const YUsmCurveParam& one, float power) {
    auto d = std::make_unique<YUsmData>();
    std::memset(static_cast<void*>(d.get()), 0, sizeof *d);
    CopyMask(one.mask, &d->maskSize, d->mask);
    d->hPower = power;
    BuildYUsmCurveTables(one.curve1, one.curve2, d->den, d->con);
    // Written as a negation so that NaN is refused too. It follows the table building, so a bad
    // curve raises its error even when the power is too low to add anything.
    if (!(power >= 1.0f)) return nullptr;
    return std::unique_ptr<CQoroProfileParam>(CreateYUsmParam("USM", kUsmType, kUsmType, d.get()));
}

std::unique_ptr<CQoroProfileParam> TwoMaskParam(const YUsmDoubleCurveParam& two, float hPower) {
    auto d = std::make_unique<YUsmDoubleData>();
    std::memset(static_cast<void*>(d.get()), 0, sizeof *d);
    CopyMask(two.maskL, &d->maskSizeL, d->maskL);
    CopyMask(two.maskML, &d->maskSizeML, d->maskML);
    // The middle power is taken from the entry unscaled; the level acts only on hPower, which the
    // caller derives from the one-mask record.
    d->mPower = two.mPower;
    d->hPower = hPower;
    BuildYUsmCurveTables(two.mCurve1, two.mCurve2, d->mDen, d->mCon);
    BuildYUsmCurveTables(two.hCurve1, two.hCurve2, d->hDen, d->hCon);
    if (!(hPower >= 1.0f)) return nullptr;
    return std::unique_ptr<CQoroProfileParam>(
        CreateYUsmDoubleParam("USM_DOUBLE", kUsmType, kUsmType, d.get()));
}

}  // namespace

void AddSharpnessProfile(int32_t magnification10000, const CQoroProfile*,
                         const CQoroProfile* output, int16_t sharpnessMode, int16_t sharpnessLevel,
                         CQoroProfile* structure, uint8_t autoFlag) {
    if (!output || !structure) return;
    uint32_t size = 0;
    const void* tag = output->GetTag(QoroTagId("SHRP"), &size);
    if (!tag) return;
    // The size is checked before the mode, so a table of the wrong size raises an error even for a
    // mode that would add nothing.
    const SharpnessTable table = CheckSharpnessTable(tag, size);
    if (!table.bytes || (sharpnessMode != kOneMask && sharpnessMode != kTwoMasks)) return;
    const uint8_t* entry = FirstEntryReaching(table, magnification10000);
    if (!entry) return;
    YUsmCurveParam one;
    std::memcpy(&one, entry + kSharpnessEntryOneMask, sizeof one);
    // Each level step changes the power by a tenth. For a table power of 1.2, level 5 gives 1.5 x
    // 1.2 = 1.8, while level -5 gives 0.6, which is below 1.0 and adds no parameter.
    const float power = float((1.0 + sharpnessLevel / 10.0) * double(one.power));
    std::unique_ptr<CQoroProfileParam> param;
    if (sharpnessMode == kOneMask) {
        param = OneMaskParam(one, power);
    } else {
        YUsmDoubleCurveParam two;
        std::memcpy(&two, entry + kSharpnessEntryTwoMask, sizeof two);
        param = TwoMaskParam(two, power);
    }
    if (!param) return;
    // The flag does not affect whether the parameter is built or added, only whether it is active.
    if (autoFlag == 0) param->SetNop(true);
    structure->Add(std::move(param));
}

}  // namespace qoro
