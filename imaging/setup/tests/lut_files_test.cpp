/*
 * Loads lookup tables from files and checks both the returned code and what is left in shared
 * memory. Text files of 33 points a side become a 32-point table in state().printer_lut, a
 * one-dimensional table goes to state().lut1d, and a binary loader fills the same printer block.
 * The fixture tests write a file, call a loader and read state() back, which they do after
 * Attach(); files to be found at the start are written before it. The RecordHelpers tests run the
 * line and field splitters on plain buffers, without the fixture.
 */
#include "lut_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "qel/base/station_root.h"

using namespace presetta_test;

namespace {

// Output of file node (r, g, b) that tells the node apart: distinct per axis.
Rgb MarkedNode(int r, int g, int b) {
    // File indices run from 0 to 32, so the values fit a byte: red 0 to 224, green 255 down to 31,
    // blue 1 to 97.
    return {r * 7, 255 - g * 7, b * 3 + 1};
}

const uint8_t* TableNode(const uint8_t* table, int r, int g, int b) {
    // Red is the slowest axis and blue the fastest, three bytes a node: (31, 31, 31) is node
    // 32,767, at byte 98,301.
    return table + ((r * 32 + g) * 32 + b) * 3;
}

class LutFilesTest : public PresettaTest {};

TEST_F(LutFilesTest, ThreeDFileDropsGridPointOneAndMapsTheRestDownOneIndex) {
    Attach();
    WriteFile(data() / "printer.dat", Lut3dText(MarkedNode));
    ASSERT_EQ(Set3dFile("printer.dat"), 0);
    EXPECT_EQ(state().lut3d_status, 0);
    const uint8_t* t = state().printer_lut.get();
    int mismatches = 0;
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 32; ++b) {
                // Table index 0 reads file index 0, 1 reads 2 and 31 reads 32, so both ends of the
                // range survive the reduction.
                auto file = [](int i) { return i == 0 ? 0 : i + 1; };
                const Rgb want = MarkedNode(file(r), file(g), file(b));
                const uint8_t* got = TableNode(t, r, g, b);
                mismatches += got[0] != want.r || got[1] != want.g || got[2] != want.b;
            }
    EXPECT_EQ(mismatches, 0);
    // File node (32, 32, 32) is the last table node; nothing past 98,304 bytes is written.
    const uint8_t* last = TableNode(t, 31, 31, 31);
    EXPECT_EQ(last[0], 224);
    EXPECT_EQ(last[1], 31);
    EXPECT_EQ(last[2], 97);
    // The block holds 33 * 33 * 33 * 3 = 107,811 bytes, so a 32-point table leaves 9,507 behind
    // it, and these must be zero.
    for (size_t i = presetta::kLut32Size; i < presetta::kLutBlockSize; ++i) ASSERT_EQ(t[i], 0) << i;
}

TEST_F(LutFilesTest, ABadThreeDFileLeavesThePreviousTableInForce) {
    Attach();
    WriteFile(data() / "good.dat", Lut3dText(MarkedNode));
    ASSERT_EQ(Set3dFile("good.dat"), 0);
    std::vector<uint8_t> before(state().printer_lut.get(),
                                state().printer_lut.get() + presetta::kLutBlockSize);
    // A full table has 33 cubed = 35,937 nodes, so the first case lacks just the last one: a load
    // that wrote nodes into the block while parsing would fail the comparison below.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"one node short", Lut3dText(IdentityNode, 35936)},
        {"blank before 3D", Lut3dText(IdentityNode, 35937, " 3D")},
        {"five fields", "3D\n1,2,3,4,5\n"},
        {"empty", ""},
        {"line too long", "3D\n" + std::string(300, '1') + ",1,1,1,1,1\n"},
        {"field too long", "3D\n1,1,1," + std::string(260, '7') + ",1,1\n"},
    };
    for (const Case& c : cases) {
        WriteFile(data() / "bad.dat", c.text);
        EXPECT_EQ(Set3dFile("bad.dat"), 18) << c.name;
        EXPECT_EQ(std::memcmp(state().printer_lut.get(), before.data(), before.size()), 0)
            << c.name;
        EXPECT_EQ(state().lut3d_status, 0) << c.name;
    }
    EXPECT_EQ(Set3dFile("missing.dat"), 18);
}

