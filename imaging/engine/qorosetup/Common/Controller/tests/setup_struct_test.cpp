/*
 * Checks the stored form of CSetupStruct, a four-byte version word (lowest byte first) followed by
 * the block, through Export and Import, and the raw block copy through SetData and GetData. Export
 * buffers in the first and third cases start as 0xEE, so bytes the call did not write can be told
 * apart. Failing calls run inside RaisedBy or CodeRaisedBy, which turn the raised exception into
 * values to compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Controller/tests/setup_test_util.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

constexpr uint32_t kStored = CSetupStruct::kStoredSize;

TEST(SetupStruct, ANewStructureExportsVersionOneAndZeros) {
    CSetupStruct structure;
    EXPECT_EQ(CSetupStruct::GetDataSize(), 229980u);
    // With 0xEE as the start value, the zeros counted below can only come from Export; a
    // zero-filled buffer would pass without any write.
    std::vector<uint8_t> out(kStored, 0xEE);
    uint32_t written = 0;
    EXPECT_EQ(structure.Export(out.data(), kStored, &written), kStored);
    EXPECT_EQ(written, kStored);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::count(out.begin() + 4, out.end(), 0),
              static_cast<long>(CSetupStruct::kBlockSize));
}

TEST(SetupStruct, ImportTakesAnyVersionAndReadsNoMoreThanTheStoredSize) {
    // The full 300000 is passed as the size, so only Import's own limit can stop it at kStored.
    std::vector<uint8_t> data(300000, 0);
    data[0] = 7;
    // Neighbouring bytes differ (byte 4 holds 28, byte 5 holds 35), so a block taken from a
    // shifted offset fails the compare.
    for (uint32_t i = 4; i < kStored; ++i) data[i] = static_cast<uint8_t>(i * 7);
    data[kStored] = 0xAB;  // beyond the stored form: not read

    CSetupStruct structure;
    uint32_t consumed = 0;
    EXPECT_EQ(structure.Import(data.data(), static_cast<uint32_t>(data.size()), &consumed),
              kStored);
    EXPECT_EQ(consumed, kStored);
    EXPECT_EQ(std::memcmp(structure.Block(), data.data() + 4, CSetupStruct::kBlockSize), 0);

    std::vector<uint8_t> out(kStored);
    uint32_t written = 0;
    structure.Export(out.data(), kStored, &written);
    // The imported version 7 is not kept: Export writes 1 again.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(std::memcmp(out.data() + 4, data.data() + 4, CSetupStruct::kBlockSize), 0);
}

TEST(SetupStruct, ShortBuffersRaise606AndLeaveWhatTheRulesSay) {
    CSetupStruct structure;
    std::vector<uint8_t> source(kStored, 0x11);
    uint32_t count = 0;
    // One byte short: the structure stays as it was.
    EXPECT_EQ(CodeRaisedBy([&] { structure.Import(source.data(), kStored - 1, &count); }), 606);
    // The source is all 0x11, so a 0 here shows that its first block byte was not copied.
    EXPECT_EQ(structure.Block()[0], 0);
    EXPECT_EQ(CodeRaisedBy([&] { structure.Import(source.data(), 3, &count); }), 606);

    // Export: the version word goes out when it fits, the block does not.
    std::vector<uint8_t> out(kStored, 0xEE);
    auto raised = RaisedBy([&] { structure.Export(out.data(), kStored - 1, &count); });
    // The next lines dereference the optional, so the test must end here if nothing was raised.
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 606);
    EXPECT_EQ(raised->subCode, -1);
    EXPECT_EQ(raised->message, "");
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 0xEE);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(CodeRaisedBy([&] { structure.Export(out.data(), 3, &count); }), 606);
    EXPECT_EQ(out[0], 0xEE);
    // The count started at 0, and none of the failing calls so far has stored into it.
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(CodeRaisedBy([&] { structure.Export(nullptr, kStored, &count); }), 605);
    EXPECT_EQ(CodeRaisedBy([&] { structure.Export(out.data(), kStored, nullptr); }), 605);
    EXPECT_EQ(CodeRaisedBy([&] { structure.Import(nullptr, kStored, &count); }), 605);
    EXPECT_EQ(CodeRaisedBy([&] { structure.Import(source.data(), kStored, nullptr); }), 605);
}

TEST(SetupStruct, SetDataAndGetDataCopyTheWholeBlock) {
    std::vector<uint8_t> image(CSetupStruct::kBlockSize);
    // The pattern repeats every 251 bytes, not every 256: byte 256 holds 5 where byte 0 holds 0,
    // so a copy displaced by 256 bytes shows.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
    CSetupStruct structure;
    structure.SetData(image.data());
    std::vector<uint8_t> back(CSetupStruct::kBlockSize, 0);
    structure.GetData(back.data());
    EXPECT_EQ(back, image);
}

}  // namespace
}  // namespace qoro::test
