// MT19937 with the reference seeding (init_genrand, init_by_array) and tempering.
#include "prep/krv_prep.h"

namespace qel::krv::prep {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpper = 0x80000000U;
constexpr uint32_t kLower = 0x7fffffffU;
}  // namespace

void Mt19937::initGenrand(uint32_t seed) {
    m_state[0] = seed;
    for (int i = 1; i < kN; ++i)
        m_state[i] = 1812433253U * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + uint32_t(i);
    m_index = kN;
}

void Mt19937::initByArray(const uint32_t* key, int length) {
    initGenrand(19650218U);
    int i = 1, j = 0;
    for (int k = (kN > length ? kN : length); k; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1664525U)) +
                     key[j] + uint32_t(j);
        ++i;
        ++j;
        if (i >= kN) {
            m_state[0] = m_state[kN - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    for (int k = kN - 1; k; --k) {
        m_state[i] =
            (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1566083941U)) - uint32_t(i);
        ++i;
        if (i >= kN) {
            m_state[0] = m_state[kN - 1];
            i = 1;
        }
    }
    m_state[0] = 0x80000000U;
    m_index = kN;
}

uint32_t Mt19937::next() {
    if (m_index >= kN) {
        if (m_index == kN + 1) initGenrand(5489U);
        int k = 0;
        for (; k < kN - kM; ++k) {
            uint32_t y = (m_state[k] & kUpper) | (m_state[k + 1] & kLower);
            m_state[k] = m_state[k + kM] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        }
        for (; k < kN - 1; ++k) {
            uint32_t y = (m_state[k] & kUpper) | (m_state[k + 1] & kLower);
            m_state[k] = m_state[k + (kM - kN)] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        }
        uint32_t y = (m_state[kN - 1] & kUpper) | (m_state[0] & kLower);
        m_state[kN - 1] = m_state[kM - 1] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        m_index = 0;
    }
    uint32_t y = m_state[m_index++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

void seedSmearDither(Mt19937& mt) {
    static const uint32_t kKey[4] = {0x123, 0x234, 0x345, 0x456};
    mt.initByArray(kKey, 4);
}

}  // namespace qel::krv::prep
