// The printer objects over the stand-in link library: enumeration, information, paper remaining,
// print settings, status and errors.
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <thread>

#include "printer_fixture.h"

using namespace printer_test;

namespace {
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
}  // namespace

TEST_F(PrinterApi, EnumerationNumbersSupportedPrintersDenselyAndSkipsBusyOnes) {
    {
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        // Kinds 1 and 3, at IDs 0 and 2, are left out as unsupported. With the busy ID 4 gone too,
        // IDs 1, 3, 5, 6 and 7 remain for the five consecutive numbers.
        const int kinds[] = {1, 6, 3, 0, 11, 4, 9, 2};
        for (int i = 0; i < 8; ++i) link->printers[i].kind = kinds[i];
        link->printers[4].statusBusy = true;  // still held by the device manager: left out
        link->count = 8;
    }
    const auto numbers = enumerate();
    EXPECT_EQ(numbers,
              (std::vector<int>{0x01000001, 0x01000002, 0x01000003, 0x01000004, 0x01000005}));
    // The numbers follow the places among the objects, not the link-library IDs.
    const int expectedIds[] = {1, 3, 5, 6, 7};
    for (size_t i = 0; i < numbers.size(); ++i) {
        VqpPrinterInfo info;
        ASSERT_EQ(VQP_GetPrinterInfo(numbers[i], &info), VQP_OK);
        EXPECT_EQ(info.printerId, expectedIds[i]);
    }
    // A capacity below the printers found stops there.
    EXPECT_EQ(enumerate(2).size(), 2u);
    // An open printer refuses a new enumeration and keeps the objects.
    ASSERT_EQ(VQP_OpenPrinter(0x01000001, 0), VQP_OK);
    int count = 8, out[8];
    // Called directly because enumerate() expects success. The refusal must leave count alone, and
    // the close that follows succeeds only if the printer object survived.
    EXPECT_EQ(VQP_EnumPrinter(&count, out), 0x24012900u);
    EXPECT_EQ(VQP_GetLastError(0), 0x04010202u);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(VQP_ClosePrinter(0x01000001), VQP_OK);
    // The object outlives its closing, so the detail of the second, refused close is found under
    // the printer's own number.
    EXPECT_EQ(VQP_ClosePrinter(0x01000001), 0x24012900u);  // not open: 15
    EXPECT_EQ(VQP_GetLastError(0x01000001), 0x04010205u);
}

TEST_F(PrinterApi, EnumerationResultsOfTheLinkLibrary) {
    // The link library's init result decides how the printer count is read. With result 4, zero
    // printers are a successful empty list; with result 0 the same zero is an error; result 5
    // fails even though one printer is set up.
    struct Case {
        const char* name;
        int initResult;
        int count;
        VqpReturnCode result;
        VqpDetailCode detail;
    } cases[] = {
        {"no printer answer is an empty list", 4, 0, VQP_OK, 0},
        {"nothing found otherwise", 0, 0, 0x21022300, 0x01020001},
        {"pipe open error", 5, 1, 0x21022300, 0x01020001},
    };
    for (const auto& c : cases) {
        link->initResult = c.initResult;
        link->count = c.count;
        int count = 8, numbers[8];
        EXPECT_EQ(VQP_EnumPrinter(&count, numbers), c.result) << c.name;
        if (c.result == VQP_OK) {
            EXPECT_EQ(count, 0) << c.name;
        } else {
            // On failure count keeps the capacity the caller passed in; on success it becomes the
            // number of printers found.
            EXPECT_EQ(count, 8) << c.name;
            EXPECT_EQ(VQP_GetLastError(0), c.detail) << c.name;
        }
    }
}

