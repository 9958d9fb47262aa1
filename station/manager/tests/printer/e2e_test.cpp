// The printer side over the real Pressgate, the real link library and in-process emulated
// printers: a job's copies spread over three printers, and a paper end on one of them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "../transient_fault.h"
#include "pressdeck/strings.h"
#include "printer_fixture.h"
#include "qel/base/station_root.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/printertest/lut_helpers.h"

namespace pressdeck::test {
namespace {

constexpr int kW = 1088, kH = 766;  // the picture, also the paper: printed as it is

class PrinterSideE2e : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    PrinterSideE2e() : EmulatedPrinters(10.0) {}

    void SetUp() override {
        EmulatedPrinters::SetUp();
        // The link library keeps a record it never frees; held loaded, it stays reachable.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        CWV52Ctrl::SetPressgateLibraryFile(PRESSGATE_FILE);
        CWV52Manager::SetPrintImageReader(&FakeImage::Read);
        ConfigurePrinterSide(root(), kW, kH);
        lut_test::writeFile(qel::programDir("Pressdeck") / "VX3D_A.DAT", lut_test::identity3d());
        CreateSetting();
        LoadSetting();
    }

    // The controllers close their printers and Pressgate lets go of the link library while the
    // emulated printers still exist.
    void closeLibrary() override {
        if (manager) {
            manager->SuspendPrint();
            manager->WV52CtrlUninit();
        }
        manager.reset();
        CWV52Ctrl::FinishPrinterApi();
        CloseSharedMemory();
        DeleteSetting();
    }

    void startManager(int printers = 3) {
        manager = std::make_unique<CWV52Manager>();
        ASSERT_TRUE(manager->Initialize());
        manager->SetCoreServices(&services);
        services.manager = manager.get();
        ASSERT_EQ(manager->WV52CtrlInit(), 1);
        ASSERT_EQ(manager->printerCount(), printers);
        spool.InitSlots(12);
        manager->m_pSpoolArea = &spool;
        EXPECT_EQ(manager->HWCheckAll(), 1);
    }

    void addJob(uint16_t index, int copies) {
        PMOrderRecord job;
        InitOrderRecord(&job);
        job.Fname = "job.jpg";
        job.FolderNo = 1;
        job.OrderCount = copies;
        job.PrintSize = kPaper;
        job.mspool = GetSetting()->folders[0];
        qel::LockGuard lock(SpoolAreaLock());
        spool.SetSlotJob(new FakeImage(kW, kH), job, index);
    }

    int printedOf(uint16_t index) {
        qel::LockGuard lock(SpoolAreaLock());
        return spool.GetSlot(index)->job.PrintedCount;
    }

    uint32_t sheetsMade() {
        uint32_t n = 0;
        for (size_t i = 0; i < emulator().size(); ++i) n += printer(i).totalPrintCount();
        return n;
    }

    TestServices services;
    SpoolArea spool;
    std::unique_ptr<CWV52Manager> manager;
};

qel::emulator::PrinterConfig quick(int paper = 700) {
    qel::emulator::PrinterConfig c;
    c.printTimeMs = 3000;
    c.paperRemaining = paper;
    return c;
}

TEST_F(PrinterSideE2e, SevenCopiesAreSpreadThreeTwoTwoAndEachSheetIsMadeOnce) {
    for (int i = 0; i < 3; ++i) add(6, quick());
    Listener listener;
    startManager();
    // Pressgate's program folder is the manager's own.
    const auto pressgateFolder = qel::stationRoot() / qel::programFile().filename();
    EXPECT_TRUE(std::filesystem::is_symlink(pressgateFolder));
    EXPECT_EQ(std::filesystem::canonical(pressgateFolder),
              std::filesystem::canonical(qel::programDir("Pressdeck")));

    // The slots by printer ID, the slots left over not connected.
    EXPECT_EQ(ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey("Printer\\Status\\Setting"), "PrinterNum"),
              3u);
    for (int slot = 1; slot <= kMaxPrinters; ++slot) {
        SCOPED_TRACE(slot);
        if (slot <= 3) {
            EXPECT_EQ(SlotValue(slot, "SCSI-ID"), DWORD(slot - 1));
            EXPECT_EQ(SlotValue(slot, "PrinterStatus"), 1u);
        } else {
            EXPECT_EQ(SlotValue(slot, "PrinterStatus"), 4u);
            EXPECT_EQ(SlotValue(slot, "ErrorCode"), 0x01020001u);
        }
    }

