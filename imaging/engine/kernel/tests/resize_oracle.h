// A straightforward separable resize written from the formulas, for comparison with the
// kernel's ring loops: every output sample is computed on its own from clamped source samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/ops/resize.h"
#include "kernel_test_support.h"

// One entry for each output position: index holds the source position rounded down, and w the tap
// weights in units of 1/1024.
struct OracleWeights {
    std::vector<int> index;
    std::vector<std::vector<int>> w;
};

inline OracleWeights OracleMakeWeights(int count, int taps, double scale,
                                       const ResizeKernelTable& table, float stretch) {
    OracleWeights o;
    // Number of taps to the left of the base sample: 1 for four taps, 2 for five, 3 for eight.
    const int before = (taps - 1) / 2;
    for (int i = 0; i < count; ++i) {
        // Lines up sample centres, the same as (i + 0.5) / scale - 0.5. At scale 2 output 0 lies
        // at -0.25, so base is -1 and frac 0.75.
        double pos = i * (1 / scale) + (1 - scale) / (2 * scale);
        double base = std::floor(pos);
        double frac = pos - base;
        std::vector<double> v(taps);
        double sum = 0;
        for (int l = 0; l < taps; ++l) {
            double d = l <= before ? frac + (before - l) : (l - before) - frac;
            // The table has 4096 steps for each unit of distance, and the stretch widens the
            // filter by shrinking the distance. From distance 4 on the weight is 0 and the table
            // is not read.
            double at = d * (1 / static_cast<double>(stretch)) * 4096;
            v[l] = at < 16384 ? table.value[static_cast<int>(at)] : 0.0;
            sum += v[l];
        }
        // Values that cancel out are used unscaled instead of being divided by zero. The later
        // conversion truncates towards zero, so a set may add up to slightly less than 1024.
        if (sum == 0) sum = 1;
        std::vector<int> w(taps);
        for (int l = 0; l < taps; ++l) w[l] = static_cast<int>(v[l] / sum * 1024);
        o.index.push_back(static_cast<int>(base));
        o.w.push_back(w);
    }
    return o;
}

// Two passes of weights scale a sample by 2 to the 20th. The horizontal pass removes 6 bits and
// this step the other 14, with 8192 as the rounding half.
inline int OracleFinish(long long sum, int maxValue) {
    long long t = sum + 8192;
    if (t < 0) return 0;
    return static_cast<int>(std::min<long long>(t >> 14, maxValue));
}

// The separable frame resize of a crop with the given table, stretch and taps.
inline TestImage OracleResize(const TestImage& src, int dstW, int dstH, int cropX, int cropY,
                              int cropW, int cropH, const ResizeKernelTable& table, float stretch,
                              int taps) {
    int winX, winY, winW, winH;
    double s;
    CalcResizeFit(src.width, src.height, cropX, cropY, cropW, cropH, dstW, dstH, src.info.rowOrder,
                  &winX, &winY, &winW, &winH, &s);
    // Both axes share one scale, so a single set long enough for the longer side serves both.
    OracleWeights ow = OracleMakeWeights(std::max(dstW, dstH), taps, s, table, stretch);
    const int before = (taps - 1) / 2;
    TestImage out(dstW, dstH, src.type);
    const int ch = src.info.channels;
    auto horizontal = [&](int row, int j, int k) {
        long long sum = 0;
        for (int l = 0; l < taps; ++l) {
            // Clamps to the source image, not to the crop, so taps near a crop edge read real
            // pixels beyond it.
            int col = std::clamp(winX + ow.index[j] - before + l, 0, src.width - 1);
            sum += static_cast<long long>(ow.w[j][l]) * src.at(col, row, k);
        }
        return (sum + 32) >> 6;
    };
    for (int i = 0; i < dstH; ++i)
        for (int j = 0; j < dstW; ++j)
            for (int k = 0; k < ch; ++k) {
                long long sum = 0;
                for (int l = 0; l < taps; ++l) {
                    int row = std::clamp(winY + ow.index[i] - before + l, 0, src.height - 1);
                    sum += static_cast<long long>(ow.w[i][l]) * horizontal(row, j, k);
                }
                out.set(j, i, k, OracleFinish(sum, out.maxValue()));
            }
    return out;
}

// The strong reduction's net arithmetic: truncated box means to twice the output size, then the
// fixed halving weights along both axes with the intermediate image's edges repeated.
inline TestImage OracleReduce(const TestImage& src, int dstW, int dstH, int cropX, int cropY,
                              int cropW, int cropH) {
    int winX, winY, winW, winH;
    double s;
    CalcResizeFit(src.width, src.height, cropX, cropY, cropW, cropH, dstW, dstH, src.info.rowOrder,
                  &winX, &winY, &winW, &winH, &s);
    const int mw = 2 * dstW, mh = 2 * dstH, ch = src.info.channels;
    // Box i covers bound(i) up to but excluding bound(i + 1). At s = 0.2 the step is 2.5, giving
    // 0, 2, 5, 7, 10. The scale must not exceed 0.5, or a box could be empty and the mean would
    // divide by zero.
    auto bound = [&](int i) { return static_cast<int>(std::floor(i * (1 / (2 * s)))); };
    std::vector<long long> m(static_cast<std::size_t>(mw) * mh * ch);
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            for (int k = 0; k < ch; ++k) {
                long long sum = 0, n = 0;
                for (int r = bound(y); r < bound(y + 1); ++r)
                    for (int c = bound(x); c < bound(x + 1); ++c, ++n)
                        sum += src.at(winX + c, winY + r, k);
                m[(static_cast<std::size_t>(y) * mw + x) * ch + k] = sum / n;
            }
    // The eight-tap cubic set for scale one half; it adds up to 1024.
    static const int w[8] = {-18, -54, 134, 450, 450, 134, -54, -18};
    TestImage out(dstW, dstH, src.type);
    for (int r = 0; r < dstH; ++r)
        for (int i = 0; i < dstW; ++i)
            for (int k = 0; k < ch; ++k) {
                long long sum = 0;
                for (int t = 0; t < 8; ++t) {
                    // Output r sits between intermediate rows 2r and 2r + 1, so its taps run from
                    // 2r - 3 to 2r + 4. Here the intermediate image's edge is repeated, unlike the
                    // clamping to source pixels in OracleResize.
                    int y = std::clamp(2 * r + t - 3, 0, mh - 1);
                    long long h = 0;
                    for (int u = 0; u < 8; ++u) {
                        int x = std::clamp(2 * i + u - 3, 0, mw - 1);
                        h += w[u] * m[(static_cast<std::size_t>(y) * mw + x) * ch + k];
                    }
                    sum += w[t] * ((h + 32) >> 6);
                }
                out.set(i, r, k, OracleFinish(sum, out.maxValue()));
            }
    return out;
}
