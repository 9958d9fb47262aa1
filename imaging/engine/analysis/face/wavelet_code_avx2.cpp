// The wavelet code image's level loops compiled for AVX2: the statements of the plain loops,
// which the compiler vectorises (integer arithmetic only, so the codes are the same).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "face/face_images.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "face/wavelet_code_loops.h"

namespace qoro {

void CodeWaveletLevel_AVX2(const std::int64_t* g, int W, int H, std::int64_t* const* buffers,
                           UcharImage* out) {
    CodeLevel(g, W, H, buffers, out);
}

}  // namespace qoro
#pragma GCC pop_options
