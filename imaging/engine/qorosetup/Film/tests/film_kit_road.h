// Helpers of the film controllers' runs over the data kit's folder.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "qoroprofile/qoro_profile.h"

namespace qoro::test {

// The rows {c0, c1, c2, c3} of the R, G and B channels of a coefficient parameter.
inline std::vector<double> CoefRows(const CQoroProfile& profile, const char* name) {
    const CQoroProfileParam* p = profile.Find(name);
    EXPECT_NE(p, nullptr) << name;
    if (!p) return {};
    const auto* d = static_cast<const double*>(p->GetData());
    return std::vector<double>(d, d + 12);
}

}  // namespace qoro::test
