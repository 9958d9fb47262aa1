// Print jobs over the stand-in link library: the events of a job, copies sent ahead, cancel,
// stop, close, printer errors, the notification table and callbacks that call the library.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "printer.h"
#include "printer_fixture.h"
#include "receiver.h"

using namespace printer_test;

namespace {

constexpr uint8_t kReady = VQP_PRINTERSTATUS_READY, kPrinting = VQP_PRINTERSTATUS_PRINTING,
                  kCancel = VQP_PRINTERSTATUS_JOB_CANCEL, kSent = VQP_PRINTERSTATUS_SEND_COMPLETE,
                  kImage = VQP_PRINTERSTATUS_IMAGE_READY,
                  kRecovering = VQP_PRINTERSTATUS_RECOVERING;

std::vector<uint8_t> types(const std::vector<Callback>& calls) {
    std::vector<uint8_t> t;
    for (const auto& c : calls) t.push_back(c.type);
    return t;
}

}  // namespace

TEST_F(PrinterApi, OneCopyJobReportsItsStepsInOrder) {
    struct Case {
        const char* name;
        int kind;
        std::vector<Callback> expected;
    } cases[] = {
        {"kind 6",
         6,
         {{0x01000001, kImage, 1, 0, 1, 0},
          {0x01000001, kSent, 1, 0, 1, 0},
          {0x01000001, kPrinting, 1, 0, 1, 0},
          {0x01000001, kPrinting, 1, 1, 1, 0},
          {0x01000001, kReady, 0, 0, 0, 0}}},
        {"kind 0 has no image-processed step",
         0,
         {{0x01000001, kSent, 1, 0, 1, 0},
          {0x01000001, kPrinting, 1, 0, 1, 0},
          {0x01000001, kPrinting, 1, 1, 1, 0},
          {0x01000001, kReady, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        link->reset();
        Recorder::get().clear();
        const int n = printers({c.kind})[0];
        ready(n, 1);
        Picture picture(8, 4);
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(Recorder::get().waitFor(n, kReady)) << c.name;
        EXPECT_EQ(Recorder::get().of(n), c.expected) << c.name;
        // The bitmap reaches the link library as packed R, G, B rows, top row first.
        EXPECT_EQ(link->printers[0].lastImage, picture.rgb()) << c.name;
        EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
    }
}

// The caller may free its bitmap as soon as the call returns (the print manager does): the job
// prints the picture as it was handed over, whatever becomes of the block afterwards.
TEST_F(PrinterApi, TheJobPrintsItsOwnCopyOfTheBitmap) {
    const int n = printers({6})[0];
    ready(n, 2);
    std::vector<uint8_t> expected;
    {
        Picture picture(8, 4);
        expected = picture.rgb();
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        auto* block = static_cast<uint8_t*>(GlobalLock(picture.handle()));
        std::memset(block + 40, 0x5A, GlobalSize(picture.handle()) - 40);
        GlobalUnlock(picture.handle());
    }  // freed here
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    EXPECT_EQ(link->printers[0].lastImage, expected);
    // Read once, the copy is not kept: the job list of a long day keeps no picture per job.
    pressgate::PrintJobInfo job;
    ASSERT_TRUE(pressgate::Container().FindPrinter(n)->Jobs().FindJob(1, &job));
    EXPECT_EQ(job.image1, nullptr);
    EXPECT_EQ(job.imageCopies[0], nullptr);
}

TEST_F(PrinterApi, ThreeCopyJobSendsTheNextCopyWhileOnePrints) {
    const int n = printers({11})[0];
    ready(n, 3);
    Picture picture(8, 4);
    // When the first copy is reported done, the printer already holds the second; the third is
    // sent while the second prints, and only then a new setting is taken again.
    std::vector<int> sendsAtDone;
    std::vector<bool> readyAtDone;
    Recorder::get().hook = [&](const Callback& c) {
        if (c.type == kPrinting && c.done >= 1) {
            std::lock_guard<std::recursive_mutex> lock(link->mutex);
            sendsAtDone.push_back(link->printers[0].sends);
            readyAtDone.push_back(pressgate::Container().FindPrinter(n)->ReadyForSetting());
        }
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    // From the moment the job is taken, not only once its thread runs: a next job set up at once
    // would take the buffer place of copy 2.
    EXPECT_FALSE(pressgate::Container().FindPrinter(n)->ReadyForSetting());
    EXPECT_NE(VQP_SendPrintSetting(n, 3, 8, 4, 8, 4, 0, 0, -1, 0, 0), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    EXPECT_EQ(sendsAtDone, (std::vector<int>{2, 3, 3}));
    EXPECT_EQ(readyAtDone, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(
        types(Recorder::get().of(n)),
        (std::vector<uint8_t>{kImage, kSent, kPrinting, kPrinting, kPrinting, kPrinting, kReady}));
    EXPECT_EQ(link->printers[0].printCount, 3);
    EXPECT_EQ(link->countCalls("mKRV_StopPrint(0)"), 0u);
}

TEST_F(PrinterApi, CancelAfterTheSecondCopyWasSent) {
    const int n = printers({6})[0];
    ready(n, 3);
    Picture picture(8, 4);
    Recorder::get().hook = [&](const Callback& c) {
        // The second copy went in while the first prints: the first progress comes after it.
        if (c.type == kPrinting && c.done == 0) {
            EXPECT_EQ(link->printers[0].sends, 2);
            EXPECT_EQ(VQP_CancelPrint(n), VQP_OK);
        }
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    const auto calls = Recorder::get().of(n);
    EXPECT_EQ(link->printers[0].sends, 2);
    const auto cancel = std::find_if(calls.begin(), calls.end(),
                                     [](const Callback& c) { return c.type == kCancel; });
    ASSERT_NE(cancel, calls.end());
    EXPECT_EQ(*cancel, (Callback{n, kCancel, 1, 2, 3, 0}));
    EXPECT_EQ(calls.back().type, kReady);
    // A new series may start.
    EXPECT_EQ(VQP_SendPrintSetting(n, 1, 8, 4, 8, 4, 0, 0, -1, 0, 0), VQP_OK);
}

// A printer that is done with a copy before the job thread looks again (a thread held up on a
// loaded machine, here a print that takes no time) still counts the copy as made.
TEST_F(PrinterApi, CopiesPrintedBeforeTheJobLooksAreCountedAsMade) {
    const int n = printers({6})[0];
    ready(n, 3);
    link->printTimeMs = 1;
    Picture picture(8, 4);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady))
        << ::testing::PrintToString(Recorder::get().of(n));
    for (const auto& c : Recorder::get().of(n)) EXPECT_EQ(c.error, 0u) << c;
    EXPECT_EQ(link->printers[0].printCount, 3);
}

TEST_F(PrinterApi, StopDuringPollingEndsTheJobWithoutAnError) {
    const int n = printers({6})[0];
    ready(n, 1);
    // The copy is still in print at the first poll, however late the job thread gets there.
    link->printTimeMs = 60 * 60 * 1000;
    Picture picture(8, 4);
    Recorder::get().hook = [&](const Callback& c) {
        if (c.type == kPrinting && c.done == 0) {
            EXPECT_EQ(VQP_StopPrint(n), VQP_OK);
        }
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kCancel));
    VQP_ClosePrinter(n);  // waits for the job thread's end
    const auto calls = Recorder::get().of(n);
    EXPECT_EQ(calls.back(), (Callback{n, kCancel, 1, 0, 1, 0}));
    for (const auto& c : calls) EXPECT_EQ(c.error, 0u) << c;
}

TEST_F(PrinterApi, PaperEndWithAutomaticRecoveryWaitsAndGoesOn) {
    const int n = printers({6})[0];
    ready(n, 1);
    ASSERT_EQ(VQP_SetAutoRecoveryFlag(n, 1), VQP_OK);
    link->printTimeMs = 20000;
    Picture picture(8, 4);
    Recorder::get().hook = [&](const Callback& c) {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        if (c.type == kPrinting && c.done == 0 && c.error == 0) link->printers[0].fault = 10;
        if (c.type == kPrinting && c.error != 0) link->printers[0].fault = 0;  // operator fixed it
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    EXPECT_EQ(Recorder::get().of(n), (std::vector<Callback>{{n, kImage, 1, 0, 1, 0},
                                                            {n, kSent, 1, 0, 1, 0},
                                                            {n, kPrinting, 1, 0, 1, 0},
                                                            {n, kPrinting, 1, 0, 1, 0x32111100},
                                                            {n, kRecovering, 1, 0, 1, 0},
                                                            {n, kPrinting, 1, 1, 1, 0},
                                                            {n, kReady, 0, 0, 0, 0}}));
    EXPECT_EQ(VQP_GetLastError(n), 0x1200000Au);
}

TEST_F(PrinterApi, PaperJamFailsTheJobAndTheNextUntilASettingIsSent) {
    const int n = printers({6})[0];
    ready(n, 1);
    link->printTimeMs = 20000;
    Picture picture(8, 4);
    Recorder::get().hook = [&](const Callback& c) {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        if (c.type == kSent && c.jobId == 1) link->printers[0].fault = 20;
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting));
    // The second job's first copy goes in while the first job's copy is still on the printer.
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kSent, 10 * 60 * 1000, 2));
    ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting, 10 * 60 * 1000, 2));
    VQP_ClosePrinter(n);
    const auto calls = Recorder::get().of(n);
    std::vector<Callback> failures;
    for (const auto& c : calls)
        if (c.error) failures.push_back(c);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], (Callback{n, kPrinting, 1, 0, 1, 0x22021200}));
    EXPECT_EQ(failures[1], (Callback{n, kPrinting, 2, 0, 1, 0x22021200}));
    EXPECT_EQ(link->countCalls("mKRV_StopPrint(0)"), 1u);
    const std::string text = log();
    EXPECT_NE(text.find("\t\t\tError occured in before print !!"), std::string::npos);

    // A sent setting clears the condition: the next job prints.
    link->printers[0].fault = 0;
    link->printers[0].held = 0;
    link->printTimeMs = 2000;
    Recorder::get().clear();
    ready(n, 1);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    for (const auto& c : Recorder::get().of(n)) EXPECT_EQ(c.error, 0u) << c;
}

