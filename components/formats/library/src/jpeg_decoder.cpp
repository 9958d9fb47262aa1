/*
 * Decodes baseline JPEG streams into YCC, RGB, DIB or pixel-map images. The reader first walks the
 * segments, storing tables, frame data and the position of the scan; a read then parses the scan
 * header and sets up a decompressor. That decompressor goes through the MCUs, and its
 * per-component decoders share one bit reader: Huffman codes become dequantised coefficients, and
 * the inverse DCT turns them into samples. A successful analyze() must come before any image read,
 * and a width of 0 marks its absence. The scalar and AVX2 transforms use the same fixed-point
 * arithmetic, so the choice of path does not change the picture.
 */
#include "zopfmt/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dct_lanes.h"
#include "wide_vectors.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt {

namespace {

inline uint8_t clampSample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The bit reader's own end-of-data code becomes the decoder's.
inline ZopResult entropyResult(ZopResult r) {
    return r == kEndOfData ? kBadEntropyData : r;
}

// The extended value of an s-bit difference (a value whose top bit is 0 is negative).
inline int32_t extend(uint32_t v, int s) {
    // With s = 3, v = 5 stays 5, while v = 2 has a top bit of 0 and becomes 2 - 8 + 1 = -5. s must
    // be at least 1, or the shift count is negative.
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

// The column pass of the inverse DCT in 32 bits, for row results small enough not to overflow;
// the same arithmetic as the 64-bit pass below, without branches, so it vectorises.
ZOPFMT_WIDE_VECTORS void columns32(const int32_t* ws, int32_t* out) {
    for (int c = 0; c < 8; ++c) {
        // Coefficients of one column lie 8 apart, so p[8 * u] is coefficient u of column c.
        const int32_t* p = ws + c;
        const int32_t z2 = p[16], z3 = p[48];
        // The multipliers have 13 fraction bits. Sharing z1 between tmp2 and tmp3 does the
        // rotation with three multiplications in place of four.
        const int32_t z1 = (z2 + z3) * 4433;
        const int32_t tmp2 = z1 + z3 * -15137;
        const int32_t tmp3 = z1 + z2 * 6270;
        // These terms need no multiplier, but take the factor 8192 to match the scale of the
        // products they are added to.
        const int32_t tmp0 = (p[0] + p[32]) * 8192;
        const int32_t tmp1 = (p[0] - p[32]) * 8192;
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // The odd half: coefficients 7, 5, 3 and 1 share the sums y1 to y5, so that each product
        // serves more than one output.
        int32_t t0 = p[56], t1 = p[40], t2 = p[24], t3 = p[8];
        int32_t y1 = t0 + t3, y2 = t1 + t2, y3 = t0 + t2, y4 = t1 + t3;
        const int32_t y5 = (y3 + y4) * 9633;
        t0 *= 2446, t1 *= 16819, t2 *= 25172, t3 *= 12299;
        y1 *= -7373, y2 *= -20995, y3 *= -16069, y4 *= -3196;
        y3 += y5, y4 += y5;
        t0 += y1 + y3, t1 += y2 + y4, t2 += y2 + y3, t3 += y1 + y4;
        // Results lie far inside the 16-bit range here, so the 64-bit pass's limit never acts.
        const auto descale = [](int32_t v) { return ((v + 131072) >> 18) + 128; };
        // Outputs i and 7 - i are the sum and the difference of one even and one odd term. The
        // shift of 18 removes 13 multiplier bits, 2 bits kept by the row pass and 3 for the
        // transform's factor of 8. A lone first value of 40 gives (327680 + 131072) >> 18 = 1, so
        // each sample is 129.
        out[c] = descale(tmp10 + t3);
        out[56 + c] = descale(tmp10 - t3);
        out[8 + c] = descale(tmp11 + t2);
        out[48 + c] = descale(tmp11 - t2);
        out[16 + c] = descale(tmp12 + t1);
        out[40 + c] = descale(tmp12 - t1);
        out[24 + c] = descale(tmp13 + t0);
        out[32 + c] = descale(tmp13 - t0);
    }
}

// Integer inverse DCT in 13-bit fixed point: rows first, then columns. 64-bit intermediates keep
// any coefficient block, however corrupt, free of overflow.
ZOPFMT_WIDE_VECTORS void inverseDCT(const int16_t* in, int32_t* out) {
    int64_t ws[64];
    // Stays true while rows 1 to 7 are all zero; each column then depends on its top value alone.
    bool rowsAfterFirstZero = true;
    for (int r = 0; r < 8; ++r) {
        const int16_t* p = in + 8 * r;
        int64_t* w = ws + 8 * r;
        if (!(p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7])) {
            // Equals the full computation for a row with only its first term: a factor of 8192
            // followed by a shift of 11 is a factor of 4.
            const int64_t dc = int64_t{p[0]} * 4;
            for (int i = 0; i < 8; ++i) w[i] = dc;
            if (r > 0 && dc) rowsAfterFirstZero = false;
            continue;
        }
        if (r > 0) rowsAfterFirstZero = false;
        int64_t z2 = p[2], z3 = p[6];
        int64_t z1 = (z2 + z3) * 4433;
        const int64_t tmp2 = z1 + z3 * -15137;
        const int64_t tmp3 = z1 + z2 * 6270;
        const int64_t tmp0 = (int64_t{p[0]} + p[4]) * 8192;
        const int64_t tmp1 = (int64_t{p[0]} - p[4]) * 8192;
        const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        int64_t t0 = p[7], t1 = p[5], t2 = p[3], t3 = p[1];
        z1 = t0 + t3;
        z2 = t1 + t2;
        z3 = t0 + t2;
        int64_t z4 = t1 + t3;
        const int64_t z5 = (z3 + z4) * 9633;
        t0 *= 2446, t1 *= 16819, t2 *= 25172, t3 *= 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        t0 += z1 + z3, t1 += z2 + z4, t2 += z2 + z3, t3 += z1 + z4;
        // Shifting by 11 rather than 13 leaves two fraction bits in the row results for the column
        // pass to round; 1024 is half a unit.
        w[0] = (tmp10 + t3 + 1024) >> 11;
        w[7] = (tmp10 - t3 + 1024) >> 11;
        w[1] = (tmp11 + t2 + 1024) >> 11;
        w[6] = (tmp11 - t2 + 1024) >> 11;
        w[2] = (tmp12 + t1 + 1024) >> 11;
        w[5] = (tmp12 - t1 + 1024) >> 11;
        w[3] = (tmp13 + t0 + 1024) >> 11;
        w[4] = (tmp13 - t0 + 1024) >> 11;
    }
    // Every column sum is at most 178219 times the largest row result: up to 12000 the column
    // pass fits 32 bits exactly, and then runs on all eight columns at once.
    int32_t narrow[64];
    int64_t largest = 0;
    for (int i = 0; i < 64; ++i) {
        const int64_t v = ws[i] < 0 ? -ws[i] : ws[i];
        largest = v > largest ? v : largest;
        // This cast may cut off large values, but narrow is used only when the largest magnitude
        // is at most 12000.
        narrow[i] = static_cast<int32_t>(ws[i]);
    }
    if (largest <= 12000) {
        columns32(narrow, out);
        return;
    }
    for (int c = 0; c < 8; ++c) {
        const int64_t* p = ws + c;
        // Same result as the full pass for a lone top value: the factor 8192 cancels against 2^18
        // and leaves a rounded shift by 5.
        if (rowsAfterFirstZero || !(p[8] | p[16] | p[24] | p[32] | p[40] | p[48] | p[56])) {
            const int32_t v = static_cast<int32_t>(((p[0] + 16) >> 5) + 128);
            for (int i = 0; i < 8; ++i) out[8 * i + c] = v;
            continue;
        }
        int64_t z2 = p[16], z3 = p[48];
        int64_t z1 = (z2 + z3) * 4433;
        const int64_t tmp2 = z1 + z3 * -15137;
        const int64_t tmp3 = z1 + z2 * 6270;
        const int64_t tmp0 = (p[0] + p[32]) * 8192;
        const int64_t tmp1 = (p[0] - p[32]) * 8192;
        const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        int64_t t0 = p[56], t1 = p[40], t2 = p[24], t3 = p[8];
        z1 = t0 + t3;
        z2 = t1 + t2;
        z3 = t0 + t2;
        int64_t z4 = t1 + t3;
        const int64_t z5 = (z3 + z4) * 9633;
        t0 *= 2446, t1 *= 16819, t2 *= 25172, t3 *= 12299;
        z1 *= -7373, z2 *= -20995, z3 *= -16069, z4 *= -3196;
        z3 += z5, z4 += z5;
        t0 += z1 + z3, t1 += z2 + z4, t2 += z2 + z3, t3 += z1 + z4;
        // The limit to 16 bits matches the saturating pack in the vector path, which keeps the two
        // in step for extreme blocks.
        const auto descale = [](int64_t v) {
            return static_cast<int32_t>(
                std::clamp<int64_t>(((v + 131072) >> 18) + 128, -32768, 32767));
        };
        out[c] = descale(tmp10 + t3);
        out[56 + c] = descale(tmp10 - t3);
        out[8 + c] = descale(tmp11 + t2);
        out[48 + c] = descale(tmp11 - t2);
        out[16 + c] = descale(tmp12 + t1);
        out[40 + c] = descale(tmp12 - t1);
        out[24 + c] = descale(tmp13 + t0);
        out[32 + c] = descale(tmp13 - t0);
    }
}

#if ZOPFMT_X86
using namespace lanes;

// One pass of the transform above over eight lanes: x[u] holds coefficient u of each lane's row
// or column, and output i goes to x[i], rounded down by 2^kShift.
template <int kShift>
ZOPFMT_AVX2 __m256i down(__m256i v) {
    // Adding half the divisor makes the shift round to the nearest: with kShift 11, 3000 + 1024 =
    // 4024 gives 1.
    return _mm256_srai_epi32(add(v, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
}

// Works in place. The inputs are all taken into temporaries before the first output is stored, so
// the stores must stay at the end.
template <int kShift>
ZOPFMT_AVX2 void inversePass(Lanes& a) {
    __m256i* x = a.v;
    const __m256i z1 = mul(add(x[2], x[6]), 4433);
    const __m256i tmp2 = add(z1, mul(x[6], -15137));
    const __m256i tmp3 = add(z1, mul(x[2], 6270));
    const __m256i tmp0 = _mm256_slli_epi32(add(x[0], x[4]), 13);
    const __m256i tmp1 = _mm256_slli_epi32(sub(x[0], x[4]), 13);
    const __m256i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
    const __m256i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
    __m256i t0 = x[7], t1 = x[5], t2 = x[3], t3 = x[1];
    __m256i y1 = add(t0, t3), y2 = add(t1, t2), y3 = add(t0, t2), y4 = add(t1, t3);
    const __m256i y5 = mul(add(y3, y4), 9633);
    t0 = mul(t0, 2446), t1 = mul(t1, 16819), t2 = mul(t2, 25172), t3 = mul(t3, 12299);
    y1 = mul(y1, -7373), y2 = mul(y2, -20995);
    y3 = add(mul(y3, -16069), y5), y4 = add(mul(y4, -3196), y5);
    t0 = add(t0, add(y1, y3)), t1 = add(t1, add(y2, y4));
    t2 = add(t2, add(y2, y3)), t3 = add(t3, add(y1, y4));
    x[0] = down<kShift>(add(tmp10, t3)), x[7] = down<kShift>(sub(tmp10, t3));
    x[1] = down<kShift>(add(tmp11, t2)), x[6] = down<kShift>(sub(tmp11, t2));
    x[2] = down<kShift>(add(tmp12, t1)), x[5] = down<kShift>(sub(tmp12, t1));
    x[3] = down<kShift>(add(tmp13, t0)), x[4] = down<kShift>(sub(tmp13, t0));
}

// True when every lane of every vector lies within -limit..limit.
ZOPFMT_AVX2 bool within(const Lanes& a, int32_t limit) {
    // The callers pass sign-extended 16-bit values or results already shifted by 11, so the
    // absolute value never meets INT32_MIN, which has no positive counterpart.
    __m256i largest = _mm256_setzero_si256();
    for (const __m256i& v : a.v) largest = _mm256_max_epu32(largest, _mm256_abs_epi32(v));
    const __m256i over = _mm256_cmpgt_epi32(largest, _mm256_set1_epi32(limit));
    // The test yields 1 only if no lane of the comparison has a bit set.
    return _mm256_testz_si256(over, over);
}

// The inverse transform of a whole block in 32-bit lanes, level shift included: vector r holds
// output row r. False when the coefficients are too large for 32 bits (only corrupt data has
// such), for the 64-bit code to take over: coefficients up to 2^14 keep the row sums below 2^31,
// row results up to 12000 the column sums.
ZOPFMT_AVX2 bool inverseLanes(const int16_t* in, Lanes& a) {
    for (int r = 0; r < 8; ++r) {
        a.v[r] =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r)));
    }
    // The limit must be tested before the pass, since an overflow cannot be seen afterwards.
    // Either false return leaves the input as it was, so the scalar code can start from it.
    if (!within(a, 16384)) return false;
    transpose(a);  // vector u: coefficient u of every row
    inversePass<11>(a);
    if (!within(a, 12000)) return false;
    transpose(a);  // vector r: row r of the row results
    inversePass<18>(a);
    // The level shift comes after rounding, as in the scalar descale, and moves samples centred on
    // 0 to centre on 128.
    for (__m256i& v : a.v) v = add(v, _mm256_set1_epi32(128));
    return true;
}

