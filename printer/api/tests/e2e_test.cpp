// Pressgate over the real link library over emulated printers: enumeration, the printer record,
// paper remaining per model and a print job's callbacks, each through the whole stack.
#include <filesystem>

#include "../../link/tests/emulated_printers.h"
#include "library.h"
#include "printer_fixture.h"

using namespace printer_test;

namespace {

class PressgateE2e : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    void SetUp() override {
        EmulatedPrinters::SetUp();
        // Pressgate finds the link library through its debug settings beside its own file.
        const auto dir = root() / "lib";
        std::filesystem::create_directories(dir);
        lut_test::writeFile(dir / "Pressgate_Debug.ini",
                            std::string("[Debug]\r\nDummyDllFileName=") + LINKWARDEN_FILE + "\r\n");
        pressgate::ProcessAttach(dir / "libPressgate.so");
        // The link library keeps its state in a record it never frees (a worker that did not
        // stop may still use it): held loaded for the whole program, that record stays reachable
        // when VQP_Finish lets go of the library, and each VQP_Init starts it afresh.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        Recorder::get().clear();
    }

    // Closes Pressgate's printers and lets it unload the link library while the emulated
    // printers still exist.
    void closeLibrary() override {
        for (int n : m_numbers) VQP_ClosePrinter(n);
        VQP_Finish();
        Recorder::get().clear();
        pressgate::ProcessDetach();
    }

    // VQP_Init, then VQP_EnumPrinter.
    std::vector<int> start() {
        EXPECT_EQ(VQP_Init(), VQP_OK);
        std::vector<int> numbers(8, 0);
        int count = 8;
        EXPECT_EQ(VQP_EnumPrinter(&count, numbers.data()), VQP_OK);
        numbers.resize(static_cast<size_t>(std::max(count, 0)));
        m_numbers = numbers;
        return numbers;
    }

  private:
    std::vector<int> m_numbers;
};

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
                                 {2, 4, 5, printer(2).config().serial.c_str()}};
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

TEST_F(PressgateE2e, PaperRemainingFollowsEachModelsTable) {
    // The emulated take-up spool reports the smallest diameter, the first row of each table;
    // the prints left on roll and ribbon do not enter the estimate.
    struct Case {
        const char* name;
        int kind;
        uint8_t paperCode;
        int remain;
    } cases[] = {
        {"kind 6, media 1", 6, 1, 600},
        {"kind 6, media 3", 6, 3, 308},
        // The link library reports this model's codes 4 higher than the printer does.
        {"kind 4, media 6", 4, 2, 200},
        {"kind 4, media 7", 4, 3, 165},
        {"kind 4, media without a column", 4, 1, 0},
    };
    for (const auto& c : cases) {
        qel::emulator::PrinterConfig config;
        config.paperCode = c.paperCode;
        add(c.kind, config);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string line = "media " + std::to_string(i) + " 40 30";
        ASSERT_EQ(emulator().command(line), "OK\n") << line;
    }
    const std::vector<int> numbers = start();
    ASSERT_EQ(numbers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(VQP_OpenPrinter(numbers[i], 0), VQP_OK) << c.name;
        int remain = -2;
        EXPECT_EQ(VQP_GetPaperRemain(numbers[i], &remain), VQP_OK) << c.name;
        EXPECT_EQ(remain, c.remain) << c.name;
        EXPECT_EQ(VQP_ClosePrinter(numbers[i]), VQP_OK) << c.name;
    }
}

TEST_F(PressgateE2e, JobReportsItsStepsInOrder) {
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
