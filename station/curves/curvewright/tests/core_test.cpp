// Settings, parameter files, the error texts, progress messages and the 1D table calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "curvewright/settings.h"
#include "curvewright/strings.h"
#include "curvewright/test_print.h"
#include "curvewright_fixture.h"
#include "qel/base/ini.h"
#include "sdkerrors/vqp_error_catalogue.h"

namespace curvewright::test {
namespace {

// Reads the registry directly instead of through CRegKeyPath, so a mistake in that class cannot
// hide itself in the check.
std::optional<std::string> settingValue(const char* name) {
    return qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestovan\\QEL1DCreater", name);
}

class SettingsTest : public CurvewrightTest {};

TEST_F(SettingsTest, DefaultsAreWrittenOnlyWhereAValueIsMissingOrEmpty) {
    // This folder is never created: the test shows that a stored value is judged by being empty,
    // not by whether its folder exists.
    const std::string missingFolder = (root() / "no-such-folder/").string();
    CRegKeyPath key;
    ASSERT_TRUE(key.Open(kSettingsKey));
    key.WriteString("WorkFolder", "");
    key.WriteString("1DPath", missingFolder);
    EnsureSettingsDefaults("/prog/", "/prog/curvewright");
    EXPECT_EQ(settingValue("WorkFolder"), "/prog/") << "an empty value takes its default";
    EXPECT_EQ(settingValue("EXEFileName"), "/prog/curvewright") << "a missing one too";
    EXPECT_EQ(settingValue("1DPath"), missingFolder) << "a folder that does not exist stays";

    key.WriteString("1DPath", "");
    // The second call passes different defaults, so the results tell a freshly written value from
    // a kept one. The emptied 1DPath takes "/other/", while EXEFileName keeps what the first call
    // wrote.
    EnsureSettingsDefaults("/other/", "/other/curvewright");
    EXPECT_EQ(settingValue("1DPath"), "/other/");
    EXPECT_EQ(settingValue("EXEFileName"), "/prog/curvewright");
}

TEST_F(SettingsTest, KeyPathsNeedAKnownRootAndCreateEveryLevel) {
    CRegKeyPath key;
    EXPECT_FALSE(key.Open("HKLM\\SOFTWARE\\X")) << "only the full root names";
    EXPECT_FALSE(key.Open("HKEY_SOMEWHERE\\SOFTWARE\\X"));
    // Both Open calls before this failed, so the key is still closed and the write has to return
    // false.
    EXPECT_FALSE(key.WriteDword("Type", 1)) << "a closed key writes nothing";
    // PrinterKeyPath adds the serial and a "1D" level. Neither was created beforehand, so a
    // successful write shows that Open makes the missing levels.
    ASSERT_TRUE(key.Open(PrinterKeyPath("ABC-1")));
    EXPECT_TRUE(key.WriteDword("Type", 1));
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestovan\\QEL1DCreater\\ABC-1\\1D",
                                "Type"),
              1u);
}

TEST_F(SettingsTest, SavedValuesRoundTripWithNegativesAndCurveDropsD) {
    // The values are type, D, Y, M, C and a flag. M is -3, which is stored in an unsigned DWORD as
    // 0xFFFFFFFD, that is 2^32 - 3, and has to come back as -3. The flag goes in true and reads
    // back false, so it is not part of what is saved.
    WriteSavedParams("S0001", {0, -7, 0, -3, 5, true});
    EXPECT_EQ(
        qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestovan\\QEL1DCreater\\S0001\\1D", "M"),
        0xFFFFFFFDu)
        << "two's complement";
    EXPECT_EQ(ReadSavedParams("S0001"), (LutParams{0, -7, 0, -3, 5, false}));

    // Type 1 is the curve setting, so the 9 given for D reads back as 0 while the other three
    // values survive.
    WriteSavedParams("S0001", {1, 9, 1, 2, 3, true});
    EXPECT_EQ(ReadSavedParams("S0001"), (LutParams{1, 0, 1, 2, 3, false})) << "D only with Type 0";
    EXPECT_EQ(ReadSavedParams("NEVER-SAVED"), LutParams{});
}

