/*
 * Turns the slots of a scene result into a base density shift, reading the model straight from its
 * bytes without unpacking it first. PredictBaseShift picks a set by whether the frame has faces,
 * then fills one ExposureClusterWork step by step: standardised features, projected components,
 * distances to the cluster centres, linear predictions, and a sort that brings the nearest
 * clusters to the front. SetView checks no bounds, so SetIsUsable has to pass before the counts
 * and slots of a set serve as loop limits and indices.
 */
#include "camera/exposure_cluster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// The limit blocks start right after the second set, 8 + 2 x 17184 = 34376, and two of them end at
// byte 36776.
constexpr std::size_t kFirstSet = 8;
constexpr std::size_t kSetBytes = 17184;
constexpr std::size_t kFirstLimits = 34376;
constexpr std::size_t kLimitBytes = 1200;

// Offsets inside a set.
constexpr std::size_t kFeatureCount = 0;
constexpr std::size_t kClusterCountAt = 4;
constexpr std::size_t kComponentCount = 8;
constexpr std::size_t kFeatureSlot = 12;
// Arrays keep their full capacity whatever the counts say: 100 doubles of means lead from 416 to
// 1216, and 100 x 10 projection doubles from 2016 to 10016.
constexpr std::size_t kMean = 416;
constexpr std::size_t kDeviation = 1216;
constexpr std::size_t kProjection = 2016;
constexpr std::size_t kCentre = 10016;
constexpr std::size_t kCoefficient = 10656;
constexpr std::size_t kIntercept = 17056;
constexpr std::size_t kBlendWeight = 17120;

template <typename T>
T Read(const std::uint8_t* at) {
    // Copying the bytes avoids a misaligned or wrongly typed access, as a byte pointer promises no
    // alignment.
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

struct SetView {
    const std::uint8_t* set;
    const std::uint8_t* limits;
    std::int32_t Int(std::size_t offset) const { return Read<std::int32_t>(set + offset); }
    double Double(std::size_t offset, std::size_t index) const {
        return Read<double>(set + offset + 8 * index);
    }
    std::int32_t features() const { return Int(kFeatureCount); }
    std::int32_t clusters() const { return Int(kClusterCountAt); }
    std::int32_t components() const { return Int(kComponentCount); }
    std::int32_t slot(int j) const { return Int(kFeatureSlot + 4 * j); }
    double mean(int j) const { return Double(kMean, j); }
    double deviation(int j) const { return Double(kDeviation, j); }
    // The stride is the capacity of 10, not components(), so feature 2 with component 3 is double
    // 23.
    double projection(int j, int i) const { return Double(kProjection, 10 * j + i); }
    double centre(int i, int k) const { return Double(kCentre, 8 * i + k); }
    double coefficient(int j, int k) const { return Double(kCoefficient, 8 * j + k); }
    double intercept(int k) const { return Double(kIntercept, k); }
    double blendWeight(int k) const { return Double(kBlendWeight, k); }
    std::int32_t limitFlag(int j) const { return Read<std::int32_t>(limits + 4 * j); }
    // The 100 int32 flags fill the first 400 bytes of a limit block; the widths follow them.
    double limitWidth(int j) const { return Read<double>(limits + 400 + 8 * j); }
};

SetView View(const std::uint8_t* data, int s) {
    return {data + kFirstSet + kSetBytes * s, data + kFirstLimits + kLimitBytes * s};
}

bool SetIsUsable(const SetView& v) {
    const std::int32_t nF = v.features();
    if (nF < 0 || nF > kClusterFeatures) return false;
    if (v.clusters() < 1 || v.clusters() > kClusterCount) return false;
    if (v.components() < 0 || v.components() > kClusterComponents) return false;
    // PredictBaseShift uses these slots as direct indices into the scene result, with no further
    // check.
    for (int j = 0; j < nF; ++j)
        if (v.slot(j) < 0 || v.slot(j) > dsc_slot::grayBalanceLevel) return false;
    return true;
}

// Orders NaN after every number so that the sort sees a strict weak order.
double SortKey(double distance) {
    return std::isnan(distance) ? std::numeric_limits<double>::infinity() : distance;
}

}  // namespace

