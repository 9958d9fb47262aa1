// Test images for the kernel: a buffer laid out as a type word says, with sample access by
// picture or memory coordinates.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/loops/image_type.h"

struct TestImage {
    int width = 0;
    int height = 0;
    QoroImageType type = 0;
    ImageTypeInfo info;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    TestImage() = default;
    TestImage(int w, int h, QoroImageType t, std::uint8_t fill = 0) : width(w), height(h), type(t) {
        DecodeImageType(t, &info);
        stride = CalcRowBytes(w, info.channels, info.bits, info.alignBytes);
        bytes.assign(static_cast<std::size_t>(stride) * h, fill);
    }
    int sampleBytes() const { return BytesPerSample(info.bits); }
    int maxValue() const { return info.bits == 8 ? 255 : (1 << info.bits) - 1; }
    std::size_t offset(int x, int memRow, int k) const {
        return static_cast<std::size_t>(memRow) * stride +
               (static_cast<std::size_t>(x) * info.channels + k) * sampleBytes();
    }
    // Memory row of picture row y.
    int memRow(int y) const { return info.bottomUp() ? height - 1 - y : y; }
    int at(int x, int memRow, int k) const {
        std::size_t o = offset(x, memRow, k);
        if (sampleBytes() == 1) return bytes[o];
        std::uint16_t v;
        std::memcpy(&v, &bytes[o], 2);
        return v;
    }
    void set(int x, int memRow, int k, int v) {
        std::size_t o = offset(x, memRow, k);
        if (sampleBytes() == 1) {
            bytes[o] = static_cast<std::uint8_t>(v);
        } else {
            std::uint16_t s = static_cast<std::uint16_t>(v);
            std::memcpy(&bytes[o], &s, 2);
        }
    }
    int pic(int x, int y, int k) const { return at(x, memRow(y), k); }
    void setPic(int x, int y, int k, int v) { set(x, memRow(y), k, v); }
    void* data() { return bytes.data(); }
    const void* data() const { return bytes.data(); }
    int usedRowBytes() const { return width * info.channels * sampleBytes(); }
};

// Random samples within the depth; padding bytes random too, so copies that must not keep them
// show it.
inline TestImage RandomImage(int w, int h, QoroImageType type, std::uint32_t seed) {
    TestImage img(w, h, type);
    std::mt19937 rng(seed);
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng());
    std::uniform_int_distribution<int> value(0, img.maxValue());
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < img.info.channels; ++k) img.set(x, r, k, value(rng));
    return img;
}

// The same picture with the other row order.
inline TestImage FlipRowOrder(const TestImage& src) {
    TestImage out(src.width, src.height, src.type ^ kRowOrderBottomUp);
    for (int r = 0; r < src.height; ++r)
        std::memcpy(&out.bytes[static_cast<std::size_t>(src.height - 1 - r) * src.stride],
                    &src.bytes[static_cast<std::size_t>(r) * src.stride], src.stride);
    return out;
}

// Type words: depth code, channel code and layout, row alignment code, row order.
inline QoroImageType MakeType(int bits, int channels, int alignCode = 0, bool bottomUp = false) {
    QoroImageType depth = bits == 32 ? 9 : static_cast<QoroImageType>(bits - 8);
    QoroImageType layout = channels == 1   ? 0
                           : channels == 3 ? kLayoutRgb
                           : channels == 4 ? kLayoutFourFirst
                                           : 0;
    return depth | static_cast<QoroImageType>(channels - 1) << 4 | layout |
           static_cast<QoroImageType>(alignCode) << 20 | (bottomUp ? kRowOrderBottomUp : 0);
}

// Every sample of two images, padding left out.
inline bool SamePixels(const TestImage& a, const TestImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int r = 0; r < a.height; ++r)
        if (std::memcmp(&a.bytes[static_cast<std::size_t>(r) * a.stride],
                        &b.bytes[static_cast<std::size_t>(r) * b.stride], a.usedRowBytes()))
            return false;
    return true;
}
