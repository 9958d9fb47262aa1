/*
 * Drives the monitor through the calls a spooler makes, open, start, write, end and close, and
 * checks what reached the fake port and what the spooler was told. Status replies are used up in
 * order, so a test queues them before the call that will ask for them; once they run out and
 * replyFor is unset, reads fail. The fixture closes a port left open, so a test that closes its
 * own sets port to null. Writes are often cleared midway so that counts cover one phase only.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include "monitor_fixture.h"
#include "qel/base/station_root.h"
#include "qel/registry/registry.h"
#include "qel/sync/sync.h"

namespace portsentry::test {
namespace {

using Bytes = std::vector<BYTE>;
const Bytes kStop(kMonStopFrame.begin(), kMonStopFrame.end());

TEST_F(MonitorTest, InitialisingWritesTheEndOfJobTimeOutWhenMissing) {
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Portsentry";
    SetLastError(0);
    EXPECT_EQ(InitializePrintMonitor(nullptr), nullptr);
    // The last error was zeroed first, so this code must come from the call with the null name.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InitializePrintMonitor(""), nullptr);
    MONITOREX* table = InitializePrintMonitor(key);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->dwMonitorSize, 136u);
    // A language monitor is opened through OpenPortEx, which passes it the port monitor's table,
    // so the plain open entry stays null.
    EXPECT_EQ(table->Monitor.pfnOpenPortEx, &MonOpenPortEx);
    EXPECT_EQ(table->Monitor.pfnOpenPort, nullptr);
    EXPECT_EQ(MonEndOfJobTimeout(), 60000u);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v, type = 0;
    ASSERT_EQ(RegQueryValueExA(h, "EOJTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 60000u);
    v = 1234;
    RegSetValueExA(h, "EOJTimeout", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    RegCloseKey(h);
    // The second call finds a value in the registry and must take it over instead of writing the
    // default of 60000 again.
    ASSERT_NE(InitializePrintMonitor(key), nullptr);
    EXPECT_EQ(MonEndOfJobTimeout(), 1234u);
}

TEST_F(MonitorTest, OpeningNeedsAWholePortMonitorAndAPortNotOpenYet) {
    HANDLE h = nullptr;
    MONITOR partial = fakeMonitor();
    // One null function is enough for a refusal, here at open time rather than at the first read.
    partial.pfnReadPort = nullptr;
    EXPECT_FALSE(MonOpenPortEx("USB001", "P", &h, &partial));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
    EXPECT_FALSE(MonOpenPortEx("USB001", "P", &h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);

    fake.openFails = true;
    const MONITOR m = fakeMonitor();
    EXPECT_FALSE(MonOpenPortEx("USB001", "P", &h, &m));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    fake.openFails = false;
    open();  // the failed open left no record behind
    // The lower-case name must count as the same port, so names are compared without regard to
    // case.
    EXPECT_FALSE(MonOpenPortEx("usb001", "P", &h, &m));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(record().signature, kMonPortSignature);  // the open port stays usable
}

TEST_F(MonitorTest, StartingAJobChecksItsArgumentsInOrder) {
    open();
    struct Case {
        const char* name;
        HANDLE port;
        const char* printer;
        DWORD level;
        void* doc;
        DWORD error;
    };
    MonPort wrong;
    wrong.signature = 0x1234;
    // The order shows where a case breaks two rules: a null document or an empty printer name
    // together with level 2 gives the parameter error, so the level is checked last. The wrong
    // port has to be a real MonPort, since its signature is read through the handle.
    const Case cases[] = {
        {"no handle", nullptr, "P", 1, &doc, ERROR_INVALID_PARAMETER},
        {"not a port", &wrong, "P", 1, &doc, ERROR_INVALID_PARAMETER},
        {"no document info", port, "P", 2, nullptr, ERROR_INVALID_PARAMETER},
        {"empty printer name", port, "", 2, &doc, ERROR_INVALID_PARAMETER},
        {"level 2", port, "P", 2, &doc, ERROR_INVALID_LEVEL},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(MonStartDocPort(c.port, c.printer, 1, c.level, c.doc)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_FALSE(MonStartDocPort(port, "missing", 1, 1, &doc));  // the spooler has no such printer
    fake.startFails = true;
    EXPECT_FALSE(start());
    // The start with the missing printer opened nothing, so it changes neither counter; the start
    // the port refused must give back the printer it had opened.
    EXPECT_EQ(spooler.closed, spooler.opened);  // the job was freed
    fake.startFails = false;

    ASSERT_TRUE(start("P", 12));
    EXPECT_FALSE(start("P", 13));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(record().jobs->jobId, 12u);
    // The refused job 13 must not be linked behind job 12, or the port would go on with a job
    // whose start failed.
    EXPECT_EQ(record().jobs->next, nullptr);
    EXPECT_TRUE(MonEndDocPort(port));
}

TEST_F(MonitorTest, AJobHoldsTheLinkLibrarysLockOfItsUsbPort) {
    open("USB001");
    // An auto-reset event, signalled while the port is free: a successful wait takes the signal
    // and so the lock, and SetEvent gives it back. The handle kept here also keeps the event alive
    // after the job has ended.
    HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001");
    ASSERT_TRUE(start());
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(MonEndDocPort(port));
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    // The wait just above took the lock, so it is handed back before the handle is closed.
    SetEvent(lock);
    CloseHandle(lock);
}

TEST_F(MonitorTest, AJobWaitsForTheLockUntilItsHolderLetsGoOrTheJobIsStopped) {
    open();
    HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001");
    ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);  // another program holds the port
    // -1 is neither TRUE nor FALSE, so it shows that the start has not returned yet.
    std::atomic<int> result{-1};
    std::atomic<DWORD> error{0};
    std::thread job([&] {
        result = start();
        // The last error is kept per thread, so it has to be read in the thread that made the
        // call.
        error = GetLastError();
    });
    Sleep(5000);
    EXPECT_EQ(result, -1);
    spooler.stop = true;
    job.join();
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(error, ERROR_CANCELLED);
    // A start given up while waiting must leave the port as if it had never been tried, or the
    // second start would be refused as busy.
    EXPECT_EQ(record().jobs, nullptr);
    EXPECT_FALSE(record().jobRunning);

    spooler.stop = false;
    result = -1;
    std::thread second([&] { result = start(); });
    Sleep(3000);
    EXPECT_EQ(result, -1);
    SetEvent(lock);  // the holder lets go
    second.join();
    EXPECT_EQ(result, TRUE);
    MonEndDocPort(port);
    CloseHandle(lock);
}

TEST_F(MonitorTest, AJobWaitsWhileThePrintManagerHoldsThePrinter) {
    open();
    int asked = 0;
    spooler.heldElsewhere = [&](const std::string& p) {
        EXPECT_EQ(p, "USB001");
        // Answers true three times and false the fourth, so the start must have asked again after
        // each refusal. It asks by port name, not by the printer name P.
        return ++asked < 4;
    };
    MonInstallServices(spooler.services());
    ASSERT_TRUE(start());
    EXPECT_EQ(asked, 4);
    MonEndDocPort(port);
}

TEST_F(MonitorTest, TheWindowIsStartedWithTitlePrinterAndPortUnlessTheIniTurnsItOff) {
    open();
    ASSERT_TRUE(start("P"));
    EXPECT_EQ(spooler.windowsStarted, 1);
    // Made of the printer and port names; the document name, photo, is not in it.
    EXPECT_EQ(record().messages.title, u"P USB001");
    fake.replies = {statusReply()};
    EXPECT_TRUE(write({1, 2, 3}));
    MonEndDocPort(port);
    ASSERT_FALSE(spooler.sent.empty());
    EXPECT_EQ(spooler.sent.back().kind, MonMessageKind::Close);
    EXPECT_EQ(spooler.windowsClosed, 1);

    // The temporary stream is destroyed at the end of this statement, so the file is closed before
    // the next start. The port stays open between the two jobs, so the setting must be read after
    // the open.
    std::ofstream(qel::systemDir() / "ERR_Dune.INI") << "[Setting]\r\nErrorMsg=0\r\n";
    fake.writes.clear();
    ASSERT_TRUE(start("P"));
    EXPECT_EQ(spooler.windowsStarted, 1);  // no window this time
    fake.replies = {statusReply()};
    EXPECT_TRUE(write({1, 2, 3}));
    // Counted before the job is ended, because the end makes a status check of its own.
    EXPECT_EQ(fake.statusQueries(), 1u);  // the status check still runs
    MonEndDocPort(port);
}

TEST_F(MonitorTest, TheFirstWriteWaitsForAReadyPrinterAndEachStartPrintArmsAnotherCheck) {
    open();
    ASSERT_TRUE(start());
    // The first reply reports condition 55 and the second a ready printer, so the write asks
    // twice, shows W55 and only then succeeds.
    fake.replies = {statusReply(55, 0, 0x08, 0), statusReply()};
    const Bytes startPrint = {0x1B, 0x0A, 0, 0, 0, 0, 0};
    DWORD w = 0;
    EXPECT_TRUE(write(startPrint, &w));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(fake.statusQueries(), 2u);
    EXPECT_EQ(spooler.shownHeadings.front(), u"Warning Code : W55");
    fake.replies = {statusReply()};
    // The start print sent before armed this check, which uses the one new reply. This frame is no
    // start print, so the write after it goes out without a query.
    EXPECT_TRUE(write({0x1B, 0x23, 0, 0, 0, 4, 0, 1, 2, 3, 4}));
    EXPECT_EQ(fake.statusQueries(), 3u);
    EXPECT_TRUE(write({9, 9}));
    EXPECT_EQ(fake.statusQueries(), 3u);  // no start print since: no check
    MonEndDocPort(port);
}

TEST_F(MonitorTest, ACancelDuringAConditionCancelsTheJobAndSendsTheStopFrame) {
    open();
    ASSERT_TRUE(start("P", 31));
    int queries = 0;
    // The condition never clears by itself, so only the cancel set during the second query can end
    // the wait.
    fake.replyFor = [&] {
        if (++queries == 2) spooler.cancelled = true;
        return statusReply(55, 0, 0x08, 0);
    };
    EXPECT_FALSE(write({1, 2, 3}));
    ASSERT_FALSE(spooler.controls.empty());
    EXPECT_EQ(spooler.controls[0], std::make_pair(DWORD(31), MonJobControl::Cancel));
    EXPECT_EQ(fake.writes.back(), kStop);
    // The lambda refers to the local counter and the fixture outlives this test body, so it is
    // removed before the port is closed in TearDown.
    fake.replyFor = nullptr;
    fake.replies = {statusReply()};
    MonEndDocPort(port);
}

TEST_F(MonitorTest, APrinterWithoutTheCommandSetGetsItsDataUnchecked) {
    fake.deviceId = "MFG:OTHER;CMD:PCL;";
    open();
    ASSERT_TRUE(start());
    // No reply is scripted, so a status check here would get no answer.
    EXPECT_TRUE(write({1, 2, 3}));
    EXPECT_EQ(fake.statusQueries(), 0u);
    EXPECT_FALSE(record().commandSet);
}

TEST_F(MonitorTest, ACutShortImageIsFilledWithZerosInOneWriteAtTheEnd) {
    open();
    ASSERT_TRUE(start());
    fake.replies = {statusReply()};
    // 10,000 bytes announced; the frame and 6,000 bytes sent.
    Bytes image = {0x1B, 0xEA, 0, 0, 0, 0, 0, 0, 0x27, 0x10, 0};
    image.resize(11 + 6000, 0x55);
    DWORD w = 0;
    ASSERT_TRUE(write(image, &w));
    EXPECT_EQ(w, 6011u);
    EXPECT_EQ(record().jobs->remaining, 4000u);
    fake.writes.clear();
    fake.replies = {statusReply()};
    EXPECT_TRUE(MonEndDocPort(port));
    ASSERT_GE(fake.writes.size(), 1u);
    // The fill is the first write of the end, ahead of any status query.
    EXPECT_EQ(fake.writes[0], Bytes(4000, 0));
    ASSERT_EQ(spooler.controls.size(), 1u);
    EXPECT_EQ(spooler.controls[0].second, MonJobControl::SentToPrinter);
}

TEST_F(MonitorTest, TheZeroFillComesInPiecesAndNeverExceedsTheAnnouncedImage) {
    open();
    ASSERT_TRUE(start());
    fake.replies = {statusReply()};
    // The last four bytes are width 100 and height 20, which limit the image to 100 x 20 x 3 =
    // 6,000 bytes. The next frame claims 0x10000000, and the fill must follow the smaller figure.
    Bytes params = {0x1B, 0xE1, 0, 0, 0, 0x0B, 0, 0, 4, 0x0C, 0, 0, 0, 0, 0, 100, 0, 20};
    ASSERT_TRUE(write(params));
    // The frame claims far more than 100 x 20 x 3 bytes.
    ASSERT_TRUE(write({0x1B, 0xEA, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}));
    fake.writes.clear();
    fake.replies = {statusReply()};
    MonEndDocPort(port);
    size_t zeros = 0;
    // Fill is told from other writes by a first byte of 0 and a length other than 7. At 4096 bytes
    // a write at most, 6,000 zeros need two writes or more.
    for (const auto& w : fake.writes)
        if (!w.empty() && w[0] == 0 && w.size() != 7) {
            EXPECT_LE(w.size(), 4096u);
            zeros += w.size();
        }
    EXPECT_EQ(zeros, 100u * 20 * 3);  // the frame's 11 bytes went out already
}

TEST_F(MonitorTest, AFrameCutByTheEndOfAWriteReachesThePrinterWhole) {
    open();
    ASSERT_TRUE(start());
    fake.replies = {statusReply()};
    const Bytes params = {0x1B, 0xE1, 0, 0, 0, 0x0B, 0, 0, 4, 0x0C, 0, 0, 0, 0, 7, 0x28, 4, 0xCC};
    DWORD w = 0;
    ASSERT_TRUE(write(Bytes(params.begin(), params.begin() + 1), &w));
    EXPECT_EQ(w, 1u);
    ASSERT_TRUE(write(Bytes(params.begin() + 1, params.begin() + 10), &w));
    EXPECT_EQ(w, 9u);
    const Bytes rest(params.begin() + 10, params.end());
    Bytes more = rest;
    more.insert(more.end(), {0x1B, 0x0A});
    // Completes the 18-byte frame with its last 8 bytes and starts another with 2. Only the 8 are
    // reported as taken, so the caller has to send the 2 again; the two earlier writes, which held
    // nothing but an unfinished frame, were reported in full.
    ASSERT_TRUE(write(more, &w));
    EXPECT_EQ(w, rest.size());
    EXPECT_EQ(fake.jobData(), params);
    // Bytes 14 and 15 are 0x0728 = 1832. They came with the third write, so the monitor must have
    // followed the frame across all three.
    EXPECT_EQ(record().imageWidth, 1832u);
    MonEndDocPort(port);
}

TEST_F(MonitorTest, TheEndOfJobWaitEndsWhenThePrinterIsIdleAnotherJobWaitsOrTimeRunsOut) {
    struct Case {
        const char* name;
        size_t queued;
        std::vector<BYTE> reply;
        size_t minQueries;
    };
    // The second and third cases get the same printing reply: with another job queued one query is
    // enough, and without one the queries go on until the time-out.
    const Case cases[] = {
        {"idle and ready", 1, statusReply(), 1},
        {"a second job queued", 2, statusReply(0, 0x40), 1},
        {"printing until the time-out", 1, statusReply(0, 0x40), 2},
    };
    for (const auto& c : cases) {
        open();
        ASSERT_TRUE(start()) << c.name;
        fake.replies = {statusReply()};
        ASSERT_TRUE(write({1})) << c.name;
        spooler.queued = c.queued;
        fake.writes.clear();
        fake.replyFor = [&] { return c.reply; };
        EXPECT_TRUE(MonEndDocPort(port)) << c.name;
        if (c.minQueries == 1)
            EXPECT_EQ(fake.statusQueries(), 1u) << c.name;
        else
            EXPECT_GE(fake.statusQueries(), c.minQueries) << c.name;
        fake.replyFor = nullptr;
        // The next round opens the same port name, which is refused while it is still open, and a
        // null port keeps TearDown from closing it twice.
        MonClosePort(port);
        port = nullptr;
    }
}

TEST_F(MonitorTest, AFailedStatusCheckAtTheEndSendsTheStopFrameAndEndsTheJob) {
    open();
    ASSERT_TRUE(start());
    fake.replies = {statusReply()};
    ASSERT_TRUE(write({1}));
    fake.writes.clear();  // no reply at the end
    // A silent printer does not make the end fail: the job is still reported as sent and the port
    // monitor's end call is still made, so the job does not stay in the queue.
    EXPECT_TRUE(MonEndDocPort(port));
    EXPECT_EQ(fake.writes.back(), kStop);
    EXPECT_EQ(spooler.controls.back().second, MonJobControl::SentToPrinter);
    EXPECT_EQ(fake.endDocCalls, 1);
}

// The count that tells whether a job's sheets were made is read only once the printer holds no
// print; a printer that stays busy, stops answering or answers in part gives none.
TEST_F(MonitorTest, ThePrintCountIsReadOnceThePrinterIsIdle) {
    // The total is stored with its high byte first, so the last three bytes give 0x010203 =
    // 66,051. The split case sends the same 8 bytes as 3 and 5, so a short read must be followed
    // by another.
    const std::vector<BYTE> count = {0, 0, 0, 0, 0, 1, 0x02, 0x03};
    struct Case {
        const char* name;
        std::deque<std::vector<BYTE>> replies;
        bool idle, read;
    } cases[] = {
        {"idle at once", {statusReply(), count}, true, true},
        {"printing, then idle", {statusReply(0, 0x20, 0, 0), statusReply(), count}, true, true},
        {"the count in two pieces", {statusReply(), {0, 0, 0}, {0, 0, 1, 0x02, 0x03}}, true, true},
        {"no count reply", {statusReply()}, true, false},
        {"printing until the limit", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        fake.writes.clear();
        fake.replies = c.replies;
        if (c.replies.empty()) fake.replyFor = [] { return statusReply(0, 0x20, 0, 0); };
        EXPECT_EQ(MonAwaitIdle(record(), 2000), c.idle);
        fake.replyFor = nullptr;
        uint32_t total = 0;
        // The count is asked for only after the wait succeeds. The query must be the last write
        // even when no reply comes, which shows that the failure lies in the read.
        if (c.idle) {
            EXPECT_EQ(MonReadPrintCount(record(), &total), c.read);
            EXPECT_EQ(fake.writes.back(),
                      Bytes(kMonPrintCountQuery.begin(), kMonPrintCountQuery.end()));
        }
        if (c.read) {
            EXPECT_EQ(total, 0x10203u);
        }
        MonClosePort(port);
        port = nullptr;
    }
}

TEST_F(MonitorTest, PrinterDataPassesDeviceRequestsAndRefusesMemoryQueries) {
    open();
    DWORD returned = 0;
    char out[8];
    EXPECT_TRUE(MonGetPrinterDataFromPort(port, 0x1234, nullptr, nullptr, 0, out, 8, &returned));
    // Only the last code is looked at, so control requests the monitor made earlier do not matter.
    EXPECT_EQ(fake.passedControlIds.back(), 0x1234u);
    EXPECT_FALSE(
        MonGetPrinterDataFromPort(port, 0, "installed memory", nullptr, 0, out, 8, &returned));
    // The fake also answers FALSE to control code 0 but sets no error, so the error code is what
    // shows that the monitor refused the query.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        MonGetPrinterDataFromPort(nullptr, 0x1234, nullptr, nullptr, 0, out, 8, &returned));
}

}  // namespace
}  // namespace portsentry::test
