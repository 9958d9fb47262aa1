/*
 * Adds table-driven tone offsets to images of three 16-bit samples a pixel, picking AVX2 row
 * helpers at run time. In the smoothed loops SmoothPlanes::Forward first reduces the whole source
 * to two luminance planes; BackRow then finishes them from the last row up, and ToneIndex turns
 * each finished pixel into the table index of its offset. The light loops skip the planes and
 * index the table from the pixel itself. The hybrid loops build skin weights from src before any
 * output is written, mix the offsets by them and end with SkinPass over dst. Work memory belongs
 * to a local WorkBlocks, so every return frees it.
 */
#include "kernel/loops/tone_loops.h"

#include <algorithm>
#include <cstdint>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/tone_filters.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

// Blocks of one loop call, freed together.
class WorkBlocks {
  public:
    WorkBlocks() = default;
    // A copy would free the same blocks a second time in its destructor.
    WorkBlocks(const WorkBlocks&) = delete;
    WorkBlocks& operator=(const WorkBlocks&) = delete;
    ~WorkBlocks() {
        for (int i = 0; i < m_count; ++i) KernelFree(m_blocks[i]);
    }
    // count elements of T, or nullptr (and the whole set marked failed).
    template <typename T>
    T* Get(std::size_t count) {
        // A request beyond kMax fails in the same way as a refused allocation. Callers can
        // therefore make several requests in a row and test Failed() once, before they use the
        // pointers.
        void* p = m_count < kMax ? KernelAllocArray(count, sizeof(T)) : nullptr;
        if (!p) {
            m_failed = true;
            return nullptr;
        }
        m_blocks[m_count++] = p;
        return static_cast<T*>(p);
    }
    // rows x cols elements, the product checked for overflow.
    template <typename T>
    T* Get(std::size_t rows, std::size_t cols) {
        // Dividing instead of multiplying keeps the test itself from overflowing, and the check
        // for zero columns guards the division.
        if (cols != 0 && rows > SIZE_MAX / cols) {
            m_failed = true;
            return nullptr;
        }
        return Get<T>(rows * cols);
    }
    bool Failed() const { return m_failed; }

  private:
    // HybridLumivex12 needs the most blocks, ten: the weights, seven in SmoothPlanes, the offset
    // row and the ring. A loop that needs more than twelve must raise this limit, or it will
    // report that memory ran out.
    static constexpr int kMax = 12;
    void* m_blocks[kMax] = {};
    int m_count = 0;
    // Never reset, so a later request that succeeds cannot hide an earlier failure.
    bool m_failed = false;
};

template <int kBits>
struct Depth {
    // 1023 or 4095, which is also the last index of the tone and skin tables of that depth.
    static constexpr int kMax = (1 << kBits) - 1;
    static constexpr int kLutwLimit = kBits == 12 ? 2047 : 511;
    static int Clamp(int v) { return v < 0 ? 0 : v > kMax ? kMax : v; }
    // A sample used as a table index: values above the depth read the last entry.
    static int Index(std::uint16_t v) { return v > kMax ? kMax : v; }
    // The weights a and 128 - a sum to 128, which stands for one in the filter constants. The
    // difference is unsigned, so a must not exceed 128.
    static void RowFilter(std::uint32_t a, std::uint32_t h, std::uint32_t D, std::uint32_t n,
                          const std::uint16_t* in, std::uint16_t* out) {
        if constexpr (kBits == 12)
            RecursiveRowFilter12(a, h, 128u - a, D, n, in, out);
        else
            RecursiveRowFilter10(a, h, 128u - a, D, n, in, out);
    }
    using ColumnStepFn = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, const std::uint16_t*,
                                  std::uint32_t*, std::uint16_t*);
    // Hands out a pointer so that the processor is tested once for each SmoothPlanes and not on
    // every row.
    static ColumnStepFn ColumnStep() {
        const bool fast = HasKernelAVX2() != 0;
        if constexpr (kBits == 12)
            return fast ? RecursiveColumnStep12_AVX2 : RecursiveColumnStep12;
        else
            return fast ? RecursiveColumnStep10_AVX2 : RecursiveColumnStep10;
    }
};

