// Small fixtures of the film numerics' tests: a "NegaRefParam.dat" block with neutral defaults
// that each test changes field by field, and synthetic frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "setuprecords/setup_records.h"

namespace qoro::test {

// A record of the caller, cleared byte for byte as the controllers clear theirs.
template <typename T>
std::unique_ptr<T> Cleared() {
    auto record = std::make_unique<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

class NegaRef {
  public:
    // K 1000, percentiles 1 and 99, P 1000, no grid margins, S 1066, V 1066; identity default
    // FilmEnd table, contrast gains 1000, gray-axis weights 1; colour thresholds so high that no
    // pixel is coloured; similarity factor 1.0 at index 0, 0 beyond.
    NegaRef() : m_bytes(kNegaRefParamBytes, 0) {
        Set16(kNegaRangeK, 1000);
        Set16(kNegaLowPercent, 1);
        Set16(kNegaHighPercent, 99);
        Set16(kNegaAimLevel, 1066);
        Set16(kNegaNormDivisor, 1000);
        Set16(kNegaStartLevel, 1066);
        for (int i = 0; i < 4096; ++i) Set16(kNegaDefaultFilmEnd, i, static_cast<std::int16_t>(i));
        for (int i = 0; i < 256; ++i) Set16(kNegaContrastGains, i, 1000);
        for (int i = 0; i < 1024; ++i) Set16(kNegaGrayAxisWeights, i, 1);
        for (int i = 0; i < 300; ++i) {
            Set16(kNegaChromaThresholds, i, 30000);
            Set16(kNegaDistanceThresholds, i, 0);
        }
        for (int i = 0; i < 1024; ++i) Set32(kNegaSeedThresholds, i, 2000000000);
        SetDouble(kNegaSimilarityFactors, 0, 1.0);
    }
    void Set16(std::size_t offset, std::int16_t v) { std::memcpy(&m_bytes[offset], &v, 2); }
    void Set16(std::size_t offset, int index, std::int16_t v) { Set16(offset + 2 * index, v); }
    void Set32(std::size_t offset, int index, std::int32_t v) {
        std::memcpy(&m_bytes[offset + 4 * index], &v, 4);
    }
    void SetDouble(std::size_t offset, int index, double v) {
        std::memcpy(&m_bytes[offset + 8 * index], &v, 8);
    }
    const std::uint8_t* data() const { return m_bytes.data(); }

  private:
    std::vector<std::uint8_t> m_bytes;
};

// A frame whose analysis window is the whole frame (unless a test moves it).
struct TestFrame {
    TestFrame(int width, int height, std::uint16_t r, std::uint16_t g, std::uint16_t b)
        : pixels(static_cast<std::size_t>(width) * height * 3) {
        for (std::size_t p = 0; p < pixels.size(); p += 3) {
            pixels[p] = r;
            pixels[p + 1] = g;
            pixels[p + 2] = b;
        }
        image = FilmFrameImage{nullptr,
                               static_cast<std::int16_t>(width),
                               static_cast<std::int16_t>(height),
                               static_cast<std::int16_t>(width),
                               static_cast<std::int16_t>(height),
                               static_cast<std::int16_t>(width / 2),
                               static_cast<std::int16_t>(height / 2),
                               0,
                               0,
                               100};
        image.pixels = pixels.data();
    }
    void Set(int x, int y, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        std::uint16_t* p = &pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    std::vector<std::uint16_t> pixels;
    FilmFrameImage image;
};

}  // namespace qoro::test
