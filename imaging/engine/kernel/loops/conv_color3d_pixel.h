// The per-pixel formula of the 3D lookup-table loops, shared by the plain loops and the tails of
// the AVX2 loops. Internal to the family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/loops/conv_color3d_loops.h"

namespace lut3d {

// Sums run in unsigned 32-bit arithmetic: the same bits as a 32-bit signed sum wherever that
// one fits, and defined where a hostile grid would make it overflow.
template <typename Coef>
inline std::int32_t Interpolate(const Coef* c, std::uint32_t f1, std::uint32_t f2, std::uint32_t f3,
                                std::uint32_t w12, std::uint32_t w23, std::uint32_t w13,
                                std::uint32_t w123, std::int32_t maxOut) {
    auto u = [](Coef v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); };
    const std::uint32_t acc = 4096u * u(c[0]) + f1 * u(c[5]) + f2 * u(c[6]) + f3 * u(c[7]) +
                              w12 * u(c[2]) + w23 * u(c[3]) + w13 * u(c[4]) + w123 * u(c[1]);
    const std::int32_t v = static_cast<std::int32_t>(acc + 2048u) >> 12;
    return v < 0 ? 0 : (v > maxOut ? maxOut : v);
}

// Where a pixel's cell begins in cellCoefs and its three fractions, from the samples bound to
// tables 0..2. Deep input takes samples above the depth as its maximum code.
template <typename In, bool kDeep>
struct CellLookup {
    std::ptrdiff_t cell;
    std::uint32_t f[3];

    CellLookup(const ConvColor3DLoopArgs& a, const In* px, std::uint32_t inMax) {
        const std::uint32_t t0 = Code(px[a.pick[0]], inMax), t1 = Code(px[a.pick[1]], inMax),
                            t2 = Code(px[a.pick[2]], inMax);
        f[0] = static_cast<std::uint32_t>(a.axisFrac[0][t0]);
        f[1] = static_cast<std::uint32_t>(a.axisFrac[1][t1]);
        f[2] = static_cast<std::uint32_t>(a.axisFrac[2][t2]);
        if constexpr (kDeep) {
            cell = static_cast<std::ptrdiff_t>(a.axisStride[0]) *
                       static_cast<const std::int8_t*>(a.axisIndex[0])[t0] +
                   static_cast<std::ptrdiff_t>(a.axisStride[1]) *
                       static_cast<const std::int8_t*>(a.axisIndex[1])[t1] +
                   static_cast<std::ptrdiff_t>(a.axisStride[2]) *
                       static_cast<const std::int8_t*>(a.axisIndex[2])[t2];
        } else {
            cell =
                static_cast<std::ptrdiff_t>(static_cast<const std::int32_t*>(a.axisIndex[0])[t0]) +
                static_cast<const std::int32_t*>(a.axisIndex[1])[t1] +
                static_cast<const std::int32_t*>(a.axisIndex[2])[t2];
        }
    }

  private:
    static std::uint32_t Code(std::uint32_t sample, std::uint32_t inMax) {
        if constexpr (kDeep) return sample > inMax ? inMax : sample;
        return sample;
    }
};

struct Weights {
    std::uint32_t w12, w23, w13, w123;
    Weights(const std::uint32_t f[3])
        : w12((f[0] * f[1]) >> 12),
          w23((f[1] * f[2]) >> 12),
          w13((f[0] * f[2]) >> 12),
          w123((f[2] * w12) >> 12) {}
};

// One pixel by the plain formula: kOut output samples from the cell's blocks.
template <typename In, typename Out, typename Coef, bool kDeep, int kOut>
inline void ConvertPixel(const ConvColor3DLoopArgs& a, const In* px, Out* out, std::uint32_t inMax,
                         std::int32_t outMax) {
    const CellLookup<In, kDeep> look(a, px, inMax);
    const Weights w(look.f);
    const Coef* cell = static_cast<const Coef*>(a.cellCoefs) + look.cell;
    std::int32_t v[kOut];
    for (int o = 0; o < kOut; ++o)
        v[o] = Interpolate(cell + 8 * o, look.f[0], look.f[1], look.f[2], w.w12, w.w23, w.w13,
                           w.w123, outMax);
    for (int o = 0; o < kOut; ++o) out[o] = static_cast<Out>(v[o]);
}

template <typename T>
inline const T* SourceRow(const ConvColor3DLoopArgs& a, std::size_t stride, std::uint32_t y) {
    return reinterpret_cast<const T*>(static_cast<const std::uint8_t*>(a.src) + stride * y);
}
template <typename T>
inline T* DestRow(const ConvColor3DLoopArgs& a, std::size_t stride, std::uint32_t y) {
    return reinterpret_cast<T*>(static_cast<std::uint8_t*>(a.dst) + stride * y);
}

}  // namespace lut3d
