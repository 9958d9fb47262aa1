/*
 * Pins the byte layout of the set-up records: which offset a field has, that numbers are
 * little-endian and that padding is written as zero. A test fills a record with a pattern, sets a
 * few fields and hands it to a shared helper, which stores it, compares chosen byte runs, then
 * loads and stores it once more. Because the untouched fields keep the pattern, the second store
 * also catches a field that loading drops, even where no run is listed for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record whose every byte (padding included) starts as 0xA5, so that the byte form shows
// whether the pads were written as zero.
template <typename Record>
std::unique_ptr<Record> PatternRecord() {
    // The record lives on the heap, as the larger ones hold several tables of 4096 entries and
    // would weigh on the stack.
    auto record = std::make_unique<Record>();
    std::memset(static_cast<void*>(record.get()), 0xA5, sizeof(Record));
    return record;
}

template <typename Record>
Bytes Store(const Record& record) {
    // The buffer starts as 0x5A, neither zero nor the record's 0xA5, so a skipped byte can be told
    // from a copied pad.
    Bytes bytes(sizeof(Record), 0x5A);
    StoreRecord(record, std::span<std::uint8_t, sizeof(Record)>(bytes.data(), sizeof(Record)));
    return bytes;
}

template <typename Record>
std::unique_ptr<Record> Load(const Bytes& bytes) {
    // The span has a fixed length and takes the size on trust, so the buffer must hold at least
    // sizeof(Record) bytes.
    return std::make_unique<Record>(LoadRecord<Record>(
        std::span<const std::uint8_t, sizeof(Record)>(bytes.data(), sizeof(Record))));
}

// One run of bytes and where it starts; a run may span a field and the pad behind it.
struct Expected {
    std::size_t offset;
    Bytes bytes;
};

// Stores the record, checks the listed bytes, loads the bytes back and stores again: the
// second byte form equals the first.
template <typename Record>
void ExpectByteForm(const char* name, const Record& record, const std::vector<Expected>& expected) {
    const Bytes bytes = Store(record);
    for (const Expected& e : expected) {
        // Stops the helper before the iterators below could run past the end of the buffer.
        ASSERT_LE(e.offset + e.bytes.size(), bytes.size()) << name;
        EXPECT_EQ(Bytes(bytes.begin() + e.offset, bytes.begin() + e.offset + e.bytes.size()),
                  e.bytes)
            << name << " at byte " << e.offset;
    }
    EXPECT_EQ(Store(*Load<Record>(bytes)), bytes) << name;
}

// IEEE doubles with the lowest byte first. 100 is 1.5625 x 2^6, so its exponent field is 1023 + 6
// = 0x405 and the top two bytes are 0x40 and 0x59.
const Bytes kDouble100 = {0, 0, 0, 0, 0, 0, 0x59, 0x40};  // 100.0
const Bytes kDoubleOne = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};  // 1.0

TEST(SetupRecords, CompactCurveIsTypePadAndFourDoubles) {
    auto c = PatternRecord<CompactCurve>();
    c->type = kCurveCubic;
    c->p[0] = 100.0;
    c->p[1] = 1.0;
    c->p[2] = 0.0;
    // Negative zero equals 0.0 in a comparison and differs only in the sign bit, so just the byte
    // check at 32 can tell whether the sign survived.
    c->p[3] = -0.0;
    ExpectByteForm("compact", *c,
                   {{0, {1, 0, 0, 0}},
                    {4, {0, 0, 0, 0}},
                    {8, kDouble100},
                    {16, kDoubleOne},
                    {24, Bytes(8, 0)},
                    {32, {0, 0, 0, 0, 0, 0, 0, 0x80}}});
}

// The table starts at byte 40, after the type, its pad and four doubles. Entry 4095 lies at 40 + 2
// x 4095 = 8230, which makes the whole curve 8232 bytes long.
TEST(SetupRecords, ChannelCurveHoldsItsTableAfterTheCoefficients) {
    auto c = PatternRecord<ChannelCurve>();
    c->type = kCurveTable;
    for (int j = 0; j < kDensityCodes; ++j) c->table[j] = static_cast<std::int16_t>(j);
    c->table[0] = -2;
    c->table[4095] = 0x0FFF;
    ExpectByteForm("channel", *c,
                   {{0, {2, 0, 0, 0}},
                    {4, {0, 0, 0, 0}},
                    {40, {0xFE, 0xFF}},
                    {42, {1, 0}},
                    {8230, {0xFF, 0x0F}}});
    const auto loaded = Load<ChannelCurve>(Store(*c));
    EXPECT_EQ(loaded->table[0], -2);
    EXPECT_EQ(loaded->table[4095], 4095);
}

// 1604 bytes are 401 slots of four bytes, the last at 1600. The density shift at byte 56 is slot
// 14, and -150 is 0xFFFFFF6A, stored from 6A upwards.
TEST(SetupRecords, SceneResultSlotsLieAtFourTimesTheirNumber) {
    DscSceneResult fresh{};
    EXPECT_EQ(Store(fresh), Bytes(1604, 0)) << "slots no writer sets are 0";

    auto r = PatternRecord<DscSceneResult>();
    r->slot[0] = 1;
    r->slot[dsc_slot::densityShift] = -150;
    r->slot[dsc_slot::tungstenConfidence] = 0x01020304;
    r->slot[dsc_slot::grayBalanceLevel] = -1;
    ExpectByteForm("scene", *r,
                   {{0, {1, 0, 0, 0}},
                    {56, {0x6A, 0xFF, 0xFF, 0xFF}},
                    {1156, {4, 3, 2, 1}},
                    {1600, {0xFF, 0xFF, 0xFF, 0xFF}}});
}

// Presence flags take four bytes together with their zeros, so the make text starts at 4. A
// rational is stored as numerator, then denominator: 1/250 at 532 and the signed -3/10 at 840. The
// runs at 888 + 2 and 896 + 2 look only at the two bytes behind a 16-bit value.
TEST(SetupRecords, ExifInfoKeepsItsOffsetsAndZeroPads) {
    auto e = PatternRecord<DscExifInfo>();
    e->hasMake = 1;
    std::memset(e->make, 0, sizeof e->make);
    std::memcpy(e->make, "Maker", 6);
    e->hasIsoSpeedRatings = 1;
    e->isoSpeedRatings = 400;
    e->exposureTime = {1, 250};
    e->brightnessValue = {-3, 10};
    e->flash = 0x1234;
    e->pixelXDimension = 0x00010203;
    e->sceneCaptureType = 2;
    ExpectByteForm("exif", *e,
                   {{0, {1, 0, 0, 0}},
                    {4, {'M', 'a', 'k', 'e', 'r', 0}},
                    {524, {0x90, 1, 0, 0}},
                    {532, {1, 0, 0, 0, 250, 0, 0, 0}},
                    {840, {0xFD, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0}},
                    {864, {0x34, 0x12, 0, 0}},
                    {872, {3, 2, 1, 0}},
                    {888 + 2, {0, 0}},
                    {896 + 2, {0, 0}},
                    {904, {2, 0, 0, 0}}});
}

TEST(SetupRecords, ExposureParamsHoldTheClusterDataAtByteEight) {
    auto e = PatternRecord<DscExposureParams>();
    // Three 16-bit shifts fill bytes 0 to 5; bytes 6 and 7 must be zero, and the cluster data
    // follows at 8.
    e->keyShift[0] = -5;
    e->keyShift[1] = 0;
    e->keyShift[2] = 7;
    std::memset(e->aeClusters, 0, sizeof e->aeClusters);
    e->aeClusters[0] = 0x5A;
    // Marking the first and last cluster byte shows that the whole block is stored, not just its
    // start.
    e->aeClusters[kExposureClusterBytes - 1] = 0x77;
    ExpectByteForm(
        "exposure", *e,
        {{0, {0xFB, 0xFF, 0, 0, 7, 0, 0, 0, 0x5A}}, {8 + kExposureClusterBytes - 1, {0x77}}});
}

// The offsets add up from the parts: 24696 is three curves of 8232 bytes. Within a table set the
// curves begin at 32, so the table of curve 1 starts at 32 + 8232 + 40, and the shift follows the
// three curves at 32 + 24696 = 24728. One set with its final pad takes 24736 bytes, which puts the
// second at 49432.
TEST(SetupRecords, ToneTableSetsLieInTheToneAreaAtTheirOffsets) {
    auto area = PatternRecord<DscToneArea>();
    area->contrast[0].type = kCurveCubic;
    area->lumivex2.enabled = 1;
    area->lumivex2.mode = 4;
    area->lumivex2.weight[0] = 1.0;
    area->lumivex2.curves[1].table[0] = 3;
    area->lumivex.enabled = 1;
    area->lumivex.mode = 12;
    area->lumivex.shift = -2;
    ExpectByteForm("tone area", *area,
                   {{0, {1, 0, 0, 0, 0, 0, 0, 0}},
                    {24696, {1, 4, 0, 0, 0, 0, 0, 0}},
                    {24696 + 8, kDoubleOne},
                    {24696 + 32 + 8232 + 40, {3, 0}},
                    {49432, {1, 12, 0, 0, 0, 0, 0, 0}},
                    {49432 + 24728, {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}});
}

TEST(SetupRecords, ContrastParamsAreThreeDoublesAndTwoInts) {
    // No pattern fill is needed: three doubles and two ints make 32 bytes without a gap. The
    // inexact -2.55 has no listed run and is covered by the round trip alone.
    const DscContrastParams c{1.0, -2.55, 100.0, 3, 4};
    ExpectByteForm("contrast", c,
                   {{0, kDoubleOne}, {16, kDouble100}, {24, {3, 0, 0, 0}}, {28, {4, 0, 0, 0}}});
}

}  // namespace
}  // namespace qoro