TEST_F(SettingsTest, AnUnsafeSerialReadsDefaultsAndWritesNothing) {
    // The serial becomes part of a registry path and of a file name. The list covers an empty one,
    // both kinds of separator, a parent folder step and a space.
    for (const std::string serial : {"", "A\\B", "../x", "a b", "A/B"}) {
        SCOPED_TRACE(serial);
        WriteSavedParams(serial, {0, 1, 2, 3, 4, true});
        EXPECT_EQ(ReadSavedParams(serial), LutParams{});
        EXPECT_EQ(ParameterFilePath(serial), "");
    }
    // Had "A\B" been accepted, the backslash would have split it into two key levels, so the
    // nested key is checked as well.
    EXPECT_FALSE(
        qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestovan\\QEL1DCreater\\A\\B\\1D", "D"));
    EXPECT_TRUE(IsSafeSerial("Ab-09"));
}

// Any run of slashes or backslashes at the end becomes one slash, and an empty folder becomes "/"
// rather than staying empty.
TEST(CurvewrightPaths, AFolderGetsExactlyOneTrailingSeparator) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/a/b", "/a/b/"},
                 {"/a/b/", "/a/b/"},
                 {"/a/b//", "/a/b/"},
                 {"/a/b\\\\", "/a/b/"},
                 {"", "/"}};
    for (const auto& c : cases) EXPECT_EQ(WithOneTrailingSeparator(c.in), c.out) << c.in;
}

TEST_F(SettingsTest, TheParameterFileIsGluedToTheStoredFolderAndHoldsTheSharpness) {
    // The folder text and the file name are simply joined: "tone" and "QELParam_S1.dat" give
    // "toneQELParam_S1.dat". Whoever stores the folder must supply the separator, as the second
    // half of the test does.
    Write1DPath((root() / "tone").string());
    EXPECT_EQ(ParameterFilePath("S1"), (root() / "toneQELParam_S1.dat").string())
        << "no separator is added to a stored folder";
    Write1DPath((root() / "tone/").string());
    // The folder exists but the file does not, so the 0 read next comes from the missing file.
    std::filesystem::create_directories(root() / "tone");
    EXPECT_EQ(ReadSharpness("S1"), 0) << "a missing file reads 0";
    WriteSharpness("S1", int16_t(-1));
    EXPECT_EQ(ReadSharpness("S1"), -1);
    char text[16] = {};
    // Reading the file with the Windows profile call checks the section, the key and the signed
    // text "-1", not just that the two functions agree with each other.
    GetPrivateProfileStringA("PrintParam", "Sharpness", "", text, sizeof text,
                             (root() / "tone/QELParam_S1.dat").c_str());
    EXPECT_STREQ(text, "-1");
    WriteSharpness("S1", 5);
    EXPECT_EQ(ReadSharpness("S1"), 5);
}

TEST(CurvewrightProgress, MessagesCarryStatusIndexAndCountsAsTheDialogReadsThem) {
    qel::ui::MessageBoxAnswers boxes;
    RecorderDlg window;
    ASSERT_TRUE(window.Create());
    // The display number 3 only picks the slot; the reports below find the window by the API
    // number.
    RegisterStatusRoute(3, 0x01000002, window.GetSafeHwnd());
    const struct {
        const char* name;
        int index;
        PrintProgressCode code;
        VqpReturnCode error;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {"processing", 0, PrintProgressCode::ImageProcessing, 0, 0x501, 0, 0},
        {"waiting", 1, PrintProgressCode::WaitBusy, 0, 0x602, 0, 0},
        {"sending", 2, PrintProgressCode::Sending, 0, 0x703, (4u << 16) | 9u, 0},
        {"complete", 0, PrintProgressCode::Complete, 0, 0x50B, (4u << 16) | 9u, 0},
        {"restart", 0, PrintProgressCode::RestartPrinting, 0, 0x50D, (4u << 16) | 9u, 0},
        {"canceled", 3, PrintProgressCode::Canceled, 0, 0x80C, 0, 0},
        {"error code", 1, PrintProgressCode::Printing, 0x22110500u, 0x614, 0, 0x22110500},
        {"index mod 256", 257, PrintProgressCode::ImageProcessing, 0, 0x601, 0, 0},
    };
    // The message number is 0x500 plus the code plus 256 times the index: code 3 at index 2 gives
    // 0x703, and index 257 wraps to 1 and gives 0x601. In the "error code" row the Printing code
    // passed in is replaced by Error, hence 0x614.
    for (const auto& c : cases) {
        window.posted.clear();
        // All the cases pass the counts 4 and 9, so a wParam of 0 shows that the code drops them.
        ReportProgress(0x01000002, c.index, 4, 9, c.code, c.error);
        qel::pumpMessages();
        ASSERT_EQ(window.posted.size(), 1u) << c.name;
        EXPECT_EQ(window.posted[0].message, c.message) << c.name;
        EXPECT_EQ(window.posted[0].wParam, c.wParam) << c.name;
        EXPECT_EQ(window.posted[0].lParam, c.lParam) << c.name;
    }
    window.posted.clear();
    // The first call has a registered printer with an unknown code, the second a known code with
    // an unregistered printer, so each reason for silence is tested alone.
    ReportProgress(0x01000002, 0, 0, 0, PrintProgressCode(5), 0);
    ReportProgress(0x01000009, 0, 0, 0, PrintProgressCode::ImageProcessing, 0);
    qel::pumpMessages();
    EXPECT_TRUE(window.posted.empty()) << "an unknown code and an unknown printer post nothing";
    // The route table is global and outlives this test, so the route must go before the window it
    // points to is destroyed.
    ClearStatusRoute(window.GetSafeHwnd());
    window.DestroyWindow();
}

