/*
 * Evens out local brightness and contrast in an 8-bit plane, so that a sample's output tells how
 * far it stands from its surroundings. NormaliseLocalContrast runs the steps in a fixed order:
 * samples to tones, tones to window sums, and all three work areas to output bytes. The source is
 * read in full before the first output byte is written, which is what lets both be the same
 * buffer. The gain tables are built on first use and serve both the plain and the AVX2 last step.
 */
#include "face/local_contrast.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kernel/loops/cpu_features.h"

namespace irisweep {

// clang-format off
const std::int32_t kContrastTone[256] = {
    0, 15, 22, 27, 31, 35, 39, 42, 45, 47, 50, 52, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 74, 76,
    78, 79, 81, 82, 84, 85, 87, 88, 90, 91, 93, 94, 95, 97, 98, 99, 100, 102, 103, 104, 105, 107,
    108, 109, 110, 111, 112, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    // 64 to 192: v + 63
    127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145,
    146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164,
    165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202,
    203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221,
    222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
    241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272, 274, 275,
    276, 277, 278, 279, 281, 282, 283, 284, 286, 287, 288, 289, 291, 292, 293, 295, 296, 298, 299,
    301, 302, 304, 305, 307, 308, 310, 312, 313, 315, 317, 319, 321, 323, 325, 327, 329, 331, 334,
    336, 339, 341, 344, 347, 351,
};
// clang-format on

namespace {

// Tied to the limits in ContrastGain (512 entries at steps of 4, 16 and 64 end at 2,048, 8,192 and
// 32,768) and to the AVX2 step, which finds table k by a shift of 9.
constexpr int kGainEntries = 512;

std::int32_t GainFormula(std::int32_t v) {
    // Keeps zero out of the division. The cap holds up to v = 64, where 12288 / 8 is exactly 1536;
    // 65 gives 1524.
    if (v <= 0) return 1536;
    const double g = std::floor(12288.0 / std::sqrt(static_cast<double>(v)) + 0.5);
    return g > 1536 ? 1536 : static_cast<std::int32_t>(g);
}

const std::array<std::array<std::int32_t, kGainEntries>, 4>& GainTables() {
    // Built once, on the first call, and kept for the life of the process, so pointers into it
    // stay valid.
    static const auto tables = [] {
        // Nested arrays put the four tables end to end; the AVX2 step relies on it, gathering from
        // all four through the pointer to table 0.
        std::array<std::array<std::int32_t, kGainEntries>, 4> t{};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < kGainEntries; ++i) t[k][i] = GainFormula(i << (2 * k));
        return t;
    }();
    return tables;
}

constexpr int kStrip = 256;
// Sizes the halo of the column tables: 256 + 2 x 31 = 318 entries at most. A wider window needs a
// larger value here.
constexpr int kMaxRadius = 31;

std::int32_t Clamp(std::int32_t v, std::int32_t hi) {
    return v < 0 ? 0 : v > hi ? hi : v;
}

// Columns first..end - 1 of a strip, column k at x = left + k of the plane, take the sample of
// row enter and give back that of row leave. The column tables never overlap the rows: told so,
// the compiler can take many columns at a time.
void MoveColumns(const std::int32_t* __restrict enter, const std::int32_t* __restrict leave,
                 std::int32_t left, std::int32_t first, std::int32_t end,
                 std::int32_t* __restrict sums, std::int32_t* __restrict squares) {
    for (std::int32_t k = first; k < end; ++k) {
        // left may be negative: with radius 4 it is -4 in the first strip, and first = 4 brings
        // the index back to 0.
        const std::int32_t add = enter[left + k], sub = leave[left + k];
        sums[k] += add - sub;
        // The difference of two squares with one multiplication: 5 in and 3 out gives 2 x 8 = 16 =
        // 25 - 9.
        squares[k] += (add - sub) * (add + sub);
    }
}

}  // namespace

static_assert(sizeof(kContrastTone) == 256 * sizeof(std::int32_t));

const std::int32_t* ContrastGainTable(int k) {
    return GainTables()[k].data();
}

// Picks the finest table that reaches v and rounds v down to its step: 5000 reads entry 312 of
// table 2, the gain for 4992, which is 174. Negative values count as 0.
std::int32_t ContrastGain(std::int32_t v) {
    const auto& t = GainTables();
    if (v < 512) return t[0][v < 0 ? 0 : v];
    if (v < 2048) return t[1][v >> 2];
    if (v < 8192) return t[2][v >> 4];
    if (v < 32768) return t[3][v >> 6];
    // Continues the last table without a jump: 12288 / sqrt(32768) = 67.9, rounded to 68.
    return 68;
}

