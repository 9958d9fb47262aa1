#include "Resample.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace davivarizer {

namespace {

constexpr int64_t kMaxBuffer = std::numeric_limits<int32_t>::max();
constexpr int32_t kOne = 65536;  // 1.0 in the averaging kernels' 16.16 weights

// Box weights by window length (3 to 10 taps), 16.16.
constexpr int32_t kBoxWeights[11][10] = {
    {},
    {},
    {},
    {18725, 28086, 18725},
    {13107, 19661, 19661, 13107},
    {10347, 13797, 17248, 13797, 10347},
    {8192, 10922, 13654, 13654, 10922, 8192},
    {6931, 8822, 10713, 12604, 10713, 8822, 6931},
    {5813, 7399, 8984, 10572, 10572, 8984, 7399, 5813},
    {5617, 6553, 7489, 8427, 9364, 8427, 7489, 6553, 5617},
    {4915, 5734, 6553, 7373, 8194, 8194, 7373, 6553, 5734, 4915},
};

// Which source pixels, with which weights, make each output pixel of one axis. Output k reads
// taps first[k] .. first[k + 1] - 1; its value is (sum of weight * pixel + bias) / divisor,
// the divisor 65536 for the averaging kernels (a shift) and 2 * child for the interpolating
// ones.
struct Plan {
    int64_t out = 0;
    std::vector<int32_t> first{0};
    std::vector<int32_t> index;  // clamped to the source
    std::vector<int64_t> weight;
    int64_t bias = 0, divisor = 1;
    bool shift16 = false;
    // Division by the divisor as a multiply and shift, exact for every sum below 2^31
    // (ceil(2^(31 + l) / d) with 2^l >= d): the interpolating kernels' sums stay below that
    // while 2 * child is at most 2^23.
    uint64_t magic = 0;
    int magicShift = 0;

    bool narrow() const { return shift16 || divisor <= (int64_t{1} << 23); }
    void setDivisor(int64_t d) {
        divisor = d;
        int l = 0;
        while ((int64_t{1} << l) < d) ++l;
        magicShift = 31 + l;
        const unsigned __int128 top = static_cast<unsigned __int128>(1) << magicShift;
        magic =
            static_cast<uint64_t>((top + static_cast<unsigned>(d) - 1) / static_cast<unsigned>(d));
    }

    void add(int64_t i, int64_t w, int64_t n) {
        index.push_back(static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1)));
        weight.push_back(w);
    }
    void close() { first.push_back(static_cast<int32_t>(index.size())); }
};

// The output length of one single-stage axis, without building its plan.
int64_t lengthOf(const Axis& a, int64_t n) {
    const int64_t c = a.child, m = a.mother;
    if (c <= 0 || m <= 0 || n <= 0) return 0;
    switch (a.kernel) {
        case Kernel::Enlarge:
            return (2 * c * (n - 1) - m) / (2 * m) + 1;
        case Kernel::Reduce:
            return ((2 * n - 1) * c - m) / (2 * m) + 1;
        case Kernel::Tent: {
            const int64_t out = ((2 * n - 1) * c - m) / (2 * m) + 1;
            return (2 * m * out - c) / (2 * c) >= n ? out - 1 : out;
        }
        case Kernel::Box: {
            const int64_t num = (m % c) + 2 * c * (n + 1);
            return num / (2 * m) - (num % (2 * m) == 0 ? 1 : 0);
        }
    }
    return 0;
}

// Linear interpolation between the two source pixels around each output centre. Enlarging
// measures the centre from the source's left edge (p = m t), reducing from the source pixels'
// centres (p = m t - c).
Plan interpolatePlan(int64_t c, int64_t m, int64_t n, int64_t out, bool reduce) {
    Plan plan;
    plan.out = out;
    plan.bias = c;
    plan.setDivisor(2 * c);
    for (int64_t k = 0; k < plan.out; ++k) {
        const int64_t p = std::max<int64_t>(0, m * (2 * k + 1) - (reduce ? c : 0));
        const int64_t j = p / (2 * c);
        if (j >= n - 1) {
            plan.add(n - 1, 2 * c, n);
            plan.add(n - 1, 0, n);
        } else {
            plan.add(j, 2 * c * (j + 1) - p, n);
            plan.add(j + 1, p - 2 * c * j, n);
        }
        plan.close();
    }
    return plan;
}

