/*
 * Holds a block of 16-bit user settings behind grouped setters and getters. A setter stores its
 * arguments in the block first and then applies range rules to the stored fields: some are clamped
 * silently, others raise an error when out of range. Range failures start as an internal code and
 * leave the setter as 802, translated by one shared wrapper. Getters copy fields out and skip null
 * destinations, so a caller can ask for just the values it needs.
 */
#include "qoroprofile/qoro_user_prm.h"

#include <cstring>

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kUserValueOutOfRange = 803;
constexpr int kUserPrmRange = 802;

// Both limits are inclusive and the field is changed in place: with limits -100 and 100, 150
// becomes 100 and -100 stays.
void ClampUserValue(int16_t& value, int16_t low, int16_t high) {
    if (value > high)
        value = high;
    else if (value < low)
        value = low;
}

void CheckUserValue(int16_t value, int16_t low, int16_t high) {
    // The 803 raised here is meant for ApplyRules, so a setter that calls this check must run it
    // inside that wrapper.
    if (value < low || value > high) QORO_THROW(kUserValueOutOfRange);
}

// The setters' rules run inside this frame: a failed check becomes the setter's 802.
template <class Rules>
void ApplyRules(Rules rules) {
    try {
        rules();
    } catch (const CQoroException& e) {
        // Errors with another code keep their identity; the bare throw passes on the same
        // exception object.
        if (e.GetCode() != kUserValueOutOfRange) throw;
        ThrowQoroError(kUserPrmRange);
    }
}

void CopyTriple(int16_t* to, const int16_t* from) {
    // The source must hold three values. A null destination means the caller does not want this
    // triple.
    if (to) std::memcpy(to, from, 3 * sizeof(int16_t));
}

void Put(int16_t* to, int16_t value) {
    if (to) *to = value;
}

}  // namespace

// The setters and getters dereference the block without a test, so it has to exist from
// construction on.
CQoroUserPrm::CQoroUserPrm() : m_block(std::make_unique<UserPrmBlock>()) {}

CQoroUserPrm::~CQoroUserPrm() = default;

void CQoroUserPrm::SetTone(int16_t monotone, int16_t toningKind, int16_t offsetR, int16_t offsetG,
                           int16_t offsetB) {
    UserPrmBlock& b = *m_block;
    b.monotone = monotone;
    b.toningKind = toningKind;
    b.toningOffset[0] = offsetR;
    b.toningOffset[1] = offsetG;
    b.toningOffset[2] = offsetB;
    ApplyRules([&] {
        // The two selectors have no sensible nearest value here and are refused outside their
        // range, while the offsets are pulled to the limit.
        CheckUserValue(b.monotone, 0, 1);
        CheckUserValue(b.toningKind, 0, 3);
        for (int16_t& offset : b.toningOffset) ClampUserValue(offset, -100, 100);
    });
}

void CQoroUserPrm::SetAdjust(int16_t curveGainA, int16_t curveGainB, int16_t curveGainC,
                             const int16_t balanceA[3], const int16_t balanceC[3],
                             int16_t colorBlend, int16_t tableSet) {
    UserPrmBlock& b = *m_block;
    b.curveGainA = curveGainA;
    b.curveGainB = curveGainB;
    b.curveGainC = curveGainC;
    for (int c = 0; c < 3; ++c) {
        // A null balance array counts as three zeros, which overwrite the earlier balance instead
        // of keeping it.
        b.balanceA[c] = balanceA ? balanceA[c] : int16_t(0);
        b.balanceC[c] = balanceC ? balanceC[c] : int16_t(0);
    }
    b.colorBlend = colorBlend;
    b.tableSet = tableSet;
    ApplyRules([&] {
        // Gains have an uneven range: -80 becomes -50, while 100 is kept. Taking addresses lets
        // the clamp write back into the block.
        for (int16_t* gain : {&b.curveGainA, &b.curveGainB, &b.curveGainC})
            ClampUserValue(*gain, -50, 100);
        for (int16_t& v : b.balanceA) ClampUserValue(v, -50, 50);
        for (int16_t& v : b.balanceC) ClampUserValue(v, -50, 50);
        ClampUserValue(b.colorBlend, -50, 50);
        // This is the one rule in the group that can raise, and it runs after the clamps.
        CheckUserValue(b.tableSet, 0, 15);
    });
}

void CQoroUserPrm::SetSwitch(int16_t gridSwitch) {
    m_block->gridSwitch = gridSwitch;
    ApplyRules([&] { CheckUserValue(m_block->gridSwitch, 0, 1); });
}

void CQoroUserPrm::SetLevel(int16_t chromaLevel) {
    m_block->chromaLevel = chromaLevel;
    // Clamping cannot raise, so no ApplyRules is needed; a level of 12 is stored as 9.
    ClampUserValue(m_block->chromaLevel, -9, 9);
}

void CQoroUserPrm::SetKind(int16_t curveKind) {
    m_block->curveKind = curveKind;
    ApplyRules([&] { CheckUserValue(m_block->curveKind, 0, 4); });
}

void CQoroUserPrm::GetTone(int16_t* monotone, int16_t* toningKind, int16_t* offsetR,
                           int16_t* offsetG, int16_t* offsetB) const {
    Put(monotone, m_block->monotone);
    Put(toningKind, m_block->toningKind);
    Put(offsetR, m_block->toningOffset[0]);
    Put(offsetG, m_block->toningOffset[1]);
    Put(offsetB, m_block->toningOffset[2]);
}

void CQoroUserPrm::GetBwToning(int16_t* offsetR, int16_t* offsetG, int16_t* offsetB) const {
    Put(offsetR, m_block->bwToningOffset[0]);
    Put(offsetG, m_block->bwToningOffset[1]);
    Put(offsetB, m_block->bwToningOffset[2]);
}

void CQoroUserPrm::GetAdjust(int16_t* curveGainA, int16_t* curveGainB, int16_t* curveGainC,
                             int16_t balanceA[3], int16_t balanceC[3], int16_t* colorBlend,
                             int16_t* tableSet) const {
    Put(curveGainA, m_block->curveGainA);
    Put(curveGainB, m_block->curveGainB);
    Put(curveGainC, m_block->curveGainC);
    CopyTriple(balanceA, m_block->balanceA);
    CopyTriple(balanceC, m_block->balanceC);
    Put(colorBlend, m_block->colorBlend);
    Put(tableSet, m_block->tableSet);
}

void CQoroUserPrm::GetReserved(int16_t* const triples[12]) const {
    // Any of the twelve pointers may be null to skip its triple, but the array holding them must
    // exist.
    for (int i = 0; i < 12; ++i) CopyTriple(triples[i], m_block->reserved[i]);
}

// Hands back the caller's own pointer, null included, and not a pointer into the block.
int16_t* CQoroUserPrm::GetKind(int16_t* curveKind) const {
    Put(curveKind, m_block->curveKind);
    return curveKind;
}

int16_t* CQoroUserPrm::GetLevel(int16_t* chromaLevel) const {
    Put(chromaLevel, m_block->chromaLevel);
    return chromaLevel;
}

int16_t* CQoroUserPrm::GetSwitch(int16_t* gridSwitch) const {
    Put(gridSwitch, m_block->gridSwitch);
    return gridSwitch;
}

}  // namespace qoro
