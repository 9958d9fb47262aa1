// Print jobs through Pressgate, the real link library and emulated printers: what the printer
// prints, cancel and stop, printer errors with and without recovery, close during a job and the
// notification ids a job needs.
#include <gmock/gmock.h>

#include "e2e_fixture.h"
#include "prep/krv_prep.h"
#include "prep/krv_prep_plain.h"
#include "printer.h"
#include "qel/emulator/png.h"
#include "qel/printertest/print_support.h"
#include "receiver.h"

using namespace printer_test;
using ::testing::AnyOf;
using ::testing::Eq;

namespace {

// The smallest print the kind-6 model takes.
constexpr int kW = 1088, kH = 766;

constexpr uint8_t kImageReady = VQP_PRINTERSTATUS_IMAGE_READY;
constexpr uint8_t kSent = VQP_PRINTERSTATUS_SEND_COMPLETE;
constexpr uint8_t kPrinting = VQP_PRINTERSTATUS_PRINTING;
constexpr uint8_t kCancel = VQP_PRINTERSTATUS_JOB_CANCEL;
constexpr uint8_t kRecovering = VQP_PRINTERSTATUS_RECOVERING;
constexpr uint8_t kReady = VQP_PRINTERSTATUS_READY;

// The codes the callback carries: a recoverable paper end, a paper jam, no free notification id.
constexpr uint32_t kPaperEndRecoverable = 0x32111100;
constexpr uint32_t kPaperJam = 0x22021200;
constexpr uint32_t kNoMessageId = VQP_UNKNOWN_ERROR;

// What a kind-6 port with its default parameters sends for the picture, as packed R, G, B: the
// kind's tone table and the straightforward form of its smear compensation.
std::vector<uint8_t> preparedForKind6(int w, int h, const std::vector<uint8_t>& rgb) {
    namespace prep = qel::krv::prep;
    uint8_t tone[prep::kToneTableSize];
    prep::LoadToneTable(0, 6, tone, 0);
    const size_t pixels = size_t(w) * size_t(h);
    std::vector<uint8_t> planes(pixels * 3);
    prep::plain::SmearControlNew(rgb.data(), w, h, 0, 6, tone, planes.data(),
                                 static_cast<int>(planes.size()));
    return qel::krv::test::rgbOfPlanes(planes.data(), pixels);
}

// The callbacks of a job that prints all its copies: image processed, first copy sent, then each
// copy's progress from none to all, and the printer free again.
std::vector<Callback> fullJob(int n, uint16_t job, uint16_t copies) {
    std::vector<Callback> out = {{n, kImageReady, job, 0, copies, 0},
                                 {n, kSent, job, 0, copies, 0}};
    for (uint16_t done = 0; done <= copies; ++done)
        out.push_back({n, kPrinting, job, done, copies, 0});
    out.push_back({n, kReady, 0, 0, 0, 0});
    return out;
}

std::vector<Callback> ofJob(const std::vector<Callback>& all, uint16_t job) {
    std::vector<Callback> out;
    for (const auto& c : all)
        if (c.jobId == job) out.push_back(c);
    return out;
}

TEST_F(PressgateJobs, EveryCopyIsThePreparedPicture) {
    const int n = startOne(6, 3, kW, kH);
    ASSERT_NE(n, 0);
    Picture picture(kW, kH);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    EXPECT_EQ(Recorder::get().of(n), fullJob(n, 1, 3));

    auto& p = printer(0);
    p.waitForOutput();
    const auto prints = p.prints();
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(p.totalPrintCount(), 3u);
    const std::vector<uint8_t> expected = preparedForKind6(kW, kH, picture.rgb());
    for (const auto& print : prints) {
        SCOPED_TRACE(print.sequence);
        EXPECT_EQ(print.width, kW);
        EXPECT_EQ(print.height, kH);
        int w = 0, h = 0;
        std::vector<uint8_t> png;
        ASSERT_TRUE(qel::emulator::readPng(print.png, w, h, png)) << print.png;
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        EXPECT_TRUE(png == expected) << "the printed picture differs from the prepared image";
    }
}

// Cancel once the second copy went to the printer: the third is never sent, the two sent are
// printed and reported, then the job ends early and the printer is free.
TEST_F(PressgateJobs, CancelAfterTheSecondCopyWasSentEndsAfterTwo) {
    const int n = startOne(6, 3, kW, kH);
    ASSERT_NE(n, 0);
    // The first poll's progress comes after the second copy was sent ahead.
    Recorder::get().hook = [n, cancelled = false](const Callback& c) mutable {
        if (c.type == kPrinting && c.done == 0 && !cancelled) {
            cancelled = true;
            EXPECT_EQ(VQP_CancelPrint(n), VQP_OK);
        }
    };
    Picture picture(kW, kH);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    const std::vector<Callback> expected = {
        {n, kImageReady, 1, 0, 3, 0}, {n, kSent, 1, 0, 3, 0},     {n, kPrinting, 1, 0, 3, 0},
        {n, kPrinting, 1, 1, 3, 0},   {n, kPrinting, 1, 2, 3, 0}, {n, kCancel, 1, 2, 3, 0},
        {n, kReady, 0, 0, 0, 0}};
    EXPECT_EQ(Recorder::get().of(n), expected);
    EXPECT_EQ(printer(0).prints().size(), 2u);
    EXPECT_EQ(printer(0).totalPrintCount(), 2u);
}

// How long one print of the printers below takes: much longer than sending a copy (the link
// library prepares each image in real time), so that the next copy is in the printer before the
// one in print is done. Five station minutes are three real seconds: room enough for a copy's
// preparation under a thread sanitizer on a loaded machine (one minute was not).
constexpr uint32_t kLongPrintMs = 5 * 60 * 1000;

// Opens the one printer enumerated; its number.
int openOnly(const std::vector<int>& numbers) {
    EXPECT_EQ(numbers.size(), 1u);
    if (numbers.size() != 1) return 0;
    EXPECT_EQ(VQP_OpenPrinter(numbers[0], 0), VQP_OK);
    return numbers[0];
}

// Waits until the job has called back with an error.
bool failed(uint16_t job) {
    Recorder& r = Recorder::get();
    std::unique_lock<std::mutex> lock(r.mutex);
    return qel::Clock::waitFor(lock, r.cv, 60 * 60 * 1000, [&] {
        for (const auto& c : r.calls)
            if (c.jobId == job && c.error != 0) return true;
        return false;
    });
}

// A stop while the job polls: the printer stops, the job ends early without an error and
// without the ready event, and the next job prints.
TEST_F(PressgateJobs, StopWhilePollingEndsTheJobQuietlyAndTheNextOnePrints) {
    const int n = startOne(6, 1, kW, kH);
    ASSERT_NE(n, 0);
    Recorder::get().hook = [n, stopped = false](const Callback& c) mutable {
        if (c.type == kPrinting && !stopped) {
            stopped = true;
            EXPECT_EQ(VQP_StopPrint(n), VQP_OK);
        }
    };
    Picture picture(kW, kH);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kCancel));
    EXPECT_EQ(printer(0).totalPrintCount(), 0u);
    EXPECT_EQ(frameLogCount(0, "rx stop print"), 1);

    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
    std::vector<Callback> expected = {{n, kImageReady, 1, 0, 1, 0},
                                      {n, kSent, 1, 0, 1, 0},
                                      {n, kPrinting, 1, 0, 1, 0},
                                      {n, kCancel, 1, 0, 1, 0}};
    for (const auto& c : fullJob(n, 2, 1)) expected.push_back(c);
    EXPECT_EQ(Recorder::get().of(n), expected);
    EXPECT_EQ(printer(0).totalPrintCount(), 1u);
}