// A job that fails at its first copy while the job before still prints leaves the copy in print
// to that job: no stop, and the copy counts untouched, so that a job sent after the failure is
// not mistaken for the one before once its sheet comes out. The stop is left to the next failure
// of a job that may have copies in the printer.
TEST_F(PrinterApi, AJobFailingAtItsFirstCopyLeavesTheCopyInPrintToTheJobBefore) {
    Recorder& r = Recorder::get();
    auto until = [&](const std::function<bool()>& arrived) {
        std::unique_lock<std::mutex> lock(r.mutex);
        return r.cv.wait_for(lock, std::chrono::minutes(2), arrived);
    };
    auto has = [&](uint16_t job, const std::function<bool(const Callback&)>& what) {
        return std::any_of(r.calls.begin(), r.calls.end(),
                           [&](const Callback& c) { return c.jobId == job && what(c); });
    };
    auto sent = [](const Callback& c) { return c.type == kSent; };
    auto failed = [](const Callback& c) { return c.error != 0; };
    auto printed = [](const Callback& c) { return c.type == kPrinting && c.done == 1; };
    auto over = [&](const Callback& c) { return failed(c) || printed(c); };
    auto change = [&](const std::function<void(FakePrinter&)>& f) {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        f(link->printers[0]);
    };
    for (const bool jobBeforeFails : {false, true}) {
        SCOPED_TRACE(jobBeforeFails ? "the job before fails too" : "a third job prints");
        link->reset();
        r.clear();
        const int n = printers({6})[0];
        ready(n, 1);
        Picture picture(8, 4);
        // Job 1 stops in its first progress event, its copy in print, until released.
        bool job1Waiting = false;
        bool releaseJob1 = false;
        r.hook = [&](const Callback& c) {
            if (c.jobId != 1 || c.type != kPrinting || c.done != 0 || c.error) return;
            std::unique_lock<std::mutex> lock(r.mutex);
            job1Waiting = true;
            r.cv.notify_all();
            r.cv.wait(lock, [&] { return releaseJob1; });
        };
        auto release = [&] {
            std::lock_guard<std::mutex> lock(r.mutex);
            releaseJob1 = true;
            r.cv.notify_all();
        };
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(until([&] { return job1Waiting; }));
        change([](FakePrinter& p) { p.sendResult = 1; });
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(until([&] { return has(2, failed); }));
        change([](FakePrinter& p) { p.sendResult = 0; });
        EXPECT_EQ(link->countCalls("mKRV_StopPrint(0)"), 0u);
        if (jobBeforeFails) {
            change([](FakePrinter& p) { p.fault = 20; });  // a paper jam
            release();
            ASSERT_TRUE(until([&] { return has(1, failed); }));
            EXPECT_EQ(link->countCalls("mKRV_StopPrint(0)"), 1u);
            r.hook = nullptr;
            VQP_ClosePrinter(n);
            continue;
        }
        // Job 1's sheet comes out before job 1 has seen it, and job 3 starts printing.
        uint32_t count = 0;
        while (count == 0) {
            ASSERT_EQ(VQP_ReceivePrintedInfo(n, &count), VQP_OK);
            qel::Clock::sleep(100);
        }
        ASSERT_EQ(VQP_SendPrintSetting(n, 1, 8, 4, 8, 4, 0, 0, -1, 0, 0), VQP_OK);
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(until([&] { return has(3, sent); }));
        release();
        ASSERT_TRUE(until([&] { return has(1, over) && has(3, over); }));
        EXPECT_TRUE(r.waitFor(n, kReady));
        r.hook = nullptr;
        const auto calls = r.of(n);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            for (uint16_t job : {1, 3}) {
                EXPECT_TRUE(has(job, printed)) << job << ::testing::PrintToString(calls);
                EXPECT_FALSE(has(job, failed)) << job << ::testing::PrintToString(calls);
            }
        }
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(link->printers[0].printCount, 2);
        EXPECT_EQ(link->countCalls("mKRV_StopPrint(0)"), 0u);
        VQP_ClosePrinter(n);
    }
}