TEST_F(LutFilesTest, FirstLineWithThreeDAndMoreTextPassesAndValuesKeepTheirLowByte) {
    Attach();
    // Values are not clamped: 300 - 256 = 44, -1 wraps to 255 and 256 to 0.
    WriteFile(data() / "a.dat", Lut3dText(
                                    [](int, int, int) {
                                        return Rgb{300, -1, 256};
                                    },
                                    35937, "3D,made by the creator"));
    ASSERT_EQ(Set3dFile("a.dat"), 0);
    const uint8_t* n = state().printer_lut.get();
    EXPECT_EQ(n[0], 44);
    EXPECT_EQ(n[1], 255);
    EXPECT_EQ(n[2], 0);
}

// The search runs at the start, so both files are there before Attach(). Taking other.DAT would
// have left status 18. A null name succeeds here, whereas Set1dFile answers null with 17.
TEST_F(LutFilesTest, DefaultThreeDFileIsTheFirstMatchOfTheDataFolder) {
    WriteFile(data() / "VX3D_A.DAT", Lut3dText(MarkedNode));
    WriteFile(data() / "other.DAT", "not a table");
    Attach();
    EXPECT_EQ(state().lut3d_status, 0);
    EXPECT_EQ(TableNode(state().printer_lut.get(), 31, 0, 0)[0], 224);
    EXPECT_EQ(Set3dFile(nullptr), 0);
}

// Missing tables do not fail the start; the conversions report them instead. With both absent,
// Den2QJ gives the 1D code 17 and Vorn2QJ the 3D code 18.
TEST_F(LutFilesTest, StartWithoutTableFilesKeepsTheirStatuses) {
    Attach();
    EXPECT_EQ(state().init_status, 0);
    EXPECT_EQ(state().lut3d_status, 18);
    EXPECT_EQ(state().lut1d_status, 17);
    unsigned char px[3] = {10, 20, 30};
    EXPECT_EQ(Den2QJ(px, 1, 1), 17);
    EXPECT_EQ(Vorn2QJ(px, 1, 1), 18);
}

TEST_F(LutFilesTest, OneDFileLoadsAtStartAndALaterLoadClearsItsStatus) {
    Attach();
    ASSERT_EQ(state().lut1d_status, 17);
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int c) { return 255 - i + c; }));
    EXPECT_EQ(Set1dFile("VX1DDATA.DAT"), 0);
    EXPECT_EQ(state().lut1d_status, 0);
    // Entry i starts at byte 3 * i, so entry 200, channel 2 is 255 - 200 + 2 = 57. The pointer is
    // used again after a failed load, which must therefore leave the block where it is.
    const uint8_t* t = state().lut1d.get();
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[1], 0);  // 256 kept as its low byte
    EXPECT_EQ(t[3 * 200 + 2], 57);

    // A bad file fails and keeps the table in force.
    WriteFile(data() / "bad1d.dat", "1D\n0,1,2\n");
    EXPECT_EQ(Set1dFile("bad1d.dat"), 17);
    EXPECT_EQ(t[0], 255);
    WriteFile(data() / "short1d.dat", Lut1dText([](int i, int) { return i; }).substr(0, 900));
    EXPECT_EQ(Set1dFile("short1d.dat"), 17);
    EXPECT_EQ(Set1dFile(nullptr), 17);
    EXPECT_EQ(state().lut1d_status, 0);
}

TEST_F(LutFilesTest, OneDFileAtStart) {
    WriteFile(data() / "VX1DDATA.DAT", Lut1dText([](int i, int) { return i; }));
    Attach();
    EXPECT_EQ(state().lut1d_status, 0);
}

