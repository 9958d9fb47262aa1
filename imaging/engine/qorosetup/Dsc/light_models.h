// The camera set-up's learned light-source models (tungsten and sunlight) and the two small
// text formats they are read from. Numbers are white-space separated in any arrangement and
// converted in the C locale whatever the process's locale (a thread-local locale is used, so
// other threads are not affected).
//
// Model file: "%d" term count T, "%d" table length L, then per term "%lf" its value, "%d" its
// feature index and L values "%lf" of its table. Confidence curve file: "%d" point count n
// (at least 2), then n pairs "%lf%lf" x, y with x rising strictly.
//
// The readers raise nothing; they return 0, 3 (the file cannot be opened, a number is missing
// or unreadable, or the counts are outside what a model may hold), 2 (an array cannot be
// allocated) or, for the curve, 1001 (fewer than 2 points, or x not rising strictly). Counts
// are checked before anything is allocated: T within 0..kLightSourceTermCap, L at least 1 when
// there are terms, T x L and n within kLightSourceValueCap.
#pragma once

#include <cstdint>

#include "setuprecords/dsc_records.h"

namespace qoro {

enum LightModelRead : int32_t {
    kLightModelReadOk = 0,
    kLightModelNoMemory = 2,
    kLightModelBadNumber = 3,
    kLightModelBadCurve = 1001,
};

// The most table values a model may hold in all (64 MB of doubles).
inline constexpr int64_t kLightSourceValueCap = int64_t(1) << 23;

// Sets termCount, tableLength, termValue, featureIndex and tables on success (the curve fields
// are not touched); on failure the model keeps its earlier pointers and counts.
int32_t ReadBoostModelFile(const char* path, LightSourceModel* model);
// Sets both arrays on success. *curvePoints receives n as soon as it is read, also when the
// call then fails.
int32_t ReadConfidenceCurveFile(const char* path, double** curveX, double** curveY,
                                int32_t* curvePoints);
// Frees the five arrays (each one that is not null) and zeroes the model.
void FreeLightSourceModel(LightSourceModel* model);

}  // namespace qoro