// The paper runs out after the first copy while the second waits in the printer. With automatic
// recovery the job reports the recoverable error, then the recovery once paper is loaded, and
// goes on to print the second copy; without it the job fails.
TEST_F(PressgateJobs, PaperEndIsWaitedOutOnlyWithAutomaticRecovery) {
    const uint32_t kPaperEnd = 0x22111100;
    // Each case's callbacks in the two orders the job may see the paper end in: the total printed
    // count read at the paper end shows the first copy done, or the count's refresh of every
    // twentieth poll fell on that poll and took the growth, so that the first copy still counts as
    // in print when the error comes.
    const struct Case {
        const char* name;
        bool autoRecovery;
        std::vector<Callback> afterTheCopy, beforeTheCopy;  // printer number 0: filled in below
        uint32_t printed;
    } cases[] = {
        {"automatic recovery",
         true,
         {{0, kImageReady, 1, 0, 2, 0},
          {0, kSent, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, 0},
          {0, kPrinting, 1, 1, 2, 0},
          {0, kPrinting, 1, 1, 2, kPaperEndRecoverable},
          {0, kRecovering, 1, 1, 2, 0},
          {0, kPrinting, 1, 2, 2, 0},
          {0, kReady, 0, 0, 0, 0}},
         {{0, kImageReady, 1, 0, 2, 0},
          {0, kSent, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, kPaperEndRecoverable},
          {0, kRecovering, 1, 0, 2, 0},
          {0, kPrinting, 1, 1, 2, 0},
          {0, kPrinting, 1, 2, 2, 0},
          {0, kReady, 0, 0, 0, 0}},
         2},
        {"no automatic recovery",
         false,
         {{0, kImageReady, 1, 0, 2, 0},
          {0, kSent, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, 0},
          {0, kPrinting, 1, 1, 2, 0},
          {0, kPrinting, 1, 1, 2, kPaperEnd}},
         {{0, kImageReady, 1, 0, 2, 0},
          {0, kSent, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, 0},
          {0, kPrinting, 1, 0, 2, kPaperEnd}},
         1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        qel::emulator::PrinterConfig config;
        config.paperRemaining = 1;
        config.printTimeMs = kLongPrintMs;
        add(6, config);
    }
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers.size(), std::size(cases));
    Picture picture(kW, kH);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const int n = numbers[i];
        ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
        ASSERT_EQ(VQP_SetAutoRecoveryFlag(n, c.autoRecovery ? 1 : 0), VQP_OK);
        ASSERT_EQ(setting(n, 2, kW, kH), VQP_OK);
        Recorder::get().clear();
        // The operator loads paper as soon as the error is reported.
        const std::string load = "media " + std::to_string(i) + " 700 700";
        Recorder::get().hook = [this, load, loaded = false](const Callback& e) mutable {
            if (e.error != 0 && !loaded) {
                loaded = true;
                EXPECT_EQ(emulator().command(load), "OK\n");
            }
        };
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        if (c.autoRecovery) {
            ASSERT_TRUE(Recorder::get().waitFor(n, kReady, 60 * 60 * 1000))
                << ::testing::PrintToString(Recorder::get().of(n));
        } else {
            ASSERT_TRUE(failed(1));
        }
        auto printerObject = pressgate::Container().FindPrinter(n);
        ASSERT_TRUE(printerObject);
        EXPECT_TRUE(printerObject->EndJobThreads());
        std::vector<Callback> after = c.afterTheCopy, before = c.beforeTheCopy;
        for (auto* list : {&after, &before})
            for (auto& e : *list) e.printerNo = n;
        EXPECT_THAT(Recorder::get().of(n), AnyOf(Eq(after), Eq(before)));
        EXPECT_EQ(printer(i).totalPrintCount(), c.printed);
    }
}

