/*
 * Takes the largest or smallest byte of a square window around each pixel of a mask, repeating the
 * border pixels outside it. The square is split into two one-dimensional passes through
 * RunExtreme1D. Each pass writes its result transposed, so the second runs along the other axis
 * and restores the layout.
 */
#include "face/mask_filters.h"

#include <algorithm>

#include "kernel/ops/kernel_memory.h"

namespace qoro {

namespace {

// Pick(a, b) answers the kept one of two bytes (the larger for the maximum).
template <typename Pick>
std::uint8_t WindowExtreme(const std::uint8_t* q, int n, int from, int to, Pick pick) {
    std::uint8_t e = q[std::clamp(from, 0, n - 1)];
    for (int k = from + 1; k <= to; ++k) e = pick(e, q[std::clamp(k, 0, n - 1)]);
    return e;
}

template <typename Pick>
void RunExtreme1D(const std::uint8_t* source, std::uint8_t* destination, int n, int m, int r,
                  Pick pick) {
    // A negative radius counts as 0, which leaves a plain transposed copy.
    r = std::max(r, 0);
    for (int i = 0; i < m; ++i) {
        const std::uint8_t* q = source + static_cast<std::ptrdiff_t>(i) * n;
        auto put = [&](int j, std::uint8_t v) {
            destination[i + static_cast<std::ptrdiff_t>(m) * j] = v;
        };
        const int head = std::min(r, n);
        for (int j = 0; j < head; ++j) put(j, WindowExtreme(q, n, j - r, j + r, pick));
        // Holds when a whole window fits into the run, n >= 2 * r + 1. With n = 7 and r = 2 the
        // sliding part covers 2..4; in shorter runs the two edge loops cover everything.
        if (n - r >= r + 1) {
            std::uint8_t running = WindowExtreme(q, n, 0, 2 * r, pick);
            put(r, running);
            for (int l = r + 1; l <= n - r - 1; ++l) {
                // If the byte leaving the window equals the extreme, it may have been the only
                // one, so the window is scanned again; otherwise the extreme is still inside.
                if (running == q[l - r - 1])
                    running = WindowExtreme(q, n, l - r, l + r, pick);
                else
                    running = pick(running, q[l + r]);
                put(l, running);
            }
        }
        for (int j = std::max(n - r, head); j < n; ++j)
            put(j, WindowExtreme(q, n, j - r, j + r, pick));
    }
}

template <typename Pick>
bool SquareExtreme(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
                   int r, Pick pick) {
    if (width <= 0 || height <= 0) return true;
    auto* work = static_cast<std::uint8_t*>(KernelAllocArray(width, height));
    if (!work) return false;
    // The source is read completely before the destination is written.
    RunExtreme1D(source, work, width, height, r, pick);
    RunExtreme1D(work, destination, height, width, r, pick);
    KernelFree(work);
    return true;
}

constexpr auto kMax = [](std::uint8_t a, std::uint8_t b) { return std::max(a, b); };
constexpr auto kMin = [](std::uint8_t a, std::uint8_t b) { return std::min(a, b); };

}  // namespace

// The result is transposed: m bytes per row, n rows.
void MaskRunMax1D(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n,
                  std::int32_t m, std::int32_t radius) {
    RunExtreme1D(source, destination, n, m, radius, kMax);
}

void MaskRunMin1D(const std::uint8_t* source, std::uint8_t* destination, std::int32_t n,
                  std::int32_t m, std::int32_t radius) {
    RunExtreme1D(source, destination, n, m, radius, kMin);
}

bool MaskDilateSquare(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                      std::int32_t height, std::int32_t radius) {
    return SquareExtreme(source, destination, width, height, radius, kMax);
}

bool MaskErodeSquare(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                     std::int32_t height, std::int32_t radius) {
    return SquareExtreme(source, destination, width, height, radius, kMin);
}

}  // namespace qoro
