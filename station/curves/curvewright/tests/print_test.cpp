// The test-print thread over the stand-in API: progress per image, the three events, cancel,
// busy printers, callback errors, stalls and the image preparation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "curveimage/image_file.h"
#include "curvewright/test_print.h"
#include "curvewright_fixture.h"
#include "qel/clock/clock.h"

namespace curvewright::test {
namespace {

// The number Enum gives the first printer, which is the one SetUp adds.
constexpr int kApi = 0x01000001;

// A report function that, once armed, sends a printing report to a window before passing it on,
// as a report that waits for the user-interface thread does.
std::atomic<HWND> g_sendTo{nullptr};
// Raised just before the blocking send, so a test can tell that a callback is inside the report.
std::atomic<bool> g_sending{false};
// SendMessage to a window of another thread returns only after that thread has handled the
// message, which holds the callback inside the run for as long as the test chooses. While g_sendTo
// is null, reports pass straight through.
void sendingReport(int apiNumber, int index, int printed, int total, PrintProgressCode code,
                   VqpReturnCode error) {
    if (const HWND window = g_sendTo.load(); window && code == PrintProgressCode::Printing) {
        g_sending = true;
        // WM_NULL asks the window to do nothing; only the wait matters.
        SendMessage(window, WM_NULL, 0, 0);
    }
    ReportProgress(apiNumber, index, printed, total, code, error);
}

// A test adds images, scripts the fake's job and calls print(), which drives a CTestPrintThread to
// its end. Callbacks from the job threads become progress messages on the fixture's window, and
// codes() and errors() decode them from window.posted.
class TestPrintTest : public CurvewrightTest {
  protected:
    void SetUp() override {
        CurvewrightTest::SetUp();
        // Kept so that a test can change the printer before its run, as the kind 0 test does.
        fake = &addPrinter(0, 6);
        RegisterStatusRoute(0, kApi, window.GetSafeHwnd());
    }
    void TearDown() override {
        ClearStatusRoute(window.GetSafeHwnd());
        CurvewrightTest::TearDown();
    }
    // The default 40 x 60 is portrait while print() sets 60 x 40 paper, so images are turned
    // unless a test asks for another size.
    void addImages(int count, int w = 40, int h = 60) {
        for (int i = 0; i < count; ++i) {
            ImageEntry e;
            const auto file = writeImage("img" + std::to_string(i) + ".bmp", w, h);
            std::snprintf(e.path, sizeof e.path, "%s", file.c_str());
            e.width = w;
            e.height = h;
            images.push_back(e);
        }
    }
    // Runs a whole print on the worker, pumping this (the user-interface) thread.
    bool print(CTestPrintThread& thread, bool withLut = false) {
        thread.Register(&printer);
        thread.SetOwner(window.GetSafeHwnd(), {});
        thread.SetImages(images.data(), int(images.size()));
        PrintSettingBlock setting;
        setting.copies = 1;
        thread.SetParameters(setting, 60, 40, 0, {}, withLut);
        EXPECT_TRUE(thread.Start(ReportProgress));
        // Pumps instead of joining at once, because a message sent to this thread's window is
        // served only while this thread handles messages.
        qel::pumpUntil([&] { return !thread.running(); }, INFINITE, 2);
        thread.Join();
        // The worker can end before the job threads do. Joining them and then pumping once more
        // makes window.posted complete before a test reads it.
        api().join();
        qel::pumpMessages();
        return thread.lastResult();
    }
    bool print(bool withLut = false) {
        CTestPrintThread thread;
        return print(thread, withLut);
    }
    // The status codes reported for one image, in order.
    std::vector<int> codes(int index) const {
        std::vector<int> out;
        for (const PostedMessage& m : window.posted)
            if (m.message >= WM_CURVE_PROGRESS && m.message < WM_CURVE_PRINT_DONE &&
                int((m.message - WM_CURVE_PROGRESS) / 256) == index)
                out.push_back(int((m.message - WM_CURVE_PROGRESS) % 256));
        return out;
    }
    // Collects the error values carried by code 20, over all images in the order posted.
    std::vector<LPARAM> errors() const {
        std::vector<LPARAM> out;
        for (const PostedMessage& m : window.posted)
            if (m.message >= WM_CURVE_PROGRESS && m.message < WM_CURVE_PRINT_DONE &&
                (m.message - WM_CURVE_PROGRESS) % 256 == 20)
                out.push_back(m.lParam);
        return out;
    }

