// The exposure cluster model of "DscAeClst.dat": two learned sets, one for frames without
// faces and one for frames with faces. The chosen set standardises scene slots, projects them
// onto a few components, finds the two nearest of up to eight cluster centres and blends
// their linear predictions into the base density shift; the clusters also name the exposure
// class. Read by byte offset (little-endian int32 and doubles) from the controller's copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setuprecords/dsc_records.h"

namespace qoro {

inline constexpr int kClusterFeatures = 100;
inline constexpr int kClusterComponents = 10;
inline constexpr int kClusterCount = 8;

struct ClusterRecord {
    std::int32_t cluster;
    double distance;
    double prediction;
};

// One evaluation's working data.
struct ExposureClusterWork {
    std::int32_t set;
    double v[kClusterFeatures];  // raw feature values, limited after the standardisation
    double z[kClusterFeatures];  // standardised values
    double p[kClusterComponents];
    ClusterRecord records[kClusterCount];
    std::int32_t recordCount;
};

// True when the data has the file's size and both sets have at most 100 features, 1..8
// clusters, at most 10 components and feature slots inside 0..400. The controller refuses a
// file that fails.
bool CheckExposureClusterData(const std::uint8_t* data, std::size_t size);

// data: the 36,776 bytes of the cluster data. Writes the exposure class code (100 set + 10
// nearest + second nearest) and the base shift (hundredths of density, -100..20). A chosen
// set that fails the check above is not read: base shift 0, class code 100 set. Returns 0.
std::int32_t PredictBaseShift(const DscSceneResult& result, const std::uint8_t* data,
                              ExposureClusterWork* work, std::int32_t* classCode,
                              std::int32_t* baseShift);

}  // namespace qoro
