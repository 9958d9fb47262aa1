// The user correction values of a set-up: tone, correction kind, adjustments, level and the user
// switch, each a 16-bit field. Values whose range is checked raise 802 when outside (and are not
// stored); values whose range is clamped are brought into it.
#pragma once

#include <cstdint>

namespace qoro {

class CQoroUserPrm {
  public:
    CQoroUserPrm() = default;
    virtual ~CQoroUserPrm() = default;

    // toneSwitch 0 or 1 and toneKind 0 to 3 checked; the three values clamped to -100 to 100.
    void SetTone(int32_t toneSwitch, int32_t toneKind, int16_t value1, int16_t value2,
                 int16_t value3);
    // 0 to 4, checked.
    void SetKind(int32_t kind);
    // values clamped to -50 to 100, both triples and value to -50 to 50; adjustSwitch 0 to 15
    // checked.
    void SetAdjust(const int16_t values[3], const int16_t triple1[3], const int16_t triple2[3],
                   int16_t value, int32_t adjustSwitch);
    // Clamped to -9 to 9.
    void SetLevel(int16_t level);
    // 0 or 1, checked.
    void SetSwitch(int32_t userSwitch);

    int16_t m_toneSwitch = 0;
    int16_t m_toneKind = 0;
    int16_t m_toneValues[3] = {};
    int16_t m_kind = 0;
    int16_t m_adjustValues[3] = {};
    int16_t m_adjustTriple1[3] = {};
    int16_t m_adjustTriple2[3] = {};
    int16_t m_adjustValue = 0;
    int16_t m_adjustSwitch = 0;
    int16_t m_level = 0;
    int16_t m_userSwitch = 0;
};

}  // namespace qoro