// A paper jam while the first job prints and the second waits with its image in the printer: the
// first job fails and stops the printer once, the second fails at its first copy with the same
// error, and so does every later job until a print setting is sent.
TEST_F(PressgateJobs, PaperJamFailsTheJobAndEveryLaterOneUntilASettingIsSent) {
    qel::emulator::PrinterConfig config;
    config.printTimeMs = kLongPrintMs;
    add(6, config);
    const int n = openOnly(start());
    ASSERT_NE(n, 0);
    ASSERT_EQ(setting(n, 1, kW, kH), VQP_OK);
    Recorder::get().hook = [this, jammed = false](const Callback& c) mutable {
        if (c.type == kSent && c.jobId == 2 && !jammed) {
            jammed = true;
            EXPECT_EQ(emulator().command("fault 0 paper-jam on"), "OK\n");
        }
    };
    Picture picture(kW, kH);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(failed(1));
    ASSERT_TRUE(failed(2));
    const auto all = Recorder::get().of(n);
    // The first job polls once before the second one's send holds the printer's counters, or
    // only after it.
    const std::vector<Callback> first = {
        {n, kImageReady, 1, 0, 1, 0}, {n, kSent, 1, 0, 1, 0}, {n, kPrinting, 1, 0, 1, kPaperJam}};
    std::vector<Callback> firstPolled = first;
    firstPolled.insert(firstPolled.begin() + 2, {n, kPrinting, 1, 0, 1, 0});
    EXPECT_THAT(ofJob(all, 1), AnyOf(Eq(first), Eq(firstPolled)));
    EXPECT_EQ(ofJob(all, 2), (std::vector<Callback>{{n, kImageReady, 2, 0, 1, 0},
                                                    {n, kSent, 2, 0, 1, 0},
                                                    {n, kPrinting, 2, 0, 1, kPaperJam}}));
    EXPECT_EQ(ofJob(all, 0), std::vector<Callback>{}) << "no ready event after a failed job";
    EXPECT_EQ(frameLogCount(0, "rx stop print"), 1);

    // The jam is cleared, but without a new setting the next job fails as well.
    ASSERT_EQ(emulator().command("fault 0 paper-jam off"), "OK\n");
    Recorder::get().clear();
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(failed(3));
    EXPECT_EQ(Recorder::get().of(n), (std::vector<Callback>{{n, kImageReady, 3, 0, 1, 0},
                                                            {n, kSent, 3, 0, 1, 0},
                                                            {n, kPrinting, 3, 0, 1, kPaperJam}}));
    EXPECT_EQ(frameLogCount(0, "rx stop print"), 1);

    // That job's copy is still in the printer: stop it, send a setting, and the next job prints.
    ASSERT_EQ(VQP_StopPrint(n), VQP_OK);
    ASSERT_EQ(setting(n, 1, kW, kH), VQP_OK);
    Recorder::get().clear();
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(Recorder::get().waitFor(n, kReady, 60 * 60 * 1000))
        << ::testing::PrintToString(Recorder::get().of(n));
    EXPECT_EQ(Recorder::get().of(n), fullJob(n, 4, 1));
    EXPECT_EQ(printer(0).totalPrintCount(), 1u);
}

