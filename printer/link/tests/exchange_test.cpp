// The exchange pattern: attempts, resets of the reset kinds, time-outs, port locks held by
// another process, worker threads and the transport exports.
#include <atomic>
#include <functional>

#include "krv_fixture.h"
#include "qel/printertest/krv_process.h"

namespace qel::krv::test {
namespace {

using Exchange = KrvTest;

// Each case gets a fresh fake by calling SetUp and TearDown inside the loop. GoogleTest also runs
// them around the whole body, so both must stand being run twice in a row.
TEST_F(Exchange, WriteFailureResetsOnceOnResetKindsAndRetriesOnOthers) {
    struct Case {
        int kind;
        size_t writes;
        int softResets;
        bool resetWait;
    } cases[] = {{6, 1, 1, true},  {7, 1, 1, true},  {10, 1, 1, true}, {11, 1, 1, true},
                 {4, 3, 0, false}, {0, 3, 0, false}, {9, 3, 0, false}};
    for (const auto& c : cases) {
        SetUp();
        auto p = fake->attach(c.kind, "K" + std::to_string(c.kind), 0, 1);
        ASSERT_EQ(init(), 1);
        p->clearWrites();
        // Set only after init, so discovery still works and the failure hits the count query
        // alone. The fake records a write before it returns this error, so writes.size() below is
        // the number of attempts: 1 for kind 6, 3 for kind 4.
        p->writeError = ERROR_GEN_FAILURE;
        const uint64_t start = Clock::now();
        int count = 0;
        EXPECT_EQ(mKRV_GetPrintCount(0, &count), TRANSFER_ERROR) << "kind " << c.kind;
        EXPECT_EQ(p->writes.size(), c.writes) << "kind " << c.kind;
        EXPECT_EQ(p->softResets, c.softResets) << "kind " << c.kind;
        // Only the wait after a reset is checked: with the fast test clock a loaded machine can
        // let 20 s of station time pass on its own between the retries of the other kinds.
        if (c.resetWait) {
            EXPECT_GE(elapsedSince(start), 20000u) << "kind " << c.kind;
        }
        // A failed query must close its pipes too; a handle left in the fake's table shows up
        // here.
        EXPECT_EQ(fake->openPipes(), 0);
        TearDown();
    }
}

// A reply that never comes is a failed read, never a decoded status.
TEST_F(Exchange, SilentPrinterIsAResponseErrorNotReady) {
    // One query waits at least 4.5 s for its reply, so the lower bound on the time follows from
    // the attempts: kind 4 asks three times and needs 13500 ms, kind 6 asks once and needs 4500
    // ms.
    struct Case {
        int kind;
        int queries;
        int softResets;
    } cases[] = {{4, 3, 0}, {6, 1, 1}, {2, 3, 0}};
    for (const auto& c : cases) {
        SetUp();
        auto p = fake->attach(c.kind, "S", 0, 1);
        ASSERT_EQ(init(), 1);
        p->clearWrites();
        // The printer still takes the query and queues its reply; only the reads come back empty.
        // The writes therefore succeed and the error has to come from the read side.
        p->silent = true;
        int status = 77;
        const uint64_t start = Clock::now();
        EXPECT_EQ(mKRV_Get_Status(0, &status), RESPONSE_ERROR) << "kind " << c.kind;
        EXPECT_EQ(status, 77);
        EXPECT_EQ(p->countHeaders(0xE0), c.queries);
        EXPECT_EQ(p->softResets, c.softResets);
        EXPECT_GE(elapsedSince(start), 4500u * uint64_t(c.queries));
        TearDown();
    }
}

// Replies that came after their reads gave up are dropped when the reply pipe is opened, so the
// next query reads its own reply.
TEST_F(Exchange, StaleRepliesAreDroppedWhenTheReplyPipeOpens) {
    // Logging has to be on before the exchanges, because the last check looks for the dropped
    // reply in the log.
    logToFolder(2);
    auto p = fake->attach(4, "S", 0, 1);
    ASSERT_EQ(init(), 1);
    p->printCount = 0x01020304;
    p->silent = true;
    int count = 0;
    // Kind 4 gets no soft reset after a failed read, and a soft reset is what would empty the
    // fake's queue. So three replies of 8 bytes, 24 bytes in all, wait for the next query.
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), RESPONSE_ERROR);
    p->silent = false;    // the three count replies are still in the printer
    p->status[4] = 0x08;  // paper end, which the count's bytes do not read as
    int status = 0;
    EXPECT_EQ(mKRV_Get_Status(0, &status), GOOD);
    EXPECT_EQ(status, PAPER_END);
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(count, 0x01020304);
    EXPECT_NE(logText().find("USB port stale reply dropped"), std::string::npos) << logText();
}