TEST_F(PrinterApi, CloseDuringAJobReturnsAndTheJobEndsQuietly) {
    struct Case {
        const char* name;
        bool dropMessages;  // the job waits for a message that does not come
        bool alwaysBusy;    // the job retries a busy link library
        bool fromCallback;  // the callback closes its own printer
    } cases[] = {
        {"while polling", false, false, false},
        {"while waiting for a notification", true, false, false},
        {"while retrying a busy send", false, true, false},
        {"from the job's own callback", false, false, true},
    };
    for (const auto& c : cases) {
        link->reset();
        Recorder::get().clear();
        const int n = printers({6})[0];
        ready(n, 2);
        link->printTimeMs = 60000;
        link->printers[0].dropMessages = c.dropMessages;
        link->printers[0].alwaysBusy = c.alwaysBusy;
        VqpReturnCode closed = 1;
        if (c.fromCallback)
            Recorder::get().hook = [&](const Callback& cb) {
                if (cb.type == kSent) closed = VQP_ClosePrinter(n);
            };
        Picture picture(8, 4);
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        if (c.fromCallback) {
            ASSERT_TRUE(Recorder::get().waitFor(n, kSent)) << c.name;
        } else {
            const char* call = c.dropMessages || c.alwaysBusy ? "mKRV_Send_Image_Data_Plus(0)"
                                                              : "mKRV_Get_Status(0)";
            while (link->countCalls(call) < (c.dropMessages ? 1u : 3u)) std::this_thread::yield();
            closed = VQP_ClosePrinter(n);
        }
        EXPECT_EQ(closed, VQP_OK) << c.name;
        const auto printer = pressgate::Container().FindPrinter(n);
        for (auto& [id, thread] : printer->Jobs().Threads()) EXPECT_TRUE(thread->Join(60000));
        for (const auto& cb : Recorder::get().of(n)) {
            EXPECT_EQ(cb.error, 0u) << c.name << cb;
            EXPECT_NE(cb.type, kCancel) << c.name;
        }
    }
}