// Two rows at a time packed to 16 bits with saturation: rows 2 i and 2 i + 1 in words[i].
ZOPFMT_AVX2 void packRows(const Lanes& a, __m256i words[4]) {
    for (int i = 0; i < 4; ++i) {
        // The pack works on each 128-bit half separately and interleaves the two rows in groups of
        // four; 0xD8 swaps the middle quarters, so each row is contiguous again.
        words[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.v[2 * i], a.v[2 * i + 1]), 0xD8);
    }
}

// The whole block is loaded before anything is stored, so in and out may be the same array. On
// false, out is untouched.
__attribute__((target("avx2"))) bool inverseDCTWords(const int16_t* in, int16_t* out) {
    Lanes a;
    if (!inverseLanes(in, a)) return false;
    __m256i words[4];
    packRows(a, words);
    for (int i = 0; i < 4; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i), words[i]);
    return true;
}

// Straight into samples clamped to 0 to 255.
__attribute__((target("avx2"))) bool inverseDCTSamples(const int16_t* in, uint8_t* out,
                                                       int32_t rowBytes) {
    // Writes a full 8 by 8 block whatever the picture's edge, so the caller must have room for all
    // of it. On false nothing has been written.
    Lanes a;
    if (!inverseLanes(in, a)) return false;
    __m256i words[4];
    packRows(a, words);
    for (int i = 0; i < 2; ++i) {
        // Rows 4 i and 4 i + 2 in the low half, 4 i + 1 and 4 i + 3 in the high half.
        const __m256i bytes = _mm256_packus_epi16(words[2 * i], words[2 * i + 1]);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        uint8_t* d = out + static_cast<int64_t>(4 * i) * rowBytes;
        // Each store writes exactly 8 bytes, one row, and so never touches the neighbouring block.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + rowBytes), high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * rowBytes),
                         _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * rowBytes),
                         _mm_unpackhi_epi64(high, high));
    }
    return true;
}

