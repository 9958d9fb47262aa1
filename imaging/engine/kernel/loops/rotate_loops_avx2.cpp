// AVX2 twins of the half turn and of the loops that make source columns into destination rows.
//
// The quarter turns and diagonal mirrors move square blocks of K x K pixels: K source row
// segments are loaded, each pixel widened to a 4- or 8-byte element (K = 8 or 4), the block is
// transposed in registers and each column is narrowed back and stored as a destination row
// segment. Which source rows feed the block and which transposed column goes to which
// destination row give the four directions, so one transpose serves codes 1, 3, 5 and 7. Blocks
// are worked through in bands of destination rows (source columns), walking down the source with
// a prefetch hint ahead. Every load and store covers exactly the pixels of its segment; the
// pixels left over at the right and bottom edges go one by one.
//
// The half turn reverses each row in blocks of 16 pixels (16 x pixel-size bytes, a whole number
// of 16-byte vectors): every output vector gathers its bytes from the one to three source vectors
// that hold them with byte shuffles.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernel/loops/image_type.h"
#include "kernel/loops/rotate_loops.h"

#define QEL_AVX2 __attribute__((target("avx2")))

namespace {

// Shuffle masks, -1 (0x80: write zero) where a byte is not taken.
struct Mask16 {
    std::int8_t b[16];
};

// Widening and narrowing of K pixels of P bytes to K elements of 32 / K bytes.
template <int P>
struct Segment;

template <>
struct Segment<1> {
    static constexpr int K = 8;
    QEL_AVX2 static __m256i Load(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    QEL_AVX2 static void Store(std::uint8_t* p, __m256i v) {
        const __m256i low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4,
                                8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        const __m256i packed =
            _mm256_permutevar8x32_epi32(low, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
};

template <>
struct Segment<2> {
    static constexpr int K = 8;
    QEL_AVX2 static __m256i Load(const std::uint8_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    QEL_AVX2 static void Store(std::uint8_t* p, __m256i v) {
        const __m256i low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4,
                                5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
        const __m256i packed = _mm256_permute4x64_epi64(low, 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
};

// 24-byte segments (eight 3-byte or four 6-byte pixels): bytes 0-11 go to the low lane and
// bytes 12-23 to the high lane, each lane spread to 16 bytes by one shuffle.
template <int P>
struct Segment24 {
    static constexpr int K = 24 / P;
    QEL_AVX2 static __m256i Load(const std::uint8_t* p) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
        const __m256i both =
            _mm256_inserti128_si256(_mm256_castsi128_si256(lo), _mm_alignr_epi8(hi, lo, 12), 1);
        return _mm256_shuffle_epi8(both, Spread());
    }
    QEL_AVX2 static void Store(std::uint8_t* p, __m256i v) {
        const __m256i packed = _mm256_shuffle_epi8(v, Gather());
        const __m128i lo = _mm256_castsi256_si128(packed);
        const __m128i hi = _mm256_extracti128_si256(packed, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(hi, 4));
    }
    QEL_AVX2 static __m256i Spread() {
        if constexpr (P == 3)
            return _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                    -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        else
            return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1, 0, 1, 2,
                                    3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    }
    QEL_AVX2 static __m256i Gather() {
        if constexpr (P == 3)
            return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                    4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        else
            return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2,
                                    3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    }
};
template <>
struct Segment<3> : Segment24<3> {};
template <>
struct Segment<6> : Segment24<6> {};

// 32-byte segments: pixels already fill whole elements.
template <int P>
struct Segment32 {
    static constexpr int K = 32 / P;
    QEL_AVX2 static __m256i Load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    QEL_AVX2 static void Store(std::uint8_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
};
template <>
struct Segment<4> : Segment32<4> {};
template <>
struct Segment<8> : Segment32<8> {};

// In-register transposes: on return m[j] holds element j of every input row, in row order.
QEL_AVX2 inline void Transpose(__m256i (&m)[8]) {
    __m256i t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(m[i], m[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(m[i], m[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        m[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
        m[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
    }
}

QEL_AVX2 inline void Transpose(__m256i (&m)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi64(m[0], m[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(m[2], m[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(m[2], m[3]);
    m[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    m[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    m[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    m[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// Destination rows per band: the walk down the source fills them side by side, so each of their
// cache lines is complete while it is still in the cache.
constexpr int kBandRows = 64;
// How many source rows ahead of the walk the cache is asked for them.
constexpr int kAhead = 32;

// D(x, r) = S(COLUMN_FROM_END ? W-1-r : r, ROW_FROM_END ? H-1-x : x), P-byte pixels.
template <int P, bool COLUMN_FROM_END, bool ROW_FROM_END>
QEL_AVX2 void TransposeImage(const void* src, void* dst, int w, int h, int align) {
    using Seg = Segment<P>;
    constexpr int K = Seg::K;
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    const std::ptrdiff_t sStride = CalcRowBytes(w, P, 8, align);
    const std::ptrdiff_t dStride = CalcRowBytes(h, P, 8, align);
    auto srcPixel = [&](int column, int row) {
        return s + (ROW_FROM_END ? h - 1 - row : row) * sStride +
               static_cast<std::ptrdiff_t>(COLUMN_FROM_END ? w - 1 - column : column) * P;
    };
    const int wBlocks = w - w % K;  // destination rows served by whole blocks
    const int hBlocks = h - h % K;  // destination columns served by whole blocks
    for (int band = 0; band < wBlocks; band += kBandRows) {
        const int bandEnd = band + kBandRows < wBlocks ? band + kBandRows : wBlocks;
        for (int x0 = 0; x0 < hBlocks; x0 += K) {
            for (int r0 = band; r0 < bandEnd; r0 += K) {
                // The block's source columns, leftmost first: destination rows r0..r0+K-1 read
                // them left to right, or right to left from the end.
                const int firstColumn = COLUMN_FROM_END ? w - K - r0 : r0;
                __m256i m[K];
#pragma GCC unroll 8
                for (int i = 0; i < K; ++i) {
                    const int row = ROW_FROM_END ? h - 1 - (x0 + i) : x0 + i;
                    const std::uint8_t* at =
                        s + row * sStride + static_cast<std::ptrdiff_t>(firstColumn) * P;
                    // A hint may name an address past the image: it never faults.
                    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) +
                                                 (ROW_FROM_END ? -kAhead : kAhead) * sStride;
                    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
                    m[i] = Seg::Load(at);
                }
                Transpose(m);
#pragma GCC unroll 8
                for (int a = 0; a < K; ++a)
                    Seg::Store(d + (r0 + a) * dStride + static_cast<std::ptrdiff_t>(x0) * P,
                               m[COLUMN_FROM_END ? K - 1 - a : a]);
            }
        }
    }
    // Edges: the last h % K destination columns of the block rows, then the last w % K rows.
    for (int r = 0; r < w; ++r) {
        std::uint8_t* out = d + r * dStride;
        for (int x = r < wBlocks ? hBlocks : 0; x < h; ++x)
            std::memcpy(out + static_cast<std::ptrdiff_t>(x) * P, srcPixel(r, x), P);
        std::memset(out + static_cast<std::ptrdiff_t>(h) * P, 0,
                    dStride - static_cast<std::ptrdiff_t>(h) * P);
    }
}

// Byte shuffles of the half turn's 16-pixel block: output vector v takes from source vector u
// the bytes mask[v][u] names (-1 elsewhere); uses[v][u] says whether it takes any.
template <int P>
struct ReverseBlock {
    Mask16 mask[P][P];
    bool uses[P][P];
    constexpr ReverseBlock() : mask{}, uses{} {
        for (int v = 0; v < P; ++v)
            for (int t = 0; t < 16; ++t) {
                for (int u = 0; u < P; ++u) mask[v][u].b[t] = -1;
                const int b = 16 * v + t;
                const int from = (15 - b / P) * P + b % P;
                mask[v][from / 16].b[t] = static_cast<std::int8_t>(from % 16);
                uses[v][from / 16] = true;
            }
    }
};

// Each destination row is source row H-1-r read backwards.
template <int P>
QEL_AVX2 void HalfTurn(const void* src, void* dst, int w, int h, int align) {
    static constexpr ReverseBlock<P> kBlock;
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    const std::ptrdiff_t stride = CalcRowBytes(w, P, 8, align);
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* in = s + (h - 1 - r) * stride;
        std::uint8_t* out = d + r * stride;
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const std::uint8_t* block = in + static_cast<std::ptrdiff_t>(w - x - 16) * P;
            __m128i v[P];
#pragma GCC unroll 8
            for (int u = 0; u < P; ++u)
                v[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * u));
#pragma GCC unroll 8
            for (int o = 0; o < P; ++o) {
                __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
                for (int u = 0; u < P; ++u)
                    if (kBlock.uses[o][u])
                        acc = _mm_or_si128(
                            acc,
                            _mm_shuffle_epi8(v[u], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                       kBlock.mask[o][u].b))));
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(x) * P + 16 * o),
                    acc);
            }
        }
        for (; x < w; ++x)
            std::memcpy(out + static_cast<std::ptrdiff_t>(x) * P,
                        in + static_cast<std::ptrdiff_t>(w - 1 - x) * P, P);
        std::memset(out + static_cast<std::ptrdiff_t>(w) * P, 0,
                    stride - static_cast<std::ptrdiff_t>(w) * P);
    }
}

// The loops' arguments name samples and channels; the kernels above take pixel sizes.
template <int SAMPLE, template <int> class Body>
int BySize(const void* src, void* dst, int w, int h, int channels, int align) {
    switch (channels * SAMPLE) {
        case 1:
            Body<1>::Run(src, dst, w, h, align);
            break;
        case 2:
            Body<2>::Run(src, dst, w, h, align);
            break;
        case 3:
            Body<3>::Run(src, dst, w, h, align);
            break;
        case 4:
            Body<4>::Run(src, dst, w, h, align);
            break;
        case 6:
            Body<6>::Run(src, dst, w, h, align);
            break;
        default:
            Body<8>::Run(src, dst, w, h, align);
            break;
    }
    return 0;
}

#define QEL_ROTATE_AVX2_BODY(Name, ...)                                               \
    template <int P>                                                                  \
    struct Name {                                                                     \
        static void Run(const void* s, void* d, int w, int h, int a) { __VA_ARGS__; } \
    };
QEL_ROTATE_AVX2_BODY(Code1Body, (TransposeImage<P, true, false>(s, d, w, h, a)))
QEL_ROTATE_AVX2_BODY(Code2Body, HalfTurn<P>(s, d, w, h, a))
QEL_ROTATE_AVX2_BODY(Code3Body, (TransposeImage<P, false, true>(s, d, w, h, a)))
QEL_ROTATE_AVX2_BODY(Code5Body, (TransposeImage<P, true, true>(s, d, w, h, a)))
QEL_ROTATE_AVX2_BODY(Code7Body, (TransposeImage<P, false, false>(s, d, w, h, a)))
#undef QEL_ROTATE_AVX2_BODY

}  // namespace

#define QEL_ROTATE_AVX2_LOOP(name, SAMPLE, Body)                                       \
    int name(const void* src, void* dst, int w, int h, int channels, int alignBytes) { \
        return BySize<SAMPLE, Body>(src, dst, w, h, channels, alignBytes);             \
    }
QEL_ROTATE_AVX2_LOOP(Rotate8_Code1_AVX2, 1, Code1Body)
QEL_ROTATE_AVX2_LOOP(Rotate8_Code2_AVX2, 1, Code2Body)
QEL_ROTATE_AVX2_LOOP(Rotate8_Code3_AVX2, 1, Code3Body)
QEL_ROTATE_AVX2_LOOP(Rotate8_Code5_AVX2, 1, Code5Body)
QEL_ROTATE_AVX2_LOOP(Rotate8_Code7_AVX2, 1, Code7Body)
QEL_ROTATE_AVX2_LOOP(Rotate16_Code1_AVX2, 2, Code1Body)
QEL_ROTATE_AVX2_LOOP(Rotate16_Code2_AVX2, 2, Code2Body)
QEL_ROTATE_AVX2_LOOP(Rotate16_Code3_AVX2, 2, Code3Body)
QEL_ROTATE_AVX2_LOOP(Rotate16_Code5_AVX2, 2, Code5Body)
QEL_ROTATE_AVX2_LOOP(Rotate16_Code7_AVX2, 2, Code7Body)
#undef QEL_ROTATE_AVX2_LOOP