    manager->StartPrint();
    addJob(0, 7);
    ASSERT_TRUE(qel::pumpUntil([&] { return printedOf(0) == 7; }, kLongWait, 20))
        << printedOf(0) << " printed";
    manager->SuspendPrint();
    EXPECT_EQ(sheetsMade(), 7u);
    std::vector<uint32_t> perPrinter;
    for (size_t i = 0; i < 3; ++i) perPrinter.push_back(printer(i).totalPrintCount());
    std::sort(perPrinter.begin(), perPrinter.end());
    EXPECT_EQ(perPrinter, (std::vector<uint32_t>{2, 2, 3}));
    EXPECT_EQ(listener.count("WM_PRESSDECK_PRINT_COMPLETE_ONE"), 7);
    EXPECT_EQ(listener.count("WM_PRESSDECK_PRINT_ERROR"), 0);
}

TEST_F(PrinterSideE2e, PaperEndOnOnePrinterMovesItsCopiesToTheOthers) {
    add(6, quick(1));  // ID 0: takes the part of three, has paper for one
    add(6, quick());
    add(6, quick());
    Listener listener;
    startManager();
    manager->StartPrint();
    addJob(0, 7);
    ASSERT_TRUE(qel::pumpUntil([&] { return printedOf(0) == 7; }, kLongWait, 20))
        << printedOf(0) << " printed, " << sheetsMade() << " made";
    manager->SuspendPrint();
    qel::pumpMessages();
    // Every copy made once: none lost, none doubled.
    EXPECT_EQ(sheetsMade(), 7u);
    EXPECT_EQ(printer(0).totalPrintCount(), 1u);
    EXPECT_EQ(listener.count("WM_PRESSDECK_PRINT_COMPLETE_ONE"), 7);
    EXPECT_GE(listener.count("WM_PRESSDECK_PRINT_ERROR"), 1);
    EXPECT_EQ(SlotValue(1, "PrinterStatus") & 0x02, 0x02u) << "the printer out of paper";
}

TEST_F(PrinterSideE2e, APauseWhilePrintingStopsEveryPrinterOnceAndLosesNoCopy) {
    for (int i = 0; i < 3; ++i) add(6, quick());
    Listener listener;
    startManager();
    manager->StartPrint();
    addJob(0, 30);
    ASSERT_TRUE(qel::pumpUntil([&] { return listener.count("WM_PRESSDECK_PRINT_START") == 3; },
                               kLongWait, 20));
    ASSERT_EQ(manager->CancelPrint(), 1);
    ASSERT_TRUE(qel::pumpUntil([&] { return listener.count("WM_PRESSDECK_STOPALL_COMPLETE") == 1; },
                               kLongWait, 20));
    qel::pumpMessages();
    EXPECT_EQ(listener.count("WM_PRESSDECK_STOP_COMPLETE"), 3);
    EXPECT_EQ(listener.count("WM_PRESSDECK_STOPALL_COMPLETE"), 1);
    // Every sheet counted was made; a printer may have made one more, the sheet it had in
    // work when the stop came, before it reported it.
    for (size_t i = 0; i < 3; ++i) printer(i).waitForOutput();
    qel::pumpMessages();
    const uint32_t made = sheetsMade(), counted = uint32_t(printedOf(0));
    EXPECT_GE(made, counted);
    EXPECT_LE(made, counted + 3);
}

// The print sent ahead fails on its own: every write fails while its image goes out, held 5 s,
// while the print before it is in the printer. Only the failed print is given back; the one
// before it makes its sheet and is counted, so that it is never printed again.
TEST_F(PrinterSideE2e, AFailedPrintSentAheadLeavesThePrintBeforeItToBeCounted) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        int frames = 0;
        bool armed = false;
    } gate;
    qel::emulator::PrinterConfig config = quick();
    config.printTimeMs = 20000;
    // The image frame of the second print holds its data back until the test sets the fault
    // (bounded, so that a test that failed before cannot stop the printer for good).
    config.onLogLine = [&gate](const std::string& line) {
        if (line.find("rx image frame") == std::string::npos) return;
        std::unique_lock lock(gate.mutex);
        if (++gate.frames != 2) return;
        gate.cv.notify_all();
        gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.armed; });
    };
    add(6, config);
    Listener listener;
    startManager(1);
    manager->StartPrint();
    addJob(0, 1);
    addJob(1, 1);
    ASSERT_TRUE(qel::pumpUntil(
        [&] {
            std::lock_guard lock(gate.mutex);
            return gate.frames >= 2;
        },
        kLongWait, 1));
    {
        std::lock_guard lock(gate.mutex);
        gate.armed = true;
    }
    gate.cv.notify_all();
    printer(0).setFault(qel::emulator::Fault::WriteFails, true);
    qel::pumpMessagesFor(5000);
    printer(0).setFault(qel::emulator::Fault::WriteFails, false);
    const auto errorOf = [&](LPARAM job) {
        int n = 0;
        for (const Heard& h : listener.heard())
            n += h.name == "WM_PRESSDECK_PRINT_ERROR" && h.wParam == 0 && h.lParam == job;
        return n;
    };
    // The failed print is reported first; the one before it once the printer answers again.
    ASSERT_TRUE(qel::pumpUntil([&] { return errorOf(1) > 0; }, kLongWait, 20))
        << ::testing::PrintToString(listener.heard());
    ASSERT_TRUE(qel::pumpUntil([&] { return printedOf(0) == 1 || errorOf(0) > 0; }, kLongWait, 20))
        << ::testing::PrintToString(listener.heard());
    qel::pumpMessages();
    EXPECT_EQ(printedOf(0), 1) << ::testing::PrintToString(listener.heard());
    EXPECT_EQ(errorOf(0), 0) << ::testing::PrintToString(listener.heard());
    EXPECT_EQ(errorOf(1), 1) << ::testing::PrintToString(listener.heard());
    printer(0).waitForOutput();
    EXPECT_GE(printer(0).totalPrintCount(), 1u);
}

