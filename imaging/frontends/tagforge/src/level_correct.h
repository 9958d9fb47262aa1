// Automatic level correction: each channel of a three-channel image stretched so that its
// darkest and brightest fractions of samples are clipped and the levels between spread linearly
// over the output range.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "qorotool/qoro_engine.h"

namespace tagforge {

// 404: a depth outside 8..16.
constexpr int kLevelDepthError = 404;

// The clip points of one channel's histogram: low is the last bin added until the running sum
// reaches lowCount (0 when no bin is needed); from there, high is the last bin added until it
// reaches highCount (low when no further bin is needed).
void FindClipPoints(std::span<const uint32_t> histogram, uint64_t lowCount, uint64_t highCount,
                    uint32_t* low, uint32_t* high);

// inCount entries mapping codes low..high linearly onto outLow..outHigh, clamped to
// outLow..outCount - 1. A zero-width range (low == high) gives the identity scaled to the output
// depth.
void MakeLinearLevelTable(uint32_t low, uint32_t high, uint32_t outLow, uint32_t outHigh,
                          uint32_t outCount, std::span<uint16_t> table);

// The whole correction of width x height interleaved three-sample pixels (bytes for depth 8,
// 16-bit words above): 0, or 404 for a depth outside 8..16 with nothing written. Samples above
// the input depth's highest code count as that code.
int LevelCorrectFromHistogram(double lowFraction, double highFraction, uint32_t outLow,
                              uint32_t outHigh, uint32_t width, uint32_t height, int inDepth,
                              int outDepth, const void* src, void* dst);

class CQoroEngineLevelCorrect : public qoro::CQoroEngine {
  public:
    CQoroEngineLevelCorrect(double lowFraction, double highFraction, int32_t outDepth);

    int GetKind() const override { return qoro::kQoroEngineFilter; }
    const char* GetName() const override { return "CQoroEngineLevelAutoCorrect"; }
    // The histogram needs the whole frame.
    bool IsBandCapable() const override { return false; }
    // Keeps the size; the output takes the engine's depth.
    void FrameStart(qoro::CQoroImageInfo& info) override;
    // 404 (source "EngineLevelCorrect", line 328) for an unsupported depth.
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }
    uint32_t GetOutputSize() const override;

  private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_outDepth;
    uint32_t m_outLow = 0;
    uint32_t m_outHigh;
    double m_lowFraction;
    double m_highFraction;
};

// Null for depth 0. The set-up run asks for (0.005, 0.995, 8).
std::unique_ptr<CQoroEngineLevelCorrect> CreateLevelCorrectEngine(double lowFraction,
                                                                  double highFraction,
                                                                  int32_t depth);

}  // namespace tagforge