// The copies a job is told printed, and whether it ended with an error (a recoverable one it
// waited out aside).
struct Told {
    uint16_t printed = 0;
    bool failed = false;
};
Told told(const std::vector<Callback>& all, uint16_t job) {
    Told t;
    for (const auto& c : ofJob(all, job)) {
        if (c.type != kPrinting) continue;
        if (c.error == 0)
            t.printed = std::max(t.printed, c.done);
        else if ((c.error >> 24) != 0x32)
            t.failed = true;
    }
    return t;
}

// Waits until the job has ended: its last copy reported, or a failure.
bool jobEnded(uint16_t job, uint16_t copies) {
    Recorder& r = Recorder::get();
    std::unique_lock<std::mutex> lock(r.mutex);
    const auto realFloor = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto ended = [&] {
        const Told t = told(r.calls, job);
        return t.failed || t.printed == copies;
    };
    return qel::Clock::waitFor(lock, r.cv, 60 * 60 * 1000, ended) ||
           r.cv.wait_until(lock, realFloor, ended);
}

// The print setting as the print manager sends it: again while the printer is busy.
VqpReturnCode settingOnceFree(int n, int copies) {
    const uint64_t deadline = qel::Clock::now() + 10 * 60 * 1000;
    VqpReturnCode r;
    while ((r = VQP_SendPrintSetting(n, copies, kW, kH, kW, kH, 0, 0, -1, 0, 0)) != VQP_OK &&
           qel::Clock::now() < deadline)
        Sleep(100);
    return r;
}

