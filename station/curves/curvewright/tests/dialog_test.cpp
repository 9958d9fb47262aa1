// The dialogs driven as the operator drives them: the printer list and Connect, the main
// dialog's image list, print sizes and sharpness, the panel's values and tables, "Save LUT", and
// the start of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "curvewright/app.h"
#include "curvewright/dialogs.h"
#include "curvewright/strings.h"
#include "curvewright_fixture.h"
#include "qel/sync/sync.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/folder_browser.h"

namespace curvewright::test {
namespace {

class SelectDialogTest : public CurvewrightTest {
  protected:
    void TearDown() override {
        if (dialog && dialog->exists()) dialog->DestroyWindow();
        dialog.reset();
        link.Finish();
        CurvewrightTest::TearDown();
    }
    CPrinterSelectDlg& open() {
        EXPECT_TRUE(link.Init());
        dialog = std::make_unique<CPrinterSelectDlg>(link);
        EXPECT_TRUE(dialog->Create());
        return *dialog;
    }
    qel::ui::Control& printers() { return *dialog->GetDlgItem(ids::kPrinterList); }

    CCurvePrinterApi link;
    std::unique_ptr<CPrinterSelectDlg> dialog;
};

// The display number is the printer's own id, while the API number follows its place in the list:
// ids 0 and 3 take rows 0 and 1, and row 1 has API number 0x01000002 but shows 3.
TEST_F(SelectDialogTest, PrintersAreListedByTypeNameAndDisplayNumber) {
    addPrinter(0, 6);
    addPrinter(3, 6);
    open();
    ASSERT_EQ(printers().GetCount(), 2);
    EXPECT_EQ(printers().GetLBText(0), "QEL-Corvo         0");
    EXPECT_EQ(printers().GetLBText(1), "QEL-Corvo         3");
    EXPECT_EQ(printers().GetCurSel(), 0);
    EXPECT_TRUE(dialog->GetDlgItem(ids::kConnect)->IsWindowEnabled());
    EXPECT_EQ(dialog->printerAt(1)->apiNumber(), 0x01000002);
    EXPECT_EQ(dialog->printerAt(1)->displayNumber(), 3);
}

// The refusal must come before the printer is touched, hence the check for zero open calls. The
// dialog has to stay usable afterwards so that another row can be chosen.
TEST_F(SelectDialogTest, AnUnknownProductIsListedButRefusedAtConnect) {
    addPrinter(2, 0xFFFF);
    open();
    EXPECT_EQ(printers().GetLBText(0), "Unknown           2");
    boxes.push(IDOK);
    dialog->OnConnect();
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{"Selected printer is not supported by this Program."});
    // The whole type is compared, so an added icon flag would fail here.
    EXPECT_EQ(boxes.shown()[0].type, UINT(MB_OK)) << "no icon";
    EXPECT_EQ(api().count("open"), 0);
    EXPECT_TRUE(dialog->IsWindowVisible()) << "shown again";
}

TEST_F(SelectDialogTest, NoPrinterLeavesTheListEmptyAndConnectDisabled) {
    open();
    EXPECT_EQ(printers().GetCount(), 0);
    EXPECT_FALSE(dialog->GetDlgItem(ids::kConnect)->IsWindowEnabled());
    EXPECT_TRUE(boxes.shown().empty()) << "no message for no printer";
}

class MainDialogTest : public CurvewrightTest {
  protected:
    void SetUp() override {
        CurvewrightTest::SetUp();
        fake = &addPrinter(3, 6, "SER-1");
        bmp = writeImage("a.bmp", 40, 60).string();
    }
    // The print thread is joined first and its remaining messages are pumped while the window can
    // still receive them. The exists() check covers tests that have already closed the dialog
    // themselves.
    void TearDown() override {
        if (dialog) {
            dialog->JoinPrint();
            qel::pumpMessages();
            if (dialog->exists()) dialog->DestroyWindow();
        }
        dialog.reset();
        CurvewrightTest::TearDown();
    }
    // The printer is opened and handed over before Create(), which shows its title, paper count
    // and media size. A test that opens twice destroys the dialog and closes the printer in
    // between.
    CCurveMainDlg& open() {
        EXPECT_TRUE(printer.Open());
        dialog = std::make_unique<CCurveMainDlg>(&window);
        dialog->SetPrinter(&printer);
        EXPECT_TRUE(dialog->Create());
        dialog->ShowWindow(SW_SHOW);
        return *dialog;
    }
    qel::ui::ListCtrl& list() { return *dialog->GetListCtrl(ids::kImageList); }
    CLutAdjustPanel& panel() { return dialog->panel(); }
    // Rows are filled from index 0, so this expects an empty list. A failed ASSERT leaves only
    // this helper, not the calling test.
    void addImages(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(dialog->AddImageFile(i, bmp, true));
    }
    // The operator types into a panel edit and leaves it.
    void type(int edit, const std::string& text) {
        // Setting the text alone does not clamp it; the value is checked when the edit loses the
        // focus. Load Last Value is only the next control to take the focus and is not clicked.
        panel().GetDlgItem(edit)->userSetText(text);
        panel().userFocus(edit);
        panel().userFocus(ids::kLoadLastValue);
    }
    bool enabled(int id) { return dialog->GetDlgItem(id)->IsWindowEnabled(); }

