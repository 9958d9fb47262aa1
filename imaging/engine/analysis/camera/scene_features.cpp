#include "camera/scene_features.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "camera/scene_rows.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr int kBins = 256;
constexpr double kReferenceHues[6] = {113.2, 225.0, 353.0, 293.2, 45.0, 173.0};
constexpr double kHueWidth = 30.0;

// The quantities, in the order of their feature blocks.
enum Quantity : int {
    kRed = 0,
    kGreen = 1,
    kBlue = 2,
    kRedNorm = 3,
    kGreenNorm = 4,
    kBlueNorm = 5,
    kLuma = 6,
    kRedDiff = 7,
    kBlueDiff = 8,
    kChroma = 9,
    kChromaPerLuma = 10,
    kChromaTimesLuma = 11,
    kFirstHue = 12,
    kLumaNorm = 18,
    kRedDiffNorm = 19,
    kBlueDiffNorm = 20,
    kChromaNorm = 21,
    kChromaNormTimesLuma = 22,
};

// Truncated toward zero, then limited to 0..255.
int Bin(double value) {
    const std::int32_t t = SaturatingTrunc<std::int32_t>(value);
    return t > 255 ? 255 : (t <= 0 ? 0 : t);
}

// Brings an angle into (-180, 180].
double Normalise(double angle) {
    while (angle <= -180.0) angle += 360.0;
    while (angle > 180.0) angle -= 360.0;
    return angle;
}

// The signed angle from the reference to the hue, in [-180, 180].
double HueGap(double hue, double reference) {
    double d = Normalise(hue) - Normalise(reference);
    if (d < -180.0) {
        d += 360.0;
    } else if (d > 180.0) {
        d -= 360.0;
    }
    return d;
}

// A hue further than this (squared, degrees) from a reference has bin 0 there: exp(-5100 / 30^2)
// is below 0.00346, and 255 times it below 0.89.
constexpr double kFarHueGapSquared = 5100.0;
static_assert(kHueWidth == 30.0, "the far gap holds for a width of 30 degrees");

// The six hue bins of the colour differences (a, bd), which depend on nothing else: a photo
// holds far fewer pairs than pixels, so each pair's bins are worked out (an arc tangent and six
// exponentials) once and looked up after. Every pair has its own place, and a bit a place says
// whether its bins are there yet. The table stays with the thread for its later images, which
// then neither work out again the pairs already met nor fault in a fresh megabyte each time.
// Without the table (memory short) the bins are worked out every time.
class HueBins {
  public:
    // The differences' ranges: Y grows with each channel, so R - Y is largest for pure red and
    // smallest for cyan, B - Y largest for pure blue and smallest for yellow.
    static constexpr int kLowA = -((38 * 255 + 7 * 255) >> 6), kHighA = 255 - ((19 * 255) >> 6);
    static constexpr int kLowBd = -((19 * 255 + 38 * 255) >> 6), kHighBd = 255 - ((7 * 255) >> 6);
    static constexpr std::size_t kSide = kHighBd - kLowBd + 1;
    static constexpr std::size_t kPlaces = (kHighA - kLowA + 1) * kSide;

    void Obtain() {
        // Zeroed when made: no pair known yet.
        thread_local std::unique_ptr<std::uint8_t[]> table;
        if (!table) table.reset(new (std::nothrow) std::uint8_t[kPlaces * 6 + kPlaces / 8 + 1]());
        m_bins = table.get();
        m_known = m_bins ? m_bins + kPlaces * 6 : nullptr;
    }

    // The bins of a pair that is not grey.
    const std::uint8_t* Of(int a, int bd, std::uint8_t* scratch) {
        if (!m_bins) return Compute(a, bd, scratch);
        const std::size_t at =
            static_cast<std::size_t>(a - kLowA) * kSide + static_cast<std::size_t>(bd - kLowBd);
        std::uint8_t* const bins = m_bins + 6 * at;
        std::uint8_t& known = m_known[at / 8];
        const auto bit = static_cast<std::uint8_t>(1u << (at % 8));
        if (known & bit) return bins;
        known |= bit;
        return Compute(a, bd, bins);
    }