TEST_F(PrinterApi, PrinterInfoRecord) {
    // Callers see this record as plain memory, so a moved field has to stop the build instead of
    // shifting what they read.
    static_assert(offsetof(VqpPrinterInfo, productId) == 4);
    static_assert(offsetof(VqpPrinterInfo, mediaType) == 6);
    static_assert(offsetof(VqpPrinterInfo, serialNumber) == 8);
    {
        // These fields can be set ahead of printers(), which writes just the kinds and the count
        // and leaves the rest of the state as it is.
        std::lock_guard<std::recursive_mutex> lock(link->mutex);
        link->printers[1].statusEx[8] = 0xF3;  // media code 3 in the low bits
        std::strcpy(link->printers[1].serial, "AB1234567");
        link->printers[2].diameter = -1;  // no media code read
    }
    const auto numbers = printers({0, 11, 6});
    VqpPrinterInfo info;
    // The 0xEE filling makes the zeros expected below proof that the call wrote those fields.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(VQP_GetPrinterInfo(numbers[0], &info), VQP_OK);
    EXPECT_EQ(info.printerId, 0);
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.productId, 0);
    EXPECT_EQ(info.mediaType, 0xFFFF);  // code 0
    EXPECT_EQ(std::string(info.serialNumber), "");
    // For kind 0 the serial number is empty without the link library having been asked for it.
    EXPECT_EQ(link->countCalls("mKRV_GetSerialNo(0)"), 0u);
    ASSERT_EQ(VQP_GetPrinterInfo(numbers[1], &info), VQP_OK);
    EXPECT_EQ(info.printerId, 1);
    EXPECT_EQ(info.productId, 11);
    EXPECT_EQ(info.mediaType, 3);
    EXPECT_EQ(std::string(info.serialNumber), "AB1234567");
    ASSERT_EQ(VQP_GetPrinterInfo(numbers[2], &info), VQP_OK);
    EXPECT_EQ(info.mediaType, 0xFFFF);
    // With a diameter of -1 the extended status is not even fetched, and the media type is
    // reported as 0xFFFF.
    EXPECT_EQ(link->countCalls("mKRV_Get_StatusEx(2)"), 0u);
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\t\t\tProduct ID  : 11\r\n")) << text;
    // The record's 0xFFFF appears in the log as -1, the same 16 bits read as a signed number.
    EXPECT_TRUE(contains(text, "\t\t\tMedia type  : -1\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tSerial No.  : (AB1234567)\r\n"));
    EXPECT_EQ(VQP_GetPrinterInfo(0x01000009, &info), 0x24012900u);
    EXPECT_EQ(VQP_GetLastError(0), 0x04010301u);
}

TEST_F(PrinterApi, PaperRemainingByModelTable) {
    // The remaining count keeps two outcomes apart, both returned with VQP_OK. It is 0 when the
    // table has nothing for the diameter or media code, as for Brio at 648 or with media 5, and -1
    // when no estimate is possible, as for an unknown diameter or kind 0.
    struct Case {
        const char* name;
        int kind;
        int diameter;
        int media;
        int remain;
    } cases[] = {
        {"Brio first row", 2, 0, 1, 500},
        {"Brio at a bound", 2, 347, 2, 492},
        {"Brio just below the next bound", 2, 352, 3, 246},
        {"Brio last listed value", 2, 596, 4, 4},
        {"Brio beyond the last bound", 2, 648, 1, 0},
        {"Brio without a column for media 5", 2, 400, 5, 0},
        {"Corvo", 6, 201, 1, 600},
        {"Corvo steps of 3", 6, 210, 2, 592},
        {"Dune shares the Corvo table", 11, 210, 3, 303},
        {"Ebro media 6", 4, 295, 6, 200},
        {"Ebro media 7", 4, 311, 7, 160},
        {"Ebro without media 1", 4, 311, 1, 0},
        {"EbroA media 5", 9, 319, 5, 161},
        {"media code 0", 6, 300, 0, 0},
        {"unknown diameter", 6, -1, 1, -1},
        {"kind 0 cannot estimate", 0, 300, 1, -1},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> lock(link->mutex);
            // The reset clears the previous case, so the diameter and media code must be written
            // after it; printers() then sets the kind and count again.
            link->reset();
            link->printers[0].diameter = c.diameter;
            link->printers[0].statusEx[8] = static_cast<uint8_t>(c.media);
        }
        const int n = printers({c.kind})[0];
        int remain = 12345;
        // Before opening, the call is refused and must not touch remain. The same call is repeated
        // once the printer is open.
        EXPECT_EQ(VQP_GetPaperRemain(n, &remain), 0x24012900u) << c.name << ": not open";
        EXPECT_EQ(remain, 12345) << c.name;
        ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
        EXPECT_EQ(VQP_GetPaperRemain(n, &remain), VQP_OK) << c.name;
        EXPECT_EQ(remain, c.remain) << c.name;
        // Needed for the next round: an open printer would make the enumeration inside printers()
        // fail.
        VQP_ClosePrinter(n);
    }
}

