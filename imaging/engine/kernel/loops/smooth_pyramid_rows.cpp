#include "kernel/loops/smooth_pyramid_rows.h"

#include <algorithm>

void VerticalExpandRow(const std::int16_t* r0, const std::int16_t* r1, const std::int16_t* r2,
                       const std::int16_t* r3, const std::int32_t* v, std::int32_t* e,
                       std::size_t W) {
    const std::int32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    for (std::size_t x = 0; x < W; ++x)
        e[x] = (v0 * r0[x] + v1 * r1[x] + v2 * r2[x] + v3 * r3[x]) >> 15;
}

void CoreRow(const std::int32_t* const* E, int n, const std::int16_t (*coring)[5],
             const std::int32_t* gain, const std::int16_t* lum, std::int16_t* dst, std::size_t W) {
    for (std::size_t x = 0; x < W; ++x) {
        std::int32_t s = 0;
        for (int i = 0; i < n; ++i) {
            const std::int32_t d = std::clamp(E[i][x] - E[i + 1][x], -32768, 32767);
            s += coring[d + 32768][i];
        }
        const std::int64_t u =
            -static_cast<std::int64_t>(s) * gain[std::clamp<int>(lum[x], 0, 1023)];
        const std::int64_t v = u >= 0 ? (u + 256) >> 9 : (u + 255) >> 9;
        dst[x] = static_cast<std::int16_t>(std::clamp<std::int64_t>((E[0][x] >> 5) + v, 0, 1023));
    }
}

void ReduceColumns(const std::int16_t* a, const std::int16_t* b, const std::int16_t* c,
                   const std::int16_t* d, const std::int16_t* e, std::int16_t* o, std::size_t W) {
    for (std::size_t x = 0; x < W; ++x)
        o[x] = static_cast<std::int16_t>(
            (3 * a[x] + 16 * b[x] + 26 * c[x] + 16 * d[x] + 3 * e[x]) >> 6);
}
