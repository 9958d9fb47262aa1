// Builds exposure cluster data for tests, byte by byte at the file's offsets: both sets start
// with no feature, one cluster, no component, intercept 0 and blend weight 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "setuprecords/dsc_records.h"

namespace qoro::test_frames {

// Each setter writes straight into the buffer and returns the builder for chaining. The layout is
// 8 leading bytes, two sets of 17184 bytes, then 1200 bytes of limits a set, starting at 8 + 2 x
// 17184 = 34376. Set numbers are 0 or 1, and no index is checked: one that is too large lands in
// the neighbouring table.
class ClusterBuilder {
  public:
    ClusterBuilder() : bytes_(kExposureClusterBytes, 0) {
        for (int s = 0; s < 2; ++s) {
            Counts(s, 0, 1, 0);
            for (int k = 0; k < 8; ++k) Blend(s, k, 1.0);
        }
    }
    ClusterBuilder& Counts(int s, std::int32_t nF, std::int32_t nC, std::int32_t nP) {
        Put(Set(s) + 0, nF);
        Put(Set(s) + 4, nC);
        Put(Set(s) + 8, nP);
        return *this;
    }
    // The slot table is followed by 100 means and 100 deviations (416 + 800 = 1216, 1216 + 800 =
    // 2016), so j runs from 0 to 99. The feature count is not raised here; Counts sets it.
    ClusterBuilder& Feature(int s, int j, std::int32_t slot, double mean, double deviation) {
        Put(Set(s) + 12 + 4 * j, slot);
        Put(Set(s) + 416 + 8 * j, mean);
        Put(Set(s) + 1216 + 8 * j, deviation);
        return *this;
    }
    // Ten weights a feature, feature by feature: j = 2, i = 3 lies at 2016 + 8 x 23 = 2200 within
    // the set.
    ClusterBuilder& Projection(int s, int j, int i, double w) {
        Put(Set(s) + 2016 + 8 * (10 * j + i), w);
        return *this;
    }
    // Component i selects a row of eight clusters, so k must stay below 8.
    ClusterBuilder& Centre(int s, int i, int k, double v) {
        Put(Set(s) + 10016 + 8 * (8 * i + k), v);
        return *this;
    }
    ClusterBuilder& Coefficient(int s, int j, int k, double v) {
        Put(Set(s) + 10656 + 8 * (8 * j + k), v);
        return *this;
    }
    ClusterBuilder& Intercept(int s, int k, double v) {
        Put(Set(s) + 17056 + 8 * k, v);
        return *this;
    }
    ClusterBuilder& Blend(int s, int k, double w) {
        Put(Set(s) + 17120 + 8 * k, w);
        return *this;
    }
    ClusterBuilder& Limit(int s, int j, std::int32_t flag, double width) {
        Put(34376 + 1200 * s + 4 * j, flag);
        Put(34376 + 1200 * s + 400 + 8 * j, width);
        return *this;
    }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    static std::size_t Set(int s) { return 8 + 17184 * static_cast<std::size_t>(s); }
    // The type of the argument decides how many bytes are written, so a count must arrive as a
    // 32-bit integer and a weight as a double. The bytes are in the machine's own order.
    template <typename T>
    void Put(std::size_t at, T v) {
        std::memcpy(&bytes_[at], &v, sizeof v);
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace qoro::test_frames