// Tent averaging of two or three source pixels per output (ratios above 1/3 up to 1/2). Each
// period of c outputs consumes m source pixels; phase i reads pixels G(i-1) + 1 .. G(i) of its
// period. Down the columns the window start stops at n - 3 once it reaches n - 2, so that the
// last windows stay whole.
Plan tentPlan(int64_t c, int64_t m, int64_t n, int64_t out, bool vertical) {
    Plan plan;
    plan.shift16 = true;
    plan.bias = kOne / 2;
    plan.divisor = kOne;
    plan.out = out;
    auto G = [&](int64_t i) { return i < 0 ? int64_t{-1} : (2 * m * (i + 1) - c) / (2 * c); };
    const int64_t E = 3 * m - 6 * c;
    int64_t start = 0;
    for (int64_t q = 0; q < plan.out; ++q) {
        const int64_t i = q % c;
        const int64_t K = G(i - 1) + 1;
        const int64_t taps = G(i) - G(i - 1);
        const int64_t D = m * (2 * i + 1) - c;
        int64_t e[3] = {};
        for (int64_t k = 0; k < taps && k < 3; ++k) e[k] = m + E - std::llabs(D - 2 * c * (K + k));
        int64_t w[3] = {};
        if (taps == 2 && e[0] + e[1] > 0) {
            const int64_t P0 = e[0] * kOne / (e[0] + e[1]), P1 = e[1] * kOne / (e[0] + e[1]);
            w[0] = P1 < P0 ? kOne - P1 : P0;
            w[1] = P1 < P0 ? P1 : kOne - P0;
        } else if (taps == 3 && e[0] + e[1] + e[2] > 0) {
            const int64_t R = e[0] + e[1] + e[2];
            w[0] = e[0] * kOne / R;
            w[2] = e[2] * kOne / R;
            w[1] = kOne - w[0] - w[2];
        } else {
            for (int64_t k = 0; k < std::min<int64_t>(taps, 3); ++k) w[k] = kOne / taps;
        }
        for (int64_t k = 0; k < std::min<int64_t>(taps, 3); ++k) plan.add(start + k, w[k], n);
        plan.close();
        start += taps;
        if (vertical && start >= n - 2) start = n - 3;
    }
    return plan;
}

// Box averaging of consecutive windows (ratios up to 1/3), with the window lengths of each
// phase from the single-precision ratio.
Plan boxPlan(int64_t c, int64_t m, int64_t n, int64_t out) {
    Plan plan;
    plan.shift16 = true;
    plan.bias = kOne / 2;
    plan.divisor = kOne;
    plan.out = out;
    const float r = static_cast<float>(static_cast<double>(c) / static_cast<double>(m));
    const float h = static_cast<float>(0.5 / r);
    int64_t start = 0;
    for (int64_t q = 0; q < plan.out; ++q) {
        const int64_t i = q % c;
        const float Q = static_cast<float>((static_cast<double>(i) + 0.5) / r - 0.5);
        const int64_t taps = std::max<int64_t>(
            1, static_cast<int64_t>(Q + h) - static_cast<int64_t>(Q - h + 1.0f) + 1);
        for (int64_t k = 0; k < taps; ++k)
            plan.add(start + k, taps > 10 || taps < 3 ? kOne / taps : kBoxWeights[taps][k], n);
        plan.close();
        start += taps;
    }
    return plan;
}

// A plan, or none (out 0) when the axis leaves nothing or more than a buffer can hold.
Plan planFor(const Axis& a, int64_t n, bool vertical) {
    const int64_t length = lengthOf(a, n);
    if (length <= 0 || length > kMaxBuffer / 4) return {};
    switch (a.kernel) {
        case Kernel::Enlarge:
            return interpolatePlan(a.child, a.mother, n, length, false);
        case Kernel::Reduce:
            return interpolatePlan(a.child, a.mother, n, length, true);
        case Kernel::Tent:
            return tentPlan(a.child, a.mother, n, length, vertical);
        case Kernel::Box:
            return boxPlan(a.child, a.mother, n, length);
    }
    return {};
}

// How a sum becomes a byte: a shift (averaging kernels), the multiply-and-shift division
// (interpolating kernels), or, for a divisor too large for 32-bit sums, a division in doubles
// (the sums are exact there, and so is the truncated quotient: a quotient below 256 is never
// within 2^-45 of an integer it does not equal).
enum class Finish { Shift, Magic, Double };

template <Finish F, class Acc>
inline uint8_t finish(Acc acc, const Plan& plan) {
    if constexpr (F == Finish::Shift) {
        return static_cast<uint8_t>(std::min<int32_t>(acc >> 16, 255));
    } else if constexpr (F == Finish::Magic) {
        const uint64_t v = (static_cast<uint64_t>(acc) * plan.magic) >> plan.magicShift;
        return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
    } else {
        const double v = acc / static_cast<double>(plan.divisor);
        return static_cast<uint8_t>(v < 255 ? v : 255);
    }
}

// Along the rows: every source row into one work row.
template <int BPP, Finish F, class Acc>
void horizontal(const Plane& src, const Plan& plan, uint8_t* work) {
    const int64_t outBytes = plan.out * BPP;
    std::vector<Acc> w(plan.weight.begin(), plan.weight.end());
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* o = work + y * outBytes;
        for (int64_t k = 0; k < plan.out; ++k, o += BPP) {
            Acc acc[BPP];
            for (int ch = 0; ch < BPP; ++ch) acc[ch] = static_cast<Acc>(plan.bias);
            for (int32_t t = plan.first[k]; t < plan.first[k + 1]; ++t) {
                const uint8_t* p = s + static_cast<ptrdiff_t>(plan.index[t]) * BPP;
                for (int ch = 0; ch < BPP; ++ch) acc[ch] += w[t] * p[ch];
            }
            for (int ch = 0; ch < BPP; ++ch) o[ch] = finish<F>(acc[ch], plan);
        }
    }
}

