// The main dialog and its small dialogs over the stand-in API.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_pressgate.h"
#include "sdkerrors/vqp_error_catalogue.h"
#include "servicekit_fixture.h"

namespace servicekit::test {
namespace {

class DialogTest : public FakeApiTest {};

TEST_F(DialogTest, RefreshListsThePrintersAndDropsRowsOfPrintersGone) {
    // The fields are USB number, product code, media code and serial number. Code 6 is listed as
    // QEL-Corvo and 0 as KRV-Avla; product 42 and the media codes -1 and 9 have no name and are
    // listed as Unknown.
    api().printers = {{3, 6, 2, "C1234"}, {5, 0, -1, "A77"}, {1, 42, 9, "X9"}};
    openDialog();
    ASSERT_EQ(list().GetItemCount(), 3);
    EXPECT_EQ(list().GetColumnCount(), 5);
    EXPECT_EQ(list().column(1).heading, "USB No.");
    EXPECT_EQ(list().GetColumnWidth(2), 80);
    const std::vector<std::vector<std::string>> rows = {
        {"1", "3", "QEL-Corvo", "K-Size", "C1234"},
        {"2", "5", "KRV-Avla", "Unknown", "A77"},
        {"3", "1", "Unknown", "Unknown", "X9"},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(list().GetItemText(r, c), rows[size_t(r)][size_t(c)]) << r << "," << c;
    // The library's printer number and the USB number are separate values: the second printer has
    // 0x01000002 and 5.
    EXPECT_EQ(dialog->entry(1)->printerNumber(), 0x01000002);
    EXPECT_EQ(dialog->entry(1)->usbNumber(), 5);
    EXPECT_EQ(status(), LoadResString(kStrHelp));

    // With the third printer gone, a refresh must remove its row and its entry.
    api().printers.pop_back();
    ASSERT_TRUE(dialog->clickButton(ids::kRefresh));
    EXPECT_EQ(list().GetItemCount(), 2);
    EXPECT_EQ(dialog->entry(2), nullptr);

    // A failed enumeration empties the list and keeps the entries.
    api().enumFails = true;
    ASSERT_TRUE(dialog->clickButton(ids::kRefresh));
    EXPECT_EQ(list().GetItemCount(), 0);
    EXPECT_NE(dialog->entry(0), nullptr);
}

TEST_F(DialogTest, WithoutPrintersTheButtonsAskForOrDoNothing) {
    openDialog();
    EXPECT_EQ(list().GetItemCount(), 0);
    dialog->clickButton(ids::kPrint);
    dialog->clickButton(ids::kSetUsbNo);
    dialog->clickButton(ids::kVersionInfo);
    dialog->clickButton(ids::kPrinterStatus);
    // Four clicks give one box in total, so three of the buttons stay silent without a selected
    // printer.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please select the target printer."});
    EXPECT_EQ(boxes.shown()[0].caption, "Servicekit");
}

TEST_F(DialogTest, AMissingLibraryEndsTheProgram) {
    // The loaded entries are freed first, so that opening the dialog has to load the library
    // again, from a path in the test's folder.
    FreePressgateEntries();
    SetPressgateLibrary((root() / "libPressgate.so").string());
    openDialog();
    SetPressgateLibrary("");
    // Messages queued while opening are handled before the test asks whether the dialog still
    // exists.
    qel::pumpMessages();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Failed to load DLL."});
    EXPECT_FALSE(dialog->exists());
}

TEST_F(DialogTest, ThePaperDialogPreselectsByMediaAndGivesTheRowsSize) {
    // Media is what the printer reports, preselected the row the dialog should offer, and chosen
    // the row the test picks; w and h belong to the chosen row. In the first case media 4 offers
    // row 4, but picking row 5 gives 1832 by 2748.
    struct Case {
        const char* name;
        int media;
        int preselected;
        int chosen;
        int w, h;
    } cases[] = {
        {"2K media preselects Size 2K, A5 chosen", 4, 4, 5, 1832, 2748},
        {"2K chosen", 4, 4, 4, 1832, 2432},
        {"A4 media", 5, 8, 8, 2528, 3556},
        {"media in no row preselects Unknown", 0, 0, 1, 1536, 1074},
    };
    writeSample(40, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api().printers = {{0, 6, c.media, "P"}};
        // The dialog is opened in the first round alone; later rounds bring in their printer
        // through OnRefresh.
        if (!dialog) openDialog();
        dialog->OnRefresh();
        select(0);
        op.paperRow = c.chosen;
        ASSERT_TRUE(print());
        EXPECT_EQ(op.preselectedPaper, c.preselected);
        int w = 0, h = 0;
        dialog->GetPaperPixelSize(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        ASSERT_FALSE(api().settings.empty());
        // Checks that the chosen size reached the printer, and that the 40 by 30 sample was fitted
        // to the paper's full height.
        EXPECT_EQ(api().settings.back().paperW, c.w);
        EXPECT_EQ(api().settings.back().imageH, c.h);
    }
}

TEST_F(DialogTest, ConfirmingTheUnknownPaperIsRefused) {
    api().printers = {{0, 6, 0, "P"}};
    openDialog();
    CPaperSizeDlg paper(-1, dialog.get());
    // The refused OK must leave the dialog open, so the queued Cancel is what ends it. Had OK been
    // accepted, DoModal would not return IDCANCEL.
    SetDialogHook([](qel::ui::Dialog& d) {
        d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDOK), 0), 0);
        d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(ids::kPaperCancel), 0), 0);
    });
    EXPECT_EQ(paper.DoModal(), IDCANCEL);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Paper size is not selected."});
}

