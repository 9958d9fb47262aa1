// The core's lifecycle, job scheduling, print events, pause, the printer check and the core's
// printer state tests.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core_fixture.h"
#include "pressdeck/iif_order.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"

namespace pressdeck::test {
namespace {

// --- Lifecycle ----------------------------------------------------------------------------------

using Lifecycle = CoreTest;

TEST_F(Lifecycle, ASecondInitializeCreatesNothing) {
    SpoolArea* area = core->spoolArea();
    CPrintManagerPort* port = core->manager();
    IZOPImage* canvas = core->canvas();
    const HWND window = core->window();
    EXPECT_EQ(core->Initialize(&log), 0);
    EXPECT_EQ(core->spoolArea(), area);
    EXPECT_EQ(core->manager(), port);
    EXPECT_EQ(core->canvas(), canvas);
    EXPECT_EQ(core->window(), window);
}

TEST_F(Lifecycle, AModelWithoutLookupTableNameFailsInitializeBesideACompleteOne) {
    setNumber("Printer", "PrinterNum", 2);
    setText("Printer", "PrinterName2", "QEL-Dune");
    setNumber("Printer\\QEL-Dune", "ProductID", 7);
    setText("Printer\\QEL-Dune", "LutName", "");
    GetSetting()->LoadSetting();
    core.reset();
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, GetSetting()->programFolder + "Log/init-test.txt"));
    core = std::make_unique<CPMMainCore>();
    core->setPresettaLibrary(FAKE_PRESETTA_FILE);
    EXPECT_EQ(core->Initialize(&log), 101);
    const std::string text = logText("init-test");
    EXPECT_NE(
        text.find("IDS_ERR_NO_MODULE09:[CPMMainCore::Initialize] プリンタ3Dデータが存在しない"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("IDS_ERR_NO_MODULE10"), std::string::npos);
}

TEST_F(Lifecycle, StartWhileTheThreadsRunOpensNoPrinter) {
    qel::ScopedClockSpeed fast{20.0};
    ASSERT_EQ(core->Start(), 0);
    EXPECT_TRUE(core->spoolWatchRunning());
    EXPECT_TRUE(core->jobMngRunning());
    EXPECT_EQ(core->Start(), 0);
    EXPECT_EQ(core->Resume(), 0);
    EXPECT_EQ(manager->ctrlInits, 1);
    EXPECT_EQ(manager->startPrints, 1);
    // A print folder that lost its last usable printer: Start releases the controllers, Resume
    // does not look.
    manager->folderPrinter = false;
    EXPECT_EQ(core->Start(), 1);
    EXPECT_EQ(manager->ctrlUninits, 1);
    EXPECT_EQ(core->Resume(), 0);
    EXPECT_EQ(manager->ctrlUninits, 1);
    manager->cancelPrint = true;  // the stop is completed below, not by a posted message
    core->End();
    core->OnStopAllComplete(0, 0);
    EXPECT_FALSE(core->spoolWatchRunning());
    EXPECT_FALSE(core->jobMngRunning());
}

TEST_F(Lifecycle, StartWithEveryPrinterUnusableLeavesNoControllerOpen) {
    setPrinterStatus(1, 1, 0, 0x4);
    setPrinterStatus(2, 1, 1, 0x2);
    EXPECT_EQ(core->Start(), 1);
    EXPECT_EQ(core->Resume(), 1);
    EXPECT_EQ(manager->ctrlInits, 2);
    EXPECT_EQ(manager->ctrlUninits, 2);
    EXPECT_EQ(manager->startPrints, 0);
    EXPECT_FALSE(core->spoolWatchRunning());
    EXPECT_FALSE(core->jobMngRunning());
}

TEST_F(Lifecycle, AnEmptySpoolNeedsAFreeSlotAndAFreeJobEntry) {
    EXPECT_EQ(core->GetEmptySpool(), 0);
    for (int i = 0; i < kJobCount; ++i) core->job(i) = record("held" + std::to_string(i), 1);
    EXPECT_EQ(core->GetEmptySpool(), -1);
    CPMOrderList::ClearRecord(&core->job(7));
    EXPECT_EQ(core->GetEmptySpool(), 7);
}

// --- Job scheduling -----------------------------------------------------------------------------

using Scheduling = CoreTest;

const PMOrderRecord* find(const std::vector<PMOrderRecord>& list, const std::string& name) {
    for (const auto& r : list)
        if (r.Fname == name) return &r;
    return nullptr;
}

// A job whose image making ran and failed ("201:..." for a file that is no picture).
bool imageTried(const std::string& status) {
    return status.size() > 4 && status[0] == '2' && status[3] == ':';
}

// Files that are no pictures: a selected job fails its image, so the statuses show
// which jobs a tick selected.
TEST_F(Scheduling, CompetingJobsArePreparedOnlyUpToTwicePerUsablePrinter) {
    std::vector<PMOrderRecord> records;
    for (const char* n : {"j1.jpg", "j2.jpg", "j3.jpg", "j4.jpg", "j5.jpg"}) {
        drop(1, n);
        records.push_back(record(n, 1));
    }
    // Folder 2 prints on printer 5 only: its job does not compete.
    setNumber("SpoolInfo\\SpoolInfo2", "UsePrinterID0", 0);
    setNumber("SpoolInfo\\SpoolInfo2", "UsePrinterID1", 0);
    setNumber("SpoolInfo\\SpoolInfo2", "UsePrinterID5", 1);
    GetSetting()->LoadSetting();
    drop(2, "other.jpg");
    records.push_back(record("other.jpg", 2));
    drop(1, "zero.jpg");
    records.push_back(record("zero.jpg", 1, 0, 0));
    drop(1, "over.iif", "[PrintInfo]\r\nPrintNum=5\r\n");
    records.push_back(record("over.iif", 1, 5, 7));
    writeSpool(records);
    manager->totalPrinters = 1;
    ASSERT_TRUE(core->RunJobManagement());
    const auto list = spool();
    for (const char* n : {"j1.jpg", "j2.jpg", "j3.jpg", "other.jpg"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(imageTried(find(list, n)->Status)) << find(list, n)->Status;
    }
    EXPECT_EQ(find(list, "j4.jpg")->Status, "Waiting");  // Skip-0
    EXPECT_EQ(find(list, "j5.jpg")->Status, "Waiting");  // Skip-1
    EXPECT_EQ(find(list, "zero.jpg")->Status, "Print completion");
    EXPECT_TRUE(history().empty());  // nothing was printed of it
    EXPECT_EQ(find(list, "over.iif")->Status, LoadResString(206));
    IifOrderFile order;
    order.ReadIifFile((folder(1) / "over.iif").string());
    EXPECT_EQ(order.ErrorCode, 206);
}

TEST_F(Scheduling, CapacityIsTheSmallerOfFreeJobEntriesAndFreeSlots) {
    std::vector<PMOrderRecord> records;
    for (int i = 0; i < 6; ++i) {
        const std::string n = "p" + std::to_string(i) + ".jpg";
        drop(1, n);
        records.push_back(record(n, 1));
    }
    writeSpool(records);
    manager->totalPrinters = 6;
    for (int i = 0; i < 9; ++i) core->job(i) = record("held" + std::to_string(i) + ".jpg", 3);
    for (int i = 0; i < 9; ++i) core->job(i).mspool.CurrentPrinter = "Other";
    ASSERT_TRUE(core->RunJobManagement());
    const auto list = spool();
    const auto tried = std::count_if(list.begin(), list.end(),
                                     [](const PMOrderRecord& r) { return imageTried(r.Status); });
    EXPECT_EQ(tried, 3);
}

TEST_F(Scheduling, APrinterErrorJobMovesToTheReplacementPrinter) {
    drop(1, "e.jpg");
    writeSpool({record("e.jpg", 1, 1, 0, ids::kPrinterError)});
    manager->replacement = false;
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(spool()[0].Status, "printer error");
    manager->replacement = true;
    manager->replacementName = "QEL-Ebro-2";
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(spool()[0].PrinterName, "QEL-Ebro-2");
}

// The last copy's count reaches the list before the job's completion is handled: the job stays
// for its print events, which enter it in the history before its source goes.
TEST_F(Scheduling, AJobInHandWhoseLastCopyCameOutIsLeftToItsPrintEvents) {
    const auto source = drop(1, "last.jpg");
    const auto r = record("last.jpg", 1, 1, 1, ids::kPrinting);
    writeSpool({r});
    core->job(0) = r;
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(spool()[0].Status, "Printing");
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_TRUE(history().empty());
    core->OnPrintComplete(1, 0);
    EXPECT_FALSE(std::filesystem::exists(source));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].Status, "Print completion");
    EXPECT_TRUE(spool().empty());
}

