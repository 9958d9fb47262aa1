// The scaling kernels of the deformation component, on pictures in memory. Each kernel is a
// one-axis plan (which source pixels and weights make each output pixel), applied first along
// the rows into a work buffer and then down the columns; each axis takes its own ratio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace davivarizer {

enum class Kernel { Enlarge, Reduce, Tent, Box };

// The kernel a ratio child/mother asks for: above 1 enlarge, above 0.5 reduce, above 1/3 (the
// float nearest it) tent averaging, else box averaging.
Kernel kernelFor(float ratio);
inline float ratioOf(int32_t child, int32_t mother) {
    return static_cast<float>(static_cast<double>(child) / mother);
}

// Rows of pixels of bpp bytes (3: blue, green, red; 4: and a fourth byte, scaled like them).
struct Plane {
    const uint8_t* top;  // the first pixel of the top row
    ptrdiff_t step;      // bytes from one row to the next one down (negative for bottom-up)
    int32_t width, height;
    int bpp;
    const uint8_t* row(int32_t y) const { return top + y * step; }
};

// Where a result goes, asked for once its size is known.
struct Output {
    virtual ~Output() = default;
    // Rows for a width x height result of bpp bytes a pixel: the top row, and in *step the
    // bytes to the next row down. Null when there is no memory for them.
    virtual uint8_t* rows(int32_t width, int32_t height, int bpp, ptrdiff_t* step) = 0;
};

// A packed top-down picture owned by the kernels (the first stage of a two-stage reduction).
struct Picture : Output {
    std::unique_ptr<uint8_t[]> pixels;
    int32_t width = 0, height = 0;
    int bpp = 3;
    uint8_t* rows(int32_t w, int32_t h, int b, ptrdiff_t* step) override;
    Plane plane() const {
        return {pixels.get(), static_cast<ptrdiff_t>(width) * bpp, width, height, bpp};
    }
};

// One axis of a scaling: child/mother and the kernel (the kernel of the ratio unless a
// two-stage reduction chose it).
struct Axis {
    int32_t child, mother;
    Kernel kernel;
};
inline Axis axisOf(int32_t child, int32_t mother) {
    return {child, mother, kernelFor(ratioOf(child, mother))};
}

// Output length of n source pixels along one axis (0 when the ratio leaves nothing).
int64_t scaledLength(const Axis& axis, int32_t n);

enum class Result { Ok, NoMemory, Empty };

// Scales src by ax along the rows and ay down the columns into out. Box reductions below 1/10
// run in two stages (first to 1/L, L = (mother / child) / 10, then 1/10), as the kernels were
// designed; the work and result buffers are limited to 2 GiB each (NoMemory beyond).
Result scale(const Plane& src, const Axis& ax, const Axis& ay, Output& out);

}  // namespace davivarizer
