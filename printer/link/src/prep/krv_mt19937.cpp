// MT19937 with the reference seeding (init_genrand, init_by_array) and tempering.
#include <algorithm>

#include "prep/krv_prep.h"
#include "prep/krv_prep_internal.h"

namespace qel::krv::prep {

namespace {
// Produces a stream of 32-bit pseudo-random words from a 624-word state. Seeding fills the state
// and sets m_index to kN, so the first draw goes through refill, which renews all words in place.
// next and fill then temper words from m_index onward and share that position, so calls to the two
// can be mixed.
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
        // Word 0 has no predecessor, so the last word is copied there before i restarts at 1 and
        // reads m_state[i - 1].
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
    if (m_index >= kN) refill();
    return temper(m_state[m_index++]);
}

namespace {
QEL_PREP_VECTOR_CLONES
void temperAll(const uint32_t* __restrict from, uint32_t* __restrict out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Mt19937::temper(from[i]);
}
}  // namespace

void Mt19937::fill(uint32_t* out, size_t n) {
    while (n > 0) {
        if (m_index >= kN) refill();
        // Right after seeding, n = 1000 takes 624 words, refills, then takes 376 and leaves
        // m_index at 376.
        const size_t take = std::min(n, size_t(kN - m_index));
        temperAll(m_state + m_index, out, take);
        m_index += int(take);
        out += take;
        n -= take;
    }
}

// The next 624 states; the odd-bit term is written without a branch so that the loops vectorise.
QEL_PREP_VECTOR_CLONES
void Mt19937::refill() {
    // 625 is the initial m_index and marks a generator that was never seeded; seeding leaves 624,
    // so this default applies once at most.
    if (m_index == kN + 1) initGenrand(5489U);
    auto twist = [](uint32_t upper, uint32_t lower, uint32_t far) {
        const uint32_t y = (upper & kUpper) | (lower & kLower);
        return far ^ (y >> 1) ^ ((0U - (y & 1U)) & kMatrixA);
    };
    int k = 0;
    for (; k < kN - kM; ++k) m_state[k] = twist(m_state[k], m_state[k + 1], m_state[k + kM]);
    // From k = 227 the far word is m_state[k - 227], already renewed in this pass, so the words
    // must be processed in ascending order.
    for (; k < kN - 1; ++k) m_state[k] = twist(m_state[k], m_state[k + 1], m_state[k + (kM - kN)]);
    m_state[kN - 1] = twist(m_state[kN - 1], m_state[0], m_state[kM - 1]);
    m_index = 0;
}

void seedSmearDither(Mt19937& mt) {
    static const uint32_t kKey[4] = {0x123, 0x234, 0x345, 0x456};
    mt.initByArray(kKey, 4);
}

}  // namespace qel::krv::prep
