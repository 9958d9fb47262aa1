/*
 * Checks the stored byte form of film records and the range checks on the frame and tone
 * condition. The storing tests fill a record in memory, write it into a buffer prefilled with
 * 0x5A, and read single fields back by absolute byte offset, so a moved field, a big-endian word
 * or an unwritten pad shows up. The tone result is also loaded and stored again, because it holds
 * a live pointer that must not reach the bytes. The last test starts from a frame that lies on its
 * limits and moves one field at a time past them.
 */
#include "setuprecords/film_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "setuprecords/setup_checks.h"

namespace qoro {
namespace {

using FilmBytes = std::vector<std::uint8_t>;

// Reads four bytes, lowest first, without relying on alignment or host byte order. The top byte is
// widened to unsigned before the shift, since a set top bit would not fit a signed int: 52 F7 FF
// FF gives 0xFFFFF752, which is -2222.
std::int32_t StoredInt32(const FilmBytes& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
}
std::int16_t StoredInt16(const FilmBytes& bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

TEST(FilmRecords, ToneResultStoresEveryFieldAtItsOffsetAndTheSlotAsZero) {
    std::vector<std::uint8_t> plane(12, 7);
    auto result = std::make_unique<FilmToneResult>();
    // The 0xA5 fill reaches the padding too, so a pad copied from memory would show up as 0xA5
    // instead of 0.
    std::memset(static_cast<void*>(result.get()), 0xA5, sizeof *result);
    result->channelMeans[0] = 1111;
    result->filmBases[1] = -2222;  // the green channel level read at 104
    result->lut[2][4095] = 3333;
    result->histogram[0][0] = 4444;
    result->faceMap = plane.data();
    // A non-zero slot value proves that the store writes 0 at byte 98452 and passes on neither
    // this number nor the pointer.
    result->faceMapSlot = 0xDEADBEEF;
    result->faceMapWidth = 4;
    result->faceMapHeight = 3;
    result->regions[99][5] = 55;
    result->regionCount = 9;
    result->windowX = -6;
    result->windowHeight = 77;
    result->weightingMode = 2;

    // A copy keeps the live pointer.
    const FilmToneResult copy = *result;
    EXPECT_EQ(copy.faceMap, plane.data());

    FilmBytes bytes(kFilmToneResultStoredBytes, 0x5A);
    StoreFilmToneResult(
        copy, std::span<std::uint8_t, kFilmToneResultStoredBytes>(bytes.data(), bytes.size()));
    EXPECT_EQ(StoredInt32(bytes, 0), 1111);
    EXPECT_EQ(StoredInt32(bytes, 104), -2222);
    // The last table entry: 148 + 4 x 12287 = 49296, so the table ends exactly where the histogram
    // begins at 49300.
    EXPECT_EQ(StoredInt32(bytes, 148 + 4 * (2 * 4096 + 4095)), 3333);
    EXPECT_EQ(StoredInt32(bytes, 49300), 4444);
    EXPECT_EQ(StoredInt32(bytes, 98452), 0);
    EXPECT_EQ(StoredInt16(bytes, 98456), 4);
    EXPECT_EQ(StoredInt16(bytes, 98458), 3);
    // A region takes six 16-bit values, 12 bytes. Row 99, value 5 lies at 98460 + 1188 + 10 =
    // 99658, right before the region count at 99660.
    EXPECT_EQ(StoredInt16(bytes, 98460 + 12 * 99 + 10), 55);
    EXPECT_EQ(bytes[99660], 9);
    EXPECT_EQ(bytes[99661], 0);  // pad
    EXPECT_EQ(StoredInt16(bytes, 99664), -6);
    EXPECT_EQ(StoredInt16(bytes, 99674), 77);
    EXPECT_EQ(StoredInt32(bytes, 99676), 2);
    EXPECT_EQ(bytes[98], 0);  // pad

    auto loaded = std::make_unique<FilmToneResult>();
    LoadFilmToneResult(
        std::span<const std::uint8_t, kFilmToneResultStoredBytes>(bytes.data(), bytes.size()),
        loaded.get());
    // The address is not restored by a load; a caller that needs the plane has to set the pointer
    // again.
    EXPECT_EQ(loaded->faceMap, nullptr);
    EXPECT_EQ(loaded->faceMapSlot, 0u);
    EXPECT_EQ(loaded->filmBases[1], -2222);
    EXPECT_EQ(loaded->lut[2][4095], 3333);
    FilmBytes again(kFilmToneResultStoredBytes, 0);
    StoreFilmToneResult(
        *loaded, std::span<std::uint8_t, kFilmToneResultStoredBytes>(again.data(), again.size()));
    // The two buffers began with different fills, 0x5A and 0, so equality also shows that no byte
    // was left unwritten by the store.
    EXPECT_EQ(again, bytes);
}

TEST(FilmRecords, ExposureBlockKeepsItsOffsets) {
    auto block = std::make_unique<ExpCondData>();
    std::memset(static_cast<void*>(block.get()), 0xA5, sizeof *block);
    block->width = 320;
    block->filmEndShifts[2] = 4095;
    block->meanOffsets[0] = -12;
    block->shading[0] = 0.5;
    FilmBytes bytes(sizeof(ExpCondData), 0x5A);
    // Here the byte form is as long as the record in memory, unlike the tone result, which has a
    // stored size of its own.
    StoreRecord(*block, std::span<std::uint8_t, sizeof(ExpCondData)>(bytes.data(), bytes.size()));
    EXPECT_EQ(StoredInt16(bytes, 1782), 320);
    EXPECT_EQ(StoredInt16(bytes, 1804 + 4), 4095);
    EXPECT_EQ(StoredInt16(bytes, 1832), -12);
    EXPECT_EQ(bytes[1838], 0);  // pad up to the weight-plane parameters
    // 0.5 as a little-endian double is 0x3FE0000000000000, so only the last two of its eight bytes
    // are non-zero.
    EXPECT_EQ(FilmBytes(bytes.begin() + 2064, bytes.begin() + 2072),
              (FilmBytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
}

TEST(FilmRecords, SharpnessBlockStoresItsWordsLittleEndian) {
    auto block = std::make_unique<FilmSharpnessBlock>();
    std::memset(static_cast<void*>(block.get()), 0, sizeof *block);
    block->enable = 1;
    // Two different bytes make the order visible: 0x02 has to come first.
    block->counter = 0x0102;
    block->lowerLimit = -1023;
    block->fourthGain[255] = 0x7FFF;
    FilmBytes bytes(sizeof(FilmSharpnessBlock), 0x5A);
    StoreRecord(*block,
                std::span<std::uint8_t, sizeof(FilmSharpnessBlock)>(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[9906], 0x02);
    EXPECT_EQ(bytes[9907], 0x01);
    EXPECT_EQ(StoredInt16(bytes, 9946), -1023);
    // The last gain entry; with two bytes each, the table starts at 11996 - 510 = 11486.
    EXPECT_EQ(StoredInt16(bytes, 11996), 0x7FFF);
}

TEST(FilmRecords, FrameAndConditionRangeEdges) {
    std::uint16_t pixel[3] = {};
    // Fields with a range sit on one of their ends, and the window corner is negative, which must
    // pass. Only three samples stand behind the 10 x 1000 frame, so the check must not read
    // pixels.
    const FilmFrameImage valid{pixel, 10, 1000, 1000, 10, 5, 500, -1, -1, 1};
    EXPECT_EQ(CheckFilmFrameImage(valid), 0);
    const struct {
        const char* name;
        void (*change)(FilmFrameImage&);
    } outside[] = {
        {"width 9", [](FilmFrameImage& f) { f.width = 9; }},
        {"height 1001", [](FilmFrameImage& f) { f.height = 1001; }},
        {"window width 9", [](FilmFrameImage& f) { f.windowWidth = 9; }},
        {"window height 1001", [](FilmFrameImage& f) { f.windowHeight = 1001; }},
        {"extent x 4", [](FilmFrameImage& f) { f.extentX = 4; }},
        {"extent y 501", [](FilmFrameImage& f) { f.extentY = 501; }},
        {"radius scale 0", [](FilmFrameImage& f) { f.radiusScale = 0; }},
    };
    // Each case starts from a fresh copy, so a 145 can come only from the one changed field.
    for (const auto& o : outside) {
        FilmFrameImage frame = valid;
        o.change(frame);
        EXPECT_EQ(CheckFilmFrameImage(frame), 145) << o.name;
    }
    ToneCondition condition{};
    // Lens key 61 and kind 3 are the highest accepted values; the slope and gain below lie one
    // step outside and are clamped, not refused.
    condition.lensKey = 61;
    condition.kind = 3;
    condition.shadowSlope[0] = 1000;
    condition.gain1Percent = -101;
    condition.furtherPercent = 100;
    EXPECT_EQ(CheckToneCondition(valid, &condition), 0);
    EXPECT_EQ(condition.shadowSlope[0], 999);
    EXPECT_EQ(condition.gain1Percent, -100);
    EXPECT_EQ(condition.furtherPercent, 100);
    // The condition keeps its clamped values from the call before, so the lens key is the only
    // cause of the refusal.
    condition.lensKey = 62;
    EXPECT_EQ(CheckToneCondition(valid, &condition), 145);
}

}  // namespace
}  // namespace qoro
