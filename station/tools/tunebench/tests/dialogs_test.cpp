// The service dialogs against emulated printers: test prints, adjustments, maintenance data and
// the unit test.
#include "tunebench/dialogs.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "qel/base/ini.h"
#include "qel/messages/messages.h"
#include "tunebench_fixture.h"

namespace tunebench::test {
namespace {

class TunebenchDialogsTest : public TunebenchTest {
  protected:
    // The default test image of the variant, of this size and depth.
    void testImage(PrinterVariant variant, int width, int height, int bits = 24) {
        // Uses the default name that TestImageFile builds. The name depends on the image number,
        // so a second call for the same variant replaces the first image.
        writeFile(
            programFolder() / ("tstprintD" + std::to_string(TestImageNumber(variant)) + ".bmp"),
            bitmapBytes(width, height, bits));
    }
    // Pumps until the dialog's print has been waited for, or two real minutes passed. The bound
    // is real time: the link library prepares the print image in real time, which the fast
    // station clock of the emulated printers turns into many station seconds on a loaded
    // machine.
    static bool waitForPrint(CTestPrintDialog& d) {
        // The whole wait runs inside the handler of one message, so when control is back here with
        // a count above 0 the dialog has already cleaned up. A new send does not clear the count,
        // so this helper suits the first print of a dialog.
        const auto done = [&] { return d.pollsOfLastWait() > 0; };
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Waits in short rounds and looks at the real clock after each one that ended without a
        // print.
        while (!qel::pumpUntil(done, 1000, 20))
            if (std::chrono::steady_clock::now() >= until) return false;
        return true;
    }
    // Reads the emulator's own store and not the dialog's field, so sign and leading zeros are
    // part of the value.
    std::string item(const char* key) { return printer(0).itemValue(key); }
};

TEST_F(TunebenchDialogsTest, PrintModeSendsParametersCopiesAndImageAndWaitsForTheEnd) {
    add(11, 1);
    const int id = connectFirst();
    testImage(18, 1536, 1074);
    // The dialog works by the variant it is given, not by the printer's kind: 18 is the second
    // paper of kind 11 and prints tstprintD1.bmp.
    CDataTransfer d(18, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetWindowText(), "Print mode");
    EXPECT_EQ(d.GetDlgItemText(CDataTransfer::kStatus), "Please select a print mode");
    EXPECT_EQ(d.GetDlgItemText(CDataTransfer::kHighSpeed), "Print");
    // Variant 18 is not among those with two print modes, so one button remains and it is called
    // just Print.
    EXPECT_FALSE(d.GetDlgItem(CDataTransfer::kHighQuality)->IsWindowVisible());
    EXPECT_EQ(d.animationResource(), 162);
    EXPECT_TRUE(d.animation().isOpen());
    // Typed into the edit field and not set on the spin control: the click has to pick it up from
    // there, as the copies of the print show further down.
    d.SetDlgItemText(1008, "2");
    ASSERT_TRUE(d.clickButton(CDataTransfer::kHighSpeed));
    // The click returns after handing over the image. The completion message has not been pumped
    // yet, so the state during the transfer can be checked here.
    EXPECT_EQ(d.GetDlgItemText(CDataTransfer::kStatus), "Printing...");
    EXPECT_FALSE(d.GetDlgItem(IDOK)->IsWindowEnabled());
    EXPECT_TRUE(d.animation().isPlaying());
    ASSERT_TRUE(waitForPrint(d));
    EXPECT_EQ(d.GetDlgItemText(CDataTransfer::kStatus), "Please select a print mode");
    EXPECT_TRUE(d.GetDlgItem(IDOK)->IsWindowEnabled());
    EXPECT_FALSE(d.animation().isPlaying());
    // The buffer is released only after the wait, since the library reads from it during the
    // transfer.
    EXPECT_TRUE(d.image().rgb.empty());
    EXPECT_LT(d.pollsOfLastWait(), 30);  // ended by the printer's idle and ready state
    const auto prints = printer(0).prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].width, 1536);
    EXPECT_EQ(prints[0].height, 1074);
    EXPECT_EQ(prints[0].copies, 2);
    EXPECT_GT(frameLogCount(0, "image"), 0);
    EXPECT_EQ(boxes.shown().size(), 0u);
    ASSERT_TRUE(d.clickButton(IDOK));
    EXPECT_EQ(d.modalResult(), 1);
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, TestPrintRefusalsSendNothing) {
    add(11, 1);
    const int id = connectFirst();
    CDataTransfer d(11, id);
    ASSERT_TRUE(open(d));
    const std::string file = (programFolder() / "tstprintD2.bmp").string();
    // Both numbers occur in accepted images, 1536 x 1074 and 1832 x 1228, but not together. The
    // bitmap loads and is then refused for its size.
    testImage(11, 1536, 1228);
    d.clickButton(CDataTransfer::kHighSpeed);
    // Has an accepted size but 8 bits per pixel, so it already fails while loading, with status 9.
    testImage(11, 1536, 1074, 8);
    d.clickButton(CDataTransfer::kHighSpeed);
    testImage(11, 1536, 1074);
    // Set only now, with a good image in place, so that the refusal comes from the printer and not
    // from the file checks.
    fault(0, "buffer-full");
    d.clickButton(CDataTransfer::kHighSpeed);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"Invalid image data size. File name=" + file,
                                        "Invails bitmap file. File name=" + file + " Status=9",
                                        "Invalid answer from printer. Status=0"}));
    // The third refusal happened after the controls had been disabled, so this shows that the
    // failure path switches them on again.
    EXPECT_TRUE(d.GetDlgItem(IDOK)->IsWindowEnabled());
    // A flag left set here would keep the dialog from closing.
    EXPECT_FALSE(d.transferPending());
    EXPECT_EQ(frameLogCount(0, "image"), 0) << "no image data may reach the printer";
    EXPECT_TRUE(printer(0).prints().empty());
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, BrioOffersBothModesAndADialogWithoutPrinterEndsWithFive) {
    add(2);
    const int id = connectFirst();
    CDataTransfer d(2, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetDlgItemText(CDataTransfer::kHighSpeed), "High Speed");
    EXPECT_TRUE(d.GetDlgItem(CDataTransfer::kHighQuality)->IsWindowVisible());
    EXPECT_EQ(d.animationResource(), 149);
    d.DestroyWindow();
    CDataTransfer gone(2, 7);  // no printer with that ID
    // Creating the dialog succeeds even so. The missing printer shows in the result 5, which the
    // frame takes as the order to search again.
    ASSERT_TRUE(gone.Create());
    EXPECT_EQ(gone.modalResult(), 5);
    EXPECT_FALSE(gone.animation().isOpen());
    gone.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, HeadVoltageStepsSetRuleAndFormulas) {
    add(10);
    const int id = connectFirst();
    CHeadVoltage d(10, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetDlgItemText(CHeadVoltage::kValue), "128");  // the printer's HDVLT0128
    EXPECT_TRUE(d.GetDlgItem(CHeadVoltage::kR2)->IsWindowVisible());
    d.SetDlgItemText(CHeadVoltage::kValue, "1022");
    // One step reaches 1023 and the other two must change nothing: the value stops at its upper
    // limit.
    for (int i = 0; i < 3; ++i) d.clickButton(CHeadVoltage::kUp);
    EXPECT_EQ(d.GetDlgItemText(CHeadVoltage::kValue), "1023");
    EXPECT_TRUE(d.unsaved());

    auto resistances = [&](const char* r1, const char* r2) {
        d.SetDlgItemText(CHeadVoltage::kR1, r1);
        d.SetDlgItemText(CHeadVoltage::kR2, r2);
        // Sends the change notice by hand after both fields are filled, so the rule is evaluated
        // with the new pair.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CHeadVoltage::kR2, qel::ui::EN_CHANGE));
        return d.GetDlgItem(CHeadVoltage::kSet)->IsWindowEnabled();
    };
    // The first value has to be above 4000: 4000 leaves the button off, 4001 switches it on.
    EXPECT_FALSE(resistances("4000", "5000"));
    EXPECT_TRUE(resistances("4001", "5000"));
    EXPECT_TRUE(resistances("100", "100"));  // a change only enables it

    // Same inputs except for the last, which is the printer's !HDVC item. With 0 the result is
    // 565, the number the Set button must produce below from the same fields.
    EXPECT_EQ(d.ComputeVoltage(4100, 5000, 512, 0), 565);
    EXPECT_EQ(d.ComputeVoltage(4100, 5000, 512, 300), 106);
    d.SetDlgItemText(CHeadVoltage::kValue, "512");
    resistances("4100", "5000");
    ASSERT_TRUE(d.clickButton(CHeadVoltage::kSet));  // the printer has no !HDVC: counts as 0
    EXPECT_EQ(d.GetDlgItemText(CHeadVoltage::kValue), "565");
    EXPECT_TRUE(d.unsaved());  // written only by the next Print
    d.DestroyWindow();

    // Never opened, only used to calculate, so it does not matter that the connected printer is of
    // kind 10.
    CHeadVoltage corvo(6, id);
    EXPECT_EQ(corvo.ComputeVoltage(5000, 0, 0, 0), 835);
    WritePrivateProfileStringA("DefaultData", "V1sen", "300", TheApp().settingsPath.c_str());
    // The same object gives another result after the settings change, so V1sen has to be read at
    // each calculation. The 835 above belongs to its default of 326.
    EXPECT_NE(corvo.ComputeVoltage(5000, 0, 0, 0), 835);
}