// An order whose copies all came out before a crash is taken again at the next start with its
// printed count: the scheduler completes it, entering it in the history once before the folder
// scan deletes its order file. A job that its print events finished (its source could not be
// deleted then) is not entered again.
TEST_F(Scheduling, AnOrderPrintedBeforeACrashEntersTheHistoryOnce) {
    const auto order =
        drop(1, "done.iif", "[PrintInfo]\r\nPrintNum=2\r\n[PrinterStatus]\r\nPrintedNum=2\r\n");
    const auto kept = drop(1, "kept.jpg");
    writeSpool({record("kept.jpg", 1, 1, 1, ids::kPrintCompletion)});
    ASSERT_TRUE(core->RunJobManagement());
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(history().empty());

    ASSERT_TRUE(core->RunJobManagement());
    auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Fname, "done.iif");
    EXPECT_EQ(h[0].Status, "Print completion");
    EXPECT_EQ(h[0].PrintedCount, 2);
    EXPECT_FALSE(h[0].PrintEndTime.empty());
    EXPECT_TRUE(std::filesystem::exists(order));
    ASSERT_TRUE(core->ScanPrintFolders());
    EXPECT_FALSE(std::filesystem::exists(order));
    EXPECT_TRUE(spool().empty());
    EXPECT_FALSE(std::filesystem::exists(GetSetting()->infoFolder + "CompleteJournal.txt"));
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(history().size(), 1u);
}