TEST_F(Exchange, WriteThatNeverCompletesIsATransferError) {
    auto p = fake->attach(4, "W", 0, 1);
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    // The fake notes the bytes but leaves the write pending, and its waits on a pending write time
    // out every time. Each of the three attempts of kind 4 has to be ended by the library's own
    // time limit.
    p->writesPend = true;
    EXPECT_EQ(mKRV_StopPrint(0), TRANSFER_ERROR);
    EXPECT_EQ(p->writes.size(), 3u);
}

TEST_F(Exchange, SetCmdGetDataFrames) {
    auto p = fake->attach(4, "C", 0, 1);
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    const int opens = p->opens;
    // With no command and no reply wanted, the call still opens two pipes and succeeds without
    // sending anything.
    EXPECT_EQ(mKRV_SetCmdGetData(0, nullptr, 0, nullptr, 0), GOOD);
    EXPECT_EQ(p->opens, opens + 2);
    EXPECT_TRUE(p->writes.empty());

    const BYTE six[6] = {0x20, 0, 0, 0, 8, 0};
    BYTE reply[8] = {};
    p->printCount = 0x01020304;
    // The length counts the leading 0x1B, so a full frame is 7. Passing 12 checks that it is cut
    // to 7 and that nothing past the six bytes of the array is sent.
    EXPECT_EQ(mKRV_SetCmdGetData(0, six, 12, reply, 8), GOOD);
    ASSERT_EQ(p->writes.size(), 1u);
    EXPECT_EQ(p->writes[0], bytes({0x1B, 0x20, 0, 0, 0, 8, 0}));
    EXPECT_EQ(be32(reply + 4), 0x01020304u);
    p->clearWrites();
    // A short length is not padded: 3 sends 0x1B and the first two command bytes.
    EXPECT_EQ(mKRV_SetCmdGetData(0, six, 3, nullptr, 0), GOOD);
    EXPECT_EQ(p->writes[0], bytes({0x1B, 0x20, 0}));
    // A command length of 7 is valid; what is refused is a reply length of 4 with no buffer to put
    // the reply in.
    EXPECT_EQ(mKRV_SetCmdGetData(0, six, 7, nullptr, 4), SET_PARAM_ERROR);
}

// Every export that exchanges with a printer, for the port-lock test.
struct ExportCall {
    const char* name;
    std::function<KrvResult()> call;
};

// The lambdas capture nothing and run after this function has returned, so their buffers must be
// static. Several entries share one buffer, so the calls have to be made one at a time. A new
// export that exchanges with a printer needs an entry here to be covered.
std::vector<ExportCall> exchangeExports(const std::string& firmwareFile) {
    static int i;
    static BYTE record[14];
    static char text[64];
    static WORD words[3];
    static MCdataItem table[KRV_MCDATA_TABLE_SIZE];
    static int r3[3];
    static std::vector<BYTE> image(KRV_FIRMWARE_SIZE);
    static std::string file;
    // Copied because the caller passes a temporary string, which may be gone by the time
    // FirmUpdate is called with file.c_str().
    file = firmwareFile;
    return {
        {"mKRV_GetPrintCount", [] { return mKRV_GetPrintCount(0, &i); }},
        {"mKRV_Get_Status", [] { return mKRV_Get_Status(0, &i); }},
        {"mKRV_Get_StatusEx", [] { return mKRV_Get_StatusEx(0, record); }},
        {"mKRV_SetCmdGetData", [] { return mKRV_SetCmdGetData(0, record, 7, nullptr, 0); }},
        {"mKRV_GetVersion", [] { return mKRV_GetVersion(0, text); }},
        {"mKRV_StopPrint", [] { return mKRV_StopPrint(0); }},
        {"mKRV_SetPrintQuantity", [] { return mKRV_SetPrintQuantity(0, 1); }},
        {"mKRV_SendParameter", [] { return mKRV_SendParameter(0, 2444, 1244); }},
        {"mKRV_SetSeparationMode", [] { return mKRV_SetSeparationMode(0, 1); }},
        {"mKRV_ResetPrinter", [] { return mKRV_ResetPrinter(0); }},
        {"mKRV_ResetPrinter2", [] { return mKRV_ResetPrinter2(0, nullptr, 0); }},
        {"mKRV_ReadMCdata2", [] { return mKRV_ReadMCdata2(0, table); }},
        {"mKRV_GetMaxMC", [] { return mKRV_GetMaxMC(0, &i); }},
        {"mKRV_GetMCdata", [] { return mKRV_GetMCdata(0, "!CNT0", &i); }},
        {"mKRV_WriteMCdata", [] { return mKRV_WriteMCdata(0, "HDVLT0001"); }},
        {"mKRV_SaveMCdata", [] { return mKRV_SaveMCdata(0); }},
        {"mKRV_SaveAllMCdata", [] { return mKRV_SaveAllMCdata(0); }},
        {"GetMCdataV", [] { return GetMCdataV(0, "!CNT0", r3, 1); }},
        {"mKRV_GetParameter", [] { return mKRV_GetParameter(0, &i, &i); }},
        {"mKRV_ActuatorAction", [] { return mKRV_ActuatorAction(0, 3); }},
        {"mKRV_SensorState", [] { return mKRV_SensorState(0, 3, &i); }},
        {"mKRV_GetHeadCount", [] { return mKRV_GetHeadCount(0, &i); }},
        {"mKRV_SetHeadCount", [] { return mKRV_SetHeadCount(0, 0); }},
        {"mKRV_GetRibbonCount", [] { return mKRV_GetRibbonCount(0, &i); }},
        {"mKRV_SetRibbonCount", [] { return mKRV_SetRibbonCount(0, 5); }},
        {"mKRV_GetTakeupDiameter", [] { return mKRV_GetTakeupDiameter(0, &i); }},
        {"mKRV_GetSerialNo", [] { return mKRV_GetSerialNo(0, text); }},
        {"mKRV_GetTemperature2", [] { return mKRV_GetTemperature2(0, words); }},
        {"mKRV_GetHumidity", [] { return mKRV_GetHumidity(0, words); }},
        {"mKRV_GetProInfo", [] { return mKRV_GetProInfo(0, words); }},
        {"mKRV_GetInquiry",
         [] {
             static KrvInquiry q;
             return mKRV_GetInquiry(0, &q);
         }},
        {"mKRV_Get_Inquiry", [] { return mKRV_Get_Inquiry(0, text); }},
        {"mKRV_CutPaper", [] { return mKRV_CutPaper(0, 10); }},
        {"mKRV_SetOrderNo", [] { return mKRV_SetOrderNo(0, 10); }},
        {"mKRV_SetPrinterID", [] { return mKRV_SetPrinterID(0, 1); }},
        {"UpdatePrinter", [] { return UpdatePrinter(0, image.data()); }},
        {"FirmUpdate", [] { return FirmUpdate(0, file.c_str()); }},
    };
}