bool wideTransforms() {
    // The processor is asked once; the static keeps the answer for later calls, and C++ makes its
    // initialisation thread-safe.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

}  // namespace

// Takes dequantised coefficients in natural order and replaces them with samples, level shift
// included. The samples are limited to 16 bits only, not to 0 to 255.
void JPEGinverseDCT(int16_t block[64]) {
#if ZOPFMT_X86
    // When the vector path declines, the block is unchanged and the 64-bit code handles it from
    // the start.
    if (wideTransforms() && inverseDCTWords(block, block)) return;
#endif
    int32_t out[64];
    inverseDCT(block, out);
    for (int i = 0; i < 64; ++i) {
        block[i] = static_cast<int16_t>(std::clamp<int32_t>(out[i], -32768, 32767));
    }
}

// ---- JPEG_ReadBitStream -------------------------------------------------------------------

JPEG_ReadBitStream::JPEG_ReadBitStream(IO_Stream& stream) : m_stream(stream) {
    // Halves the request from 16384 down to 256 bytes; if even that fails, the array inside the
    // object serves, so construction has no error to report.
    for (uint32_t size = 16384; size >= 256; size /= 2) {
        m_heap.reset(new (std::nothrow) uint8_t[size]);
        if (m_heap) {
            m_capacity = size;
            break;
        }
    }
    m_buffer = m_heap ? m_heap.get() : m_fallback;
    if (!m_heap) m_capacity = sizeof m_fallback;
    // The end is measured once here, so data added to the stream later is not seen by this reader.
    m_streamEnd = stream.size();
}

JPEG_ReadBitStream::~JPEG_ReadBitStream() = default;

// Moves the unread bytes to the front and fills the room behind them. False means that nothing was
// added: the end, a full buffer or an error. The stream's own position runs ahead of the decoding
// by whatever is still buffered.
bool JPEG_ReadBitStream::loadBytes() {
    if (m_streamError) return false;
    if (m_read > 0) {
        std::memmove(m_buffer, m_buffer + m_read, m_held - m_read);
        m_held -= m_read;
        m_read = 0;
    }
    const uint32_t pos = m_stream.position();
    if (pos >= m_streamEnd || m_held >= m_capacity) return false;
    // Never asks for more than the stream has left, so an ordinary end of data does not appear as
    // a failed read.
    const uint32_t n = std::min(m_capacity - m_held, m_streamEnd - pos);
    if (ZopResult r = m_stream.readByte(n, m_buffer + m_held)) {
        // The error is kept, and the test at the top stops later calls from reading again.
        m_streamError = r;
        return false;
    }
    m_held += n;
    return true;
}

// Delivers raw bytes, stuffing and markers included, for the marker search in nextRestart; -1
// stands for no more data.
int JPEG_ReadBitStream::nextByte() {
    if (m_read >= m_held && !loadBytes()) return -1;
    return m_buffer[m_read++];
}

// m_bits holds its valid bits at the top, and the bits below them must be 0 because new bytes are
// merged in with OR. m_count includes zero bits added after the end of the data, and m_padding
// says how many those are.
void JPEG_ReadBitStream::refillBits() {
    // Fast path: eight bytes without 0xFF among them go in as one word.
    if (!m_atMarker && m_held - m_read >= 8) {
        uint64_t word;
        std::memcpy(&word, m_buffer + m_read, 8);
        // A 0xFF byte becomes 0 here, and the next test is the usual search for a zero byte in a
        // word. Any hit leaves the word to the careful loop below, since 0xFF may start a marker
        // or a stuffed pair.
        const uint64_t inverted = ~word;
        if (!((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull)) {
            // With 13 bits held, 6 bytes fit and kept is 61. m_count must be below 64 here,
            // because the word is shifted by it.
            const int bytes = (64 - m_count) >> 3;
            const int kept = m_count + 8 * bytes;
            const uint64_t big = __builtin_bswap64(word) >> m_count;
            // Clears the bits of a byte that only partly fits: with kept at 61 the lowest 3 go,
            // and the byte is read again next time. At 64 there is nothing to clear, and a shift
            // by 64 would be undefined.
            m_bits |= kept == 64 ? big : big & ~(~uint64_t{0} >> kept);
            m_read += static_cast<uint32_t>(bytes);
            m_count = kept;
            return;
        }
    }
    while (m_count <= 56) {
        if (!m_atMarker) {
            // Two bytes are wanted at once, because only the byte after 0xFF tells stuffing from a
            // marker.
            if (m_held - m_read < 2) loadBytes();
            if (m_read < m_held) {
                const uint8_t b = m_buffer[m_read];
                if (b != 0xFF) {
                    ++m_read;
                    m_bits |= uint64_t{b} << (56 - m_count);
                    m_count += 8;
                    continue;
                }
                if (m_read + 1 < m_held && m_buffer[m_read + 1] == 0) {  // stuffed 0xFF
                    m_read += 2;
                    m_bits |= uint64_t{0xFF} << (56 - m_count);
                    m_count += 8;
                    continue;
                }
            }
            // A marker, or the end of the stream: the data ends here.
            m_atMarker = true;
        }
        // Zero bits go on being supplied past the end, so a 16-bit peek still works for a short
        // last code. They count as padding too, so that using them can be detected. The marker
        // itself stays unread in the buffer.
        m_count += 8;
        m_padding += 8;
    }
}

ZopResult JPEG_ReadBitStream::peekBits(int n, uint32_t& value) {
    if (n < 0 || n > 16) return kBadArgument;
    fill();
    // A count of 0 is taken apart because a shift by 64 is undefined.
    value = n ? static_cast<uint32_t>(m_bits >> (64 - n)) : 0;
    // Only the real bits count: with 10 bits of which 8 are padding, a request for 3 fails.
    return n > m_count - m_padding ? error() : kOk;
}

ZopResult JPEG_ReadBitStream::readBits(int n, uint32_t& value) {
    // A failed peek leaves the bits in place; they are consumed only on success.
    if (ZopResult r = peekBits(n, value)) return r;
    consume(n);
    return kOk;
}

ZopResult JPEG_ReadBitStream::nextRestart(int expected) {
    // Bits left before a marker only fill up the last byte, so they are dropped. Refilling stops
    // in front of a marker, so the buffer still has it, and clearing m_atMarker lets the data
    // after it flow again.
    m_bits = 0;
    m_count = m_padding = 0;
    m_atMarker = false;
    int b;
    // Skips to the next 0xFF, and the second loop passes any repeated 0xFF used as fill.
    do {
        if ((b = nextByte()) < 0) return m_streamError ? m_streamError : kBadEntropyData;
    } while (b != 0xFF);
    do {
        if ((b = nextByte()) < 0) return m_streamError ? m_streamError : kBadEntropyData;
    } while (b == 0xFF);
    // Markers run from 0xD0 to 0xD7: expected 3 needs 0xD3. Any other one is reported after it has
    // been consumed.
    return b == 0xD0 + expected ? kOk : kRestartMarker;
}

// ---- Huffman decoding ---------------------------------------------------------------------

ZopResult JPEG_Decoder::HuffmanDecodeTable::initialize(const uint8_t* definition) {
    // Starting from a cleared table matters because the loops below write only the entries that
    // codes reach.
    release();
    if (!definition) return kBadArgument;
    const int total = huffmanSymbolCount(definition);
    if (total == 0) return kHuffmanTable;
    m_symbols.reset(new (std::nothrow) uint8_t[total]);
    if (!m_symbols) return kNoMemory;
    std::memcpy(m_symbols.get(), definition + 16, total);
    // Canonical codes, shortest first; a code that does not fit its length is a broken table.
    int32_t code = 0, k = 0;
    // A definition with no 1-bit code, one of 2 bits and five of 3 bits gives code 00, then 010 to
    // 110. For length 3 the first code is 2 and the first symbol index is 1, so the offset is -1
    // and code 5 finds symbol 4.
    for (int l = 1; l <= 16; ++l) {
        const int count = definition[l - 1];
        m_valueOffset[l] = k - code;
        for (int i = 0; i < count; ++i, ++code, ++k) {
            if (code >= (1 << l)) {
                release();
                return kHuffmanTable;
            }
            if (l <= kFastBits) {
                const int shift = kFastBits - l;
                const uint16_t entry = static_cast<uint16_t>(m_symbols[k] | (l << 8));
                // A short code fills each slot that begins with it, so one look-up works whatever
                // bits follow. The entry holds the length above the symbol; 0 means that no short
                // code matches.
                for (int j = 0; j < (1 << shift); ++j) m_fast[(code << shift) | j] = entry;
            }
        }
        // -1 makes the comparison in decodeLong fail for a length without codes.
        m_maxCode[l] = count ? code - 1 : -1;
        if (count) m_maxLength = l;
        code <<= 1;
    }
    for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
        const int length = m_fast[p] >> 8, symbol = m_fast[p] & 0xFF;
        const int size = symbol & 15, run = symbol >> 4;
        // Symbols without magnitude bits, such as end of block, are left to the ordinary path, as
        // are pairs too long for the index.
        if (!length || !size || length + size > kFastBits) continue;
        // Takes the magnitude bits that follow the code: for length 2 and size 3 they are the
        // third to fifth bits of the index.
        const uint32_t magnitude = (p >> (kFastBits - length - size)) & ((1u << size) - 1);
        // Value in the upper 16 bits, run in the second byte, total bit count in the lowest. A
        // magnitude of at least one bit never extends to 0, so an entry of 0 can safely mean no
        // shortcut.
        m_fastAC[p] = static_cast<int32_t>(static_cast<uint32_t>(extend(magnitude, size)) << 16) |
                      run << 8 | (length + size);
    }
    return kOk;
}

