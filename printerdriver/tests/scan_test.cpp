/*
 * Checks how MonScanWrite cuts print data into pieces and how the command set is read from a
 * printer's device ID. The scan tests pass buffers with fresh MonPort and MonJob records and
 * compare the returned count, the carried flag and the fields left in the records. The image test
 * also plays the caller, which lowers job.remaining after each piece. The command set tests parse
 * plain text with MonFindCommandSet, then serve the same text from a fake port to
 * MonHasCommandSet. They point the global g_fakePort at a local FakePort and clear it before that
 * object goes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "monitor_fixture.h"

namespace portsentry::test {
namespace {

// The default fill 0x11 differs from ESC (0x1B), so the payload cannot start a frame by accident.
std::vector<BYTE> frame(std::initializer_list<BYTE> head, size_t payload, BYTE fill = 0x11) {
    std::vector<BYTE> f(head);
    f.insert(f.end(), payload, fill);
    return f;
}

// For a known frame the expected count is 7 head bytes plus the length in byte 5: 0x0B gives 7 +
// 11 = 18, 0x0D gives 20, 0x0C gives 19. The buffers are longer than that, so forwarding
// everything would fail.
TEST(WriteScan, CutsEachKnownFrameAtItsLength) {
    struct Case {
        const char* name;
        std::vector<BYTE> buffer;
        DWORD forwarded;
        bool checkDue;
    };
    std::vector<BYTE> printParams = frame({0x1B, 0xE1, 0, 0, 0, 0x0B, 0}, 11);
    // Both sizes are big-endian, at offsets 7 and 9 after the 7-byte head: 0x0728 is 7 * 256 + 40
    // = 1832.
    printParams[7 + 7] = 0x07, printParams[7 + 8] = 0x28;   // width 1832
    printParams[7 + 9] = 0x04, printParams[7 + 10] = 0xCC;  // height 1228
    // A second frame follows directly; the expected 18 shows that one call stops between the two
    // and leaves these 4 bytes.
    printParams.insert(printParams.end(), {0x1B, 0x15, 1, 2});
    std::vector<BYTE> ordinary(150, 0x41);
    ordinary[100] = 0x1B;
    std::vector<BYTE> unknown = {0x1B, 0x99, 0, 0, 0x1B, 0x0A};
    const Case cases[] = {
        {"print parameters and more data", printParams, 18, false},
        {"ordinary bytes up to an ESC", ordinary, 100, false},
        {"unknown code up to the next ESC", unknown, 4, false},
        {"unknown code without another ESC", {0x1B, 0x99, 1, 2, 3}, 5, false},
        {"no ESC at all", {1, 2, 3}, 3, false},
        {"start print", frame({0x1B, 0x0A, 0, 0, 0, 0, 0, 0x1B}, 3), 7, true},
        {"print parameters 2", frame({0x1B, 0x15, 0, 0, 0, 0x0D, 0}, 20), 20, false},
        {"job header", frame({0x1B, 0x1E, 0, 0, 0, 0x0C, 0}, 20), 19, false},
        {"order number", frame({0x1B, 0x23, 0, 0, 0, 4, 0}, 10), 11, false},
        {"quantity", frame({0x1B, 0xEE, 0, 0, 0, 2, 0}, 10), 9, false},
    };
    for (const auto& c : cases) {
        MonPort port;
        MonJob job;
        // Starts as true, so the check below proves that the scan clears it.
        bool carried = true;
        EXPECT_EQ(MonScanWrite(port, job, c.buffer.data(), DWORD(c.buffer.size()), &carried),
                  c.forwarded)
            << c.name;
        EXPECT_FALSE(carried) << c.name;
        EXPECT_EQ(job.statusCheckDue, c.checkDue) << c.name;
        if (std::string(c.name) == "print parameters and more data") {
            EXPECT_EQ(port.imageWidth, 1832u);
            EXPECT_EQ(port.imageHeight, 1228u);
        }
    }
}

TEST(WriteScan, ForwardsAnImageUnscannedUntilItsLastByte) {
    MonPort port;
    MonJob job;
    bool carried;
    // The four bytes from index 6 are the big-endian data length: 0x004B8400 is 4948992, and the
    // 11 header bytes make 4949003 in all.
    std::vector<BYTE> buffer = {0x1B, 0xEA, 0, 0, 0, 0, 0, 0x4B, 0x84, 0, 0};
    buffer.resize(4096, 0x1B);  // data that looks like frames is not scanned
    EXPECT_EQ(MonScanWrite(port, job, buffer.data(), DWORD(buffer.size()), &carried), 4096u);
    EXPECT_EQ(job.remaining, 4949003u);
    // The scan sets remaining to the whole frame, header included, and leaves it to the caller to
    // subtract what was forwarded.
    job.remaining -= 4096;
    uint64_t sent = 4096;
    // After 1208 full buffers (4947968 bytes) 1035 are left, so the last call must return 1035 and
    // not 4096, or the count would miss zero.
    while (job.remaining) {
        const DWORD n = MonScanWrite(port, job, buffer.data(), DWORD(buffer.size()), &carried);
        job.remaining -= n;
        sent += n;
    }
    EXPECT_EQ(sent, 4949003u);
    EXPECT_EQ(MonScanWrite(port, job, buffer.data(), 20, &carried), 20u);  // scanned again
}

TEST(WriteScan, CarriesAFrameCutByTheEndOfTheBuffer) {
    // The cuts fall after the ESC alone, before the length byte at index 5, and inside the 11-byte
    // image header. In each case the frame's length is not yet known.
    for (std::vector<BYTE> cut : {std::vector<BYTE>{0x1B}, std::vector<BYTE>{0x1B, 0xE1, 0, 0, 0},
                                  std::vector<BYTE>{0x1B, 0xEA, 0, 0, 0, 0, 0, 1}}) {
        MonPort port;
        MonJob job;
        bool carried = false;
        // The return value covers the cut bytes too; only carried tells the caller that they are
        // held back.
        EXPECT_EQ(MonScanWrite(port, job, cut.data(), DWORD(cut.size()), &carried), cut.size());
        EXPECT_TRUE(carried) << cut.size();
    }
}

TEST(CommandSet, TheLastCommandSetKeyWinsAndMustNameTheOriginalSet) {
    struct Case {
        const char* id;
        const char* value;  // null: none
        bool original;
    };
    const Case cases[] = {
        {"MFG:X;CMD:ABC-Original;MDL:Y;", "ABC-Original", true},
        {"CMD:ABC;", "ABC", false},
        {"MFG:X;MDL:Y;", nullptr, false},
        {"COMMAND SET:A-Original;CMD:B;", "B", false},
        {"CMD:B;COMMAND SET:A-Original;", "A-Original", true},
        {"MFG:X;CMD:KRV-Original", "KRV-Original", true},
        {"CMD:abc-original;", "abc-original", false},
        {"cmd:A-Original;", nullptr, false},
        {"CMDX:A-Original;", nullptr, false},
        {" CMD:A-Original;", nullptr, false},
        {"CMD:;", "", false},
        {"no colon here", nullptr, false},
    };
    for (const auto& c : cases) {
        // The parser gets a writable pointer, so each case works on its own copy of the text.
        std::string text = c.id;
        const char* v = MonFindCommandSet(text.data());
        if (c.value)
            EXPECT_STREQ(v, c.value) << c.id;
        else
            EXPECT_EQ(v, nullptr) << c.id;
    }
    for (const auto& c : cases) {
        FakePort fake;
        // Set before the call because the fake monitor's functions find their port through this
        // global.
        g_fakePort = &fake;
        fake.deviceId = c.id;
        MonPort port;
        port.portMonitor = fakeMonitor();
        port.portMonitorHandle = &fake;
        EXPECT_EQ(MonHasCommandSet(port), c.original) << c.id;
        g_fakePort = nullptr;
    }
}

TEST(CommandSet, APortMonitorWithoutDeviceIdMeansNoCommandSet) {
    FakePort fake;
    g_fakePort = &fake;
    MonPort port;
    port.portMonitor = fakeMonitor();
    port.portMonitorHandle = &fake;
    fake.deviceIdFails = true;
    EXPECT_FALSE(MonHasCommandSet(port));
    fake.deviceIdFails = false;
    fake.deviceId.clear();
    EXPECT_FALSE(MonHasCommandSet(port));
    // The key lies beyond the first 1023 characters, so the cut removes it.
    fake.deviceId = std::string(2000, 'x') + "CMD:A-Original;";  // cut to 1023
    EXPECT_FALSE(MonHasCommandSet(port));
    port.portMonitor.pfnGetPrinterDataFromPort = nullptr;
    // A device ID that would match, so only the missing function can explain the false result.
    fake.deviceId = "CMD:A-Original;";
    EXPECT_FALSE(MonHasCommandSet(port));
    g_fakePort = nullptr;
}

}  // namespace
}  // namespace portsentry::test
