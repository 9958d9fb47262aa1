/*
 * Converts three-sample pixels either through a linear matrix in fixed point or through ten
 * polynomial terms per output sample in double precision. On the linear path the caller's terms
 * must first be quantised into a LinearMtx; the loop then passes each pixel through ForEachPixel
 * to LinearMtxSample, which rounds, adds the offset and clamps. The polynomial path works from the
 * unquantised terms and needs no such step. A separate check on the quantised matrix tells whether
 * 32-bit arithmetic would give the same result as the 64-bit loops here.
 */
#include "kernel/loops/conv_color_mtx_loops.h"

#include <cmath>

#include "kernel/loops/conv_rows.h"

namespace {

// Quantised terms saturate here: three products with 16-bit samples and the offset then stay
// far inside 64 bits, and no double outside that range is converted.
constexpr double kTermLimit = 17592186044416.0;  // 2^44

// Drops the fraction toward zero, so 153.088 gives 153 and -86.5 gives -86. NaN has to be caught
// first: it fails both limit comparisons and would reach the cast, where the conversion is
// undefined.
std::int64_t TruncSaturated(double v) {
    if (std::isnan(v)) return 0;
    if (v >= kTermLimit) return static_cast<std::int64_t>(kTermLimit);
    if (v <= -kTermLimit) return -static_cast<std::int64_t>(kTermLimit);
    return static_cast<std::int64_t>(v);
}

// Hands each pixel's three samples to pixel(x1, x2, x3, v) and stores the three results.
template <bool DEEP_IN, bool DEEP_OUT, typename PIXEL>
void ForEachPixel(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                  int alignBytes, PIXEL pixel) {
    // All three results are ready in v before the first store, which is what lets a pixel be
    // overwritten in place.
    ForEachConvPixel<DEEP_IN, DEEP_OUT>(
        src, dst, width, height, alignBytes, [&](const std::uint8_t*& in, std::uint8_t*& out) {
            // Each load moves the pointer, so the three stay separate statements; as arguments of
            // one call their order would be unspecified.
            const std::uint32_t x1 = LoadNextSample<DEEP_IN>(in);
            const std::uint32_t x2 = LoadNextSample<DEEP_IN>(in);
            const std::uint32_t x3 = LoadNextSample<DEEP_IN>(in);
            std::int64_t v[3];
            pixel(x1, x2, x3, v);
            // Both callers have already clamped v to 0..outMax, so the narrowing cast loses no
            // sign or high bits.
            for (int r = 0; r < 3; ++r)
                StoreNextSample<DEEP_OUT>(out, static_cast<std::uint32_t>(v[r]));
        });
}

std::int64_t OutMax(int outBits) {
    return (std::int64_t{1} << outBits) - 1;
}

// The matrix must hold a shift of at least 1, because the rounding term in LinearMtxSample is 1 <<
// (shift - 1); a default-constructed LinearMtx has shift 0.
template <bool DEEP_IN, bool DEEP_OUT>
int Linear(const void* src, void* dst, std::uint32_t width, std::uint32_t height, int outBits,
           int alignBytes, const LinearMtx* m) {
    const std::int64_t outMax = OutMax(outBits);
    ForEachPixel<DEEP_IN, DEEP_OUT>(
        src, dst, width, height, alignBytes,
        [&](std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::int64_t* v) {
            for (int r = 0; r < 3; ++r) v[r] = LinearMtxSample(*m, r, x1, x2, x3, outMax);
        });
    return 0;
}

template <bool DEEP_IN, bool DEEP_OUT>
int Poly(const void* src, void* dst, std::uint32_t width, std::uint32_t height, int outBits,
         int alignBytes, const ConvColorMtxParam* matrix) {
    double t[3][10];
    // A NaN term counts as 0, as in the linear path, so one bad term does not wipe out its whole
    // row. Infinite terms pass through and are dealt with per pixel.
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 10; ++i)
            t[r][i] = std::isnan(matrix->term[r][i]) ? 0.0 : matrix->term[r][i];
    const double outMax = static_cast<double>(OutMax(outBits));
    ForEachPixel<DEEP_IN, DEEP_OUT>(
        src, dst, width, height, alignBytes,
        [&](std::uint32_t x1, std::uint32_t x2, std::uint32_t x3, std::int64_t* out) {
            // Squares and products of samples below 2^16 are exact in 32 bits.
            const double d1 = x1, d2 = x2, d3 = x3;
            const double q11 = x1 * x1, q22 = x2 * x2, q33 = x3 * x3;
            const double q12 = x1 * x2, q23 = x2 * x3, q13 = x1 * x3;
            for (int r = 0; r < 3; ++r) {
                const double* c = t[r];
                // Terms 0..2 weigh the samples, 3 is the constant, 4..6 weigh the squares and 7..9
                // the products x1x2, x2x3 and x1x3. The 0.5 turns the final truncation into
                // rounding: 99.6 becomes 100.1 and is stored as 100. Doubles are summed left to
                // right, so reordering the terms can change the last bits.
                double v = (c[3] + 0.5) + c[0] * d1 + c[1] * d2 + c[2] * d3 + c[4] * q11 +
                           c[5] * q22 + c[6] * q33 + c[7] * q12 + c[8] * q23 + c[9] * q13;
                // Infinite terms can still give NaN here, through infinity times a zero sample or
                // infinity minus infinity. NaN would slip past both clamps below, and the cast
                // needs a value within range.
                if (std::isnan(v)) v = 0.0;
                if (v < 0.0) v = 0.0;
                if (v > outMax) v = outMax;
                out[r] = static_cast<std::int64_t>(v);
            }
        });
    return 0;
}

}  // namespace

