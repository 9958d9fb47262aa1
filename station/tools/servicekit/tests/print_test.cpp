// The test print over the stand-in API: turning and fitting, the busy printer, the callbacks,
// the failures and the bound on every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "curveimage/image_file.h"
#include "fake_pressgate.h"
#include "servicekit_fixture.h"

namespace servicekit::test {
namespace {

class PrintTest : public FakeApiTest {
  protected:
    // One printer of the product, listed and selected.
    void onePrinter(int productId, int media = 4) {
        // The ID 2 is what the status line shows as "USB No.2"; the API's number for this printer
        // is still 0x01000001, since that follows the place in the list. The list must be set
        // before the dialog opens, because opening it reads the printers.
        api().printers = {{2, productId, media, "P1"}};
        openDialog();
        select(0);
    }

    // What the image module makes of the sample for the paper: turned when asked, then fitted.
    std::vector<uint8_t> expectedImage(bool turn, int W, int H) {
        curveimage::LoadExifReader();
        HGLOBAL image = nullptr;
        BITMAPINFOHEADER h{};
        EXPECT_EQ(
            curveimage::ReadImageFile((programFolder / "SampleImage.bmp").c_str(), &image, &h), 0u);
        curveimage::FreeExifReader();
        // Turning comes before fitting because W and H are the paper's: a 300 x 200 sample first
        // becomes 200 x 300 and is then fitted to 1832 x 2432.
        if (turn) {
            HGLOBAL turned = nullptr;
            EXPECT_EQ(curveimage::RotateDib90(image, &turned), 0u);
            // The turned picture is a new block, so the source has to be freed here before its
            // handle is overwritten.
            GlobalFree(image);
            image = turned;
        }
        HGLOBAL fitted = nullptr;
        int w = 0, hh = 0;
        EXPECT_EQ(curveimage::FitDibToSize(image, W, H, &fitted, &w, &hh), 0u);
        GlobalFree(image);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(fitted));
        // Copied out while the block is locked, as the handle is freed before the return.
        std::vector<uint8_t> out(bytes, bytes + GlobalSize(fitted));
        GlobalUnlock(fitted);
        GlobalFree(fitted);
        return out;
    }
};

TEST_F(PrintTest, ALandscapeSampleOnPortraitPaperIsTurnedFittedAndConverted) {
    writeSample(300, 200);
    onePrinter(6);
    op.paperRow = 4;  // Size 2K, 1832 x 2432
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.2 : Print Complete.");
    ASSERT_EQ(api().settings.size(), 1u);
    const SentSetting& s = api().settings[0];
    EXPECT_EQ(s.copies, 1);
    EXPECT_EQ(s.paperW, 1832);
    EXPECT_EQ(s.paperH, 2432);
    EXPECT_EQ(s.imageW, 1832);
    EXPECT_EQ(s.imageH, 2432);
    EXPECT_EQ(s.offX, 0);
    EXPECT_EQ(api().lutFiles, std::vector<std::string>{"KR3DCorvo.dat"});
    EXPECT_TRUE(api().firstImage == expectedImage(true, 1832, 2432));
    EXPECT_EQ(api().calls.back(), "close") << "the context closes the printer at its end";
    EXPECT_TRUE(boxes.shown().empty());
    for (int id : {ids::kPrint, ids::kRefresh, int(IDCANCEL)})
        EXPECT_TRUE(dialog->GetDlgItem(id)->IsWindowEnabled()) << id;
}

TEST_F(PrintTest, AnImageOfThePapersSizeIsNeitherTurnedNorResampled) {
    // Exactly the size of paper row 1 and landscape like it, so neither step has anything to do
    // and the block must arrive as it was read.
    writeSample(1536, 1074);
    onePrinter(6, 1);
    op.paperRow = 1;  // Size L, 1536 x 1074: landscape
    ASSERT_TRUE(print());
    curveimage::test::BlockGuard sample;
    curveimage::LoadExifReader();
    ASSERT_EQ(curveimage::ReadImageFile((programFolder / "SampleImage.bmp").c_str(), &sample.block,
                                        nullptr),
              0u);
    curveimage::FreeExifReader();
    // Asserted before the comparison, which reads this many bytes from both blocks.
    ASSERT_EQ(api().firstImage.size(), GlobalSize(sample.block));
    EXPECT_EQ(
        std::memcmp(api().firstImage.data(), GlobalLock(sample.block), api().firstImage.size()), 0);
    GlobalUnlock(sample.block);
}

TEST_F(PrintTest, ABusyPrinterGetsTheSettingAgainAfterAPrintingCallback) {
    qel::ScopedClockSpeed fast(50.0);
    writeSample(64, 48);
    onePrinter(6);
    api().busyRefusals = 1;
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.2 : Print Complete.");
    // Only the first four calls matter here; the close at the end comes after them.
    const std::vector<std::string> order(api().calls.begin(), api().calls.begin() + 4);
    EXPECT_EQ(order, (std::vector<std::string>{"open", "setting", "setting", "send"}));
    EXPECT_TRUE(op.reports.empty()) << "the busy refusal is not reported";
}

TEST_F(PrintTest, APrinterThatNeverFreesIsGivenUpAfterTenMinutes) {
    // At this speed the ten minutes pass in about 150 ms of real time.
    qel::ScopedClockSpeed fast(4000.0);
    writeSample(64, 48);
    onePrinter(6);
    // Refused every time, and with no printing callback to announce a free printer, so only the
    // tool's own time limit can end the print.
    api().busyRefusals = -1;
    api().printingAfterBusy = false;
    const DWORD start = GetTickCount();
    // The test's own wait has no limit, so a return proves that the tool gave up by itself.
    ASSERT_TRUE(print(INFINITE));
    EXPECT_GE(GetTickCount() - start, kPrintStallMs);
    EXPECT_EQ(status(), "Printer USB No.2 : Error occured.");
    EXPECT_EQ(api().cancels.load(), 1);
    EXPECT_EQ(std::count(api().calls.begin(), api().calls.end(), "send"), 0);
    EXPECT_TRUE(op.reports.empty());
}

TEST_F(PrintTest, AMissingSampleSaysSoAndSendsNothing) {
    // No sample is written, so the program folder has no picture. The printer must still be closed
    // at the end.
    onePrinter(6);
    ASSERT_TRUE(print());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Error : Not found file."});
    EXPECT_EQ(boxes.shown()[0].type & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(status(), "Printer USB No.2 : Error occured.");
    EXPECT_TRUE(api().settings.empty());
    EXPECT_EQ(api().calls.back(), "close");
}

// Whether the image handed over is still held after its transfer (0xF1) and before 0xF2.
struct HeldAtTransfer {
    // -1 until the job has run, then 1 if the image was still held and 0 if it was freed. Starting
    // at -1 keeps a job that never ran from passing for either result.
    std::atomic<int> held{-1};
    FakeJob job() {
        // The job keeps a pointer to this object, which therefore has to outlive the job's thread;
        // the join in Close sees to that.
        return [this](int n, VqpPrintCallback cb, HGLOBAL image) {
            callback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE);
            // The context lets go of an image at once once it is taken; give it the time.
            bool freed = false;
            for (int i = 0; i < 200 && !freed; ++i) {
                Sleep(10);
                // GlobalSize gives 0 for a handle that has been freed. The loop asks up to 200
                // times, 10 ms apart, so an image that stays held costs 2 seconds of the sped-up
                // clock.
                freed = GlobalSize(image) == 0;
            }
            held = freed ? 0 : 1;
            callback(cb, n, VQP_PRINTERSTATUS_IMAGE_READY);
            callback(cb, n, VQP_PRINTERSTATUS_PRINTING, 1, 1);
            callback(cb, n, VQP_PRINTERSTATUS_READY, 1, 1);
        };
    }
};

TEST_F(PrintTest, AKindZeroPrinterPrintsWithoutTableAndFreesItsImageAtTransfer) {
    qel::ScopedClockSpeed fast(20.0);
    writeSample(64, 48);
    struct Case {
        int productId;
        int held;
        size_t tables;
    } cases[] = {{0, 0, 0}, {6, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        HeldAtTransfer probe;
        // Must come before the job is set, because reset() puts the default job back and empties
        // the printer list.
        api().reset();
        api().job = probe.job();
        InstallPressgateEntries(FakeApi::entries());
        onePrinter(c.productId);
        ASSERT_TRUE(print());
        EXPECT_EQ(status(), "Printer USB No.2 : Print Complete.");
        EXPECT_EQ(probe.held.load(), c.held);
        EXPECT_EQ(api().lutFiles.size(), c.tables);
        // Each case needs a fresh dialog to list its own printer, and the old one has to go before
        // the next reset empties the list under it.
        dialog->DestroyWindow();
        dialog.reset();
    }
}

TEST_F(PrintTest, AHardwareErrorWhilePrintingIsShownWithoutOkAndRecoveryClosesIt) {
    qel::ScopedClockSpeed fast(20.0);
    writeSample(64, 48);
    onePrinter(6);
    // The operator leaves the report alone, so it is the recovery that has to close it.
    op.closeReports = false;
    api().job = [&](int n, VqpPrintCallback cb, HGLOBAL) {
        callback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE);
        callback(cb, n, VQP_PRINTERSTATUS_IMAGE_READY);
        callback(cb, n, VQP_PRINTERSTATUS_PRINTING, 0, 1);
        // Set before the callback, so that the detail is already there when the tool asks for the
        // last error on receiving the notice.
        api().printerLastError[0] = 0x1200000a;
        callback(cb, n, VQP_PRINTERSTATUS_PRINTING, 0, 1, 0x32111100);
        // The recovery may only come once the report is open, or there would be nothing to close.
        // The count of 100000 steps of 10 ms keeps the thread from waiting forever.
        for (int i = 0; i < 100000 && op.reportsShown == 0; ++i) Sleep(10);
        callback(cb, n, VQP_PRINTERSTATUS_RECOVERING);
        // The last sheet is held back until the report is gone, so its closing is due to the
        // recovery and not to the end of the print.
        for (int i = 0; i < 100000 && OpenSdkErrorDialogCount() != 0; ++i) Sleep(10);
        callback(cb, n, VQP_PRINTERSTATUS_PRINTING, 1, 1);
        callback(cb, n, VQP_PRINTERSTATUS_READY, 1, 1);
    };
    ASSERT_TRUE(print());
    ASSERT_EQ(op.reports.size(), 1u);
    EXPECT_TRUE(op.reports[0].hideOk);
    EXPECT_EQ(op.reports[0].functionName, "Error notice from SDK printing callback function");
    EXPECT_EQ(op.reports[0].info, "No paper");
    EXPECT_EQ(OpenSdkErrorDialogCount(), 0) << "the recovery closed the report";
    EXPECT_EQ(status(), "Printer USB No.2 : Print Complete.");
}

TEST_F(PrintTest, AnErrorOfTheJobEndsThePrintWithItsReport) {
    qel::ScopedClockSpeed fast(20.0);
    writeSample(64, 48);
    onePrinter(6);
    // The job stops after the error and never reports ready, so the error alone has to end the
    // print. Unlike 0x32111100 in the test above, 0x22111100 gives a report with OK, which the
    // operator answers.
    api().job = [&](int n, VqpPrintCallback cb, HGLOBAL) {
        callback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE);
        api().printerLastError[0] = 0x0200000a;
        callback(cb, n, VQP_PRINTERSTATUS_PRINTING, 0, 1, 0x22111100);
    };
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.2 : Error occured.");
    ASSERT_EQ(op.reports.size(), 1u);
    EXPECT_FALSE(op.reports[0].hideOk);
    EXPECT_EQ(op.reports[0].detail, "0x0200000a \nNo paper. \n(0x00000000)");
}

}  // namespace
}  // namespace servicekit::test
