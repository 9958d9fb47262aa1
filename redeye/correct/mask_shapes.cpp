/*
 * Measures and outlines regions in binary masks, and orders key and value pairs. The centroid and
 * the sort stand alone, while the outline trace is built from small helpers that share one Tracer
 * over the caller's mask and outline buffers. A trace picks a start pixel, then repeatedly
 * searches clockwise for the next region pixel and marks it, until it is back at the start with
 * nothing new below. Progress is kept in the mask itself, where visited pixels turn from 1 to 255.
 */
#include <cstddef>
#include <utility>

#include "correct/mask_toolkit.h"
#include "correct/rounding.h"

namespace irisweep {
namespace {

// Directions of the outline trace: 0 right, then clockwise on the screen.
struct Step {
    int dx, dy;
};
constexpr Step kDirection[8] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
// The direction the next search starts from, by the direction of the move just made.
constexpr int kNextState[8] = {5, 6, 0, 0, 2, 2, 4, 4};

constexpr std::uint8_t kTraced = 255;

struct Tracer {
    std::uint8_t* mask;
    std::int32_t width, height;
    std::uint8_t* outline;

    bool Inside(std::int32_t x, std::int32_t y) const {
        return x >= 0 && x < width && y >= 0 && y < height;
    }
    std::size_t At(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * width + x;
    }
    // Outside the mask reads as 0.
    std::uint8_t Value(std::int32_t x, std::int32_t y) const {
        return Inside(x, y) ? mask[At(x, y)] : 0;
    }
    // Does no bounds check, so callers pass only coordinates already tested as inside.
    void Mark(std::int32_t x, std::int32_t y, bool onOutline) {
        mask[At(x, y)] = kTraced;
        if (onOutline) outline[At(x, y)] = 1;
    }
};

// Going column by column yields the topmost 1 of the leftmost column that has one, so neither the
// pixel above nor those to the left are 1.
bool FindStart(const Tracer& t, std::int32_t* sx, std::int32_t* sy) {
    for (std::int32_t x = 0; x < t.width; ++x)
        for (std::int32_t y = 0; y < t.height; ++y)
            if (t.Value(x, y) == 1) {
                *sx = x;
                *sy = y;
                return true;
            }
    return false;
}

bool HasForegroundNeighbour(const Tracer& t, std::int32_t x, std::int32_t y) {
    for (const Step& d : kDirection)
        if (t.Value(x + d.dx, y + d.dy) == 1) return true;
    return false;
}

// Back at the start: continues below it when the region goes on there, else stops (false).
bool CloseAtStart(Tracer& t, std::int32_t* sx, std::int32_t* sy) {
    const std::uint8_t dl = t.Value(*sx - 1, *sy + 1), d = t.Value(*sx, *sy + 1),
                       dr = t.Value(*sx + 1, *sy + 1);
    if (dl == kTraced || d == kTraced || dr == kTraced || (dl == 0 && d == 0 && dr == 0))
        return false;
    int dx = 2;  // no move
    if (dl == 1)
        dx = -1;
    else if (dl == 0 && d == 1)
        dx = 0;
    else if (dl == 0 && d == 0 && dr == 1)
        dx = 1;
    // Example: start (2,2) with neighbours (3,1) and (2,3). The trace goes up to (3,1), returns,
    // finds (2,3) still 1 and makes it the new start; its outline byte is set only when the trace
    // comes back to it.
    if (dx != 2) {
        *sx += dx;
        *sy += 1;
        t.Mark(*sx, *sy, false);
    }
    return true;
}

}  // namespace

// Only bytes equal to 1 count, so a 0/255 plane adds nothing. The caller zeroes acc first;
// afterwards it holds means, not sums, and cannot accumulate another plane.
void GetPlaneCentroid(const EyePlane* plane, std::int32_t acc[3]) {
    for (std::int32_t y = 0; y < plane->height; ++y)
        for (std::int32_t x = 0; x < plane->width; ++x)
            if (plane->data[static_cast<std::size_t>(y) * plane->width + x] == 1) {
                acc[0] += x;
                acc[1] += y;
                acc[2] += 1;
            }
    if (acc[2] == 0) return;
    acc[0] = RoundedInt(double(acc[0]) / acc[2]);
    acc[1] = RoundedInt(double(acc[1]) / acc[2]);
}

void SortDistancePairs(std::int32_t pairs[][2], std::int32_t n) {
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        std::int32_t smallest = i;
        for (std::int32_t j = i + 1; j < n; ++j)
            if (pairs[j][0] <= pairs[smallest][0]) smallest = j;
        std::swap(pairs[i][0], pairs[smallest][0]);
        std::swap(pairs[i][1], pairs[smallest][1]);
    }
}

void TraceOuterContour(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                       std::uint8_t* outline) {
    Tracer t{mask, width, height, outline};
    std::int32_t sx = 0, sy = 0;
    // A lone pixel leaves here before any marking: it stays 1 and gets no outline.
    if (!FindStart(t, &sx, &sy) || !HasForegroundNeighbour(t, sx, sy)) return;
    t.Mark(sx, sy, true);
    std::int32_t x = sx, y = sy;
    int state = 6;
    // A trace enters each pixel from at most eight sides; past that it could only circle (a
    // start whose lower neighbours hold other values than 0 and 1).
    for (std::size_t moves = 0; moves < 8 * static_cast<std::size_t>(width) * height; ++moves) {
        int moved = -1;
        for (int i = 0; i < 8 && moved < 0; ++i) {
            const int d = (state + i) % 8;
            const std::int32_t nx = x + kDirection[d].dx, ny = y + kDirection[d].dy;
            // One probe beyond the buffer ends the whole trace; the outline keeps what was marked
            // so far.
            if (!t.Inside(nx, ny)) return;
            const std::uint8_t v = mask[t.At(nx, ny)];
            // Traced pixels are accepted too, because a line one pixel wide can only be left by
            // walking back over it.
            if (v == 1 || v == kTraced) moved = d;
        }
        if (moved < 0) return;
        x += kDirection[moved].dx;
        y += kDirection[moved].dy;
        t.Mark(x, y, true);
        // After a move right (0), for example, the search resumes at up-left (5), the next
        // neighbour clockwise from the pixel just left.
        state = kNextState[moved];
        if (x == sx && y == sy) {
            if (!CloseAtStart(t, &sx, &sy)) return;
            x = sx;
            y = sy;
            state = 0;
        }
    }
}

}  // namespace irisweep
