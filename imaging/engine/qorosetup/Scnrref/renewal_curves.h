// The renewal curves of a scanned photographic print: three percentile points per channel,
// measured over the centre of the scan (80 % of each side), are mapped onto the target levels
// of the renewal parameters by a two-segment curve whose bend is softened, or, when a segment
// would be steeper than allowed in any channel, by a straight fallback line in all three.
// The result is three 4,096-entry tables of 0..65535 and the linear 3 x 3 terms of the colour
// matrix.
//
// Runs on the caller's thread, keeps nothing; calls for different frames may run at once.
#pragma once

#include <cstdint>
#include <span>

#include "qoroprofile/qoro_profile_param.h"
#include "setuprecords/renewal_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

using RenewalTables = std::span<std::uint16_t* const, 3>;  // R, G, B: 4,096 entries each

// The percentile indices of one channel, low, middle and high: one running sum and bin counter
// carry over from point to point, each stops one past the bin where the cumulative count
// reaches trunc(p x N / 100 + 0.5), and no search runs past index 4,096 (a percentage above
// 100 included).
struct RenewalPoints {
    std::int32_t low, middle, high;
};
RenewalPoints RenewalPercentileIndices(std::span<const std::int32_t, kDensityCodes> histogram,
                                       std::int64_t counted, double lowPercent,
                                       double middlePercent, double highPercent);

// Overwrites the three tables and terms 0..2 of matrix rows 0..2 (nothing else of the matrix).
// Curve values are worked in single precision, limited to 0..65535 and truncated; NaN gives 0.
// The matrix terms are the parameters' hundredths, rounded to single precision first, / 100.
// When its working blocks cannot be allocated nothing is written.
void BuildRenewalCurves(const ImageRgb16& image, const RenewalParams& params, RenewalTables tables,
                        ColorMatrix* matrix);

// Copies each working table into its output table and averages three taps h apart around the
// channel's knee (h from the knee and where the curve sits at 0 or 4,095); the window is kept
// inside the table (k + 2h <= 4,095), a negative h copies the table unchanged.
void SmoothRenewalKnee(std::span<const std::int32_t, 3> knees,
                       std::span<const std::uint16_t* const, 3> working, RenewalTables tables);

}  // namespace qoro
