// Whole-image loops of the tone operations: tone (two-scale recursive smoothing of the luminance,
// pulled by Lutw, then TBL), light tone (TBL at each pixel's own luminance, in place) and the two
// hybrid families that mix the tone offset with the skin tables by a per-pixel skin weight. Each
// has a 10-bit and a 12-bit loop. Images are three unsigned 16-bit samples a pixel in memory
// order, rows rowStride samples apart; rows are processed in memory order.
//
// Offsets in the tables are in 12-bit steps; a 10-bit loop adds a quarter of them. All loops
// return 0, or 40 when their work memory cannot be had (the destination is then undefined).
#pragma once

#include <cstddef>
#include <cstdint>

// What the loops read of a tone state: filter constants x 128, weights x 128 and the tables
// (1024 entries for the 10-bit loops, 4096 for the 12-bit loops). The skin tables and AE are
// read by the hybrid loops only.
struct ToneLoopState {
    std::uint32_t delay = 0;
    std::uint32_t alphaSmall = 0, hinitSmall = 0, alphaLarge = 0, hinitLarge = 0;
    std::uint32_t w0 = 0, w1 = 0, w2 = 0;
    const std::int16_t* lutw = nullptr;  // read as unsigned 16-bit
    const std::int16_t* tbl = nullptr;
    const std::int16_t* skin1 = nullptr;
    const std::int16_t* skin2 = nullptr;
    std::int32_t ae = 0;
    std::int32_t type = 0;  // bit 0: luminance is the smallest sample (tone and light tone)
};

struct ToneImage {
    const std::uint16_t* src;
    std::uint16_t* dst;
    std::uint32_t width, height;
    std::size_t rowStride;  // in samples
};

int ExecuteLumivex10(const ToneImage& img, const ToneLoopState& s);
int ExecuteLumivex12(const ToneImage& img, const ToneLoopState& s);
int ExecuteLumivexLight10(const ToneImage& img, const ToneLoopState& s);  // src == dst
int ExecuteLumivexLight12(const ToneImage& img, const ToneLoopState& s);
int ExecuteHybridLumivex10(const ToneImage& img, const ToneLoopState& s);
int ExecuteHybridLumivex12(const ToneImage& img, const ToneLoopState& s);
int ExecuteHybridLumivexLight10(const ToneImage& img, const ToneLoopState& s, std::uint8_t flag);
int ExecuteHybridLumivexLight12(const ToneImage& img, const ToneLoopState& s, std::uint8_t flag);

// out[x] = the largest of row[x - r .. x + r], the window cut at both ends of the n samples.
// MaxFilterSpan writes out[from .. to - 1] only. The AVX2 twin gives the same values and is
// chosen when HasKernelAVX2() answers 1.
void MaxFilterRow(const std::int16_t* row, std::int16_t* out, std::uint32_t n, std::uint32_t r);
void MaxFilterSpan(const std::int16_t* row, std::int16_t* out, std::uint32_t n, std::uint32_t r,
                   std::uint32_t from, std::uint32_t to);
void MaxFilterRow_AVX2(const std::int16_t* row, std::int16_t* out, std::uint32_t n,
                       std::uint32_t r);

// dst[x] = the larger of dst[x] and v[x], and its AVX2 twin.
void MaxIntoRow(std::int16_t* dst, const std::int16_t* v, std::size_t n);
void MaxIntoRow_AVX2(std::int16_t* dst, const std::int16_t* v, std::size_t n);