TEST_F(TunebenchDialogsTest, PrintWritesTheItemsBeforeItPrints) {
    add(11, 1);
    const int id = connectFirst();
    testImage(11, 1832, 1228);
    CPrintPosition d(11, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetDlgItemText(CPrintPosition::kPa1qj), "10");
    EXPECT_EQ(d.GetDlgItemText(CPrintPosition::kCentr), "5");
    // Ten steps down from 5 pass zero and end at -5, which the item stores as a sign and two
    // digits. One step up turns 10 into +011, with three digits.
    for (int i = 0; i < 10; ++i) d.clickButton(CPrintPosition::kCeDown);
    d.clickButton(CPrintPosition::kPaUp);
    ASSERT_TRUE(d.clickButton(CPrintPosition::kPrint));
    // Checked before any waiting: the items must be in the printer when the click returns, while
    // the print itself is still to come.
    EXPECT_FALSE(d.unsaved());
    EXPECT_EQ(item("CENTR"), "-05");
    EXPECT_EQ(item("PA1QJ"), "+011");
    ASSERT_TRUE(waitForPrint(d));
    EXPECT_EQ(printer(0).prints().size(), 1u);
    ASSERT_TRUE(d.clickButton(IDOK));  // saved: no question
    EXPECT_EQ(d.modalResult(), IDOK);
    EXPECT_TRUE(boxes.shown().empty());
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, TrimmingRefusesAValueItsDigitsCannotHoldAndAsksBeforeLeaving) {
    add(11, 1);
    const int id = connectFirst();
    CSlugLength d(11, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetDlgItemText(CSlugLength::kValue), "50");
    d.SetDlgItemText(CSlugLength::kValue, "-3");  // PASNS carries no sign
    d.clickButton(CSlugLength::kPrint);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text,
              "The value -3 does not fit the 4 digits of item PASNS.\nNothing was written.");
    // The refusal comes before the write, so the printer keeps its old value.
    EXPECT_EQ(item("PASNS"), "0050");
    // Makes an unsaved change, without which leaving would ask nothing.
    d.clickButton(CSlugLength::kUp);
    // Answers are queued before the click, because the question is asked and answered while the
    // click is being handled.
    boxes.push(IDCANCEL);
    d.clickButton(IDOK);
    EXPECT_TRUE(d.IsWindowVisible());  // Cancel keeps it open
    boxes.push(IDOK);
    d.clickButton(IDOK);
    // Three messages in all: the refused value, the question answered with Cancel and the one
    // answered with OK.
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[2].text, "Changed data has not been saved.\nAre you sure to quit?");
    EXPECT_EQ(d.modalResult(), IDOK);
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, MaintenanceItemsSerialAndReset) {
    add(11, 1);
    const int id = connectFirst();
    CReadMCData d(11, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.GetDlgItemText(CReadMCData::kSerial), printer(0).config().serial);
    EXPECT_TRUE(d.GetDlgItem(CReadMCData::kHq)->IsWindowVisible());
    auto key = [&](const char* text) {
        d.SetDlgItemText(CReadMCData::kKey, text);
        // The handler is called directly, in place of the notice that typing would cause.
        d.OnKeyChanged();
    };
    // A key has five characters. With four the item cannot be set; the fifth enables the button
    // and fetches the current value without its leading zero.
    key("HDVL");
    EXPECT_FALSE(d.GetDlgItem(CReadMCData::kSetMc)->IsWindowEnabled());
    key("HDVLT");
    EXPECT_TRUE(d.GetDlgItem(CReadMCData::kSetMc)->IsWindowEnabled());
    EXPECT_EQ(d.GetDlgItemText(CReadMCData::kValue), "128");
    d.SetDlgItemText(CReadMCData::kValue, "12345");
    d.clickButton(CReadMCData::kSetMc);
    EXPECT_EQ(item("HDVLT"), "0128");  // refused: four digits
    // Shorter input is filled up to the item's four digits, so 200 is stored as 0200.
    d.SetDlgItemText(CReadMCData::kValue, "200");
    d.clickButton(CReadMCData::kSetMc);
    EXPECT_EQ(item("HDVLT"), "0200");

    // Eight digits are refused and nine accepted.
    d.SetDlgItemText(CReadMCData::kSerial, "12345678");
    d.clickButton(CReadMCData::kSetSerial);
    EXPECT_EQ(boxTexts().back(), "Bad serial no!!");
    d.SetDlgItemText(CReadMCData::kSerial, "123456789");
    d.clickButton(CReadMCData::kSetSerial);
    // The nine digits are split over two counters: the first four, 1234, go to !CNT3 and the last
    // five, 56789, to !CNT2. !CNT5 and !CNT4 become zero.
    EXPECT_EQ(item("!CNT3"), "+0001234");
    EXPECT_EQ(item("!CNT5"), "+0000000");
    EXPECT_EQ(item("!CNT2"), "+0056789");
    EXPECT_EQ(item("!CNT4"), "+0000000");
    EXPECT_TRUE(d.resetFlag());

    d.clickButton(CReadMCData::kHq);
    EXPECT_EQ(item("!CNT9"), "+0000001");
    key("@RESE");
    d.clickButton(CReadMCData::kSetMc);
    // The five characters of the key field must reach the printer as a single @RESET.
    EXPECT_EQ(frameLogCount(0, "item @RESET"), 1);
    d.clickButton(IDOK);
    // Leaving with OK gives 2 after these changes, while the dialog in the next test, which only
    // saves, gives 1. The frame drops the connection on 2.
    EXPECT_EQ(d.modalResult(), 2);
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, MaintenanceFileSavedAndLoadedBack) {
    add(11, 1);
    const int id = connectFirst();
    const auto saved = root() / "mc.dat";
    {
        CReadMCData d(11, id);
        ASSERT_TRUE(open(d));
        files.push(saved.string());
        d.clickButton(CReadMCData::kSave);
        d.clickButton(IDOK);
        EXPECT_EQ(d.modalResult(), 1);
        d.DestroyWindow();
    }
    std::ifstream in(saved, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The two digits after MC count the key and value that follow: PASNS0050 has 9 characters,
    // CENTR+05 has 8. Searching backwards from position 0 makes this a test of the beginning only.
    EXPECT_EQ(all.rfind("MC09PASNS0050\r\nMC08CENTR+05\r\nMC09HDVLT0128\r\nMC09PA1QJ+010\r\n", 0),
              0u)
        << all;
    // One line per item, so 14 items are saved for this variant.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 14);
    EXPECT_EQ(files.shown()[0].title, "Save MC data file name");
    EXPECT_TRUE(files.shown()[0].promptOverwrite);

    // The saved file loads back whole: every item written, no message.
    ASSERT_EQ(mKRV_WriteMCdata(id, "PASNS0099"), GOOD);
    {
        CReadMCData d(11, id);
        ASSERT_TRUE(open(d));
        files.push(saved.string());
        d.clickButton(CReadMCData::kLoad);
        // Loading closes the dialog by itself, with no click on OK.
        EXPECT_EQ(d.modalResult(), 2);
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_EQ(item("PASNS"), "0050");
        d.DestroyWindow();
    }

    const auto load = root() / "load.dat";
    // The % in front of the first record is tolerated. The empty line ends the load with a
    // message, although a valid record follows it.
    std::ofstream(load, std::ios::binary)
        << "%MC09PASNS0077\r\nMC08CENTR-07\r\n\r\nMC09HDVLT0300\r\n";
    CReadMCData d(11, id);
    ASSERT_TRUE(open(d));
    files.push(load.string());
    d.clickButton(CReadMCData::kLoad);
    EXPECT_EQ(item("PASNS"), "0077");
    EXPECT_EQ(item("CENTR"), "-07");
    // Loading is not all or nothing: the two items before the empty line stay written, the one
    // after it keeps its value. The dialog still ends with 2, since the printer was changed.
    EXPECT_EQ(item("HDVLT"), "0128");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"This file is not MC data."}));
    EXPECT_EQ(d.modalResult(), 2);
    d.DestroyWindow();
}