// A 24-bit BMP of w x h whose pixels are never white.
void writeBmp(const std::filesystem::path& file, int32_t w, int32_t h) {
    const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, bits = stride * uint32_t(h);
    std::vector<uint8_t> b(54 + bits, 0);
    const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put16(0, 'B' | 'M' << 8);
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    put16(26, 1);
    put16(28, 24);
    put32(34, bits);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &b[54 + size_t(y) * stride + size_t(x) * 3];
            p[0] = uint8_t(x & 0x7F), p[1] = uint8_t(y & 0x7F), p[2] = 0x40;
        }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The pixels of an image object, null when it holds none.
BYTE* bitsOf(IUnknown* object) {
    qel::ComPtr<IZOPImage> image;
    BYTE* bits = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_IZOPImage, image.out())) && image)
        image->GetImageBits(&bits);
    return bits;
}

// A job's image is made on the core's canvas: the slot keeps its own copy of the print image,
// and the canvas holds nothing once the job is handed over, nor after an image that failed.
TEST_F(Scheduling, TheCanvasHoldsNothingBetweenJobs) {
    writeBmp(folder(1) / "made.bmp", 470, 316);
    writeSpool({record("made.bmp", 1)});
    ASSERT_TRUE(core->RunJobManagement());
    SpoolSlot* slot = core->spoolArea()->GetSlot(0);
    ASSERT_TRUE(slot->inUse());
    qel::ComPtr<IZOPImage> print;
    ASSERT_EQ(slot->image->QueryInterface(IID_IZOPImage, print.out()), S_OK);
    LONG w = 0, h = 0;
    print->get_ImageWidth(&w);
    print->get_ImageHeight(&h);
    EXPECT_EQ(w, 1880);
    EXPECT_EQ(h, 1264);
    EXPECT_NE(bitsOf(print.get()), nullptr);
    EXPECT_EQ(bitsOf(core->canvas()), nullptr);

    // Without the printer's lookup table the set-up fails after the picture was read and fitted.
    std::filesystem::remove(GetSetting()->programFolder + "VX3D_A.DAT");
    writeBmp(folder(1) / "failed.bmp", 470, 316);
    writeSpool({record("failed.bmp", 1)});
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(find(spool(), "failed.bmp")->Status.rfind("204:", 0), 0u)
        << find(spool(), "failed.bmp")->Status;
    EXPECT_FALSE(core->spoolArea()->GetSlot(1)->inUse());
    EXPECT_EQ(bitsOf(core->canvas()), nullptr);
}

// --- Print events -------------------------------------------------------------------------------

using Events = CoreTest;