void JPEG_Decoder::HuffmanDecodeTable::release() {
    m_symbols.reset();
    m_maxLength = 0;
    std::fill(std::begin(m_fast), std::end(m_fast), 0);
    std::fill(std::begin(m_fastAC), std::end(m_fastAC), 0);
    std::fill(std::begin(m_maxCode), std::end(m_maxCode), -1);
}

// Handles codes that the short table cannot. v holds the next 16 bits; the first length whose
// prefix is not above its largest code is the match. Returns -1 when no length matches or the real
// bits run out.
int JPEG_Decoder::HuffmanDecodeTable::decodeLong(JPEG_ReadBitStream& bits, uint32_t v) const {
    for (int l = kFastBits + 1; l <= m_maxLength; ++l) {
        const int32_t code = static_cast<int32_t>(v >> (16 - l));
        if (code <= m_maxCode[l]) return bits.consume(l) ? m_symbols[m_valueOffset[l] + code] : -1;
    }
    return -1;
}

// ---- JPEG_Decoder -------------------------------------------------------------------------

ZopResult JPEG_Decoder::setHuffmanTable(const uint8_t* dcDefinition, const uint8_t* acDefinition) {
    // The pointers themselves are kept, not copies of the definitions.
    m_dcDefinition = dcDefinition;
    m_acDefinition = acDefinition;
    if (ZopResult r = m_dc.initialize(dcDefinition)) return r;
    return m_ac.initialize(acDefinition);
}

// Decodes one block into coefficients that are already dequantised. Positions without a
// coefficient are not written, so the block must arrive zeroed. m_dcOnly is left as a hint for
// decodeFrom.
ZopResult JPEG_Decoder::dehuffman(JPEG_ReadBitStream& bits, int16_t* block) {
    const int16_t* q = m_quantize;
    // The DC symbol is the number of magnitude bits that follow; 0 means the same DC value as in
    // the previous block.
    int s = m_dc.decode(bits);
    if (s < 0 || s > 15) return entropyResult(s < 0 ? bits.error() : kBadEntropyData);
    int32_t diff = 0;
    if (s) {
        const uint32_t v = bits.peek16() >> (16 - s);
        if (!bits.consume(s)) return entropyResult(bits.error());
        diff = extend(v, s);
    }
    // The DC value is coded as a difference, so the predictor must survive from block to block
    // until a restart clears it.
    m_predictor = static_cast<int16_t>(m_predictor + diff);
    block[0] = static_cast<int16_t>(m_predictor * q[0]);
    m_dcOnly = true;
    for (int k = 1; k < 64;) {
        bits.fill();
        const int32_t fast = m_ac.fastAC(bits.peek16() >> (16 - HuffmanDecodeTable::kFastBits));
        if (fast) {  // code and magnitude in one look-up
            if (!bits.consume(fast & 0xFF)) return entropyResult(bits.error());
            // The run counts zeros to skip: at k = 1 a run of 2 places the value at k = 3. The
            // check that follows must come before the array accesses.
            k += (fast >> 8) & 0xFF;
            if (k > 63) return kBadEntropyData;
            // The quantiser table is in zigzag order, as the file stores it, while the block is in
            // natural order; that is why one index is mapped and the other is not.
            block[kZigzagToNatural[k]] = static_cast<int16_t>((fast >> 16) * q[k]);
            m_dcOnly = false;
            ++k;
            continue;
        }
        const int rs = m_ac.decode(bits);
        if (rs < 0) return entropyResult(bits.error());
        const int run = rs >> 4;
        s = rs & 15;
        if (rs == 0) break;  // end of block
        // Symbol 0xF0 has run 15 and size 0: k moves by 15 here and by 1 at the end of the loop,
        // which skips 16 zeros.
        k += run;
        if (k > 63) return kBadEntropyData;
        if (s) {
            const uint32_t v = bits.peek16() >> (16 - s);
            if (!bits.consume(s)) return entropyResult(bits.error());
            block[kZigzagToNatural[k]] = static_cast<int16_t>(extend(v, s) * q[k]);
            m_dcOnly = false;
        }
        ++k;
    }
    return kOk;
}

// Decodes one block and stores the part that fits in width by height. The bits are consumed even
// if none of it fits, since the next block starts right after them.
ZopResult JPEG_Decoder::decodeFrom(uint8_t* destination, int32_t rowBytes, JPEG_ReadBitStream& bits,
                                   int32_t width, int32_t height) {
    alignas(16) int16_t block[64] = {};
    if (!m_quantize) return kBadState;
    if (ZopResult r = dehuffman(bits, block)) return r;
    const int32_t w = std::min(width, 8), h = std::min(height, 8);
    if (w <= 0 || h <= 0) return kOk;
    if (m_dcOnly) {  // flat block: one value
        // The same rounding as the full transform of a lone DC term: 80 gives (320 + 16) >> 5 =
        // 10, so the samples are 138.
        const uint8_t v =
            clampSample(static_cast<int32_t>(((int64_t{block[0]} * 4 + 16) >> 5) + 128));
        for (int32_t y = 0; y < h; ++y)
            std::memset(destination + static_cast<int64_t>(y) * rowBytes, v, w);
        return kOk;
    }
#if ZOPFMT_X86
    // The vector version writes 8 full rows of 8, so blocks cut by an edge take the scalar path
    // below, which stops at w and h.
    if (wideTransforms() && w == 8 && h == 8 && inverseDCTSamples(block, destination, rowBytes)) {
        return kOk;
    }
#endif
    int32_t samples[64];
    inverseDCT(block, samples);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = destination + static_cast<int64_t>(y) * rowBytes;
        const int32_t* s = samples + 8 * y;
        for (int32_t x = 0; x < w; ++x) d[x] = clampSample(s[x]);
    }
    return kOk;
}

