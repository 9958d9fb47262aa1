// The link library on its real transport against emulated printers: discovery and the IDs, the
// status of every fault the printers report, what a failing channel costs per kind, and replies
// left behind by a late printer or another process.
#include <iterator>

#include "qel/clock/clock.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/printertest/krv_process.h"
#include "qel/usb/printer_kinds.h"

namespace qel::linkwarden::test {
namespace {

using qel::krv::lib;
using Emulated = EmulatedPrinters;

TEST_F(Emulated, FindsKindSixKindFourAndASilentPrinterWithSlotLocks) {
    add(6, 5);
    add(4, 2);
    add(2, 7);
    fault(2, "no-reply");
    ASSERT_EQ(init(), 3);
    const qel::krv::KrvPortInfo* p = lib().ports;
    const struct { int kind, id; } expected[] = {{6, 5}, {4, 2}, {2, -1}};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(p[s].iPrinterKind, expected[s].kind);
        EXPECT_EQ(p[s].iPrinterID, expected[s].id);
        EXPECT_EQ(p[s].PortNo, s + 1);
    }
    EXPECT_EQ(printerIds(), (std::vector<int>{5, 2}));
    // The silent printer is the one that ID -1 reaches.
    int slot = -1;
    EXPECT_EQ(qel::krv::GetPortIndex(-1, &slot), GOOD);
    EXPECT_EQ(slot, 2);
    int kind = -1;
    EXPECT_EQ(mKRV_GetPrinterKind(5, &kind), GOOD);
    EXPECT_EQ(kind, 6);
}

TEST_F(Emulated, InitTakesTheUsbPortNumbersAsLockIndices) {
    add(6, 1, 3);
    add(4, 2, 7);
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(lib().ports[0].PortNo, 3);
    EXPECT_EQ(lib().ports[1].PortNo, 7);
    EXPECT_EQ(printerIds(), (std::vector<int>{1, 2}));
}

TEST_F(Emulated, NinePrintersGiveEight) {
    for (int n = 0; n < 9; ++n) add(11);
    ASSERT_EQ(init(), 8);
    EXPECT_EQ(printerIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(lib().ports[7].PortNo, 8);
}

TEST_F(Emulated, TwoPrintersWithOneIdBothInitialiseAndTheIdReachesTheFirst) {
    add(6, 4);
    add(4, 4);
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(printerIds(), (std::vector<int>{4}));
    EXPECT_EQ(lib().ports[1].iPrinterID, 4);
    char serial[10] = {};
    ASSERT_EQ(mKRV_GetSerialNo(4, serial), GOOD);
    EXPECT_EQ(std::string(serial), printer(0).config().serial);
}

TEST_F(Emulated, NoPrinterGivesNoPrinterAndEightEmptyIds) {
    int count = -1;
    EXPECT_EQ(mKRV_Init_Not_Semaphore(&count), NO_PRINTER);
    EXPECT_EQ(count, 0);
    int id[8];
    ASSERT_EQ(mKRV_GetPrinterID(id), GOOD);
    for (int v : id) EXPECT_EQ(v, -1);
}

// The port monitor of USB port 3 (here a second process) holds its port's lock while it spools.
// Under mKRV_Init the printer on that port shares the lock and cannot be reached; under
// mKRV_Init_Not_Semaphore its lock is its slot's, and it answers.
TEST_F(Emulated, ThePortMonitorsLockExcludesOnlyUnderTheUsbPortRule) {
    add(6, 2, 3);
    qel::krv::test::HelperProcess holder({"hold", "Global\\BRAXO_KRV_USB003"}, true);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.readLine(), "held");
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(lib().ports[0].iPrinterID, -1);  // its ID inquiry waited for the lock in vain
    EXPECT_EQ(mKRV_GetPrintCount(-1, &count), PRINTER_BUSY);
    EXPECT_EQ(frameLogCount(0, "rx printer-ID inquiry"), 0);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(printerIds(), (std::vector<int>{2}));
    EXPECT_EQ(mKRV_GetPrintCount(2, &count), GOOD);
}

// Each fault injected into a running printer reaches the caller as its status code; faults of
// the channel itself are failures of the query, never a status.
TEST_F(Emulated, EveryInjectedFaultDecodesToItsStatus) {
    const struct Case {
        const char* fault;
        KrvResult result;
        int status;
    } cases[] = {
        {"paper-end", GOOD, PAPER_END},           {"ribbon-end", GOOD, RIBBON_END},
        {"paper-door", GOOD, PAPER_DOOR_OPEN},    {"ribbon-door", GOOD, RIBBON_DOOR_OPEN},
        {"paper-jam", GOOD, PAPER_JAM},           {"media-mismatch", GOOD, MEDIA_MISS_MATCH},
        {"hardware-error", GOOD, HARDWARE_ERROR}, {"ribbon-error", GOOD, RIBBON_ERROR},
        {"system-error", GOOD, SYSTEM_ERROR},     {"buffer-full", GOOD, BUFFER_FULL},
        {"write-fails", TRANSFER_ERROR, -1},      {"no-reply", RESPONSE_ERROR, -1},
        {"slow-reply", RESPONSE_ERROR, -1},  // later than the read waits
    };
    add(4, 1);
    add(11, 2);
    ASSERT_EQ(init(), 2);
    for (const char* slow : {"slow-reply 0 60000", "slow-reply 1 60000"}) {
        ASSERT_EQ(emulator().command(slow), "OK\n");
    }
    for (int id : {1, 2}) {
        int status = -1;
        ASSERT_EQ(mKRV_Get_Status(id, &status), GOOD);
        EXPECT_EQ(status, READY) << id;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.fault) + " on ID " + std::to_string(id));
            fault(size_t(id - 1), c.fault);
            status = -1;
            EXPECT_EQ(mKRV_Get_Status(id, &status), c.result);
            EXPECT_EQ(status, c.status);
            fault(size_t(id - 1), c.fault, false);
            // A reply that comes after the fault is gone is dropped by the channel's reset.
            KRV_USBResetRead(id);
            // The printer answers as before once the fault is gone.
            status = -1;
            ASSERT_EQ(mKRV_Get_Status(id, &status), GOOD);
            EXPECT_EQ(status, READY);
        }
    }
}