TEST_F(Events, AThreeCopyOrderJobEndsInTheHistoryAndLosesItsOrderFile) {
    const auto orderPath =
        drop(1, "o.iif", "[PrintInfo]\r\nPrintNum=3\r\nImageFilePath=pic.jpg\r\n");
    const auto picture = drop(1, "pic.jpg");
    auto r = record("o.iif", 1, 3, 0);
    writeSpool({r});
    core->job(2) = r;
    ASSERT_EQ(core->OnJobStsChange(2), 0);
    EXPECT_EQ(spool()[0].Status, "Spooling");
    core->OnPrintStart(1, 2);
    EXPECT_EQ(spool()[0].Status, "Printing");
    for (int copy = 1; copy <= 3; ++copy) {
        core->OnPrintCompleteOne(1, 2);
        EXPECT_EQ(spool()[0].PrintedCount, copy);
        IifOrderFile order;
        order.ReadIifFile(orderPath.string());
        EXPECT_EQ(order.PrintedNum, copy);
    }
    core->OnPrintComplete(1, 2);
    EXPECT_TRUE(spool().empty());
    EXPECT_FALSE(std::filesystem::exists(orderPath));
    EXPECT_TRUE(std::filesystem::exists(picture));
    const auto h = history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].Status, "Print completion");
    EXPECT_EQ(h[0].PrintedCount, 3);
    EXPECT_FALSE(h[0].PrintEndTime.empty());
    EXPECT_TRUE(core->job(2).Fname.empty());
    // A repeated completion and job ids out of range change nothing.
    core->OnPrintComplete(1, 2);
    core->OnPrintComplete(1, 12);
    core->OnPrintStart(1, -1);
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(Events, ACancelledJobEndsAsDeletedWithCopiesLeft) {
    struct Case {
        int printed;
        const char* state;
    } cases[] = {{1, "Deleted"}, {3, "Print completion"}};
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const std::string name = "c" + std::to_string(c.printed) + ".jpg";
        drop(1, name);
        auto r = record(name, 1, 3, c.printed, ids::kCancelling);
        writeSpool({r});
        core->job(slot) = r;
        core->OnPrintComplete(1, slot);
        EXPECT_EQ(history().back().Status, c.state);
        ++slot;
    }
}

TEST_F(Events, AJobErrorReturnsTheJobToTheScheduler) {
    drop(1, "e.jpg");
    auto r = record("e.jpg", 1, 2, 1, ids::kPrinting);
    writeSpool({r});
    core->job(4) = r;
    core->OnPrintJobErr(1, 4);
    EXPECT_EQ(spool()[0].Status, "printer error");
    EXPECT_EQ(spool()[0].PrintedCount, 1);
    EXPECT_TRUE(core->job(4).Fname.empty());
}

TEST_F(Events, PauseReturnsPrintingJobsToWaitingAndReleasesEverySlot) {
    std::vector<PMOrderRecord> records;
    for (int i = 0; i < 2; ++i) {
        const std::string n = "p" + std::to_string(i) + ".jpg";
        drop(1, n);
        records.push_back(record(n, 1, 2, 0, i ? ids::kSpooling : ids::kPrinting));
        core->job(i) = records.back();
    }
    writeSpool(records);
    core->Pause();
    core->End();  // refused while the pause runs
    EXPECT_TRUE(core->pausing());
    EXPECT_FALSE(core->ending());
    core->OnStopAllComplete(0, 0);
    EXPECT_FALSE(core->pausing());
    for (const auto& r : spool()) {
        EXPECT_EQ(r.Status, "Waiting");
        EXPECT_FALSE(r.PrintEndTime.empty());
    }
    EXPECT_EQ(core->CountFreePrintJobs(), kJobCount);
    EXPECT_EQ(manager->ctrlUninits, 1);
}

