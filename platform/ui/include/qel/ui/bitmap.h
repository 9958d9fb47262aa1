// 24-bit bitmaps (the logos of the dialogs) and the clip region made from their key colour.
//
// Reading. A bitmap file is read whole and checked before any pixel is touched; anything but an
// uncompressed 24-bit bitmap with a consistent header is refused (nullopt, and the reason logged
// with the file name): a file shorter than its headers or not starting with "BM", an information
// header smaller than 40 bytes or reaching past the file, a bit count other than 24, a
// compression other than none, a width of 0 or below, a width or height above 32767, a pixel
// offset before the end of the information header or past the end of the file, or rows that do
// not fit between the pixel offset and the end of the file. Every size is computed in 64 bits, so
// no header value can make the reader overflow. A missing file is refused the same way.
//
// Rows. Pixels are (blue, green, red) bytes; each stored row takes stride() bytes (a multiple of
// 4). A positive height in the file means the rows are stored bottom-up, a negative one top-down;
// pixel(x, y) takes care of that, y counting from the top line.
//
// Regions. regionFromBitmap() is the rectangle (0, 0, width, height) minus every pixel whose
// colour is the key colour: the visible part of a logo drawn with its key colour transparent. The
// result lists disjoint rectangles in bands from top to bottom, each band a run of lines with the
// same visible spans, left to right, so two regions compare equal exactly when they cover the same
// pixels. A bitmap of height 0 keeps the whole rectangle, which holds no pixels (no rectangles).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qel/ui/types.h"

namespace qel::ui {

class Bitmap24 {
  public:
    // Reads and checks a file (see above).
    static std::optional<Bitmap24> load(const std::filesystem::path& path);
    // Checks and takes the bytes of a whole file; source names it in the log line.
    static std::optional<Bitmap24> fromFileBytes(std::vector<uint8_t> bytes,
                                                 std::string_view source);

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t stride() const { return m_stride; }
    bool topDown() const { return m_topDown; }
    // The colour at (x, y), y from the top line; x and y must lie inside the bitmap.
    Color pixel(int x, int y) const;

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_pixelOffset = 0;
    size_t m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_topDown = false;
};

// A set of pixels as disjoint rectangles (see above).
struct Region {
    std::vector<Rect> rects;
    bool contains(int x, int y) const;
    Region moved(int dx, int dy) const;
    bool operator==(const Region&) const = default;
};

Region regionFromBitmap(const Bitmap24& bitmap, Color key);

}  // namespace qel::ui