TEST_F(TunebenchDialogsTest, UnitTestShowsSensorsAndStopsAStuckFeed) {
    add(2);
    const int id = connectFirst();
    // Gives the sensor reading and the threshold the same value, to check the edge of the
    // comparison. Variant 2 is one of those that take the threshold from RBNAD.
    ASSERT_EQ(mKRV_WriteMCdata(id, "RBNAD0128"), GOOD);  // the ribbon marks read 128
    CSingleTest d(2, id);
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d.threshold(), 128);
    EXPECT_EQ(d.GetDlgItemText(1031), "On");  // equal to the threshold
    EXPECT_FALSE(d.GetDlgItem(1029)->IsWindowVisible());
    EXPECT_EQ(d.IsDlgButtonChecked(1045), BST_UNCHECKED);  // the cutter is not home
    EXPECT_EQ(d.IsDlgButtonChecked(1046), BST_CHECKED);
    EXPECT_EQ(d.GetDlgItemText(1048), "3.0");  // the emulator's head, in tenths
    EXPECT_EQ(TenthsText(253), "25.3");
    // Switches the sensor fields from On and Off to the raw reading, so the same field now shows
    // the number.
    d.clickButton(1060);
    EXPECT_EQ(d.GetDlgItemText(1031), "128");
    // The cut-position sensor stays on: the feed stops after its time limit, with a message.
    d.clickButton(1035);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"The paper did not reach the cut position in time."}));
    // The count covers the whole log of this printer and not just the last click.
    EXPECT_EQ(frameLogCount(0, "actuator action PM1PAPOFF"), 2);
    d.clickButton(IDOK);
    EXPECT_EQ(d.modalResult(), 1);
    d.DestroyWindow();
}

}  // namespace
}  // namespace tunebench::test