// Down the columns: whole work rows weighted into each output row.
template <Finish F, class Acc>
void vertical(const uint8_t* work, int64_t rowBytes, const Plan& plan, uint8_t* out,
              ptrdiff_t step) {
    std::vector<Acc> acc(rowBytes);
    for (int64_t k = 0; k < plan.out; ++k) {
        std::fill(acc.begin(), acc.end(), static_cast<Acc>(plan.bias));
        for (int32_t t = plan.first[k]; t < plan.first[k + 1]; ++t) {
            const uint8_t* row = work + plan.index[t] * rowBytes;
            const Acc w = static_cast<Acc>(plan.weight[t]);
            Acc* a = acc.data();
            for (int64_t j = 0; j < rowBytes; ++j) a[j] += w * row[j];
        }
        uint8_t* o = out + k * step;
        for (int64_t j = 0; j < rowBytes; ++j) o[j] = finish<F>(acc[j], plan);
    }
}

template <int BPP>
void horizontalPass(const Plane& src, const Plan& plan, uint8_t* work) {
    if (plan.shift16)
        horizontal<BPP, Finish::Shift, int32_t>(src, plan, work);
    else if (plan.narrow())
        horizontal<BPP, Finish::Magic, int32_t>(src, plan, work);
    else
        horizontal<BPP, Finish::Double, double>(src, plan, work);
}

void verticalPass(const uint8_t* work, int64_t rowBytes, const Plan& plan, uint8_t* out,
                  ptrdiff_t step) {
    if (plan.shift16)
        vertical<Finish::Shift, int32_t>(work, rowBytes, plan, out, step);
    else if (plan.narrow())
        vertical<Finish::Magic, int32_t>(work, rowBytes, plan, out, step);
    else
        vertical<Finish::Double, double>(work, rowBytes, plan, out, step);
}

bool needsStages(const Axis& a) {
    return a.kernel == Kernel::Box && a.child > 0 && (a.mother / a.child) / 10 > 1;
}

// The first stage of a two-stage box reduction: to 1/L, the kernel chosen by 1/L.
Axis firstStage(const Axis& a, int32_t n) {
    const int32_t L = (a.mother / a.child) / 10;
    return {n / L, n, kernelFor(1.0f / static_cast<float>(L))};
}

}  // namespace

Kernel kernelFor(float ratio) {
    if (ratio > 1) return Kernel::Enlarge;
    if (ratio > 0.5f) return Kernel::Reduce;
    if (ratio > 0.33333334f) return Kernel::Tent;
    return Kernel::Box;
}

int64_t scaledLength(const Axis& axis, int32_t n) {
    if (axis.child <= 0 || axis.mother <= 0 || n <= 0) return 0;
    if (!needsStages(axis)) return std::max<int64_t>(0, lengthOf(axis, n));
    const int64_t first = scaledLength(firstStage(axis, n), n);
    return first > kMaxBuffer ? 0 : scaledLength({1, 10, Kernel::Box}, static_cast<int32_t>(first));
}

uint8_t* Picture::rows(int32_t w, int32_t h, int b, ptrdiff_t* step) {
    pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h * b]);
    width = w, height = h, bpp = b;
    *step = static_cast<ptrdiff_t>(w) * b;
    return pixels.get();
}

Result scale(const Plane& src, const Axis& ax, const Axis& ay, Output& out) {
    const bool sx = needsStages(ax), sy = needsStages(ay);
    if (sx || sy) {
        // An axis without its own two stages is scaled whole in the first stage and copied
        // (1/1) in the second.
        const Axis keep{1, 1, Kernel::Reduce}, tenth{1, 10, Kernel::Box};
        Picture first;
        Result r = scale(src, sx ? firstStage(ax, src.width) : ax,
                         sy ? firstStage(ay, src.height) : ay, first);
        if (r != Result::Ok) return r;
        return scale(first.plane(), sx ? tenth : keep, sy ? tenth : keep, out);
    }
    const Plan px = planFor(ax, src.width, false), py = planFor(ay, src.height, true);
    if (px.out <= 0 || py.out <= 0)
        return lengthOf(ax, src.width) > 0 && lengthOf(ay, src.height) > 0 ? Result::NoMemory
                                                                           : Result::Empty;
    const int64_t rowBytes = px.out * src.bpp;
    if (rowBytes * src.height > kMaxBuffer || rowBytes * py.out > kMaxBuffer)
        return Result::NoMemory;
    // Every byte of the work buffer is written before it is read.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[rowBytes * src.height]);
    if (!work) return Result::NoMemory;
    if (src.bpp == 4)
        horizontalPass<4>(src, px, work.get());
    else
        horizontalPass<3>(src, px, work.get());
    ptrdiff_t step = 0;
    uint8_t* rows =
        out.rows(static_cast<int32_t>(px.out), static_cast<int32_t>(py.out), src.bpp, &step);
    if (!rows) return Result::NoMemory;
    verticalPass(work.get(), rowBytes, py, rows, step);
    return Result::Ok;
}

}  // namespace davivarizer
