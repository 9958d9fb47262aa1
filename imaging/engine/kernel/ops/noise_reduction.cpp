/*
 * Smooths 8-bit pictures by splitting them into one luminance and two chroma planes, coring those
 * planes with a smoothing pyramid and converting them back. Both operations enter through
 * StartPlanes, run SmoothPlanes and end in ToRgb; they differ in where the gains come from. Noise
 * reduction measures the picture on reduced levels, and LumaBands must run before
 * EstimateBandNoise, which sorts its samples by those bands. Skin smoothing takes its gains from a
 * flag. For pictures that are processed, the destination is written in the last step, so a failure
 * leaves it untouched.
 */
#include "kernel/ops/noise_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/rgb_planes.h"
#include "kernel/loops/smooth_pyramid.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

constexpr std::uint32_t kMinSide = 129;

// Owns one block that holds the three planes one after another. Make is meant to be called once
// per object, since it replaces block without freeing it, and objects are passed by reference
// because a copy would free the same block again.
struct Planes {
    std::int16_t* block = nullptr;
    std::int16_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
    std::int32_t width = 0, height = 0;
    bool Make(std::int32_t w, std::int32_t h) {
        const std::size_t count = static_cast<std::size_t>(w) * h;
        // Six bytes per pixel are three 16-bit samples. The array form also catches a product that
        // overflows.
        block = static_cast<std::int16_t*>(KernelAllocArray(count, 6));
        if (!block) return false;
        y = block, c1 = block + count, c2 = block + 2 * count;
        width = w, height = h;
        return true;
    }
    ~Planes() { KernelFree(block); }
};

int ReduceLevel(const Planes& fine, Planes& coarse) {
    // Halving rounds up, so 129 becomes 65, then 33, then 17. The last coarse pixel, at twice its
    // position, still lies inside the fine plane: 64 maps to 128.
    if (!coarse.Make((fine.width + 1) / 2, (fine.height + 1) / 2)) return kKernelOutOfMemory;
    for (auto plane : {&Planes::y, &Planes::c1, &Planes::c2})
        if (int rc = PyramidReduce(fine.*plane, coarse.*plane, fine.width, fine.height)) return rc;
    return kKernelOk;
}

// Noise of one chroma plane per luminance band: the chroma differences between each coarse
// pixel and the fine pixel at twice its position where the luminance hardly differs, the
// smallest 80 % of them by band, as 1.51 times their root mean square.
void EstimateBandNoise(const Planes& fine, const Planes& coarse, std::int16_t* Planes::*chroma,
                       const std::int32_t band[1024], double estimate[16]) {
    // One histogram of 200 difference sizes per band; the last bin collects everything from 199
    // up.
    std::uint32_t hist[16][200] = {};
    for (std::int32_t y = 0; y < coarse.height; ++y)
        for (std::int32_t x = 0; x < coarse.width; ++x) {
            const std::size_t ci = static_cast<std::size_t>(y) * coarse.width + x;
            const std::size_t fi = static_cast<std::size_t>(2 * y) * fine.width + 2 * x;
            const int yf = fine.y[fi], yc = coarse.y[ci];
            // A larger luminance step suggests picture detail rather than noise, so the pixel is
            // left out.
            if (std::abs(yf - yc) > 10) continue;
            const int d = std::min(std::abs((fine.*chroma)[fi] - (coarse.*chroma)[ci]), 199);
            ++hist[band[std::clamp(yf, 0, 1023)]][d];
        }
    for (int b = 0; b < 16; ++b) {
        std::uint64_t count = 0;
        for (int d = 0; d < 200; ++d) count += hist[b][d];
        // Truncation means that a band with a single sample gets N = 0 and keeps the estimate 0.
        const auto N = static_cast<std::uint64_t>(static_cast<double>(count) * 0.8);
        estimate[b] = 0;
        if (N == 0) continue;
        std::uint64_t reached = 0;
        double squares = 0;
        // Bins are taken whole, so reached may pass N and is the proper divisor. With 50 samples
        // at 0, 40 at 2 and 10 at 5, N is 80, reached ends at 90, squares at 160, and the estimate
        // is 1.51 x sqrt(160 / 90), about 2.01.
        for (int d = 0; d < 200 && reached < N; ++d) {
            reached += hist[b][d];
            squares += static_cast<double>(hist[b][d]) * d * d;
        }
        estimate[b] = 1.51 * std::sqrt(squares / static_cast<double>(reached));
    }
}