// A job whose image cannot be sent while the job before prints its last copy: the job before is
// told what the printer made of it, the failing job fails, and the next job prints all its
// copies; none of them is left waiting.
TEST_F(PressgateJobs, AJobFailingWhileTheOneBeforePrintsLeavesTheOthersTold) {
    const int n = startOne(6, 3, kW, kH);
    ASSERT_NE(n, 0);
    Picture picture(kW, kH);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    // The second copy is done: the third, the last one, is in print.
    ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting, 60 * 60 * 1000, 3));
    ASSERT_EQ(settingOnceFree(n, 1), VQP_OK);
    ASSERT_EQ(emulator().command("fault 0 write-fails on"), "OK\n");
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(failed(2));
    ASSERT_EQ(emulator().command("fault 0 write-fails off"), "OK\n");
    ASSERT_EQ(settingOnceFree(n, 3), VQP_OK);
    ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
    ASSERT_TRUE(jobEnded(1, 3)) << ::testing::PrintToString(Recorder::get().of(n));
    ASSERT_TRUE(jobEnded(3, 3)) << ::testing::PrintToString(Recorder::get().of(n));
    const auto all = Recorder::get().of(n);
    auto object = pressgate::Container().FindPrinter(n);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->EndJobThreads());
    const Told first = told(all, 1), second = told(all, 2), third = told(all, 3);
    EXPECT_TRUE(second.failed);
    EXPECT_EQ(second.printed, 0);
    EXPECT_EQ(third.printed, 3) << ::testing::PrintToString(all);
    EXPECT_FALSE(third.failed) << ::testing::PrintToString(all);
    EXPECT_TRUE(first.printed == 3 || first.failed) << ::testing::PrintToString(all);
    EXPECT_EQ(printer(0).totalPrintCount(), first.printed + third.printed)
        << ::testing::PrintToString(all);
}

// Closing the printer during a job returns, the job ends without a further event, whichever
// thread closes and wherever the job is.
TEST_F(PressgateJobs, CloseDuringAJobReturnsAndEndsItQuietly) {
    enum class From { OwnCallback, CallersThread };
    const struct Case {
        const char* name;
        From from;
        uint8_t at;     // the event at which the printer is closed
        uint16_t done;  // with its copies done
    } cases[] = {
        {"own callback, image processed, transfer awaited", From::OwnCallback, kImageReady, 0},
        {"own callback, polling", From::OwnCallback, kPrinting, 0},
        // The job still sends the third copy, whose image the link library then prepares from
        // the job's buffer.
        {"own callback, a copy done, the next one to send", From::OwnCallback, kPrinting, 1},
        {"caller's thread, polling", From::CallersThread, kPrinting, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) add(6);
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers.size(), std::size(cases));
    Picture picture(kW, kH);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const int n = numbers[i];
        ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
        ASSERT_EQ(setting(n, 3, kW, kH), VQP_OK);
        Recorder::get().clear();
        if (c.from == From::OwnCallback)
            Recorder::get().hook = [n, &c, closed = false](const Callback& e) mutable {
                if (e.type == c.at && e.done == c.done && !closed) {
                    closed = true;
                    EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
                }
            };
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(Recorder::get().waitFor(n, c.at, 10 * 60 * 1000, c.done + 1u));
        if (c.from == From::CallersThread) {
            EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
        }
        // A close from the job's own callback cannot wait for the job: it ends at its next test
        // of the request.
        auto printerObject = pressgate::Container().FindPrinter(n);
        ASSERT_TRUE(printerObject);
        EXPECT_TRUE(printerObject->EndJobThreads());

        const std::vector<Callback> all = fullJob(n, 1, 3);
        const std::vector<Callback> seen = Recorder::get().of(n);
        ASSERT_FALSE(seen.empty());
        ASSERT_LT(seen.size(), all.size() - 1) << "the job ran on after the close";
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin()))
            << "the events are not the start of a job's normal events";
        // (The progress of none done may come in one poll with that of the first copy.)
        EXPECT_EQ(seen.back().type, c.at);
    }
}

