/*
 * Reduces the inner part of a frame's analysis window to a small set of signed bytes that describe
 * its coarse picture content. The entry point crops the window and averages it, then hands the
 * crop through resampling, component conversion and the block transform, each stage working on the
 * previous one's result; the DC terms are finally folded into the feature bytes. Several stages
 * truncate to integers, so reordering or merging them can change the stored bytes. The one thing
 * shared between calls is a constant cosine table, built on first use.
 */
#include "Film/Numeric/film_block_features.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_work_buffer.h"
#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_image.h"

namespace qoro {
namespace {

// The picture must stay 9 x 8 pixels wide and 6 x 8 high, so that the blocks tile it exactly.
constexpr int kOutWidth = 72;
constexpr int kOutHeight = 48;
constexpr int kBlockRows = 6;
constexpr int kBlockColumns = 9;
// Both counts end on a full zig-zag diagonal: 1 + 2 + ... + 6 = 21 and 1 + 2 + 3 = 6. They must
// match the array sizes in FrameBlockCoefficients.
constexpr int kLumaCoefficients = 21;
constexpr int kColourCoefficients = 6;
constexpr double kPi = 3.1415926535;
constexpr double kC0 = 0.707106781;

// The four cubic weights of the fraction t; the taps start at k.
struct Taps {
    int k;
    double w[4];
};

// At t = 0 the second tap has the whole weight, so x = 2 yields sample 3; at t = 0.5 the weights
// are -0.0625, 0.5625, 0.5625 and -0.0625. x must not be negative, since nothing limits k from
// below.
Taps TapsAt(double x) {
    Taps taps{};
    taps.k = static_cast<int>(x);
    const double t = x - taps.k;
    taps.w[0] = -t * (t - 1) * (t - 1) / 2;
    taps.w[1] = (3 * t * t - 2 * t - 2) * (t - 1) / 2;
    taps.w[2] = -t * (3 * t * t - 4 * t - 1) / 2;
    // Taking the last weight as the remainder keeps the sum at 1, so a flat area keeps its level.
    taps.w[3] = 1 - taps.w[0] - taps.w[1] - taps.w[2];
    return taps;
}

// sample(index) with an index of size or more taking the last one.
template <typename Sample>
double Interpolate(const Taps& taps, int size, Sample sample) {
    double value = 0;
    // With 36 samples and k = 35, all four taps read sample 35.
    for (int n = 0; n < 4; ++n) value += taps.w[n] * sample(std::min(taps.k + n, size - 1));
    return value;
}

}  // namespace

// Uses the same taps and edge rule as the picture resampling below. There must be at least one
// sample.
double ResampleCubic(std::span<const std::int32_t> samples, double x) {
    return Interpolate(TapsAt(x), static_cast<int>(samples.size()),
                       [&](int k) { return samples[static_cast<std::size_t>(k)]; });
}

namespace {

// The inner window's per-channel means and its 72 x 48 resampled form, centred on the means
// and shifted to 128 (three int planes, channel-major).
std::vector<int> ResampleInner(const ImageRgb16& inner, const std::int32_t means[3]) {
    const int w = inner.width;
    const int h = inner.height;
    // Signed, because the negative outer weights can take a value below zero next to a sharp edge.
    std::vector<std::int16_t> rows(static_cast<std::size_t>(h) * kOutWidth * 3);
    Taps columns[kOutWidth];  // the same for every row
    for (int i = 0; i < kOutWidth; ++i)
        columns[i] = TapsAt(i / (static_cast<double>(kOutWidth) / w));
    for (int y = 0; y < h; ++y) {
        const std::uint16_t* row = inner.pixels + static_cast<std::size_t>(y) * w * 3;
        for (int i = 0; i < kOutWidth; ++i) {
            const Taps& taps = columns[i];
            for (int c = 0; c < 3; ++c) {
                const double v = Interpolate(taps, w, [&](int k) { return row[3 * k + c]; });
                rows[(static_cast<std::size_t>(y) * kOutWidth + i) * 3 + c] =
                    static_cast<std::int16_t>(SaturatingTrunc<std::int32_t>(v));
            }
        }
    }
    // Stored interleaved, three values per pixel, which is how ToComponents reads it.
    std::vector<int> out(static_cast<std::size_t>(kOutWidth) * kOutHeight * 3);
    for (int j = 0; j < kOutHeight; ++j) {
        const Taps taps = TapsAt(j / (static_cast<double>(kOutHeight) / h));
        for (int i = 0; i < kOutWidth; ++i) {
            for (int c = 0; c < 3; ++c) {
                const double v = Interpolate(taps, h, [&](int k) {
                    return rows[(static_cast<std::size_t>(k) * kOutWidth + i) * 3 + c];
                });
                // Halving lets differences of about 256 either side of the mean fit into 0..255.
                // With a mean of 1000, 1100 becomes 50 + 128 = 178, while 700 becomes -22 and is
                // clamped to 0.
                const long long centred =
                    (SaturatingTrunc<std::int32_t>(v) - static_cast<long long>(means[c])) / 2 + 128;
                out[(static_cast<std::size_t>(j) * kOutWidth + i) * 3 + c] =
                    static_cast<int>(std::clamp<long long>(centred, 0, 255));
            }
        }
    }
    return out;
}

// Y, C1, C2 planes of the resampled picture, each 72 x 48, truncated.
std::vector<int> ToComponents(const std::vector<int>& rgb) {
    const std::size_t n = static_cast<std::size_t>(kOutWidth) * kOutHeight;
    // The planes lie one after another, n values each; TransformBlocks finds them at offsets 0, n
    // and 2n.
    std::vector<int> planes(3 * n);
    for (std::size_t p = 0; p < n; ++p) {
        const double r = rgb[3 * p];
        const double g = rgb[3 * p + 1];
        const double b = rgb[3 * p + 2];
        planes[p] = static_cast<int>(0.29 * r + 0.587 * g + 0.114 * b);
        planes[n + p] = static_cast<int>(0.1687 * r - 0.3313 * g + 0.5 * b);
        planes[2 * n + p] = static_cast<int>(0.5 * r - 0.4187 * g + 0.0813 * b);
    }
    return planes;
}

// cos((2 n + 1) f pi / 16) for n, f = 0..7, computed once with the same expression the
// transform names, so the table holds exactly the values a direct call gives.
struct CosineTable {
    double values[8][8];  // [f][n]
    CosineTable() {
        for (int f = 0; f < 8; ++f) {
            for (int n = 0; n < 8; ++n) values[f][n] = std::cos((2 * n + 1) * f * kPi / 16);
        }
    }
};

// The local static is initialised once even when several threads arrive together, and is only read
// afterwards.
const CosineTable& Cosines() {
    static const CosineTable table;
    return table;
}

// The kept coefficient trunc(F) / 16 of frequency (v, u) of the block at (bx, by), -127..127.
std::int8_t BlockCoefficient(const int* plane, int bx, int by, BlockFrequency f) {
    const CosineTable& cosines = Cosines();
    double sum = 0;
    for (int y = 0; y < 8; ++y) {
        const double cy = cosines.values[f.v][y];
        for (int x = 0; x < 8; ++x) {
            const double cx = cosines.values[f.u][x];
            sum += plane[(by + y) * kOutWidth + bx + x] * cy * cx;
        }
    }
    const double cv = f.v == 0 ? kC0 : 1.0;
    const double cu = f.u == 0 ? kC0 : 1.0;
    const double value = cv * cu / 4 * sum;
    // A flat block of 128 sums to 8192. kC0 squared is slightly under one half, so the scaled
    // value falls just short of 1024, truncates to 1023 and gives 63; a more precise constant
    // could turn that into 64. The clamp also keeps -128 out, which DcFeatures relies on.
    return static_cast<std::int8_t>(std::clamp(static_cast<int>(value) / 16, -127, 127));
}

void TransformBlocks(const std::vector<int>& planes, FrameBlockCoefficients* out) {
    const std::size_t n = static_cast<std::size_t>(kOutWidth) * kOutHeight;
    for (int br = 0; br < kBlockRows; ++br) {
        for (int bc = 0; bc < kBlockColumns; ++bc) {
            const int bx = bc * 8;
            const int by = br * 8;
            for (int k = 0; k < kLumaCoefficients; ++k) {
                out->luminance[br][bc][k] =
                    BlockCoefficient(planes.data(), bx, by, ZigZagFrequency(k));
            }
            for (int k = 0; k < kColourCoefficients; ++k) {
                out->colour1[br][bc][k] =
                    BlockCoefficient(planes.data() + n, bx, by, ZigZagFrequency(k));
                out->colour2[br][bc][k] =
                    BlockCoefficient(planes.data() + 2 * n, bx, by, ZigZagFrequency(k));
            }
        }
    }
}

// Pairs block (r, c) with (5 - r, 8 - c), so three rows cover all 54 blocks once, (0, 0) going
// with (5, 8). Signs are dropped: 63 and -20 give 83 / 2 = 41. As no magnitude exceeds 127, the
// half sum fits a signed byte.
template <std::size_t K>
void DcFeatures(const std::int8_t (&blocks)[6][9][K], std::int8_t* features) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 9; ++c) {
            const int sum = std::abs(blocks[r][c][0]) + std::abs(blocks[5 - r][8 - c][0]);
            features[r * 9 + c] = static_cast<std::int8_t>(sum / 2);
        }
    }
}

}  // namespace