// The offset must be the one given to StartPlanes for the same picture: 512 for noise reduction, 0
// for skin smoothing.
void ToRgb(const Planes& full, std::uint8_t* dst, int offset) {
    const std::size_t count = static_cast<std::size_t>(full.width) * full.height;
    (HasKernelAVX2() ? PlanesToRgb_AVX2 : PlanesToRgb)(full.y, full.c1, full.c2, count, dst,
                                                       offset);
}

// Runs the pyramid over the planes in order, each with its thresholds and gains, and converts
// back into dst.
template <int kPlanes>
int SmoothPlanes(SmoothPyramid* pyramid, std::int16_t* const (&planes)[kPlanes],
                 const std::int32_t (*thresholds)[5], const std::int32_t (*gains)[1024]) {
    // Planes are smoothed in place, and the first non-zero code stops the loop with the later
    // planes unprocessed.
    for (int k = 0; k < kPlanes; ++k)
        if (int rc = ExecuteSmoothPyramid(pyramid, planes[k], planes[k], thresholds[k], gains[k]))
            return rc;
    return kKernelOk;
}

// The common start of both operations: the pointer check, the copy of a small picture (done
// set), or the colour planes of the picture.
int StartPlanes(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                std::uint32_t height, int nullCode, int offset, Planes& full, bool* done) {
    if (!src || !dst) return nullCode;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // One short side is enough: a 4000 x 100 picture is copied. An empty picture also ends here,
    // with nothing to copy.
    if (width < kMinSide || height < kMinSide) {
        std::memmove(dst, src, 3 * count);
        *done = true;
        // The full path returns 0 as well, so callers must test done before they use full, whose
        // pointers are still null here.
        return kKernelOk;
    }
    // Plane sides are signed 32-bit, and larger ones are reported like a lack of memory.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return kKernelOutOfMemory;
    if (!full.Make(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)))
        return kKernelOutOfMemory;
    (HasKernelAVX2() ? RgbToPlanes_AVX2 : RgbToPlanes)(src, count, full.y, full.c1, full.c2,
                                                       offset);
    return kKernelOk;
}

}  // namespace

NoiseDepth NoiseLevels(std::uint32_t Scale) {
    if (Scale < 7500) return {1, 4};
    if (Scale < 12500) return {2, 4};
    return {3, 5};
}

double NoiseStrength(std::uint32_t Ae) {
    if (Ae <= 256) return 1.0;
    if (Ae >= 512) return 0.7;
    // Joins the two constant parts without a step: 256 gives 1.0, 384 gives 0.85 and 512 gives
    // 0.7.
    return 1.3 - 0.6 * Ae / 512;
}

void LumaBands(const std::int16_t* y, std::size_t count, std::int32_t bounds[16],
               std::int32_t band[1024]) {
    std::uint64_t hist[1024] = {};
    for (std::size_t i = 0; i < count; ++i) ++hist[std::clamp<int>(y[i], 0, 1023)];
    const std::uint64_t share = count / 16;
    std::fill(bounds, bounds + 16, 1023);
    bounds[0] = 0;
    int current = 0;
    std::uint64_t running = 0;
    for (int v = 0; v < 1024; ++v) {
        // The band is stored before the test below, so the value that closes a band still belongs
        // to it and the next value starts the following one. With 1024 evenly spread samples the
        // share is 64, bounds[1] is 63 and value 64 falls in band 1.
        band[v] = current;
        running += hist[v];
        // A value closes at most one band, and its surplus is dropped with the reset, so bands can
        // hold more than their share. The last band takes whatever remains.
        if (running >= share && current < 15) {
            bounds[++current] = v;
            running = 0;
        }
    }
}

