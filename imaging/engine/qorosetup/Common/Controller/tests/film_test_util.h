// Fixtures of the film face and tone tests: a zeroed "NegaRefParam.dat" image with int16
// writers, and a small work image of one colour.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Controller/setup_film_param.h"
#include "setuprecords/film_records.h"
#include "setuprecords/setup_image.h"

namespace qoro::test {

struct FilmParam {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kNegaRefParamBytes, 0);
    void Set16(std::size_t offset, std::int16_t v) {
        bytes[offset] = static_cast<std::uint8_t>(v);
        bytes[offset + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
    // n int16 values of one table from byte offset, entries [from, to).
    void Fill16(std::size_t table, int from, int to, std::int16_t v) {
        for (int i = from; i < to; ++i) Set16(table + 2 * static_cast<std::size_t>(i), v);
    }
    const std::uint8_t* data() const { return bytes.data(); }
};

struct WorkImage {
    std::vector<std::uint16_t> pixels;
    ImageRgb16 image{};
    WorkImage(int width, int height, std::uint16_t r, std::uint16_t g, std::uint16_t b)
        : pixels(static_cast<std::size_t>(width) * height * 3) {
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
        image = ImageRgb16{pixels.data(), static_cast<std::int16_t>(width),
                           static_cast<std::int16_t>(height)};
    }
    std::uint16_t* At(int x, int y) {
        return pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    }
};

inline std::unique_ptr<FilmToneResult> Features() {
    return std::make_unique<FilmToneResult>();
}

}  // namespace qoro::test