// The two smoothed luminance planes (small and large scale) of H + D rows, filled by a forward
// pass down the rows and then smoothed back up row by row through BackRow.
template <int kBits>
class SmoothPlanes {
  public:
    // Keeps references to img and s, which must outlive this object. None of the requests is
    // checked here, so the caller has to test work.Failed() before calling Forward.
    SmoothPlanes(const ToneImage& img, const ToneLoopState& s, bool minLuma, WorkBlocks& work)
        : m_img(img),
          m_s(s),
          m_minLuma(minLuma),
          m_w(img.width),
          m_rows(static_cast<std::size_t>(img.height) + s.delay) {
        // The row filter's output buffers get delay samples more than the image is wide; the
        // column step is given only the first m_w of them.
        const std::size_t ext = m_w + static_cast<std::size_t>(s.delay);
        m_luma = work.Get<std::uint16_t>(m_w);
        m_rowS = work.Get<std::uint16_t>(ext);
        m_rowL = work.Get<std::uint16_t>(ext);
        m_stateS = work.Get<std::uint32_t>(m_w);
        m_stateL = work.Get<std::uint32_t>(m_w);
        m_planeS = work.Get<std::uint16_t>(m_rows, m_w);
        m_planeL = work.Get<std::uint16_t>(m_rows, m_w);
    }

    void Forward() {
        using D = Depth<kBits>;
        const std::uint32_t n = m_img.width;
        for (std::size_t j = 0; j < m_rows; ++j) {
            // Below the image m_luma keeps the last row's values, so that row is fed in again
            // delay times. With height 4 and delay 2, steps j = 4 and j = 5 both reuse row 3.
            if (j < m_img.height) {
                const std::uint16_t* row = m_img.src + j * m_img.rowStride;
                if (m_minLuma)
                    (m_fast ? ToneMinRow_AVX2 : ToneMinRow)(row, m_luma, n);
                else
                    (m_fast ? ToneLumaRow_AVX2 : ToneLumaRow)(m_s.w0, m_s.w1, m_s.w2, row, m_luma,
                                                              n);
            }
            D::RowFilter(m_s.alphaSmall, m_s.hinitSmall, m_s.delay, n, m_luma, m_rowS);
            D::RowFilter(m_s.alphaLarge, m_s.hinitLarge, m_s.delay, n, m_luma, m_rowL);
            // The column state has to be set from the first filtered row before the first step
            // reads it.
            if (j == 0) {
                RecursiveColumnInit(m_s.hinitSmall, n, m_rowS, m_stateS);
                RecursiveColumnInit(m_s.hinitLarge, n, m_rowL, m_stateL);
            }
            m_columnStep(m_s.alphaSmall, 128u - m_s.alphaSmall, n, m_rowS, m_stateS, S(j));
            m_columnStep(m_s.alphaLarge, 128u - m_s.alphaLarge, n, m_rowL, m_stateL, L(j));
        }
        // The backward pass starts afresh from the last smoothed row. BackRow relies on this
        // state, so Forward must have run to its end before the first BackRow call.
        RecursiveColumnInit(m_s.hinitSmall, n, S(m_rows - 1), m_stateS);
        RecursiveColumnInit(m_s.hinitLarge, n, L(m_rows - 1), m_stateL);
    }

    // Runs the backward column step on row i of both planes (rows from the last one up).
    void BackRow(std::size_t i) {
        // Input and output are the same plane row, and the state carries over from row i + 1. Each
        // row must therefore be passed exactly once, in falling order from Rows() - 1, including
        // the extra rows below the image.
        m_columnStep(m_s.alphaSmall, 128u - m_s.alphaSmall, m_img.width, S(i), m_stateS, S(i));
        m_columnStep(m_s.alphaLarge, 128u - m_s.alphaLarge, m_img.width, L(i), m_stateL, L(i));
    }

    std::size_t Rows() const { return m_rows; }
    std::uint16_t* S(std::size_t i) { return m_planeS + i * m_w; }
    std::uint16_t* L(std::size_t i) { return m_planeL + i * m_w; }

  private:
    const ToneImage& m_img;
    const ToneLoopState& m_s;
    bool m_minLuma;
    bool m_fast = HasKernelAVX2() != 0;
    typename Depth<kBits>::ColumnStepFn m_columnStep = Depth<kBits>::ColumnStep();
    std::size_t m_w, m_rows;
    std::uint16_t *m_luma = nullptr, *m_rowS = nullptr, *m_rowL = nullptr;
    std::uint32_t *m_stateS = nullptr, *m_stateL = nullptr;
    std::uint16_t *m_planeS = nullptr, *m_planeL = nullptr;
};