// A job takes two notification ids for its send (image processed and transfer) from the table of
// twenty; without them it fails before anything goes to the printer, and prints once they are
// free again.
TEST_F(PressgateJobs, AJobNeedsTwoFreeNotificationIds) {
    const struct Case {
        const char* name;
        int taken;  // ids held elsewhere
        bool prints;
    } cases[] = {
        {"two ids free", pressgate::kNotifyTableSize - 2, true},
        {"one id free", pressgate::kNotifyTableSize - 1, false},
        {"table full", pressgate::kNotifyTableSize, false},
        {"all free again", 0, true},
    };
    const int n = startOne(6, 1, kW, kH);
    ASSERT_NE(n, 0);
    Picture picture(kW, kH);
    uint16_t job = 0;
    size_t printed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids of another printer's steps that are still waiting for their messages.
        std::vector<UINT> held;
        for (int i = 0; i < c.taken; ++i) {
            const UINT id = pressgate::Receiver().resistPrintProgressInfoToArray(
                7, pressgate::kNotifyKindTransfer);
            ASSERT_NE(id, 0u) << i;
            held.push_back(id);
        }
        Recorder::get().clear();
        ASSERT_EQ(setting(n, 1, kW, kH), VQP_OK);  // clears a failure of the case before
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ++job;
        if (c.prints) {
            ASSERT_TRUE(Recorder::get().waitFor(n, kReady));
            EXPECT_EQ(Recorder::get().of(n), fullJob(n, job, 1));
            ++printed;
        } else {
            ASSERT_TRUE(Recorder::get().waitFor(n, kPrinting));
            EXPECT_EQ(Recorder::get().of(n),
                      (std::vector<Callback>{{n, kPrinting, job, 0, 1, kNoMessageId}}));
        }
        for (UINT id : held) pressgate::Receiver().DeletePrintProgressInfo(7, id);
        auto printerObject = pressgate::Container().FindPrinter(n);
        ASSERT_TRUE(printerObject);
        EXPECT_TRUE(printerObject->EndJobThreads());
        EXPECT_EQ(printer(0).totalPrintCount(), printed);
    }
}

// What a job reports equals what the printer made, whatever fault meets it: the copies told
// printed are the sheets the printer made, and a job that cannot make them all says so.
struct FaultCase {
    const char* name;
    std::string on, off;  // control commands; "%" stands for the printer's index
    bool autoRecovery;
    uint8_t at;     // the event at which the fault comes
    uint16_t done;  // with its copies done
    bool recovers;  // the job goes on to print every copy
};

std::string forPrinter(std::string command, size_t i) {
    const size_t at = command.find('%');
    if (at != std::string::npos) command.replace(at, 1, std::to_string(i));
    return command;
}

// Six printers print at once: the clock runs slower than for the one-printer jobs.
class PressgateFaults : public PressgateE2e {
  protected:
    PressgateFaults() : PressgateE2e(2.5) {}

    // Runs each case on a printer of its own, all at once: a three-copy job meets the fault at
    // its moment, the operator clears it once the job reports it.
    void run(const std::vector<FaultCase>& cases) {
        ASSERT_LE(cases.size(), 8u);
        for (size_t i = 0; i < cases.size(); ++i) add(6);
        const std::vector<int> numbers = start();
        ASSERT_EQ(numbers.size(), cases.size());
        Recorder::get().clear();
        // The job threads of all printers call back at once.
        auto state = std::make_shared<std::vector<int>>(cases.size());
        auto mutex = std::make_shared<std::mutex>();
        Recorder::get().hook = [this, &cases, &numbers, state, mutex](const Callback& c) {
            std::lock_guard<std::mutex> lock(*mutex);
            for (size_t i = 0; i < cases.size(); ++i) {
                if (c.printerNo != numbers[i]) continue;
                if ((*state)[i] == 0 && c.type == cases[i].at && c.done == cases[i].done) {
                    (*state)[i] = 1;
                    EXPECT_EQ(emulator().command(forPrinter(cases[i].on, i)), "OK\n");
                } else if ((*state)[i] == 1 && c.error != 0 && !cases[i].off.empty()) {
                    (*state)[i] = 2;
                    EXPECT_EQ(emulator().command(forPrinter(cases[i].off, i)), "OK\n");
                }
            }
        };
        Picture picture(kW, kH);
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_EQ(VQP_OpenPrinter(numbers[i], 0), VQP_OK);
            ASSERT_EQ(VQP_SetAutoRecoveryFlag(numbers[i], cases[i].autoRecovery ? 1 : 0), VQP_OK);
            ASSERT_EQ(setting(numbers[i], 3, kW, kH), VQP_OK);
            ASSERT_EQ(VQP_SendImageAndPrint(numbers[i], picture.handle(), Recorder::callback),
                      VQP_OK);
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            const FaultCase& c = cases[i];
            SCOPED_TRACE(c.name);
            const int n = numbers[i];
            ASSERT_TRUE(ended(n)) << ::testing::PrintToString(Recorder::get().of(n));
            auto object = pressgate::Container().FindPrinter(n);
            ASSERT_TRUE(object);
            EXPECT_TRUE(object->EndJobThreads());
            const std::vector<Callback> seen = Recorder::get().of(n);
            uint16_t told = 0;
            bool failed = false, recovering = false;
            for (const auto& e : seen) {
                if (e.type == kPrinting) told = std::max(told, e.done);
                failed |= e.type == kPrinting && e.error != 0 && (e.error >> 24) != 0x32;
                recovering |= e.type == kRecovering;
            }
            printer(i).waitForOutput();
            EXPECT_EQ(told, printer(i).totalPrintCount()) << ::testing::PrintToString(seen);
            if (c.recovers) {
                EXPECT_FALSE(failed) << ::testing::PrintToString(seen);
                EXPECT_EQ(told, 3);
                EXPECT_TRUE(recovering) << ::testing::PrintToString(seen);
            } else {
                EXPECT_TRUE(failed) << ::testing::PrintToString(seen);
                EXPECT_LT(told, 3);
            }
        }
    }

    // Waits until the job of the printer has ended: the printer free again, or a failure.
    static bool ended(int n) {
        Recorder& r = Recorder::get();
        std::unique_lock<std::mutex> lock(r.mutex);
        return qel::Clock::waitFor(lock, r.cv, 60 * 60 * 1000, [&] {
            for (const auto& c : r.calls)
                if (c.printerNo == n && (c.type == kReady || (c.type == kPrinting && c.error != 0 &&
                                                              (c.error >> 24) != 0x32)))
                    return true;
            return false;
        });
    }
};

