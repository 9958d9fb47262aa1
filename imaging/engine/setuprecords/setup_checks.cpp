/*
 * Validates set-up records before use by two means: values that must be right are refused with an
 * error code, while adjustments are pulled into range in place. Most record checks are a chain of
 * steps on a small helper that keeps the first error and skips later clamps. The order of a chain
 * therefore decides which fields have already been changed when a check fails. Larger checks reuse
 * smaller ones as a single step.
 */
#include "setuprecords/setup_checks.h"

#include <cstdint>
#include <limits>

namespace qoro {
namespace {

// Both limits are below 2^53, so a double holds them exactly and the comparisons lose nothing.
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr double kUint32Max = std::numeric_limits<std::uint32_t>::max();

// Runs the steps of a record check in order and stops at the first error.
class CheckSteps {
  public:
    CheckSteps& Range(double value, double max, double min) {
        return Then(CheckRange(value, max, min));
    }
    CheckSteps& Flag(std::uint8_t flag) { return Then(CheckFlag(flag)); }
    // The argument is evaluated before this call, so a nested check does its work, clamps
    // included, even when an earlier step failed; only its code is dropped.
    CheckSteps& Then(SetupCode code) {
        if (!IsSetupError(m_code)) m_code = code;
        return *this;
    }
    // A clamp runs only while no step has failed.
    template <typename F>
    CheckSteps& Clamp(F clamp) {
        // Takes a callable so that the change to the record can be held back, which an already
        // evaluated argument could not do.
        if (!IsSetupError(m_code)) clamp();
        return *this;
    }
    SetupCode Result() const { return m_code; }

