/*
 * Stretches the levels of an interleaved three-channel image, each channel on its own. A first
 * pass over the pixels builds one histogram per channel, from which two clip points are found by
 * cumulative count; a linear table per channel is made from them, and a second pass maps every
 * sample through its table. The engine class wraps this for one whole frame at a time: FrameStart
 * must run first, because it records the size and types that FrameExecute and GetOutputSize use.
 */
#include "level_correct.h"

#include <algorithm>
#include <vector>

#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"

namespace tagforge {

namespace {

constexpr int kChannels = 3;

// This range keeps the tables between 256 and 65536 entries, so that every code fits in a
// uint16_t.
bool IsLevelDepth(int depth) {
    return depth >= 8 && depth <= 16;
}

// Accepts any depth, since the constructor calls it before the depth is checked: 10 gives 1023, 0
// or less gives 0, and 32 or more gives all ones without an oversized shift.
uint32_t HighestCode(int32_t depth) {
    return depth >= 32 ? UINT32_MAX : (depth <= 0 ? 0 : uint32_t((uint64_t{1} << depth) - 1));
}

template <class In>
void CountSamples(const In* src, uint64_t pixels, uint32_t maxCode,
                  std::vector<uint32_t>* histograms) {
    // Codes above the stated depth count as the highest one, which keeps the index inside the
    // histogram: 1500 in a 10-bit image lands in bin 1023.
    for (uint64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < kChannels; ++c)
            ++histograms[c][std::min<uint32_t>(src[p * kChannels + c], maxCode)];
}

template <class In, class Out>
void MapSamples(const In* src, Out* dst, uint64_t pixels, uint32_t maxCode,
                const std::vector<uint16_t>* tables) {
    for (uint64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < kChannels; ++c) {
            const uint64_t i = p * kChannels + c;
            // The same clamp as in the counting pass, so that a sample uses the table entry of the
            // bin it was counted in.
            dst[i] = Out(tables[c][std::min<uint32_t>(src[i], maxCode)]);
        }
}

template <class In>
void MapTo(const In* src, void* dst, int outDepth, uint64_t pixels, uint32_t maxCode,
           const std::vector<uint16_t>* tables) {
    if (outDepth == 8)
        MapSamples(src, static_cast<uint8_t*>(dst), pixels, maxCode, tables);
    else
        MapSamples(src, static_cast<uint16_t*>(dst), pixels, maxCode, tables);
}

}  // namespace

// Each clip point is the code whose bin brings the running sum up to its count. With bins 5, 0, 3,
// 2 and counts 5 and 8, low is 0 and high is 2. A lowCount of 0 leaves low at 0.
void FindClipPoints(std::span<const uint32_t> histogram, uint64_t lowCount, uint64_t highCount,
                    uint32_t* low, uint32_t* high) {
    uint64_t sum = 0;
    size_t i = 0;
    *low = 0;
    while (sum < lowCount && i < histogram.size()) {
        sum += histogram[i];
        *low = uint32_t(i++);
    }
    *high = *low;
    // The sum carries on from the low search, so both counts are measured from the darkest code,
    // and high equals low when highCount adds no further bin.
    while (sum < highCount && i < histogram.size()) {
        sum += histogram[i];
        *high = uint32_t(i++);
    }
}

void MakeLinearLevelTable(uint32_t low, uint32_t high, uint32_t outLow, uint32_t outHigh,
                          uint32_t outCount, std::span<uint16_t> table) {
    const size_t inCount = table.size();
    // Equal clip points would divide by zero below, so the whole input range is scaled to the
    // whole output range instead: from 8 to 10 bits, code 128 becomes 128 x 1023 / 255 = 513.
    if (high == low) {
        for (size_t i = 0; i < inCount; ++i)
            table[i] = uint16_t(inCount > 1 ? i * (outCount - 1) / (inCount - 1) : 0);
        return;
    }
    // Converting before subtracting keeps the difference signed. The line runs through (low,
    // outLow) and (high, outHigh): for 64, 192, 0 and 255 the slope is 1.9921875 and the intercept
    // -127.5, so code 100 gives 71.71875, stored as 71.
    const long double d = (long double)high - (long double)low;
    const long double intercept = ((long double)outLow * high - (long double)low * outHigh) / d;
    const long double slope = ((long double)outHigh - (long double)outLow) / d;
    const long double top = (long double)outCount - 1;
    for (size_t i = 0; i < inCount; ++i) {
        const long double v = intercept + slope * (long double)i;
        if (v < (long double)outLow)
            table[i] = uint16_t(outLow);
        else if (v > top)
            table[i] = uint16_t(outCount - 1);
        else
            table[i] = uint16_t(v);
    }
}

int LevelCorrectFromHistogram(double lowFraction, double highFraction, uint32_t outLow,
                              uint32_t outHigh, uint32_t width, uint32_t height, int inDepth,
                              int outDepth, const void* src, void* dst) {
    // Checked before the shifts and before either buffer is touched, so a refused depth leaves dst
    // unchanged.
    if (!IsLevelDepth(inDepth) || !IsLevelDepth(outDepth)) return kLevelDepthError;
    const uint32_t inCount = 1u << inDepth;
    const uint32_t outCount = 1u << outDepth;
    if (outHigh > outCount) outHigh = outCount - 1;

    std::vector<uint32_t> histograms[kChannels];
    for (auto& h : histograms) h.assign(inCount, 0);
    const uint64_t pixels = uint64_t{width} * height;
    // Fractions of the pixel count, rounded down: 0.25 of 1001 pixels is 250. They must not be
    // negative, because the counts are unsigned.
    const auto lowCount = uint64_t(double(pixels) * lowFraction);
    const auto highCount = uint64_t(double(pixels) * highFraction);
    const uint32_t maxCode = inCount - 1;
    if (inDepth == 8)
        CountSamples(static_cast<const uint8_t*>(src), pixels, maxCode, histograms);
    else
        CountSamples(static_cast<const uint16_t*>(src), pixels, maxCode, histograms);

    std::vector<uint16_t> tables[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        uint32_t low, high;
        FindClipPoints(histograms[c], lowCount, highCount, &low, &high);
        tables[c].assign(inCount, 0);
        MakeLinearLevelTable(low, high, outLow, outHigh, outCount, tables[c]);
    }
    // Mapping starts only after all tables are complete, since they depend on the whole image.
    if (inDepth == 8)
        MapTo(static_cast<const uint8_t*>(src), dst, outDepth, pixels, maxCode, tables);
    else
        MapTo(static_cast<const uint16_t*>(src), dst, outDepth, pixels, maxCode, tables);
    return 0;
}

CQoroEngineLevelCorrect::CQoroEngineLevelCorrect(double lowFraction, double highFraction,
                                                 int32_t outDepth)
    : m_outDepth(outDepth),
      m_outHigh(HighestCode(outDepth)),
      m_lowFraction(lowFraction),
      m_highFraction(highFraction) {}

void CQoroEngineLevelCorrect::FrameStart(qoro::CQoroImageInfo& info) {
    m_width = uint32_t(info.m_width);
    m_height = uint32_t(info.m_height);
    // The input type must be taken before SetDepth, because info is changed in place to describe
    // the output.
    SetInType(info.GetType());
    info.SetDepth(m_outDepth);
    SetOutType(info.GetType());
}

void CQoroEngineLevelCorrect::FrameExecute(void* in, void* out) {
    const int rc = LevelCorrectFromHistogram(
        m_lowFraction, m_highFraction, m_outLow, m_outHigh, m_width, m_height,
        qoro::QoroTypeDepthBits(GetInType()), m_outDepth, in, out);
    // An unsupported depth surfaces here, as an engine exception carrying the returned code.
    if (rc != 0) qoro::ThrowQoroErrorAt(rc, -1, "", "EngineLevelCorrect", 328);
}

uint32_t CQoroEngineLevelCorrect::GetOutputSize() const {
    return qoro::CalcImageByteSize(int(m_width), int(m_height), GetOutType());
}

std::unique_ptr<CQoroEngineLevelCorrect> CreateLevelCorrectEngine(double lowFraction,
                                                                  double highFraction,
                                                                  int32_t depth) {
    // Depth 0 yields no engine, so callers must handle a null result; other depths are not checked
    // until a frame is executed.
    if (depth == 0) return nullptr;
    return std::make_unique<CQoroEngineLevelCorrect>(lowFraction, highFraction, depth);
}

}  // namespace tagforge