void ShapeNoiseEstimates(double luma[16], double cr[16], double cb[16]) {
    for (int b = 0; b < 16; ++b) {
        // The lower clamp turns weak estimates into no noise at all: a luminance estimate of 1 or
        // less, or a chroma estimate of 1.5 or less, gives 0.
        luma[b] = std::clamp((luma[b] - 1) * 2, 0.0, 20.0);
        cr[b] = std::clamp((cr[b] - 1.5) * 3, 0.0, 40.0);
        cb[b] = std::clamp((cb[b] - 1.5) * 3, 0.0, 40.0);
    }
}

void MakeNoiseGains(const double v[16], const std::int32_t bounds[16], int c, double x,
                    std::int32_t thresholds[5], std::int32_t gains[1024]) {
    double K = 0;
    for (int b = 0; b < 16; ++b) K = std::max(K, v[b]);
    // The strongest band, rounded to the nearest integer, sets the thresholds for the whole plane;
    // differences between bands show up in the gains alone.
    const auto L = static_cast<std::int32_t>(K + 0.5);
    thresholds[0] = 2 * L;
    thresholds[1] = c > 2 ? 2 * L : L;
    thresholds[2] = thresholds[3] = thresholds[4] = L;
    // Without noise in any band the gains are 0, and the division by K below is avoided.
    if (K == 0) {
        std::fill(gains, gains + 1024, 0);
        return;
    }
    // Nodes of the piecewise linear curve over luminance; bounds never decrease, so the nodes are
    // in order, and a segment of zero length holds no luminance value.
    double nx[18], ny[18];
    // The curve starts and ends at 0 and passes through each band's estimate at the middle of that
    // band. Bounds of 0 and 63 put the first estimate at luminance 31.
    nx[0] = 0, ny[0] = 0;
    for (int k = 0; k < 15; ++k) nx[k + 1] = (bounds[k] + bounds[k + 1]) >> 1, ny[k + 1] = v[k];
    nx[16] = (bounds[15] + 1023) >> 1, ny[16] = v[15];
    nx[17] = 1024, ny[17] = 0;
    int j = 0;
    for (int i = 0; i < 1024; ++i) {
        while (j < 16 && !(i >= nx[j] && i < nx[j + 1])) ++j;
        // Segment j holds i, so its length is not zero and the division is defined.
        const double y = ny[j] + (i - nx[j]) * (ny[j + 1] - ny[j]) / (nx[j + 1] - nx[j]);
        // The strongest band reaches 16 times x, and others follow in proportion: an estimate of 5
        // with K = 10 and x = 1 gives 8.
        gains[i] = static_cast<std::int32_t>(y / K * 16 * x + 0.5);
    }
}

void DermalisGains(std::int32_t flag, std::int32_t gains[1024]) {
    const double m = static_cast<double>((flag & 1) ? 0.5f : 0.3f);
    // The ramp starts at s and climbs from about 0 to 16 over 205 luminance values before m is
    // applied; t is the offset that makes it start near 0.
    const int s = (flag & 2) ? 512 : 307;
    const double t = (flag & 2) ? 40 : 24;
    for (int Y = 0; Y < 1024; ++Y) {
        int g = 0;
        if (Y >= s + 205)
            g = static_cast<int>(16 * m + 0.5);
        else if (Y >= s)
            g = static_cast<int>((Y * 0.078125 - t) * m + 0.5);
        // Doubling after rounding keeps gains even. The plateau is 16 for strength 0.5 and 10 for
        // 0.3; with flag 3, luminance 614 gives 4 and so a gain of 8.
        gains[Y] = 2 * g;
    }
}

