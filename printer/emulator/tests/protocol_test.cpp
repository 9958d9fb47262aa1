// Every command the link library sends, answered with the reply of its exact length and layout;
// maintenance items kept across restarts; bad input answered with error bits.
#include <cstring>
#include <fstream>
#include <functional>

#include "client.h"

namespace qel::emulator::test {
namespace {

using ProtocolTest = EmulatorTest;

// One query: the writes that ask for it, the exact reply length and a check of the contents. The
// check runs only after the length has matched, so it may index up to that length without testing.
struct QueryCase {
    const char* name;
    std::vector<Bytes> writes;
    size_t length;
    std::function<void(const Bytes&)> check;
};

TEST_F(ProtocolTest, EveryQueryGetsItsReplyLayout) {
    PrinterConfig c;
    c.printerId = 5;
    c.serial = "AbC-12345";
    c.firmwareVersion = "2.013";
    // The count replies show this value in two forms: the status gives paper as 700, while the
    // ribbon count carries an offset of 1000 and reads 1700.
    c.paperRemaining = c.ribbonRemaining = 700;
    auto& p = add(11, c);
    auto cl = client(0);
    const QueryCase cases[] = {
        {"printer-ID inquiry",
         {header(0x12, 0x19, 0, 0x01)},
         25,
         [](const Bytes& r) {
             EXPECT_EQ(r[0], 2);
             EXPECT_EQ(r[1], 0);
             // The printer ID takes the low three bits of byte 15, hence its range 0..7; the mask
             // leaves out whatever else the byte holds.
             EXPECT_EQ(r[15] & 7, 5);
             // Two-byte numbers in replies come high byte first: 1832 is 0x0728, so byte 8 is 0x07
             // and byte 9 is 0x28.
             EXPECT_EQ(r[8] << 8 | r[9], 1832);    // widest print
             EXPECT_EQ(r[10] << 8 | r[11], 2748);  // longest print
         }},
        {"status",
         {header(0xE0, 0x0E)},
         14,
         [](const Bytes& r) {
             EXPECT_EQ(decodeStatus(r), 0) << "READY";
             EXPECT_EQ(r[1], 0);
             EXPECT_EQ(r[8], 1);
             EXPECT_EQ(r[10] << 8 | r[11], 700);
         }},
        {"total print count",
         {header(0x20, 0x08)},
         8,
         [](const Bytes& r) { EXPECT_EQ(Bytes(r.begin() + 4, r.end()), Bytes(4, 0)); }},
        {"firmware version",
         {{0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}},
         48,
         [](const Bytes& r) {
             // Model and version fill a fixed field of 16 characters: "DuneF1", five spaces,
             // "2.013".
             EXPECT_EQ(std::string(r.begin() + 14, r.begin() + 30), "DuneF1     2.013");
             EXPECT_EQ(r[14 + 31], ' ');
         }},
        {"print parameter query",
         {header(0x15, 0x0D), Client::p15(1832, 1228), header(0x1A, 0x0D)},
         13,
         [](const Bytes& r) {
             // The size read back is the one the 0x15 frame set just before in the same case, so
             // the two frames must stay in this order.
             EXPECT_EQ(r[9] << 8 | r[10], 1832);
             EXPECT_EQ(r[11] << 8 | r[12], 1228);
         }},
        {"ribbon count",
         {header(0x21, 0x08)},
         8,
         [](const Bytes& r) { EXPECT_EQ(r[6] << 8 | r[7], 1700); }},
        {"temperatures",
         {header(0xC1, 0x08)},
         8,
         [](const Bytes& r) {
             EXPECT_GE(r[3], 10);
             EXPECT_GT(r[4] << 8 | r[5], 0);
             EXPECT_GT(r[6] << 8 | r[7], 0);
         }},
        {"identification",
         {header(0x44, 0x14)},
         20,
         [](const Bytes& r) { EXPECT_EQ(std::string(r.begin() + 11, r.end()), "AbC-12345"); }},
        {"switch sensor",
         {header(0x2B, 0x0C), Bytes{0xFF, 'L', 'S', '1', 'C', 'U', 'T', 0, 0, 0, 0, 0}},
         15,
         [](const Bytes& r) { EXPECT_EQ(std::string(r.begin() + 12, r.end()), "OFF"); }},
        {"temperature sensor",
         {header(0x2B, 0x0C), Bytes{0xFF, 'H', 'D', 'T', 'E', 'M', 'P', 0, 0, 0, 0, 0}},
         15,
         [](const Bytes& r) { EXPECT_EQ(std::string(r.begin() + 11, r.end()), "0030"); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Ask for more than the reply: the read ends with exactly the reply's bytes.
        auto r = cl.query(tc.writes, tc.length + 16);
        ASSERT_EQ(r.size(), tc.length);
        tc.check(r);
    }
    EXPECT_EQ(p.status()[6], 0) << "no command was taken as bad";
}

TEST_F(ProtocolTest, CommandsWithoutReplySendNothingBack) {
    add(6);
    auto cl = client(0);
    const std::vector<std::vector<Bytes>> commands = {
        {header(0xEE, 0x02), {0x00, 0x63}},
        {header(0xE1, 0x0B), Client::e1(6, 1536, 1074)},
        {header(0x15, 0x0D), Client::p15(1536, 1074)},
        {header(0x23, 0x04, 1), {0x10, 0x27, 0, 0}},
        {header(0x1F, 0x00)},
        {header(0x28, 0x00, 0xFF)},
        {header(0x24, 0x04), {0xCF, 0x07, 0, 0}},  // ribbon count 999 + 1000
        {header(0x22, 0x04), {0x64, 0, 0, 0}},
        {header(0x2B, 0x0C), Bytes{0x01, 'D', 'M', '1', 'C', 'U', 'T', 'O', 'N', 'N', 0, 0}},
        {{0x1B, 0x00, 0x01, 0x80, 0x02, 0x40, 0x04}},
        {header(0x1E, 0x0C), Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A header and its payload in one write, as a print driver's data comes.
        {{0x1B, 0x1E, 0, 0, 0, 0x0C, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0x1B, 0xEE, 0, 0, 0, 0x02, 0, 0x00, 0x02}},
    };
    // Each command is followed by a read that must stay empty and then a status query. The 14-byte
    // status shows that the reply channel is still in step, even after the frame that resets the
    // printer.
    for (const auto& writes : commands) {
        SCOPED_TRACE(testing::PrintToString(writes[0]));
        EXPECT_TRUE(cl.query(writes, 64, 50).empty());
        auto s = cl.status();
        ASSERT_EQ(s.size(), 14u);
        EXPECT_EQ(s[6], 0) << "taken without an error";
    }
    auto ribbon = cl.query({header(0x21, 0x08)}, 8);
    // The payload went out low byte first, 0xCF 0x07, and comes back high byte first: 0x07CF is
    // 1999. The reset frame sent later in the list must not have changed it.
    EXPECT_EQ(ribbon[6] << 8 | ribbon[7], 1999);
}

TEST_F(ProtocolTest, ADriversFramesWithTheirPayloadAndImageDataInOneWritePrint) {
    PrinterConfig c;
    // The clock is not set to manual here, so a short print time keeps the wait for the output
    // short.
    c.printTimeMs = 100;
    auto& p = add(11, c);
    auto cl = client(0);
    const int w = 1088, h = 766;
    // Byte 5 announces 0x0B, the 11 payload bytes appended below to the same write.
    Bytes e1 = {0x1B, 0xE1, 0, 0, 0, 0x0B, 0};
    const Bytes e1Payload = Client::e1(11, w, h);
    e1.insert(e1.end(), e1Payload.begin(), e1Payload.end());
    const uint32_t size = uint32_t(w) * h * 3;
    // Bytes 6-9 carry the image length, high byte first. Here 1088 * 766 * 3 is 2500224, or
    // 0x00262680, so they are 00 26 26 80. The first 5000 data bytes share this write and the
    // other 2495224 follow in the next.
    Bytes image = {0x1B,
                   0xEA,
                   0,
                   0,
                   0,
                   0,
                   uint8_t(size >> 24),
                   uint8_t(size >> 16),
                   uint8_t(size >> 8),
                   uint8_t(size),
                   0};
    Bytes data(size, 0x80);
    image.insert(image.end(), data.begin(), data.begin() + 5000);
    ASSERT_TRUE(cl.send({e1,
                         image,
                         Bytes(data.begin() + 5000, data.end()),
                         {0x1B, 0x23, 0, 0, 0, 4, 0, 1, 0, 0, 0},
                         header(0x0A, 0)}));
    auto s = cl.status();
    ASSERT_EQ(s.size(), 14u);
    EXPECT_EQ(s[6], 0) << "taken without an error";
    p.waitForOutput();
    ASSERT_EQ(p.prints().size(), 1u);
    EXPECT_EQ(p.prints()[0].width, w);
}

TEST_F(ProtocolTest, ThePrinterClassDeviceIdNamesTheModelAndTheOriginalCommandSet) {
    add(11);
    auto cl = client(0);
    HANDLE h = cl.open(1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char out[256] = {};
    DWORD n = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, out, sizeof out, &n, nullptr));
    const std::string id = "MFG:KESTOVAN;MDL:QEL-Dune;CMD:KRV-Original;";
    ASSERT_EQ(n, id.size() + 2);
    // The ID starts with its own length, high byte first, and that length counts its two bytes: 43
    // characters of text give 45, sent as 00 2D.
    EXPECT_EQ((uint8_t(out[0]) << 8 | uint8_t(out[1])), int(id.size() + 2));
    EXPECT_EQ(std::string(out + 2, n - 2), id);
    // A short buffer gets the first bytes.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, out, 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    CloseHandle(h);
}

// Items as the link library reads them: key in bytes 5-9, value text from byte 10.
std::map<std::string, std::string> itemMap(const std::vector<Bytes>& records) {
    // Turns listed records into key and value, and checks each record's length on the way. A key
    // listed twice would keep its last value.
    std::map<std::string, std::string> m;
    for (const auto& r : records) {
        std::string key(r.begin() + 5, r.begin() + 10);
        std::string value(r.begin() + 10, r.end());
        value = value.substr(0, value.find('\0'));
        m[key] = value;
        // Bytes 3-4 are two decimal digits counting key and value together: "!CNT0" with
        // "+0000000" gives 5 + 8 = 13.
        EXPECT_EQ(std::stoi(std::string(r.begin() + 3, r.begin() + 5)),
                  static_cast<int>(5 + value.size()));
    }
    return m;
}

// Builds the payload that writes an item: selector 0x0B, then key and value without a separator,
// then zeros. The size must be at least one more than the text: "!CNT0+0000123" has 13 characters
// and fills 14 bytes exactly, with no closing zero.
Bytes itemWrite(const std::string& text, size_t size) {
    Bytes p(size, 0);
    p[0] = 0x0B;
    std::memcpy(&p[1], text.data(), text.size());
    return p;
}

TEST_F(ProtocolTest, MaintenanceItemsAreListedSelectedWrittenAndSavedAcrossRestarts) {
    PrinterConfig c;
    c.serial = "fqBM5a0_Z";
    add(11, c);
    auto cl = client(0);
    auto items = itemMap(cl.items({header(0x29, 0x00)}));
    ASSERT_TRUE(items.count("!CNT0"));
    EXPECT_EQ(items["!CNT0"], "+0000000");
    EXPECT_EQ(items["KRVID"], "0");
    EXPECT_EQ(items["!CNT9"], "+0000000");

    // The serial number, as the station puts it together from four items.
    auto num = [&](const char* k) { return std::stoi(items[k]); };
    // Digit k from the left of v written with n digits, leading zeros included: for 1234, k = 1
    // and n = 4 it divides twice, leaving 12, and returns 2.
    auto digit = [](int v, int k, int n) {
        for (int i = k + 1; i < n; ++i) v /= 10;
        return v % 10;
    };
    // Each serial character is stored as its index in kSerialAlphabet, split over two items: index
    // 37 puts 3 in the tens item and 7 in the units item. !CNT3 and !CNT5 hold the first four
    // characters, !CNT2 and !CNT4 the last five.
    std::string serial;
    for (int k = 0; k < 4; ++k)
        serial += kSerialAlphabet[10 * digit(num("!CNT3"), k, 4) + digit(num("!CNT5"), k, 4)];
    for (int k = 0; k < 5; ++k)
        serial += kSerialAlphabet[10 * digit(num("!CNT2"), k, 5) + digit(num("!CNT4"), k, 5)];
    EXPECT_EQ(serial, "fqBM5a0_Z");

    // Written with the 14-byte and the 15-byte payload; one selected item is listed alone.
    ASSERT_TRUE(cl.send({header(0x2B, 0x0C), itemWrite("!CNT0+0000123", 14)}));
    ASSERT_TRUE(cl.send({header(0x2B, 0x0C), itemWrite("!CNT6-0000042", 15)}));
    auto one = cl.items({header(0x2B, 0x0C), Bytes{0xF3, '!', 'C', 'N', 'T', '0', 0, 0, 0, 0, 0, 0},
                         header(0x29, 0)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(itemMap(one)["!CNT0"], "+0000123");
    // Selecting a key that does not exist lists nothing; it must not fall back to the full list.
    EXPECT_TRUE(cl.items({header(0x2B, 0x0C),
                          Bytes{0xF3, 'N', 'O', 'N', 'E', '!', 0, 0, 0, 0, 0, 0}, header(0x29, 0)})
                    .empty());

    // Saved items survive a power cycle and a new emulator process; unsaved ones do not.
    ASSERT_TRUE(cl.send({header(0x28, 0x00)}));
    // Written after the save, so these values are lost at the power cycle below, where KRVID reads
    // "0" again while !CNT0 keeps its saved value.
    ASSERT_TRUE(cl.send({header(0x2B, 0x0C), itemWrite("KRVID3", 14), header(0x2B, 0x0C),
                         itemWrite("?RVID3", 14)}));
    EXPECT_EQ(cl.query({header(0x12, 0x19, 0, 1)}, 25)[15] & 7, 0) << "the new ID needs the save";
    emulator->powerCycle(0);
    items = itemMap(cl.items({header(0x29, 0x00)}));
    EXPECT_EQ(items["!CNT0"], "+0000123");
    EXPECT_EQ(items["KRVID"], "0");
    ASSERT_TRUE(cl.send({header(0x2B, 0x0C), itemWrite("KRVID3", 14), header(0x28, 0x00)}));
    // The old emulator must be gone before the new one is built from the same configuration, and
    // the new one needs its own client. The saved ID 3 then wins over the 0 this configuration
    // gave at first.
    emulator.reset();
    add(11, c);
    auto cl2 = client(0);
    EXPECT_EQ(cl2.query({header(0x12, 0x19, 0, 1)}, 25)[15] & 7, 3);
    items = itemMap(cl2.items({header(0x29, 0x00)}));
    EXPECT_EQ(items["!CNT6"], "-0000042");
    EXPECT_EQ(items["KRVID"], "3");
}

// A 1 MiB image with a running byte pattern and the model and version at 0x6000. The
// nine-character model, two spaces and the version make up the 16 characters that the version
// query later returns.
Bytes firmwareImage(const char* model, const char* version) {
    Bytes img(1048576, 0);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 31 + 7);
    std::string text = std::string(model) + "  " + version;
    std::memcpy(&img[0x6000], text.data(), text.size());
    return img;
}

std::vector<Bytes> download(const Bytes& img, bool entry, int checksumDelta) {
    std::vector<Bytes> w;
    if (entry) w.push_back({0x1B, 0xFE, 0x5A, 0xA5, 0x5A, 0xA5, 0x00});
    w.push_back(header(0xFA, 0x10));
    Bytes params(16, 0);
    params[6] = 0x10;
    w.push_back(params);
    // The checksum covers the parameters too. Their one non-zero byte is 0x10, so the sum starts
    // at 16 and must change whenever params does.
    uint32_t sum = 16;
    for (size_t off = 0; off < img.size(); off += 4096) {
        w.emplace_back(img.begin() + static_cast<long>(off),
                       img.begin() + static_cast<long>(off + 4096));
        for (size_t i = off; i < off + 4096; ++i) sum += img[i];
    }
    sum += static_cast<uint32_t>(checksumDelta);
    // The low 16 bits of the sum go out, high byte first. The full sum stays below 2^28 for this
    // image size, so 32 bits do not overflow.
    w.push_back({uint8_t(sum >> 8), uint8_t(sum)});
    return w;
}

TEST_F(ProtocolTest, FirmwareDownloadIsCheckedAndTakesEffectAfterTheRestart) {
    qel::Clock::setManual(true);
    auto& p = add(11);
    auto cl = client(0);
    struct Case {
        const char* name;
        const char* model;
        bool entry;
        int checksumDelta;
        bool accepted;
    } cases[] = {
        {"checksum off by one", "DuneF1   ", true, 1, false},
        {"model of another kind", "FjelC1   ", true, 0, false},
        {"good image", "DuneF1   ", true, 0, true},
    };
    // The good image comes last because it changes the version and restarts the printer; the
    // refused ones before it must leave version 1.000 in place.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto r =
            cl.query(download(firmwareImage(tc.model, "3.104"), tc.entry, tc.checksumDelta), 48);
        ASSERT_EQ(r.size(), 48u);
        EXPECT_EQ(std::string(r.begin(), r.begin() + 2), tc.accepted ? "OK" : "NG");
        EXPECT_EQ(p.firmwareVersion(), tc.accepted ? "3.104" : "1.000");
        if (!tc.accepted) {
            EXPECT_EQ(cl.status()[6], 0x04) << "transfer error";
        }
    }
    // The manual clock holds the printer in its restart until the test advances it, so this state
    // can be read without a race.
    auto s = cl.status();
    EXPECT_EQ(s[1], 0x3D) << "restarting";
    EXPECT_EQ(decodeStatus(s), 3);
    qel::Clock::advance(3000);
    s = cl.status();
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(decodeStatus(s), 0);
    auto v = cl.query({{0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}}, 48);
    EXPECT_EQ(std::string(v.begin() + 14, v.begin() + 30), "DuneF1     3.104");
}

TEST_F(ProtocolTest, BadInputIsAnsweredWithErrorBitsAndLoggedAndThePrinterGoesOn) {
    add(11);
    auto cl = client(0);
    Bytes img(1536 * 1074 * 3, 0x80);
    auto imageFrames = Client::imageWrites(img);
    struct Case {
        const char* name;
        std::vector<Bytes> writes;
        // Bits add up when one input causes two errors. A cut image followed by a start print
        // gives 0x06: 0x04 with the 0x02 that a start print without an image also gives. A frame
        // announcing 16 bytes but followed by 40 gives 0x05.
        uint8_t byte6;  // status byte 6 bits expected
        const char* logged;
    } cases[] = {
        {"frame of five bytes", {{0x1B, 0xE0, 0, 0, 0}}, 0x02, "malformed frame"},
        {"unknown command", {header(0x77, 0)}, 0x02, "unknown command 0x77"},
        {"payload of the wrong length",
         {header(0xEE, 0x02), {0, 1, 2}},
         0x03,  // the short write is then taken as a frame of its own, a malformed one
         "payload of copy quantity"},
        {"print size the kind does not take",
         {header(0xE1, 0x0B), Client::e1(11, 2444, 1244)},
         0x01,
         "not taken"},
        {"image frame count disagrees with the parameters",
         {header(0xE1, 0x0B),
          Client::e1(11, 1536, 1074),
          {0x1B, 0xEA, 0, 0, 0, 0, 0, 0, 0x10, 0, 0},
          Bytes(4096, 1)},
         0x01,
         "image frame announces 4096 bytes"},
        {"image cut short by a command",
         {header(0xE1, 0x0B), Client::e1(11, 1536, 1074), imageFrames[0], imageFrames[1],
          header(0x0A, 0)},
         0x06,
         "image data cut short"},
        {"data beyond the count",
         {{0x1B, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, Bytes(40, 1)},
         0x05,
         "beyond the image frame"},
        {"unknown item selector",
         {header(0x2B, 0x0C), Bytes(12, 0x42)},
         0x02,
         "unknown item selector"},
        {"item value not a number",
         {header(0x2B, 0x0C), itemWrite("!CNT0+00x", 14)},
         0x01,
         "not a number"},
        {"start print without an image", {header(0x0A, 0)}, 0x02, "without an image"},
        {"firmware length wrong",
         {{0x1B, 0xFE, 0x5A, 0xA5, 0x5A, 0xA5, 0}, header(0xFA, 0x10), Bytes(16, 0)},
         0x01,
         "firmware length"},
    };
    // The cases share one printer and one connection, so each also shows that the printer
    // recovered from the bad input before it.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_TRUE(cl.send(tc.writes));
        auto s = cl.status();
        ASSERT_EQ(s.size(), 14u) << "still answers";
        EXPECT_EQ(s[6] & 0x07, tc.byte6);
        // Reading the status clears the error bits. This second read proves it and also keeps them
        // out of the next case.
        EXPECT_EQ(cl.status()[6], 0) << "reported once";
        // The log is read from its beginning and still holds the lines of earlier cases, so a new
        // case needs a text that no earlier one logs.
        std::ifstream log(options.logDir / (emulator->printer(0).config().instance + ".log"));
        std::string text((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(text.find(tc.logged), std::string::npos);
    }
}

}  // namespace
}  // namespace qel::emulator::test
