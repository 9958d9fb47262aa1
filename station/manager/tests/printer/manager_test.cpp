// The multi-printer manager against the scriptable Pressgate: dispatch and printer choice, the
// event handlers, stops and cancels, hardware checks and the printer status file.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "pressdeck/order_list.h"
#include "pressdeck/strings.h"
#include "printer_fixture.h"
#include "qel/base/ini.h"

namespace pressdeck::test {
namespace {

using ManagerTest = PrinterSideTest;

// The states a test reports to the manager through ScriptPressgate::fire. printAll goes through
// them in the order sent, printing, ready; a test that stops after kSent leaves the printer with
// its print still in work.
constexpr uint8_t kReady = VQP_PRINTERSTATUS_READY;
constexpr uint8_t kPrinting = VQP_PRINTERSTATUS_PRINTING;
constexpr uint8_t kSent = VQP_PRINTERSTATUS_SEND_COMPLETE;

// Copies handed to each printer number, in hand-over order.
std::map<int, int> copiesByPrinter(const ScriptPressgate& s) {
    std::map<int, int> out;
    // A printer's first entry starts at 0, so several hand-overs to one printer are added up. A
    // printer that got nothing has no entry, so comparing the whole map also shows that no other
    // printer was used.
    for (const ScriptSettingCall& c : s.settings) out[c.printerNo] += c.copies;
    return out;
}

// Prints every sheet of the print the printer holds and reports it ready.
void printAll(ScriptPressgate& s, int printerNo, int sheets) {
    s.fire(printerNo, kSent, 1, 0, uint16_t(sheets));
    // Runs one time more than there are sheets: for 3 sheets it reports 0, 1, 2 and 3 done. The
    // report with k equal to sheets is the one that completes the last sheet.
    for (int k = 0; k <= sheets; ++k)
        s.fire(printerNo, kPrinting, 1, uint16_t(k), uint16_t(sheets));
    s.fire(printerNo, kReady, 0, 0, 0);
}

// The printers are listed with IDs 2, 0 and 1 on purpose, so that the order of their numbers
// differs from the order of their IDs. Seven copies over three printers are two each with one left
// over, and the one left over goes to the first printer in ID order, 0x01000002.
TEST_F(ManagerTest, SevenCopiesOverThreePrintersAreSpreadThreeTwoTwoThenTheCycleRestarts) {
    Listener listener;
    startManager({{0x01000001, 2}, {0x01000002, 0}, {0x01000003, 1}});
    // The images arrive from the dispatch thread while the test polls, so the count is read under
    // the script's lock.
    const auto imagesSent = [this] {
        std::lock_guard g(script->lock);
        return script->images.size();
    };
    manager->StartPrint();
    addJob(0, 7);
    // Three images mean that each printer has its part, so the settings can be compared. The wait
    // is in station time: at the fixture's speed of 200, kLongWait of 3600000 ms is about 18 real
    // seconds.
    ASSERT_TRUE(qel::pumpUntil([&] { return imagesSent() == 3; }, kLongWait, 10));
    // Slot 1 has ID 0 and comes first in the choice: it gets the part of three.
    const std::map<int, int> expected = {{0x01000002, 3}, {0x01000003, 2}, {0x01000001, 2}};
    EXPECT_EQ(copiesByPrinter(*script), expected);
    EXPECT_EQ(script->settings[0].printerNo, 0x01000002);
    for (const auto& [printer, copies] : expected) printAll(*script, printer, copies);
    // The broadcast comes once for each copy, not for each print: 3 + 2 + 2 = 7.
    ASSERT_TRUE(qel::pumpUntil(
        [&] { return listener.count("WM_PRESSDECK_PRINT_COMPLETE_ONE") == 7; }, kLongWait, 10));
    qel::pumpMessages();
    {
        qel::LockGuard lock(SpoolAreaLock());
        const SpoolSlot& job = *spool.GetSlot(0);
        EXPECT_EQ(job.job.PrintedCount, 7);
        // The job total alone would hide copies credited to the wrong printer, so each of the
        // three entries must have printed just what was planned for it.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(job.entries[size_t(i)].printed, job.entries[size_t(i)].planned);
            EXPECT_TRUE(IsJobState(job.entries[size_t(i)].status, ids::kPrintCompletion));
        }
    }