// A new print setting clears the job list; a job whose thread had not yet read its entry then
// ends without a word to anyone (its callback went with the entry). Which side comes first is
// the threads' race, so the pair is sent many times.
TEST_F(PrinterApi, AJobClearedByANewSettingBeforeItsThreadStartsEndsQuietly) {
    const int n = printers({6})[0];
    ready(n, 1);
    for (int i = 0; i < 200; ++i) {
        Picture picture(8, 4);
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        const auto threads = pressgate::Container().FindPrinter(n)->Jobs().Threads();
        EXPECT_EQ(VQP_InitPrintSetting(n), VQP_OK);
        for (auto& [id, thread] : threads) EXPECT_TRUE(thread->Join(60000));
    }
    EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
}

// The ids of the notification table that no step holds; the table is left as it was.
size_t freeNotificationIds() {
    std::vector<UINT> taken;
    while (const UINT id = pressgate::Receiver().resistPrintProgressInfoToArray(7, 0))
        taken.push_back(id);
    for (UINT id : taken) pressgate::Receiver().DeletePrintProgressInfo(7, id);
    return taken.size();
}

// A job closed while the link library may still read its image ends at once and leaves the image
// with the ids it awaited to the receiver: the library's late messages free them, and without
// messages they are free once a notification's deadline has passed.
TEST_F(PrinterApi, AJobClosedBeforeTheLibraryIsDoneWithItsImageLeavesItsIdsToTheLateMessages) {
    const int n = printers({6})[0];
    link->printers[0].holdMessages = true;
    Picture picture(8, 4);
    for (const bool messagesCome : {true, false}) {
        SCOPED_TRACE(messagesCome ? "the messages come late" : "no message comes");
        {
            // Real time: the deadline cannot pass while the jobs are closed.
            qel::ScopedClockSpeed real(1.0);
            for (int job = 0; job < 3; ++job) {
                ready(n, 1);
                const size_t sends = link->countCalls("mKRV_Send_Image_Data_Plus(0)");
                ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
                while (link->countCalls("mKRV_Send_Image_Data_Plus(0)") == sends)
                    std::this_thread::yield();
                ASSERT_EQ(VQP_ClosePrinter(n), VQP_OK);
            }
            EXPECT_EQ(freeNotificationIds(), pressgate::kNotifyTableSize - 6u);
        }
        const std::vector<HeldMessage> held = link->takeHeld();
        ASSERT_EQ(held.size(), 6u);
        if (messagesCome) {
            for (const HeldMessage& m : held) PostMessage(m.hwnd, m.message, m.wParam, m.lParam);
            const uint64_t start = GetTickCount64();
            while (freeNotificationIds() != pressgate::kNotifyTableSize &&
                   GetTickCount64() - start < 60000)
                Sleep(1);
        } else {
            qel::Clock::setManual(true);
            qel::Clock::advance(pressgate::kNotificationDeadlineMs);
            qel::Clock::setManual(false);
        }
        EXPECT_EQ(freeNotificationIds(), size_t{pressgate::kNotifyTableSize});
    }
    EXPECT_EQ(log().find("did not end in time"), std::string::npos);
    EXPECT_TRUE(Recorder::get().of(n).empty()) << Recorder::get().of(n)[0];
}