// The completion of a job whose last copy came out, or of a job being cancelled, can be queued
// behind the stop of printing: the stop finishes those jobs (one history record each, source
// deleted) instead of returning them to "Waiting" or dropping them, and the late completions
// change nothing.
TEST_F(Events, JobsWhoseCompletionComesAfterTheStopAreFinishedOnce) {
    const auto done = drop(1, "done.jpg");
    const auto gone = drop(1, "gone.jpg");
    const auto open = drop(1, "open.jpg");
    const auto r0 = record("done.jpg", 1, 2, 2, ids::kPrinting);
    const auto r1 = record("gone.jpg", 1, 3, 1, ids::kCancelling);
    const auto r2 = record("open.jpg", 1, 2, 1, ids::kPrinting);
    writeSpool({r0, r1, r2});
    core->job(0) = r0;
    core->job(1) = r1;
    core->job(2) = r2;
    core->Pause();
    core->OnStopAllComplete(0, 0);
    core->OnPrintComplete(1, 0);
    core->OnPrintComplete(1, 1);
    EXPECT_FALSE(std::filesystem::exists(done));
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(open));
    const auto h = history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].Fname, "done.jpg");
    EXPECT_EQ(h[0].Status, "Print completion");
    EXPECT_EQ(h[1].Fname, "gone.jpg");
    EXPECT_EQ(h[1].Status, "Deleted");
    const auto list = spool();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Fname, "open.jpg");
    EXPECT_EQ(list[0].Status, "Waiting");
    // Printing again, the scheduler enters nothing a second time.
    ASSERT_TRUE(core->RunJobManagement());
    EXPECT_EQ(history().size(), 2u);
}

// A copy reported after its job ended reaches the job's entry late, through the window's queue:
// after the stop of printing freed it, or once the next job took the entry. Such a report is
// dropped (and logged); counted, it would end the next job, one copy of one, before any of its
// copies was printed. A copy of the job the entry holds, from a printer its slot names, counts.
TEST_F(Events, ACopyReportedAfterItsJobEndedCountsOnNoOtherJob) {
    ASSERT_TRUE(log.OpenDailyLog(TRUE, 31, GetSetting()->programFolder + "Log/late-copy.txt"));
    const UINT completeOne = GetCoreMessages().printCompleteOne;
    auto deliver = [&](WPARAM printer, LPARAM job) {
        PostMessage(HWND_BROADCAST, completeOne, printer, job);
        qel::pumpMessages();
    };
    // Job B takes entry 0 (and its slot, on printer 2) once the stop freed A's.
    auto takeEntry = [&](const PMOrderRecord& r, unsigned state) {
        core->job(0) = r;
        core->job(0).Status = LoadResString(state);
        qel::LockGuard lock(SpoolAreaLock());
        IZOPImage* image = core->canvas();
        image->AddRef();
        ASSERT_EQ(core->spoolArea()->SetSlotJob(image, core->job(0), 0), 0);
        SlotPrinterEntry& e = core->spoolArea()->GetSlot(0)->entries[0];
        e.printerId = 2;
        e.planned = 1;
        e.status = LoadResString(state);
    };
    struct Case {
        const char* name;
        bool reused;     // the next job holds the entry
        unsigned state;  // its state
        WPARAM printer;  // the printer of the late report
    } cases[] = {
        {"entry freed by the stop", false, 0, 1},
        {"next job prepared, not yet on a printer", true, ids::kWaiting, 1},
        {"next job printing on another printer", true, ids::kPrinting, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = drop(1, "a.jpg");
        const auto b = drop(1, "b.jpg");
        const auto ra = record("a.jpg", 1, 1, 0, ids::kPrinting);
        const auto rb = record("b.jpg", 1, 1, 0);
        writeSpool({ra, rb});
        core->job(0) = ra;
        core->Pause();
        core->OnStopAllComplete(0, 0);
        if (c.reused) takeEntry(rb, c.state);
        deliver(c.printer, 0);
        EXPECT_TRUE(std::filesystem::exists(a));
        EXPECT_TRUE(std::filesystem::exists(b)) << "the next job was ended";
        EXPECT_TRUE(history().empty());
        for (const auto& r : spool()) EXPECT_EQ(r.PrintedCount, 0) << r.Fname;
        if (c.reused) {
            EXPECT_EQ(core->job(0).PrintedCount, 0);
        }
        EXPECT_NE(logText("late-copy").find("終了したジョブの印刷通知のため無視"),
                  std::string::npos);
        if (c.state == ids::kPrinting) {
            // B's own copy, from its printer, counts and ends it.
            deliver(2, 0);
            EXPECT_FALSE(std::filesystem::exists(b));
            ASSERT_EQ(history().size(), 1u);
            EXPECT_EQ(history()[0].Fname, "b.jpg");
        }
        {
            qel::LockGuard lock(SpoolAreaLock());
            core->spoolArea()->ReleaseAllSlots();
        }
        CPMOrderList::ClearRecord(&core->job(0));
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        std::filesystem::remove(GetSetting()->historyFilePath);
    }
}

// --- Printer state ------------------------------------------------------------------------------

using PrinterState = CoreTest;

TEST_F(PrinterState, ErrorAndUnusableTests) {
    struct Case {
        DWORD status1, status2, id2;
        int error;
        int unusable;
    } cases[] = {
        {0x4, 0x0, 1, 104, 0},
        {0x2, 0x2, 1, 103, 1},
        {0x0, 0x0, 1, 0, 0},
        {0x4, 0x0, 9, 103, 0},  // ID 9 is not a usable printer
    };
    for (const auto& c : cases) {
        setPrinterStatus(1, 1, 0, c.status1);
        setPrinterStatus(2, 1, c.id2, c.status2);
        EXPECT_EQ(core->IsPrinterError(), c.error);
        EXPECT_EQ(core->IsAllPrinterUnusable(), c.unusable);
    }
    for (int n = 1; n <= 6; ++n) setPrinterStatus(n, 0, 0, 0x4);
    core->UpdatePrinterInfo(FALSE);
    EXPECT_EQ(core->IsAllPrinterUnusable(), 0);
}

TEST_F(PrinterState, TheRecoveryCycleResumesOnceAndEndsWhenTheErrorClears) {
    const UINT done = GetCoreMessages().hwCheckComplete;
    setPrinterStatus(1, 1, 0, 0x4);
    setPrinterStatus(2, 1, 1, 0x0);
    core->RunHwCheck();  // printing stopped: resumed, one printer still in error
    EXPECT_EQ(manager->startPrints, 1);
    EXPECT_EQ(core->hwCheckError(), 104);
    MSG msg;
    bool broadcast = false;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == done) broadcast = broadcast || (msg.wParam == 0 && msg.lParam == 1);
    EXPECT_TRUE(broadcast);
    core->RunHwCheck();  // printing runs: only re-checked
    setPrinterStatus(1, 1, 0, 0x0);
    core->RunHwCheck();
    EXPECT_EQ(core->hwCheckResult(), 2);
    EXPECT_EQ(core->hwCheckError(), 0);
    core->End();
    core->OnStopAllComplete(0, 0);
}