    // A new cycle: the next job of two copies goes to the first two printers in ID order.
    {
        std::lock_guard g(script->lock);
        // Only the settings are cleared, so that copiesByPrinter sees the second job alone. The
        // images stay, which is why the next wait is for 5: three of the first job and two of the
        // second.
        script->settings.clear();
    }
    addJob(1, 2);
    ASSERT_TRUE(qel::pumpUntil([&] { return imagesSent() == 5; }, kLongWait, 10));
    const std::map<int, int> next = {{0x01000002, 1}, {0x01000003, 1}};
    EXPECT_EQ(copiesByPrinter(*script), next);
    manager->CancelPrint();
}

// Compares two ways of counting usable printers. GetTotalPrinter still includes a printer that is
// printing, while GetPrinter returns only those that can take a print now: with slot 1 at 0x10 and
// slot 2 at 1 the total is 2 but the choice holds one, slot 2. Printing is not started, so nothing
// is dispatched while the test rewrites the status values.
TEST_F(ManagerTest, PrinterChoiceOrder) {
    startManager({{0x01000001, 2}, {0x01000002, 0}});
    const PrinterIdUsage all = {1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* name;
        DWORD status1, paper1, status2, paper2;
        int count, total;
        int first;  // printer number chosen first
    } cases[] = {
        // Slot 1 holds ID 0, slot 2 ID 2.
        {"ID order beats paper order", 1, 100, 1, 50, 2, 2, 1},
        {"printing printer counted leniently, refused", 0x10, 50, 1, 100, 1, 2, 2},
        {"error printer neither", 4, 50, 1, 100, 1, 1, 2},
        {"warning class 1 accepted", 8, 50, 1, 100, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setNumber(statusKey(1), "PrinterStatus", c.status1);
        setNumber(statusKey(1), "PaperRest", c.paper1);
        // Written in every round, so that a warning code set for one case cannot carry over into
        // another if the cases are reordered.
        setNumber(statusKey(1), "WarningCode", c.status1 == 8 ? 1 : 0);
        setNumber(statusKey(2), "PrinterStatus", c.status2);
        setNumber(statusKey(2), "PaperRest", c.paper2);
        ManagerPrinterInfo records[6];
        int numbers[6] = {};
        EXPECT_EQ(manager->GetTotalPrinter(kModel, 1, all), c.total);
        ASSERT_EQ(manager->GetPrinter(records, numbers, kModel, all), c.count);
        EXPECT_EQ(numbers[0], c.first);
    }
    // Two printers of one ID and status: the one with fewer sheets left first.
    ManagerPrinterInfo a, b;
    a.nStatus = b.nStatus = 1;
    a.nPaperRest = 100;
    b.nPaperRest = 50;
    // The sign runs against a plain comparison of the numbers: the first argument with more sheets
    // left (100 against 50) gives -1, and with fewer gives 1. A sort built on this function has to
    // allow for that.
    EXPECT_EQ(CWV52Manager::ComparePrinter(a, b), -1);
    EXPECT_EQ(CWV52Manager::ComparePrinter(b, a), 1);
}

// The job asks for printer ID 5 while only IDs 0 and 1 are present. In both print modes it is
// reported and freed without reaching a printer; PrintMode 0 also pauses printing, PrintMode 1
// lets the dispatch go on.
TEST_F(ManagerTest, JobNamingAMissingPrinterIsAJobError) {
    struct Case {
        DWORD printMode;
        bool pause;
    } cases[] = {{1, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printMode);
        setNumber("SpoolInfo", "PrintMode", c.printMode);
        Listener listener;
        // The old manager goes first, then the Pressgate binding, then the script's state, as in
        // TearDown. startManager appends to the script's printer list, so each round has to begin
        // with a reset script.
        manager.reset();
        CWV52Ctrl::FinishPrinterApi();
        script->reset();
        startManager({{0x01000001, 0}, {0x01000002, 1}});
        manager->StartPrint();
        addJob(3, 1, 5);
        ASSERT_TRUE(qel::pumpUntil([&] { return listener.count("WM_PRESSDECK_PRINT_JOB_ERR") > 0; },
                                   kLongWait, 10));
        if (c.pause) {
            ASSERT_TRUE(qel::pumpUntil(
                [&] { return listener.count("WM_PRESSDECK_PAUSE_START") > 0; }, kLongWait, 10));
        }
        // Gives an unwanted pause or a second one time to arrive; without this wait the count of 0
        // for PrintMode 1 would prove little.
        qel::pumpMessagesFor(2000);
        // heard() leaves out the status refreshes, so the first entry is the job error itself,
        // ahead of any pause. It carries the printer ID asked for, 5, and the spool slot, 3.
        EXPECT_EQ(listener.heard()[0], (Heard{"WM_PRESSDECK_PRINT_JOB_ERR", 5, 3}));
        EXPECT_EQ(listener.count("WM_PRESSDECK_PAUSE_START"), c.pause ? 1 : 0);
        EXPECT_FALSE(spool.GetSlot(3)->inUse()) << "the job error handler frees the job";
        EXPECT_TRUE(script->settings.empty());
        // After the pause the dispatch thread has ended: it takes no further turn.
        const int turns = services.turns;
        if (c.pause) {
            qel::pumpMessagesFor(2000);
            EXPECT_EQ(services.turns.load(), turns);
        } else {
            EXPECT_TRUE(qel::pumpUntil([&] { return services.turns > turns; }, kLongWait, 10));
        }
        manager->SuspendPrint();
    }
}

TEST_F(ManagerTest, ThePrinterNameIsWrittenIntoTheSpoolList) {
    startManager({{0x01000001, 0}});
    std::filesystem::create_directories(GetSetting()->infoFolder);
    {
        CPMOrderList list;
        list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, nullptr, nullptr);
        ASSERT_TRUE(list.Lock());
        ASSERT_TRUE(list.Open());
        PMOrderRecord r;
        InitOrderRecord(&r);
        // Name and folder have to match what addJob(0, 1) puts into the spool, job0.jpg in folder
        // 1, because the entry is looked up by this pair.
        r.Fname = "job0.jpg";
        r.FolderNo = 1;
        r.OrderCount = 1;
        list.AddData(r);
        ASSERT_TRUE(list.Save());
        // The list has to be released before printing starts, since the manager needs the same
        // mutex to write the printer name into the file.
        list.Unlock();
    }
    manager->StartPrint();
    addJob(0, 1);
    ASSERT_TRUE(qel::pumpUntil(
        [&] {
            std::lock_guard g(script->lock);
            return script->images.size() == 1;
        },
        kLongWait, 10));
    manager->SuspendPrint();
    // A new list object reads the file again, so the check sees what was saved and not a copy in
    // memory.
    CPMOrderList list;
    list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, nullptr, nullptr);
    ASSERT_TRUE(list.Lock());
    ASSERT_TRUE(list.Open());
    ASSERT_NE(list.FindData("job0.jpg", 1), nullptr);
    EXPECT_EQ(list.FindData("job0.jpg", 1)->PrinterName, kModel);
    list.Unlock();
    EXPECT_EQ(services.stsJobs, std::vector<uint16_t>{0});
}