// Gives 9 at depth 8, 13 at depth 12, 12 at depth 13 and 9 again at depth 16: precision grows with
// depth up to 12, then falls back as the samples get larger.
int LinearMtxShift(int inDepth) {
    return inDepth <= 12 ? inDepth + 1 : 25 - inDepth;
}

void QuantizeMtxTerms(const ConvColorMtxParam* matrix, int shift, LinearMtx* linear) {
    linear->shift = shift;
    const double scale = std::ldexp(1.0, shift);
    for (int r = 0; r < 3; ++r) {
        // With shift 9 a term of 0.299 becomes trunc(153.088) = 153, and 1.0 becomes 512.
        for (int i = 0; i < 3; ++i) linear->k[r][i] = TruncSaturated(matrix->term[r][i] * scale);
        // The offset is not scaled, since it is added after the shift; its fraction is lost, so
        // 0.9 counts as 0.
        linear->offset[r] = TruncSaturated(matrix->term[r][3]);
    }
}

void PrepareLinearMtx(const ConvColorMtxParam* matrix, int inDepth, LinearMtx* linear) {
    QuantizeMtxTerms(matrix, LinearMtxShift(inDepth), linear);
}

// Sums absolute values, so the bound covers every mix of signs and every partial sum. An identity
// row at shift 9 with maxSample 255 gives 256 + 512 * 255 = 130816, which fits.
bool LinearMtxFits32(const LinearMtx& linear, int maxSample) {
    constexpr std::int64_t kMax32 = 2147483647;
    for (int r = 0; r < 3; ++r) {
        std::int64_t bound = std::int64_t{1} << (linear.shift - 1);
        for (int i = 0; i < 3; ++i) {
            const std::int64_t k = linear.k[r][i] < 0 ? -linear.k[r][i] : linear.k[r][i];
            // Tested before the product, so that k * maxSample stays well inside 64 bits and k
            // itself fits a 32-bit lane.
            if (k > kMax32) return false;
            bound += k * maxSample;
        }
        if (bound > kMax32) return false;
        const std::int64_t o = linear.offset[r] < 0 ? -linear.offset[r] : linear.offset[r];
        // With a shift of at least 1 the shifted sum lies within -2^30..2^30 - 1, so an offset of
        // at most 2^30 either way cannot push the result out of 32 bits.
        if (o > (std::int64_t{1} << 30)) return false;
    }
    return true;
}

// The two template flags, input then output, set the sample width and row stride; outBits sets
// only the clamp.
int ConvColorMtxLinear8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           int outBits, int alignBytes, const LinearMtx* matrix) {
    return Linear<false, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            int outBits, int alignBytes, const LinearMtx* matrix) {
    return Linear<false, true>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                            int outBits, int alignBytes, const LinearMtx* matrix) {
    return Linear<true, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxLinear16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                             int outBits, int alignBytes, const LinearMtx* matrix) {
    return Linear<true, true>(src, dst, width, height, outBits, alignBytes, matrix);
}

// The polynomial loops take the unquantised terms directly, so no shift or range check applies.
int ConvColorMtxPoly8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int outBits, int alignBytes, const ConvColorMtxParam* matrix) {
    return Poly<false, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxPoly8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int outBits, int alignBytes, const ConvColorMtxParam* matrix) {
    return Poly<false, true>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxPoly16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int outBits, int alignBytes, const ConvColorMtxParam* matrix) {
    return Poly<true, false>(src, dst, width, height, outBits, alignBytes, matrix);
}
int ConvColorMtxPoly16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                           int outBits, int alignBytes, const ConvColorMtxParam* matrix) {
    return Poly<true, true>(src, dst, width, height, outBits, alignBytes, matrix);
}
