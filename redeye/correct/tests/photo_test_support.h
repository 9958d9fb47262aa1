// Synthetic photographs for the planner and applier tests: a face-coloured picture with red or
// gold pupils drawn in, held interleaved (red or blue first) or as three planes, and a log
// callback that keeps every line.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/eye_records.h"
#include "correct/work_image.h"

namespace irisweep::test {

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour kSkinColour = {205, 160, 135};
constexpr Colour kRedPupil = {215, 35, 45};
constexpr Colour kGoldPupil = {252, 248, 241};  // every channel above 239
constexpr Colour kIris = {90, 70, 60};

struct Photo {
    std::int32_t width, height, planar, blueFirst;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* planes[3] = {};

    Photo(std::int32_t w, std::int32_t h, Colour fill = kSkinColour, std::int32_t planarFlag = 0,
          std::int32_t blueFirstFlag = 0)
        : width(w),
          height(h),
          planar(planarFlag),
          blueFirst(blueFirstFlag),
          bytes(3 * static_cast<std::size_t>(w) * h) {
        for (int c = 0; c < 3; ++c) planes[c] = bytes.data() + c * Pixels();
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) Set(x, y, fill);
    }
    Photo(const Photo& other)
        : width(other.width),
          height(other.height),
          planar(other.planar),
          blueFirst(other.blueFirst),
          bytes(other.bytes) {
        for (int c = 0; c < 3; ++c) planes[c] = bytes.data() + c * Pixels();
    }
    Photo& operator=(const Photo&) = delete;

    std::size_t Pixels() const { return static_cast<std::size_t>(width) * height; }
    std::size_t At(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * width + x;
    }
    // Byte of channel c (0 R, 1 G, 2 B) of a pixel, whatever the layout.
    std::uint8_t& Channel(std::int32_t x, std::int32_t y, int c) {
        const int slot = blueFirst ? 2 - c : c;
        return planar ? planes[slot][At(x, y)] : bytes[3 * At(x, y) + slot];
    }
    void Set(std::int32_t x, std::int32_t y, Colour rgb) {
        for (int c = 0; c < 3; ++c) Channel(x, y, c) = rgb[c];
    }
    Colour Get(std::int32_t x, std::int32_t y) {
        return {Channel(x, y, 0), Channel(x, y, 1), Channel(x, y, 2)};
    }
    void Disc(std::int32_t cx, std::int32_t cy, std::int32_t r2, Colour rgb) {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2) Set(x, y, rgb);
    }
    // An eye: iris ring, pupil and a small catch light up and left of the centre. A red pupil
    // is mottled (every other pixel 80 levels less red), as a real one is: an evenly red
    // pupil counts as a gold eye.
    void Eye(std::int32_t cx, std::int32_t cy, Colour pupil, std::int32_t r = 7) {
        Disc(cx, cy, (r + 4) * (r + 4), kIris);
        Disc(cx, cy, r * r, pupil);
        if (pupil == kRedPupil)
            for (std::int32_t y = cy - r; y <= cy + r; ++y)
                for (std::int32_t x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && (x + y) % 2)
                        Channel(x, y, 0) = static_cast<std::uint8_t>(pupil[0] - 80);
        Disc(cx - 2, cy - 2, 1, {252, 252, 252});
    }
    CorrectImageInfo Info() {
        return {planar ? static_cast<void*>(planes) : bytes.data(),
                width,
                height,
                width,
                planar,
                blueFirst};
    }
};

// A log callback context keeping every line.
struct LogLines {
    std::vector<std::string> lines;
    std::vector<std::int32_t> lengths;
    static void Keep(const char* text, std::int32_t length, void* self) {
        auto* log = static_cast<LogLines*>(self);
        log->lines.emplace_back(text);
        log->lengths.push_back(length);
    }
};

// Frees the four planes of every record.
inline void FreeRecords(EyeEditRecord* records, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        FreeEyePlane(&records[i].mask);
        FreeEyePlane(&records[i].sourceMask);
        FreeEyePlane(&records[i].brightPlane);
        FreeEyePlane(&records[i].redPlane);
    }
}

// Runs run() (which cleans up after itself and returns its result) once to count its
// allocations, then once with each of them failing in turn; check(result, failAt) judges every
// failed run. Returns the number of allocations; leaks show as a mismatch of live blocks.
template <typename Run, typename Check>
long FailEachAllocation(Run run, Check check) {
    const long before = EyeAllocationCount();
    if (run() != 0) return -1;
    const long total = EyeAllocationCount() - before;
    for (long failAt = 1; failAt <= total; ++failAt) {
        const long live = EyeLiveAllocations();
        EyeFailAllocationAfter(static_cast<int>(failAt));
        const std::int32_t result = run();
        EyeFailAllocationAfter(0);
        check(result, failAt);
        if (EyeLiveAllocations() != live) return -failAt;
    }
    return total;
}

}  // namespace irisweep::test