TEST_F(ManagerTest, StopAllIsAnnouncedOnceWhenEveryPrinterAnswered) {
    Listener listener;
    startManager({{0x01000001, 0},
                  {0x01000002, 1},
                  {0x01000003, 2},
                  {0x01000004, 3},
                  {0x01000005, 4},
                  {0x01000006, 5}});
    // Five answers of six must announce nothing, and the sixth must announce the stop just once.
    // The counter is set back by hand in each round, or the five answers of the first would count
    // towards the second.
    for (int answers : {5, 6}) {
        SCOPED_TRACE(answers);
        listener.clear();
        manager->m_nStopComplete = 0;
        for (int i = 0; i < answers; ++i) manager->OnStopComplete(WPARAM(i), 0);
        qel::pumpMessages();
        EXPECT_EQ(listener.count("WM_PRESSDECK_STOPALL_COMPLETE"), answers == 6 ? 1 : 0);
    }
    EXPECT_EQ(manager->m_nStopComplete.load(), 0);
    // The same through a real stop: idle printers answer at once.
    manager->StartPrint();
    listener.clear();
    EXPECT_EQ(manager->CancelPrint(), 1);
    qel::pumpMessages();
    qel::pumpMessages();
    EXPECT_EQ(listener.count("WM_PRESSDECK_STOP_COMPLETE"), 6);
    EXPECT_EQ(listener.count("WM_PRESSDECK_STOPALL_COMPLETE"), 1);
}