    FakePrinter* fake = nullptr;
    CCurvePrinter printer{3, 0x01000001, "QEL-Corvo"};
    std::unique_ptr<CCurveMainDlg> dialog;
    std::string bmp;
};

TEST_F(MainDialogTest, OpensWithTitlePaperCountAndTheMediaSize) {
    // Set before open(), since the size row is chosen while the dialog is created; for product 6,
    // medium 3 leads to row 4.
    fake->mediaType = 3;
    open();
    EXPECT_EQ(dialog->GetWindowText(), "Printer No. : 3  ( QEL-Corvo )");
    EXPECT_EQ(dialog->GetDlgItemText(ids::kPaperRemain), "50");
    EXPECT_EQ(dialog->GetDlgItem(ids::kPrintSizeCombo)->GetCurSel(), 4);
    EXPECT_EQ(dialog->GetDlgItem(ids::kPrintSizeCombo)->GetLBText(4),
              "2L 5 x 7 inch ( 127 x 178 mm )");
    EXPECT_FALSE(enabled(ids::kPrintWithoutLut)) << "no images yet";
    EXPECT_TRUE(enabled(ids::kBrowse));
    EXPECT_TRUE(dialog->acceptsFiles());
    EXPECT_EQ(list().GetColumnCount(), 4);
    EXPECT_EQ(list().column(3).heading, "Number of Prints");
}

// The selected row's text is compared and not its index, because the sizes depend on the product
// as well as on the medium.
TEST_F(MainDialogTest, TheMediaTypesRowIsSelectedElseRowTwo) {
    const struct {
        int product;
        int media;
        const char* text;
    } cases[] = {{6, 5, "L 3.5 x 5 inch ( 89 x 127 mm )"},
                 {4, 2, "8 x 10 inch ( 203 x 254 mm )"},
                 {4, 7, "8 x 12 inch ( 203 x 305 mm )"},
                 {9, 0, "Paper none"},
                 {6, 0xFFFF, "Unknown"}};  // an unknown medium is the 16-bit code -1
    for (const auto& c : cases) {
        fake->productId = c.product;
        fake->mediaType = c.media;
        open();
        auto* sizes = dialog->GetDlgItem(ids::kPrintSizeCombo);
        EXPECT_EQ(sizes->GetLBText(sizes->GetCurSel()), c.text) << c.product;
        // Both must be closed so that the next open() reads the new product and medium.
        dialog->DestroyWindow();
        printer.Close();
    }
}

// A stored -1 means switched off and is not shown as a value: the check box is cleared, slider and
// edit are disabled, and the slider rests at 0. A missing file is a different case, value 0 with
// sharpness on.
TEST_F(MainDialogTest, SharpnessComesFromTheParameterFile) {
    Write1DPath((root() / "").string());
    open();
    EXPECT_TRUE(dialog->sharpnessEnabled()) << "a missing file: 0, switched on";
    EXPECT_EQ(dialog->sharpness(), 0);
    dialog->DestroyWindow();
    printer.Close();

    WriteSharpness("SER-1", -1);
    open();
    EXPECT_FALSE(dialog->sharpnessEnabled());
    EXPECT_EQ(dialog->IsDlgButtonChecked(ids::kSharpnessCheck), UINT(BST_UNCHECKED));
    EXPECT_FALSE(enabled(ids::kSharpnessSlider));
    EXPECT_FALSE(enabled(ids::kSharpnessEdit));
    EXPECT_EQ(dialog->GetDlgItem(ids::kSharpnessSlider)->GetPos(), 0);
}

// With a dot in the path, only what follows the last one counts, so /x.bmp/a.tif is refused as
// tif. A path without a dot can still be taken: /p/bmpdir/picture is, /p/photos/picture is not.
TEST_F(MainDialogTest, ImageExtensionsAreCheckedAfterTheLastDot) {
    open();
    const struct {
        const char* path;
        bool taken;
    } cases[] = {{"/p/a.jpeg", false},   {"/p/a.JPG", true},          {"/p/a.jpg", true},
                 {"/p/a.bmp", true},     {"/p/bmpdir/picture", true}, {"/p/photos/picture", false},
                 {"/x.bmp/a.tif", false}};
    for (const auto& c : cases) {
        // An answer is queued for each case, but only the three refusals show a box: jpeg, the
        // photos path and tif.
        boxes.push(IDOK);
        EXPECT_EQ(dialog->CheckImageExtension(c.path), c.taken) << c.path;
    }
    EXPECT_EQ(boxTexts(), (std::vector<std::string>(3, "Unsupported image file.")));
}

// The list holds at most 100 images. Of five dropped files two fit, the third raises the message
// and ends the drop, so one queued answer is enough. Row index 99 shows number 100, as the first
// column counts from 1.
TEST_F(MainDialogTest, ADropOnNinetyEightImagesAddsTwoThenRefuses) {
    open();
    addImages(98);
    boxes.push(IDOK);
    EXPECT_TRUE(dialog->userDropFiles({bmp, bmp, bmp, bmp, bmp}));
    EXPECT_EQ(dialog->imageCount(), 100);
    EXPECT_EQ(list().GetItemCount(), 100);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Cannot register any more."});
    EXPECT_EQ(list().GetItemText(99, 0), "100");
    EXPECT_EQ(list().GetItemText(99, 1), "a.bmp");
    EXPECT_EQ(list().GetItemText(99, 2), "40 * 60");
}

// The valid file after the refused one is not added: the drop ends there instead of skipping to
// the next file.
TEST_F(MainDialogTest, ADropStopsAtARefusedFile) {
    open();
    boxes.push(IDOK);
    dialog->userDropFiles({bmp, "/p/a.tif", bmp});
    EXPECT_EQ(dialog->imageCount(), 1);
}

TEST_F(MainDialogTest, BrowseReplacesTheFirstRowOrTheOnlyOne) {
    const std::string other = writeImage("b.bmp", 30, 20).string();
    const std::string third = writeImage("c.bmp", 10, 10).string();
    open();
    addImages(1);
    {
        // The answers live only in this block, so the second block's shown() counts its own dialog
        // alone.
        qel::ui::FileDialogAnswers files;
        files.push(other);
        dialog->OnBrowse();
    }
    ASSERT_EQ(dialog->imageCount(), 1);
    EXPECT_EQ(list().GetItemText(0, 1), "b.bmp");

    // The rows are now b, a, c. Choosing a.bmp removes b and puts the file in the place of the row
    // that moved up, which leaves a, c and a count of 2.
    dialog->AddImageFile(1, bmp, true);
    dialog->AddImageFile(2, third, true);
    {
        qel::ui::FileDialogAnswers files;
        files.push(bmp);
        dialog->OnBrowse();
        ASSERT_EQ(files.shown().size(), 1u);
        EXPECT_EQ(files.shown()[0].filter, "Image file (*.bmp; *.jpg)|*.JPG;*.jpg;*.BMP;*.bmp||");
    }
    ASSERT_EQ(dialog->imageCount(), 2) << "the first went, the chosen file replaces the next";
    EXPECT_EQ(list().GetItemText(0, 1), "a.bmp");
    EXPECT_EQ(list().GetItemText(1, 1), "c.bmp");
}

TEST_F(MainDialogTest, DeleteMovesTheRestUpAndEmptiesTheirCounts) {
    open();
    addImages(3);
    // Row 2 gets a finished count, so that the empty text after the move shows it was cleared and
    // not merely never set.
    ImageEntry done;
    done.printed = 1;
    done.total = 1;
    done.status = 11;
    dialog->SetImageEntry(2, done, false, false);
    EXPECT_EQ(list().GetItemText(2, 3), "1 / 1");
    list().SetItemState(0, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
    dialog->OnDelete();
    EXPECT_EQ(dialog->imageCount(), 2);
    EXPECT_EQ(list().GetItemText(1, 3), "");
    EXPECT_EQ(list().GetItemText(1, 0), "2");
}

// A progress message is WM_CURVE_PROGRESS plus the code plus 256 times the image index, with the
// prints done in the high word of wParam and the total in the low word. Code 9 for image 1 with 1
// and 2 stores 1 of 2. Code 11 then changes the stored status but not those counts, while the
// row's text takes the 7 / 7 it carried. Index 2 is ignored with two images.
TEST_F(MainDialogTest, ProgressReportsUpdateTheirRowOnly) {
    open();
    addImages(2);
    // Complete keeps the counts; an index at or above the count changes nothing.
    dialog->SendMessage(WM_CURVE_PROGRESS + 9 + 256, (1u << 16) | 2u, 0);
    dialog->SendMessage(WM_CURVE_PROGRESS + 11 + 256, (7u << 16) | 7u, 0);
    dialog->SendMessage(WM_CURVE_PROGRESS + 9 + 2 * 256, (1u << 16) | 1u, 0);
    ImageEntry e;
    ASSERT_TRUE(dialog->GetImageEntry(1, &e));
    EXPECT_EQ(e.status, 11);
    EXPECT_EQ(e.printed, 1);
    EXPECT_EQ(e.total, 2);
    EXPECT_EQ(list().GetItemText(1, 3), "7 / 7");
    EXPECT_FALSE(dialog->GetImageEntry(2, &e));
    EXPECT_EQ(list().GetItemCount(), 2);
    EXPECT_TRUE(reports.empty());
    boxes.push(IDOK);
    // Code 20 carries an error code in lParam in place of counts. It opens the error-information
    // dialog, whose texts the fixture's hook records before posting OK to it.
    dialog->SendMessage(WM_CURVE_PROGRESS + 20, 0, 0x22110500);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].functionName, "Call Back Function error in printing");
}