// The table index of the tone step: the small-scale value pulled towards the large-scale one.
template <int kBits>
inline int ToneIndex(int s, int l, const std::int16_t* lutw) {
    const int d = s - l;
    // Larger differences share the last lutw entry that is used: in 10-bit data a difference of
    // 700 reads lutw[511].
    const int k = std::min(d < 0 ? -d : d, Depth<kBits>::kLutwLimit);
    const int pull = static_cast<std::uint16_t>(lutw[k]);
    // The pull is applied against the sign of d. For s = 600, l = 500 and lutw[100] = 30 the index
    // is 570; with s and l swapped it is 530. Clamping keeps a pull larger than s from giving a
    // negative table index.
    return Depth<kBits>::Clamp(d >= 0 ? s - pull : s + pull);
}

// A 12-bit offset in the sample's own steps: a quarter of it for 10-bit samples.
template <int kBits>
inline int AddOffset(int c, int v) {
    // The 10-bit sum is formed in quarter steps and shifted once, which rounds down: c = 100 and v
    // = 7 give 407 >> 2 = 101, while v = -1 gives 399 >> 2 = 99.
    if constexpr (kBits == 12)
        return Depth<kBits>::Clamp(c + v);
    else
        return Depth<kBits>::Clamp((v + 4 * c) >> 2);
}

// One offset serves all three samples of a pixel, so their differences are kept unless a sample is
// clamped.
template <int kBits>
void LumivexPixelRow(const std::uint16_t* src, std::uint16_t* dst, const std::uint16_t* s,
                     const std::uint16_t* l, std::uint32_t n, const ToneLoopState& st) {
    for (std::uint32_t x = 0; x < n; ++x, src += 3, dst += 3) {
        const int v = st.tbl[ToneIndex<kBits>(s[x], l[x], st.lutw)];
        for (int k = 0; k < 3; ++k)
            dst[k] = static_cast<std::uint16_t>(AddOffset<kBits>(src[k], v));
    }
}

template <int kBits>
void HybridLumivexPixelRow(const std::uint16_t* src, std::uint16_t* dst, const std::uint16_t* s,
                           const std::uint16_t* l, const std::uint8_t* w, std::uint32_t n,
                           const ToneLoopState& st) {
    using D = Depth<kBits>;
    for (std::uint32_t x = 0; x < n; ++x, src += 3, dst += 3) {
        const int v = st.tbl[ToneIndex<kBits>(s[x], l[x], st.lutw)];
        const int base = (128 - w[x]) * v;
        for (int k = 0; k < 3; ++k) {
            // Weight 0 leaves the pure tone offset and weight 128 the pure skin1 offset, looked up
            // for each sample separately. With w = 32, v = 40 and a skin1 entry of -24, (96 * 40 -
            // 32 * 24) >> 7 = 24, of which a 10-bit sample receives 6.
            const int o = (base + w[x] * st.skin1[D::Index(src[k])]) >> 7;
            dst[k] = static_cast<std::uint16_t>(AddOffset<kBits>(src[k], o));
        }
    }
}

// The second skin offset, by the mean of the three samples, added in place. The light loops of
// 10-bit data scale it down by the shift (9) instead of adding a quarter.
template <int kBits, bool kShiftScaled>
void SkinPass(const ToneImage& img, const std::uint8_t* weights, const ToneLoopState& st) {
    using D = Depth<kBits>;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint16_t* p = img.dst + y * img.rowStride;
        const std::uint8_t* w = weights + static_cast<std::size_t>(y) * img.width;
        for (std::uint32_t x = 0; x < img.width; ++x, p += 3) {
            // The mean is taken before the inner loop changes p, so the three samples share one
            // skin2 entry. Samples 100, 200 and 301 give 601 / 3 = 200.
            const int mean = D::Index(static_cast<std::uint16_t>(
                std::min((static_cast<int>(p[0]) + p[1] + p[2]) / 3, D::kMax)));
            const int product = st.skin2[mean] * w[x];
            for (int k = 0; k < 3; ++k) {
                // For 10-bit data both forms end in the same value, as two floor shifts by 7 and 2
                // equal one by 9: a product of 1000 adds 1 either way.
                if constexpr (kShiftScaled)
                    p[k] = static_cast<std::uint16_t>(
                        D::Clamp(p[k] + (product >> (kBits == 12 ? 7 : 9))));
                else
                    p[k] = static_cast<std::uint16_t>(AddOffset<kBits>(p[k], product >> 7));
            }
        }
    }
}

