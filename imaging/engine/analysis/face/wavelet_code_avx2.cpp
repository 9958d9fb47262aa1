// The wavelet code image's level loops compiled for AVX2 in 32-bit samples: the statements of the
// plain loops, which the compiler vectorises (integer arithmetic only, every value within its
// type, so the codes are the same). Every
// function of the loops' header is made for AVX2 here; the standard headers come first, so
// that their inline functions stay as every other file has them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "face/face_images.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "face/wavelet_code_loops.h"

namespace qoro {

void CodeWaveletLevel_AVX2(const std::int32_t* g, int W, int H, std::int32_t* const* buffers,
                           UcharImage* out) {
    CodeLevel(g, W, H, buffers, out);
}

}  // namespace qoro
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