TEST_F(DialogTest, TheUsbNumberBoxTakesZeroToSeven) {
    // A number out of range gives a message and sets 0, so 9 and -1 both end as 0; an empty box
    // also sets 0 but shows no message.
    struct Case {
        const char* name;
        std::string typed;
        int number;
        bool message;
    } cases[] = {
        {"in range", "5", 5, false},
        {"above seven", "9", 0, true},
        {"below zero", "-1", 0, true},
        {"empty", "", 0, false},
    };
    api().printers = {{2, 6, 2, "P"}};
    openDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each round from 2 shows that a 0 afterwards was written and not left over.
        api().printers[0].id = 2;
        dialog->OnRefresh();
        select(0);
        op.usbText = c.typed;
        // Boxes pile up over the rounds, so each round counts its own from here.
        const size_t before = boxes.shown().size();
        ASSERT_TRUE(dialog->clickButton(ids::kSetUsbNo));
        EXPECT_EQ(boxes.shown().size() - before, c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(boxes.shown().back().text, "Acceptable Number is from 0 to 7.");
        }
        EXPECT_EQ(api().printers[0].id, c.number);
        // The test does not refresh after the click, so the new number in the list shows that the
        // button did.
        EXPECT_EQ(list().GetItemText(0, 1), std::to_string(c.number)) << "refreshed";
    }
}

TEST_F(DialogTest, TheInformationButtonsOpenThePrinterOnceAndShowItsAnswers) {
    api().printers = {{0, 6, 2, "P", "E05", 0}};
    openDialog();
    select(0);
    ASSERT_TRUE(dialog->clickButton(ids::kVersionInfo));
    ASSERT_TRUE(dialog->clickButton(ids::kPrintedInfo));
    ASSERT_TRUE(dialog->clickButton(ids::kPrinterStatus));
    api().printers[0].errorText = "W50";
    // Bits 3 and 20 are named in rising order in the last text: PaperEnd, then RecoveringNow. The
    // first status, 0, names none.
    api().printers[0].detailStatus = (1u << 3) | (1u << 20);
    ASSERT_TRUE(dialog->clickButton(ids::kPrinterStatus));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                              "FW 1.02\nMAIN 2.00\nSUB 0.9",
                              "Total printed times: 1234",
                              "Error Code: E05 \nDetail Status: ",
                              "Error Code: W50 \nDetail Status: PaperEnd, RecoveringNow, ",
                          }));
    // Four clicks on three buttons open the printer once, because it stays open between them.
    EXPECT_EQ(std::count(api().calls.begin(), api().calls.end(), "open"), 1);
    EXPECT_TRUE(dialog->entry(0)->isOpen());
}

TEST_F(DialogTest, AFailedOpenIsReportedAndNoAnswerFollows) {
    api().printers = {{4, 6, 2, "P", "E05", 0x8}};
    api().openFails = true;
    openDialog();
    select(0);
    ASSERT_TRUE(dialog->clickButton(ids::kVersionInfo));
    // The failed open shows as an SDK error report, not as a message box, and no version text
    // follows.
    EXPECT_TRUE(boxes.shown().empty());
    ASSERT_EQ(op.reports.size(), 1u);
    const sdkerrors::SdkErrorTexts& r = op.reports[0];
    EXPECT_EQ(r.functionName, "VQP_OpenPrinter()");
    // The report shows the USB number, 4, not the library's printer number.
    EXPECT_EQ(r.printerNumber, "4");
    // The detail 0x04010203 has 0x04 where a hardware error has 0x12, so it is a software error
    // and OK stays visible.
    EXPECT_EQ(r.flag, "Software error");
    EXPECT_EQ(r.detail, "0x04010203 \nAlready opened indicated printer. \n(E05 - 0x00000008)");
    EXPECT_FALSE(r.hideOk);
}

