/*
 * Turns planar YCbCr samples into the bytes of a baseline JPEG file. JPEG_JIFWriter holds table
 * pointers and component selections, writes the header segments from them, and in writeYCCImage
 * hands the same tables to a compressor with one JPEG_Encoder per component. The compressor walks
 * the MCUs; each block goes through forward DCT, quantisation and zig-zag reordering, then Huffman
 * coding into one JPEG_WriteBitStream shared by the three encoders. The encoders carry the
 * previous DC value from block to block, so block order matters and a restart marker has to reset
 * them. Tables must be set before a block is encoded, and errors travel back as non-zero ZopResult
 * values.
 */
#include "zopfmt/jpeg_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "dct_lanes.h"
#include "wide_vectors.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt {

// ---- JPEG_WriteBitStream ------------------------------------------------------------------

ZopResult JPEG_WriteBitStream::drain() {
    // The first error sticks: later calls skip the stream and return the same code. m_held is
    // cleared even then, so code that ignores the result still finds room in the buffer.
    if (m_held && !m_error) m_error = m_stream.writeByte(m_held, m_buffer);
    m_held = 0;
    return m_error;
}

// Appends the low n bits of value. Higher bits are masked off because stray ones would spill into
// bits already queued; the 64-bit shift keeps the mask valid for n = 32.
ZopResult JPEG_WriteBitStream::writeBits(int n, uint32_t value) {
    if (kCapacity - m_held < 16 && drain()) return m_error;
    Writer(*this).put(n, value & ((uint64_t{1} << n) - 1));
    return m_error;
}

// Pads the pending bits with ones to a whole byte and moves them into the buffer. With 13 bits
// pending, three ones are added and two bytes go out.
ZopResult JPEG_WriteBitStream::skipToBoundary() {
    int count = 64 - m_free;
    if (count & 7) {
        const int pad = 8 - (count & 7);
        Writer(*this).put(pad, (1u << pad) - 1);
        // Read again because put changes the number of pending bits.
        count = 64 - m_free;
    }
    // Up to eight pending bytes can each be followed by a stuffed zero, hence room for 16.
    if (kCapacity - m_held < 16 && drain()) return m_error;
    for (; count >= 8; count -= 8) {
        // Pending bits sit at the low end of m_bits with the oldest on top, so bytes are taken
        // from the top down.
        const uint8_t byte = static_cast<uint8_t>(m_bits >> (count - 8));
        m_buffer[m_held++] = byte;
        // A 0xFF inside coded data would read as the start of a marker; the zero after it tells a
        // decoder that it is data.
        if (byte == 0xFF) m_buffer[m_held++] = 0x00;
    }
    m_free = 64;
    return m_error;
}

// Pads first and drains second; the other way round the last pending bits would stay in m_bits.
ZopResult JPEG_WriteBitStream::flushBits() {
    if (ZopResult r = skipToBoundary()) return r;
    return drain();
}

// Markers start on a byte boundary and bypass the stuffing, since their 0xFF must not be followed
// by a zero. The bytes may stay in the buffer until a later drain.
ZopResult JPEG_WriteBitStream::writeMarker(uint8_t code) {
    if (ZopResult r = skipToBoundary()) return r;
    if (kCapacity - m_held < 2 && drain()) return m_error;
    m_buffer[m_held++] = 0xFF;
    m_buffer[m_held++] = code;
    return m_error;
}

// ---- Huffman coding -----------------------------------------------------------------------

ZopResult JPEG_Encoder::HuffmanEncodeTable::initialize(const uint8_t* definition) {
    // The definition has 16 counts, one per code length from 1 to 16, followed by the symbols in
    // code order. Codes are assigned canonically: consecutive within a length, then doubled for
    // the next one. One code of length 2 is 00, and the first code of length 3 is then 010.
    release();
    if (!definition) return kBadArgument;
    std::memset(m_length, 0, sizeof m_length);
    std::memset(m_withMagnitude, 0, sizeof m_withMagnitude);
    const uint8_t* symbol = definition + 16;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < definition[l - 1]; ++i, ++code, ++symbol) {
            // More codes than the length has room for: the counts do not describe a prefix code.
            // The table is left partly filled, so the caller must heed the error.
            if (code >= (1u << l)) return kHuffmanTable;
            m_code[*symbol] = static_cast<uint16_t>(code);
            m_length[*symbol] = static_cast<uint16_t>(l);
            // The low four bits of a symbol give the number of magnitude bits that follow its
            // code. The entry holds the code already shifted up by that many bits, with the total
            // length in the low byte. Code 100 for symbol 0x03 gives 32 << 8 | 6, and magnitude
            // bits can simply be ORed in.
            const int size = *symbol & 15;
            m_withMagnitude[*symbol] =
                (uint64_t{code} << size) << 8 | static_cast<uint64_t>(l + size);
            m_count = std::max(m_count, *symbol + 1);
        }
        code <<= 1;
    }
    return kOk;
}