// The images are checked before the print size, so the first call with an empty list reports only
// the missing image. Both refusals come before any printing starts.
TEST_F(MainDialogTest, RunTestPrintChecksItsInputsThenPrintsAndWritesTheSharpness) {
    Write1DPath((root() / "").string());
    open();
    boxes.push(IDOK);
    dialog->RunTestPrint(false);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please select image file."});
    addImages(2);
    dialog->GetDlgItem(ids::kPrintSizeCombo)->SetCurSel(1);
    boxes.push(IDOK);
    dialog->RunTestPrint(false);
    EXPECT_EQ(boxTexts().back(), "Please select print size.");

    dialog->GetDlgItem(ids::kPrintSizeCombo)->SetCurSel(3);  // K 4 x 6, 1832 x 1228
    dialog->userScroll(ids::kSharpnessSlider, 5);
    dialog->RunTestPrint(false);
    EXPECT_FALSE(enabled(ids::kBrowse)) << "only Stop Printing while printing";
    // Progress reaches the dialog as messages from the print thread, so waiting has to pump them.
    // The join and the last pump follow so that no late report is missed by the checks below.
    qel::pumpUntil([&] { return !dialog->printing(); }, INFINITE, 2);
    dialog->JoinPrint();
    qel::pumpMessages();
    EXPECT_EQ(ReadSharpness("SER-1"), 5);
    EXPECT_EQ(dialog->printSetting().sharpness, 5);
    EXPECT_EQ(list().GetItemText(1, 3), "1 / 1");
    EXPECT_TRUE(enabled(ids::kBrowse));
    EXPECT_EQ(api().sentSizes.front(), 1832 * 10000 + 1228);

    // Clicking clears the check box; the slider's 5 is no longer what gets stored.
    dialog->clickButton(ids::kSharpnessCheck);
    dialog->RunTestPrint(false);
    qel::pumpUntil([&] { return !dialog->printing(); }, INFINITE, 2);
    dialog->JoinPrint();
    EXPECT_EQ(ReadSharpness("SER-1"), -1) << "sharpness off is written as -1";
}

