/*
 * Works on masks of one byte per pixel, stored row by row: grows, shrinks, closes and tidies them,
 * finds their extent, and crops or pastes them; it also smooths three-channel images. Loops that
 * look at neighbours skip the one-pixel border, so an offset cannot leave the plane. Dilation and
 * hole filling first ask GetActiveBox where the set pixels are and visit that part alone. Those
 * passes clear or copy their output before reading the input, so the two must be different
 * buffers, whereas CloseMask, CropToBox and PasteFromBox change the mask itself.
 */
#include <algorithm>
#include <cstring>

#include "correct/mask_toolkit.h"

namespace irisweep {
namespace {

struct Offset {
    int dx, dy;
};
constexpr Offset k4[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr Offset k8[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Interior output: the pixel ANDed with its neighbours.
template <std::size_t N>
void Erode(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out,
           const Offset (&neighbours)[N]) {
    // The border stays 0, so an erosion also eats into a mask that touches the plane's edge.
    std::memset(out, 0, EyePixels(width, height));
    for (std::int32_t y = 1; y + 1 < height; ++y)
        for (std::int32_t x = 1; x + 1 < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            std::uint8_t v = in[at];
            // A negative offset wraps as unsigned and the sum wraps back: with width 5, at = 12
            // and dy = -1 reads index 7.
            for (const Offset& o : neighbours) v &= in[at + o.dy * width + o.dx];
            out[at] = v;
        }
}

// Inside the input's active box: 1 where the input is set, else its neighbours ORed.
template <std::size_t N>
void Dilate(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out,
            const Offset (&neighbours)[N]) {
    std::memset(out, 0, EyePixels(width, height));
    std::int32_t x0 = 1, x1 = width - 1, y0 = 1, y1 = height - 1;
    // The box reaches at least one pixel past the set interior pixels wherever the interior
    // allows, so everything this pass can grow from them falls inside it.
    GetActiveBox(in, width, height, &x0, &x1, &y0, &y1);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // A non-zero byte becomes 1, but a clear pixel takes the OR of its neighbours' raw
            // bytes, so the result is 0/1 only for a 0/1 input.
            std::uint8_t v = in[at] ? 1 : 0;
            if (!v)
                for (const Offset& o : neighbours) v |= in[at + o.dy * width + o.dx];
            out[at] = v;
        }
}

// Tests the four edge neighbours for exact equality and ignores the diagonals; the pixel must not
// lie on the border.
bool AllNeighbours(const std::uint8_t* src, std::size_t at, std::int32_t width,
                   std::uint8_t value) {
    for (const Offset& o : k4)
        if (src[at + o.dy * width + o.dx] != value) return false;
    return true;
}

// Horizontal three-pixel sums of one row's interior pixels, per channel.
void RowSums(const std::uint8_t* row, std::int32_t width, std::int32_t* sums) {
    // The first and last pixel's sums are left unwritten, and BoxFilter3x3 does not read them.
    for (std::int32_t x = 1; x + 1 < width; ++x)
        for (int c = 0; c < 3; ++c)
            sums[3 * x + c] = row[3 * (x - 1) + c] + row[3 * x + c] + row[3 * (x + 1) + c];
}

}  // namespace

void Erode4(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    Erode(in, width, height, out, k4);
}

void Erode8(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    Erode(in, width, height, out, k8);
}

void Dilate4(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    Dilate(in, width, height, out, k4);
}

void Dilate8(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    Dilate(in, width, height, out, k8);
}

// The four values bound the row search on entry and return a half-open box, x1 and y1 excluded,
// that stays off the border. With width 100 and set columns 10 to 20, x0 becomes 8 and x1 becomes
// 22, so callers visit columns 8 to 21. Close to an edge the bounds stop at 1 and width - 1.
void GetActiveBox(const std::uint8_t* mask, std::int32_t width, std::int32_t height,
                  std::int32_t* x0, std::int32_t* x1, std::int32_t* y0, std::int32_t* y1) {
    auto rowHasOne = [&](std::int32_t y, std::int32_t from, std::int32_t to) {
        const std::uint8_t* row = mask + static_cast<std::size_t>(y) * width;
        return std::any_of(row + from, row + std::max(from, to),
                           [](std::uint8_t v) { return v != 0; });
    };
    std::int32_t top = *y0;
    while (top < *y1 && !rowHasOne(top, *x0, *x1)) ++top;
    std::int32_t bottom = *y1 - 1;
    while (bottom >= top && !rowHasOne(bottom, 0, *x1)) --bottom;
    // The seeds are reversed, so a mask with no set interior pixel yields x0 >= x1 for widths of 5
    // and up, and the callers' loops do nothing.
    std::int32_t minX = width - 1, maxX = 0;
    for (std::int32_t y = top; y <= bottom; ++y)
        for (std::int32_t x = 1; x + 1 < width; ++x)
            if (mask[static_cast<std::size_t>(y) * width + x]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    *x0 = std::max(minX, 3) - 2;
    *x1 = maxX < width - 4 ? maxX + 2 : width - 1;
    *y0 = std::max(top, 3) - 2;
    *y1 = bottom < height - 4 ? bottom + 2 : height - 1;
}

// Alternating the two neighbourhoods grows a rounder shape than either alone: one round turns a
// single pixel into a 5 x 5 block without its corners. Each pair of passes goes through scratch
// and ends in a again. Because erosion sees a clear border, n rounds (n at least 1) also clear
// everything within 2n + 1 pixels of the edge, columns 0 to 2 for n = 1.
void CloseMask(std::uint8_t* a, std::int32_t width, std::int32_t height, std::uint8_t* scratch,
               std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        Dilate4(a, width, height, scratch);
        Dilate8(scratch, width, height, a);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        Erode4(a, width, height, scratch);
        Erode8(scratch, width, height, a);
    }
}

void RemoveIsolatedPixels(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                          std::uint8_t* dst) {
    std::memcpy(dst, src, EyePixels(width, height));
    for (std::int32_t y = 1; y + 1 < height; ++y)
        for (std::int32_t x = 1; x + 1 < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // The test reads src alone, so clearing one pixel cannot change the verdict on the
            // next.
            if (src[at] == 1 && AllNeighbours(src, at, width, 0)) dst[at] = 0;
        }
}

void FillIsolatedHoles(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                       std::uint8_t* dst) {
    std::memcpy(dst, src, EyePixels(width, height));
    std::int32_t x0 = 1, x1 = width - 1, y0 = 1, y1 = height - 1;
    // A hole has set pixels beside it, so it lies within the box and nothing outside needs a
    // visit.
    GetActiveBox(src, width, height, &x0, &x1, &y0, &y1);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            if (src[at] == 0 && AllNeighbours(src, at, width, 1)) dst[at] = 1;
        }
}

// Counts only bytes equal to 1 and returns an inclusive box, unlike GetActiveBox, with its corners
// in a different parameter order. The crop is packed at the start of mask with rows of x1 - x0 + 1
// bytes; what follows it keeps its old contents.
void CropToBox(std::uint8_t* mask, std::int32_t width, std::int32_t height, std::int32_t* x0,
               std::int32_t* y0, std::int32_t* x1, std::int32_t* y1) {
    *x0 = width;
    *y0 = height;
    *x1 = *y1 = 0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (mask[static_cast<std::size_t>(y) * width + x] == 1) {
                *x0 = std::min(*x0, x);
                *y0 = std::min(*y0, y);
                *x1 = std::max(*x1, x);
                *y1 = std::max(*y1, y);
            }
    // Without a 1 the box stays inverted (x0 = width, x1 = 0) and the mask is unchanged.
    if (*x0 > *x1 || *y0 > *y1) return;
    // Every write lands at or before the place it is read from, so the copy runs in place.
    std::uint8_t* out = mask;
    for (std::int32_t y = *y0; y <= *y1; ++y)
        for (std::int32_t x = *x0; x <= *x1; ++x)
            *out++ = mask[static_cast<std::size_t>(y) * width + x] == 1 ? 1 : 0;
}

void PasteFromBox(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                  std::uint8_t* scratch, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                  std::int32_t y1) {
    const std::int32_t cropWidth = x1 - x0 + 1, cropHeight = y1 - y0 + 1;
    // The packed crop occupies the start of the plane that is about to be cleared, so it must be
    // saved first; scratch needs room for the whole crop.
    std::memcpy(scratch, mask, EyePixels(cropWidth, cropHeight));
    std::memset(mask, 0, EyePixels(width, height));
    for (std::int32_t j = 0; j < cropHeight; ++j)
        for (std::int32_t i = 0; i < cropWidth; ++i) {
            const std::int32_t x = x0 + i, y = y0 + j;
            // The box may reach beyond the plane; pixels that fall outside are dropped.
            if (x < 0 || x >= width || y < 0 || y >= height) continue;
            mask[static_cast<std::size_t>(y) * width + x] = scratch[EyePixels(cropWidth, j) + i];
        }
}

// rowSums must hold 9 x width integers, three rows of three channels. The divisor has to keep the
// quotient within a byte: nine samples of 255 add up to 2295, which 9 brings back to 255.
void BoxFilter3x3(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                  std::uint8_t* dst, std::int32_t divisor, std::int32_t* rowSums) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    // The copy supplies the border pixels, which the filter does not compute.
    std::memcpy(dst, src, rowBytes * height);
    if (width < 3 || height < 3) return;
    // Three rolling rows of horizontal sums: row y lives in slot y % 3.
    auto slot = [&](std::int32_t y) { return rowSums + (y % 3) * rowBytes; };
    RowSums(src, width, slot(0));
    RowSums(src + rowBytes, width, slot(1));
    for (std::int32_t y = 1; y + 1 < height; ++y) {
        // Row y + 1 overwrites the sums of row y - 2, which are no longer needed: at y = 2, row 3
        // takes the slot of row 0.
        RowSums(src + rowBytes * (y + 1), width, slot(y + 1));
        const std::int32_t *above = slot(y - 1), *here = slot(y), *below = slot(y + 1);
        std::uint8_t* out = dst + rowBytes * y;
        for (std::size_t i = 3; i + 3 < rowBytes; ++i)
            out[i] = static_cast<std::uint8_t>((above[i] + here[i] + below[i]) / divisor);
    }
}

}  // namespace irisweep