    FakePrinter* fake = nullptr;
    CCurvePrinter printer{0, kApi, "QEL-Corvo"};
    std::vector<ImageEntry> images;
};

TEST_F(TestPrintTest, EveryImageIsPreparedSentAndReportedUntilComplete) {
    addImages(2);
    ASSERT_TRUE(print());
    // Code 1 comes before the file is read, each PRINTING callback gives a 9, and the one that
    // counts the last copy adds the 11.
    const std::vector<int> done = {1, 3, 4, 9, 9, 11};
    EXPECT_EQ(codes(0), done);
    EXPECT_EQ(codes(1), done);
    EXPECT_EQ(api().sentSizes, (std::vector<int>{60 * 10000 + 40, 60 * 10000 + 40}))
        << "portrait images turned to the landscape paper";
    EXPECT_EQ(api().lut3d, (std::vector<std::string>{"KR3DCorvo.dat", "KR3DCorvo.dat"}));
    EXPECT_EQ(api().exec1d, 0) << "no 1D conversion without LUT";
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(TestPrintTest, ASecondRunMapsItsCallbacksToItsOwnRows) {
    addImages(2);
    CTestPrintThread first;
    ASSERT_TRUE(print(first));
    // Drops the first run's messages, so the checks below see the second run alone.
    window.posted.clear();
    ASSERT_TRUE(print());
    EXPECT_EQ(codes(0).back(), 11);
    EXPECT_EQ(codes(1).back(), 11);
    EXPECT_TRUE(codes(2).empty()) << "job IDs start at 1 again with every run";
    EXPECT_EQ(api().count("init-setting"), 2);
}

TEST_F(TestPrintTest, StoppingDuringTheThirdOfFiveImagesCancelsTheRest) {
    addImages(5);
    CTestPrintThread thread;
    api().job = [&](int n, VqpPrintCallback cb, uint16_t jobId) {
        // IDs start at 1, so job 3 is the image at index 2.
        if (jobId != 3) return printOneCopy(n, cb, jobId);
        fakeCallback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId);
        // Called from the job's thread while its image is in flight; the cancel callbacks follow
        // as a printer would send them.
        thread.Cancel();  // the operator presses "Stop Printing"
        fakeCallback(cb, n, VQP_PRINTERSTATUS_JOB_CANCEL, jobId);
        fakeCallback(cb, n, VQP_PRINTERSTATUS_READY, 0);
    };
    print(thread);
    EXPECT_EQ(codes(1).back(), 11);
    EXPECT_EQ(codes(2).back(), 12);
    // These images were never started: they have no code 1, only the final 12.
    EXPECT_EQ(codes(3), std::vector<int>{12});
    EXPECT_EQ(codes(4), std::vector<int>{12});
    EXPECT_EQ(api().count("send"), 3);
    EXPECT_EQ(api().count("cancel"), 1);
}

TEST_F(TestPrintTest, ABusyPrinterShowsWaitingUntilASheetIsPrinted) {
    addImages(1);
    api().busyRefusals = 1;
    // Another program's sheets come out while this run waits.
    std::thread sheets([&] {
        while (api().count("busy") == 0) std::this_thread::yield();
        // Repeats until the setting is accepted, since a single report could arrive before the run
        // has begun to wait.
        while (api().count("setting") == 0) {
            // Job 9, with 1 of 2 copies printed, is none of this run's jobs; the run has just one
            // image.
            VqpPrintStatusInfo r{VQP_PRINTERSTATUS_PRINTING, 0, 9, 1, 2};
            PrintCallback(kApi, &r, 0);
            qel::Clock::sleep(1);
        }
    });
    // The result is kept and checked after the join, so the sheets thread is finished before the
    // checks start.
    const bool ok = print();
    sheets.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(codes(0).at(1), 2) << "waiting for the busy printer";
    EXPECT_EQ(codes(0).back(), 11);
    // The refused attempt is counted under "busy", so only the accepted one appears here.
    EXPECT_EQ(api().count("setting"), 1);
}

TEST_F(TestPrintTest, ACallbackErrorEndsTheRunAndIsReportedTwice) {
    addImages(3);
    api().job = [](int n, VqpPrintCallback cb, uint16_t jobId) {
        fakeCallback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId);
        // Nothing follows this callback, so the run has to end on the error itself and not on a
        // later READY.
        fakeCallback(cb, n, VQP_PRINTERSTATUS_PRINTING, jobId, 0, 1, 0x22110500u);
    };
    EXPECT_FALSE(print());
    EXPECT_EQ(errors(), (std::vector<LPARAM>{0x22110500, 0}))
        << "the callback's error, then the end's own code 20";
    EXPECT_TRUE(codes(1).empty()) << "later images keep their reset state";
}

TEST_F(TestPrintTest, OnAKind0PrinterTheSentImageReleasesTheNext) {
    fake->productId = 0;
    addImages(2);
    api().job = [](int n, VqpPrintCallback cb, uint16_t jobId) {
        fakeCallback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId);  // no 0xF2 on this kind
        fakeCallback(cb, n, VQP_PRINTERSTATUS_PRINTING, jobId, 1, 1);
        fakeCallback(cb, n, VQP_PRINTERSTATUS_READY, 0);
    };
    // Without the release at 0xF1 the run would stall: 600 s go by in 6 s.
    qel::ScopedClockSpeed fast(100);
    EXPECT_TRUE(print());
    EXPECT_EQ(codes(1).back(), 11);
    EXPECT_EQ(api().lut3d.front(), "KR3DBrio.dat") << "kind 0 prints through Brio's table";
    // A stall would cancel the run once, as the test with the silent job shows.
    EXPECT_EQ(api().count("cancel"), 0) << "no stall";
}