TEST(CurvewrightTables, EveryProductHasA3dTableAndOthersTakeBrios) {
    const struct {
        int product;
        const char* file;
    } cases[] = {{2, "KR3DBrio.dat"},     {6, "KR3DCorvo.dat"}, {4, "KR3DEbro.dat"},
                 {9, "KR3DEbroA.dat"},    {11, "KR3DDune.dat"}, {0, "KR3DBrio.dat"},
                 {0xFFFF, "KR3DBrio.dat"}};
    // Products 0 and 0xFFFF have no row in the table and so exercise the fallback.
    for (const auto& c : cases) EXPECT_STREQ(Lut3dFileForProduct(c.product), c.file) << c.product;
}

TEST(CurvewrightStrings, TheTableHoldsTheCataloguesCurvewrightWording) {
    loadCurvewrightStrings();
    // Goes through the catalogue's own list of ids, so a text added there but not loaded here
    // fails the test without any change to it.
    for (uint32_t id : sdkerrors::VqpErrorTextIds())
        EXPECT_EQ(LoadResString(id),
                  sdkerrors::VqpErrorText(id, sdkerrors::VqpWording::Curvewright).value())
            << id;
    EXPECT_EQ(LoadResString(kStrTitle), "QEL Printer 1d Data Creator");
    EXPECT_EQ(LoadResString(kStrSystemError), "System Error ( Error code : %08Xh )");
}

TEST(CurvewrightErrorInfo, ReturnAndDetailCodesDecodeIntoTheDialogsTexts) {
    loadCurvewrightStrings();
    // The first code supplies the flag and information texts, the second the detail text. Its top
    // byte, 0x21, selects the flag.
    const ErrorInfoTexts busy = DecodeErrorInfo("VQP_OpenPrinter()", 3, 0x21010300, 0x01010003);
    EXPECT_EQ(busy.flag, "Printer condition error");
    EXPECT_EQ(busy.info, "Printer BUSY");
    EXPECT_EQ(busy.recovery, "Wait for a READY status.");
    EXPECT_EQ(busy.printerId, "3");
    EXPECT_EQ(busy.detail, "Busy because printing is in progress\nWait for a READY status.");

    // Unknown codes leave their fields empty, and printer number -1 gives an empty printer id. The
    // detail falls back to the system error text with the code as eight hex digits, which keeps
    // the leading zero of 0400ABCD.
    const ErrorInfoTexts unknown = DecodeErrorInfo("f", -1, 0x05010300, 0x0400ABCD);
    EXPECT_EQ(unknown.flag, "") << "flag 0x05 has no row";
    EXPECT_EQ(unknown.info, "");
    EXPECT_EQ(unknown.printerId, "");
    EXPECT_EQ(unknown.detail, "System Error ( Error code : 0400ABCDh )");
    EXPECT_EQ(DecodeErrorInfo("f", 0, 0x24010100, 0x04010152).detail,
              "Failed to load 1D LUT data file.");
}

class PrinterCallsTest : public CurvewrightTest {};