// A failing write costs a reset kind one attempt, one 20 s reset wait and a soft reset of the
// command channel; other kinds try three times without a wait.
TEST_F(Emulated, WriteFailureCostsResetKindsOneAttemptAndOneResetWait) {
    const struct Case {
        int kind;
        int attempts;
        int softResets;
    } cases[] = {{6, 1, 1}, {7, 1, 1}, {10, 1, 1}, {11, 1, 1}, {4, 3, 0}, {2, 3, 0}};
    for (const Case& c : cases) add(c.kind);
    ASSERT_EQ(init(), int(std::size(cases)));
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        fault(n, "write-fails");
        const uint64_t start = Clock::now();
        int count = -1;
        EXPECT_EQ(mKRV_GetPrintCount(int(n), &count), TRANSFER_ERROR);
        const uint64_t took = Clock::now() - start;
        EXPECT_EQ(frameLogCount(n, "rx refused (write fails)"), c.attempts);
        EXPECT_EQ(frameLogCount(n, "USB soft reset"), c.softResets);
        if (c.softResets) {
            EXPECT_GE(took, qel::krv::kResetWaitMs);
            EXPECT_LT(took, 2 * qel::krv::kResetWaitMs);
        } else {
            EXPECT_LT(took, qel::krv::kResetWaitMs);
        }
        fault(n, "write-fails", false);
        EXPECT_EQ(mKRV_GetPrintCount(int(n), &count), GOOD);
    }
}

// A reply that comes after its read gave up is gone with the exchange: the next query reads
// its own reply, not the one a step late.
TEST_F(Emulated, AReplyThatCameTooLateIsNotTheNextQuerysAnswer) {
    add(4);
    ASSERT_EQ(init(), 1);
    printer(0).setSlowReplyMs(10 * 60 * 1000);  // long after a read gives up
    fault(0, "slow-reply");
    int count = -1;
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), RESPONSE_ERROR);
    fault(0, "slow-reply", false);
    fault(0, "paper-end");
    int status = -1;
    EXPECT_EQ(mKRV_Get_Status(0, &status), GOOD);
    EXPECT_EQ(status, PAPER_END);
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(count, 0);
}

// A printer serves one host: another process that holds it open and never reads its replies
// makes the opens fail at once, and once it lets go nothing of its exchange is left.
TEST_F(Emulated, AnotherProcessHoldingThePrinterIsRefusedAndLeavesNothingBehind) {
    add(4);
    ASSERT_EQ(init(), 1);
    qel::krv::test::HelperProcess other({"stall", emulator().endpoint(0).devicePath()}, true);
    ASSERT_EQ(other.readLine(), "stalled");
    int status = -1;
    EXPECT_EQ(mKRV_Get_Status(0, &status), PRINTER_OPEN_E);
    other.closeInput();
    EXPECT_EQ(other.wait(), 0);
    int count = -1;
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(count, 0) << "its status replies are not read as the count";
    EXPECT_EQ(mKRV_Get_Status(0, &status), GOOD);
    EXPECT_EQ(status, READY);
}

// Whatever the ids and names in the USB layer's table of kinds, a printer that the emulator runs
// as kind k is found by discovery, and reported, as kind k.
class EmulatedKind : public EmulatedPrinters, public testing::WithParamInterface<int> {};

TEST_P(EmulatedKind, IsFoundAsTheKindItEmulates) {
    const int k = GetParam();
    add(k, 3);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(lib().ports[0].iPrinterKind, k);
    int kind = -1;
    ASSERT_EQ(mKRV_GetPrinterKind(3, &kind), GOOD);
    EXPECT_EQ(kind, k);
}

INSTANTIATE_TEST_SUITE_P(KindTable, EmulatedKind, testing::Range(0, qel::usb::kPrinterKindCount));

}  // namespace
}  // namespace qel::linkwarden::test