TEST_F(PrinterApi, PrintSettingChecks) {
    const int n = printers({6})[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    // Copies of 0x10002 would become 2 if cut to 16 bits, so this case shows that the value is
    // refused and not shortened. Detail 0x04010303 stands for a bad position, such as offset 10
    // plus width 1800 on paper 1800 wide. An image of 1700 would fit that paper but is refused
    // with 0x04010302, as the sizes must match.
    struct Case {
        const char* name;
        int copies, paperX, paperY, imageX, imageY, offsetX, offsetY;
        short mode;
        uint16_t dataType;
        VqpReturnCode result;
        VqpDetailCode detail;
    } cases[] = {
        {"copies up to 16 bits", 0xFFFF, 1800, 1200, 1800, 1200, 0, 0, 0, 4, VQP_OK, 0},
        {"copies beyond 16 bits", 0x10002, 1800, 1200, 1800, 1200, 0, 0, 0, 4, 0x24012900,
         0x04010302},
        {"no copies", 0, 1800, 1200, 1800, 1200, 0, 0, 0, 4, 0x24012900, 0x04010302},
        {"negative copies", -3, 1800, 1200, 1800, 1200, 0, 0, 0, 4, 0x24012900, 0x04010302},
        {"two copies", 2, 1800, 1200, 1800, 1200, 0, 0, 0, 4, VQP_OK, 0},
        {"image beyond the paper", 1, 1800, 1200, 1800, 1200, 10, 0, 0, 4, 0x24012900, 0x04010303},
        {"negative offset", 1, 1800, 1200, 1800, 1200, -1, 0, 0, 4, 0x24012900, 0x04010303},
        {"image size differs from paper", 1, 1800, 1200, 1700, 1200, 0, 0, 0, 4, 0x24012900,
         0x04010302},
        {"continuous print unsupported", 1, 1800, 1200, 1800, 1200, 0, 0, 1, 0, 0x24012900,
         0x04010302},
        {"continuous print supported", 1, 1800, 1200, 1800, 1200, 0, 0, 1, 4, VQP_OK, 0},
    };
    for (const auto& c : cases) {
        // Continuous print, mode 1, depends on this value: 0 refuses it and 4 allows it. The other
        // cases use mode 0.
        link->printers[0].dataType = c.dataType;
        EXPECT_EQ(VQP_SendPrintSetting(n, c.copies, c.paperX, c.paperY, c.imageX, c.imageY,
                                       c.offsetX, c.offsetY, 3, 0, c.mode),
                  c.result)
            << c.name;
        if (c.result != VQP_OK) {
            EXPECT_EQ(VQP_GetLastError(n), c.detail) << c.name;
        }
    }
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\t\t\tCopies                 : 0002h ( 2 )\r\n")) << text;
    EXPECT_TRUE(contains(text, "\t\t\t\tDataType = 0x0000\r\n"));
    EXPECT_TRUE(contains(text, "[0]\t\tKRV_SetSharpness() return 0 \"GOOD\" ( Sharpness : 3 )"));
    // The unsupported continuous print fails before the setting's lines.
    const size_t refused = text.find("\t\t\t\tDataType = 0x0000\r\n");
    // The window runs from the refused case's DataType line to the next "SDK print setting", which
    // belongs to the case after it. The error line must lie in between, which shows that the
    // refused call wrote no setting lines of its own.
    EXPECT_TRUE(contains(text.substr(refused, text.find("SDK print setting", refused) - refused),
                         "Error return!!  Return code = 24012900h"));
}

TEST_F(PrinterApi, ResultPointersLeftOutAreRefused) {
    const int n = printers({6})[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    int count = 8, numbers[8];
    char text[8];
    uint32_t detail = 0;
    // Each call leaves out exactly one result pointer and is otherwise valid, so the refusal can
    // be put down to that pointer.
    struct Case {
        const char* name;
        std::function<VqpReturnCode()> call;
    } cases[] = {
        {"enumeration count", [&] { return VQP_EnumPrinter(nullptr, numbers); }},
        {"enumeration numbers", [&] { return VQP_EnumPrinter(&count, nullptr); }},
        {"printer info", [&] { return VQP_GetPrinterInfo(n, nullptr); }},
        {"printed count", [&] { return VQP_ReceivePrintedInfo(n, nullptr); }},
        {"head printed count", [&] { return VQP_ReceiveHeadPrintedInfo(n, nullptr); }},
        {"version", [&] { return VQP_ReceiveVerInfo(n, nullptr); }},
        {"status", [&] { return VQP_GetPrinterStatus(n, nullptr); }},
        {"paper remaining", [&] { return VQP_GetPaperRemain(n, nullptr); }},
        {"error text", [&] { return VQP_GetPrinterError(n, nullptr, &detail); }},
        {"error detail", [&] { return VQP_GetPrinterError(n, text, nullptr); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0x24012900u) << c.name;
        // The detail is kept under 0 even for calls that name the open printer n.
        EXPECT_EQ(VQP_GetLastError(0), 0x04010202u) << c.name;
    }
    // The printer is still there and answers.
    VqpPrinterStatus status = -1;
    EXPECT_EQ(VQP_GetPrinterStatus(n, &status), VQP_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(PrinterApi, FinishReleasesThePrinters) {
    const int n = printers({6})[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    // Finishing with the printer still open is allowed, and no close is needed first.
    ASSERT_EQ(VQP_Finish(), VQP_OK);
    EXPECT_EQ(VQP_OpenPrinter(n, 0), 0x24012900u);
    EXPECT_EQ(VQP_GetLastError(0), 0x04010301u);  // the number names no printer any more
    ASSERT_EQ(VQP_Init(), VQP_OK);
    // Nothing here resets the link state, so the same printer is found again and gets the same
    // number as before.
    EXPECT_EQ(enumerate(), std::vector<int>{n});
    EXPECT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
}

TEST_F(PrinterApi, InitRefusesAStationRootItCannotUse) {
    // SetUp has already initialised the library, so it is finished first to let VQP_Init() run
    // afresh.
    ASSERT_EQ(VQP_Finish(), VQP_OK);
    const auto file = qel::stationRoot() / "not-a-folder";
    // A plain file where a folder is expected: nothing can be created beneath it.
    lut_test::writeFile(file, "x");
    // Kept as a string of its own, because the environment variable is about to be replaced and
    // this value has to restore it.
    const std::string previous = qel::stationRoot().string();
    setenv("QEL_STATION_ROOT", file.c_str(), 1);
    EXPECT_EQ(VQP_Init(), 0x24012100u);
    EXPECT_EQ(VQP_GetLastError(0), 0x04010001u);
    // Restored before the last VQP_Init(), which would otherwise be refused for the same reason.
    setenv("QEL_STATION_ROOT", previous.c_str(), 1);
    EXPECT_TRUE(contains(log(), "\tStation root not usable: cannot write to " + file.string()))
        << log();
    ASSERT_EQ(VQP_Init(), VQP_OK);
}

TEST_F(PrinterApi, StatusAndErrorOfThePrinter) {
    const int n = printers({6})[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    VqpPrinterStatus status = -5;
    ASSERT_EQ(VQP_GetPrinterStatus(n, &status), VQP_OK);
    EXPECT_EQ(status, 0);
    link->printers[0].statusBusy = true;  // the link library's port busy counts as printing
    ASSERT_EQ(VQP_GetPrinterStatus(n, &status), VQP_OK);
    EXPECT_EQ(status, 1);
    link->printers[0].statusBusy = false;
    link->printers[0].fault = 20;  // paper jam
    status = -5;
    // The fault number ends up in the low byte of the detail: 20 is 0x14, giving 0x02000014. A
    // failed call leaves status as it was.
    EXPECT_EQ(VQP_GetPrinterStatus(n, &status), 0x22021200u);
    EXPECT_EQ(VQP_GetLastError(n), 0x02000014u);
    EXPECT_EQ(status, -5);

    struct Case {
        const char* name;
        uint8_t number;
        const char* text;
    } cases[] = {{"error", 49, "E49"}, {"warning", 50, "W50"}, {"none", 0, ""}};
    for (const auto& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> lock(link->mutex);
            // Byte 1 holds the number shown in the text. Bytes 4 to 6 form the detail with the
            // lowest byte first, so 03, 02, 01 reads as 0x010203. The detail is delivered even
            // when the number is 0 and the text empty.
            link->printers[0].statusEx[1] = c.number;
            link->printers[0].statusEx[4] = 0x03;
            link->printers[0].statusEx[5] = 0x02;
            link->printers[0].statusEx[6] = 0x01;
        }
        VQP_GetPrinterStatus(n, &status);  // a hardware error as the last detail
        // Filled to the last place before the terminator, so the empty text of the third case
        // proves that the call ended the string itself.
        char text[8] = "xxxxxxx";
        uint32_t detail = 0;
        ASSERT_EQ(VQP_GetPrinterError(n, text, &detail), VQP_OK) << c.name;
        EXPECT_EQ(std::string(text), c.text) << c.name;
        EXPECT_EQ(detail, 0x010203u) << c.name;
    }
    // The answer is three texts of 64 bytes each, at offsets 0, 64 and 128, so a caller must
    // supply 192 bytes. The 'x' filling shows that the two empty texts are terminated as well.
    char version[192];
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(VQP_ReceiveVerInfo(n, version), VQP_OK);
    EXPECT_EQ(std::string(version), "1.23");
    EXPECT_EQ(std::string(version + 64), "");
    EXPECT_EQ(std::string(version + 128), "");
}

TEST_F(PrinterApi, BusyRetryLastsWhileOpenAndEndsOnClose) {
    const int n = printers({6})[0];
    ASSERT_EQ(VQP_OpenPrinter(n, 0), VQP_OK);
    link->printers[0].busyCalls = 3;  // answered busy three times, then the count is read
    uint32_t count = 99;
    ASSERT_EQ(VQP_ReceivePrintedInfo(n, &count), VQP_OK);
    EXPECT_EQ(count, 0u);
    // Three busy answers and the one that succeeds make four calls.
    EXPECT_EQ(link->countCalls("mKRV_GetPrintCount(0)"), 4u);
    EXPECT_TRUE(contains(log(), "\t\t\t!!!!!!!! Retry printer error. !!!!!!!!\r\n"));

    link->printers[0].alwaysBusy = true;
    VqpReturnCode result = 0;
    // The call keeps retrying while the printer is busy, so it needs a thread of its own. Four
    // calls were counted before; waiting for eight makes sure the new one is in its retries before
    // the printer is closed, as a call that started after the close could be refused as not open
    // instead.
    std::thread caller([&] { result = VQP_ReceivePrintedInfo(n, &count); });
    while (link->countCalls("mKRV_GetPrintCount(0)") < 8) std::this_thread::yield();
    EXPECT_EQ(VQP_ClosePrinter(n), VQP_OK);
    // Returns only because closing ended the retries. The join must also come before result is
    // read, since the other thread writes it.
    caller.join();
    EXPECT_EQ(result, 0x21010300u);  // busy
}