  private:
    static const std::uint8_t* Compute(int a, int bd, std::uint8_t* bins) {
        const double hue =
            std::atan2(static_cast<double>(a), static_cast<double>(bd)) * 180.0 / 3.14159265;
        for (int i = 0; i < 6; ++i) {
            const double d = HueGap(hue, kReferenceHues[i]);
            bins[i] = d * d > kFarHueGapSquared
                          ? 0
                          : static_cast<std::uint8_t>(
                                Bin(255.0 * HueCloseness(hue, kReferenceHues[i], kHueWidth)));
        }
        return bins;
    }

    std::uint8_t* m_bins = nullptr;   // six a place; the thread's table
    std::uint8_t* m_known = nullptr;  // a bit a place
};

// The work memory: 23 histograms, the three moment accumulators and the hue bins' table; for
// the row-wise sums, a row of every quantity's values, the columns' two weights and a second
// histogram per quantity for the odd columns (none when memory is short: the sums are then
// taken pixel by pixel).
struct Work {
    std::uint32_t* histograms = nullptr;
    double* momentX = nullptr;
    double* momentY = nullptr;
    double* weighted = nullptr;
    HueBins hues;
    std::uint8_t* rows = nullptr;
    std::int32_t* columnWeights = nullptr;
    std::uint32_t* oddHistograms = nullptr;

    bool ObtainRows(int width) {
        rows = static_cast<std::uint8_t*>(KernelAllocArray(kSceneQuantities, width));
        columnWeights =
            static_cast<std::int32_t*>(KernelAllocArray(2 * width, sizeof(std::int32_t)));
        oddHistograms = static_cast<std::uint32_t*>(
            KernelAllocArray(kSceneQuantities * kBins, sizeof(std::uint32_t)));
        if (rows && columnWeights && oddHistograms) {
            std::memset(oddHistograms, 0, sizeof(std::uint32_t) * kSceneQuantities * kBins);
            return true;
        }
        KernelFree(rows);
        KernelFree(columnWeights);
        KernelFree(oddHistograms);
        rows = nullptr;
        columnWeights = nullptr;
        oddHistograms = nullptr;
        return false;
    }

    bool Obtain() {
        // Every request is made before any is checked.
        histograms = static_cast<std::uint32_t*>(
            KernelAllocArray(kSceneQuantities * kBins, sizeof(std::uint32_t)));
        momentX = static_cast<double*>(KernelAllocArray(kSceneQuantities, sizeof(double)));
        momentY = static_cast<double*>(KernelAllocArray(kSceneQuantities, sizeof(double)));
        weighted = static_cast<double*>(KernelAllocArray(kSceneQuantities, sizeof(double)));
        if (!histograms || !momentX || !momentY || !weighted) return false;
        hues.Obtain();  // without it the bins are worked out pixel by pixel
        std::memset(histograms, 0, sizeof(std::uint32_t) * kSceneQuantities * kBins);
        std::fill_n(momentX, kSceneQuantities, 0.0);
        std::fill_n(momentY, kSceneQuantities, 0.0);
        std::fill_n(weighted, kSceneQuantities, 0.0);
        return true;
    }
    ~Work() {
        KernelFree(rows);
        KernelFree(columnWeights);
        KernelFree(oddHistograms);
        KernelFree(histograms);
        KernelFree(momentX);
        KernelFree(momentY);
        KernelFree(weighted);
    }
};

// One pixel's per-pixel values.
struct Pixel {
    int r, g, b;
    int y;     // (19 R + 38 G + 7 B) >> 6
    int a;     // R - Y
    int bd;    // B - Y
    double c;  // chroma

    explicit Pixel(const std::uint8_t* p) : r(p[0]), g(p[1]), b(p[2]) {
        y = (19 * r + 38 * g + 7 * b) >> 6;
        a = r - y;
        bd = b - y;
        c = std::sqrt(static_cast<double>(a * a + bd * bd));
    }
};

// Adds one pixel's values at (x, y) with its pyramid weight.
class PixelVisit {
  public:
    PixelVisit(Work& work, int x, int y, double weight)
        : m_work(work), m_x1(x + 1.0), m_y1(y + 1.0), m_weight(weight) {}
    void Add(int k, int v) {
        ++m_work.histograms[k * kBins + v];
        m_work.momentX[k] += v * m_x1;
        m_work.momentY[k] += v * m_y1;
        m_work.weighted[k] += m_weight * v;
    }

  private:
    Work& m_work;
    double m_x1;
    double m_y1;
    double m_weight;
};

