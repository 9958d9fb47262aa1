// One row of one scene-feature quantity (scene_features.h) taken into its histogram and its sums
// at once, for the row-wise pass of the features; compiled for AVX2 (scene_rows_avx2.cpp).
#pragma once

#include <cstdint>

namespace qoro {

// Of a row's values v[x]: the sum of v, of v x byColumn[x] and of v x byWeight[x]. The caller
// keeps every sum within 32 bits (255 x the sum of either weight's row below 2^31).
struct SceneRowSums {
    std::int32_t values, byColumn, byWeight;
};

// Counts the row's values at even columns into evenHistogram and at odd ones into oddHistogram
// (256 counts each; two, so that equal neighbours do not wait on one count) and returns the
// sums. For the processors that run the kernel's AVX2 loops.
SceneRowSums SumSceneRow_AVX2(const std::uint8_t* values, int width, const std::int32_t* byColumn,
                              const std::int32_t* byWeight, std::uint32_t* evenHistogram,
                              std::uint32_t* oddHistogram);

}  // namespace qoro