TEST_F(PrinterCallsTest, AFailureWithResultZeroIsAMessageWithTheDisplayNumber) {
    // Two answers are queued because each of the two reports below opens one message box.
    boxes.push(IDOK);
    boxes.push(IDOK);
    CCurvePrinter printer(3, 0x01000001, "QEL-Corvo");
    printer.ReportErrorById(kStrCallbackError, 0);
    CCurvePrinterApi link;
    // Number -1 means no printer, so the text stays bare; display number 3 above adds a line with
    // the number padded to "03".
    link.ReportError("VQP_Init()", -1, 0);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"Call Back Function error in printing\n\tPrinter No. = 03",
                                        "VQP_Init()"}));
    EXPECT_EQ(boxes.shown()[0].caption, "QEL Printer 1d Data Creator");
}

TEST_F(PrinterCallsTest, TheLinksReportsNameTheEnumeratedPrintersDisplayNumber) {
    addPrinter(0);
    // Display number 5 sits at position 1 of the list, so the test can tell a position from a
    // display number.
    addPrinter(5);
    CCurvePrinterApi link;
    ASSERT_TRUE(link.Init());
    unsigned count = 0;
    const VqpPrinterInfo* info = nullptr;
    ASSERT_TRUE(link.EnumPrinters(&count, &info));
    EXPECT_EQ(count, 2u);
    api().lastError = 0x01010003;
    link.ReportError("VQP_GetPrinterInfo()", link.PrinterNumberAt(1), 0x21010300);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].printerId, "5");
    EXPECT_EQ(reports[0].functionName, "VQP_GetPrinterInfo()");
}

TEST_F(PrinterCallsTest, MakeTestLutTurnsTheValuesIntoKeysAndWritesIntoTheProgramFolder) {
    CCurvePrinter printer(0, 0x01000001, "QEL-Dune");
    // The arguments are type, D, Y, M and C. Each colour turns into its opposite with the sign
    // reversed: C 5 becomes r -5, M -3 becomes g 3 and Y 0 becomes b 0. The 99 for D appears in
    // none of them.
    ASSERT_TRUE(printer.MakeTestLut(0, 99, 0, -3, 5));
    ASSERT_TRUE(printer.MakeTestLut(1, 7, 4, 0, -15));
    ASSERT_EQ(api().tables.size(), 2u);
    EXPECT_FALSE(api().tables[0].gamma);
    EXPECT_EQ(api().tables[0].r, -5);
    EXPECT_EQ(api().tables[0].g, 3);
    EXPECT_EQ(api().tables[0].b, 0);
    EXPECT_TRUE(api().tables[1].gamma) << "CURVE builds the gamma table";
    EXPECT_EQ(api().tables[1].r, 15);
    EXPECT_EQ(api().tables[1].b, -4);
    const std::string folder = (programFolder / "").string();
    EXPECT_EQ(api().folders, (std::vector<std::string>{folder, folder}));
    EXPECT_EQ(api().deletes, (std::vector<std::string>{folder, folder}))
        << "each call gets its own buffer";
    EXPECT_TRUE(reports.empty());
}

TEST_F(PrinterCallsTest, AMissingOldFileIsNoFailureButAnotherDeleteFailureStopsTheTable) {
    CCurvePrinter printer(1, 0x01000001, "QEL-Dune");
    // This delete failure stands for an old file that is not there, the normal state before the
    // first save, so the table is still built. The other failure code below stops the work and is
    // reported.
    api().deleteFailure = 0x04010152;
    EXPECT_TRUE(printer.SaveLutFile(0, 0, 1, 2, 3, (root() / "out//").string()));
    EXPECT_EQ(api().folders.back(), (root() / "out/").string());
    api().deleteFailure = 0x04020001;
    EXPECT_FALSE(printer.MakeTestLut(0, 0, 1, 2, 3));
    // The single table is the one from SaveLutFile; the failed MakeTestLut added none.
    EXPECT_EQ(api().tables.size(), 1u) << "no table after a failed delete";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].functionName, "VQP_Exec1dLutConversion()");
}

TEST_F(PrinterCallsTest, AMissing1dFileLetsTheConversionPassUnreported) {
    CCurvePrinter printer(1, 0x01000001, "QEL-Dune");
    api().exec1dMissing = true;
    // A true result with no report and no message box means the print goes on without the 1D
    // table. The null image is enough because the missing file settles the outcome.
    EXPECT_TRUE(printer.ExecLutConversion(nullptr));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(boxes.shown().empty());
}

}  // namespace
}  // namespace curvewright::test
