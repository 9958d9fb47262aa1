/*
 * Pins the layout of the eye record at compile time, then checks the allocation helpers and the
 * colour tables at run time. The allocation tests share state across calls, a count of live blocks
 * and a hook that makes one request fail, so each leaves both as it found them. The curve tests
 * compare fixed samples, then the shape of every curve, and last feed toned colours into the
 * redness table as a weight lookup.
 */
#include "correct/eye_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "correct/eye_memory.h"
#include "correct/redness_table.h"

namespace irisweep {
namespace {

// The interface copies these records for undo and hands them back: their fields stay in the
// planners' order with their types.
static_assert(std::is_same_v<decltype(EyeEditRecord::size), std::int32_t>);
static_assert(std::is_same_v<decltype(EyeEditRecord::mask), EyePlane>);
static_assert(std::is_same_v<decltype(EyeEditRecord::rect), std::int32_t[4]>);
static_assert(std::is_same_v<decltype(EyeEditRecord::axisSlope), double>);
static_assert(std::is_same_v<decltype(EyeEditRecord::maxY), std::uint8_t>);
static_assert(std::is_same_v<decltype(EyeEditRecord::eyeColor), double[3]>);
static_assert(std::is_same_v<decltype(EyeEditRecord::matrix), double[9]>);
// These compare relative order only, so padding may differ between platforms without breaking
// them; moving a named field across its neighbour in the chain stops the build.
static_assert(offsetof(EyeEditRecord, mask) < offsetof(EyeEditRecord, rect) &&
              offsetof(EyeEditRecord, rect) < offsetof(EyeEditRecord, sourceMask) &&
              offsetof(EyeEditRecord, sourceMask) < offsetof(EyeEditRecord, brightPlane) &&
              offsetof(EyeEditRecord, brightPlane) < offsetof(EyeEditRecord, redPlane) &&
              offsetof(EyeEditRecord, redPlane) < offsetof(EyeEditRecord, goldCount) &&
              offsetof(EyeEditRecord, redCount) < offsetof(EyeEditRecord, axisSlope) &&
              offsetof(EyeEditRecord, meanY) < offsetof(EyeEditRecord, weakenShift) &&
              offsetof(EyeEditRecord, maxY) < offsetof(EyeEditRecord, eyeColor) &&
              offsetof(EyeEditRecord, eyeColor) < offsetof(EyeEditRecord, offset) &&
              offsetof(EyeEditRecord, offset) < offsetof(EyeEditRecord, catchX) &&
              offsetof(EyeEditRecord, maskCount) < offsetof(EyeEditRecord, matrix) &&
              offsetof(EyeEditRecord, matrix) < offsetof(EyeEditRecord, faceScore) &&
              offsetof(EyeEditRecord, eyeScore) < offsetof(EyeEditRecord, goldFlag) &&
              offsetof(EyeEditRecord, goldFlag) < offsetof(EyeEditRecord, eyeScoreFlag));

TEST(FreeEditBuffer, FreesWhatThePlannersAllocatedAndIgnoresNull) {
    // A baseline is taken instead of expecting zero, so blocks held elsewhere do not matter. The
    // null call must leave the count alone, or the final comparison would be off by one.
    const long live = EyeLiveAllocations();
    void* block = EyeAllocZero(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(FreeEditBuffer(block), 0);
    EXPECT_EQ(FreeEditBuffer(nullptr), 0);
    EXPECT_EQ(EyeLiveAllocations(), live);
}

TEST(EyeMemory, FailHookFailsExactlyTheNthRequestOnce) {
    // The count starts at one: request 2 fails, and request 3 succeeds because the hook disarms
    // itself after firing. Only the first and third blocks exist to be freed.
    EyeFailAllocationAfter(2);
    void* first = EyeAlloc(8);
    void* second = EyeAlloc(8);
    void* third = EyeAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EyeFree(first);
    EyeFree(third);
}

// Steps of 16, except that the last is 255, since 256 would lie past the end of a 256-entry curve.
constexpr int kInputs[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                             144, 160, 176, 192, 208, 224, 240, 255};

struct CurveSamples {
    const char* name;
    const std::uint8_t* curve;
    int samples[17];
};

TEST(EyeToneCurves, MeetEverySample) {
    const CurveSamples cases[] = {
        {"forward R",
         EyeToneCurves[kEyeRed],
         {1, 43, 57, 69, 81, 92, 101, 108, 115, 121, 128, 136, 145, 157, 176, 223, 255}},
        {"forward G",
         EyeToneCurves[kEyeGreen],
         {1, 38, 55, 67, 78, 86, 94, 102, 110, 119, 128, 138, 150, 164, 183, 226, 255}},
        {"forward B",
         EyeToneCurves[kEyeBlue],
         {1, 55, 68, 77, 86, 94, 101, 107, 114, 121, 128, 137, 148, 160, 178, 226, 255}},
        {"inverse R",
         InverseToneCurves[kEyeRed],
         {0, 5, 9, 22, 43, 64, 88, 123, 161, 192, 212, 225, 233, 238, 241, 248, 255}},
        {"inverse G",
         InverseToneCurves[kEyeGreen],
         {0, 6, 13, 25, 45, 70, 101, 133, 161, 185, 204, 219, 231, 237, 239, 248, 255}},
        {"inverse B",
         InverseToneCurves[kEyeBlue],
         {0, 3, 6, 10, 27, 55, 87, 125, 162, 188, 209, 223, 232, 236, 239, 247, 255}},
    };
    for (const auto& c : cases)
        for (int k = 0; k < 17; ++k)
            EXPECT_EQ(c.curve[kInputs[k]], c.samples[k]) << c.name << " at " << kInputs[k];
}

TEST(EyeToneCurves, RunNonDecreasingAndComeBackWithinTheRoundTripBound) {
    // The return trip cannot be exact: forward R takes the 49 inputs 96 to 144 into the 21 values
    // 101 to 121, so several inputs must share an output. The bound is the largest error allowed
    // per channel.
    const int bound[3] = {3, 2, 3};
    for (int ch = 0; ch < 3; ++ch) {
        for (int v = 1; v < 256; ++v) {
            EXPECT_LE(EyeToneCurves[ch][v - 1], EyeToneCurves[ch][v]) << ch << " at " << v;
            EXPECT_LE(InverseToneCurves[ch][v - 1], InverseToneCurves[ch][v]) << ch << " at " << v;
        }
        for (int v = 0; v < 256; ++v)
            EXPECT_LE(std::abs(InverseToneCurves[ch][EyeToneCurves[ch][v]] - v), bound[ch])
                << ch << " at " << v;
    }
}

int RednessWeight(int r, int g, int b) {
    // Toned differences run from -255 to 255; adding 256 keeps them positive and the shift by 3
    // gives an index of 0 to 63. Red minus blue picks the row, red minus green the column. For
    // (255, 0, 0) the toned values are 255, 1, 1, so both indices are 510 >> 3 = 63.
    const int rt = EyeToneCurves[kEyeRed][r], gt = EyeToneCurves[kEyeGreen][g],
              bt = EyeToneCurves[kEyeBlue][b];
    return RednessTable[(rt - bt + 256) >> 3][(rt - gt + 256) >> 3];
}

TEST(EyeToneCurves, WeighGreyAsNeutralAndRedAsRed) {
    // Grey gets a band and not one value because the three curves differ: grey 16 becomes 43, 38,
    // 55, giving indices 244 >> 3 = 30 and 261 >> 3 = 32.
    for (int v = 0; v < 256; ++v) {
        EXPECT_GE(RednessWeight(v, v, v), 53) << v;
        EXPECT_LE(RednessWeight(v, v, v), 65) << v;
    }
    EXPECT_EQ(RednessWeight(255, 0, 0), 219);
    EXPECT_EQ(RednessWeight(120, 80, 80), 98);
}

}  // namespace
}  // namespace irisweep