TEST_F(ManagerTest, TheThirtyTickFallbackWorksAtASecondPause) {
    Listener listener;
    startManager({{0x01000001, 0}, {0x01000002, 1}});
    // A fallback that worked only once would pass the first round and fail in the second. The
    // listener and timeoutStops are cleared in each round, so that both count one pause only.
    for (int pause = 1; pause <= 2; ++pause) {
        SCOPED_TRACE(pause);
        manager->StartPrint();
        // Both printers print, so neither answers the stop at once.
        for (int i = 0; i < 2; ++i) {
            CWV52Ctrl* c = manager->controller(i);
            ASSERT_EQ(HandOver(c, uint16_t(i)), 0u);
            script->fire(c->m_nPrinterNo, kSent, 1, 0, 1);
        }
        qel::pumpMessages();
        listener.clear();
        services.timeoutStops = 0;
        ASSERT_EQ(manager->CancelPrint(), 1);
        // The first printer answers with 0, the second with 1: the count never completes, so
        // only the cancel timer can announce the stop.
        manager->OnStopComplete(0, 0);
        manager->OnStopComplete(1, 1);
        // CancelPrint starts the timer of TestServices, whose Tick asks CheckPrinterCancel once a
        // second. Results 2 and 3 arm the timer again; 1 marks the stop as done, raises
        // timeoutStops and posts the broadcast. A count of exactly one therefore also shows that
        // the manager did not announce the stop itself.
        ASSERT_TRUE(qel::pumpUntil([&] { return services.timeoutStops == 1; }, kLongWait, 10));
        qel::pumpMessages();
        EXPECT_EQ(listener.count("WM_PRESSDECK_STOPALL_COMPLETE"), 1);
        EXPECT_EQ(manager->CheckPrinterCancel(), 0);
        // The printers end their prints.
        for (int i = 0; i < 2; ++i)
            script->fire(manager->controller(i)->m_nPrinterNo, kReady, 0, 0, 0);
        qel::pumpMessages();
    }
}

