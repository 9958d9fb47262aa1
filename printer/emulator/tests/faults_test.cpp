// Faults injected while the printer runs, as the station sees them.
#include "client.h"

namespace qel::emulator::test {
namespace {

using FaultTest = EmulatorTest;

// The frames of one print of a kind-11 printer: parameters, image, start.
std::vector<Bytes> onePrint() {
    Bytes data(1536 * 1074 * 3, 7);
    std::vector<Bytes> job = {header(0xE1, 0x0B), Client::e1(11, 1536, 1074)};
    for (auto& w : Client::imageWrites(data)) job.push_back(w);
    job.push_back(header(0x0A, 0));
    return job;
}

TEST_F(FaultTest, EachFaultShowsInTheStatusAsTheStationDecodesIt) {
    add(11);
    auto cl = client(0);
    struct Case {
        const char* fault;
        int byte;
        uint8_t bit;
        int decoded;  // printer status code
        bool letter;  // an error letter in byte 1
    } cases[] = {
        {"paper-end", 4, 0x08, 10, true},      {"ribbon-end", 4, 0x04, 11, true},
        {"paper-door", 4, 0x40, 12, true},     {"ribbon-door", 4, 0x10, 13, true},
        {"paper-jam", 4, 0x02, 20, true},      {"media-mismatch", 4, 0x01, 14, true},
        {"hardware-error", 4, 0x80, 22, true}, {"ribbon-error", 4, 0x20, 21, true},
        {"system-error", 5, 0x04, 23, true},   {"buffer-full", 5, 0x80, 4, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.fault);
        ASSERT_EQ(emulator->command(std::string("fault 0 ") + tc.fault + " on"), "OK\n");
        auto s = cl.status();
        ASSERT_EQ(s.size(), 14u);
        EXPECT_TRUE(s[tc.byte] & tc.bit);
        EXPECT_EQ(decodeStatus(s), tc.decoded);
        EXPECT_EQ(s[1] != 0, tc.letter);
        EXPECT_FALSE(s[1] == 'I' || s[1] == 'J' || s[1] == 'K') << "letters the station rewrites";
        ASSERT_EQ(emulator->command(std::string("fault 0 ") + tc.fault + " off"), "OK\n");
        EXPECT_EQ(decodeStatus(cl.status()), 0);
    }
    const std::string unknown = emulator->command("fault 0 no-such on");
    EXPECT_EQ(unknown.rfind("ERR unknown fault \"no-such\"; faults: paper-end, ribbon-end,", 0), 0u)
        << unknown;
    EXPECT_NE(unknown.find("slow-reply\n"), std::string::npos) << unknown;
    EXPECT_EQ(emulator->command("fault 9 paper-end on"), "ERR no such printer\n");
}

TEST_F(FaultTest, AFaultDuringAPrintStopsIt) {
    qel::Clock::setManual(true);
    auto& p = add(11);
    auto cl = client(0);
    const std::vector<Bytes> job = onePrint();
    ASSERT_TRUE(cl.send(job));
    EXPECT_EQ(decodeStatus(cl.status()), 2);
    p.setFault(Fault::PaperJam, true);
    qel::Clock::advance(p.config().printTimeMs);
    EXPECT_EQ(decodeStatus(cl.status()), 20);
    EXPECT_EQ(p.totalPrintCount(), 0u);
}

// Paper, ribbon, door and media faults hold the print: it goes on after a recovery once the fault
// is cleared. A jam or a hardware error drops it.
TEST_F(FaultTest, AFaultDuringAPrintHoldsOrDropsIt) {
    qel::Clock::setManual(true);
    auto& p = add(11);
    auto cl = client(0);
    const uint64_t t = p.config().printTimeMs;
    const struct {
        const char* fault;
        bool held;
    } cases[] = {
        {"paper-end", true},       {"ribbon-end", true},     {"paper-door", true},
        {"ribbon-door", true},     {"media-mismatch", true}, {"paper-jam", false},
        {"hardware-error", false}, {"ribbon-error", false},  {"system-error", false},
    };
    const std::vector<Bytes> job = onePrint();
    uint32_t made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(cl.send(job));
        qel::Clock::advance(t / 2);
        ASSERT_EQ(emulator->command(std::string("fault 0 ") + c.fault + " on"), "OK\n");
        qel::Clock::advance(2 * t);
        EXPECT_EQ(p.totalPrintCount(), made) << "no sheet while the fault lasts";
        ASSERT_EQ(emulator->command(std::string("fault 0 ") + c.fault + " off"), "OK\n");
        if (c.held) {
            EXPECT_EQ(decodeStatus(cl.status()), 6) << "RECOVERY";
            qel::Clock::advance(p.config().recoveryTimeMs);
            EXPECT_EQ(decodeStatus(cl.status()), 2) << "printing again";
            qel::Clock::advance(t);
            ++made;
        }
        EXPECT_EQ(p.totalPrintCount(), made);
        EXPECT_EQ(decodeStatus(cl.status()), 0);
    }
}

// A fault set with a hold lasts that long on the printer's clock and then clears by itself, as
// clearing it by hand would: a held print goes on after its recovery.
TEST_F(FaultTest, AHeldFaultClearsItselfAfterItsHoldOnTheClock) {
    qel::Clock::setManual(true);
    auto& p = add(11);
    auto cl = client(0);
    struct Case {
        const char* command;
        Fault fault;
        int during;  // the printer status code while the fault lasts (0: not asked)
    } cases[] = {
        {"fault 0 paper-door on 5000", Fault::PaperDoorOpen, 12},
        {"fault 0 write-fails on 5000", Fault::WriteFails, 0},
        {"fault 0 paper-jam on 5000", Fault::PaperJam, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(emulator->command(c.command), "OK\n");
        qel::Clock::advance(4999);
        if (c.during) {
            EXPECT_EQ(decodeStatus(cl.status()), c.during);
        }
        EXPECT_TRUE(p.fault(c.fault));
        qel::Clock::advance(1);
        EXPECT_EQ(decodeStatus(cl.status()), 0);
        EXPECT_FALSE(p.fault(c.fault));
    }
    // A print held by a door goes on once the hold is over.
    const std::vector<Bytes> job = onePrint();
    ASSERT_TRUE(cl.send(job));
    ASSERT_EQ(emulator->command("fault 0 paper-door on 5000"), "OK\n");
    qel::Clock::advance(5000);
    EXPECT_EQ(decodeStatus(cl.status()), 6) << "RECOVERY";
    qel::Clock::advance(p.config().recoveryTimeMs + p.config().printTimeMs);
    EXPECT_EQ(p.totalPrintCount(), 1u);
    // Set again without a hold, or cleared by hand, the fault no longer ends by itself.
    ASSERT_EQ(emulator->command("fault 0 media-mismatch on 5000"), "OK\n");
    ASSERT_EQ(emulator->command("fault 0 media-mismatch on"), "OK\n");
    qel::Clock::advance(6000);
    EXPECT_EQ(decodeStatus(cl.status()), 14);
    ASSERT_EQ(emulator->command("fault 0 media-mismatch off"), "OK\n");
    for (const char* bad :
         {"fault 0 paper-end on 0", "fault 0 paper-end on 5s", "fault 0 paper-end off 5000"})
        EXPECT_EQ(emulator->command(bad).rfind("ERR a hold is", 0), 0u) << bad;
}

// Unplugging the printer loses the replies the host had not read: after plugging it in again
// every query is answered by its own reply.
TEST_F(FaultTest, AnUnplugDropsTheRepliesNotYetRead) {
    add(11);
    auto cl = client(0);
    ASSERT_TRUE(cl.send({header(0xE0, 0x0E)}));  // the status reply is never read
    ASSERT_EQ(emulator->command("disconnect 0"), "OK\n");
    ASSERT_EQ(emulator->command("reconnect 0"), "OK\n");
    auto inquiry = cl.query({header(0x12, 0x19, 0, 1)}, 25);
    ASSERT_EQ(inquiry.size(), 25u);
    EXPECT_EQ(inquiry[0], 2) << "the inquiry's own reply, not the stale status";
    EXPECT_EQ(cl.status().size(), 14u);
}

// A host that closes the printer with replies unread, or in the middle of a frame, leaves
// nothing for the next connection; channels opened beside an open one keep what it waits for.
TEST_F(FaultTest, ANewConnectionStartsClean) {
    auto& p = add(11);
    auto cl = client(0);
    ASSERT_TRUE(cl.send({header(0x12, 0x19, 0, 1)}));  // the inquiry's reply is never read
    auto s = cl.status();
    const auto expected = p.status();
    EXPECT_EQ(s, Bytes(expected.begin(), expected.end())) << "the status, not the inquiry";
    ASSERT_TRUE(cl.send({header(0xE1, 0x0B)}));  // the payload never comes
    s = cl.status();
    ASSERT_EQ(s.size(), 14u);
    EXPECT_EQ(s[6] & 0x01, 0) << "the next header is no payload of the last one";
    HANDLE rep = cl.open(1);
    ASSERT_TRUE(cl.send({header(0xE0, 0x0E)}));
    EXPECT_EQ(Client::read(rep, 14, 5000).size(), 14u) << "kept while the reply channel is open";
    CloseHandle(rep);
}

TEST_F(FaultTest, AFailingWriteAndAReplyThatNeverComesEndWithErrorsOnTheClock) {
    qel::ScopedClockSpeed fast(100.0);
    auto& p = add(10);
    auto cl = client(0);
    p.setFault(Fault::WriteFails, true);
    DWORD error = 0;
    EXPECT_FALSE(cl.send({header(0xE0, 0x0E)}, &error));
    EXPECT_EQ(error, ERROR_GEN_FAILURE);
    p.setFault(Fault::WriteFails, false);

    // No reply: the read pattern of the link library (30 waits of 100 ms) runs out on the clock.
    p.setFault(Fault::NoReply, true);
    HANDLE rep = cl.open(1);
    ASSERT_TRUE(cl.send({header(0xE0, 0x0E)}));
    {
        OverlappedRead read(rep, 14);
        ASSERT_TRUE(read.pending());
        uint64_t t0 = qel::Clock::now();
        int waits = 0;
        while (waits < 30 && WaitForSingleObject(read.event(), 100) == WAIT_TIMEOUT) ++waits;
        EXPECT_EQ(waits, 30);
        EXPECT_GE(qel::Clock::now() - t0, 3000u);
        CancelIo(rep);
        DWORD n = 0;
        EXPECT_FALSE(GetOverlappedResult(rep, read.overlapped(), &n, TRUE));
        EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    }
    CloseHandle(rep);
    p.setFault(Fault::NoReply, false);
    EXPECT_EQ(cl.status().size(), 14u);
}

TEST_F(FaultTest, ASlowReplyComesAfterItsDelayOnTheClock) {
    qel::Clock::setManual(true);
    auto& p = add(11);
    auto cl = client(0);
    p.setSlowReplyMs(2500);
    p.setFault(Fault::SlowReply, true);
    HANDLE rep = cl.open(1);
    ASSERT_TRUE(cl.send({header(0xE0, 0x0E)}));
    {
        OverlappedRead read(rep, 14);
        ASSERT_TRUE(read.pending());
        qel::Clock::advance(2499);
        EXPECT_FALSE(signalledWithin(read.event(), 50));
        qel::Clock::advance(1);
        EXPECT_TRUE(signalledWithin(read.event(), 5000));
        DWORD n = 0;
        EXPECT_TRUE(GetOverlappedResult(rep, read.overlapped(), &n, FALSE));
        EXPECT_EQ(n, 14u);
    }
    CloseHandle(rep);
}

TEST_F(FaultTest, DisconnectReconnectAndPowerCycle) {
    qel::Clock::setManual(true);
    PrinterConfig c;
    c.powerOnTimeMs = 2000;
    add(11, c);
    add(6);
    auto cl = client(0);
    HANDLE rep = cl.open(1);
    ASSERT_EQ(emulator->command("disconnect 0"), "OK\n");
    EXPECT_EQ(qel::usb::enumeratePrinters().size(), 1u);
    EXPECT_EQ(cl.open(0), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Client::read(rep, 14, 5000).empty()) << "an open channel fails, it does not hang";
    CloseHandle(rep);
    ASSERT_EQ(emulator->command("reconnect 0"), "OK\n");
    EXPECT_EQ(qel::usb::enumeratePrinters().size(), 2u);
    EXPECT_EQ(decodeStatus(cl.status()), 0);

    ASSERT_EQ(emulator->command("power-cycle 0"), "OK\n");
    auto inq = cl.query({header(0x12, 0x19, 0, 1)}, 25);
    EXPECT_EQ(inq[0], 1) << "not ready yet";
    EXPECT_EQ(decodeStatus(cl.status()), 3) << "INITIALIZING";
    qel::Clock::advance(2000);
    inq = cl.query({header(0x12, 0x19, 0, 1)}, 25);
    EXPECT_EQ(inq[0], 2);
    EXPECT_EQ(inq[1], 0);
    EXPECT_EQ(decodeStatus(cl.status()), 0);
}

TEST_F(FaultTest, AResetFrameMakesThePrinterAnswerTheSameInquiry) {
    qel::Clock::setManual(true);
    PrinterConfig c;
    c.resetTimeMs = 3000;
    add(6, c);
    auto cl = client(0);
    auto before = cl.query({header(0x12, 0x19, 0, 1)}, 25);
    ASSERT_TRUE(cl.send({{0x1B, 0x00, 0x01, 0x80, 0x02, 0x40, 0x04}}));
    EXPECT_EQ(decodeStatus(cl.status()), 3);
    EXPECT_NE(cl.query({header(0x12, 0x19, 0, 1)}, 25), before);
    qel::Clock::advance(3000);
    EXPECT_EQ(cl.query({header(0x12, 0x19, 0, 1)}, 25), before);
}

TEST_F(FaultTest, SoftResetDropsRepliesNotYetRead) {
    add(11);
    auto cl = client(0);
    HANDLE rep = cl.open(1);
    ASSERT_TRUE(cl.send({header(0xE0, 0x0E), header(0x12, 0x19, 0, 1)}));
    DWORD n = 0;
    EXPECT_TRUE(
        DeviceIoControl(rep, IOCTL_USBPRINT_SOFT_RESET, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_TRUE(Client::read(rep, 100, 50).empty());
    CloseHandle(rep);
}

}  // namespace
}  // namespace qel::emulator::test