// Installs both tables or reports why not; a bad AC definition also releases the DC table just
// built. The definition pointers are kept as well, next to the tables derived from them.
ZopResult JPEG_Encoder::setHuffmanTables(const uint8_t* dcDefinition, const uint8_t* acDefinition) {
    if (ZopResult r = m_dc.initialize(dcDefinition)) return r;
    if (ZopResult r = m_ac.initialize(acDefinition)) {
        m_dc.release();
        return r;
    }
    m_dcDefinition = dcDefinition;
    m_acDefinition = acDefinition;
    // Differences of DC values need sizes up to 11, AC values sizes up to 10 after any run.
    m_complete = m_ac.length(0x00) && m_ac.length(0xF0);
    for (int size = 0; size <= 11; ++size) m_complete = m_complete && m_dc.length(size);
    // The size nibble selects sizes 1 to 10 for all sixteen runs. One missing symbol clears
    // m_complete, and encode then takes the variant that tests each lookup.
    for (int symbol = 1; symbol < 256; ++symbol) {
        if ((symbol & 15) >= 1 && (symbol & 15) <= 10)
            m_complete = m_complete && m_ac.length(symbol);
    }
    return kOk;
}

// Takes 64 steps in zig-zag order and stores the derived values in natural order, where the DCT
// leaves its coefficients. The whole table is checked before anything changes, so a rejected one
// leaves the previous setting intact.
ZopResult JPEG_Encoder::setQuantizeTable(const int16_t* table) {
    if (!table) return kBadArgument;
    for (int k = 0; k < 64; ++k) {
        if (table[k] < 1 || table[k] > 255) return kBadArgument;
    }
    m_quantize = table;
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        m_half[n] = table[k] / 2;
        // 2^20 / step rounded up, so that multiplying and shifting by 20 equals integer division
        // for sums up to 2047. For step 3 this is 349526, and 9 * 349526 >> 20 is 3; rounded down,
        // the product would fall just short and give 2. The largest product, 2047 * 2^20 for step
        // 1, still fits 31 bits.
        m_reciprocal[n] = ((1u << 20) + table[k] - 1) / table[k];
    }
    return kOk;
}

// Divides to the nearest integer, with halves going away from zero. The early exit agrees with the
// division, as a + q / 2 is then below q: for q = 16, 7 gives 0 and 8 gives 1.
int32_t JPEG_Encoder::quantize(int32_t c, int32_t q) {
    const int32_t a = c < 0 ? -c : c;
    if (a < q - q / 2) return 0;
    const int32_t v = (a + q / 2) / q;
    return c < 0 ? -v : v;
}

