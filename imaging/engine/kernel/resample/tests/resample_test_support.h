// Pictures and resizer handles for the resampler's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/resample/resizer.h"

namespace irisweep {

struct TypeFields {
    std::uint16_t channels, bits, alignment;
    std::uint32_t layout, sequence, rowOrder;
};

// The return code is dropped. For a refused word the fields not reached stay 0 from the empty
// braces, so a line length computed from them may be 0.
inline TypeFields FieldsOf(QoroImageType type) {
    TypeFields f{};
    SplitImageType(type, &f.channels, &f.bits, &f.layout, &f.sequence, &f.alignment, &f.rowOrder);
    return f;
}

inline std::uint32_t LineOf(std::uint32_t width, QoroImageType type) {
    const TypeFields f = FieldsOf(type);
    return CalcLineBytes(width, f.channels, f.bits, f.alignment);
}

// A picture of `type` with its lines padded as the type says.
struct Picture {
    QoroImageType type;
    // `line` has to be declared before `bytes`: members are initialised in declaration order, and
    // the buffer size is computed from `line`.
    std::uint32_t width, height, line;
    std::vector<std::uint8_t> bytes;

    // The product is formed in size_t so a large picture does not wrap at 32 bits. Padding starts
    // as zero, which lets tests compare whole buffers.
    Picture(std::uint32_t w, std::uint32_t h, QoroImageType t)
        : type(t), width(w), height(h), line(LineOf(w, t)), bytes(std::size_t{line} * h, 0) {}

    std::uint16_t channels() const { return FieldsOf(type).channels; }
    // Every depth above 8 is handled as two bytes per sample, so pictures here must stay at 16
    // bits or less.
    bool wide() const { return FieldsOf(type).bits > 8; }

    // Rows are counted in memory order, whatever the row order flag says. For RGB five pixels wide
    // with 16-byte lines, (2, 1, 1) lies at 16 + 2 x 3 + 1 = 23.
    std::uint32_t at(std::uint32_t x, std::uint32_t y, std::uint16_t c = 0) const {
        const std::size_t offset =
            std::size_t{y} * line + (std::size_t{x} * channels() + c) * (wide() ? 2 : 1);
        if (!wide()) return bytes[offset];
        std::uint16_t word;
        // memcpy reads the word in host byte order without needing an aligned address.
        std::memcpy(&word, &bytes[offset], 2);
        return word;
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint16_t c, std::uint32_t v) {
        const std::size_t offset =
            std::size_t{y} * line + (std::size_t{x} * channels() + c) * (wide() ? 2 : 1);
        if (!wide()) {
            // Values are cut to the sample size, not clamped: 256 would be stored as 0.
            bytes[offset] = static_cast<std::uint8_t>(v);
        } else {
            const auto word = static_cast<std::uint16_t>(v);
            std::memcpy(&bytes[offset], &word, 2);
        }
    }
    template <typename F>
    void fill(F value) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (std::uint16_t c = 0; c < channels(); ++c) set(x, y, c, value(x, y, c));
    }
    // The samples of every line without the padding.
    std::vector<std::uint32_t> samples() const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (std::uint16_t c = 0; c < channels(); ++c) out.push_back(at(x, y, c));
        return out;
    }
};

// Deterministic noise on top of a ramp, within `maxValue`.
inline std::uint32_t Textured(std::uint32_t x, std::uint32_t y, std::uint16_t c,
                              std::uint32_t maxValue) {
    // The unsigned products wrap by design. `maxValue` must be below UINT32_MAX, or the divisor
    // two lines down becomes 0.
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1u) * 83492791u;
    h ^= h >> 13;
    return ((x * 7 + y * 3 + c * 50) + (h & 63)) % (maxValue + 1);
}

struct ResizerDeleter {
    // DeleteResizer clears the pointer it is given, which here is the local parameter.
    void operator()(ResizerContext* ctx) const { DeleteResizer(&ctx); }
};
using Resizer = std::unique_ptr<ResizerContext, ResizerDeleter>;

// Gives an empty handle when creation is refused, so a test that goes on with get() passes a null
// context.
inline Resizer MakeResizer(QoroImageType type, std::int32_t kind, std::int32_t outWidth,
                           double rowFactor = 1.0) {
    const ResizerParams params{kind, outWidth, rowFactor};
    ResizerContext* ctx = nullptr;
    if (CreateResizer(type, &params, &ctx) != 0) return nullptr;
    return Resizer(ctx);
}

}  // namespace irisweep