// Keeps a running sum for each column over the window's rows, moves these down a row at a time,
// and slides along them for each pixel. Tones up to 351 fit 32 bits even at 63 x 63: the squares
// then sum to at most 488,984,769.
void CalcWindowSums(const std::int32_t* samples, std::int32_t width, std::int32_t height,
                    std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t* sums,
                    std::int32_t* squares) {
    const std::int32_t rx = windowWidth / 2, ry = windowHeight / 2;
    // A radius above 31 would overrun the column tables. On refusal sums and squares stay as they
    // were.
    if (width < 1 || height < 1 || rx > kMaxRadius || ry > kMaxRadius || rx < 0 || ry < 0) return;
    auto at = [&](std::int32_t x, std::int32_t y) {
        return samples[static_cast<std::size_t>(y) * width + x];
    };
    // Column sums over the window's rows, for a strip of columns and the halo beside it.
    std::int32_t columnSums[kStrip + 2 * kMaxRadius];
    std::int32_t columnSquares[kStrip + 2 * kMaxRadius];
    // Each strip builds its column sums afresh from the plane, so strips do not depend on each
    // other.
    for (std::int32_t x0 = 0; x0 < width; x0 += kStrip) {
        const std::int32_t x1 = std::min(width, x0 + kStrip);
        const std::int32_t span = x1 - x0 + 2 * rx;
        for (std::int32_t k = 0; k < span; ++k) {
            const std::int32_t x = Clamp(x0 - rx + k, width - 1);
            std::int32_t s = 0, q = 0;
            // Rows above the plane repeat row 0: with radius 4 and five rows or more, row 0 counts
            // five times.
            for (std::int32_t dy = -ry; dy <= ry; ++dy) {
                const std::int32_t v = at(x, Clamp(dy, height - 1));
                s += v;
                q += v * v;
            }
            columnSums[k] = s;
            columnSquares[k] = q;
        }
        // Columns 0..inside - 1 of the strip lie left of the plane, end..span - 1 right of it.
        const std::int32_t inside = std::clamp(rx - x0, 0, span);
        // Width 300 and radius 4: the second strip starts at 256 and has a span of 52, and column
        // k stands for x = 252 + k. inside is 0 and end is 48, so columns 48 to 51 repeat sample
        // 299.
        const std::int32_t end = std::clamp(width - x0 + rx, inside, span);
        for (std::int32_t y = 0; y < height; ++y) {
            // Row 0 is already summed. At y = 1 with radius 4, row 5 enters and one of the copies
            // of row 0 leaves.
            if (y > 0) {
                const std::int32_t* enter =
                    samples + static_cast<std::size_t>(Clamp(y + ry, height - 1)) * width;
                const std::int32_t* leave =
                    samples + static_cast<std::size_t>(Clamp(y - ry - 1, height - 1)) * width;
                auto column = [&](std::int32_t k, std::int32_t x) {
                    const std::int32_t add = enter[x], sub = leave[x];
                    columnSums[k] += add - sub;
                    columnSquares[k] += (add - sub) * (add + sub);
                };
                for (std::int32_t k = 0; k < inside; ++k) column(k, 0);
                MoveColumns(enter, leave, x0 - rx, inside, end, columnSums, columnSquares);
                for (std::int32_t k = end; k < span; ++k) column(k, width - 1);
            }
            std::int32_t s = 0, q = 0;
            // The first windowWidth columns are the box around x0. The span always holds them, as
            // a strip has at least one column besides its halo.
            for (std::int32_t k = 0; k < windowWidth; ++k) {
                s += columnSums[k];
                q += columnSquares[k];
            }
            std::int32_t* sumRow = sums + static_cast<std::size_t>(y) * width;
            std::int32_t* squareRow = squares + static_cast<std::size_t>(y) * width;
            sumRow[x0] = s;
            squareRow[x0] = q;
            for (std::int32_t x = x0 + 1; x < x1; ++x) {
                const std::int32_t k = x - x0;
                // With a window of 9, the step to k = 1 adds column 9 and drops column 0. The last
                // pixel of the strip reaches column span - 1.
                s += columnSums[k + windowWidth - 1] - columnSums[k - 1];
                q += columnSquares[k + windowWidth - 1] - columnSquares[k - 1];
                sumRow[x] = s;
                squareRow[x] = q;
            }
        }
    }
}

void NormaliseContrastPixels(const std::int32_t* tones, const std::int32_t* sums,
                             const std::int32_t* squares, std::int32_t count, std::int32_t n,
                             std::uint8_t* destination) {
    // 64 bits: for a window above 9 the products leave the 32-bit range.
    const std::int64_t area = std::int64_t{n} * n;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t s = sums[i];
        const auto mean = static_cast<std::int32_t>(s / area);
        // Taken from the exact sum, not the truncated mean. The cap comes before the narrowing to
        // 32 bits.
        const auto variance = static_cast<std::int32_t>(
            std::min<std::int64_t>((area * squares[i] - s * s) / (area * area), INT32_MAX));
        const std::int32_t d = tones[i] - mean;
        // 32768 is the mid-grey 128 in units of 1/256, not a rounding term. With mean 100,
        // variance 400 and tone 120, the gain is 614 and (20 x 614 + 32768) >> 8 = 175. A flat
        // window has d = 0 and gives 128.
        const std::int32_t out = (d * ContrastGain(variance) + 32768) >> 8;
        destination[i] = static_cast<std::uint8_t>(out < 0 ? 0 : out > 255 ? 255 : out);
    }
}

void NormaliseLocalContrast(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                            std::uint8_t* destination, std::int32_t window, std::int32_t* sums,
                            std::int32_t* squares, std::int32_t* tones) {
    if (window < 1 || window > 2 * kMaxRadius + 1 || window % 2 == 0) return;
    if (width < 1 || height < 1) return;
    const std::int32_t count = width * height;
    for (std::int32_t i = 0; i < count; ++i) tones[i] = kContrastTone[source[i]];
    CalcWindowSums(tones, width, height, window, window, sums, squares);
    // The AVX2 step has the divisors 81 and 6561 built in, so it serves a window of 9 alone. Its
    // 32-bit products hold there: 81 times the largest sum of squares is 808,321,761.
    if (window == 9 && HasKernelAVX2())
        NormaliseContrastPixels_AVX2(tones, sums, squares, count, destination);
    else
        NormaliseContrastPixels(tones, sums, squares, count, window, destination);
}

}  // namespace irisweep