namespace {

// The transform one row and one column at a time.
void forwardDCTPortable(const uint8_t* samples, int32_t rowBytes, int32_t out[64]) {
    for (int r = 0; r < 8; ++r) {
        const uint8_t* s = samples + static_cast<int64_t>(r) * rowBytes;
        int32_t* d = out + 8 * r;
        // Each sum holds two samples, so -256 centres both around zero by 128 each. In the
        // differences the offset cancels.
        const int32_t tmp0 = s[0] + s[7] - 256, tmp7 = s[0] - s[7];
        const int32_t tmp1 = s[1] + s[6] - 256, tmp6 = s[1] - s[6];
        const int32_t tmp2 = s[2] + s[5] - 256, tmp5 = s[2] - s[5];
        const int32_t tmp3 = s[3] + s[4] - 256, tmp4 = s[3] - s[4];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // The row pass keeps two extra fraction bits to limit rounding loss. Outputs with
        // multiplied terms reach the same scale by dropping 11 of the constants' 13 fraction bits.
        d[0] = (tmp10 + tmp11) * 4;
        d[4] = (tmp10 - tmp11) * 4;
        int32_t z1 = (tmp12 + tmp13) * 4433;
        d[2] = (z1 + tmp13 * 6270 + 1024) >> 11;
        d[6] = (z1 + tmp12 * -15137 + 1024) >> 11;
        z1 = tmp4 + tmp7;
        int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        // The odd outputs share z1 to z5, which brings them down to nine multiplications. The z
        // values are sums first and are scaled in place afterwards, so z5 must be taken before z3
        // and z4 are multiplied.
        const int32_t z5 = (z3 + z4) * 9633;
        const int32_t t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        d[7] = (t4 + z1 + z3 + 1024) >> 11;
        d[5] = (t5 + z2 + z4 + 1024) >> 11;
        d[3] = (t6 + z2 + z3 + 1024) >> 11;
        d[1] = (t7 + z1 + z4 + 1024) >> 11;
    }
    for (int c = 0; c < 8; ++c) {
        int32_t* d = out + c;
        const int32_t tmp0 = d[0] + d[56], tmp7 = d[0] - d[56];
        const int32_t tmp1 = d[8] + d[48], tmp6 = d[8] - d[48];
        const int32_t tmp2 = d[16] + d[40], tmp5 = d[16] - d[40];
        const int32_t tmp3 = d[24] + d[32], tmp4 = d[24] - d[32];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // Removes the two extra bits and the transform's factor of 8, 2^5 together. A block of all
        // 255 gives 127 * 8 * 4 = 4064 per row, 32512 down the column, and finally 1016.
        d[0] = (tmp10 + tmp11 + 16) >> 5;
        d[32] = (tmp10 - tmp11 + 16) >> 5;
        int32_t z1 = (tmp12 + tmp13) * 4433;
        // 18 is the 13 fraction bits of the constants plus the same 5; 131072 is half of 2^18 and
        // rounds to nearest.
        d[16] = (z1 + tmp13 * 6270 + 131072) >> 18;
        d[48] = (z1 + tmp12 * -15137 + 131072) >> 18;
        z1 = tmp4 + tmp7;
        int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        const int32_t z5 = (z3 + z4) * 9633;
        const int32_t t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        d[56] = (t4 + z1 + z3 + 131072) >> 18;
        d[40] = (t5 + z2 + z4 + 131072) >> 18;
        d[24] = (t6 + z2 + z3 + 131072) >> 18;
        d[8] = (t7 + z1 + z4 + 131072) >> 18;
    }
}

#if ZOPFMT_X86
// The same transform eight rows or eight columns at a time in 32-bit lanes.
using namespace lanes;

// One pass over eight inputs x[0..7] along the transform's direction. The first pass takes
// samples (level shift by -256 on the sums) and scales the even outputs by 4; the second one
// rounds everything down by 2^5 (even) or 2^18 (odd) instead of 2^11.
// Rounded down by 2^11 after the first pass, by 2^18 after the second.
template <bool kFirst>
ZOPFMT_AVX2 __m256i down(__m256i v) {
    // The added constant is half the divisor, which makes the arithmetic shift round to nearest
    // for negative values too.
    if constexpr (kFirst) return _mm256_srai_epi32(add(v, _mm256_set1_epi32(1024)), 11);
    return _mm256_srai_epi32(add(v, _mm256_set1_epi32(131072)), 18);
}

// Works in place: x and d are the same eight vectors. All inputs are therefore read into the tmp
// values before the first output is stored, an order any change has to keep.
template <bool kFirst>
ZOPFMT_AVX2 void pass(Lanes& a) {
    const __m256i* x = a.v;
    const __m256i shift = _mm256_set1_epi32(kFirst ? -256 : 0);
    const __m256i tmp0 = add(add(x[0], x[7]), shift), tmp7 = sub(x[0], x[7]);
    const __m256i tmp1 = add(add(x[1], x[6]), shift), tmp6 = sub(x[1], x[6]);
    const __m256i tmp2 = add(add(x[2], x[5]), shift), tmp5 = sub(x[2], x[5]);
    const __m256i tmp3 = add(add(x[3], x[4]), shift), tmp4 = sub(x[3], x[4]);
    const __m256i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
    const __m256i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
    __m256i* d = a.v;
    if constexpr (kFirst) {
        d[0] = _mm256_slli_epi32(add(tmp10, tmp11), 2);
        d[4] = _mm256_slli_epi32(sub(tmp10, tmp11), 2);
    } else {
        const __m256i even = _mm256_set1_epi32(16);
        d[0] = _mm256_srai_epi32(add(add(tmp10, tmp11), even), 5);
        d[4] = _mm256_srai_epi32(add(sub(tmp10, tmp11), even), 5);
    }
    __m256i z1 = mul(add(tmp12, tmp13), 4433);
    d[2] = down<kFirst>(add(z1, mul(tmp13, 6270)));
    d[6] = down<kFirst>(add(z1, mul(tmp12, -15137)));
    z1 = add(tmp4, tmp7);
    __m256i z2 = add(tmp5, tmp6), z3 = add(tmp4, tmp6), z4 = add(tmp5, tmp7);
    const __m256i z5 = mul(add(z3, z4), 9633);
    const __m256i t4 = mul(tmp4, 2446), t5 = mul(tmp5, 16819), t6 = mul(tmp6, 25172),
                  t7 = mul(tmp7, 12299);
    z1 = mul(z1, -7373), z2 = mul(z2, -20995);
    z3 = add(mul(z3, -16069), z5), z4 = add(mul(z4, -3196), z5);
    d[7] = down<kFirst>(add(add(t4, z1), z3));
    d[5] = down<kFirst>(add(add(t5, z2), z4));
    d[3] = down<kFirst>(add(add(t6, z2), z3));
    d[1] = down<kFirst>(add(add(t7, z1), z4));
}

// Vector r of the result holds coefficients 8 r to 8 r + 7 in natural order.
ZOPFMT_AVX2 void forwardDCTLanes(const uint8_t* samples, int32_t rowBytes, Lanes& a) {
    for (int r = 0; r < 8; ++r) {
        // Loads exactly eight bytes per row, so nothing beyond the block is read at the right edge
        // of a plane.
        a.v[r] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
            reinterpret_cast<const __m128i*>(samples + static_cast<int64_t>(r) * rowBytes)));
    }
    transpose(a);  // lane r of vector u: sample u of row r
    pass<true>(a);
    transpose(a);  // lane u of vector r: coefficient u of row r
    pass<false>(a);
}

__attribute__((target("avx2"))) void forwardDCTWide(const uint8_t* samples, int32_t rowBytes,
                                                    int32_t out[64]) {
    Lanes a;
    forwardDCTLanes(samples, rowBytes, a);
    // Unaligned stores, so out needs no more than the alignment of int32_t.
    for (int v = 0; v < 8; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), a.v[v]);
}