int ExecuteNoiseReduction(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                          std::uint32_t height, std::uint32_t Ae, std::uint32_t Scale) {
    Planes full;
    bool done = false;
    if (int rc = StartPlanes(src, dst, width, height, kNoiseNullPointer, 512, full, &done))
        return rc;
    if (done) return kKernelOk;

    const NoiseDepth depth = NoiseLevels(Scale);
    const int c = depth.analysis;
    std::int32_t bounds[16], band[1024];
    double est[3][16];  // Y, Cr, Cb
    {
        // The inner scope frees the reduced levels before the pyramid is made, which lowers peak
        // memory use.
        Planes levels[3];
        for (int k = 0; k < c; ++k)
            if (int rc = ReduceLevel(k == 0 ? full : levels[k - 1], levels[k])) return rc;
        const Planes& coarse = levels[c - 1];
        const Planes& fine = c == 1 ? full : levels[c - 2];
        LumaBands(coarse.y, static_cast<std::size_t>(coarse.width) * coarse.height, bounds, band);
        EstimateBandNoise(fine, coarse, &Planes::c1, band, est[1]);
        EstimateBandNoise(fine, coarse, &Planes::c2, band, est[2]);
        // Luminance noise is derived from the chroma estimates, so this must come before they are
        // shaped in place. Estimates of 4 and 3 give 3.645, which shaping turns into 5.29, next to
        // 7.5 and 4.5 for the chroma.
        for (int b = 0; b < 16; ++b) est[0][b] = (est[1][b] * 1.02 + est[2][b] * 1.07) * 0.5;
    }
    const double x = NoiseStrength(Ae);
    ShapeNoiseEstimates(est[0], est[1], est[2]);
    std::int32_t thresholds[3][5], gains[3][1024];  // Cr, Cb, Y: the order they are smoothed in
    MakeNoiseGains(est[1], bounds, c, x, thresholds[0], gains[0]);
    MakeNoiseGains(est[2], bounds, c, x, thresholds[1], gains[1]);
    MakeNoiseGains(est[0], bounds, c, x, thresholds[2], gains[2]);

    static const float kFactors4[5] = {1.2f, 1.2f, 0.8f, 0.4f, 0.0f};
    static const float kFactors5[5] = {1.2f, 1.2f, 1.2f, 0.8f, 0.4f};
    // The factor set follows depth.pyramid, and a depth other than 4 takes the five-level set, so
    // a new depth in NoiseLevels needs its own factors.
    SmoothPyramid* pyramid =
        CreateSmoothPyramid(full.y, width, height, static_cast<std::uint32_t>(depth.pyramid),
                            depth.pyramid == 4 ? kFactors4 : kFactors5, 1.0);
    if (!pyramid) return kNoisePyramid;
    // The order must match the rows of thresholds and gains filled above.
    std::int16_t* const planes[3] = {full.c1, full.c2, full.y};
    const int rc = SmoothPlanes(pyramid, planes, thresholds, gains);
    // The pyramid is released before rc is examined, so a failed run does not leak it.
    DeleteSmoothPyramid(pyramid);
    if (rc) return rc;
    ToRgb(full, dst, 512);
    return kKernelOk;
}

int ExecuteDermalis(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                    std::uint32_t height, std::int32_t flag) {
    Planes full;
    bool done = false;
    if (int rc = StartPlanes(src, dst, width, height, kSkinNullPointer, 0, full, &done)) return rc;
    if (done) return kKernelOk;
    std::int32_t gains[1][1024];
    DermalisGains(flag, gains[0]);
    static const float kFactors[5] = {1.0f, 0.88f, 0.79f, 0.59f, 0.34f};
    SmoothPyramid* pyramid = CreateSmoothPyramid(full.y, width, height, 5, kFactors, 1.0);
    if (!pyramid) return kSkinPyramid;
    static const std::int32_t kThresholds[1][5] = {{30, 30, 30, 30, 30}};
    // The chroma planes skip the pyramid and serve just for the conversion back.
    std::int16_t* const planes[1] = {full.y};
    const int rc = SmoothPlanes(pyramid, planes, kThresholds, gains);
    DeleteSmoothPyramid(pyramid);
    if (rc) return rc;
    ToRgb(full, dst, 0);
    return kKernelOk;
}