TEST_F(PrinterApi, AMessageThatNeverComesFailsTheJobAsATransferError) {
    const int n = printers({6})[0];
    ready(n, 1);
    link->printers[0].dropMessages = true;
    qel::ScopedClockSpeed faster(20000.0);  // the generous deadline passes quickly
    Picture picture(8, 4);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting, 60 * 60 * 1000));
    EXPECT_EQ(Recorder::get().of(n), (std::vector<Callback>{{n, kPrinting, 1, 0, 1, 0x23012300}}));
    EXPECT_EQ(VQP_GetLastError(n), 0x03010101u);
}

TEST_F(PrinterApi, TransferFailureInTheMessageFailsTheJob) {
    const int n = printers({6})[0];
    ready(n, 1);
    link->printers[0].transferResult = 0x8000;  // aborted, no error number
    Picture picture(8, 4);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting));
    const auto calls = Recorder::get().of(n);
    ASSERT_EQ(calls.size(), 2u);  // image processed, then the failure
    EXPECT_EQ(calls[1].error, VQP_UNKNOWN_ERROR);
    EXPECT_EQ(link->countCalls("mKRV_Start_Print(0)"), 0u);
}

TEST_F(PrinterApi, CallbacksMayCallTheLibraryAgain) {
    const int n = printers({6})[0];
    ready(n, 1);
    Picture picture(8, 4);
    // The first job's last callback starts the second job, whose thread calls back while the
    // first one's is still in the hook: the results are shared between the two.
    std::mutex resultsMutex;
    std::vector<VqpReturnCode> results;
    Recorder::get().hook = [&](const Callback& c) {
        const auto keep = [&](VqpReturnCode r) {
            std::lock_guard lock(resultsMutex);
            results.push_back(r);
        };
        VqpPrinterStatus status;
        keep(VQP_GetPrinterStatus(n, &status));
        int remain;
        keep(VQP_GetPaperRemain(n, &remain));
        if (c.type == kReady) {  // the next job from the end of this one
            keep(VQP_SendPrintSetting(n, 1, 8, 4, 8, 4, 0, 0, -1, 0, 0));
            if (c.printerNo == n && Recorder::get().of(n).size() < 6)
                keep(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback));
        }
    };
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady, 10 * 60 * 1000, 2));
    std::lock_guard lock(resultsMutex);
    for (VqpReturnCode r : results) EXPECT_EQ(r, VQP_OK);
    EXPECT_EQ(link->printers[0].printCount, 2);
}