// The quantisation of the portable code in eight lanes, and the result packed to 16 bits: four
// vectors of two rows each. The sign of the coefficient goes back onto the quotient, and a zero
// coefficient stays zero because half a step is below one step.
ZOPFMT_AVX2 void quantizeLanes(const Lanes& a, const int32_t* half, const uint32_t* reciprocal,
                               __m256i packed[4]) {
    __m256i q[8];
    const __m256i limit = _mm256_set1_epi32(2047);
    for (int r = 0; r < 8; ++r) {
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half + 8 * r));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + 8 * r));
        // The cap of 2047 keeps the product with the reciprocal within 31 bits and the quotient
        // within the signed 16 bits it is packed to.
        const __m256i sum = _mm256_min_epi32(_mm256_add_epi32(_mm256_abs_epi32(a.v[r]), h), limit);
        q[r] = _mm256_sign_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(sum, m), 20), a.v[r]);
    }
    for (int i = 0; i < 4; ++i) {
        // The pack instruction works within 128-bit halves and leaves the quarters as first low,
        // second low, first high, second high. 0xD8 swaps the middle two, so the first row fills
        // the low half and the second the high half.
        packed[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[2 * i], q[2 * i + 1]), 0xD8);
    }
}

// One byte shuffle of the zig-zag reordering: the words of a row that go into a group of eight
// zig-zag positions (control bytes 0x80 for the positions other rows fill).
struct ZigzagStep {
    // Aligned because prepareWide reads it with an aligned load.
    alignas(16) uint8_t control[16];
    uint8_t group, row;
};
// Sized for the worst case of eight rows for each of eight groups; only the first count entries
// are valid.
struct ZigzagSteps {
    ZigzagStep steps[64];
    int count;
};
// Built at compile time, keeping only the pairs of group and row that share a coefficient. Group 0
// covers natural positions 0, 1, 8, 16, 9, 2, 3, 10 and so needs three steps, for rows 0, 1 and 2.
// Position 3 of it is coefficient 16, row 2 column 0, so bytes 6 and 7 of that control are 0 and
// 1.
constexpr ZigzagSteps kZigzagSteps = [] {
    ZigzagSteps s{};
    for (int group = 0; group < 8; ++group) {
        for (int row = 0; row < 8; ++row) {
            ZigzagStep step{};
            bool used = false;
            for (int j = 0; j < 8; ++j) {
                const int n = kZigzagToNatural[8 * group + j];
                const bool here = n / 8 == row;
                step.control[2 * j] = here ? static_cast<uint8_t>(2 * (n % 8)) : 0x80;
                step.control[2 * j + 1] = here ? static_cast<uint8_t>(2 * (n % 8) + 1) : 0x80;
                used = used || here;
            }
            step.group = static_cast<uint8_t>(group), step.row = static_cast<uint8_t>(row);
            if (used) s.steps[s.count++] = step;
        }
    }
    return s;
}();

// Forward DCT and quantisation of one block, zig-zag order out, with the size and magnitude
// bits of every coefficient; the result is the bit mask of the non-zero coefficients.
__attribute__((target("avx2"))) uint64_t prepareWide(const uint8_t* samples, int32_t rowBytes,
                                                     const int32_t* half,
                                                     const uint32_t* reciprocal,
                                                     JPEG_Encoder::Prepared& out) {
    Lanes a;
    forwardDCTLanes(samples, rowBytes, a);
    __m256i packed[4];
    quantizeLanes(a, half, reciprocal, packed);
    // Zig-zag order in registers: each group of eight positions gathered from the rows that
    // hold them.
    __m128i rows[8], groups[8];
    for (int i = 0; i < 4; ++i) {
        // Low half is row 2 i, high half row 2 i + 1, as quantizeLanes packed them.
        rows[2 * i] = _mm256_castsi256_si128(packed[i]);
        rows[2 * i + 1] = _mm256_extracti128_si256(packed[i], 1);
    }
    for (__m128i& g : groups) g = _mm_setzero_si128();
#pragma GCC unroll 64
    for (int i = 0; i < kZigzagSteps.count; ++i) {
        const ZigzagStep& step = kZigzagSteps.steps[i];
        // Each position is filled by exactly one row and zeroed by the shuffles of the others, so
        // OR merges them without conflict; the groups must start at zero for this.
        groups[step.group] = _mm_or_si128(
            groups[step.group],
            _mm_shuffle_epi8(rows[step.row],
                             _mm_load_si128(reinterpret_cast<const __m128i*>(step.control))));
    }
    // Bit counts of the nibbles, for the sizes.
    const __m256i counts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                            2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi16(0x0F0F), low = _mm256_set1_epi16(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    __m256i zeros[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i z = _mm256_set_m128i(groups[2 * i + 1], groups[2 * i]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.zigzag + 16 * i), z);
        // All ones below the top bit of |z|: 2^size - 1.
        __m256i m = _mm256_abs_epi16(z);
        // Copies the top set bit into every lower one, doubling the reach each time: 5 (101)
        // becomes 7 (111), and zero stays zero.
        m = _mm256_or_si256(m, _mm256_srli_epi16(m, 1));
        m = _mm256_or_si256(m, _mm256_srli_epi16(m, 2));
        m = _mm256_or_si256(m, _mm256_srli_epi16(m, 4));
        m = _mm256_or_si256(m, _mm256_srli_epi16(m, 8));
        // The shift yields -1 for negative words, so they are lowered by one and cut to size bits,
        // which is the one's complement of |z|. For -5 this is -6 & 7 = 2, or 010 against 101.
        const __m256i bits = _mm256_and_si256(_mm256_add_epi16(z, _mm256_srai_epi16(z, 15)), m);
        // The size is the number of ones in m, looked up per nibble and then added over the two
        // bytes of each word. For |z| = 1000, m is 0x03FF, and 8 + 2 gives size 10.
        const __m256i perByte = _mm256_add_epi8(
            _mm256_shuffle_epi8(counts, _mm256_and_si256(m, nibble)),
            _mm256_shuffle_epi8(counts, _mm256_and_si256(_mm256_srli_epi16(m, 4), nibble)));
        const __m256i size =
            _mm256_add_epi16(_mm256_and_si256(perByte, low), _mm256_srli_epi16(perByte, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.bits + 16 * i), bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.size + 16 * i), size);
        zeros[i] = _mm256_cmpeq_epi16(z, zero);
    }
    uint64_t mask = 0;
    for (int i = 0; i < 2; ++i) {
        // Narrows 32 word results to bytes and restores their order after the lane-wise pack, so
        // that bit j of movemask belongs to zig-zag position 32 i + j.
        const __m256i both =
            _mm256_permute4x64_epi64(_mm256_packs_epi16(zeros[2 * i], zeros[2 * i + 1]), 0xD8);
        // Inverted while still 32 bits wide; after widening, the inversion would also set the
        // upper half.
        mask |= uint64_t{~static_cast<uint32_t>(_mm256_movemask_epi8(both))} << (32 * i);
    }
    return mask;
}