TEST_F(TestPrintTest, TenMinutesWithoutACallbackCancelsTheRun) {
    addImages(2);
    // The job ends without a single callback, so only the time limit can finish the run. At this
    // clock speed 600 s pass in 6 ms.
    api().job = [](int, VqpPrintCallback, uint16_t) {};
    qel::ScopedClockSpeed fast(100000);
    EXPECT_FALSE(print());
    EXPECT_EQ(api().count("cancel"), 1);
    // No callback supplied an error, so the one code 20 carries 0.
    EXPECT_EQ(errors(), std::vector<LPARAM>{0});
    EXPECT_EQ(codes(0).back(), 20);
}

TEST_F(TestPrintTest, WithLutButNoTemporaryFileTheImagesPrintUnconverted) {
    addImages(2);
    api().exec1dMissing = true;
    EXPECT_TRUE(print(true));
    // The conversion is tried for each image, even after it failed for the first.
    EXPECT_EQ(api().exec1d, 2);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(TestPrintTest, AMissingImageStopsTheRunWithItsMessage) {
    addImages(2);
    std::strcpy(images[1].path, (root() / "gone.bmp").c_str());
    // The answer is queued before the run, ready for the message box the run will show.
    boxes.push(IDOK);
    EXPECT_FALSE(print());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Cannot find image file."});
    // The second image was begun and then ended with code 20, without any code for sending.
    EXPECT_EQ(codes(1), (std::vector<int>{1, 20}));
}

TEST_F(TestPrintTest, APortraitImageIsTurnedThenFittedToLandscapePaper) {
    CTestPrintThread thread;
    thread.Register(&printer);
    HGLOBAL portrait = curveimage::test::makeDib(curveimage::test::patternPicture(1200, 1800, 3));
    int w = 0, h = 0;
    // Turning makes 1200 x 1800 into 1800 x 1200, which is then brought to exactly 1832 x 1228.
    // The test frees only the returned handle.
    HGLOBAL out = thread.FitImageToPaper(portrait, 1200, 1800, 1832, 1228, &w, &h);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(w, 1832);
    EXPECT_EQ(h, 1228);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(out));
    EXPECT_EQ(header->biWidth, 1832);
    EXPECT_EQ(header->biHeight, 1228);
    GlobalUnlock(out);
    GlobalFree(out);

    HGLOBAL exact = curveimage::test::makeDib(curveimage::test::patternPicture(60, 40, 3));
    // The same handle comes back here, so it is freed just once below.
    EXPECT_EQ(thread.FitImageToPaper(exact, 60, 40, 60, 40, &w, &h), exact)
        << "a listed size equal to the paper is sent without resampling";
    GlobalFree(exact);
}