TEST_F(ManagerTest, TheCancelOfAQueuedJobWaitsForItToPrintAndEndsWithTheJobOrTheStop) {
    enum class Then { Prints, Ends, Stop };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {{"the job moves up and is cancelled", Then::Prints},
                 {"the job ends without printing", Then::Ends},
                 {"the printers stop", Then::Stop}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The clean-up stands at the top of the round because two of the three cases leave it
        // early through continue.
        manager.reset();
        CWV52Ctrl::FinishPrinterApi();
        script->reset();
        Listener listener;
        startManager({{0x01000001, 3}});
        manager->StartPrint();
        CWV52Ctrl* c = manager->controller(0);
        ASSERT_EQ(HandOver(c, 2), 0u);
        // Both prints are accepted by the one printer, so job 6 waits behind job 2.
        ASSERT_EQ(HandOver(c, 6), 0u);
        const int p = c->m_nPrinterNo;
        script->fire(p, kSent, 1, 0, 1);
        EXPECT_EQ(manager->CancelPrintJob(6, 3), 1);
        // CancelJobExec blocks until job 6 prints, is gone or the printers stop. It needs its own
        // thread, because this one has to bring about that event.
        auto exec = std::async(std::launch::async, [&] { return manager->CancelJobExec(); });
        qel::Clock::sleep(1000);
        EXPECT_TRUE(script->cancels.empty()) << "job 6 is only queued";
        switch (k.then) {
            case Then::Prints:
                script->fire(p, kPrinting, 1, 0, 1);
                script->fire(p, kPrinting, 1, 1, 1);  // job 2 printed: job 6 moves up
                break;
            case Then::Ends:
                // A jam forgets both prints: job 6 will never print here.
                script->printerErrors[p] = 0x02000014;
                script->fire(p, kPrinting, 1, 0, 1, 0x22000400);
                break;
            case Then::Stop:
                manager->SuspendPrint();
                manager->WV52CtrlUninit();
                break;
        }
        ASSERT_EQ(exec.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        // The result is 1 in all three cases, so it does not tell whether a cancel was sent; only
        // the script's cancel list does.
        EXPECT_EQ(exec.get(), 1);
        if (k.then != Then::Prints) {
            EXPECT_TRUE(script->cancels.empty()) << "nothing to cancel on the printer";
            continue;
        }
        EXPECT_EQ(script->cancels, std::vector<int>{p});
        // Sending the cancel is not enough: it stays pending until the printer reports the job as
        // cancelled.
        EXPECT_EQ(manager->IsCancelClear(), 0);
        script->fire(p, VQP_PRINTERSTATUS_JOB_CANCEL, 2, 0, 1);
        qel::pumpMessages();
        EXPECT_EQ(listener.count("WM_PRESSDECK_PRINT_JOB_CANCEL"), 1);
        EXPECT_EQ(manager->IsCancelClear(), 1);
        manager->CancelPrint();
    }
}

TEST_F(ManagerTest, PressgatesCancelMayWaitForACallbackWithoutDeadlock) {
    startManager({{0x01000001, 0}});
    manager->StartPrint();
    CWV52Ctrl* c = manager->controller(0);
    ASSERT_EQ(HandOver(c, 1), 0u);
    const int p = c->m_nPrinterNo;
    script->fire(p, kSent, 1, 0, 1);
    // A Pressgate whose cancel returns only after the job thread's callback for it has run.
    script->onCancel = [this, p](int) { script->fire(p, VQP_PRINTERSTATUS_JOB_CANCEL, 1, 0, 1); };
    // The stop can return only if CancelPrint holds no lock that the callback needs while it is
    // inside Pressgate's cancel. The 60 seconds of the wait below are real time, not station time.
    auto stop = std::async(std::launch::async, [&] { return manager->CancelPrint(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(stop.get(), 1);
}

TEST_F(ManagerTest, HardwareChecksRunPerPrinterAndTakeTheirTail) {
    startManager({{0x01000001, 0}, {0x01000002, 1}, {0x01000003, 2}});
    const uint64_t before = qel::Clock::now();
    EXPECT_EQ(manager->HWCheckAll(), 1);
    // Measured on the station clock, so at speed 200 the 3000 ms take about 15 real ms.
    EXPECT_GE(qel::Clock::now() - before, 3000u);
    // Only the printer in error is checked again.
    setNumber(statusKey(2), "PrinterStatus", 4);
    // Taken after the full check, so that only the calls of HWCheck count: one for slot 2 and none
    // for the two printers without an error.
    const int calls = script->statusCalls;
    EXPECT_EQ(manager->HWCheck(), 1);
    EXPECT_EQ(script->statusCalls - calls, 1);
}

// While the hardware check flag is set, the file shows 00000080 for the printer in error although
// its registry value stays 4; the ready printer reads 00000001 either way. The status is written
// with eight digits, the SCSI-ID without padding.
TEST_F(ManagerTest, StatusFileMatchesTheRegistry) {
    startManager({{0x01000001, 0}, {0x01000002, 1}});
    setNumber(statusKey(2), "PrinterStatus", 4);
    setNumber(statusKey(2), "ErrorCode", 0x02000016);
    const std::string path = (root() / "PrinterStatus.txt").string();
    struct Case {
        DWORD hwCheck;
        const char* status2;
    } cases[] = {{0, "00000004"}, {1, "00000080"}};
    for (const Case& c : cases) {
        services.hwCheck = c.hwCheck;
        manager->OutPrtStatusFile(path);
        char text[64] = {};
        GetPrivateProfileStringA("Printer1", "PrinterStatus", "", text, sizeof text, path.c_str());
        EXPECT_EQ(std::string(text), "00000001");
        GetPrivateProfileStringA("Printer2", "PrinterStatus", "", text, sizeof text, path.c_str());
        EXPECT_EQ(std::string(text), c.status2);
        GetPrivateProfileStringA("Printer2", "SCSI-ID", "", text, sizeof text, path.c_str());
        EXPECT_EQ(std::string(text), "1");
    }
}

TEST_F(ManagerTest, CheckFolderPrintersNamesTheUnservedFolder) {
    for (int id = 0; id < kPrinterIdCount; ++id)
        setNumber(folderKey(1), "UsePrinterID" + std::to_string(id), id == 0 || id == 1);
    // SetUp has already loaded the settings with every printer ID enabled for folder 1, so they
    // must be loaded again to take in the two IDs left.
    LoadSetting();
    startManager({{0x01000001, 4}});
    EXPECT_EQ(manager->CheckFolderPrinters(), 0);
    EXPECT_EQ(GetSetting()->missingPrinters, std::string(kModel) + "/ID0/ID1");
    // The mode takes effect without another LoadSetting: the same unserved folder is now accepted.
    setNumber("SpoolInfo", "PrintMode", 1);
    EXPECT_EQ(manager->CheckFolderPrinters(), 1);
}

}  // namespace
}  // namespace pressdeck::test