// Decodes the blocks of one component in an MCU, left to right and top to bottom, the order in
// which the stream carries them.
ZopResult JPEG_Decoder::decodeUnitsFrom(uint8_t* destination, int32_t rowBytes,
                                        int32_t horizontalBlocks, int32_t verticalBlocks,
                                        JPEG_ReadBitStream& bits, int32_t width, int32_t height) {
    for (int32_t by = 0; by < verticalBlocks; ++by) {
        for (int32_t bx = 0; bx < horizontalBlocks; ++bx) {
            // What remains from this block on: with width 10 the second block gets w = 2. Values
            // of 0 or below mean that the block lies outside.
            const int32_t w = width - 8 * bx, h = height - 8 * by;
            // A block outside the picture gets the start address, so no pointer beyond the plane
            // is formed; decodeFrom stores nothing there.
            uint8_t* d = w > 0 && h > 0
                             ? destination + static_cast<int64_t>(8 * by) * rowBytes + 8 * bx
                             : destination;
            if (ZopResult r = decodeFrom(d, rowBytes, bits, w, h)) return r;
        }
    }
    return kOk;
}

// ---- decompressors ------------------------------------------------------------------------

ZopResult JPEG_InterleavedDecompressor::initialize(uint16_t componentCount) {
    if (componentCount == 0) return kBadArgument;
    m_decoders.reset(new (std::nothrow) JPEG_Decoder[componentCount]);
    if (!m_decoders) {
        // The count follows the array, so the loops over the decoders do not run without one.
        m_count = 0;
        return kNoMemory;
    }
    m_count = componentCount;
    return kOk;
}

// Sets the number of the next restart marker, modulo 8, and clears the DC predictors, since coding
// starts afresh after a marker.
void JPEG_InterleavedDecompressor::resetRestart(int n) {
    m_expected = static_cast<uint8_t>(n & 7);
    m_sinceRestart = 0;
    for (int i = 0; i < m_count; ++i) m_decoders[i].resetPredictor();
}

// Runs before each MCU rather than after it, so no marker is expected behind the last one.
ZopResult JPEG_InterleavedDecompressor::checkInterval(JPEG_ReadBitStream& bits) {
    if (!m_restartInterval) return kOk;
    // With an interval of 4, the first four calls see 0 to 3 and pass; the fifth sees 4 and reads
    // the marker. The counter then restarts at 1, because the MCU about to be decoded belongs to
    // the new interval.
    if (m_sinceRestart++ != m_restartInterval) return kOk;
    if (ZopResult r = bits.nextRestart(m_expected)) return r;
    for (int i = 0; i < m_count; ++i) m_decoders[i].resetPredictor();
    m_sinceRestart = 1;
    m_expected = static_cast<uint8_t>((m_expected + 1) & 7);
    return kOk;
}

// Entry i names the plane that scan component i fills. The entries must be a permutation: {0, 2,
// 1} swaps the chroma planes, while {0, 0, 1} is refused. The old assignment stays in force on
// failure.
ZopResult JPEG_YCCInterleavedDecompressor::setAssign(const uint8_t* assignment) {
    if (!assignment || m_count == 0 || m_count > 3) return kBadArgument;
    bool seen[3] = {};
    for (int i = 0; i < m_count; ++i) {
        if (assignment[i] >= m_count || seen[assignment[i]]) return kBadArgument;
        seen[assignment[i]] = true;
    }
    std::copy(assignment, assignment + m_count, m_assign);
    return kOk;
}

// Fills one image, which may be only a strip of the picture. The bit reader, predictors, restart
// count and m_done carry over, so further calls continue where the last one stopped.
ZopResult JPEG_YCCInterleavedDecompressor::decompress(Image_YCC* ycc, const uint8_t* assignment) {
    if (assignment) {
        if (ZopResult r = setAssign(assignment)) return r;
    }
    if (!ycc || !ycc->yPlane() || !m_decoders) return kBadArgument;
    const int32_t width = ycc->width(), height = ycc->height();
    const int32_t cw = ycc->chromaWidth(), ch = ycc->chromaHeight();
    uint8_t* planes[3] = {ycc->yPlane(), ycc->cbPlane(), ycc->crPlane()};
    int32_t H = 1, V = 1;
    // A single component is coded one block to an MCU whatever its sampling factors say, so H and
    // V stay 1.
    if (m_count == 3) {
        H = ycc->horizontalFactor();
        V = ycc->verticalFactor();
    } else {
        // 128 is neutral chroma, which makes a one-component picture come out grey.
        std::memset(ycc->cbPlane(), 128, static_cast<size_t>(cw) * ch);
        std::memset(ycc->crPlane(), 128, static_cast<size_t>(cw) * ch);
    }
    // Rounds up, so that a partly covered MCU is decoded as well: width 100 with H = 2 needs 7
    // columns.
    const int32_t mcuColumns = (width + 8 * H - 1) / (8 * H);
    const int32_t mcuRows = (height + 8 * V - 1) / (8 * V);
    for (int32_t row = 0; row < mcuRows; ++row) {
        // Polled once per MCU row, before its work, so the hook can stop the decoding with a
        // non-zero answer.
        if (m_total && callback(m_done, m_total)) return kStopped;
        ++m_done;
        for (int32_t col = 0; col < mcuColumns; ++col) {
            if (ZopResult r = checkInterval(m_bits)) return r;
            for (int i = 0; i < m_count; ++i) {
                const int plane = m_assign[i];
                ZopResult r;
                if (plane == 0) {
                    const int32_t x = col * 8 * H, y = row * 8 * V;
                    r = m_decoders[i].decodeUnitsFrom(
                        planes[0] + static_cast<int64_t>(y) * width + x, width, H, V, m_bits,
                        width - x, height - y);
                } else {
                    // Each chroma component has one block per MCU; initialDecompressor refuses
                    // files where that is not so.
                    const int32_t x = col * 8, y = row * 8;
                    r = m_decoders[i].decodeFrom(planes[plane] + static_cast<int64_t>(y) * cw + x,
                                                 cw, m_bits, cw - x, ch - y);
                }
                if (r) return r;
            }
        }
    }
    // Reports the last row of this call as done, which the poll at the top of the loop would miss.
    if (m_total && callback(m_done, m_total)) return kStopped;
    return kOk;
}

// ---- JPEG_JIFReader -----------------------------------------------------------------------

JPEG_JIFReader::~JPEG_JIFReader() {
    release();
}

void JPEG_JIFReader::initialize() {
    // Width 0 marks a reader with nothing loaded, and the image reads test for it.
    m_width = m_height = 0;
    m_restartInterval = 0;
    // -1 means that no Adobe segment was seen, which differs from a transform value of 0.
    m_adobeTransform = -1;
}

void JPEG_JIFReader::release() {
    // The decompressor goes first because its decoders hold plain pointers into the tables freed
    // next.
    releaseDecompressor();
    for (auto& q : m_quantize) q.reset();
    for (auto& h : m_huffman) h.reset();
    m_width = m_height = 0;
    m_frameCount = m_scanCount = 0;
}

ZopResult JPEG_JIFReader::read2Bytes(uint16_t& value) {
    uint8_t b[2];
    if (ZopResult r = m_stream.readByte(2, b)) return r;
    // Fields in JPEG segments have their high byte first.
    value = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return kOk;
}

ZopResult JPEG_JIFReader::read1Byte(uint8_t& value) {
    return m_stream.readByte(1, &value);
}