TEST_F(Exchange, LockHeldByAnotherProcessMakesEveryExportBusy) {
    auto p = fake->attach(4, "LOCKED", 0, 1);
    ASSERT_EQ(init(), 1);
    // The number in the lock's name is the port's PortNo in three digits. This printer is on USB
    // port 1 and in the first slot, so it is 001 whether the lock follows the port or the slot.
    HelperProcess holder({"hold", "Global\\BRAXO_KRV_USB001"}, true);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.readLine(), "held");
    p->clearWrites();
    // The count must not move during the loop: an export asks for the lock before it opens a pipe,
    // so a printer in use elsewhere is not touched.
    const int opens = p->opens;
    for (const auto& e : exchangeExports((root() / "none.bin").string())) {
        const uint64_t start = Clock::now();
        EXPECT_EQ(e.call(), PRINTER_BUSY) << e.name;
        // Busy is reported only after a wait of at least 1.5 s, not at the first failed try.
        EXPECT_GE(elapsedSince(start), 1500u) << e.name;
        EXPECT_TRUE(p->writes.empty()) << e.name;
        EXPECT_EQ(p->opens, opens) << e.name;
    }
    // A holder that dies gives the lock back.
    holder.kill();
    int count = 0;
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(count, 1000);
    // The lock is free again after the exchange.
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
}

// A worker of the port: runs until released, like a print thread. A worker that the library left
// running is released and waited for when the test ends, before its record goes.
struct TestWorker {
    std::atomic<bool> release{false};
    // A test clears this to get a worker that ignores bAbort and ends on release alone.
    std::atomic<bool> honourAbort{true};
    // Set as the worker's last act. Until then the thread still uses this object and the port
    // record, so neither may go away.
    std::atomic<bool> ended{false};
    bool started = false;

    ~TestWorker() {
        // If no thread was started, nothing would ever set ended and the wait below would not
        // finish.
        if (!started) return;
        release = true;
        while (!ended) Clock::sleep(1);
    }

    void start(KrvPortInfo& port, bool holdLock) {
        // Raised before the thread starts. Set afterwards, it could overwrite the 0 of a worker
        // that had already ended, and the port would look busy for good.
        port.bRunning = 1;
        port.hThread = std::make_unique<KrvThread>();
        if (holdLock) {
            ASSERT_TRUE(takeLock(port.PortNo));
            // The worker's loop does not give the lock back itself. The thread object gets the
            // handle, so that the library can free the lock when it disposes of the worker, as the
            // close-all test expects.
            port.hThread->holdLock(lockHandle(port.PortNo));
        }
        started = port.hThread->start([this, &port](KrvThread&) {
            while (!release && !(honourAbort && port.bAbort)) Clock::sleep(10);
            // The final status is stored before bRunning is cleared, so that a caller who sees the
            // port idle finds the status in place.
            port.dwThreadStatus = 0x00010002;
            port.bRunning = 0;
            ended = true;
        });
    }
};