template <typename Visit>
void AddFirstPass(Visit& visit, HueBins& hues, const Pixel& p) {
    visit.Add(kRed, p.r);
    visit.Add(kGreen, p.g);
    visit.Add(kBlue, p.b);
    visit.Add(kLuma, p.y);
    visit.Add(kRedDiff, Bin(p.a + 128));
    visit.Add(kBlueDiff, Bin(p.bd + 128));
    visit.Add(kChroma, Bin(p.c));
    const double luma100 = p.y / 100.0;
    visit.Add(kChromaPerLuma, std::fabs(luma100) < kEpsilon ? 0 : Bin(p.c / luma100));
    visit.Add(kChromaTimesLuma, Bin(p.c * luma100));
    const bool grey = std::fabs(static_cast<double>(p.a)) < kEpsilon &&
                      std::fabs(static_cast<double>(p.bd)) < kEpsilon;
    std::uint8_t scratch[6];
    const std::uint8_t* bins = grey ? nullptr : hues.Of(p.a, p.bd, scratch);
    for (int i = 0; i < 6; ++i) visit.Add(kFirstHue + i, grey ? 0 : bins[i]);
}

void AddSecondPass(PixelVisit& visit, const Pixel& p, double ymax) {
    visit.Add(kRedNorm, Bin(p.r * 255 / ymax));
    visit.Add(kGreenNorm, Bin(p.g * 255 / ymax));
    visit.Add(kBlueNorm, Bin(p.b * 255 / ymax));
    visit.Add(kLumaNorm, Bin(p.y * 255 / ymax));
    visit.Add(kRedDiffNorm, Bin(p.a * 255 / ymax + 128));
    visit.Add(kBlueDiffNorm, Bin(p.bd * 255 / ymax + 128));
    const double e = p.c * 255 / ymax;
    visit.Add(kChromaNorm, Bin(e));
    visit.Add(kChromaNormTimesLuma, Bin(e * (p.y / 100.0 * 255 / ymax)));
}

// Visits every pixel row by row from the top, each row from the left, with its weight
// min(W - x, x + 1) x min(H - y, y + 1).
template <typename Each>
void VisitPixels(const std::uint8_t* image, int width, int height, Each each) {
    for (int y = 0; y < height; ++y) {
        const double wy = std::min(height - y, y + 1);
        for (int x = 0; x < width; ++x) {
            const double weight = std::min(width - x, x + 1) * wy;
            each(x, y, weight, Pixel(image + (static_cast<std::size_t>(y) * width + x) * 3));
        }
    }
}

// A row's values of each quantity, written where the row-wise pass keeps them.
class RowSink {
  public:
    RowSink(std::uint8_t* rows, int width, int x) : m_at(rows + x), m_width(width) {}
    void Add(int k, int v) {
        m_at[static_cast<std::ptrdiff_t>(k) * m_width] = static_cast<std::uint8_t>(v);
    }

  private:
    std::uint8_t* m_at;
    std::ptrdiff_t m_width;
};

// AddSecondPass's values by look-up: the normalised channels and luminance and the normalised
// colour differences depend on one small integer each, the luminance's factor of the last
// quantity on the luminance; each entry is the plain expression's value.
class NormalisedValues {
  public:
    explicit NormalisedValues(double ymax) : m_ymax(ymax) {
        for (int v = 0; v < 256; ++v) {
            m_level[v] = static_cast<std::uint8_t>(Bin(v * 255 / ymax));
            m_luma[v] = v / 100.0 * 255 / ymax;
        }
        for (int d = -255; d <= 255; ++d)
            m_difference[d + 255] = static_cast<std::uint8_t>(Bin(d * 255 / ymax + 128));
    }

    void Add(RowSink& sink, const Pixel& p) const {
        sink.Add(kRedNorm, m_level[p.r]);
        sink.Add(kGreenNorm, m_level[p.g]);
        sink.Add(kBlueNorm, m_level[p.b]);
        sink.Add(kLumaNorm, m_level[p.y]);
        sink.Add(kRedDiffNorm, m_difference[p.a + 255]);
        sink.Add(kBlueDiffNorm, m_difference[p.bd + 255]);
        const double e = p.c * 255 / m_ymax;
        sink.Add(kChromaNorm, Bin(e));
        sink.Add(kChromaNormTimesLuma, Bin(e * m_luma[p.y]));
    }

  private:
    double m_ymax;
    std::uint8_t m_level[256];
    double m_luma[256];
    std::uint8_t m_difference[511];
};

