// Test helpers: images in global memory and data files.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel/base/global_memory.h"

namespace lut_test {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A 24-bit bottom-up bitmap in global memory, every pixel the given colour (blue, green, red
// bytes); extra bytes of block beyond the pixels, or fewer with a negative value.
class Image {
  public:
    Image(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint16_t bits = 24,
          long extra = 0)
        : m_width(width), m_stride((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) {
        const size_t pixels = m_stride * static_cast<size_t>(height < 0 ? -height : height);
        m_handle = GlobalAlloc(GHND, static_cast<size_t>(static_cast<long>(40 + pixels) + extra));
        auto* h = static_cast<uint8_t*>(GlobalLock(m_handle));
        const int32_t size = 40, w = width, ht = height;
        const uint16_t planes = 1;
        std::memcpy(h, &size, 4);
        std::memcpy(h + 4, &w, 4);
        std::memcpy(h + 8, &ht, 4);
        std::memcpy(h + 12, &planes, 2);
        std::memcpy(h + 14, &bits, 2);
        const size_t have = GlobalSize(m_handle) - 40;
        for (size_t y = 0; y * m_stride < have && y < pixels / (m_stride ? m_stride : 1); ++y)
            for (int x = 0; x < width && y * m_stride + 3 * x + 2 < have; ++x) {
                uint8_t* p = h + 40 + y * m_stride + 3 * x;
                p[0] = b, p[1] = g, p[2] = r;
            }
        GlobalUnlock(m_handle);
    }
    ~Image() { GlobalFree(m_handle); }
    HGLOBAL handle() const { return m_handle; }
    // (r, g, b) of a pixel at row y of memory order
    std::vector<int> at(int x, int y) const {
        auto* h = static_cast<uint8_t*>(GlobalLock(m_handle));
        const uint8_t* p = h + 40 + m_stride * static_cast<size_t>(y) + 3 * x;
        std::vector<int> v{p[2], p[1], p[0]};
        GlobalUnlock(m_handle);
        return v;
    }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        auto* h = static_cast<uint8_t*>(GlobalLock(m_handle));
        uint8_t* p = h + 40 + m_stride * static_cast<size_t>(y) + 3 * x;
        p[0] = b, p[1] = g, p[2] = r;
        GlobalUnlock(m_handle);
    }
    std::string bytes() const {
        auto* h = static_cast<const char*>(GlobalLock(m_handle));
        std::string s(h, GlobalSize(m_handle));
        GlobalUnlock(m_handle);
        return s;
    }

  private:
    HGLOBAL m_handle;
    int m_width;
    size_t m_stride;
};

// A 3D data file whose every stored grid point holds the input it stands for; the records of
// grid index 1 hold dropValue (they are not stored), or only their grid fields when it is
// negative.
inline std::string identity3d(const char* firstLine = "3D,identity\n", int records = 35937,
                              int dropValue = 99) {
    auto value = [](int q) { return q == 0 ? 0 : 8 * (q - 1) + 7; };
    std::string s = firstLine;
    int n = 0;
    for (int r = 0; r <= 32; ++r)
        for (int g = 0; g <= 32; ++g)
            for (int b = 0; b <= 32; ++b) {
                if (n++ >= records) return s;
                const bool drop = r == 1 || g == 1 || b == 1;
                char line[64];
                if (drop && dropValue < 0) {  // grid fields only
                    std::snprintf(line, sizeof line, "%d,%d,%d\n", r, g, b);
                    s += line;
                    continue;
                }
                std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d\n", r, g, b,
                              drop ? dropValue : value(r), drop ? dropValue : value(g),
                              drop ? dropValue : value(b));
                s += line;
            }
    return s;
}

}  // namespace lut_test