// Walks the segment chain by lengths alone, up to the start of scan, before anything is parsed or
// stored. Whatever goes wrong, read errors included, is reported as kNotJpeg.
ZopResult JPEG_JIFReader::checkFormat() {
    // 64-bit positions keep the sums with segment lengths from wrapping near the top of the 32-bit
    // range.
    const uint64_t size = m_stream.size();
    uint16_t marker;
    if (size < 2 || m_stream.movePosition(0) || read2Bytes(marker) || marker != 0xFFD8 ||
        size <= 5) {
        return kNotJpeg;
    }
    uint64_t pos = 2;
    bool frame = false;
    for (;;) {
        uint8_t b[2];
        if (pos + 2 > size || m_stream.movePosition(static_cast<uint32_t>(pos)) ||
            m_stream.readByte(2, b) || b[0] != 0xFF) {
            return kNotJpeg;
        }
        if (b[1] == 0xFF) {  // a fill byte
            pos += 1;
            continue;
        }
        if (b[1] == 0xDA) break;
        // Only a baseline frame counts. Other frame types are passed over like any segment, so a
        // progressive file ends up as kNotJpeg.
        if (b[1] == 0xC0) frame = true;
        uint16_t length;
        if (pos + 4 > size || read2Bytes(length) || length < 2) return kNotJpeg;
        // The length leaves out the two marker bytes: a segment at 20 with length 67 is followed
        // by one at 89.
        pos += 2 + uint64_t{length};
        if (pos > size) return kNotJpeg;
    }
    if (!frame) return kNotJpeg;
    // Leaves the stream just behind the start-of-image marker, where analyze() begins.
    return m_stream.movePosition(2) ? kNotJpeg : kOk;
}

// Hands segments on until the first start of scan. Success comes only from there, once
// checkComplete agrees; any failure frees what was gathered, so no half-loaded reader remains.
ZopResult JPEG_JIFReader::analyze() {
    initialize();
    ZopResult r = checkFormat();
    while (!r) {
        uint16_t marker;
        if (read2Bytes(marker)) {
            r = kNotJpeg;
            break;
        }
        if (marker == 0xFFFF) {  // a fill byte before the marker
            // Goes back one byte, so that the second 0xFF can be the first half of the real
            // marker.
            r = m_stream.movePosition(m_stream.position() - 1);
            continue;
        }
        // Called through readSegmentEx so that a derived reader can take a marker for itself, as
        // the JFIF one does with APP0.
        r = readSegmentEx(marker);
        if (!r && marker == 0xFFDA) {
            r = checkComplete();
            if (!r) return kOk;
        }
    }
    release();
    return r;
}

// Leaves the stream right behind the length field. The length counts its own two bytes, hence the
// minimum of 2, and a segment that would run past the stream is refused.
ZopResult JPEG_JIFReader::segmentLength(uint16_t& length) {
    if (ZopResult r = read2Bytes(length)) return r;
    if (length < 2) return kBadMarker;
    const uint64_t end = uint64_t{m_stream.position()} + length - 2;
    return end > m_stream.size() ? kBadMarker : kOk;
}

// Expects the stream just behind the marker. Apart from start of scan, each handler that succeeds
// leaves it at the next marker.
ZopResult JPEG_JIFReader::readSegment(uint16_t marker) {
    if ((marker >> 8) != 0xFF) return kBadMarker;
    switch (marker & 0xFF) {
        case 0xC0:
            return startOfFrame();
        case 0xC4:
            return defineHuffmanTable();
        case 0xDB:
            return defineQuantizTable();
        case 0xDD:
            return defineRestartInterval();
        case 0xEE:
            return adobeSegment();
        case 0xDA:
            // Only the place is noted; startOfScan reads the header later, when a decompressor is
            // set up, and can do so again for each new read.
            m_scanPosition = m_stream.position();
            return kOk;
        // Start and end of image have no length field and do not belong between the segments.
        case 0xD8:
        case 0xD9:
            return kBadMarker;
        default:
            return unknownSegment();
    }
}

// APP14 "Adobe": version, two flag words and the colour transform (0 none, 1 YCbCr, 2 YCCK).
ZopResult JPEG_JIFReader::adobeSegment() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    const uint32_t end = m_stream.position() + length - 2;
    uint8_t b[12];
    // 14 is the length field plus the 12 bytes read. A shorter or foreign APP14 is skipped without
    // an error.
    if (length >= 14 && !m_stream.readByte(12, b) && std::memcmp(b, "Adobe", 5) == 0)
        m_adobeTransform = b[11];
    return m_stream.movePosition(end);
}

// An Adobe transform value settles the question when there is one; the component identifiers are
// only consulted without it.
bool JPEG_JIFReader::rgbComponents() const {
    if (m_frameCount != 3) return false;
    if (m_adobeTransform >= 0) return m_adobeTransform == 0;
    return m_frame[0].id == 'R' && m_frame[1].id == 'G' && m_frame[2].id == 'B';
}

// Skips by length, so application data and comments do no harm.
ZopResult JPEG_JIFReader::unknownSegment() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    return m_stream.movePosition(m_stream.position() + length - 2);
}

ZopResult JPEG_JIFReader::startOfFrame() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    const uint32_t end = m_stream.position() + length - 2;
    uint8_t head[6];
    // 8 is the length field plus six fixed bytes: precision, height, width and component count.
    if (length < 8 || m_stream.readByte(6, head)) return kBadMarker;
    const uint16_t height = static_cast<uint16_t>(head[1] << 8 | head[2]);
    const uint16_t width = static_cast<uint16_t>(head[3] << 8 | head[4]);
    const int count = head[5];
    // Takes 8-bit samples only. A height of 0, which JPEG allows when the line count comes later,
    // is refused.
    if (head[0] != 8 || height == 0 || width == 0) return kBadMarker;
    if (count != 1 && count != 3) return kUnsupported;
    // Three components need 8 + 9 = 17 bytes.
    if (length < 8 + 3 * count) return kBadMarker;
    FrameComponent frame[3];
    int16_t maxH = 0, maxV = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t c[3];
        if (m_stream.readByte(3, c)) return kBadMarker;
        const int h = c[1] >> 4, v = c[1] & 15;
        // The limits follow the JPEG ranges; the one on c[2] also keeps it a valid index into the
        // four quantiser slots.
        if (h == 0 || h > 4 || v == 0 || v > 4 || c[2] > 3) return kBadMarker;
        for (int j = 0; j < i; ++j) {
            if (frame[j].id == c[0]) return kBadMarker;  // two components of one identifier
        }
        frame[i] = {c[0], static_cast<uint8_t>(h), static_cast<uint8_t>(v), c[2]};
        maxH = std::max<int16_t>(maxH, static_cast<int16_t>(h));
        maxV = std::max<int16_t>(maxV, static_cast<int16_t>(v));
    }
    // Members change only after the whole segment has passed, so a bad frame leaves no mixture
    // behind.
    std::copy(frame, frame + count, m_frame);
    m_height = height;
    m_width = width;
    m_frameCount = m_scanCount = static_cast<int16_t>(count);
    m_maxH = maxH;
    m_maxV = maxV;
    // Moves to the stated end, which also passes over extra bytes in the segment.
    return m_stream.movePosition(end);
}