TEST(RecordHelpers, LinesAndFields) {
    char data[] = "12,3\r\n45";
    char* cursor = data;
    unsigned long remaining = sizeof data - 1;
    char line[260];
    EXPECT_EQ(Get_Next_Record(&cursor, &remaining, line), 4u);
    EXPECT_STREQ(line, "12,3");
    EXPECT_EQ(Get_Next_Record(&cursor, &remaining, line), 2u);
    EXPECT_STREQ(line, "45");
    EXPECT_EQ(Get_Next_Record(&cursor, &remaining, line), 0u);

    // An empty CR LF line is handed on whole.
    char blank[] = "\r\nx";
    // The result is 2 and not 0, since 0 would look like the end of the data to a caller that
    // loops until then.
    cursor = blank;
    remaining = 3;
    EXPECT_EQ(Get_Next_Record(&cursor, &remaining, line), 2u);
    EXPECT_STREQ(line, "\r\n");

    char record[] = "a,,b";
    char* c = record;
    char field[260];
    EXPECT_EQ(Classify_String(&c, field), 1u);
    EXPECT_STREQ(field, "a");
    // An empty field also gives 0, so the length alone does not mark the end of a record; the
    // cursor resting on the terminator does.
    EXPECT_EQ(Classify_String(&c, field), 0u);
    EXPECT_EQ(Classify_String(&c, field), 1u);
    EXPECT_STREQ(field, "b");
    EXPECT_EQ(*c, '\0');

    unsigned char r, g, b;
    char five[] = "1,2,3,4,5";
    EXPECT_EQ(Load_3D_LUT(five, &r, &g, &b), 18);
    // Only the last three of the six fields come back, as low bytes: -3 becomes 253. The leading
    // blank and the plus sign are accepted.
    char six[] = "0,0,0, 12,-3,+7";
    EXPECT_EQ(Load_3D_LUT(six, &r, &g, &b), 0);
    EXPECT_EQ(r, 12);
    EXPECT_EQ(g, 253);
    EXPECT_EQ(b, 7);
    char four[] = "9,1,2,3";
    EXPECT_EQ(Load_1D_LUT(four, &r, &g, &b), 0);
    EXPECT_EQ(r + g + b, 6);
    char three[] = "9,1,2";
    EXPECT_EQ(Load_1D_LUT(three, &r, &g, &b), 17);
}

// An overlong line or field is still consumed to its end, so the next call starts at "next" or "1"
// and not in the middle of the remainder.
TEST(RecordHelpers, TooLongLinesAndFieldsFailWithoutOverflow) {
    // 259 characters fit the 260-byte buffer, 260 do not.
    for (size_t len : {size_t{259}, size_t{260}, size_t{1000}}) {
        std::string text(len, 'x');
        text += "\nnext";
        std::vector<char> data(text.begin(), text.end());
        char* cursor = data.data();
        unsigned long remaining = static_cast<unsigned long>(data.size());
        char line[260];
        const unsigned long n = presetta::NextRecord(&cursor, &remaining, line, sizeof line);
        EXPECT_EQ(n, len <= 259 ? len : presetta::kRecordTooLong) << len;
        EXPECT_EQ(presetta::NextRecord(&cursor, &remaining, line, sizeof line), 4u) << len;
        EXPECT_STREQ(line, "next");

        std::string f = std::string(len, '9') + ",1";
        std::vector<char> fd(f.begin(), f.end());
        fd.push_back('\0');
        char* fc = fd.data();
        char field[260];
        EXPECT_EQ(presetta::NextField(&fc, field, sizeof field),
                  len <= 259 ? len : presetta::kRecordTooLong);
        EXPECT_STREQ(fc, "1");
    }
}