TEST_F(Exchange, RunningWorkerMakesThePortBusyUntilItEnds) {
    fake->attach(4, "BUSY", 2, 1);
    fake->attach(4, "FREE", 3, 2);
    ASSERT_EQ(init(), 2);
    TestWorker worker;
    // Started without the port's lock, so the busy results below come from the running worker and
    // not from a lock wait.
    worker.start(lib().ports[0], false);
    int count = 0;
    DWORD status = 0;
    EXPECT_EQ(mKRV_GetPrintCount(2, &count), PRINTER_BUSY);
    EXPECT_EQ(mKRV_Get_Thread_Status(2, &status), PRINTER_BUSY);
    EXPECT_EQ(mKRV_StopPrint(2), PRINTER_BUSY);
    EXPECT_EQ(mKRV_GetPrintCount(3, &count), GOOD);  // the other port is not affected
    // The array is indexed by printer ID, not by slot: the printers have IDs 2 and 3, and no
    // printer has ID 0.
    int all[9];
    EXPECT_EQ(KRV_GetAllStatus(all), GOOD);
    EXPECT_EQ(all[2], TRANS_DATA);
    EXPECT_EQ(all[3], READY1);
    EXPECT_EQ(all[0], NO_PRNTR);
    EXPECT_EQ(mKRV_Abort(2), GOOD);
    // The abort is a request. The worker polls this flag every 10 ms and clears bRunning when it
    // stops, so its end has to be waited for.
    EXPECT_EQ(lib().ports[0].bAbort, 1);
    while (lib().ports[0].bRunning) Clock::sleep(10);
    // Once the worker has ended, this call hands out its status and also disposes of the thread
    // object, as the null check below shows.
    EXPECT_EQ(mKRV_Get_Thread_Status(2, &status), GOOD);
    EXPECT_EQ(status, 0x00010002u);
    EXPECT_EQ(lib().ports[0].hThread, nullptr);
    EXPECT_EQ(mKRV_GetPrintCount(2, &count), GOOD);
}

TEST_F(Exchange, CloseAllStopsWorkersAndReleasesTheirLocks) {
    fake->attach(4, "A", 0, 1);
    fake->attach(4, "B", 1, 2);
    ASSERT_EQ(init(), 2);
    TestWorker cooperative;
    TestWorker stubborn;
    stubborn.honourAbort = false;
    cooperative.start(lib().ports[0], true);
    stubborn.start(lib().ports[1], true);
    const uint64_t start = Clock::now();
    KRV_Close_All();
    EXPECT_GE(elapsedSince(start), 10000u);  // the stubborn one was given its 10 s
    EXPECT_EQ(lib().printerCount, 0);
    EXPECT_EQ(lib().ports[0].hThread, nullptr);
    EXPECT_EQ(lib().ports[1].hThread, nullptr);
    // Both locks are free again: the next initialisation reaches both printers.
    ASSERT_EQ(init(), 2);
    int count = 0;
    EXPECT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(mKRV_GetPrintCount(1, &count), GOOD);
    // Released only here, so the new initialisation and both queries ran while the old worker was
    // still alive, which shows that its lock did not depend on its ending.
    stubborn.release = true;
}

TEST_F(Exchange, UsbResetExports) {
    auto p = fake->attach(6, "R", 4, 1);
    ASSERT_EQ(init(), 1);
    KRV_USBResetRead(4);
    KRV_USBResetWrite(4);
    KRV_USBResetWrite(7);  // unknown: nothing
    // One for each of the first two calls: the reset for the unknown ID 7 adds none, and init made
    // none either.
    EXPECT_EQ(p->softResets, 2);
    EXPECT_EQ(mKRV_ResetUSB(4), GOOD);
    EXPECT_EQ(p->softResets, 3);
    EXPECT_EQ(fake->openPipes(), 0);
    // ResetUSBPort takes an open handle instead of an ID, so the test opens the port and must
    // close it. The call makes the soft reset and also sits out the 20 s reset wait.
    HANDLE h = OpenPort(1, lib().ports[0].szDevicePath);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint64_t start = Clock::now();
    ResetUSBPort(h);
    EXPECT_GE(elapsedSince(start), 20000u);
    EXPECT_EQ(p->softResets, 4);
    ClosePort(h);
    EXPECT_EQ(OpenPort(0, "\\\\?\\usb#nothing"), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace qel::krv::test