#endif

}  // namespace

void JPEG_Encoder::JPEGforwardDCT(const uint8_t* samples, int32_t rowBytes, int32_t out[64]) {
#if ZOPFMT_X86
    // The processor is asked once, on the first call; the result is kept for later ones.
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return forwardDCTWide(samples, rowBytes, out);
#endif
    forwardDCTPortable(samples, rowBytes, out);
}

namespace {

// The magnitude bits of a non-zero value of `size` bits: the value itself when positive, its
// one's complement when negative.
inline uint32_t magnitude(int32_t v, int size) {
    // The shift adds -1 to negative values only: -3 with size 2 becomes -4 & 3 = 0, while 3 stays
    // 3. Size 0 gives an empty mask and thus 0.
    return static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1);
}

}  // namespace

// Fills out in zig-zag order and returns a mask whose bit k is set when coefficient k is non-zero.
// The scalar path follows the same arithmetic as the wide one, cap included, and the two must be
// changed together or output would depend on the processor.
uint64_t JPEG_Encoder::prepare(const uint8_t* samples, int32_t rowBytes, Prepared& out) const {
#if ZOPFMT_X86
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return prepareWide(samples, rowBytes, m_half, m_reciprocal, out);
#endif
    int32_t coefficients[64];
    forwardDCTPortable(samples, rowBytes, coefficients);
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const int32_t c = coefficients[n];
        // sign is 0 or -1, and (x ^ sign) - sign negates x exactly when it is -1. The same
        // expression takes the absolute value here and puts the sign back onto the quotient below.
        const int32_t sign = c >> 31;
        const uint32_t a =
            std::min<uint32_t>(static_cast<uint32_t>((c ^ sign) - sign) + m_half[n], 2047);
        const int32_t v = static_cast<int32_t>((a * m_reciprocal[n]) >> 20);
        out.zigzag[k] = static_cast<int16_t>((v ^ sign) - sign);
        out.size[k] = static_cast<uint16_t>(std::bit_width(static_cast<uint32_t>(v)));
        out.bits[k] = static_cast<uint16_t>(magnitude(out.zigzag[k], out.size[k]));
        mask |= uint64_t{v != 0} << k;
    }
    return mask;
}

ZOPFMT_BIT_INSTRUCTIONS ZopResult JPEG_Encoder::encode(const uint8_t* samples, int32_t rowBytes,
                                                       JPEG_WriteBitStream& bits, int last,
                                                       bool alwaysEnd) {
    if (!m_quantize) return kBadState;
    // Checked ahead of coding because the puts in code() return nothing that is tested. Failing
    // here also leaves the DC predictor as it was.
    if (ZopResult r = bits.reserve()) return r;
    Prepared block;
    uint64_t nonZero = prepare(samples, rowBytes, block);
    // Keeps positions 1 to last; the DC value is coded separately. Starting from 2 avoids a shift
    // by 64: for last = 63 the 2 is shifted out, and 0 - 1 gives all ones.
    nonZero &= ((uint64_t{2} << last) - 1) & ~uint64_t{1};
    if (m_complete) return code<false>(block, nonZero, bits, last, alwaysEnd);
    return code<true>(block, nonZero, bits, last, alwaysEnd);
}

