// Turning and fitting packed 24-bit device-independent bitmaps (DIBs) for a test print.
//
// A packed DIB is one global memory block (qel/base/global_memory.h): a 40-byte
// BITMAPINFOHEADER and, directly behind it, the pixel rows, without a colour table. Pixels are
// (blue, green, red) bytes; each row takes DibStride(width) bytes; a positive height means the
// rows are stored bottom-up, a negative one top-down.
//
// Every operation leaves its source block unchanged and the caller's; a result is a new
// zero-filled global block that the caller frees. Intermediate images live on the heap and are
// gone when the call returns. No operation keeps state, so calls on different images may run on
// any threads at once.
//
// Arithmetic. Rotation copies pixels. Resampling is separable (a horizontal pass into a W x R
// intermediate image, then a vertical pass) and integer only: the linear kernels weigh two
// pixels over the denominator 2W and round by adding W; the reducing kernels use 16.16 weights
// and round by adding 32768. The scale factor W / S (result width over rectangle width) is
// used on both axes and chooses the kernel: above 1 enlarge, above 0.5 near (linear), above one
// third rounded up to single precision tent, else area.
//
// Small rectangles: the linear kernels read two neighbouring pixels and rows, the tent kernel up
// to three rows; a rectangle narrower or lower than that repeats its edge pixel instead of
// reading outside it (larger rectangles give the same bytes as without that rule).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "qel/base/global_memory.h"
#include "qel/base/types.h"

#ifndef QEL_BITMAPINFOHEADER_DEFINED
#define QEL_BITMAPINFOHEADER_DEFINED
struct BITMAPINFOHEADER {
    DWORD biSize;  // 40
    LONG biWidth;
    LONG biHeight;  // positive: rows stored bottom-up
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
#endif

namespace curveimage {

// Results of the DIB operations (0 is success).
inline constexpr DWORD DibErrNoMemory = 0x21000004;     // a block cannot be allocated
inline constexpr DWORD DibErrUnsupported = 0x21000005;  // not 24 bits a pixel, or a colour table
inline constexpr DWORD DibErrBadImage = 0x21000006;     // no access, a side of 0, rows missing

inline constexpr size_t kDibHeaderSize = sizeof(BITMAPINFOHEADER);

// Bytes of one 24-bit row of w pixels: (3w + 3) div 4 x 4.
constexpr int64_t DibStride(int64_t w) {
    return (3 * w + 3) / 4 * 4;
}

// The part of a source picture to be scaled: left X0, top Y0 (counted from the picture's top
// row), width S, height R.
struct DibRect {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
};

// The 16.16 weights of the area kernel: row n - 1 holds the n weights of a footprint of n source
// pixels, from its first pixel on. Rows 1 and 2 are zero (the kernel's footprints are at least 3
// long); row 10 sums to 65538.
inline constexpr int AreaTapRowLimit = 10;
extern const std::array<std::array<int32_t, 10>, 10> AreaTapWeights;

// A heap image of ResampleDib: header and bottom-up rows, 40 + DibStride(W) x H bytes.
struct HeapDib {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    explicit operator bool() const { return bytes != nullptr; }
    BITMAPINFOHEADER* header() const { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.get()); }
};

// Scales the rectangle of a bottom-up 24-bit source (header and the pixels behind it; the
// rectangle lies inside the picture) to W x H with the kernel that the factor W / S chooses.
// The result copies the source header with biWidth W, biHeight H and biSizeImage set; empty
// when memory runs out.
HeapDib ResampleDib(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                    const uint8_t* pixels);
// The four kernels, with the arguments and result of ResampleDib.
HeapDib ResampleEnlarge(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                        const uint8_t* pixels);
HeapDib ResampleNear(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels);
HeapDib ResampleTent(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels);
HeapDib ResampleArea(int W, int H, const DibRect& rect, const BITMAPINFOHEADER* header,
                     const uint8_t* pixels);

// The kernel that a factor chooses (for tests and the benchmark).
enum class ResampleKernel { Enlarge, Near, Tent, Area };
ResampleKernel ChooseResampleKernel(int W, int S);

class CDibTransform {
  public:
    CDibTransform() = default;
    virtual ~CDibTransform() = default;

    // Turns the source a quarter turn clockwise into a new bottom-up block (*result, set to null
    // first). Failures: the source gives no access, or holds fewer rows than its header names:
    // DibErrBadImage (result null); not 24 bits or a colour table: DibErrUnsupported (the new
    // block is already in *result, the caller's to free); no memory: DibErrNoMemory (null).
    DWORD Rotate90(HGLOBAL source, HGLOBAL* result);
    // The pixel work of Rotate90 into a result area of 40 + DibStride(|source height|) x source
    // width bytes: result width |source height|, height source width (bottom-up), the two
    // resolutions swapped, biSizeImage set. Both source row orders give the same picture.
    DWORD RotatePixels90(const BITMAPINFOHEADER* sourceHeader, const uint8_t* sourcePixels,
                         BITMAPINFOHEADER* resultHeader, uint8_t* resultPixels);
    // Cuts the centred part of the source with the aspect width : height and scales it to
    // width x height (both at least 1) into a new block (*result). The source is read as a
    // bottom-up 24-bit DIB (no bit-depth check). *resultWidth and *resultHeight get the wanted
    // size once the source is reachable, also when it then fails (a side of 0: DibErrBadImage).
    // A source whose rows do not fit its block, or that is stored top-down, gives
    // DibErrBadImage / DibErrUnsupported; memory: DibErrNoMemory with a null result.
    DWORD CropToAspectAndResize(HGLOBAL source, int width, int height, HGLOBAL* result,
                                int* resultWidth, int* resultHeight);
};

// The rectangle CropToAspectAndResize scales for a source of sw x sh and a wanted W x H.
DibRect CropRectangle(int sw, int sh, int W, int H);

}  // namespace curveimage