// A transient fault at each moment of a transfer, cleared after three seconds: the printer stops
// answering, every write fails, or it is unplugged and plugged in again. Whatever the moment, the
// station goes on by itself and makes each copy asked for once: a copy whose sheet the printer
// made before the exchange failed is counted, not sent again.
class TransientFaultE2e : public PrinterSideE2e,
                          public ::testing::WithParamInterface<TransientFault> {};

TEST_P(TransientFaultE2e, EveryCopyIsMadeOnceAfterTheFaultIsCleared) {
    const TransientFault& c = GetParam();
    constexpr int kCopies = 5;
    const FaultMoment moment(c.moment);
    qel::emulator::PrinterConfig config = quick();
    config.onLogLine = moment.watcher();
    add(6, config);
    Listener listener;
    startManager(1);
    std::atomic<bool> cleared{false};
    std::thread injector([&] {
        if (strikeTransientFault(emulator(), 0, moment, c, 3000, 1200000)) cleared = true;
    });
    manager->StartPrint();
    addJob(0, kCopies);
    // The print core's part: its hardware check finds a printer usable again after an error;
    // a job given back (its printer gone when it was to be sent) returns to the spool with the
    // copies not yet counted, and printing, stopped for it, restarts once the fault is cleared.
    const auto counted = [&] { return listener.count("WM_PRESSDECK_PRINT_COMPLETE_ONE"); };
    int polls = 0, pauses = 0;
    const bool done = qel::pumpUntil(
        [&] {
            if (++polls % 50 == 0) manager->HWCheckAll();
            if (listener.count("WM_PRESSDECK_PAUSE_START") > pauses && cleared) {
                ++pauses;
                manager->SuspendPrint();
                qel::pumpMessages();
                manager->HWCheckAll();
                if (counted() < kCopies) addJob(0, kCopies - counted());
                manager->StartPrint();
            }
            return counted() == kCopies;
        },
        300000, 20);
    injector.join();
    EXPECT_TRUE(moment.fired()) << "the moment never came";
    EXPECT_TRUE(done) << counted() << " counted, " << sheetsMade() << " made; "
                      << ::testing::PrintToString(listener.heard());
    manager->SuspendPrint();
    // The printer control API's job threads of the failed exchange end in their own time.
    qel::pumpMessagesFor(5000);
    printer(0).waitForOutput();
    EXPECT_EQ(counted(), kCopies);
    EXPECT_EQ(sheetsMade(), uint32_t(kCopies)) << ::testing::PrintToString(listener.heard());
}

const TransientFault kTransientFaults[] = {
    {"NoReplyBeforeTheData", "no-reply", kBeforeTheData, 0},
    {"NoReplyDuringTheData", "no-reply", kDuringTheData, 0},
    {"NoReplyAfterTheLastByte", "no-reply", kPrintTaken, 0},
    {"NoReplyWhilePrinting", "no-reply", kPrintTaken, 1500},
    {"WriteFailsBeforeTheData", "write-fails", kBeforeTheData, 0},
    {"WriteFailsDuringTheData", "write-fails", kDuringTheData, 0},
    {"WriteFailsAfterTheLastByte", "write-fails", kPrintTaken, 0},
    {"WriteFailsWhilePrinting", "write-fails", kPrintTaken, 1500},
    {"UnpluggedBeforeTheData", "disconnect", kBeforeTheData, 0},
    {"UnpluggedDuringTheData", "disconnect", kDuringTheData, 0},
    {"UnpluggedAfterTheLastByte", "disconnect", kPrintTaken, 0},
    {"UnpluggedWhilePrinting", "disconnect", kPrintTaken, 1500},
};
INSTANTIATE_TEST_SUITE_P(Moments, TransientFaultE2e, ::testing::ValuesIn(kTransientFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pressdeck::test