ZopResult JPEG_JIFReader::defineQuantizTable() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    // One segment may carry several tables of 65 bytes each: length 132 leaves 130, which is two.
    int32_t left = length - 2;
    while (left > 0) {
        uint8_t pq;
        uint8_t values[64];
        if (read1Byte(pq)) return kBadMarker;
        --left;
        // The high half must be 0, for 8-bit entries; the low half is the table number.
        if ((pq >> 4) != 0 || (pq & 15) > 3 || left < 64 || m_stream.readByte(64, values)) {
            return kBadMarker;
        }
        left -= 64;
        std::unique_ptr<int16_t[]> table(new (std::nothrow) int16_t[64]);
        if (!table) return kNoMemory;
        // The entries stay in zigzag order, which is how dehuffman indexes them.
        std::copy(values, values + 64, table.get());
        m_quantize[pq & 15] = std::move(table);
    }
    return left == 0 ? kOk : kBadMarker;
}

ZopResult JPEG_JIFReader::defineHuffmanTable() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    int32_t left = length - 2;
    while (left > 0) {
        uint8_t tc;
        uint8_t counts[16];
        if (read1Byte(tc)) return kBadMarker;
        --left;
        // Table class 0 is DC and 1 is AC; baseline coding allows the table numbers 0 and 1.
        if ((tc >> 4) > 1 || (tc & 15) > 1 || left < 16 || m_stream.readByte(16, counts)) {
            return kBadMarker;
        }
        left -= 16;
        const int total = huffmanSymbolCount(counts);
        // Checked before the allocation and the read, so the counts cannot reach beyond this
        // segment.
        if (total > left) return kBadMarker;
        // Counts followed by symbols is the layout that HuffmanDecodeTable::initialize expects.
        std::unique_ptr<uint8_t[]> spec(new (std::nothrow) uint8_t[16 + total]);
        if (!spec) return kNoMemory;
        std::memcpy(spec.get(), counts, 16);
        if (total && m_stream.readByte(total, spec.get() + 16)) return kBadMarker;
        left -= total;
        // DC and AC tables alternate: 0x11, AC table 1, goes to slot 3. A repeated definition
        // replaces the earlier one.
        m_huffman[(tc & 15) * 2 + (tc >> 4)] = std::move(spec);
    }
    return left == 0 ? kOk : kBadMarker;
}

ZopResult JPEG_JIFReader::defineRestartInterval() {
    uint16_t length;
    if (ZopResult r = segmentLength(length)) return r;
    // The length field and one 16-bit value. An interval of 0 turns restart checks off.
    if (length != 4) return kBadMarker;
    return read2Bytes(m_restartInterval) ? kBadMarker : kOk;
}

// Checks that the frame and its quantiser tables are present. Huffman tables are checked in
// startOfScan, which knows the ones the scan uses.
ZopResult JPEG_JIFReader::checkComplete() {
    if (m_frameCount == 0) return kBadMarker;
    for (int i = 0; i < m_frameCount; ++i) {
        if (!m_quantize[m_frame[i].table]) return kBadMarker;
    }
    // The decoder turns three components into colours as Y, Cb, Cr: components that hold R, G, B
    // would come out as a plainly wrong picture, so such a file is refused.
    if (rgbComponents()) return kUnsupported;
    return kOk;
}

// Reads the scan header from m_scanPosition and leaves the stream at the first byte of coded data.
ZopResult JPEG_JIFReader::startOfScan() {
    uint16_t length;
    uint8_t count;
    if (ZopResult r = segmentLength(length)) return r;
    if (read1Byte(count)) return kBadMarker;
    // All components must come in one interleaved scan; a file that spreads them over several is
    // refused.
    if (count != m_frameCount) return kUnsupported;
    // The length field, the count, two bytes per component and three closing bytes: 12 for three
    // components.
    if (length != 6 + 2 * count) return kBadMarker;
    bool used[3] = {};
    ScanComponent scan[3];
    for (int i = 0; i < count; ++i) {
        uint8_t c[2];
        if (m_stream.readByte(2, c)) return kBadMarker;
        // Finds the frame component with this identifier; one already used does not match again,
        // so a scan cannot name it twice.
        int j = 0;
        while (j < m_frameCount && (m_frame[j].id != c[0] || used[j])) ++j;
        if (j == m_frameCount) return kBadMarker;
        used[j] = true;
        const int dc = c[1] >> 4, ac = c[1] & 15;
        if (dc > 1 || ac > 1 || !m_huffman[dc * 2] || !m_huffman[ac * 2 + 1]) return kBadMarker;
        // The plane assignment does not come from the file, so it is carried over from
        // setComponentAssign.
        scan[i] = {static_cast<uint8_t>(j), static_cast<uint8_t>(ac), static_cast<uint8_t>(dc),
                   m_scan[i].assign};
    }
    uint8_t spectral[3];  // spectral selection and approximation are not examined
    if (m_stream.readByte(3, spectral)) return kBadMarker;
    std::copy(scan, scan + count, m_scan);
    m_scanCount = count;
    return kOk;
}

void JPEG_JIFReader::setComponentAssign(const uint8_t* assignment) {
    // The array must have three entries, even for a picture with one component.
    for (int i = 0; i < 3; ++i) m_scan[i].assign = assignment[i];
}

void JPEG_JIFReader::releaseDecompressor() {
    m_decompressor.reset();
}

// Goes back to the scan and builds everything anew, so each read starts at the first line. On
// failure no decompressor is left behind.
ZopResult JPEG_JIFReader::initialDecompressor() {
    releaseDecompressor();
    ZopResult r = m_stream.movePosition(m_scanPosition);
    if (!r) r = startOfScan();
    if (r) return r;
    // Must come after startOfScan, because the bit reader takes its data from the stream's current
    // position.
    m_decompressor.reset(new (std::nothrow)
                             JPEG_YCCInterleavedDecompressor(m_stream, m_restartInterval));
    if (!m_decompressor) return kNoMemory;
    r = m_decompressor->initialize(static_cast<uint16_t>(m_scanCount));
    uint8_t assign[3] = {0, 1, 2};
    for (int i = 0; !r && i < m_scanCount; ++i) {
        const ScanComponent& s = m_scan[i];
        const FrameComponent& f = m_frame[s.frameIndex];
        JPEG_Decoder& d = m_decompressor->decoder(i);
        // The decoders borrow the tables, which must stay alive as long as the decompressor does.
        d.setQuantizeTable(m_quantize[f.table].get());
        r = d.setHuffmanTable(m_huffman[s.dcTable * 2].get(), m_huffman[s.acTable * 2 + 1].get());
        assign[i] = s.assign;
        // decompress() decodes one block per MCU for each chroma plane, so other chroma factors
        // cannot be handled. It also follows that the largest factors are those of the Y
        // component.
        if (!r && m_scanCount == 3 && s.assign != 0 && (f.h != 1 || f.v != 1)) r = kUnsupported;
    }
    if (!r) r = m_decompressor->setAssign(assign);
    if (r) {
        releaseDecompressor();
        return r;
    }
    m_linesDone = 0;
    return kOk;
}

// The key has the class in its high half and the number in its low half: 0x10 is AC table 0, in
// slot 1. The pointer stays owned by the reader and is null for an absent or invalid table.
const uint8_t* JPEG_JIFReader::huffmanTable(int key) const {
    const int cls = key >> 4, number = key & 15;
    return cls > 1 || number > 1 ? nullptr : m_huffman[number * 2 + cls].get();
}

const int16_t* JPEG_JIFReader::quantizeTable(int number) const {
    return m_quantize[number & 3].get();
}

uint64_t JPEG_JIFReader::dibSize() const {
    if (!m_width) return 0;
    // Rows are padded to multiples of 4 bytes: width 5 needs 15 and takes 16. 64-bit arithmetic is
    // needed because a picture of 65535 by 65535 exceeds 32 bits.
    return 40 + uint64_t{m_height} * ((3 * uint64_t{m_width} + 3) & ~uint64_t{3});
}

