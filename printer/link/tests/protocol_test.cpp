// The protocol rules as pure functions: status decoding, corrections, sizes, payloads,
// maintenance records, serial numbers, firmware history and the small string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "krv_protocol.h"

namespace qel::krv {
namespace {

// Table-driven checks that need no printer, no fixture and no library initialisation. Most tests
// list rows of input and expected output, then loop over them and stream the row's name or input
// into the failure text, so a failing row can be found without a debugger. The status tests start
// from a zeroed 14-byte record and set a few bytes; the decoding tests turn it into a status code,
// while the correction tests check how the record itself is rewritten. Size, payload and text
// tests call their function directly, and the maintenance tests build their records through one
// helper. Tests share no state, so their order does not matter.
struct StatusCase {
    const char* name;
    int byte;
    BYTE value;
    int status;
};

// Every rule of the status decoding, each with one bit set.
TEST(StatusDecoding, EachRuleGivesItsStatus) {
    const StatusCase cases[] = {
        {"byte6 bit0 parameter error", 6, 0x01, PARAMETER_ERROR},
        {"byte6 bit1 command error", 6, 0x02, COMMAND_ERROR},
        {"byte5 bit2 system error", 5, 0x04, SYSTEM_ERROR},
        {"byte4 bit1 paper jam", 4, 0x02, PAPER_JAM},
        {"byte4 bit5 ribbon error", 4, 0x20, RIBBON_ERROR},
        {"byte4 bit7 hardware error", 4, 0x80, HARDWARE_ERROR},
        {"byte6 bit2 transfer error", 6, 0x04, TRANS_ERROR},
        {"byte6 bit3 interface error", 6, 0x08, INTERFACE_ERROR},
        {"byte5 bit0 ribbon end", 5, 0x01, RIBBON_END},
        {"byte5 bit1 paper end", 5, 0x02, PAPER_END},
        {"byte4 bit0 media mismatch", 4, 0x01, MEDIA_MISS_MATCH},
        {"byte4 bit2 ribbon end", 4, 0x04, RIBBON_END},
        {"byte4 bit3 paper end", 4, 0x08, PAPER_END},
        {"byte4 bit4 ribbon door", 4, 0x10, RIBBON_DOOR_OPEN},
        {"byte4 bit6 paper door", 4, 0x40, PAPER_DOOR_OPEN},
        {"byte5 bit7 buffer full", 5, 0x80, BUFFER_FULL},
        {"byte6 bit7 unnamed", 6, 0x80, 40},
        {"byte6 bit4 recovery", 6, 0x10, RECOVERY},
        {"byte2 E0 initialising", 2, 0xE0, INITIALIZING},
        {"byte5 bit5 ready", 5, 0x20, READY},
        {"all zero ready1", 0, 0x00, READY1},
        {"byte2 20 printing", 2, 0x20, PRINTING},
        {"byte2 C0 printing", 2, 0xC0, PRINTING},
    };
    for (const auto& c : cases) {
        BYTE r[14] = {};
        r[c.byte] = c.value;
        // Starts at -1, which no row expects, so a decoder that left the output unwritten would
        // fail the row.
        int status = -1;
        Set_KRV_Status(r, &status);
        EXPECT_EQ(status, c.status) << c.name;
    }
}

// The order of the tests decides between faults reported together.
TEST(StatusDecoding, EarlierRulesWin) {
    // Each row raises competing conditions, so reordering the decoder's tests breaks a row here
    // even though the single-bit table still passes. For example, 0x09 in byte 4 is bit 0 (media
    // mismatch) plus bit 3 (paper end), and the mismatch must win.
    struct Case {
        const char* name;
        std::vector<std::pair<int, BYTE>> set;
        int status;
    } cases[] = {
        {"buffer full before initialising", {{5, 0x80}, {2, 0xE0}}, BUFFER_FULL},
        {"media mismatch before paper end", {{4, 0x09}}, MEDIA_MISS_MATCH},
        {"parameter before everything", {{6, 0xFF}, {5, 0xFF}, {4, 0xFF}}, PARAMETER_ERROR},
        {"system error before jam", {{5, 0x04}, {4, 0x02}}, SYSTEM_ERROR},
        {"hardware before transfer", {{4, 0x80}, {6, 0x04}}, HARDWARE_ERROR},
        {"ribbon end byte5 before media", {{5, 0x01}, {4, 0x01}}, RIBBON_END},
        {"unnamed before recovery", {{6, 0x90}}, 40},
        {"recovery before printing", {{6, 0x10}, {2, 0x40}}, RECOVERY},
        {"printing ignores ready bit", {{2, 0x20}, {5, 0x20}}, PRINTING},
    };
    for (const auto& c : cases) {
        BYTE r[14] = {};
        // ORs rather than assigns, so a row may name the same byte twice and keep both bits.
        for (auto [b, v] : c.set) r[b] |= v;
        EXPECT_EQ(statusOfRecord(r), c.status) << c.name;
    }
}

TEST(StatusCorrections, QueryRewritesLettersAndClearsLowErrorBits) {
    struct Case {
        BYTE letter, expected;
    } cases[] = {{'I', 'G'}, {'J', 'H'}, {'K', 'I'}, {'A', 'A'}, {0, 0}, {'G', 'G'}};
    for (const auto& c : cases) {
        BYTE r[14] = {};
        r[1] = c.letter;
        r[6] = 0xFF;
        correctQueriedRecord(r);
        EXPECT_EQ(r[1], c.expected) << int(c.letter);
        EXPECT_EQ(r[6], 0xF8);
    }
}

// Expected values are listed per byte, and bytes a row leaves out of its second list are not
// checked. The kind 6 row turns byte 2 from 0x1C into 0x04, clearing 0x18; the kind 11 row turns
// 0xFC into 0xE8, clearing 0x14. The kind 7 row has the same bytes 2 and 5 as the kind 6 row but a
// zero byte 1, and byte 2 stays as it was.
TEST(StatusCorrections, PerKind) {
    struct Case {
        const char* name;
        int kind;
        std::vector<std::pair<int, BYTE>> in;
        std::vector<std::pair<int, BYTE>> out;
    } cases[] = {
        {"kind 4 media codes", 4, {{8, 1}, {9, 0}}, {{8, 5}, {9, 0}}},
        {"kind 9 both codes", 9, {{8, 2}, {9, 3}}, {{8, 6}, {9, 5}}},
        {"kind 6 ribbon rewrite", 6, {{1, 'H'}, {2, 0x1C}, {5, 0x40}}, {{2, 0x04}}},
        {"kind 11 buffer full rewrite", 11, {{1, 'A'}, {2, 0xFC}, {5, 0xC0}}, {{2, 0xE8}}},
        {"kind 7 no error left alone", 7, {{1, 0}, {2, 0x1C}, {5, 0x40}}, {{2, 0x1C}}},
        {"kind 0 unchanged", 0, {{8, 1}, {9, 1}}, {{8, 1}, {9, 1}}},
    };
    for (const auto& c : cases) {
        BYTE r[14] = {};
        for (auto [b, v] : c.in) r[b] = v;
        correctRecordForKind(c.kind, r);
        for (auto [b, v] : c.out) EXPECT_EQ(r[b], v) << c.name << " byte " << b;
    }
}

// Validity depends on size and kind together: 2444x1244 passes for kind 4 and fails for kind 8.
// Matching is tight, as 1832x2748 passes for kind 6 while one more line, 2749, is refused.
TEST(Sizes, CheckSizePerKind) {
    struct Case {
        int w, h, kind;
        bool ok;
    } cases[] = {
        {1536, 1074, 0, true}, {1536, 1074, 4, false}, {2444, 1244, 4, true},
        {2444, 3764, 5, true}, {2444, 1244, 8, false}, {2444, 3644, 8, true},
        {2528, 3616, 9, true}, {2528, 3556, 4, false}, {1088, 766, 11, true},
        {1832, 2748, 6, true}, {1832, 2749, 6, false}, {1536, 2130, 10, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckSize(c.w, c.h, c.kind), c.ok ? 0 : SET_PARAM_ERROR)
            << c.w << "x" << c.h << " kind " << c.kind;
    }
}

// The same size can be allowed for one chop value and refused for another: for kind 6, 6749088
// passes with chop 3 and fails with chop 4. The plus flag alone can also turn a row round, as the
// two kind 8, chop 1 rows show.
TEST(Sizes, MultiCutRule) {
    struct Case {
        int kind, chop, size;
        bool plus, ok;
    } cases[] = {
        {6, 0, 13696032, false, true},  {6, 1, 13696032, false, true},
        {6, 2, 13696032, false, false}, {6, 3, 6749088, false, true},
        {6, 4, 6749088, false, false},  {8, 0, 1, false, true},
        {8, 4, 26717808, false, true},  {8, 4, 22318608, false, false},
        {8, 1, 22758528, false, true},  {8, 1, 22758528, true, false},
        {8, 2, 22318608, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(multiChopAllows(c.kind, c.chop, c.size, c.plus), c.ok)
            << "kind " << c.kind << " chop " << c.chop << " size " << c.size;
    }
}

// The mode acts in opposite directions by kind: mode 1 sets 0x0C in byte 2 for kinds 0 and 5, but
// for kind 6 it is mode 0 that sets it. The high bits of byte 1 can come from the chop value (chop
// 2 gives 0x24 for kind 7) or, with chop 0, from the size alone (1832x2492 gives 0xA4 for kind 6
// but 0x04 for kind 3).
TEST(Payloads, PrintParameters) {
    struct Case {
        const char* name;
        int kind, w, h, chop, sep, mode;
        BYTE b1, b2;
    } cases[] = {
        {"kind 0 plain", 0, 1536, 1074, 0, 0, 0, 0x00, 0x00},
        {"kind 0 fine", 0, 1536, 1074, 0, 0, 1, 0x00, 0x0C},
        {"kind 4 plain", 4, 2444, 1244, 0, 0, 0, 0x04, 0x00},
        {"kind 4 split size", 4, 2444, 2504, 0, 1, 0, 0xA4, 0x20},
        {"kind 4 three cut size", 4, 2444, 3764, 0, 0, 0, 0xC4, 0x00},
        {"kind 6 standard mode sets bits", 6, 1832, 1228, 0, 0, 0, 0x04, 0x0C},
        {"kind 6 fine clears bits", 6, 1832, 1228, 0, 0, 1, 0x04, 0x00},
        {"kind 6 split size", 6, 1832, 2492, 0, 0, 1, 0xA4, 0x00},
        {"kind 3 split size only for reset kinds", 3, 1832, 2492, 0, 0, 0, 0x04, 0x00},
        {"kind 8 chop 4", 8, 2444, 3644, 4, 0, 0, 0xC4, 0x00},
        {"kind 7 chop 2", 7, 1832, 1228, 2, 0, 0, 0x24, 0x0C},
        {"kind 5 chop 3", 5, 2444, 1844, 3, 0, 1, 0x44, 0x0C},
    };
    for (const auto& c : cases) {
        const auto p = printParamE1(c.kind, c.w, c.h, c.chop, c.sep, c.mode);
        EXPECT_EQ(p[0], 0) << c.name;
        EXPECT_EQ(p[1], c.b1) << c.name;
        EXPECT_EQ(p[2], c.b2) << c.name;
        EXPECT_EQ(be16(&p[7]), c.w) << c.name;
        EXPECT_EQ(be16(&p[9]), c.h) << c.name;
    }
    // Width and height are big-endian here too, but sit at bytes 9 and 11 instead of 7 and 9: 1832
    // is 0x0728 and 2492 is 0x09BC.
    const auto q = printParam15(1832, 2492);
    const std::array<BYTE, 13> expected = {0, 0, 0, 0, 0x67, 0, 0, 0, 0, 0x07, 0x28, 0x09, 0xBC};
    EXPECT_EQ(q, expected);
    EXPECT_EQ(basePrintMode(11, 1832, 2432, 0), 1);
    EXPECT_EQ(basePrintMode(10, 1832, 2432, 0), 0);
}

// Lays out a record as five characters of head, five of key, then the value. Head and key must
// have at least five characters, and the value must fit in the kMcRecordSize - 10 bytes left. The
// zero fill ends the text and removes the previous record. Returning the buffer lets a call be
// nested as an argument.
BYTE* record(BYTE* r, const char* head, const char* key, const char* value) {
    std::memset(r, 0, kMcRecordSize);
    std::memcpy(r, head, 5);
    std::memcpy(r + 5, key, 5);
    std::memcpy(r + 10, value, std::strlen(value));
    return r;
}

TEST(MaintenanceRecords, ItemEntriesAndValues) {
    BYTE r[kMcRecordSize];
    MCdataItem item{};
    mcItemFromRecord(record(r, "M0013", "!CNT0", "+0000123"), item);
    EXPECT_STREQ(item.key, "!CNT0");
    EXPECT_EQ(item.value, 123);
    EXPECT_EQ(item.length, 13);
    // The expected length does not follow the text: key and value have 8 characters here, yet the
    // head M000D gives 13.
    mcItemFromRecord(record(r, "M000D", "HDVLT", "-45"), item);
    EXPECT_EQ(item.value, -45);
    EXPECT_EQ(item.length, 13);

    // The three results are the value or an error code, the sign (1, -1, or 0 when none is
    // written) and the digits counted. Seven digits are accepted; eight, or none after a sign,
    // give -2. A character that is not a digit gives -1, with the count stopping before it:
    // "+12x4" reports 2.
    struct Case {
        const char* value;
        int result, sign, digits;
    } cases[] = {
        {"+0000123", 123, 1, 7},    {"-35", -35, -1, 2}, {"42", 42, 0, 2},
        {"+12345678", -2, 1, 8},    {"+", -2, 1, 0},     {"+12x4", -1, 1, 2},
        {"1234567", 1234567, 0, 7},
    };
    for (const auto& c : cases) {
        // Filled with 99 so that an entry the function fails to write shows up, even where the
        // expected value is 0.
        int res[3] = {99, 99, 99};
        mcValueFromRecord(record(r, "M0010", "!CNT0", c.value), res);
        EXPECT_EQ(res[0], c.result) << c.value;
        EXPECT_EQ(res[1], c.sign) << c.value;
        EXPECT_EQ(res[2], c.digits) << c.value;
    }
    EXPECT_TRUE(mcRecordMatches(record(r, "M0010", "!CNT0", "1"), "!CNT0"));
    // Reuses the record built on the previous line, whose key differs in its last character alone.
    EXPECT_FALSE(mcRecordMatches(r, "!CNT1"));
    EXPECT_EQ(mcRecordText(r), std::string("M0010!CNT01"));
}

TEST(SerialNumbers, DigitPairsMapToTheAlphabet) {
    char s[10] = {};
    serialFromItems(1234, 5678, 12345, 67890, s);
    // Pairs 15 26 37 48 and 16 27 38 49 50.
    EXPECT_EQ(std::string(s, 9), "fqBMgrCNO");
    // With the first item -1, the second appears as its own digits, 5678. With the fourth -1, the
    // last five places are zeros although 12345 was given.
    serialFromItems(-1, 5678, 12345, -1, s);
    EXPECT_EQ(std::string(s, 9), "567800000");
    serialFromItems(-1, -1, -1, 42, s);
    EXPECT_EQ(std::string(s, 9), "000000042");
    // With both later items -1, the text ends after four zeros, and 1234 and 5678 are not encoded.
    serialFromItems(1234, 5678, -1, -1, s);
    EXPECT_EQ(std::string(s, 4), "0000");
    EXPECT_EQ(s[4], 0);
    // Pairs beyond the 66 characters of the alphabet.
    serialFromItems(9999, 9999, 65, 65, s);
    // 65 is padded to 00065, so the last five pairs are 00, 00, 00, 66 and 55, which give 000?T.
    // The 99 pairs give the four leading question marks.
    EXPECT_EQ(std::string(s, 9), "????000?T");
    EXPECT_EQ(serialChar(65), '?');
    EXPECT_EQ(serialChar(64), ' ');
    EXPECT_EQ(serialChar(66), '?');
    EXPECT_EQ(serialChar(99), '?');
}

TEST(FirmwareHistory, TextsDatesAndModels) {
    // The first two digits pick the model name and the last four the version: 1234 reads 1.234.
    // With a zero thousands digit the rest is shown in hex after Test, so 0015 becomes 0F and 0999
    // becomes 3E7.
    EXPECT_EQ(firmHistoryText(421234), "EbroF1   1.234");
    EXPECT_EQ(firmHistoryText(320015), "FjelC1   Test0F");
    EXPECT_EQ(firmHistoryText(990999), "KRV TEST Test3E7");
    EXPECT_EQ(firmHistoryDate(250131), "2025/01/31");
    // Two-digit years need a century: 99 falls in 1999 while 80 still means 2080.
    EXPECT_EQ(firmHistoryDate(991231), "1999/12/31");
    EXPECT_EQ(firmHistoryDate(801231), "2080/12/31");
    EXPECT_EQ(modelIndexOf("EbroMC1  "), 48);
    EXPECT_EQ(modelIndexOf("AvlaE    "), 22);  // the first of the two entries
    // An unknown name gives 0, not a negative index.
    EXPECT_EQ(modelIndexOf("Unknown  "), 0);
    std::vector<BYTE> zero(KRV_FIRMWARE_SIZE, 0);
    EXPECT_EQ(downloadChecksum(zero.data()), 16);
    zero[0] = 0xFF;
    zero[KRV_FIRMWARE_SIZE - 1] = 0x01;
    // The sum stays 0xFF rather than 0x100 because the last byte belongs to the stored checksum
    // and is not added in.
    EXPECT_EQ(computedChecksum(zero.data()), 0xFFu);
    EXPECT_EQ(storedChecksum(zero.data()), 0x01u);
}

TEST(Strings, PrinterNameAndCompare) {
    // Gives 0 when the first name is a prefix of the second, so argument order matters and an
    // empty first name matches.
    EXPECT_EQ(cmp_printer_name("BRAXO", "BRAXO_KRV"), 0);
    EXPECT_EQ(cmp_printer_name("BRAXO_KRV", "BRAXO"), 1);
    EXPECT_EQ(cmp_printer_name("", "x"), 0);
    EXPECT_EQ(cmp_printer_name("abc", "abd"), 1);
    EXPECT_EQ(gstrcmp("abc", "abd"), -1);
    EXPECT_EQ(gstrcmp("abd", "abc"), 1);
    EXPECT_EQ(gstrcmp("ab", "abcdef"), 0);
    EXPECT_EQ(gstrcmp("", "x"), 0);
    // Characters are compared as signed values and the difference is returned whole: -128 - 97 is
    // -225, which would not fit in a byte.
    EXPECT_EQ(gstrcmp("\x80", "a"), -128 - 'a');
    EXPECT_EQ(ReadStatus(), 0);
    EXPECT_EQ(Get_DLL_Version(), 3210);
    EXPECT_EQ(kindOfPath("\\\\?\\usb#vid_5a3e&pid_c011#x#{a}"), 11);
    EXPECT_EQ(kindOfPath("\\\\?\\usb#vid_5a3e&pid_c000#x#{a}"), 0);
    // An unrecognised device gives -1, because 0 is a valid kind.
    EXPECT_EQ(kindOfPath("\\\\?\\usb#vid_1234&pid_0001#x#{a}"), -1);
}

}  // namespace
}  // namespace qel::krv
