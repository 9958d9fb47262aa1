// The per-printer controller against the scriptable Pressgate: enumeration, one print, the
// progress callback, the status words and the timed waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "pressdeck/printer/printer_event_thread.h"
#include "printer_fixture.h"
#include "qel/base/ini.h"

namespace pressdeck::test {
namespace {

using ControllerTest = PrinterSideTest;

constexpr uint8_t kReady = VQP_PRINTERSTATUS_READY;
constexpr uint8_t kPrinting = VQP_PRINTERSTATUS_PRINTING;
constexpr uint8_t kSent = VQP_PRINTERSTATUS_SEND_COMPLETE;

TEST_F(ControllerTest, EnumerationNumbersSlotsByIdAndFillsTheTables) {
    // Eight printers, two of a kind no model entry has: six slots.
    const std::vector<ScriptPrinter> listed = {
        {0x01000001, 5, 6, "A", 10, false}, {0x01000002, 2, 6, "B", 10, false},
        {0x01000003, 7, 9, "X", 10, false}, {0x01000004, 0, 6, "C", 10, false},
        {0x01000005, 3, 6, "D", 10, false}, {0x01000006, 6, 9, "Y", 10, false},
        {0x01000007, 4, 6, "E", 10, false}, {0x01000008, 1, 6, "F", 10, false}};
    // X and Y have kind 9 and are left out, so IDs 7 and 6 appear in neither table.
    script->printers = listed;
    // Starting at -1 shows whether the call really wrote the count.
    int count = -1;
    ASSERT_EQ(CWV52Ctrl::EnumPrinters(&count), 0u);
    EXPECT_EQ(count, 6);
    const std::string setting = "Printer\\Status\\Setting";
    EXPECT_EQ(ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey(setting), "PrinterNum"), 6u);
    // Slots by ascending printer ID: 0, 1, 2, 3, 4, 5.
    const int bySlot[] = {0x01000004, 0x01000008, 0x01000002, 0x01000005, 0x01000007, 0x01000001};
    // The value under "Printer<n>-ID" is the printer's number, not the ID it is sorted by: ID 0
    // belongs to 0x01000004, which therefore lands in slot 1.
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(ReadRegNumberAt(HKEY_LOCAL_MACHINE, PmKey(setting),
                                  "Printer" + std::to_string(n) + "-ID"),
                  DWORD(bySlot[n - 1]))
            << n;
    // The shared table keeps the enumeration order.
    std::vector<VqpPrinterInfo> table;
    ASSERT_TRUE(ReadSharedPrinterTable(&table));
    ASSERT_EQ(table.size(), 6u);
    // The listed IDs 5, 2, 7, 0, 3, 6, 4, 1 without 7 and 6. A reader of this table must not use
    // the slot number as its index.
    const uint16_t inOrder[] = {5, 2, 0, 3, 4, 1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(table[i].printerId, inOrder[i]) << i;
    CloseSharedMemory();
}

TEST_F(ControllerTest, SlotsWithoutPrinterGetTheNotConnectedOrIdleValues) {
    // The only printer has ID 1 and still takes slot 1, since slot 2 is expected to be empty:
    // slots are filled in ID order without gaps.
    script->printers = {{0x01000001, 1, 6, "A", 10, false}};
    // Slot 3 is switched off before the enumeration, so having no printer there is not an error:
    // it gets status 1 and no error code, while slots 2 and 6 get status 4.
    setNumber(statusKey(3), "EnablePrinter", 0);
    int count = -1;
    ASSERT_EQ(CWV52Ctrl::EnumPrinters(&count), 0u);
    ASSERT_EQ(count, 1);
    struct Case {
        int slot;
        DWORD status, code, level;
        const char* text;
    } cases[] = {{2, 4, 0x01020001, 1, "Printer not connected on PC."},
                 {3, 1, 0, 0, ""},
                 {6, 4, 0x01020001, 1, "Printer not connected on PC."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(status(c.slot, "PrinterStatus"), c.status);
        EXPECT_EQ(status(c.slot, "ErrorCode"), c.code);
        EXPECT_EQ(status(c.slot, "ErrorLevel"), c.level);
        EXPECT_EQ(ReadRegTextAt(HKEY_LOCAL_MACHINE, PmKey(statusKey(c.slot)), "ErrorString"),
                  c.text);
        // All bits set means that there is no value; this holds for the switched-off slot as well
        // as for the unconnected ones.
        EXPECT_EQ(status(c.slot, "SCSI-ID"), 0xFFFFFFFFu);
        EXPECT_EQ(status(c.slot, "PaperRest"), 0xFFFFFFFFu);
    }
    CloseSharedMemory();
}

TEST_F(ControllerTest, PrintSettingsForFixedAndAutomaticSize) {
    // With a fixed size the picture is centred on the paper: offset X is (1844 - 1800) / 2 = 22
    // and offset Y is (1240 - 1200) / 2 = 20. imageX and imageY are the sizes after turning, so
    // both fixed cases expect 1800 x 1200.
    struct Case {
        const char* name;
        const char* autoSize;  // the model's AutoSize name
        int w, h;
        // With an automatic size the paper length follows the picture. 1900 x 1000 turns into 1000
        // x 1900, giving length 1900 and offset 1844 - 1000 = 844. 1000 x 1500 turns into 1500 x
        // 1000, whose length of 1000 is raised to 1240, with offset 1844 - 1500 = 344.
        int paperX, paperY, imageX, imageY, offX, offY;
        bool turned;
    } cases[] = {
        // Fixed size: the 1844 x 1240 paper is landscape, an upright picture is turned.
        {"fixed, upright picture turned", "-", 1200, 1800, 1844, 1240, 1800, 1200, 22, 20, true},
        {"fixed, landscape picture as is", "-", 1800, 1200, 1844, 1240, 1800, 1200, 22, 20, false},
        // Automatic size, overlap 0: a landscape picture wider than the paper width is turned,
        // offset X = paper width - picture width, the length the picture's or the minimum.
        {"auto, wide picture turned", "", 1900, 1000, 1844, 1900, 1000, 1900, 844, 0, true},
        {"auto, short picture at the minimum length", "", 1000, 1500, 1844, 1240, 1500, 1000, 344,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setText("Printer\\QEL-Ebro", "AutoSize", c.autoSize);
        LoadSetting();
        script->reset();
        script->printers = {{0x01000001, 0, 6, "S0", 10, false}};
        // Each case starts afresh: the old manager goes first, then the printer API is finished,
        // and only then is a manager started under the settings just loaded.
        manager.reset();
        CWV52Ctrl::FinishPrinterApi();
        startManager({});
        CWV52Ctrl* ctrl = manager->controller(0);
        ASSERT_NE(ctrl, nullptr);
        FakeImage* image = new FakeImage(c.w, c.h);
        ASSERT_EQ(ctrl->SendImageAndStartPrint(PrintOf(0, 2, c.w, c.h), &image->header,
                                               image->bits.data()),
                  0u);
        ASSERT_EQ(script->settings.size(), 1u);
        const ScriptSettingCall& s = script->settings[0];
        EXPECT_EQ(s.copies, 2);
        EXPECT_EQ(s.paperX, c.paperX);
        EXPECT_EQ(s.paperY, c.paperY);
        EXPECT_EQ(s.imageX, c.imageX);
        EXPECT_EQ(s.imageY, c.imageY);
        EXPECT_EQ(s.offX, c.offX);
        EXPECT_EQ(s.offY, c.offY);
        EXPECT_EQ(s.reserved, 0);
        ASSERT_EQ(script->images.size(), 1u);
        DibHeader sent;
        // The first 40 bytes handed over are the bitmap header and the pixels follow at once,
        // which is why the comparison below starts at byte 40.
        std::memcpy(static_cast<void*>(&sent), script->images[0].dib.data(), 40);
        EXPECT_EQ(sent.biWidth, c.turned ? c.h : c.w);
        EXPECT_EQ(sent.biHeight, c.turned ? c.w : c.h);
        // The pixel block handed over is the turned picture, or the picture itself.
        std::vector<uint8_t> expected = image->bits;
        // The expected pixels come from the same RotateImageClockwise the product code offers, so
        // this shows only that the turned picture is what was sent. That the turn itself is right
        // is checked in TurnedPictureIsRotatedClockwise.
        if (c.turned) {
            DibHeader turnedHeader;
            RotateImageClockwise(&image->header, &turnedHeader, image->bits.data(), &expected);
        }
        // The block sent may be longer than header and pixels but not shorter; the size is checked
        // first so that std::equal cannot read past its end.
        ASSERT_GE(script->images[0].dib.size(), 40 + expected.size());
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), script->images[0].dib.begin() + 40));
        image->Release();
    }
}

TEST_F(ControllerTest, TurnedPictureIsRotatedClockwise) {
    // A 3 x 2 picture with distinct pixels; displayed, turned clockwise it becomes 2 x 3 with
    // destination (x, y) = source (y, H - 1 - x).
    FakeImage src(3, 2);
    DibHeader dst;
    std::vector<uint8_t> bits;
    RotateImageClockwise(&src.header, &dst, src.bits.data(), &bits);
    ASSERT_EQ(dst.biWidth, 2);
    ASSERT_EQ(dst.biHeight, 3);
    // Bitmap rows are stored bottom-up, so displayed row 0 of this two-row picture is stored row
    // 1. Rows are also padded to four bytes: three pixels take 9 bytes but the next row starts
    // after 12.
    const auto srcPixel = [&](int x, int yTop) {
        return src.bits.data() + size_t(1 - yTop) * size_t(DibStride(3)) + size_t(x) * 3;
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            // For destination (0, 0) the source is (0, 1): the bottom left pixel moves to the top
            // left, as a clockwise turn requires. The destination has three rows, hence 2 - y.
            const uint8_t* d = bits.data() + size_t(2 - y) * size_t(DibStride(2)) + size_t(x) * 3;
            EXPECT_EQ(std::memcmp(d, srcPixel(y, 1 - x), 3), 0) << x << "," << y;
        }
}

TEST_F(ControllerTest, MissingOneDDataIsIgnoredAndSharpnessComesFromThePrintParameters) {
    startManager({{0x01000001, 0}});
    // The tone-curve creator's folder and file names.
    const auto folder = root() / "calib";
    std::filesystem::create_directories(folder);
    // The folder is found in two steps: this text names a registry key and the next one a value in
    // it, and that value, written below, holds the folder's path.
    setText("QELCalib", "1DCreaterKey", "HKEY_LOCAL_MACHINE/SOFTWARE\\Calib");
    setText("QELCalib", "1DPathValName", "DataPath");
    setText("QELCalib", "1DDataFileName", "%s.1d");
    setText("QELCalib", "QELParamFileName", "%s.ini");
    qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Calib", "DataPath", folder.string());
    // The "%s.ini" pattern set above becomes S0.ini for this printer; the value 5 must reach the
    // print settings unchanged.
    WritePrivateProfileStringA("PrintParam", "Sharpness", "5",
                               (folder / "S0.ini").string().c_str());
    // The tone-curve call fails with a last error set, yet the hand-over must return 0 and send
    // its one image.
    script->onExec1d = [this](int) {
        script->lastError = 0x04010152;
        return VqpReturnCode(0x24010300);
    };
    CWV52Ctrl* ctrl = manager->controller(0);
    FakeImage* image = new FakeImage(1800, 1200);
    EXPECT_EQ(
        ctrl->SendImageAndStartPrint(PrintOf(3, 1, 1800, 1200), &image->header, image->bits.data()),
        0u);
    ASSERT_EQ(script->settings.size(), 1u);
    EXPECT_EQ(script->settings[0].sharpness, 5);
    EXPECT_EQ(script->images.size(), 1u);
    image->Release();
}

// Hands a print of `sheets` to controller 0 and returns it.
CWV52Ctrl* handOver(CWV52Manager& m, uint16_t job, int sheets) {
    CWV52Ctrl* ctrl = m.controller(0);
    EXPECT_EQ(HandOver(ctrl, job, sheets), 0u);
    return ctrl;
}

TEST_F(ControllerTest, APrintForAnotherModelIsRefusedBeforeAnythingIsSent) {
    Listener listener;
    startManager({{0x01000001, 3}});
    CWV52Ctrl* ctrl = manager->controller(0);
    FakeImage image(1800, 1200);
    PrintInfo info = PrintOf(7, 2, 1800, 1200);
    // The model name differs from the printer's own, which gives result 8. The same number is
    // expected in the slot's ErrorCode.
    info.printerName = "QEL-Brio";
    EXPECT_EQ(ctrl->SendImageAndStartPrint(info, &image.header, image.bits.data()), 8u);
    EXPECT_TRUE(script->settings.empty());
    EXPECT_TRUE(script->images.empty());
    // 0xFFFF marks a place without a print, so job 7 must not remain recorded after the refusal.
    EXPECT_EQ(ctrl->m_wPrintingID1.load(), 0xFFFF);
    EXPECT_EQ(ctrl->PrintingJobSlots[0].bPrint, 0);
    EXPECT_EQ(status(1, "ErrorCode"), 8u);
    // Broadcasts arrive as window messages, so the listener has heard nothing until the queue is
    // pumped. The two numbers it records are the printer's ID, here 3, and the job, here 7.
    qel::pumpMessages();
    // The dispatch thread's part goes back to waiting through the print error.
    EXPECT_EQ(listener.heard(), (std::vector<Heard>{{"WM_PRESSDECK_PRINT_ERROR", 3, 7}}));
}

TEST_F(ControllerTest, AReportDuringTheHandOverFindsThePrintRecorded) {
    startManager({{0x01000001, 1}});
    CWV52Ctrl* ctrl = manager->controller(0);
    const int p = ctrl->m_nPrinterNo;
    // Pressgate's job thread reports the transfer before VQP_SendImageAndPrint returns, and the
    // call waits for that report.
    script->onSendImage = [this](int printerNo) { script->fire(printerNo, kSent, 9, 0, 1); };
    // The hand-over runs on a thread of its own so that this one can time it. If the controller
    // held a lock that the callback also needs, the two would wait for each other and the time
    // limit would report it.
    auto handOver = std::async(std::launch::async, [&] { return HandOver(ctrl, 4); });
    ASSERT_EQ(handOver.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "the hand-over waits for a report that waits for it";
    EXPECT_EQ(handOver.get(), 0u);
    EXPECT_EQ(ctrl->m_wPrintingID1.load(), 4);
    // The 9 comes from the report fired inside the send call, so the print had to be recorded
    // before the image was sent; otherwise the report would have found no print to attach its job
    // number to.
    EXPECT_EQ(ctrl->PrintingJobSlots[0].PrinterJobNum, 9);
    EXPECT_EQ(ctrl->m_bIsCancelEnable.load(), 1);
    EXPECT_EQ(status(1, "PrinterStatus"), 0x40u) << "the last image is in the printer";
    script->fire(p, kReady, 0, 0, 0);
}

TEST_F(ControllerTest, EveryWayOutOfTheStopLeavesThePrintingLockFree) {
    Listener listener;
    startManager({{0x01000001, 2}});
    CWV52Ctrl* ctrl = manager->controller(0);
    const int p = ctrl->m_nPrinterNo;
    const auto lockIsFree = [this] {
        // The attempt must come from another thread: a critical section lets its owner enter
        // again, so a lock left held by CancelPrint would look free from this thread.
        return std::async(std::launch::async,
                          [this] {
                              CRITICAL_SECTION* cs = services.PrintingLock();
                              if (!TryEnterCriticalSection(cs)) return false;
                              LeaveCriticalSection(cs);
                              return true;
                          })
            .get();
    };
    struct Case {
        const char* name;
        bool printing;
        bool used;  // a print folder allows the printer's ID
        uint32_t result;
    } cases[] = {
        {"nothing in print", false, true, 0},
        {"in print, allowed by no folder", true, false, 8},
        {"in print", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a one-sheet print into the printer and reports its transfer, so that there is
        // something to stop.
        if (c.printing) {
            handOver(*manager, 1, 1);
            script->fire(p, kSent, 1, 0, 1);
        }
        // The value name ends in the printer's ID, 2. With 0 here no folder allows the printer,
        // and the stop returns 8 even though a print is running.
        setNumber(folderKey(1), "UsePrinterID2", c.used ? 1 : 0);
        LoadSetting();
        EXPECT_EQ(ctrl->CancelPrint(), c.result);
        EXPECT_TRUE(lockIsFree());
        // The folder setting is put back and the ready report ends the print, so the next case
        // starts with an idle printer.
        setNumber(folderKey(1), "UsePrinterID2", 1);
        LoadSetting();
        if (c.printing) script->fire(p, kReady, 0, 0, 0);
    }
}

TEST_F(ControllerTest, ProgressGivesStartOneCompletionPerSheetAndTheStatusSteps) {
    Listener listener;
    startManager({{0x01000001, 2}});
    CWV52Ctrl* ctrl = handOver(*manager, 4, 3);
    const int p = ctrl->m_nPrinterNo;
    EXPECT_EQ(status(1, "PrinterStatus"), 0x10u);
    std::vector<DWORD> steps;
    script->fire(p, kSent, 1, 0, 3);
    steps.push_back(status(1, "PrinterStatus"));
    // Four reports for three sheets: the one with count 0 completes nothing, and counts 1, 2 and 3
    // give one completion each. The ready report that follows must not add a fourth.
    for (uint16_t s = 0; s <= 3; ++s) {
        script->fire(p, kPrinting, 1, s, 3);
        steps.push_back(status(1, "PrinterStatus"));
    }
    script->fire(p, kReady, 0, 0, 0);
    steps.push_back(status(1, "PrinterStatus"));
    // The status stays 0x10 through the transfer and counts 0 and 1, changes to 0x40 at count 2,
    // when only the last sheet is left, and returns to the idle value 0x01 with the ready report.
    EXPECT_EQ(steps, (std::vector<DWORD>{0x10, 0x10, 0x10, 0x40, 0x40, 0x01}));
    qel::pumpMessages();
    const std::vector<Heard> expected = {{"WM_PRESSDECK_PRINT_START", 2, 4},
                                         {"WM_PRESSDECK_PRINT_COMPLETE_ONE", 2, 4},
                                         {"WM_PRESSDECK_PRINT_COMPLETE_ONE", 2, 4},
                                         {"WM_PRESSDECK_PRINT_COMPLETE_ONE", 2, 4}};
    EXPECT_EQ(listener.heard(), expected);
    EXPECT_EQ(ctrl->m_wPrintingID1.load(), 0xFFFF);
}

TEST_F(ControllerTest, ErrorsDuringPrinting) {
    Listener listener;
    startManager({{0x01000001, 1}});
    CWV52Ctrl* ctrl = handOver(*manager, 2, 2);
    handOver(*manager, 5, 1);  // queued behind the first
    EXPECT_EQ(ctrl->m_wPrintingID2.load(), 5);
    const int p = ctrl->m_nPrinterNo;
    // Clears out whatever the two hand-overs broadcast, so that the checks below see only what the
    // errors cause.
    qel::pumpMessages();
    listener.clear();

    // Ink ribbon ended while printing: a warning (field 3), no broadcast, the prints stay.
    script->printerErrors[p] = 0x1200000B;
    script->fire(p, kPrinting, 1, 0, 2, 0x32000B00);
    // The mask 0xE0 covers a three-bit field that starts at bit 5, so the value 3 reads as 3 << 5
    // = 0x60. It is a number, not three separate flags.
    EXPECT_EQ(status(1, "WarningCode") & 0xE0, 0x60u);
    // Bit 0x08 stands for a warning and bit 0x04 for an error; the mask makes sure that the
    // warning does not set the error bit too.
    EXPECT_EQ(status(1, "PrinterStatus") & 0x0E, 0x08u);
    EXPECT_EQ(status(1, "ErrorCode"), 0u);
    EXPECT_EQ(status(1, "ErrorLevel"), 0u);
    qel::pumpMessages();
    EXPECT_EQ(listener.heard(), std::vector<Heard>{});
    EXPECT_EQ(ctrl->m_wPrintingID1.load(), 2);

    // Any other error: one print error for each held print, both forgotten.
    script->printerErrors[p] = 0x02000014;
    script->fire(p, kPrinting, 1, 0, 2, 0x22000400);
    qel::pumpMessages();
    // Both errors carry printer ID 1 and come in queue order: job 2 in print first, then job 5
    // behind it.
    const std::vector<Heard> expected = {{"WM_PRESSDECK_PRINT_ERROR", 1, 2},
                                         {"WM_PRESSDECK_PRINT_ERROR", 1, 5}};
    EXPECT_EQ(listener.heard(), expected);
    EXPECT_EQ(status(1, "PrinterStatus") & 0x04, 0x04u);
    EXPECT_EQ(status(1, "ErrorLevel"), 2u);
    EXPECT_EQ(ReadRegTextAt(HKEY_LOCAL_MACHINE, PmKey(statusKey(1)), "ErrorString"), "Paper JAM.");
    EXPECT_EQ(ctrl->m_wPrintingID1.load(), 0xFFFF);
    EXPECT_FALSE(ctrl->m_bState.load());
}

TEST_F(ControllerTest, StatusWordRules) {
    startManager({{0x01000001, 1}});
    CWV52Ctrl* c = manager->controller(0);
    setNumber(statusKey(1), "PrinterStatus", 1);
    setNumber(statusKey(1), "WarningCode", 0);
    // The first argument sets the bit when 1 and clears it when 0. Setting 0x10 takes away the
    // idle bit 0x01, and clearing the last bit brings it back, so the word does not end up as 0.
    c->WV52_WritePrinterStatus(1, 0x10);
    EXPECT_EQ(status(1, "PrinterStatus"), 0x10u);
    c->WV52_WritePrinterStatus(0, 0x10);
    EXPECT_EQ(status(1, "PrinterStatus"), 0x01u);
    // Setting warning bit 0x01 while the field holds 3 clears the field.
    c->WV52_WriteWarningCode(1, 0x60);
    c->WV52_WriteWarningCode(1, 0x01);
    EXPECT_EQ(status(1, "WarningCode"), 0x01u);
    // Writing a warning also changes the status word: 0x08 comes on and the idle bit goes.
    EXPECT_EQ(status(1, "PrinterStatus"), 0x08u);
    struct Level {
        // The level depends on the code alone. Among these, 4 is what the busy check returns when
        // it gives up, and 8 is the result of a refused print.
        uint32_t code, level;
    } levels[] = {{4, 1}, {8, 2}, {0x01010003, 2}, {0x04010303, 1}, {0x0200000C, 1}};
    for (const Level& l : levels)
        EXPECT_EQ(CWV52Ctrl::WV52_GetErrorLevel(l.code), l.level) << l.code;
}

TEST_F(ControllerTest, ConcurrentBitWritesLoseNoBit) {
    startManager({{0x01000001, 1}});
    CWV52Ctrl* c = manager->controller(0);
    setNumber(statusKey(1), "PrinterStatus", 1);
    // Two threads set and clear different bits many times; each ends with its bit set.
    auto flip = [c](DWORD bit) {
        // Changing a bit means reading the stored word, altering it and writing it back. If two
        // threads could overlap there, one would write an old word over the other's bit.
        for (int i = 0; i < 40; ++i) {
            c->WV52_WritePrinterStatus(1, bit);
            c->WV52_WritePrinterStatus(0, bit);
        }
        c->WV52_WritePrinterStatus(1, bit);
    };
    std::thread a(flip, 0x10), b(flip, 0x40);
    a.join();
    b.join();
    // 0x10 and 0x40 together; the idle bit must be gone because other bits are set.
    EXPECT_EQ(status(1, "PrinterStatus"), 0x50u);
}

TEST_F(ControllerTest, BusyPrinterWhenSettingsAreSentGivesNineAfterOneWait) {
    startManager({{0x01000001, 1}});
    CWV52Ctrl* ctrl = manager->controller(0);
    const int p = ctrl->m_nPrinterNo;
    // The settings call fails with the busy error in place, so the hand-over returns 9 after at
    // least 1000 ms on the station's clock. It does not send the settings again and never gets as
    // far as the image.
    script->onSendPrintSetting = [this, p](int) {
        script->printerErrors[p] = 0x01010003;
        return VqpReturnCode(0x21010300);
    };
    const uint64_t before = qel::Clock::now();
    EXPECT_EQ(HandOver(ctrl, 1), 9u);
    EXPECT_GE(qel::Clock::now() - before, 1000u);
    EXPECT_EQ(script->settings.size(), 1u);
    EXPECT_TRUE(script->images.empty());
    EXPECT_EQ(status(1, "PrinterStatus"), 0x10u);
}

TEST_F(ControllerTest, BusyCheckGivesUpAfterFourHundredFiftyTries) {
    startManager({{0x01000001, 1}});
    // Speeds up the station's clock so that the waits between the 450 tries take little real time.
    qel::Clock::setSpeed(100000);
    script->onGetPrinterStatus = [](int, VqpPrinterStatus* s) {
        *s = 1;
        return VQP_OK;
    };
    // Calls made while the manager started may already be counted, so only the difference is
    // compared.
    const int before = script->statusCalls;
    EXPECT_EQ(manager->controller(0)->WV52_BusyCheck(1), 4u);
    EXPECT_EQ(script->statusCalls - before, 450);
    EXPECT_EQ(ReadRegTextAt(HKEY_LOCAL_MACHINE, PmKey(statusKey(1)), "ErrorString"),
              "Busy state not resolved");
}

TEST_F(ControllerTest, OverheatAndPauseTimersRearmFromTheirPeriods) {
    // Both periods are in milliseconds and are stored before the manager starts.
    setNumber("Printer\\Status\\Setting", "OverheatWait", 3000);
    setNumber("Printer\\Status\\Setting", "ContinuitySleep", 2000);
    Listener listener;
    startManager({{0x01000001, 1}});
    CWV52Ctrl* ctrl = manager->controller(0);
    const int p = ctrl->m_nPrinterNo;
    // The printer reports overheat at the first two checks, then idle: the overheat wait runs
    // three periods and ends with the overheat-cancel broadcast.
    std::atomic<int> checks{0};
    // Checks one and two answer overheat and the third answers idle. The counter is atomic because
    // the checks may run on a thread other than the test's.
    script->onGetPrinterStatus = [&](int, VqpPrinterStatus* s) {
        *s = 0;
        if (++checks <= 2) {
            std::lock_guard g(script->lock);
            script->printerErrors[p] = 0x02551D00;
            return VqpReturnCode(0x22550000);
        }
        return VQP_OK;
    };
    script->printerErrors[p] = 0x02551D00;
    const uint64_t start = qel::Clock::now();
    ctrl->WV52_MakeErrorCodeAndWrite(0x22550000, 1);
    // The wait must keep pumping messages, since the broadcast reaches the listener only through
    // the queue.
    ASSERT_TRUE(qel::pumpUntil([&] { return listener.count("WM_PRESSDECK_OVERHEAT_CANCEL") == 1; },
                               kLongWait, 10));
    // Each overheat answer starts another full period: checks fall at about 3000, 6000 and 9000
    // ms, and the third one ends the wait.
    EXPECT_GE(qel::Clock::now() - start, 9000u);
    EXPECT_EQ(checks.load(), 3);
    EXPECT_EQ(status(1, "WarningCode") & 0xEC, 0u);

    // The continuous-print pause: the ready report starts timer 1000, which clears bit 0x20
    // once its period has passed.
    ctrl->WV52_WritePrinterStatus(1, 0x20);
    // No print is handed over in this test, so the callback is registered by hand for the ready
    // report below to reach the controller.
    script->callbacks[p] = &CWV52Ctrl::CallbackProc;
    const uint64_t ready = qel::Clock::now();
    script->fire(p, VQP_PRINTERSTATUS_READY, 0, 0, 0);
    EXPECT_TRUE(
        qel::pumpUntil([&] { return (status(1, "PrinterStatus") & 0x20) == 0; }, kLongWait, 10));
    // The pause bit may not clear before the 2000 ms of ContinuitySleep have passed; clearing at
    // once on the ready report would fail here.
    EXPECT_GE(qel::Clock::now() - ready, 2000u);
}

}  // namespace
}  // namespace pressdeck::test