// With automatic recovery the printer holds its prints through a paper, ribbon, door or media
// fault and goes on once it is cleared; the job reports the recovery and every copy.
TEST_F(PressgateFaults, RecoverableFaultsAreWaitedOutAndEveryCopyIsPrinted) {
    std::vector<FaultCase> cases;
    const struct {
        const char* name;
        const char* on;
        const char* off;
    } faults[] = {
        {"paper end", "fault % paper-end on", "fault % paper-end off"},
        {"ribbon end", "fault % ribbon-end on", "fault % ribbon-end off"},
        {"paper door", "fault % paper-door on", "fault % paper-door off"},
        {"ribbon door", "fault % ribbon-door on", "fault % ribbon-door off"},
        {"media mismatch", "fault % media-mismatch on", "fault % media-mismatch off"},
        {"media out", "media % 0 0", "media % 700 700"},
    };
    for (const auto& f : faults) cases.push_back({f.name, f.on, f.off, true, kSent, 0, true});
    run(cases);
}

TEST_F(PressgateFaults, RecoverableFaultsAfterTheFirstSheetAreWaitedOut) {
    std::vector<FaultCase> cases = {
        {"paper door", "fault % paper-door on", "fault % paper-door off", true, kPrinting, 1, true},
        {"ribbon door", "fault % ribbon-door on", "fault % ribbon-door off", true, kPrinting, 1,
         true},
        {"media out", "media % 0 0", "media % 700 700", true, kPrinting, 1, true},
        // The ribbon door is waited out also without automatic recovery.
        {"ribbon door, no automatic recovery", "fault % ribbon-door on", "fault % ribbon-door off",
         false, kPrinting, 1, true},
        {"ribbon door at the send, no automatic recovery", "fault % ribbon-door on",
         "fault % ribbon-door off", false, kSent, 0, true},
    };
    run(cases);
}

// A printer that loses its prints (switched off, a jam, a fault the job does not wait out) never
// reads as having printed them: the job fails with the copies made so far.
TEST_F(PressgateFaults, LostPrintsAreReportedAsAFailure) {
    std::vector<FaultCase> cases = {
        {"power cycle after the first sheet", "power-cycle %", "", true, kPrinting, 1, false},
        {"power cycle after the second sheet", "power-cycle %", "", true, kPrinting, 2, false},
        {"paper door without automatic recovery", "fault % paper-door on", "fault % paper-door off",
         false, kPrinting, 1, false},
        {"paper jam after the first sheet", "fault % paper-jam on", "", true, kPrinting, 1, false},
    };
    run(cases);
}

}  // namespace
