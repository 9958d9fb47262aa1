// The data files and image walk shared by the lookup-table library's 1D and 3D conversions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "pressgate/lut3d.h"

namespace pressgate::lutdata {

// Lines of a data file: each ends at a line feed, trailing carriage returns and line feeds are
// dropped. A line longer than 259 characters makes the file unreadable.
class LineReader {
  public:
    LineReader(const char* data, size_t size) : m_p(data), m_end(data + size) {}
    // false at the end of the text or on an over-long line
    bool next(std::string_view* line) {
        if (m_p >= m_end) return false;
        const char* nl =
            static_cast<const char*>(std::memchr(m_p, '\n', static_cast<size_t>(m_end - m_p)));
        const char* stop = nl ? nl : m_end;
        std::string_view s(m_p, static_cast<size_t>(stop - m_p));
        m_p = nl ? nl + 1 : m_end;
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
        if (s.size() > 259) return false;
        *line = s;
        return true;
    }
    // The rest of the current line without its line feed, as it stands.
    std::string_view restOfLine() {
        const char* nl =
            static_cast<const char*>(std::memchr(m_p, '\n', static_cast<size_t>(m_end - m_p)));
        const char* stop = nl ? nl : m_end;
        std::string_view s(m_p, static_cast<size_t>(stop - m_p));
        m_p = nl ? nl + 1 : m_end;
        return s;
    }

  private:
    const char* m_p;
    const char* m_end;
};

// A whole number from its leading sign and digits (0 when there are none), kept as a byte.
uint8_t fieldByte(std::string_view f);
// The first n comma-separated fields; false when there are fewer or one of them is empty.
bool splitFields(std::string_view line, std::string_view* fields, int n);
// The most a data file may hold (read whole with qel::readWholeFile): no data file of ours comes
// near 256 MiB.
inline constexpr uint64_t kMaxDataFileBytes = uint64_t{1} << 28;

struct Geometry {
    size_t stride;
    int r, g, b;  // byte offsets of the channels in a pixel
};
inline Geometry geometry(int width, PixelLayout layout) {
    const size_t row = static_cast<size_t>(width) * 3;
    if (layout == PixelLayout::Dib) return {(row + 3) & ~size_t{3}, 2, 1, 0};
    return {row, 0, 1, 2};
}

inline bool isWhite(const uint8_t* p) {
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// Runs op on every pixel of the box around the non-white pixels (the whole image when every
// pixel is white).
template <class Op>
void forBox(uint8_t* pixels, int width, int height, PixelLayout layout, Op op) {
    if (!pixels || width <= 0 || height <= 0) return;
    const Geometry geo = geometry(width, layout);
    int top = -1, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + geo.stride * static_cast<size_t>(y);
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
            if (!isWhite(row + 3 * x)) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0) top = 0, bottom = height - 1, left = 0, right = width - 1;
    for (int y = top; y <= bottom; ++y) {
        uint8_t* row = pixels + geo.stride * static_cast<size_t>(y);
        for (int x = left; x <= right; ++x) {
            uint8_t* p = row + 3 * x;
            op(p[geo.r], p[geo.g], p[geo.b]);
        }
    }
}

}  // namespace pressgate::lutdata