template <int kBits>
int Lumivex(const ToneImage& img, const ToneLoopState& st) {
    WorkBlocks work;
    SmoothPlanes<kBits> planes(img, st, (st.type & 1) != 0, work);
    if (work.Failed()) return kKernelOutOfMemory;
    planes.Forward();
    // Forward has read the whole source by now, so writing dst rows cannot disturb the planes.
    for (std::size_t i = planes.Rows(); i-- > 0;) {
        planes.BackRow(i);
        // Rows at or beyond the height only bring the backward state up to the image's edge and
        // produce no output.
        if (i < img.height)
            LumivexPixelRow<kBits>(img.src + i * img.rowStride, img.dst + i * img.rowStride,
                                   planes.S(i), planes.L(i), img.width, st);
    }
    return kKernelOk;
}

template <int kBits>
int LumivexLight(const ToneImage& img, const ToneLoopState& st) {
    using D = Depth<kBits>;
    const bool minLuma = (st.type & 1) != 0;
    // Source samples are read through dst, so the image must already be there when the loop
    // starts.
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint16_t* p = img.dst + y * img.rowStride;
        for (std::uint32_t x = 0; x < img.width; ++x, p += 3) {
            std::uint32_t luma;
            if (minLuma) {
                luma = std::min({p[0], p[1], p[2]});
            } else if constexpr (kBits == 12) {
                // Samples above 2048 count as 2048 in the weighted sum, so 3000 and 4000 yield the
                // same luminance. The 10-bit branch has no such cap.
                luma = (st.w0 * std::min<std::uint32_t>(p[0], 2048) +
                        st.w1 * std::min<std::uint32_t>(p[1], 2048) +
                        st.w2 * std::min<std::uint32_t>(p[2], 2048)) >>
                       7;
            } else {
                luma = (st.w0 * p[0] + st.w1 * p[1] + st.w2 * p[2]) >> 7;
            }
            // The luminance can exceed the table when samples lie above the depth or the weights
            // sum to more than 128, so the index is limited here.
            const int v = st.tbl[std::min<std::uint32_t>(luma, D::kMax)];
            for (int k = 0; k < 3; ++k) {
                if constexpr (kBits == 12)
                    p[k] = static_cast<std::uint16_t>(D::Clamp(p[k] + v));
                else
                    p[k] = static_cast<std::uint16_t>(D::Clamp(p[k] + (v >> 2)));
            }
        }
    }
    return kKernelOk;
}

// Fills one weight for each pixel, width bytes a row without padding. Callers treat a false result
// as a lack of memory.
template <int kBits>
bool SkinWeights(const ToneImage& img, std::uint8_t* weights, std::int32_t ae, std::uint8_t flag) {
    if constexpr (kBits == 12)
        return MakeSkinWeights12(img.src, img.rowStride, weights, img.width, img.height, ae, flag);
    else
        return MakeSkinWeights10(img.src, img.rowStride, weights, img.width, img.height, ae, flag);
}

// Uses each pixel's own tone offset, without the spreading by a maximum that the 12-bit version
// does.
int HybridLumivex10(const ToneImage& img, const ToneLoopState& st) {
    WorkBlocks work;
    std::uint8_t* weights =
        work.Get<std::uint8_t>(static_cast<std::size_t>(img.width) * img.height);
    if (!weights || !SkinWeights<10>(img, weights, st.ae, 0)) return kKernelOutOfMemory;
    SmoothPlanes<10> planes(img, st, true, work);
    if (work.Failed()) return kKernelOutOfMemory;
    planes.Forward();
    for (std::size_t i = planes.Rows(); i-- > 0;) {
        planes.BackRow(i);
        if (i < img.height)
            HybridLumivexPixelRow<10>(
                img.src + i * img.rowStride, img.dst + i * img.rowStride, planes.S(i), planes.L(i),
                weights + i * static_cast<std::size_t>(img.width), img.width, st);
    }
    // Has to follow the main loop, because it takes its mean from the samples that loop has
    // written.
    SkinPass<10, false>(img, weights, st);
    return kKernelOk;
}