bool CheckExposureClusterData(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size != kExposureClusterBytes) return false;
    return SetIsUsable(View(data, 0)) && SetIsUsable(View(data, 1));
}

std::int32_t PredictBaseShift(const DscSceneResult& result, const std::uint8_t* data,
                              ExposureClusterWork* work, std::int32_t* classCode,
                              std::int32_t* baseShift) {
    const int s = result.slot[dsc_slot::faceCount] != 0 ? 1 : 0;
    work->set = s;
    work->recordCount = 0;
    const SetView m = View(data, s);
    if (!SetIsUsable(m)) {
        *baseShift = 0;
        *classCode = 100 * s;
        return 0;
    }
    const int nF = m.features();
    const int nC = m.clusters();
    const int nP = m.components();

    std::fill_n(work->v, kClusterFeatures, 0.0);
    std::fill_n(work->z, kClusterFeatures, 0.0);
    for (int j = 0; j < nF; ++j) {
        const int slot = m.slot(j);
        const std::int32_t raw = result.slot[slot];
        // A raw -9999 in slot 5 is replaced by the feature's mean, so it standardises to 0 and
        // adds nothing to the projection.
        work->v[j] = slot == 5 && raw == -9999 ? m.mean(j) : static_cast<double>(raw);
        const double deviation = m.deviation(j);
        // A feature without spread gives 0 instead of a division by zero.
        work->z[j] = deviation == 0.0 ? 0.0 : (work->v[j] - m.mean(j)) / deviation;
    }
    for (int i = 0; i < nP; ++i) {
        double sum = 0.0;
        for (int j = 0; j < nF; ++j) sum += m.projection(j, i) * work->z[j];
        work->p[i] = sum;
    }
    for (int k = 0; k < nC; ++k) {
        double sum = 0.0;
        for (int i = 0; i < nP; ++i) {
            const double d = work->p[i] - m.centre(i, k);
            sum += d * d;
        }
        work->records[k] = {k, std::sqrt(sum), 0.0};
    }
    work->recordCount = nC;
    // The limits come after z is computed, so the distances see unlimited values and the
    // predictions limited ones. With mean 50, deviation 10 and width 2, a value of 90 enters the
    // predictions as 70.
    for (int j = 0; j < kClusterFeatures; ++j) {
        if (m.limitFlag(j) == 0) continue;
        const double reach = m.limitWidth(j) * m.deviation(j);
        work->v[j] = std::max(m.mean(j) - reach, std::min(work->v[j], m.mean(j) + reach));
    }
    for (int r = 0; r < nC; ++r) {
        const int k = work->records[r].cluster;
        double sum = m.intercept(k);
        for (int j = 0; j < nF; ++j) sum += m.coefficient(j, k) * work->v[j];
        work->records[r].prediction = sum;
    }
    // Equal distances keep the lower cluster first.
    std::stable_sort(work->records, work->records + nC,
                     [](const ClusterRecord& a, const ClusterRecord& b) {
                         return SortKey(a.distance) < SortKey(b.distance);
                     });
    const ClusterRecord& first = work->records[0];
    double x = first.prediction;
    int second = 0;
    if (nC > 1) {
        // The weight belongs to the nearest cluster: 0.7 with predictions 4 and -2 gives 2.8 - 0.6
        // = 2.2.
        const double w = m.blendWeight(first.cluster);
        x = w * first.prediction + (1.0 - w) * work->records[1].prediction;
        second = work->records[1].cluster;
    }
    // Positive shifts count half: a blend of 6 becomes 30 and then 15, while -6 stays at -30. The
    // ends are -100 and 20.
    x = std::clamp(x, -20.0, 8.0) * 5.0;
    if (x > 0.0) x /= 2.0;
    *baseShift = SaturatingTrunc<std::int32_t>(x);
    *classCode = 100 * s + 10 * first.cluster + second;
    return 0;
}

}  // namespace qoro