constexpr int kFirstPassQuantities[] = {kRed,          kGreen,         kBlue,
                                        kLuma,         kRedDiff,       kBlueDiff,
                                        kChroma,       kChromaPerLuma, kChromaTimesLuma,
                                        kFirstHue,     kFirstHue + 1,  kFirstHue + 2,
                                        kFirstHue + 3, kFirstHue + 4,  kFirstHue + 5};
constexpr int kSecondPassQuantities[] = {kRedNorm,    kGreenNorm,          kBlueNorm,
                                         kLumaNorm,   kRedDiffNorm,        kBlueDiffNorm,
                                         kChromaNorm, kChromaNormTimesLuma};

// The widest row whose sums the row-wise pass takes in 32 bits (255 x the sum of the columns'
// numbers stays below 2^31).
constexpr int kWidestSummedRow = 4000;

// True when the row-wise pass may take the sums: every partial sum of the pixel-by-pixel
// accumulation (integers all) then stays below 2^52, so that its doubles hold it exactly and
// the integer sums give the same numbers in any order.
bool RowSumsExact(int width, int height) {
    if (width > kWidestSummedRow) return false;
    const double w = width, h = height;
    const double byColumn = 255.0 * h * (w * (w + 1) / 2);
    const double byRow = 255.0 * w * (h * (h + 1) / 2);
    const double byWeight = 255.0 * ((w + 1) * (w + 1) / 4) * ((h + 1) * (h + 1) / 4);
    return std::max({byColumn, byRow, byWeight}) < 0x1p52;
}

// One pass row by row: each row's values of the pass's quantities are made first (by the same
// statements as pixel by pixel), then each quantity's row goes into its histograms and its
// three integer sums (SumSceneRow_AVX2), three a quantity in sums.
template <typename Fill>
void SumRows(const std::uint8_t* image, int width, int height, Work& work,
             std::span<const int> quantities, std::int64_t* sums, Fill fill) {
    const std::int32_t* byColumn = work.columnWeights;
    const std::int32_t* byWeight = work.columnWeights + width;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = image + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            RowSink sink(work.rows, width, x);
            fill(sink, Pixel(row + static_cast<std::size_t>(x) * 3));
        }
        const std::int64_t wy = std::min(height - y, y + 1);
        for (const int k : quantities) {
            const SceneRowSums r = SumSceneRow_AVX2(
                work.rows + static_cast<std::size_t>(k) * width, width, byColumn, byWeight,
                work.histograms + k * kBins, work.oddHistograms + k * kBins);
            sums[3 * k] += r.byColumn;
            sums[3 * k + 1] += (y + 1) * std::int64_t{r.values};
            sums[3 * k + 2] += wy * r.byWeight;
        }
    }
}

// The two passes taken row by row: the histograms, the moments (as the doubles the
// pixel-by-pixel passes make), the sum of the weights and the black-image status.
void RowWisePasses(const std::uint8_t* image, int width, int height, Work& work, double* weights,
                   std::int32_t* black) {
    std::int64_t columnTotal = 0;
    for (int x = 0; x < width; ++x) {
        work.columnWeights[x] = x + 1;
        work.columnWeights[width + x] = std::min(width - x, x + 1);
        columnTotal += work.columnWeights[width + x];
    }
    std::int64_t rowTotal = 0;
    for (int y = 0; y < height; ++y) rowTotal += std::min(height - y, y + 1);
    *weights = static_cast<double>(columnTotal * rowTotal);
    std::int64_t sums[3 * kSceneQuantities] = {};
    int ymax = 0;
    SumRows(image, width, height, work, kFirstPassQuantities, sums,
            [&](RowSink& sink, const Pixel& p) {
                AddFirstPass(sink, work.hues, p);
                ymax = std::max(ymax, p.y);
            });
    double largest = ymax;
    *black = kSceneOrdinary;
    if (ymax == 0) {
        largest = 1.0;
        *black = kSceneBlack;
    }
    const NormalisedValues normalised(largest);
    SumRows(image, width, height, work, kSecondPassQuantities, sums,
            [&](RowSink& sink, const Pixel& p) { normalised.Add(sink, p); });
    for (int k = 0; k < kSceneQuantities; ++k) {
        work.momentX[k] = static_cast<double>(sums[3 * k]);
        work.momentY[k] = static_cast<double>(sums[3 * k + 1]);
        work.weighted[k] = static_cast<double>(sums[3 * k + 2]);
        for (int v = 0; v < kBins; ++v)
            work.histograms[k * kBins + v] += work.oddHistograms[k * kBins + v];
    }
}