// Decodes the whole picture at once. On success the caller owns the image and must delete it; on
// failure ycc is null.
ZopResult JPEG_JIFReader::readYCC(Image_YCC*& ycc) {
    ycc = nullptr;
    if (!m_width) return kBadState;
    const bool colour = m_frameCount == 3;
    // A grey picture has no chroma, so it gets the factors 2 and 2, which keep the neutral chroma
    // planes small.
    const int16_t hf = colour ? m_maxH : 2, vf = colour ? m_maxV : 2;
    std::unique_ptr<Image_YCC> image(new (std::nothrow) Image_YCC(hf, vf));
    if (!image) return kNoMemory;
    // Rounds up to a multiple of the factors: width 101 with hf 2 gives 102.
    const int32_t width = (m_width + hf - 1) / hf * hf, height = (m_height + vf - 1) / vf * vf;
    if (ZopResult r = image->create(width, height)) return r;
    if (ZopResult r = initialDecompressor()) return r;
    // A grey MCU is a single block of 8 lines, whatever vf was chosen for the image.
    const int32_t mcuHeight = colour ? 8 * vf : 8;
    m_decompressor->setTotal((m_height + mcuHeight - 1) / mcuHeight);
    const ZopResult r = m_decompressor->decompress(image.get(), nullptr);
    releaseDecompressor();
    if (r) return r;
    uint8_t* y = image->yPlane();
    if (width > m_width) {  // the added column repeats the one before it
        for (int32_t row = 0; row < height; ++row) {
            y[int64_t{row} * width + width - 1] = y[int64_t{row} * width + width - 2];
        }
    }
    if (height > m_height) {  // the added row repeats the row above it
        std::memcpy(y + int64_t{height - 1} * width, y + int64_t{height - 2} * width, width);
    }
    ycc = image.release();
    return kOk;
}

// Returns the next strip, which the caller owns. The first call sets up the decompressor and later
// ones continue with it; it is dropped after the last line, so a further call begins at the top
// again.
ZopResult JPEG_JIFReader::readYCCLines(Image_YCC*& ycc, int32_t lines) {
    ycc = nullptr;
    if (!m_width) return kBadState;
    const bool colour = m_frameCount == 3;
    const int16_t hf = colour ? m_maxH : 2, vf = colour ? m_maxV : 2;
    if (!m_decompressor) {
        if (ZopResult r = initialDecompressor()) return r;
        const int32_t mcuHeight = colour ? 8 * vf : 8;
        m_decompressor->setTotal((m_height + mcuHeight - 1) / mcuHeight);
    }
    const int32_t remaining = m_height - m_linesDone;
    const int32_t unit = 8 * vf;
    // Only whole MCU rows can be taken, since decoding cannot pause inside one: with unit 16 and
    // 100 lines left, a request for 40 gives 32. Less than one unit gives 0 and then kBadArgument,
    // unless it covers all that remains.
    const int32_t strip = lines >= remaining ? remaining : std::max(lines, 0) / unit * unit;
    std::unique_ptr<Image_YCC> image(strip > 0 ? new (std::nothrow) Image_YCC(hf, vf) : nullptr);
    ZopResult r = strip <= 0 ? kBadArgument : !image ? kNoMemory : kOk;
    if (!r) r = image->create((m_width + hf - 1) / hf * hf, (strip + vf - 1) / vf * vf);
    if (!r) r = m_decompressor->decompress(image.get(), nullptr);
    if (r) {
        // The bit position is no longer at a known line after an error, so the decompressor cannot
        // be used again.
        releaseDecompressor();
        return r;
    }
    m_linesDone += strip;
    if (m_linesDone >= m_height) releaseDecompressor();
    ycc = image.release();
    return kOk;
}

// Decodes strip by strip, so that only a small YCC image exists at any time beside the target.
ZopResult JPEG_JIFReader::readInto(Image_RGB& target) {
    std::unique_ptr<Image_ColorConverter> converter(
        target.pixelType() == Image_RGB::kRGB ? Image_ColorConverter::ycc2rgb(kDefaultCoefficients)
        : target.pixelType() == Image_RGB::kDIB
            ? Image_ColorConverter::ycc2dib(kDefaultCoefficients)
            : Image_ColorConverter::ycc2pix(kDefaultCoefficients));
    if (!converter) return kNoMemory;
    if (ZopResult r = converter->initialize(&target, 0, 0, m_width, m_height)) return r;
    releaseDecompressor();  // a whole-image read always starts at the first line
    do {
        Image_YCC* strip = nullptr;
        // 16 lines are one MCU row when the vertical factor is 2 and two rows when it is 1.
        if (ZopResult r = readYCCLines(strip, 16)) return r;
        strip->setPositioning(1);
        const ZopResult r = converter->copy(strip, 0, 0);
        // The strip belongs to this loop and is freed before the result is tested, so the error
        // path does not leak it.
        delete strip;
        if (r) {
            releaseDecompressor();
            return r;
        }
    } while (m_decompressor);
    return kOk;
}

// On success the caller owns the image; on failure rgb is null.
ZopResult JPEG_JIFReader::readRGB(Image_RGB*& rgb) {
    rgb = nullptr;
    if (!m_width) return kBadState;
    std::unique_ptr<Image_RGB> image(new (std::nothrow) Image_RGB);
    if (!image) return kNoMemory;
    if (ZopResult r = image->create(m_width, m_height, Image_RGB::kRGB)) return r;
    if (ZopResult r = readInto(*image)) return r;
    rgb = image.release();
    return kOk;
}

// The buffer receives the 40-byte header with the pixels straight behind it and must hold at least
// dibSize() bytes.
ZopResult JPEG_JIFReader::readDIB(uint8_t* buffer, uint32_t size) {
    if (!m_width) return kBadState;
    if (!buffer || size < dibSize()) return kBadArgument;
    Image_RGB image;
    if (ZopResult r = image.attach(buffer + 40, m_width, m_height, Image_RGB::kDIB)) return r;
    const ZopResult r = readInto(image);
    // Detached before the result is looked at, because the pixels belong to the caller on both
    // paths.
    image.detach();
    if (r) return r;
    // Writes the bytes one by one, lowest first, so neither the host's byte order nor the buffer's
    // alignment matters.
    const auto put32 = [](uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16), p[3] = static_cast<uint8_t>(v >> 24);
    };
    // The header is filled in last, so after a failed read its 40 bytes are as the caller left
    // them. Fields not set below stay 0.
    std::memset(buffer, 0, 40);
    put32(buffer, 40);
    put32(buffer + 4, m_width);
    put32(buffer + 8, m_height);
    buffer[12] = 1;   // planes
    buffer[14] = 24;  // bits per pixel
    return kOk;
}

ZopResult JPEG_JIFReader::readPixMap(const JPEG_PixMap& d) {
    if (!m_width) return kBadState;
    // Strips the two top bits, which are flags and not part of the length: 0x8190 gives 400.
    const int32_t rowBytes = d.rowBytes & 0x3FFF;
    // Accepts a single layout, 32-bit pixels with three 8-bit components in one plane and no
    // packing, with rows of at least 4 bytes per pixel.
    if (!d.baseAddr || d.packType != 0 || d.packSize != 0 || d.pixelType != 16 ||
        d.pixelSize != 32 || d.cmpCount != 3 || d.cmpSize != 8 || d.planeBytes != 0 ||
        d.pmReserved != 0 || rowBytes < 4 * int32_t{m_width}) {
        return kBadArgument;
    }
    Image_RGB image;
    if (ZopResult r = image.attach(d.baseAddr, m_width, m_height, Image_RGB::kPixMap)) return r;
    // The caller's rows may be longer than the pixels need, so the true distance must be set
    // before any line is written.
    image.setPixMapRowBytes(rowBytes);
    const ZopResult r = readInto(image);
    image.detach();
    return r;
}

}  // namespace zopfmt
