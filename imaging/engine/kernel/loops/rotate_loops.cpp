/*
 * Copies, mirrors and turns images held as padded memory rows, moving whole pixels without looking
 * at their samples. An exported loop fixes the sample type, ByChannels turns the channel count
 * into a template argument, and a small body class calls the kernel with the directions of its
 * code. The kernels derive both strides from width and alignment, so source and destination must
 * share the same alignment rule. Apart from the copy onto itself, the buffers must not overlap, as
 * pixels are written while others are still to be read.
 */
#include "kernel/loops/rotate_loops.h"

#include <cstdint>
#include <cstring>

#include "kernel/loops/image_type.h"

namespace {

constexpr int kBandRows = 64;

// An array of samples without gaps, so one assignment moves a pixel and pointer steps count
// pixels: three 16-bit samples take 6 bytes.
template <typename T, int CH>
struct Pixel {
    T sample[CH];
};

// Row access of one image: pixel x of memory row r.
template <typename T, int CH>
struct Rows {
    std::uint8_t* base;
    std::ptrdiff_t stride;
    Pixel<T, CH>* row(int r) const { return reinterpret_cast<Pixel<T, CH>*>(base + r * stride); }
};

// The const is cast away so that one type serves both images; the kernels only read through the
// source rows.
template <typename T, int CH>
Rows<T, CH> MakeRows(const void* p, int width, int alignBytes) {
    return {static_cast<std::uint8_t*>(const_cast<void*>(p)),
            CalcRowBytes(width, CH, sizeof(T) * 8, alignBytes)};
}

// Clears the bytes between the last pixel and the end of the row. Five pixels of three bytes use
// 15, so a stride of 16 leaves one to clear. The stride must not be smaller than the used bytes,
// or the memset length would wrap to a huge value.
template <typename T, int CH>
void ZeroPadding(const Rows<T, CH>& d, int r, int width) {
    const std::ptrdiff_t used = static_cast<std::ptrdiff_t>(width) * sizeof(Pixel<T, CH>);
    std::memset(d.base + r * d.stride + used, 0, d.stride - used);
}

template <typename T, int CH>
void Copy(const void* src, void* dst, int w, int h, int align) {
    // Here nothing is touched, not even the padding, and memcpy is kept from copying a row onto
    // itself.
    if (src == dst) return;
    auto s = MakeRows<T, CH>(src, w, align);
    auto d = MakeRows<T, CH>(dst, w, align);
    for (int r = 0; r < h; ++r) {
        std::memcpy(d.row(r), s.row(r), static_cast<std::size_t>(w) * sizeof(Pixel<T, CH>));
        ZeroPadding(d, r, w);
    }
}

// Codes 2 and 4: each destination row is a source row read backwards (the mirrored row for 2).
template <typename T, int CH, bool FLIP_ROWS>
void Reverse(const void* src, void* dst, int w, int h, int align) {
    auto s = MakeRows<T, CH>(src, w, align);
    auto d = MakeRows<T, CH>(dst, w, align);
    for (int r = 0; r < h; ++r) {
        // Points at the last pixel of the row, so in[-x] walks back to the first one at x = w - 1.
        const Pixel<T, CH>* in = s.row(FLIP_ROWS ? h - 1 - r : r) + (w - 1);
        Pixel<T, CH>* out = d.row(r);
        for (int x = 0; x < w; ++x) out[x] = in[-x];
        ZeroPadding(d, r, w);
    }
}

template <typename T, int CH>
void FlipRows(const void* src, void* dst, int w, int h, int align) {
    auto s = MakeRows<T, CH>(src, w, align);
    auto d = MakeRows<T, CH>(dst, w, align);
    for (int r = 0; r < h; ++r) {
        // The full stride is copied, so the padding of every source row has to be readable; the
        // next line then clears what came over from it.
        std::memcpy(d.row(r), s.row(h - 1 - r), d.stride);
        ZeroPadding(d, r, w);
    }
}

// Codes 1, 3, 5 and 7: destination row r is a source column (W-1-r or r), read down or up
// (source row x or H-1-x). The source is taken in bands of 64 rows so that the rows of one band
// stay in the cache while every destination row receives its run of 64 pixels.
template <typename T, int CH, bool COLUMN_FROM_END, bool ROW_FROM_END>
void Transpose(const void* src, void* dst, int w, int h, int align) {
    auto s = MakeRows<T, CH>(src, w, align);
    // The destination is h pixels wide and w rows high, so its stride comes from h.
    auto d = MakeRows<T, CH>(dst, h, align);
    // Fills destination columns x0 to x1 - 1 in all w rows; x1 - x0 may not exceed kBandRows, the
    // size of the pointer table.
    auto run = [&](int x0, int x1) {
        const Pixel<T, CH>* rows[kBandRows];
        // The source rows are looked up once a band, already in reading order, so the inner loop
        // only picks one column from each.
        for (int x = x0; x < x1; ++x) rows[x - x0] = s.row(ROW_FROM_END ? h - 1 - x : x);
        for (int r = 0; r < w; ++r) {
            const int column = COLUMN_FROM_END ? w - 1 - r : r;
            Pixel<T, CH>* out = d.row(r) + x0;
            for (int i = 0; i < x1 - x0; ++i) out[i] = rows[i][column];
        }
    };
    const int bands = h / kBandRows;
    for (int b = 0; b < bands; ++b) run(b * kBandRows, (b + 1) * kBandRows);
    // The rows left after the whole bands: h = 150 gives two bands and then run(128, 150). When h
    // is a multiple of 64 the range is empty and nothing is written.
    run(bands * kBandRows, h);
    for (int r = 0; r < w; ++r) ZeroPadding(d, r, h);
}

// The half turn in blocks of 32 bytes' worth of pixels, each block announcing the source bytes
// it reads next (the row is read backwards).
template <typename T, int CH>
void ReverseBlocked(const void* src, void* dst, int w, int h, int align) {
    // Three channels count as four to keep a power of two: 8-bit pixels give blocks of 32, 16, 8
    // and 8 for 1 to 4 channels, 16-bit ones half of that.
    constexpr int kBlock = 32 / (sizeof(T) * (CH == 3 ? 4 : CH));
    auto s = MakeRows<T, CH>(src, w, align);
    auto d = MakeRows<T, CH>(dst, w, align);
    // At least 32 pixels are left to the plain loop below, which keeps the hinted address inside
    // the row. With w = 100 and blocks of 32, two blocks move 64 pixels and the loop the other 36.
    const int blocks = w < 32 ? 0 : (w - 32) / kBlock;
    for (int r = 0; r < h; ++r) {
        const Pixel<T, CH>* in = s.row(h - 1 - r) + (w - 1);
        Pixel<T, CH>* out = d.row(r);
        int x = 0;
        for (int b = 0; b < blocks; ++b) {
            __builtin_prefetch(reinterpret_cast<const std::uint8_t*>(in - x) - 32, 0, 0);
            for (int k = 0; k < kBlock; ++k, ++x) out[x] = in[-x];
        }
        for (; x < w; ++x) out[x] = in[-x];
        ZeroPadding(d, r, w);
    }
}

// Makes the channel count a compile-time constant, so pixel size is fixed inside the kernels. Any
// count other than 1, 2 or 3 is treated as 4, so callers must pass a valid one.
template <typename T, template <typename, int> class Body>
int ByChannels(const void* src, void* dst, int w, int h, int channels, int align) {
    switch (channels) {
        case 1:
            Body<T, 1>::Run(src, dst, w, h, align);
            break;
        case 2:
            Body<T, 2>::Run(src, dst, w, h, align);
            break;
        case 3:
            Body<T, 3>::Run(src, dst, w, h, align);
            break;
        default:
            Body<T, 4>::Run(src, dst, w, h, align);
            break;
    }
    return 0;
}

// A function template cannot be passed as a template argument, so each kernel gets a class with a
// static Run. The variadic parameter lets the commas of the call through.
#define QEL_ROTATE_BODY(Name, ...)                                                    \
    template <typename T, int CH>                                                     \
    struct Name {                                                                     \
        static void Run(const void* s, void* d, int w, int h, int a) { __VA_ARGS__; } \
    };
// For the Transpose bodies the flags are column from end, then row from end. Code 1 with w = 3
// thus fills destination row 0 from source column 2, read downwards.
QEL_ROTATE_BODY(CopyBody, Copy<T, CH>(s, d, w, h, a))
QEL_ROTATE_BODY(Code1Body, (Transpose<T, CH, true, false>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code2Body, (Reverse<T, CH, true>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code3Body, (Transpose<T, CH, false, true>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code4Body, (Reverse<T, CH, false>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code5Body, (Transpose<T, CH, true, true>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code6Body, FlipRows<T, CH>(s, d, w, h, a))
QEL_ROTATE_BODY(Code7Body, (Transpose<T, CH, false, false>(s, d, w, h, a)))
QEL_ROTATE_BODY(Code2BlockedBody, ReverseBlocked<T, CH>(s, d, w, h, a))
#undef QEL_ROTATE_BODY

}  // namespace

// Defines the exported functions, all with the signature of RotateLoop so that they can be chosen
// through a pointer.
#define QEL_ROTATE_LOOP(name, T, Body)                                                 \
    int name(const void* src, void* dst, int w, int h, int channels, int alignBytes) { \
        return ByChannels<T, Body>(src, dst, w, h, channels, alignBytes);              \
    }
// The 8 or 16 in a name must match the sample type given here, since it sets the pixel size and
// the stride. The names ending in _SSE use the blocked half turn.
QEL_ROTATE_LOOP(RotateCopy8, std::uint8_t, CopyBody)
QEL_ROTATE_LOOP(Rotate8_Code1, std::uint8_t, Code1Body)
QEL_ROTATE_LOOP(Rotate8_Code2, std::uint8_t, Code2Body)
QEL_ROTATE_LOOP(Rotate8_Code3, std::uint8_t, Code3Body)
QEL_ROTATE_LOOP(Rotate8_Code4, std::uint8_t, Code4Body)
QEL_ROTATE_LOOP(Rotate8_Code5, std::uint8_t, Code5Body)
QEL_ROTATE_LOOP(Rotate8_Code6, std::uint8_t, Code6Body)
QEL_ROTATE_LOOP(Rotate8_Code7, std::uint8_t, Code7Body)
QEL_ROTATE_LOOP(Rotate8_Code2_SSE, std::uint8_t, Code2BlockedBody)
QEL_ROTATE_LOOP(RotateCopy16, std::uint16_t, CopyBody)
QEL_ROTATE_LOOP(Rotate16_Code1, std::uint16_t, Code1Body)
QEL_ROTATE_LOOP(Rotate16_Code2, std::uint16_t, Code2Body)
QEL_ROTATE_LOOP(Rotate16_Code3, std::uint16_t, Code3Body)
QEL_ROTATE_LOOP(Rotate16_Code4, std::uint16_t, Code4Body)
QEL_ROTATE_LOOP(Rotate16_Code5, std::uint16_t, Code5Body)
QEL_ROTATE_LOOP(Rotate16_Code6, std::uint16_t, Code6Body)
QEL_ROTATE_LOOP(Rotate16_Code7, std::uint16_t, Code7Body)
QEL_ROTATE_LOOP(Rotate16_Code2_SSE, std::uint16_t, Code2BlockedBody)
#undef QEL_ROTATE_LOOP