// The two passes pixel by pixel, the sums in doubles.
void PixelPasses(const std::uint8_t* image, int width, int height, Work& work, double* weights,
                 std::int32_t* black) {
    double ymax = 0.0;
    *weights = 0.0;
    VisitPixels(image, width, height, [&](int x, int y, double weight, const Pixel& p) {
        PixelVisit visit(work, x, y, weight);
        AddFirstPass(visit, work.hues, p);
        if (p.y > ymax) ymax = p.y;
        *weights += weight;
    });
    *black = kSceneOrdinary;
    if (std::fabs(ymax) < kEpsilon) {
        ymax = 1.0;
        *black = kSceneBlack;
    }
    VisitPixels(image, width, height, [&](int x, int y, double weight, const Pixel& p) {
        PixelVisit visit(work, x, y, weight);
        AddSecondPass(visit, p, ymax);
    });
}

struct Frame {
    double pixels;   // N
    double width;    // W
    double height;   // H
    double weights;  // the sum of all weights
};

void WriteBlock(const std::uint32_t* h, double hx, double hy, double hw, const Frame& f,
                double* s) {
    double cumulative[kBins];
    double running = 0.0;  // counts stay far below 2^53: exact
    for (int i = 0; i < kBins; ++i) cumulative[i] = running += h[i];
    int first = 0;
    while (first < kBins - 1 && h[first] == 0) ++first;
    s[0] = first / 255.0;
    int i = 0;  // the percentile search moves forward only
    for (int m = 1; m <= 19; ++m) {
        const double threshold = m * f.pixels / 20;
        while (i < kBins - 1 && cumulative[i] < threshold) ++i;
        s[m] = i / 255.0;
    }
    while (i < kBins - 1 && cumulative[i] < f.pixels) ++i;
    s[20] = i / 255.0;
    std::uint64_t sum = 0;  // wider than the 32 bits that would do for analysis images
    for (int v = 0; v < kBins; ++v) sum += static_cast<std::uint64_t>(v) * h[v];
    const double mean = static_cast<double>(sum) / f.pixels;
    s[21] = mean / 255.0;
    for (int j = 0; j <= 9; ++j) s[22 + j] = s[20 - j] - s[j];
    for (int j = 0; j <= 20; ++j) s[32 + j] = (s[j] - s[21]) / 2 + 0.5;
    const double sx = f.pixels * (f.width + 1) / 2;
    const double sy = f.pixels * (f.height + 1) / 2;
    const double d = std::max(std::fabs(hx / sx - mean), std::fabs(hy / sy - mean));
    s[53] = std::min(std::max(4 * d, 0.0), 255.0) / 255.0;
    s[54] = std::min(std::max(2 * (hw / f.weights - mean) + 128, 0.0), 255.0) / 255.0;
}

}  // namespace

double HueCloseness(double hue, double reference, double width) {
    const double d = HueGap(hue, reference);
    if (std::fabs(width) < kEpsilon) return std::fabs(hue - reference) < kEpsilon ? 1.0 : 0.0;
    return std::exp(-(d * d) / (width * width));
}

std::int32_t DscComputeSceneFeatures(const std::uint8_t* image, std::int32_t width,
                                     std::int32_t height, std::int32_t* count,
                                     std::span<double, kSceneFeatureCount> features,
                                     std::int32_t* status) {
    Work work;
    if (!work.Obtain()) return kSceneFeaturesNoMemory;

    // Where the AVX2 loops run and the sums allow it, the sums are taken row by row.
    const bool rowWise =
        HasKernelAVX2() != 0 && RowSumsExact(width, height) && work.ObtainRows(width);
    double weights = 0.0;
    std::int32_t black = kSceneOrdinary;
    if (rowWise) {
        RowWisePasses(image, width, height, work, &weights, &black);
    } else {
        PixelPasses(image, width, height, work, &weights, &black);
    }

    const Frame frame{static_cast<double>(width) * height, static_cast<double>(width),
                      static_cast<double>(height), weights};
    for (int k = 0; k < kSceneQuantities; ++k) {
        WriteBlock(work.histograms + k * kBins, work.momentX[k], work.momentY[k], work.weighted[k],
                   frame, features.data() + k * kSceneStatistics);
    }
    *status = black;
    *count = kSceneFeatureCount;
    return kSceneFeaturesOk;
}

}  // namespace qoro
