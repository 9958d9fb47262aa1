// Small masks for the toolkit and extraction tests, drawn as rows of text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace irisweep::test {

struct Mask {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> data;

    std::uint8_t* get() { return data.data(); }
    std::uint8_t& at(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
};

// '.' is 0, '#' is 1, a digit or letter is its value (0-9, then a = 10 ...).
inline Mask Draw(const std::vector<std::string>& rows) {
    Mask m;
    m.height = static_cast<std::int32_t>(rows.size());
    m.width = static_cast<std::int32_t>(rows.front().size());
    for (const auto& r : rows)
        for (char c : r)
            m.data.push_back(c == '.'   ? 0
                             : c == '#' ? 1
                             : c <= '9' ? static_cast<std::uint8_t>(c - '0')
                                        : static_cast<std::uint8_t>(c - 'a' + 10));
    return m;
}

// The mask drawn back: '.' for 0, '#' for 1, digits and letters as Draw reads them, '*' above.
inline std::vector<std::string> Picture(const std::uint8_t* data, int width, int height) {
    std::vector<std::string> rows(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = data[y * width + x];
            rows[y] += v == 0   ? '.'
                       : v == 1 ? '#'
                       : v < 10 ? char('0' + v)
                       : v < 36 ? char('a' + v - 10)
                                : '*';
        }
    return rows;
}

// A label image drawn back: '.' for 0, every other value as a digit or letter (1 is '1').
inline std::vector<std::string> Labels(const std::uint8_t* data, int width, int height) {
    std::vector<std::string> rows = Picture(data, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (data[y * width + x] == 1) rows[y][x] = '1';
    return rows;
}

inline std::vector<std::string> Labels(Mask& m) {
    return Labels(m.get(), m.width, m.height);
}

inline std::vector<std::string> Picture(Mask& m) {
    return Picture(m.get(), m.width, m.height);
}

// A filled rectangle of value in a width x height mask of 0.
inline void Fill(Mask& m, int x0, int y0, int w, int h, std::uint8_t value = 1) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) m.at(x, y) = value;
}

inline Mask Blank(int width, int height) {
    Mask m;
    m.width = width;
    m.height = height;
    m.data.assign(static_cast<std::size_t>(width) * height, 0);
    return m;
}

}  // namespace irisweep::test