TEST_F(TestPrintTest, DestroyingARunningThreadCancelsAndJoinsIt) {
    addImages(3);
    api().job = [](int n, VqpPrintCallback cb, uint16_t jobId) {
        // The script then waits for the canceled flag, so this test can finish only if the
        // destructor really cancels.
        fakeCallback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId);
        while (!FakeApi::get().canceled) std::this_thread::yield();
        fakeCallback(cb, n, VQP_PRINTERSTATUS_JOB_CANCEL, jobId);
        fakeCallback(cb, n, VQP_PRINTERSTATUS_READY, 0);
    };
    {
        auto thread = std::make_unique<CTestPrintThread>();
        thread->Register(&printer);
        thread->SetImages(images.data(), int(images.size()));
        thread->SetParameters({}, 60, 40, 0, {}, false);
        ASSERT_TRUE(thread->Start(ReportProgress));
        // Waits for the first send, so the object is destroyed with a job in flight and two images
        // not yet sent.
        qel::pumpUntil([&] { return api().count("send") == 1; }, INFINITE, 2);
        thread.reset();
    }
    api().join();
    qel::pumpMessages();
    EXPECT_EQ(api().count("cancel"), 1);
    EXPECT_EQ(codes(2), std::vector<int>{12});
}

TEST_F(TestPrintTest, FreeingTheThreadWaitsForACallbackThatSendsToItsThread) {
    addImages(1);
    std::atomic<bool> late{false}, jobEnded{false};
    api().job = [&](int n, VqpPrintCallback cb, uint16_t jobId) {
        // A full copy lets the run end while this job's thread stays alive, held back until the
        // test sets late.
        printOneCopy(n, cb, jobId);
        while (!late) std::this_thread::yield();
        // A status after the run's end, whose report waits for the user-interface thread.
        fakeCallback(cb, n, VQP_PRINTERSTATUS_PRINTING, jobId, 1, 1);
        jobEnded = true;
    };
    auto thread = std::make_unique<CTestPrintThread>();
    thread->Register(&printer);
    thread->SetOwner(window.GetSafeHwnd(), {});
    thread->SetImages(images.data(), int(images.size()));
    thread->SetParameters({}, 60, 40, 0, {}, false);
    ASSERT_TRUE(thread->Start(sendingReport));
    qel::pumpUntil([&] { return !thread->running(); }, INFINITE, 2);
    // Ends the worker but keeps the object, which the late callback is about to enter.
    thread->Join();
    ASSERT_TRUE(thread->lastResult());

    g_sending = false;
    // Armed only after the run, so its own reports were not held up, and before late is set, so
    // the late report is sure to find the window.
    g_sendTo = window.GetSafeHwnd();
    late = true;
    while (!g_sending) std::this_thread::yield();
    // The callback is inside the object, waiting for this thread: the destructor serves it and
    // frees the object only after the callback has left it.
    thread.reset();
    g_sendTo = nullptr;
    // The job's thread still has to return from its callback after the object is gone; pumping
    // goes on until it has.
    qel::pumpUntil([&] { return jobEnded.load(); }, INFINITE, 2);
    api().join();
    qel::pumpMessages();
    // The first six codes are the normal run. The late PRINTING with 1 of 1 copies adds another 9
    // and 11.
    EXPECT_EQ(codes(0), (std::vector<int>{1, 3, 4, 9, 9, 11, 9, 11}))
        << "the late status was reported whole before the object went";

    window.posted.clear();
    // Uses job ID 1 again, which the finished run had, so a run still registered could have
    // matched it.
    VqpPrintStatusInfo r{VQP_PRINTERSTATUS_PRINTING, 0, 1, 1, 1};
    PrintCallback(kApi, &r, 0);
    qel::pumpMessages();
    EXPECT_TRUE(window.posted.empty()) << "a callback after the object went finds no run";
}

}  // namespace
}  // namespace curvewright::test