TEST_F(DialogTest, AFailedPrintStartClosesThePrinterAndSaysError) {
    api().printers = {{0, 6, 2, "P"}};
    api().openFails = true;
    writeSample(40, 30);
    openDialog();
    select(0);
    ASSERT_TRUE(print());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Error"});
    // The failed start still tries to close the printer; as it was not open, that fails too and
    // gives the second report.
    EXPECT_EQ(api().closes, 1);
    ASSERT_EQ(op.reports.size(), 2u) << "the open and the close of a printer not held open";
    EXPECT_EQ(op.reports[1].functionName, "VQP_ClosePrinter()");
    // These are the buttons a test print disables, and they must be usable again although no print
    // ran.
    for (int id : {ids::kPrint, ids::kRefresh, ids::kVersionInfo, ids::kSetUsbNo, int(IDCANCEL),
                   ids::kPrintedInfo})
        EXPECT_TRUE(dialog->GetDlgItem(id)->IsWindowEnabled()) << id;
}

TEST_F(DialogTest, TheErrorReportHidesOkForAHardwareErrorWhilePrinting) {
    api().printers = {{0, 6, 2, "P"}};
    openDialog();
    // The hook below records and closes the report itself, after looking at its controls.
    op.closeReports = false;
    CTestPrinter printer(6, 0x01000001, "QEL-Corvo");
    // The detail of the first printer's last error makes this a hardware error; the return code
    // passed further down does not decide it.
    api().printerLastError[0] = 0x1200000a;
    SetDialogHook([&](qel::ui::Dialog& d) {
        auto& report = dynamic_cast<CSdkErrorDlg&>(d);
        op.reports.push_back(report.texts());
        EXPECT_FALSE(d.GetDlgItem(IDOK)->IsWindowVisible());
        EXPECT_FALSE(d.GetDlgItem(ids::kErrFlag)->IsWindowVisible()) << "filled but hidden";
        EXPECT_EQ(d.GetDlgItemText(ids::kErrFlag), "Printer hardware error\n(Print continue)");
        EXPECT_EQ(d.GetWindowText(), "Error at executing SDK function");
        // Posted, so that it is handled once the dialog's loop runs. Without it ReportErrorById
        // would not return, as it waits for the dialog to close.
        d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDCANCEL), 0), 0);
    });
    printer.ReportErrorById(kStrCallbackError, 0x32111100);
    ASSERT_EQ(op.reports.size(), 1u);
    EXPECT_EQ(op.reports[0].functionName, "Error notice from SDK printing callback function");
    EXPECT_TRUE(op.reports[0].hideOk);
    // The closed dialog must also have left the count of open error dialogs.
    EXPECT_EQ(OpenSdkErrorDialogCount(), 0);
}

TEST(ServicekitStrings, TheTableHoldsTheCataloguesServicekitWording) {
    loadServicekitStrings();
    // Compares the loaded table with the catalogue's own wording, so that a text changed in one of
    // them alone is noticed.
    for (uint32_t id : sdkerrors::VqpErrorTextIds())
        EXPECT_EQ(LoadResString(id),
                  sdkerrors::VqpErrorText(id, sdkerrors::VqpWording::Servicekit).value())
            << id;
    for (UINT id = 1; id <= 18; ++id) EXPECT_FALSE(LoadResString(id).empty()) << id;
    EXPECT_EQ(LoadResString(kStrCallbackError), "Error notice from SDK printing callback function");
    EXPECT_EQ(LoadResString(14), "Size A5");
}

TEST(Lut3dFileTable, NamesTheModelsTables) {
    EXPECT_STREQ(Lut3dFileFor("QEL-Brio"), "KR3DBrio.dat");
    EXPECT_STREQ(Lut3dFileFor("QEL-EbroA"), "KR3DEbroA.dat");
    // A listed product without a table and the Unknown row both give null, which
    // LutConversionForPrinter takes as nothing to convert.
    EXPECT_EQ(Lut3dFileFor("KRV-Avla"), nullptr);
    EXPECT_EQ(Lut3dFileFor("Unknown"), nullptr);
    EXPECT_EQ(Lut3dFileFor("qel-brio"), nullptr) << "an exact match";
}

}  // namespace
}  // namespace servicekit::test
