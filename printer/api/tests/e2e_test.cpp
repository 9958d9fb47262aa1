// Pressgate over the real link library over emulated printers: enumeration, the printer record,
// paper remaining per model and a print job's callbacks, each through the whole stack.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "e2e_fixture.h"
#include "qel/printertest/krv_process.h"

using namespace printer_test;

namespace {

TEST_F(PressgateE2e, EnumerationNumbersSupportedPrintersDenselyAndRecordsThem) {
    add(6);
    add(10);  // a kind the printer objects do not take
    add(4);
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers, (std::vector<int>{0x01000001, 0x01000002}));

    struct Expected {
        uint16_t printerId, productId, mediaType;
        const char* serial;
    };
    const Expected expected[] = {{0, 6, 1, printer(0).config().serial.c_str()},
                                 {2, 4, 6, printer(2).config().serial.c_str()}};
    for (size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i);
        VqpPrinterInfo info;
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(VQP_OpenPrinter(numbers[i], 0), VQP_OK);
        ASSERT_EQ(VQP_GetPrinterInfo(numbers[i], &info), VQP_OK);
        EXPECT_EQ(info.printerId, expected[i].printerId);
        EXPECT_EQ(info.reserved, 0);
        EXPECT_EQ(info.productId, expected[i].productId);
        EXPECT_EQ(info.mediaType, expected[i].mediaType);
        EXPECT_STREQ(info.serialNumber, expected[i].serial);
        // The text is padded with zeros to the end of its field.
        const size_t length = std::strlen(info.serialNumber);
        for (size_t k = length; k < sizeof info.serialNumber; ++k)
            EXPECT_EQ(info.serialNumber[k], '\0') << k;
        EXPECT_EQ(VQP_ClosePrinter(numbers[i]), VQP_OK);
    }
}

// Another process holds the port lock of the second printer (under the API's initialisation a
// printer's lock is its slot's, the second slot's "...USB002"): that printer is busy and left
// out, like the kinds the printer objects do not take, and the numbers of the others stay dense.
// A lock held from before the enumeration keeps the printer from answering its ID inquiry; one
// taken after the inquiry makes its status query busy. Once the lock is free the printer is found
// again.
TEST_F(PressgateE2e, EnumerationSkipsBusyAndUnsupportedPrinters) {
    add(6);
    add(6);
    // A kind the printer objects do not take, whose slow answers come between the second
    // printer's ID inquiry and its status query. When armed, its ID inquiry stops the station
    // clock, so that its reply, and with it the second printer's status query, waits until the
    // other process holds the lock, however slowly that process starts.
    std::atomic<bool> armed{false};
    std::promise<qel::ClockHold> stopped;
    qel::emulator::PrinterConfig slow;
    slow.onLogLine = [&](const std::string& line) {
        if (line.rfind("rx printer-ID inquiry", 0) == 0 && armed.exchange(false))
            stopped.set_value(qel::ClockHold::atNow());
    };
    add(10, std::move(slow));
    fault(2, "slow-reply");
    add(4);
    add(11);
    enum class Lock { HeldBefore, TakenAfterInquiry, Free };
    const struct Round {
        const char* name;
        Lock lock;
        std::vector<uint16_t> ids;  // the link-library IDs of the printers numbered, in order
        bool inquired;              // the second printer received its ID inquiry
        int busyQueries;            // status queries found busy (by ID, or by -1 for no ID)
    } rounds[] = {{"held from before", Lock::HeldBefore, {0, 3, 4}, false, 1},
                  {"taken after the ID inquiry", Lock::TakenAfterInquiry, {0, 3, 4}, true, 1},
                  {"free", Lock::Free, {0, 1, 3, 4}, true, 0}};
    // How often the enumeration has passed over a printer whose status query was busy.
    const auto busyStatusCount = [] {
        const std::string log = lut_test::readFile(pressgate::SdkLogObject()->FilePath());
        int count = 0;
        for (size_t at = log.find("Remove printer by Windows Device manager ?");
             at != std::string::npos; at = log.find("Remove printer", at + 1))
            ++count;
        return count;
    };
    using qel::krv::test::HelperProcess;
    const std::vector<std::string> hold = {"hold", "Global\\BRAXO_KRV_USB002"};
    ASSERT_EQ(VQP_Init(), VQP_OK);
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<HelperProcess> holder;
        std::thread taker;
        std::atomic<bool> enumerated{false};
        const int inquiries = frameLogCount(1, "rx printer-ID inquiry");
        if (r.lock == Lock::HeldBefore) {
            holder = std::make_unique<HelperProcess>(hold, true);
            ASSERT_TRUE(holder->started());
            ASSERT_EQ(holder->readLine(), "held");
        } else if (r.lock == Lock::TakenAfterInquiry) {
            armed = true;
            taker = std::thread([&] {
                // Real-time looks: the station clock stands still once the inquiry came.
                std::future<qel::ClockHold> inquired = stopped.get_future();
                while (inquired.wait_for(std::chrono::milliseconds(10)) !=
                       std::future_status::ready) {
                    if (enumerated) return;
                }
                const qel::ClockHold standing = inquired.get();
                holder = std::make_unique<HelperProcess>(hold, true);
                EXPECT_EQ(holder->readLine(), "held");
            });
        }
        const int busyBefore = busyStatusCount();
        const std::vector<int> numbers = enumerate();
        enumerated = true;
        if (taker.joinable()) taker.join();
        EXPECT_EQ(frameLogCount(1, "rx printer-ID inquiry") > inquiries, r.inquired);
        EXPECT_EQ(busyStatusCount() - busyBefore, r.busyQueries);
        std::vector<int> dense;
        for (size_t i = 0; i < r.ids.size(); ++i) dense.push_back(0x01000001 + int(i));
        ASSERT_EQ(numbers, dense);
        for (size_t i = 0; i < numbers.size(); ++i) {
            VqpPrinterInfo info;
            ASSERT_EQ(VQP_GetPrinterInfo(numbers[i], &info), VQP_OK);
            EXPECT_EQ(info.printerId, r.ids[i]) << i;
            EXPECT_STREQ(info.serialNumber, printer(r.ids[i]).config().serial.c_str()) << i;
        }
    }
}

