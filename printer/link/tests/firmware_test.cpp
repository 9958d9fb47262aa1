// Firmware update against a fake printer: a good image, and the images that are refused.
#include "firmware_image.h"
#include "krv_fixture.h"

namespace qel::krv::test {
namespace {

using Firmware = KrvTest;

TEST_F(Firmware, UpdateSucceedsAndRecordsTheHistory) {
    auto p = fake->attach(4, "FW", 2, 1);
    p->printCount = 4321;
    p->items["HDVLT"] = "0042";
    p->items["PA1QJ"] = "-007";
    // A used slot 0 forces the new entry into slot 1, where version 1.234 shows up as the last
    // four digits of +0421234.
    p->items["!VR0S"] = "+0420100";
    ASSERT_EQ(init(), 1);
    const auto file = writeFirmwareImage(root() / "fw.bin", "EbroF1     1.234");
    ASSERT_EQ(FirmUpdate(2, file.c_str()), GOOD);
    EXPECT_EQ(p->countHeaders(0xFE), 1);
    EXPECT_EQ(p->countHeaders(0xFA), 1);
    EXPECT_EQ(p->downloadBytes, 16 + KRV_FIRMWARE_SIZE + 2);
    // Rebuilds the image with the pattern of writeFirmwareImage, but with 0xFF in the last four
    // bytes: the download checksum is taken with the stored checksum blanked out like that, and
    // goes out high byte first.
    std::vector<BYTE> sent(KRV_FIRMWARE_SIZE);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = BYTE(i * 7 + 3);
    std::memset(sent.data() + kModelTextOffset, ' ', 32);
    std::memcpy(sent.data() + kModelTextOffset, "EbroF1     1.234", 16);
    std::memset(sent.data() + KRV_FIRMWARE_SIZE - 4, 0xFF, 4);
    const uint16_t sum = downloadChecksum(sent.data());
    EXPECT_EQ(p->downloadChecksum, bytes({sum >> 8, sum & 0xFF}));
    // The new entry goes to the first free history slot; adjustment values are restored.
    EXPECT_EQ(p->items["!VR1S"], "+0421234");
    EXPECT_EQ(p->items["!VR1D"], "+0004321");
    EXPECT_EQ(p->items["@RESE"], "T");
    EXPECT_EQ(p->items["HDVLT"], "0042");
    EXPECT_EQ(p->items["PA1QJ"], "-007");
    EXPECT_GE(p->saves, 1);
}

TEST_F(Firmware, RefusedImagesSendNothingButTheStatusQuery) {
    struct Case {
        const char* name;
        const char* model;
        int checksumError;
        size_t size;
    } cases[] = {
        {"checksum off by one", "EbroF1     1.234", 1, KRV_FIRMWARE_SIZE},
        {"model of another kind", "EbroMC1    1.234", 0, KRV_FIRMWARE_SIZE},
        {"short file", "EbroF1     1.234", 0, KRV_FIRMWARE_SIZE - 1},
    };
    for (const auto& c : cases) {
        // Gives each case a new fake system, so that exactly one printer is attached and init
        // returns 1 again.
        SetUp();
        auto p = fake->attach(4, "FW", 0, 1);
        ASSERT_EQ(init(), 1);
        p->clearWrites();
        const auto file = writeFirmwareImage(root() / "fw.bin", c.model, c.checksumError, c.size);
        EXPECT_EQ(FirmUpdate(0, file.c_str()), START_DOC_E) << c.name;
        EXPECT_EQ(p->countHeaders(0xFA), 0) << c.name;
        EXPECT_TRUE(p->items.empty()) << c.name;  // nothing written
        if (c.checksumError) {
            EXPECT_EQ(p->writes.size(), 1u) << c.name;
        }
        TearDown();
    }
    EXPECT_EQ(FirmUpdate(0, "/nonexistent/fw.bin"), START_DOC_E);
}

TEST_F(Firmware, BusyPrinterAndFailedDownload) {
    auto p = fake->attach(6, "FW", 0, 1);
    ASSERT_EQ(init(), 1);
    const auto file = writeFirmwareImage(root() / "fw.bin", "FjelC1     1.000");
    // Status byte 1 decides whether the update starts: 0x41 ends it with PRINTER_OPEN_E, while
    // 0x36 below lets the same file go on to the download.
    p->status[1] = 0x41;
    EXPECT_EQ(FirmUpdate(0, file.c_str()), PRINTER_OPEN_E);
    p->status[1] = 0x36;
    // The download's reply never comes: the update fails and records nothing.
    p->silent = false;
    p->items.clear();
    // FirmUpdate blocks this thread, so a second one waits for the 0xFA header and then stops the
    // replies; silence from the start would already fail the status query. The loop ends on that
    // header alone, so join returns only once the download has begun.
    std::thread silencer([&] {
        while (p->countHeaders(0xFA) == 0) Clock::sleep(1);
        std::lock_guard lock(p->mutex);
        p->silent = true;
    });
    EXPECT_EQ(FirmUpdate(0, file.c_str()), RESPONSE_ERROR);
    silencer.join();
    // With the items cleared, slot 0 is the first free one, so its absence shows that no entry was
    // made. Using count avoids the insertion that operator[] would make.
    EXPECT_EQ(p->items.count("!VR0S"), 0u);
}

}  // namespace
}  // namespace qel::krv::test