TEST_F(LutFilesTest, BinaryTableFromTheSystemFolder) {
    Attach();
    const fs::path file = qel::systemDir() / "TABLE.3DP";
    // Writes 16 zero bytes, the offset in four little-endian bytes, then zeros up to offset + 8,
    // where the data begins: byte 72 for offset 64. The data counts 0 to 250 and repeats, so table
    // byte 252 is 1.
    auto write = [&](uint32_t offset, size_t dataBytes) {
        std::string bytes(16, '\0');
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(offset >> (8 * i)));
        bytes.resize(offset + 8, '\0');
        for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(static_cast<char>(i % 251));
        WriteFile(file, bytes);
    };
    write(64, presetta::kLutBlockSize + 500);
    ASSERT_EQ(Load3dpFile("TABLE.3DP"), 0);
    EXPECT_EQ(state().printer_lut[0], 0);
    EXPECT_EQ(state().printer_lut[252], 1);
    EXPECT_EQ(state().printer_lut[presetta::kLutBlockSize - 1],
              (presetta::kLutBlockSize - 1) % 251);
    EXPECT_EQ(state().lut3d_status, 18);  // not changed by this loader

    write(64, 1000);  // data shorter than a table
    EXPECT_EQ(Load3dpFile("TABLE.3DP"), -1);
    std::string farOffset(16, '\0');
    // These bytes are 0x7FFFFFF0 in little-endian order. Adding 8 and the table size passes the
    // largest signed 32-bit number, so a range check in that width would overflow.
    farOffset += std::string("\xF0\xFF\xFF\x7F", 4) + std::string(200, '\0');
    WriteFile(file, farOffset);  // an offset beyond the end of the file
    EXPECT_EQ(Load3dpFile("TABLE.3DP"), -1);
    EXPECT_EQ(Load3dpFile("NONE.3DP"), -1);
    EXPECT_EQ(Load3dpFile(nullptr), -1);
}

TEST_F(LutFilesTest, ParsedFileIsKeptWhileUnchangedAndReadAgainWhenChanged) {
    Attach();
    WriteFile(data() / "p.dat", Lut3dText(MarkedNode));
    ASSERT_EQ(Set3dFile("p.dat"), 0);
    WriteFile(data() / "q.dat", Lut3dText(IdentityNode));
    ASSERT_EQ(Set3dFile("q.dat"), 0);
    EXPECT_EQ(TableNode(state().printer_lut.get(), 31, 0, 0)[0], 255);
    ASSERT_EQ(Set3dFile("p.dat"), 0);
    EXPECT_EQ(TableNode(state().printer_lut.get(), 31, 0, 0)[0], 224);
    // The same name with other contents (and size) is read again.
    WriteFile(data() / "p.dat", Lut3dText([](int, int, int) { return Rgb{1, 2, 3}; }));
    ASSERT_EQ(Set3dFile("p.dat"), 0);
    EXPECT_EQ(TableNode(state().printer_lut.get(), 31, 0, 0)[0], 1);
}

}  // namespace

namespace {

// The 33-point load fills the whole block in the file's layout; a later 32-point load of the same,
// unchanged file gives the 32-point table again.
TEST_F(LutFilesTest, ThirtyThreePointLoadAndBack) {
    Attach();
    WriteFile(data() / "p.dat", Lut3dText(MarkedNode));
    ASSERT_EQ(Set3dFile("p.dat"), 0);
    const std::vector<uint8_t> reduced(state().printer_lut.get(),
                                       state().printer_lut.get() + presetta::kLutBlockSize);
    // Set3dFile has already left 0 here, so without this line the 0 below would prove nothing
    // about Set3dFile_old.
    state().lut3d_status = 18;
    ASSERT_EQ(Set3dFile_old("p.dat"), 0);
    EXPECT_EQ(state().lut3d_status, 0);
    const uint8_t* t = state().printer_lut.get();
    const uint8_t* node = t + ((1 * 33 + 2) * 33 + 3) * 3;  // file node (1, 2, 3) kept
    EXPECT_EQ(node[0], 7);
    EXPECT_EQ(node[1], 255 - 14);
    EXPECT_EQ(node[2], 10);
    EXPECT_EQ(t[presetta::kLutBlockSize - 3], 224);  // file node (32, 32, 32) is the last
    // The 33-point table filled the block to its end, so this load must also clear the 9,507 bytes
    // after the 32-point table; the comparison covers the whole block.
    ASSERT_EQ(Set3dFile("p.dat"), 0);
    EXPECT_EQ(std::memcmp(state().printer_lut.get(), reduced.data(), reduced.size()), 0);
    EXPECT_EQ(Set3dFile_old("missing.dat"), 18);
}

}  // namespace