// The only printer was unplugged: the enumeration of the failed resume left its slot without
// printer ID, so no usable printer reports an error, yet printing is stopped. The check goes on
// and resumes printing at its first run after the printer is back.
TEST_F(PrinterState, TheCheckGoesOnWhilePrintingCannotRestartForWantOfAPrinter) {
    struct Case {
        const char* name;
        DWORD id;      // the slot's printer ID after the enumeration
        DWORD status;  // and its status
    } cases[] = {
        {"unplugged: no printer in the slot", 0xFFFFFFFF, 0x4},
        {"the folder's printer is missing beside a healthy one", 0, 0x1},
    };
    for (const auto& c : cases) {
        if (&c != cases) {  // a core of its own for each case
            core.reset();
            core = std::make_unique<CPMMainCore>();
            core->setPresettaLibrary(FAKE_PRESETTA_FILE);
            ASSERT_EQ(core->Initialize(&log), 0);
        }
        manager->startPrints = 0;
        manager->folderPrinter = false;
        setPrinterStatus(1, 1, c.id, c.status);
        core->RunHwCheck();
        EXPECT_EQ(manager->startPrints, 0) << c.name;
        EXPECT_NE(core->hwCheckTimerId(), 0u) << c.name << ": the check ended";
        // Plugged in again: the next run resumes printing and the check ends.
        manager->folderPrinter = true;
        setPrinterStatus(1, 1, 0, 0x1);
        core->RunHwCheck();
        EXPECT_EQ(manager->startPrints, 1) << c.name;
        EXPECT_EQ(core->hwCheckResult(), 0) << c.name;
        EXPECT_EQ(core->hwCheckError(), 0) << c.name;
        core->End();
        core->OnStopAllComplete(0, 0);
    }
}

// The printer check's thread ends by itself once asked to stop; a check started after that
// takes its place instead of ending the program on the old, unjoined thread.
TEST_F(PrinterState, ACheckStartedAfterTheLastOneEndedByItselfRuns) {
    for (int round = 0; round < 2; ++round) {
        core->StartHwCheckThread();
        ASSERT_TRUE(core->hwCheckRunning()) << round;
        core->StopHwCheckThread();
        ASSERT_TRUE(qel::pumpUntil([&] { return !core->hwCheckRunning(); }, 600000, 10)) << round;
    }
    core->WaitHwCheckThread();
    EXPECT_FALSE(core->hwCheckRunning());
}