// Takes off whole diagonals until n is the place within diagonal d. For n = 4, removing 1 and 2
// leaves place 1 on diagonal 2, hence v = 1, u = 1. Only n up to 35 stays inside an 8 x 8 block;
// the transform asks for at most 20.
BlockFrequency ZigZagFrequency(int n) {
    int d = 0;
    while (n > d) {
        n -= d + 1;
        ++d;
    }
    const int v = d % 2 == 0 ? n : d - n;
    return {v, d - v};
}

SetupCode ExtractFrameBlockFeatures(const FilmFrameImage& frame, const std::uint8_t* negaRef,
                                    ExpCondData* featureRecord,
                                    std::span<std::int8_t, kFrameFeatureBytes> featureData) {
    // Both work images are overwritten whole, so they are not cleared first.
    const int w0 = frame.windowWidth;
    const int h0 = frame.windowHeight;
    KernelBuffer<std::uint16_t> windowPixels;
    // Negative sizes are turned away before the cast, which would make them huge unsigned numbers.
    if (w0 < 0 || h0 < 0 ||
        !windowPixels.Allocate(static_cast<std::size_t>(w0) * h0 * 3, /*cleared=*/false)) {
        return kSetupNoMemory;
    }
    ImageRgb16 window{windowPixels.data(), frame.windowWidth, frame.windowHeight};
    if (const SetupCode code = CopyFrameWindow(frame, &window); code != kSetupOk) return code;
    featureRecord->width = window.width;
    featureRecord->height = window.height;

    // The margin is the parameter plus five percent, at least 3 pixels. A parameter of 5 on a 900
    // x 600 window gives 90 and 60, leaving 720 x 480; a parameter of 45 takes half from each side
    // and leaves nothing.
    const int mx = std::max(3, (RefInt16(negaRef, kNegaMarginX) + 5) * w0 / 100);
    const int my = std::max(3, (RefInt16(negaRef, kNegaMarginY) + 5) * h0 / 100);
    const int w = w0 - 2 * mx;
    const int h = h0 - 2 * my;
    if (w < 1 || h < 1) return kFeatureNoInnerWindow;
    KernelBuffer<std::uint16_t> innerPixels;
    if (!innerPixels.Allocate(static_cast<std::size_t>(w) * h * 3, /*cleared=*/false)) {
        return kFeatureNoInnerMemory;
    }
    const ImageRgb16 inner{innerPixels.data(), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
    // 720 x 480 samples of 65535 add up to about 22.6 billion, beyond 32 bits.
    std::int64_t sums[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y) {
        const std::uint16_t* from =
            window.pixels + (static_cast<std::size_t>(y + my) * w0 + mx) * 3;
        // Inner rows are packed without gaps, as ResampleInner steps from row to row by w * 3.
        std::uint16_t* to = inner.pixels + static_cast<std::size_t>(y) * w * 3;
        std::memcpy(to, from, static_cast<std::size_t>(w) * 3 * sizeof(std::uint16_t));
        // A row of at most 1,000 pixels sums within 32 bits.
        std::uint32_t r = 0, g = 0, b = 0;
        for (int x = 0; x < w; ++x) {
            r += to[3 * x];
            g += to[3 * x + 1];
            b += to[3 * x + 2];
        }
        sums[0] += r;
        sums[1] += g;
        sums[2] += b;
    }
    std::int32_t means[3];
    for (int c = 0; c < 3; ++c) {
        // The resampling is centred on these 32-bit means; the record keeps 16-bit copies.
        means[c] = static_cast<std::int32_t>(sums[c] / (static_cast<std::int64_t>(w) * h));
        featureRecord->innerMeans[c] = static_cast<std::int16_t>(means[c]);
    }

    const std::vector<int> planes = ToComponents(ResampleInner(inner, means));
    FrameBlockCoefficients blocks{};
    TransformBlocks(planes, &blocks);
    // The struct's member order is the record's layout, so moving a member changes what readers of
    // the record find.
    std::memcpy(featureRecord->dctFeatures, &blocks, sizeof blocks);
    // Each component fills 3 x 9 = 27 bytes, which makes up the 81.
    DcFeatures(blocks.luminance, featureData.data());
    DcFeatures(blocks.colour1, featureData.data() + 27);
    DcFeatures(blocks.colour2, featureData.data() + 54);
    return kSetupOk;
}

}  // namespace qoro