TEST_F(PressgateE2e, PaperRemainingFollowsTheRibbonLeftThroughEachModelsTable) {
    // The emulated take-up spool grows as the ribbon is used; the estimate is the table's value
    // at its diameter: what is left where the table has that value, else the next value below.
    constexpr int kUsual = -1;
    struct Loaded {
        int kind;
        int mediaCode;
    } printers[] = {{6, kUsual}, {6, 3}, {11, kUsual}, {4, kUsual},
                    {4, 3},      {4, 1}, {9, kUsual},  {2, kUsual}};
    constexpr int kFull = -1;  // as loaded, before any other case of the printer
    struct Case {
        const char* name;
        size_t printer;
        int ribbonLeft;
        int remain;
    } cases[] = {
        {"kind 6, a full ribbon of its usual media", 0, kFull, 600},
        {"kind 6, 579 left, a value of the table", 0, 579, 579},
        {"kind 6, 580 left, between two values", 0, 580, 579},
        {"kind 6, more than a full ribbon", 0, 679, 600},
        {"kind 6, an empty ribbon", 0, 0, 0},
        {"kind 6, media 3", 1, 300, 300},
        {"kind 11, the last prints", 2, 10, 7},
        // The link library reports this model's codes 4 higher than the printer does.
        {"kind 4, a full ribbon of its usual media 6", 3, kFull, 200},
        {"kind 4, media 6, 179 left", 3, 179, 175},
        {"kind 4, media 7", 4, 165, 165},
        {"kind 4, media without a column", 5, 100, 0},
        {"kind 9, a full ribbon of its usual media 5", 6, kFull, 170},
        {"kind 2, a full ribbon of its usual media", 7, kFull, 500},
    };
    for (const Loaded& p : printers) {
        qel::emulator::PrinterConfig config;
        config.paperCode = p.mediaCode;
        add(p.kind, config);
    }
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers.size(), std::size(printers));
    for (int n : numbers) ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    for (const Case& c : cases) {
        if (c.ribbonLeft != kFull) {
            const std::string left = std::to_string(c.ribbonLeft);
            const std::string line = "media " + std::to_string(c.printer) + " " + left + " " + left;
            ASSERT_EQ(emulator().command(line), "OK\n") << line;
        }
        int remain = -2;
        EXPECT_EQ(VQP_GetPaperRemain(numbers[c.printer], &remain), VQP_OK) << c.name;
        EXPECT_EQ(remain, c.remain) << c.name;
    }
    for (int n : numbers) EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
}

TEST_F(PressgateJobs, JobReportsItsStepsInOrder) {
    // The smallest print the model takes.
    const int w = 1088, h = 766;
    Picture picture(w, h);
    add(6);
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers.size(), 1u);
    const int n = numbers[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    size_t printed = 0;
    uint16_t job = 0;
    for (uint16_t copies : {1, 3}) {
        ++job;
        SCOPED_TRACE(copies);
        Recorder::get().clear();
        ASSERT_EQ(VQP_SendPrintSetting(n, copies, w, h, w, h, 0, 0, -1, 0, 0), VQP_OK);
        ASSERT_EQ(VQP_SendImageAndPrint(n, picture.handle(), Recorder::callback), VQP_OK);
        ASSERT_TRUE(Recorder::get().waitFor(n, VQP_PRINTERSTATUS_READY));
        // Image processed, first copy sent, then each copy's progress from none to all.
        std::vector<Callback> expected = {{n, VQP_PRINTERSTATUS_IMAGE_READY, job, 0, copies, 0},
                                          {n, VQP_PRINTERSTATUS_SEND_COMPLETE, job, 0, copies, 0}};
        for (uint16_t done = 0; done <= copies; ++done)
            expected.push_back({n, VQP_PRINTERSTATUS_PRINTING, job, done, copies, 0});
        expected.push_back({n, VQP_PRINTERSTATUS_READY, 0, 0, 0, 0});
        EXPECT_EQ(Recorder::get().of(n), expected);
        printed += copies;
        EXPECT_EQ(printer(0).prints().size(), printed);
    }
    EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
}

}  // namespace