// The broadcasts of the check's end (and of its runs) that reached this thread's queue.
std::vector<std::pair<int, int>> takeHwCheckBroadcasts() {
    std::vector<std::pair<int, int>> out;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == GetCoreMessages().hwCheckComplete)
            out.emplace_back(int(msg.wParam), int(msg.lParam));
    return out;
}

// Polls (real time) until done; gives up only after both the station time and a real-time floor
// have passed.
template <class Done>
bool waitFor(Done done, uint64_t stationMs) {
    const uint64_t start = qel::Clock::now();
    const auto realStart = std::chrono::steady_clock::now();
    while (!done()) {
        if (qel::Clock::now() - start > stationMs &&
            std::chrono::steady_clock::now() - realStart > std::chrono::seconds(120))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(PrinterState, TheCheckThreadReportsHowItEnded) {
    qel::ScopedClockSpeed fast(50);
    setNumber("Printer\\Status\\Setting", "AutoResetTimer", 1);
    GetSetting()->LoadSetting();
    // Stopped before its first run, on a first run of the program: (-1, 0).
    {
        qel::ClockHold hold = qel::ClockHold::atNow();
        core->StartHwCheckThread();
        core->StopHwCheckThread();
    }
    // The dialog's wait pumps (and would take the broadcast): the thread's end is awaited first.
    ASSERT_TRUE(waitFor([&] { return !core->hwCheckRunning(); }, 60000));
    EXPECT_EQ(takeHwCheckBroadcasts(), (std::vector<std::pair<int, int>>{{-1, 0}}));
    core->WaitHwCheckThread();

    // One of two usable printers in error and printing stopped: the first run resumes printing
    // and reports (0, 1); the next runs find printing running; once the error is gone the check
    // ends by itself with (2, 0).
    setPrinterStatus(1, 1, 0, 0x4);
    setPrinterStatus(2, 1, 1, 0x0);
    core->StartHwCheckThread();
    std::vector<std::pair<int, int>> seen;
    ASSERT_TRUE(waitFor(
        [&] {
            for (auto b : takeHwCheckBroadcasts()) seen.push_back(b);
            return !seen.empty();
        },
        60000));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(manager->startPrints, 1);
    setPrinterStatus(1, 1, 0, 0x0);
    ASSERT_TRUE(waitFor([&] { return !core->hwCheckRunning(); }, 60000));
    EXPECT_EQ(takeHwCheckBroadcasts(), (std::vector<std::pair<int, int>>{{2, 0}}));
    core->WaitHwCheckThread();
    EXPECT_EQ(manager->startPrints, 1);
    core->End();
    core->OnStopAllComplete(0, 0);
}

// A timer that no longer fires is noticed after five silent periods and replaced by one of
// 5000 ms, whose run then checks the printers.
TEST_F(PrinterState, ALostCheckTimerIsReplacedAfterFiveSilentPeriods) {
    qel::ScopedClockSpeed fast(200);
    setNumber("Printer\\Status\\Setting", "AutoResetTimer", 20);
    GetSetting()->LoadSetting();
    uint64_t start = 0;
    {
        // Time stands while the timer is lost, so that it cannot fire first.
        qel::ClockHold hold = qel::ClockHold::atNow();
        start = qel::Clock::now();
        core->StartHwCheckThread();
        ASSERT_TRUE(waitFor([&] { return core->hwCheckTimerId() != 0; }, 0));
        ASSERT_TRUE(KillTimer(nullptr, core->hwCheckTimerId()));
    }
    ASSERT_TRUE(waitFor([&] { return !core->hwCheckRunning(); }, 600000));
    const uint64_t ended = qel::Clock::now();
    // No printer in error: the one run resumed printing and ended the check.
    EXPECT_EQ(takeHwCheckBroadcasts(), (std::vector<std::pair<int, int>>{{0, 0}}));
    core->WaitHwCheckThread();
    EXPECT_GE(ended - start, 100000u + 5000u);
    EXPECT_EQ(manager->startPrints, 1);
    core->End();
    core->OnStopAllComplete(0, 0);
}

}  // namespace
}  // namespace pressdeck::test