// Code and magnitude bits go out in one piece (at most 16 + 11 bits). Unchecked, a symbol is
// known to be in the tables, which saves a test per coefficient.
template <bool kChecked>
__attribute__((always_inline)) inline ZopResult JPEG_Encoder::code(const Prepared& block,
                                                                   uint64_t nonZero,
                                                                   JPEG_WriteBitStream& bits,
                                                                   int last, bool alwaysEnd) {
    JPEG_WriteBitStream::Writer out(bits);
    const auto put = [&out](uint64_t entry, uint32_t magnitudeBits) {
        // The low byte of the entry is the total length; the rest is the code with zeros where the
        // magnitude bits go.
        out.put(static_cast<int>(entry & 0xFF), (entry >> 8) | magnitudeBits);
    };
    // DC is sent as the difference from the previous block of this component. After 10, a value of
    // 7 gives -3: size 2, magnitude bits 00.
    const int32_t diff = block.zigzag[0] - m_previousDC;
    m_previousDC = block.zigzag[0];
    const int dcSize = std::bit_width(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    const uint64_t dc = m_dc.withMagnitude(dcSize);
    if (kChecked && !dc) return kHuffmanTable;  // the table lacks a symbol the data needs
    put(dc, magnitude(diff, dcSize));
    int k = 0;
    while (nonZero) {
        // Jumps straight from one non-zero coefficient to the next. k is the last position coded,
        // with 0 standing for DC, so the gap gives the run of zeros.
        const int position = std::countr_zero(nonZero);
        nonZero &= nonZero - 1;
        int run = position - k - 1;
        k = position;
        if (run > 15) {
            const uint64_t zrl = m_ac.withMagnitude(0xF0);
            if (kChecked && !zrl) return kHuffmanTable;
            // A symbol holds a run of at most 15; 0xF0 stands for 16 zeros. From k = 2 to position
            // 20 the run is 17: one 0xF0, then run 1 with the coefficient's own size.
            for (; run > 15; run -= 16) put(zrl, 0);
        }
        const uint64_t ac = m_ac.withMagnitude(run << 4 | block.size[position]);
        if (kChecked && !ac) return kHuffmanTable;
        put(ac, block.bits[position]);
    }
    // Trailing zeros are replaced by the end-of-block symbol. It can be left out when the
    // coefficient at last was coded, unless the caller asks for it regardless.
    if (k < last || alwaysEnd) {
        const uint64_t end = m_ac.withMagnitude(0x00);
        if (kChecked && !end) return kHuffmanTable;
        put(end, 0);
    }
    return kOk;
}

ZopResult JPEG_Encoder::encodeTo(const uint8_t* samples, int32_t rowBytes,
                                 JPEG_WriteBitStream& bits) {
    return encode(samples, rowBytes, bits, 63, false);
}

// Drops the two highest zig-zag coefficients. The end symbol is forced because even a block coded
// up to position 61 leaves 62 and 63 open for the decoder.
ZopResult JPEG_Encoder::encode62To(const uint8_t* samples, int32_t rowBytes,
                                   JPEG_WriteBitStream& bits) {
    return encode(samples, rowBytes, bits, 61, true);
}

// ---- compressors --------------------------------------------------------------------------

ZopResult JPEG_InterleavedCompressor::initialize(uint16_t count) {
    if (count == 0) return kBadArgument;
    // A failed allocation leaves a count of 0, which compress refuses through its check for three
    // encoders.
    m_encoders.reset(new (std::nothrow) JPEG_Encoder[count]);
    m_count = m_encoders ? count : 0;
    return m_encoders ? kOk : kNoMemory;
}

// Codes whole MCUs: H * V luma blocks row by row, then one Cb and one Cr block. With H = V = 2, a
// 64 x 48 strip has 3 rows of 4 MCUs with six blocks each. Rows or columns that do not fill an MCU
// are cut off by the divisions. Progress and restart counters are members and carry on from one
// call to the next.
ZopResult JPEG_YCCInterleavedCompressor::compress(const Image_YCC* strip) {
    if (!strip || !strip->yPlane() || m_count < 3) return kBadArgument;
    const int32_t H = strip->horizontalFactor(), V = strip->verticalFactor();
    const int32_t w = strip->width(), cw = strip->chromaWidth();
    const int32_t mcuRows = strip->height() / (8 * V), mcuColumns = w / (8 * H);
    for (int32_t row = 0; row < mcuRows; ++row) {
        // Progress is reported in luma rows before each MCU row, and a non-zero answer stops the
        // work there. A total of zero turns the callback off.
        if (m_total && callback(m_done, m_total)) return kStopped;
        m_done += 8 * V;
        for (int32_t col = 0; col < mcuColumns; ++col) {
            for (int32_t by = 0; by < V; ++by) {
                // The planes are addressed with their widths as row strides; the 64-bit cast keeps
                // large offsets from overflowing.
                const uint8_t* y =
                    strip->yPlane() + static_cast<int64_t>(row * 8 * V + by * 8) * w + col * 8 * H;
                for (int32_t bx = 0; bx < H; ++bx) {
                    if (ZopResult r = m_encoders[0].encodeTo(y + 8 * bx, w, m_bits)) return r;
                }
            }
            const int64_t c = static_cast<int64_t>(row * 8) * cw + col * 8;
            if (ZopResult r = m_encoders[1].encode62To(strip->cbPlane() + c, cw, m_bits)) return r;
            if (ZopResult r = m_encoders[2].encode62To(strip->crPlane() + c, cw, m_bits)) return r;
            if (m_restartInterval && ++m_sinceRestart == m_restartInterval) {
                // Counted over the whole image, not per MCU row.
                if (ZopResult r = m_bits.writeMarker(static_cast<uint8_t>(0xD0 + m_nextMarker))) {
                    return r;
                }
                m_nextMarker = (m_nextMarker + 1) & 7;
                m_sinceRestart = 0;
                // A decoder starts its DC prediction afresh after a restart marker, so the
                // encoders must do the same.
                for (int i = 0; i < m_count; ++i) m_encoders[i].resetPredictor();
            }
        }
    }
    // Reports the finished rows too; a stop requested here still makes the call return kStopped.
    if (m_total && callback(m_done, m_total)) return kStopped;
    return kOk;
}

// ---- JPEG_JIFWriter -----------------------------------------------------------------------

JPEG_JIFWriter::JPEG_JIFWriter(IO_Stream& stream) : m_stream(stream) {
    resetRecords();
}

void JPEG_JIFWriter::resetRecords() {
    // writeFrame later sets the sampling of component 0 only; the other two keep what they get
    // here.
    for (auto& c : m_component) c = {0x11, 0, 0};
}

ZopResult JPEG_JIFWriter::open() {
    return writeMarker(0xD8);
}

// Forgets the tables and selections before touching the stream, so they are gone even when the
// writes fail.
ZopResult JPEG_JIFWriter::close() {
    resetRecords();
    std::fill(std::begin(m_quantize), std::end(m_quantize), nullptr);
    std::fill(std::begin(m_huffman), std::end(m_huffman), nullptr);
    m_restartInterval = 0;
    // A restart marker after the last MCU is overwritten by the end of image.
    const uint32_t end = m_stream.position();
    if (end >= 2) {
        uint8_t last[2];
        // Only 0xFF followed by a non-zero byte is a marker; 0xFF 0x00 is stuffed data and must
        // stay. Reading moves the position, so both outcomes seek again before writing. A failed
        // look back is not an error in itself, the end marker is then simply appended.
        if (!m_stream.movePosition(end - 2) && !m_stream.readByte(2, last) && last[0] == 0xFF &&
            last[1] != 0) {
            if (ZopResult r = m_stream.movePosition(end - 2)) return r;
        } else if (ZopResult r = m_stream.movePosition(end)) {
            return r;
        }
    }
    return writeMarker(0xD9);
}

// The mask keeps each selection within the four table slots.
void JPEG_JIFWriter::selectQuantizeTable(int a, int b, int c) {
    m_component[0].quantize = static_cast<uint8_t>(a & 3);
    m_component[1].quantize = static_cast<uint8_t>(b & 3);
    m_component[2].quantize = static_cast<uint8_t>(c & 3);
}

// The high nibble of key is the class, 0 for DC and 1 for AC, the low nibble the table number.
// Slots are number * 2 + class, so 0x10 lands in slot 1 and 0x11 in slot 3. Other keys are ignored
// without notice. Only the pointer is stored, so the definition must outlive its use by the
// writer.
void JPEG_JIFWriter::addHuffmanTable(int key, const uint8_t* definition) {
    if ((key >> 4) > 1 || (key & 15) > 1) return;
    m_huffman[(key & 15) * 2 + (key >> 4)] = definition;
}

const uint8_t* JPEG_JIFWriter::huffmanTable(int key) const {
    if ((key >> 4) > 1 || (key & 15) > 1) return nullptr;
    return m_huffman[(key & 15) * 2 + (key >> 4)];
}

// High nibble picks the DC table, low nibble the AC table, in the form the scan header uses; the
// mask limits both to 0 or 1.
void JPEG_JIFWriter::selectHuffmanTable(int a, int b, int c) {
    m_component[0].huffman = static_cast<uint8_t>(a & 0x11);
    m_component[1].huffman = static_cast<uint8_t>(b & 0x11);
    m_component[2].huffman = static_cast<uint8_t>(c & 0x11);
}

ZopResult JPEG_JIFWriter::write1Byte(uint8_t value) {
    return m_stream.writeByte(1, &value);
}

// High byte first, as all JPEG header fields are.
ZopResult JPEG_JIFWriter::write2Bytes(uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return m_stream.writeByte(2, b);
}

ZopResult JPEG_JIFWriter::writeMarker(uint8_t code) {
    const uint8_t b[2] = {0xFF, code};
    return m_stream.writeByte(2, b);
}

// length counts its own two bytes and the payload, but not the marker.
ZopResult JPEG_JIFWriter::writeMarker(uint8_t code, uint16_t length) {
    if (ZopResult r = writeMarker(code)) return r;
    return write2Bytes(length);
}

// Writes all defined tables as one segment, in the zig-zag order they are held in. Every table is
// checked before the first byte goes out, so a bad value leaves no half-written segment.
ZopResult JPEG_JIFWriter::writeQuantizeTable() {
    int defined = 0;
    for (const int16_t* t : m_quantize) {
        if (!t) continue;
        ++defined;
        for (int k = 0; k < 64; ++k) {
            if (t[k] < 1 || t[k] > 255) return kBadArgument;  // one byte per value in the file
        }
    }
    if (!defined) return kBadState;
    // One identifier byte and 64 values per table: two tables make 2 + 130 = 132.
    if (ZopResult r = writeMarker(0xDB, static_cast<uint16_t>(2 + 65 * defined))) return r;
    for (int n = 0; n < 4; ++n) {
        if (!m_quantize[n]) continue;
        uint8_t bytes[65];
        bytes[0] = static_cast<uint8_t>(n);
        for (int k = 0; k < 64; ++k) bytes[1 + k] = static_cast<uint8_t>(m_quantize[n][k]);
        if (ZopResult r = m_stream.writeByte(65, bytes)) return r;
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeHuffmanTable() {
    uint32_t length = 2;
    for (const uint8_t* s : m_huffman) {
        // 17 is the key byte plus the 16 counts. Tables with 12 and 162 symbols add 29 and 179.
        if (s) length += 17 + huffmanSymbolCount(s);
    }
    if (length == 2) return kBadState;
    if (length > 0xFFFF) return kBadArgument;
    if (ZopResult r = writeMarker(0xC4, static_cast<uint16_t>(length))) return r;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* s = m_huffman[i];
        if (!s) continue;
        // Reverses the slot formula of addHuffmanTable: slot 1 becomes 0x10 and slot 2 becomes
        // 0x01.
        const uint8_t key = static_cast<uint8_t>((i & 1) << 4 | (i >> 1));
        if (ZopResult r = write1Byte(key)) return r;
        if (ZopResult r = m_stream.writeByte(16 + huffmanSymbolCount(s), s)) return r;
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeInterval() {
    // Without an interval the segment is left out altogether.
    if (!m_restartInterval) return kOk;
    if (ZopResult r = writeMarker(0xDD, 4)) return r;
    return write2Bytes(m_restartInterval);
}

ZopResult JPEG_JIFWriter::writeFrame(const Image_YCC& ycc) {
    return writeFrame(static_cast<uint32_t>(ycc.width()), static_cast<uint32_t>(ycc.height()),
                      ycc.horizontalFactor(), ycc.verticalFactor());
}

// Writes the baseline frame header for three components. Sizes must fit the 16-bit fields, and
// only component 0 takes the sampling factors: h = 2 and v = 1 are stored as 0x21. The length 17
// is 8 fixed bytes plus 3 per component.
ZopResult JPEG_JIFWriter::writeFrame(uint32_t width, uint32_t height, int h, int v) {
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || h < 1 || h > 2 || v < 1 ||
        v > 2) {
        return kBadArgument;
    }
    m_component[0].sampling = static_cast<uint8_t>(h * 16 + v);
    uint8_t sof[19] = {0xFF,
                       0xC0,
                       0,
                       17,
                       8,
                       static_cast<uint8_t>(height >> 8),
                       static_cast<uint8_t>(height),
                       static_cast<uint8_t>(width >> 8),
                       static_cast<uint8_t>(width),
                       3};
    for (int i = 0; i < 3; ++i) {
        sof[10 + 3 * i] = static_cast<uint8_t>(i + 1);
        sof[11 + 3 * i] = m_component[i].sampling;
        sof[12 + 3 * i] = m_component[i].quantize;
    }
    return m_stream.writeByte(sizeof sof, sof);
}

ZopResult JPEG_JIFWriter::writeScan() {
    uint8_t sos[14] = {0xFF, 0xDA, 0, 12, 3};
    for (int i = 0; i < 3; ++i) {
        sos[5 + 2 * i] = static_cast<uint8_t>(i + 1);
        sos[6 + 2 * i] = m_component[i].huffman;
    }
    // One scan covers coefficients 0 to 63 at full precision, as baseline coding requires.
    sos[11] = 0, sos[12] = 63, sos[13] = 0;
    return m_stream.writeByte(sizeof sos, sos);
}

ZopResult JPEG_JIFWriter::initializeCompressor(JPEG_YCCInterleavedCompressor& compressor) {
    // Comes first because it creates the encoders configured below.
    if (ZopResult r = compressor.initialize(3)) return r;
    for (int i = 0; i < 3; ++i) {
        const Component& c = m_component[i];
        // Uses the same slots that the headers announce, so the data is coded with the tables a
        // decoder will read. A missing one is reported as kBadState.
        const int16_t* q = m_quantize[c.quantize & 3];
        const uint8_t* dc = m_huffman[((c.huffman >> 4) & 1) * 2];
        const uint8_t* ac = m_huffman[(c.huffman & 1) * 2 + 1];
        if (!q || !dc || !ac) return kBadState;
        JPEG_Encoder& e = compressor.encoder(i);
        if (ZopResult r = e.setQuantizeTable(q)) return r;
        if (ZopResult r = e.setHuffmanTables(dc, ac)) return r;
        e.resetPredictor();
    }
    return kOk;
}

ZopResult JPEG_JIFWriter::writeYCCImage(const Image_YCC& strip) {
    if (strip.width() % 8 || strip.height() % 8 || !strip.yPlane()) return kBadArgument;
    std::unique_ptr<JPEG_YCCInterleavedCompressor> compressor(
        new (std::nothrow) JPEG_YCCInterleavedCompressor(m_stream));
    if (!compressor) return kNoMemory;
    // The strip height is the total for progress reports, matching the luma rows that compress
    // counts.
    compressor->setTotal(static_cast<uint32_t>(strip.height()));
    compressor->setRestartInterval(m_restartInterval);
    if (ZopResult r = initializeCompressor(*compressor)) return r;
    if (ZopResult r = compressor->compress(&strip)) return r;
    // Has to follow a successful compress, as the last bits and buffered bytes may not have
    // reached the stream yet.
    return compressor->flush();
}

}  // namespace zopfmt
