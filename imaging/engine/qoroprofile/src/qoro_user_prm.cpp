#include "qoroprofile/qoro_user_prm.h"

#include <algorithm>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kUserPrmRange = 802;

void CheckRange(int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high) QORO_THROW(kUserPrmRange);
}

int16_t Clamp(int16_t value, int16_t low, int16_t high) {
    return std::clamp(value, low, high);
}

void ClampAll(int16_t* to, const int16_t* from, int16_t low, int16_t high) {
    for (int i = 0; i < 3; ++i) to[i] = Clamp(from[i], low, high);
}

}  // namespace

void CQoroUserPrm::SetTone(int32_t toneSwitch, int32_t toneKind, int16_t value1, int16_t value2,
                           int16_t value3) {
    CheckRange(toneSwitch, 0, 1);
    CheckRange(toneKind, 0, 3);
    const int16_t values[3] = {value1, value2, value3};
    m_toneSwitch = static_cast<int16_t>(toneSwitch);
    m_toneKind = static_cast<int16_t>(toneKind);
    ClampAll(m_toneValues, values, -100, 100);
}

void CQoroUserPrm::SetKind(int32_t kind) {
    CheckRange(kind, 0, 4);
    m_kind = static_cast<int16_t>(kind);
}

void CQoroUserPrm::SetAdjust(const int16_t values[3], const int16_t triple1[3],
                             const int16_t triple2[3], int16_t value, int32_t adjustSwitch) {
    CheckRange(adjustSwitch, 0, 15);
    ClampAll(m_adjustValues, values, -50, 100);
    ClampAll(m_adjustTriple1, triple1, -50, 50);
    ClampAll(m_adjustTriple2, triple2, -50, 50);
    m_adjustValue = Clamp(value, -50, 50);
    m_adjustSwitch = static_cast<int16_t>(adjustSwitch);
}

void CQoroUserPrm::SetLevel(int16_t level) {
    m_level = Clamp(level, -9, 9);
}

void CQoroUserPrm::SetSwitch(int32_t userSwitch) {
    CheckRange(userSwitch, 0, 1);
    m_userSwitch = static_cast<int16_t>(userSwitch);
}

}  // namespace qoro