TEST_F(PrinterApi, DividedPrintChecks) {
    const auto numbers = printers({2, 4});
    Picture picture(8, 4);
    ASSERT_EQ(VQP_OpenPrinter(numbers[0], 0), VQP_OK);
    ASSERT_EQ(VQP_SendPrintSetting(numbers[0], 1, 8, 4, 8, 4, 0, 0, -1, 0, 0), VQP_OK);
    EXPECT_EQ(VQP_SendImageAndMultiPrint(numbers[0], picture.handle(), picture.handle(),
                                         Recorder::callback),
              0x24012900u);
    EXPECT_EQ(VQP_GetLastError(numbers[0]), 0x04010306u);  // paper size 18
    EXPECT_EQ(VQP_SendImageAndThreeDivPrint(numbers[0], picture.handle(), picture.handle(),
                                            picture.handle(), Recorder::callback),
              0x24012100u);
    Picture wide(2444, 2);
    ASSERT_EQ(VQP_OpenPrinter(numbers[1], 0), VQP_OK);
    ASSERT_EQ(VQP_SendPrintSetting(numbers[1], 2, 2444, 2, 2444, 2, 0, 0, -1, 0, 0), VQP_OK);
    EXPECT_EQ(VQP_SendImageAndThreeDivPrint(numbers[1], wide.handle(), wide.handle(), nullptr,
                                            Recorder::callback),
              0x24012900u);  // more than one copy: 1
    EXPECT_EQ(VQP_GetLastError(numbers[1]), 0x04010302u);
    ASSERT_EQ(VQP_SendPrintSetting(numbers[1], 1, 2444, 2, 2444, 2, 0, 0, -1, 0, 0), VQP_OK);
    ASSERT_EQ(VQP_SendImageAndThreeDivPrint(numbers[1], wide.handle(), wide.handle(), wide.handle(),
                                            Recorder::callback),
              VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(numbers[1], kReady));
    EXPECT_EQ(link->printers[1].sends, 3);
    EXPECT_EQ(types(Recorder::get().of(numbers[1])),
              (std::vector<uint8_t>{kImage, kSent, kPrinting, kPrinting, kReady}));
}

