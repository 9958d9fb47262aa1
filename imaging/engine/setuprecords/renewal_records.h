// The print-scan set-up's renewal parameters: the content of "Renewal.dat" (272 bytes, 34
// little-endian doubles), which the print-scan controller reads whole. Output levels are 12-bit
// codes, percentages shares 0..100 of the counted pixels, the matrix in hundredths.
#pragma once

#include <cstddef>

#include "setuprecords/setup_bytes.h"

namespace qoro {

struct RenewalParams {
    double lowOutput[3];          // R, G, B
    double fallbackLowOutput[3];  // the straight fallback line's low-point output
    double lowPercent[3];
    double highOutput[3];
    double fallbackHighOutput[3];
    double highPercent[3];
    double middleOutput[3];
    double middlePercent[3];
    double matrix[9];  // three rows of three, hundredths
    double maxSlope;   // largest allowed slope of a curve segment
};
static_assert(sizeof(RenewalParams) == 272);
static_assert(offsetof(RenewalParams, matrix) == 192 && offsetof(RenewalParams, maxSlope) == 264);

inline constexpr std::size_t kRenewalParamsBytes = sizeof(RenewalParams);

template <typename IO, RecordOf<RenewalParams> R>
void VisitFields(IO& io, R& p) {
    io.Field(p.lowOutput);
    io.Field(p.fallbackLowOutput);
    io.Field(p.lowPercent);
    io.Field(p.highOutput);
    io.Field(p.fallbackHighOutput);
    io.Field(p.highPercent);
    io.Field(p.middleOutput);
    io.Field(p.middlePercent);
    io.Field(p.matrix);
    io.Field(p.maxSlope);
}

}  // namespace qoro