// The 12-bit hybrid spreads the tone offset by a 9 x 9 maximum before mixing it: horizontal
// maxima of the offset rows go into a ring of nine rows that holds, slot by slot, the running
// maximum from that slot's row to the newest one, so that the oldest slot is the vertical maximum
// over the nine rows around the output row.
int HybridLumivex12(const ToneImage& img, const ToneLoopState& st) {
    const std::size_t W = img.width;
    const std::size_t H = img.height;
    WorkBlocks work;
    std::uint8_t* weights = work.Get<std::uint8_t>(W * H);
    if (!weights || !SkinWeights<12>(img, weights, st.ae, 0)) return kKernelOutOfMemory;
    SmoothPlanes<12> planes(img, st, true, work);
    std::int16_t* offset = work.Get<std::int16_t>(W);
    std::int16_t* ring = work.Get<std::int16_t>(9 * W);
    if (work.Failed()) return kKernelOutOfMemory;
    const bool fast = HasKernelAVX2() != 0;
    const auto maxFilter = fast ? MaxFilterRow_AVX2 : MaxFilterRow;
    const auto maxInto = fast ? MaxIntoRow_AVX2 : MaxIntoRow;
    // Slot numbers wrap modulo nine, so callers may pass sums such as enter + 9 - k without
    // reducing them.
    auto slot = [&](std::size_t k) { return ring + (k % 9) * W; };
    // Row i must have been through BackRow before this is called. The offsets go to a separate row
    // first because the filter still needs its unfiltered neighbours, four on either side.
    auto offsetRow = [&](std::size_t i, std::int16_t* out) {
        const std::uint16_t* s = planes.S(i);
        const std::uint16_t* l = planes.L(i);
        for (std::size_t x = 0; x < W; ++x) offset[x] = st.tbl[ToneIndex<12>(s[x], l[x], st.lutw)];
        maxFilter(offset, out, img.width, 4);
    };

    planes.Forward();
    // Matters for images of fewer than four rows: with H = 2 only slots 0 and 1 receive rows, and
    // slots 2 and 3 must read as zero below.
    std::fill(ring, ring + 9 * W, std::int16_t{0});
    const std::size_t lowest = H >= 4 ? H - 4 : 0;
    // Puts the bottom four rows into slots 0 to 3, the lowest row first. The main loop continues
    // the falling BackRow order at row H - 5.
    for (std::size_t i = planes.Rows(); i-- > lowest;) {
        planes.BackRow(i);
        if (i < H) offsetRow(i, slot(H - 1 - i));
    }
    for (std::size_t x = 0; x < W; ++x) {
        // Going from newer to older turns single rows into running maxima: slot 3 keeps row H - 4,
        // and slot 0 ends with the maximum of rows H - 4 to H - 1.
        for (int k = 2; k >= 0; --k) slot(k)[x] = std::max(slot(k)[x], slot(k + 1)[x]);
        // These slots stand for rows below the image. They add nothing of their own, so they hold
        // the same maximum as the lowest real row.
        for (int k = 4; k < 9; ++k) slot(k)[x] = slot(0)[x];
    }
    std::size_t enter = 4;
    for (std::size_t y = H; y-- > 0; enter = (enter + 1) % 9) {
        std::int16_t* entering = slot(enter);
        // Row y - 4 would lie above the image, so a row of zeros enters and no BackRow call is
        // due.
        if (y < 4) {
            std::fill(entering, entering + W, std::int16_t{0});
        } else {
            planes.BackRow(y - 4);
            offsetRow(y - 4, entering);
        }
        // Older slots never hold less than newer ones, so the maximum with the entering row
        // changes every slot up to the first one that holds more, and no slot after it.
        for (std::size_t k = 1; k < 9; ++k) maxInto(slot(enter + 9 - k), entering, W);
        // The slot after the entering one is the oldest. At y = H - 1, enter is 4 and slot 5
        // covers rows H - 5 to H - 1; at y = H - 5, enter is 8 and slot 0 covers rows H - 9 to H -
        // 1. The next step overwrites it.
        const std::int16_t* dilated = slot(enter + 1);
        const std::uint16_t* src = img.src + y * img.rowStride;
        std::uint16_t* dst = img.dst + y * img.rowStride;
        const std::uint8_t* w = weights + y * W;
        for (std::size_t x = 0; x < W; ++x, src += 3, dst += 3) {
            const int base = (128 - w[x]) * dilated[x];
            for (int k = 0; k < 3; ++k) {
                const int o = (base + w[x] * st.skin1[Depth<12>::Index(src[k])]) >> 7;
                dst[k] = static_cast<std::uint16_t>(Depth<12>::Clamp(src[k] + o));
            }
        }
    }
    SkinPass<12, false>(img, weights, st);
    return kKernelOk;
}