// At exit the link library's print thread may still read an image that a job handed over: the
// receiver's end leaves every kept image allocated (a read of freed memory fails this test under
// the address sanitizer).
TEST(Receiver, ImagesKeptForTheLinkLibraryOutliveTheReceiver) {
    const uint8_t* kept = nullptr;
    const uint8_t* awaited = nullptr;
    {
        pressgate::CWndReceive receiver;
        std::vector<uint8_t> image(4096, 0x5A);
        kept = image.data();
        receiver.KeepImage(std::move(image));
        const UINT id = receiver.resistPrintProgressInfoToArray(2, 0);
        ASSERT_NE(id, 0u);
        std::vector<uint8_t> other(4096, 0xA5);
        awaited = other.data();
        receiver.KeepImageUntilNotified(2, {id}, std::move(other));
    }
    EXPECT_EQ(kept[4095], 0x5A);
    EXPECT_EQ(awaited[4095], 0xA5);
}

TEST_F(PrinterApi, NotificationTableOfTwentyIds) {
    auto& receiver = pressgate::Receiver();
    std::vector<UINT> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(receiver.resistPrintProgressInfoToArray(3, 0));
    EXPECT_EQ(ids.front(), 0x8001u);
    EXPECT_EQ(ids.back(), 0x8014u);
    EXPECT_EQ(receiver.resistPrintProgressInfoToArray(3, 0), 0u);  // full
    receiver.DeletePrintProgressInfo(3, 0x8005);
    EXPECT_EQ(receiver.resistPrintProgressInfoToArray(5, 1), 0x8005u);  // again, another printer
    // A late message of the old use (printer 3) is dropped; the new one's is kept.
    const HWND window = receiver.Window();
    ASSERT_TRUE(PostMessage(window, 0x8005, 3, 0));
    ASSERT_TRUE(PostMessage(window, 0x8005, 5, static_cast<LPARAM>(0x80000000u)));
    uint16_t result = 0;
    EXPECT_EQ(receiver.WaitNotification(5, 0x8005, 60000, nullptr, &result),
              pressgate::WaitOutcome::Received);
    EXPECT_EQ(result, 0x8000);  // bit 31: aborted
    EXPECT_EQ(receiver.WaitNotification(3, 0x8006, 1000, nullptr, &result),
              pressgate::WaitOutcome::TimedOut);
    for (UINT id : ids) receiver.DeletePrintProgressInfo(3, id);
    EXPECT_EQ(receiver.resistPrintProgressInfoToArray(3, 0), 0x8001u);
    receiver.DeletePrintProgressInfo(3, 0x8001);
    const std::string text = log();
    EXPECT_NE(text.find("\t\t\tPrint abort       : YES\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[3]\t\tDeletePrintProgressInfo() MessageId = 0x00008014"),
              std::string::npos);
}