// Values are held to -15..15 and the slider follows the edit: 40 becomes 15. Leading blanks and
// trailing letters are passed over, so "  -99x" reads as -99 and becomes -15, and text without a
// number becomes 0.
TEST_F(MainDialogTest, PanelEditsAreClampedWhenLeft) {
    open();
    type(ids::kEditY, "40");
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditY), "15");
    EXPECT_EQ(panel().GetDlgItem(ids::kSliderY)->GetPos(), 15);
    type(ids::kEditM, "  -99x");
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditM), "-15");
    type(ids::kEditC, "abc");
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditC), "0");
    EXPECT_EQ(panel().GetDlgItem(ids::kSliderY)->GetRangeMin(), -15);
    EXPECT_EQ(panel().GetDlgItem(ids::kSliderY)->GetTicFreq(), 3);
}

TEST_F(MainDialogTest, CurveSetsTheHiddenDToZeroAndLinearChecksIt) {
    open();
    panel().GetDlgItem(ids::kEditD)->userSetText("7");
    ASSERT_TRUE(panel().clickButton(ids::kCurve));
    EXPECT_EQ(panel().mode(), 1);
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditD), "0");
    EXPECT_EQ(panel().GetDlgItem(ids::kCurve)->GetBitmap().filename(), "CURVED.bmp");
    EXPECT_EQ(panel().GetDlgItem(ids::kLinear)->GetBitmap().filename(), "LINEARU.bmp");

    ASSERT_TRUE(panel().clickButton(ids::kLinear));
    // Set without the change of focus that type() makes, so 16 reaches the button's range check as
    // typed. One above the limit of 15 is enough to be refused, and no table is written.
    panel().GetDlgItem(ids::kEditD)->userSetText("16");
    boxes.push(IDOK);
    panel().clickButton(IDOK);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Set value for 1D LUT data from -15 to 15.");
    EXPECT_EQ(boxes.shown()[0].caption, "1D LUT data set-value error.");
    EXPECT_TRUE(api().tables.empty()) << "nothing written";
}

