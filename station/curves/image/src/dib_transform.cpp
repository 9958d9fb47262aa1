/*
 * Turns a packed 24-bit DIB a quarter turn, or cuts its centred part to a wanted aspect and has
 * ResampleDib scale it. Both operations lock the source for the whole call and test that its rows
 * lie inside its block before a pixel is read. CropRectangle works from sizes alone, so it relies
 * on its caller having refused sides of 0. Nothing is kept between calls.
 */
#include "curveimage/dib_transform.h"

#include <cmath>
#include <cstring>

namespace curveimage {

namespace {

// A locked global block, unlocked when it goes.
class LockedBlock {
  public:
    explicit LockedBlock(HGLOBAL block) : m_block(block), m_bytes(GlobalLock(block)) {}
    ~LockedBlock() {
        // Only a lock that succeeded is undone, which keeps the block's lock count balanced.
        if (m_bytes) GlobalUnlock(m_block);
    }
    // A copy would unlock the same block a second time.
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    uint8_t* bytes() const { return static_cast<uint8_t*>(m_bytes); }
    size_t size() const { return m_bytes ? GlobalSize(m_block) : 0; }
    explicit operator bool() const { return m_bytes != nullptr; }

  private:
    HGLOBAL m_block;
    void* m_bytes;
};

// Whether a block of this size holds the header and every row it names.
bool rowsFit(const BITMAPINFOHEADER& h, size_t blockSize) {
    // The stride formula gives 0 for a width of -1, (-3 + 3) / 4 x 4, so the size test alone would
    // let it through.
    if (h.biWidth < 0) return false;
    const int64_t rows = std::abs(int64_t(h.biHeight));
    // Testing the header size first keeps the subtraction from wrapping round on a smaller block.
    return blockSize >= kDibHeaderSize &&
           uint64_t(DibStride(h.biWidth)) * uint64_t(rows) <= blockSize - kDibHeaderSize;
}

}  // namespace

DWORD CDibTransform::Rotate90(HGLOBAL source, HGLOBAL* result) {
    *result = nullptr;
    LockedBlock src(source);
    if (!src || src.size() < kDibHeaderSize) return DibErrBadImage;
    BITMAPINFOHEADER sh;
    std::memcpy(&sh, src.bytes(), kDibHeaderSize);
    // Only a source the pixel copy can read is turned: its rows must lie inside its block.
    const bool turnable = sh.biBitCount == 24 && sh.biClrUsed == 0;
    if (turnable && !rowsFit(sh, src.size())) return DibErrBadImage;
    // The sides change places: a 2 x 3 source needs 2 rows of DibStride(3) = 12 bytes, 40 + 24 =
    // 64 in all. A source of another depth also gets here, and a width below 0 then counts as no
    // rows.
    const uint64_t bytes = kDibHeaderSize + uint64_t(DibStride(std::abs(int64_t(sh.biHeight)))) *
                                                uint64_t(sh.biWidth < 0 ? 0 : sh.biWidth);
    *result = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
    if (!*result) return DibErrNoMemory;
    LockedBlock dst(*result);
    if (!dst) return DibErrBadImage;
    return RotatePixels90(
        reinterpret_cast<const BITMAPINFOHEADER*>(src.bytes()), src.bytes() + kDibHeaderSize,
        reinterpret_cast<BITMAPINFOHEADER*>(dst.bytes()), dst.bytes() + kDibHeaderSize);
}

DWORD CDibTransform::RotatePixels90(const BITMAPINFOHEADER* sourceHeader,
                                    const uint8_t* sourcePixels, BITMAPINFOHEADER* resultHeader,
                                    uint8_t* resultPixels) {
    if (sourceHeader->biClrUsed != 0 || sourceHeader->biBitCount != 24) return DibErrUnsupported;
    const int sw = sourceHeader->biWidth;
    const int sh = std::abs(sourceHeader->biHeight);
    const bool topDown = sourceHeader->biHeight < 0;
    std::memcpy(resultHeader, sourceHeader, kDibHeaderSize);
    resultHeader->biWidth = sh;
    resultHeader->biHeight = sw;
    resultHeader->biXPelsPerMeter = sourceHeader->biYPelsPerMeter;
    resultHeader->biYPelsPerMeter = sourceHeader->biXPelsPerMeter;
    const size_t srcStride = size_t(DibStride(sw));
    const size_t dstStride = size_t(DibStride(sh));
    resultHeader->biSizeImage = DWORD(size_t(sw) * dstStride);
    // Result stored row i, pixel j: source column sw - 1 - i of the row j-th from the bottom.
    for (int i = 0; i < sw; ++i) {
        uint8_t* out = resultPixels + size_t(i) * dstStride;
        // In a source 2 pixels wide, i = 0 starts at byte 3, the right column. It becomes the
        // bottom row of the result, which makes the turn clockwise.
        const size_t column = size_t(sw - 1 - i) * 3;
        for (int j = 0; j < sh; ++j) {
            // With 3 rows, j = 0 is stored row 0 of a bottom-up source and stored row 2 of a
            // top-down one.
            const int stored = topDown ? sh - 1 - j : j;
            const uint8_t* in = sourcePixels + size_t(stored) * srcStride + column;
            out[3 * j] = in[0];
            out[3 * j + 1] = in[1];
            out[3 * j + 2] = in[2];
        }
    }
    return 0;
}

DibRect CropRectangle(int sw, int sh, int W, int H) {
    DibRect r;
    const double f = double(W) / double(sw);
    // Keeps the full width if scaling by f still covers H, else the full height. For 400 x 300 to
    // 100 x 100, f is 0.25 and 300 x 0.25 = 75 < 100, so the cut is 300 x 300 with x0 = 50.
    if (double(sh) * f >= double(H)) {
        r.height = int(std::trunc(double(H) / f + 0.5));
        r.width = sw;
    } else {
        r.width = int(std::trunc(double(W) / (double(H) / double(sh)) + 0.5));
        r.height = sh;
    }
    // An extreme aspect can round a side to 0: the kernels take at least one pixel.
    if (r.width < 1) r.width = 1;
    // A 1 x 1000 source for 1000 x 1 has f = 1000, and trunc(0.001 + 0.5) = 0 is raised to 1 here.
    if (r.height < 1) r.height = 1;
    r.y0 = (sh - r.height) / 2;
    r.x0 = (sw - r.width) / 2;
    return r;
}

DWORD CDibTransform::CropToAspectAndResize(HGLOBAL source, int width, int height, HGLOBAL* result,
                                           int* resultWidth, int* resultHeight) {
    LockedBlock src(source);
    if (!src) return DibErrBadImage;
    *resultWidth = width;
    *resultHeight = height;
    *result = nullptr;
    if (src.size() < kDibHeaderSize) return DibErrBadImage;
    BITMAPINFOHEADER sh;
    std::memcpy(&sh, src.bytes(), kDibHeaderSize);
    // CropRectangle divides by both sides, so a 0 must stop here.
    if (sh.biWidth == 0 || sh.biHeight == 0) return DibErrBadImage;
    // The pixels are read as bottom-up 24-bit rows behind the header: a top-down source is not
    // taken, and rows past the block are never read.
    if (sh.biHeight < 0) return DibErrUnsupported;
    if (!rowsFit(sh, src.size()) || width < 1 || height < 1) return DibErrBadImage;
    const DibRect rect = CropRectangle(sh.biWidth, sh.biHeight, width, height);
    HeapDib scaled =
        ResampleDib(width, height, rect, reinterpret_cast<const BITMAPINFOHEADER*>(src.bytes()),
                    src.bytes() + kDibHeaderSize);
    if (!scaled) return DibErrNoMemory;
    HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, scaled.size);
    if (!out) return DibErrNoMemory;
    LockedBlock dst(out);
    if (!dst) {
        // The block has not reached *result yet, so nobody else could free it.
        GlobalFree(out);
        return DibErrNoMemory;
    }
    std::memcpy(dst.bytes(), scaled.bytes.get(), scaled.size);
    *result = out;
    return 0;
}

}  // namespace curveimage