  private:
    SetupCode m_code = kSetupOk;
};

void ClampAll(std::int16_t* fields, int count, std::int16_t max, std::int16_t min) {
    for (int i = 0; i < count; ++i) ClampInt16(&fields[i], max, min);
}

}  // namespace

// Both ends are allowed, and the maximum comes before the minimum: with (1000, 10), 10 and 1000
// pass while 9 and 1001 fail.
SetupCode CheckRange(double value, double max, double min) {
    return (value > max || value < min) ? kSetupOutOfRange : kSetupOk;
}

// Needs max >= min, in the same order as CheckRange; swapped bounds would still compile.
void ClampInt16(std::int16_t* field, std::int16_t max, std::int16_t min) {
    if (*field > max) {
        *field = max;
    } else if (*field < min) {
        *field = min;
    }
}

SetupCode CheckFlag(std::uint8_t flag) {
    return flag <= 1 ? kSetupOk : kSetupOutOfRange;
}

// Only reads the frame. The last step spans everything up to the 32-bit unsigned limit, so its
// real effect is to refuse a zero scale.
SetupCode CheckFilmFrameImage(const FilmFrameImage& frame) {
    return CheckSteps()
        .Range(frame.width, 1000, 10)
        .Range(frame.height, 1000, 10)
        .Range(frame.windowWidth, 1000, 10)
        .Range(frame.windowHeight, 1000, 10)
        .Range(frame.extentX, 500, 5)
        .Range(frame.extentY, 500, 5)
        .Range(frame.radiusScale, kUint32Max, 1)
        .Result();
}

SetupCode CheckFrameImageAndBase(const FilmFrameImage& frame, const std::int32_t bases[3]) {
    return CheckSteps()
        .Then(CheckFilmFrameImage(frame))
        .Range(bases[0], kInt32Max, 0)
        .Range(bases[1], kInt32Max, 0)
        .Range(bases[2], kInt32Max, 0)
        .Result();
}

// Changes the condition step by step, without rollback. If kind is 4, the slopes and gray bases
// are already clamped, but the three percentages keep their old values and an error is returned.
SetupCode CheckToneCondition(const FilmFrameImage& frame, ToneCondition* c) {
    return CheckSteps()
        .Then(CheckFilmFrameImage(frame))
        .Range(c->baseR, kInt32Max, 0)
        .Range(c->baseG, kInt32Max, 0)
        .Range(c->baseB, kInt32Max, 0)
        .Clamp([c] {
            ClampAll(c->shadowSlope, 3, 999, -999);
            ClampAll(c->grayBase, 3, 999, -999);
            ClampAll(c->midSlope, 3, 999, -999);
            ClampAll(c->highlightSlope, 3, 999, -999);
        })
        .Range(c->kind, 3, 0)
        .Flag(c->gain2Enable)
        .Flag(c->gain1Enable)
        .Clamp([c] {
            ClampInt16(&c->gain2Percent, 100, -100);
            ClampInt16(&c->gain1Percent, 100, -100);
        })
        .Range(c->lensKey, 61, 0)
        .Flag(c->shadingEnable)
        .Clamp([c] { ClampInt16(&c->furtherPercent, 100, -100); })
        .Result();
}

// Looks at the dimensions alone, not at the pixel buffer.
SetupCode CheckImageSize(const ImageRgb16& image) {
    return CheckSteps().Range(image.width, 1000, 10).Range(image.height, 1000, 10).Result();
}

// The first six values and the last three have different limits: 600 becomes 512 at index 5 but
// stays 600 at index 6. Out-of-range input is never reported.
SetupCode ClampUserAdjustValues(std::int16_t values[9]) {
    ClampAll(values, 6, 512, -512);
    ClampAll(values + 6, 3, 999, -999);
    return kSetupOk;
}

// The range is lopsided: -80 becomes -50, while 80 stays.
SetupCode ClampAdjustRate(std::int16_t* rate) {
    ClampInt16(rate, 100, -50);
    return kSetupOk;
}

SetupCode CheckSelectFlag(const SelectFlag& record) {
    return CheckSteps().Range(record.selector, 3, 0).Flag(record.enable).Result();
}

// The adjustments are clamped last, so a record refused for its selector or switches is left
// untouched.
SetupCode CheckSelectFlagAdjust(SelectFlagAdjust* record) {
    return CheckSteps()
        .Range(record->selector, 3, 0)
        .Flag(record->enable)
        .Range(record->onSwitch, 1, 0)
        .Clamp([record] { ClampAll(record->adjustments, 4, 100, -100); })
        .Result();
}

SetupCode CheckPositiveCount(const PositiveCount& record) {
    return CheckRange(record.count, kInt32Max, 1);
}

// Shifts are corrected rather than refused, and shift3 may not be positive: 20 becomes 0. A base
// magnification below 10000 is raised to 10000 and has no upper limit here. A bad optionFlag is
// found only after these changes.
SetupCode CheckFilmCurveCondition(FilmSharpCondition* condition) {
    return CheckSteps()
        .Range(condition->mode, 2, 0)
        .Clamp([condition] {
            ClampInt16(&condition->shift1, 50, -50);
            ClampInt16(&condition->shift2, 50, -50);
            ClampInt16(&condition->shift4, 50, -50);
            ClampInt16(&condition->shift3, 0, -50);
            if (condition->baseMagnification < 10000) condition->baseMagnification = 10000;
        })
        .Flag(condition->optionFlag)
        .Result();
}

SetupCode CheckFilmCurveImage(const FilmScanInfo& scan) {
    return CheckSteps()
        .Range(scan.width, 1000, 10)
        .Range(scan.height, 1000, 10)
        .Range(scan.scale, kUint32Max, 1)
        .Flag(scan.flag1)
        .Flag(scan.flag2)
        .Range(scan.filmFormatKind, 7, 0)
        .Result();
}

// Every lower bound is 1, so a zero in any of the five fields is refused.
SetupCode CheckFilmCurveSizes(const FilmPrintInfo& print) {
    return CheckSteps()
        .Range(print.width, 26754, 1)
        .Range(print.height, 26754, 1)
        .Range(print.value1, kUint32Max, 1)
        .Range(print.printPixelsPerMetre, kUint32Max, 1)
        .Range(print.magnification, kInt32Max, 1)
        .Result();
}

// The condition goes first and is clamped in place even if the scan or print data then fail. On
// several errors the condition's code wins, then the scan's.
SetupCode CheckFilmCurveInputs(FilmSharpCondition* condition, const FilmScanInfo& scan,
                               const FilmPrintInfo& print) {
    return CheckSteps()
        .Then(CheckFilmCurveCondition(condition))
        .Then(CheckFilmCurveImage(scan))
        .Then(CheckFilmCurveSizes(print))
        .Result();
}

// The third adjustment waits for flagC: if that flag is 2, adjust1 and adjust2 have been clamped
// but adjust3 has not.
SetupCode CheckExposureSelect(ExposureSelect* record) {
    return CheckSteps()
        .Range(record->selector, 3, 0)
        .Flag(record->flagB)
        .Flag(record->flagA)
        .Clamp([record] {
            ClampInt16(&record->adjust2, 100, -100);
            ClampInt16(&record->adjust1, 100, -100);
        })
        .Flag(record->flagC)
        .Clamp([record] { ClampInt16(&record->adjust3, 100, -100); })
        .Result();
}

}  // namespace qoro