// IDOK on the panel is its "Make test LUT" button. The table takes the values with opposite sign,
// from ink to light: C 5 gives r -5 and M -3 gives g 3. LutParams lists mode, D, Y, M and C, then
// a flag.
TEST_F(MainDialogTest, MakeTestLutEnablesSaveUntilTheNextChange) {
    open();
    addImages(1);
    panel().GetDlgItem(ids::kEditC)->userSetText("5");
    panel().GetDlgItem(ids::kEditM)->userSetText("-3");
    boxes.push(IDOK);
    panel().clickButton(IDOK);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Created temporary 1D LUT data."});
    ASSERT_EQ(api().tables.size(), 1u);
    EXPECT_EQ(api().tables[0].r, -5);
    EXPECT_EQ(api().tables[0].g, 3);
    EXPECT_TRUE(dialog->lutMade());
    EXPECT_TRUE(enabled(ids::kSaveLut));
    EXPECT_TRUE(enabled(ids::kPrintWithLut));
    EXPECT_EQ(printer.lutParams(), (LutParams{0, 0, 0, -3, 5, true}));

    // Y goes from 0 to 3 and back, so the values equal those of the table again. Any movement
    // still withdraws it, since the change itself counts and not a comparison of values.
    panel().userScroll(ids::kSliderY, 3);
    panel().userScroll(ids::kSliderY, 0);
    EXPECT_FALSE(enabled(ids::kSaveLut)) << "moved and back is still a change";
    EXPECT_FALSE(enabled(ids::kPrintWithLut));
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditY), "0");
}

