// Decoding return and detail codes into the error dialog's texts.
#include <gtest/gtest.h>

#include "sdkerrors/vqp_error_catalogue.h"

namespace sdkerrors {
namespace {

// Stands in for a program's string table. An id without a text comes back as the id in angle
// brackets, so a wrong id shows up in the failed comparison instead of throwing from the empty
// optional.
std::string servicekitText(uint32_t id) {
    return VqpErrorText(id, VqpWording::Servicekit).value_or("<" + std::to_string(id) + ">");
}

// The texts come from Servicekit's wording whatever tables is; that argument only switches the
// detail table.
SdkErrorTexts decode(uint32_t code, uint32_t detail, std::string errorText = "",
                     uint32_t status = 0, VqpWording tables = VqpWording::Servicekit) {
    SdkErrorReport r;
    r.functionName = "VQP_OpenPrinter()";
    r.printerNumber = 3;
    r.returnCode = code;
    r.detailCode = detail;
    r.errorText = std::move(errorText);
    r.detailStatus = status;
    return DecodeSdkError(r, servicekitText, tables);
}

// Each case drives one path of the return code: a direct hit, the shared hardware table, the two
// catch-all rows, the empty information table and a missing flag. In 0x27010100 the flag is 0x07,
// which has no row, yet recovery byte 0x01 still gives "Ignore".
TEST(VqpErrorCatalogue, ReturnCodesGiveFlagInfoAndRecoveryTexts) {
    struct Case {
        const char* name;
        uint32_t code;
        const char* flag;
        const char* info;
        const char* recovery;
    } cases[] = {
        {"busy, retry when ready", 0x21010300, "Printer condition error", "Printer busy",
         "Retry after printer becoming ready"},
        {"no paper, operator reset", 0x22111100, "Printer hardware error", "No paper",
         "Operator reset"},
        {"hardware while printing shares the hardware table", 0x32111100,
         "Printer hardware error\n(Print continue)", "No paper", "Operator reset"},
        {"info byte outside its table", 0x24070100, "Software error", "Unknown error", "Ignore"},
        {"recovery byte outside the table", 0x23010700, "Interface error",
         "USB communication error", "Unknown"},
        {"flag 0 has no info table", 0x00050100, "O.K.", "", "Ignore"},
        {"flag without a row", 0x27010100, "", "", "Ignore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The detail code is fixed because the texts checked here do not depend on it.
        const SdkErrorTexts t = decode(c.code, 0x01010003);
        EXPECT_EQ(t.flag, c.flag);
        EXPECT_EQ(t.info, c.info);
        EXPECT_EQ(t.recovery, c.recovery);
        EXPECT_EQ(t.printerNumber, "3");
        EXPECT_EQ(t.functionName, "VQP_OpenPrinter()");
    }
}

// Compares the whole box, including the space before each line break and the two hex styles. Code
// 0x01000003 differs from the listed 0x01010003 in one bit only and must still be reported as
// unknown.
TEST(VqpErrorCatalogue, TheDetailBoxNamesTheDetailAndThePrinterStatus) {
    struct Case {
        const char* name;
        uint32_t detail;
        std::string errorText;
        uint32_t status;
        const char* box;
    } cases[] = {
        {"known detail with the printer's error", 0x1200000a, "W50", 0x9,
         "0x1200000a \nPaper ended. (Print continues.) \n(W50 - 0x00000009)"},
        {"global report: no printer error read", 0x04010153, "", 0,
         "0x04010153 \n3D LUT data file is not found in same folder. \n(0x00000000)"},
        {"unknown detail", 0x0401DEAD, "", 0,
         "0x0401dead \nSDK software error.\n    Error code : 0401DEADh \n(0x00000000)"},
        {"class must match too", 0x01000003, "E05", 0x1,
         "0x01000003 \nSDK software error.\n    Error code : 01000003h \n(E05 - 0x00000001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The return code has no influence on the detail box, so one value serves all cases.
        EXPECT_EQ(decode(0x24010100, c.detail, c.errorText, c.status).detail, c.box);
    }
}

// 0x32111100 and 0x22111100 differ only in bit 28, which turns flag 0x02 into 0x12, so the pair
// shows that this bit decides.
TEST(VqpErrorCatalogue, OnlyAHardwareErrorWhilePrintingHidesOk) {
    EXPECT_TRUE(decode(0x32111100, 0x1200000a).hideOk);
    for (uint32_t code : {0x21010300u, 0x22111100u, 0x24010100u, 0u})
        EXPECT_FALSE(decode(code, 0).hideOk) << std::hex << code;
}

// Zero is a number to be shown; only -1 leaves the field empty.
TEST(VqpErrorCatalogue, NoPrinterNumberShowsNone) {
    SdkErrorReport r;
    r.printerNumber = -1;
    EXPECT_EQ(DecodeSdkError(r, servicekitText).printerNumber, "");
    r.printerNumber = 0;
    EXPECT_EQ(DecodeSdkError(r, servicekitText).printerNumber, "0");
}

// Guards the exact wording, including trailing spaces such as the one after "PC" in 30508. Id
// 30106 lies in a gap of the catalogue and must give no text.
TEST(VqpErrorCatalogue, TheTwoProgramsWordTheTextsApart) {
    EXPECT_EQ(VqpErrorText(30002, VqpWording::Servicekit), "Printer hardware error");
    EXPECT_EQ(VqpErrorText(30002, VqpWording::Curvewright),
              "Printer hardware error (Non-recoverable)");
    EXPECT_EQ(VqpErrorText(30508, VqpWording::Servicekit), "Restart program or PC ");
    EXPECT_EQ(VqpErrorText(39999, VqpWording::Curvewright),
              "SDK Software error\n    Error code : ");
    EXPECT_FALSE(VqpErrorText(30106, VqpWording::Servicekit));
    // Every id a table names has a text in both wordings; the unreached texts are there too.
    auto known = [](uint32_t id) {
        return VqpErrorText(id, VqpWording::Servicekit) &&
               VqpErrorText(id, VqpWording::Curvewright);
    };
    for (const FlagRow& f : ErrorFlagTable()) {
        EXPECT_TRUE(known(f.textId)) << f.textId;
        for (const InfoRow& i : f.infoTable) EXPECT_TRUE(known(i.textId)) << i.textId;
    }
    for (const RecoveryRow& r : RecoveryTable()) EXPECT_TRUE(known(r.textId)) << r.textId;
    // Curvewright's table contains all of Servicekit's rows, so this loop covers both.
    for (const DetailRow& d : DetailTable(VqpWording::Curvewright))
        EXPECT_TRUE(known(d.textId)) << d.textId;
    // Apart from 31043, which only Curvewright's table names, no table leads to these ids, so the
    // loops above would not notice if they were lost.
    for (uint32_t id : {31004u, 32017u, 32018u, 32019u, 32020u, 32021u, 31043u})
        EXPECT_TRUE(known(id)) << id;
    // Adding or removing a text means changing this count.
    EXPECT_EQ(VqpErrorTextIds().size(), 64u);
}

// The same code must give a named text with one table and the unknown-code form with the other.
TEST(VqpErrorCatalogue, CurvewrightsDetailTableKnowsTheMissingToneFile) {
    EXPECT_EQ(DetailTable(VqpWording::Servicekit).size() + 1,
              DetailTable(VqpWording::Curvewright).size());
    // The expected words are Servicekit's although the table is Curvewright's, because decode
    // looks texts up in Servicekit's wording.
    EXPECT_EQ(decode(0x24010100, 0x04010152, "", 0, VqpWording::Curvewright).detail,
              "0x04010152 \n1D LUT data file is not found. \n(0x00000000)");
    EXPECT_EQ(decode(0x24010100, 0x04010152).detail,
              "0x04010152 \nSDK software error.\n    Error code : 04010152h \n(0x00000000)");
    // Otherwise the two tables hold the same rows in the same order.
    auto s = DetailTable(VqpWording::Servicekit);
    auto c = DetailTable(VqpWording::Curvewright);
    // Index into Servicekit's table; it advances only for rows both tables share, so the skipped
    // row does not shift the comparison.
    size_t k = 0;
    for (const DetailRow& row : c) {
        if (row.detail == 0x04010152) continue;
        // Stops the test before s[k] could read past the end of the shorter table.
        ASSERT_LT(k, s.size());
        EXPECT_EQ(s[k].detail, row.detail);
        // The increment belongs in the last use of k; EXPECT_EQ evaluates its arguments once, so k
        // moves by one per row.
        EXPECT_EQ(s[k++].textId, row.textId);
    }
}

}  // namespace
}  // namespace sdkerrors