template <int kBits>
int HybridLumivexLight(const ToneImage& img, const ToneLoopState& st, std::uint8_t flag) {
    using D = Depth<kBits>;
    // Joins the division by 128 for the weights with the quarter step of 10-bit data. With w = 64,
    // a tone offset of 40 and a skin1 entry of 24, 4096 >> 9 adds 8, while the 12-bit shift adds
    // 32.
    constexpr int kShift = kBits == 12 ? 7 : 9;
    WorkBlocks work;
    std::uint8_t* weights =
        work.Get<std::uint8_t>(static_cast<std::size_t>(img.width) * img.height);
    // The weights must be complete before the loop below starts, since it overwrites the pixels
    // when src and dst are the same image.
    if (!weights || !SkinWeights<kBits>(img, weights, st.ae, flag)) return kKernelOutOfMemory;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::uint16_t* p = img.dst + y * img.rowStride;
        const std::uint8_t* w = weights + static_cast<std::size_t>(y) * img.width;
        for (std::uint32_t x = 0; x < img.width; ++x, p += 3) {
            // Taken before any of the three samples changes, so they share one tone offset.
            const int m = D::Index(std::min({p[0], p[1], p[2]}));
            const int base = (128 - w[x]) * st.tbl[m];
            for (int k = 0; k < 3; ++k) {
                const int o = (base + w[x] * st.skin1[D::Index(p[k])]) >> kShift;
                p[k] = static_cast<std::uint16_t>(D::Clamp(p[k] + o));
            }
        }
    }
    SkinPass<kBits, true>(img, weights, st);
    return kKernelOk;
}

}  // namespace

// Needs to <= n, and out must not overlap row, because later windows read samples to the left of x
// again. An empty range touches nothing, so n = 0 is allowed when from and to are 0.
void MaxFilterSpan(const std::int16_t* row, std::int16_t* out, std::uint32_t n, std::uint32_t r,
                   std::uint32_t from, std::uint32_t to) {
    // The window is at most 2r + 1 wide (9 for the tone loops): a direct scan is as fast as a
    // running maximum here and is exact for every width, however short.
    for (std::uint32_t x = from; x < to; ++x) {
        // Tested before subtracting, since x - r would wrap below zero. With n = 10 and r = 4, x =
        // 1 scans 0 to 5 and x = 8 scans 4 to 9.
        const std::uint32_t lo = x > r ? x - r : 0;
        // The sum is formed in 64 bits so that a large r cannot wrap it past the limit n - 1.
        const std::uint32_t hi = std::min<std::uint64_t>(std::uint64_t{x} + r, n - 1);
        std::int16_t m = row[lo];
        for (std::uint32_t u = lo + 1; u <= hi; ++u) m = std::max(m, row[u]);
        out[x] = m;
    }
}

void MaxFilterRow(const std::int16_t* row, std::int16_t* out, std::uint32_t n, std::uint32_t r) {
    MaxFilterSpan(row, out, n, r, 0, n);
}

void MaxIntoRow(std::int16_t* dst, const std::int16_t* v, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) dst[x] = std::max(dst[x], v[x]);
}

int ExecuteLumivex10(const ToneImage& img, const ToneLoopState& s) {
    return Lumivex<10>(img, s);
}
int ExecuteLumivex12(const ToneImage& img, const ToneLoopState& s) {
    return Lumivex<12>(img, s);
}
int ExecuteLumivexLight10(const ToneImage& img, const ToneLoopState& s) {
    return LumivexLight<10>(img, s);
}
int ExecuteLumivexLight12(const ToneImage& img, const ToneLoopState& s) {
    return LumivexLight<12>(img, s);
}
int ExecuteHybridLumivex10(const ToneImage& img, const ToneLoopState& s) {
    return HybridLumivex10(img, s);
}
int ExecuteHybridLumivex12(const ToneImage& img, const ToneLoopState& s) {
    return HybridLumivex12(img, s);
}
// The flag affects only how the skin weights are made; the full hybrid loops pass 0 in its place.
int ExecuteHybridLumivexLight10(const ToneImage& img, const ToneLoopState& s, std::uint8_t flag) {
    return HybridLumivexLight<10>(img, s, flag);
}
int ExecuteHybridLumivexLight12(const ToneImage& img, const ToneLoopState& s, std::uint8_t flag) {
    return HybridLumivexLight<12>(img, s, flag);
}