// Three boxes appear in order: the temporary table was made, a question with OK and Cancel, and
// the saved message; each needs its answer queued. The folder's two trailing separators are
// reduced to one both for the API and in the stored path. The saved values carry the flag as
// false.
TEST_F(MainDialogTest, SaveLutWritesTheFileTheValuesAndOneSeparator) {
    open();
    panel().GetDlgItem(ids::kEditC)->userSetText("5");
    panel().GetDlgItem(ids::kEditM)->userSetText("-3");
    boxes.push(IDOK);
    panel().clickButton(IDOK);
    const std::string target = (root() / "target").string();
    std::filesystem::create_directories(target);
    qel::ui::FolderBrowserAnswers folders;
    folders.push(target + "//");
    boxes.push(IDOK);
    boxes.push(IDOK);
    dialog->clickButton(ids::kSaveLut);
    EXPECT_EQ(boxTexts().back(), "1D LUT data file saved.");
    EXPECT_EQ(boxes.shown()[1].type, UINT(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(api().folders.back(), target + "/");
    EXPECT_EQ(Read1DPath(), target + "/");
    EXPECT_EQ(ReadSavedParams("SER-1"), (LutParams{0, 0, 0, -3, 5, false}));
    ASSERT_EQ(folders.shown().size(), 1u);

    // The next start of the panel begins where the browser left off.
    folders.push(std::nullopt);
    dialog->clickButton(ids::kSaveLut);
    EXPECT_EQ(folders.shown()[1].start, target + "/");
}

// The values are saved before open() because the first panel reads them. The stored D of 9 comes
// back as 0, in line with mode 1, where D is held at zero. Y then goes from the typed 12 back to
// the stored 4.
TEST_F(MainDialogTest, LoadLastValueBringsTheSavedValuesBack) {
    WriteSavedParams("SER-1", {1, 9, 4, -2, 1, true});
    open();
    EXPECT_EQ(panel().mode(), 1) << "the first panel of a printer loads the saved values";
    EXPECT_EQ(panel().d(), 0);
    panel().GetDlgItem(ids::kEditY)->userSetText("12");
    panel().clickButton(ids::kLoadLastValue);
    EXPECT_EQ(panel().GetDlgItemText(ids::kEditY), "4");
}

TEST_F(MainDialogTest, ExitDuringAPrintCancelsJoinsAndClosesThePrinter) {
    api().job = [](int n, VqpPrintCallback cb, uint16_t jobId) {
        fakeCallback(cb, n, VQP_PRINTERSTATUS_SEND_COMPLETE, jobId);
        while (!FakeApi::get().canceled) std::this_thread::yield();
        fakeCallback(cb, n, VQP_PRINTERSTATUS_JOB_CANCEL, jobId);
        fakeCallback(cb, n, VQP_PRINTERSTATUS_READY, 0);
    };
    open();
    addImages(3);
    dialog->GetDlgItem(ids::kPrintSizeCombo)->SetCurSel(3);
    dialog->RunTestPrint(false);
    // Waits until the first image has been sent, so that there is a job to cancel.
    qel::pumpUntil([&] { return api().count("send") == 1; }, INFINITE, 2);
    // The click returns only after the whole shutdown, so thread, printer and the single cancel
    // call can be checked at once.
    ASSERT_TRUE(dialog->clickButton(IDOK));
    EXPECT_EQ(dialog->thread(), nullptr);
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(api().count("cancel"), 1);
}

// No file is returned for two different reasons: 0409 is passed over although its file exists, and
// 0804 has none in the folder.
TEST(CurvewrightStart, TheUsersLanguageChoosesAStringFileExceptForEnglish) {
    qel::test::TempStationRoot root;
    const auto folder = root.path();
    for (const char* name : {"Curvewright.0409.strings", "Curvewright.0411.strings"})
        std::ofstream(folder / name) << "20000 \"x\"\n";
    EXPECT_EQ(ResourceModuleFor("0409", folder), std::nullopt) << "English looks for no file";
    EXPECT_EQ(ResourceModuleFor("0411", folder), folder / "Curvewright.0411.strings");
    EXPECT_EQ(ResourceModuleFor("0804", folder), std::nullopt);
}

class StartTest : public CurvewrightTest {};

// The first start is played by a dialog and a mutex made in this process. The second start sees
// the named mutex, has the first dialog brought up, and returns 0 without loading the printer API.
TEST_F(StartTest, ASecondStartBringsTheFirstsDialogToTheFront) {
    addPrinter(0, 6);
    CCurvePrinterApi link;
    ASSERT_TRUE(link.Init());
    CPrinterSelectDlg first(link);
    ASSERT_TRUE(first.Create());
    // Minimized, so that the test also proves the window is restored and not just raised.
    first.ShowWindow(SW_MINIMIZE);
    // Taken after ShowWindow(), so that only raises caused by the second start count.
    const int raises = first.raiseCount();
    HANDLE held = CreateMutex(nullptr, TRUE, kMutexName);
    ASSERT_NE(held, nullptr);
    {
        CCurveCreatorApp second(CURVEWRIGHT_STRINGS);
        EXPECT_EQ(second.Run(), 0);
        EXPECT_TRUE(second.secondStart());
        EXPECT_FALSE(second.api().loaded()) << "the second start goes no further";
    }
    // The request arrives through the message queue, so it has to be pumped before the first
    // dialog can react; the wait is limited to five seconds.
    qel::pumpUntil([&] { return first.raiseCount() > raises; }, 5000, 2);
    EXPECT_GT(first.raiseCount(), raises);
    EXPECT_FALSE(first.IsIconic());
    // Released and closed so that a later start in this process does not find the name still
    // taken.
    ReleaseMutex(held);
    CloseHandle(held);
    first.DestroyWindow();
}

}  // namespace
}  // namespace curvewright::test
