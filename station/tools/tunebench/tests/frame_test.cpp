// The frame's printer search, its commands, the picture regions and the fade-in, over emulated
// printers with the dialogs answered by the test.
#include "tunebench/frame.h"

#include <deque>

#include "tunebench_fixture.h"

namespace tunebench::test {
namespace {

// The real frame with its three questions to the user answered from queues, so no dialog opens.
// The using lines make the handlers callable from the tests.
class ScriptedFrame : public CTunebenchFrame {
  public:
    std::deque<int> paperAnswers;
    std::deque<INT_PTR> results;
    std::vector<int> ran;
    std::optional<std::filesystem::path> report;
    using CTunebenchFrame::OnCommand;
    using CTunebenchFrame::OnTimer;

  protected:
    int AskPaperSize(int) override {
        // An empty queue acts like a closed paper question, and VariantFor then picks the second
        // paper. A test that sets no answer for kind 11 therefore runs with variant 18.
        if (paperAnswers.empty()) return 2;  // closed
        const int a = paperAnswers.front();
        paperAnswers.pop_front();
        return a;
    }
    INT_PTR RunDialog(int command) override {
        ran.push_back(command);
        // Recorded even when no result is queued; the default 1 leaves the connection as it is.
        if (results.empty()) return 1;
        const INT_PTR r = results.front();
        results.pop_front();
        return r;
    }
    std::optional<std::filesystem::path> AskDiagnosisFile() override { return report; }
};

class TunebenchFrameTest : public TunebenchTest {
  protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown, so the frame's window lives
        // entirely within the fixture's setup.
        TunebenchTest::SetUp();
        ASSERT_TRUE(frame.Create());
        frame.ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        frame.DestroyWindow();
        TunebenchTest::TearDown();
    }
    // A point inside region n, in the view's coordinates.
    static std::pair<int, int> inside(int n) {
        // One step in from the corner, so the point does not lie on the region's edge.
        const auto& r = ViewRegions()[size_t(n)].rect;
        return {r.left + 1, r.top + 1};
    }
    ScriptedFrame frame;
};

TEST_F(TunebenchFrameTest, WithoutPrinterCommandsAreOffAndClicksDoNothing) {
    frame.Poll();
    EXPECT_EQ(frame.GetPaneText(0), "Please power on a printer");
    EXPECT_EQ(frame.state(), CTunebenchFrame::ViewState::Searching);
    EXPECT_TRUE(frame.polling());
    for (int command : {kCmdDensity, kCmdTrimming, kCmdPosition, kCmdPrintMode, kCmdMcData})
        EXPECT_FALSE(frame.userMenuCommand(command)) << command;
    // The unit test is the exception: it may be opened with no printer connected.
    EXPECT_TRUE(frame.userMenuCommand(kCmdSingleTest));
    const auto [x, y] = inside(0);
    frame.userLButtonDown(x, y);
    frame.userMouseMove(x, y);
    // A click posts its command, so the queue has to be emptied before the list is checked.
    // Otherwise a command posted by mistake would go unnoticed.
    qel::pumpMessages();
    EXPECT_EQ(frame.ran, (std::vector<int>{kCmdSingleTest}));
    EXPECT_EQ(frame.hoverRegion(), -1);
    EXPECT_EQ(frame.cursor(), qel::ui::Cursor::Arrow);
}

TEST_F(TunebenchFrameTest, TwoWidthPrinterAsksThePaperAndShowsTheLVariant) {
    add(11, 1);
    frame.paperAnswers = {2};
    frame.Poll();
    EXPECT_EQ(frame.state(), CTunebenchFrame::ViewState::Connected);
    EXPECT_FALSE(frame.polling());
    EXPECT_EQ(frame.variant(), 18);
    EXPECT_EQ(frame.printerId(), 1);
    EXPECT_EQ(frame.GetPaneText(0), "Ready[QEL-DuneL(1)]");
    EXPECT_EQ(TheApp().connected, 1);
    EXPECT_EQ(frame.serial(), printer(0).config().serial);
    EXPECT_NE(TheApp().firmware.find("1.000"), std::string::npos) << TheApp().firmware;
    ASSERT_TRUE(TheApp().errorWindow);  // created hidden, watching the printer
    EXPECT_EQ(TheApp().errorWindow->printerId(), 1);
    EXPECT_FALSE(TheApp().errorWindow->IsWindowVisible());
    EXPECT_TRUE(frame.userMenuCommand(kCmdDensity));
    EXPECT_EQ(frame.ran, (std::vector<int>{kCmdDensity}));
}

TEST_F(TunebenchFrameTest, PrinterOfAKindNotServedIsRefusedUntilTheNextStart) {
    // Kind 5 is not in the served list. The frame stops searching, unlike in the case without a
    // printer, though the status text is the same.
    add(5);
    frame.Poll();
    EXPECT_EQ(frame.state(), CTunebenchFrame::ViewState::Refused);
    EXPECT_FALSE(frame.polling());
    EXPECT_EQ(frame.GetPaneText(0), "Please power on a printer");
    EXPECT_EQ(TheApp().connected, 0);
}

TEST_F(TunebenchFrameTest, ResultFiveSearchesAgainAndAsksThePaperAgain) {
    add(11, 1);
    // One answer for each of the two searches: the first gives variant 11, the second 18.
    frame.paperAnswers = {1, 2};
    frame.Poll();
    EXPECT_EQ(frame.variant(), 11);
    frame.results = {5};
    ASSERT_TRUE(frame.userMenuCommand(kCmdPrintMode));
    EXPECT_TRUE(frame.polling());
    // The result only restarts the search. The old connection is given up by the next Poll, which
    // is called by hand here.
    EXPECT_EQ(TheApp().connected, 1);  // until the next tick
    frame.Poll();
    EXPECT_EQ(frame.paperQuestions(), 2);
    EXPECT_EQ(frame.variant(), 18);
    EXPECT_FALSE(frame.polling());
}

TEST_F(TunebenchFrameTest, MaintenanceDialogOtherThanFinishDropsTheConnection) {
    add(6);
    frame.Poll();
    // The first run ends with 1 and keeps the connection, the second with 2 and drops it at once,
    // without waiting for a poll.
    frame.results = {1, 2};
    ASSERT_TRUE(frame.userMenuCommand(kCmdMcData));
    EXPECT_EQ(TheApp().connected, 1);
    EXPECT_FALSE(frame.polling());
    ASSERT_TRUE(frame.userMenuCommand(kCmdMcData));
    EXPECT_EQ(TheApp().connected, 0);
    EXPECT_TRUE(frame.polling());
    // With the connection gone the command is disabled again until a printer is found.
    EXPECT_FALSE(frame.userMenuCommand(kCmdMcData));
}

TEST_F(TunebenchFrameTest, RegionsPostTheirCommandsAndTheStatusRegionShowsTemperatures) {
    add(11, 1);
    frame.Poll();
    auto [x, y] = inside(1);
    frame.userMouseMove(x, y);
    EXPECT_EQ(frame.hoverRegion(), 1);
    EXPECT_EQ(frame.cursor(), qel::ui::Cursor::Hand);
    frame.userLButtonDown(x, y);
    std::tie(x, y) = inside(3);
    frame.userMouseMove(x, y);
    EXPECT_EQ(frame.cursor(), qel::ui::Cursor::Arrow);  // the unit test keeps the normal cursor
    frame.userLButtonDown(x, y);
    // Both clicks are still waiting in the queue at this point; pumping runs them in the order
    // they were made.
    qel::pumpMessages();
    EXPECT_EQ(frame.ran, (std::vector<int>{kCmdPosition, kCmdSingleTest}));
    std::tie(x, y) = inside(4);
    frame.userLButtonDown(x, y);
    // This region posts no command: the text is there as soon as the click returns, with no
    // pumping.
    const std::string status = frame.GetPaneText(0);
    EXPECT_EQ(status.rfind("Print Count=0 Head temp=", 0), 0u) << status;
    EXPECT_NE(status.find(" Room temp="), std::string::npos) << status;
}

TEST_F(TunebenchFrameTest, ErrorSwitchAndFadeIn) {
    add(11, 1);
    frame.Poll();
    // The check marks are brought up to date here, before one is read.
    frame.updateMenus();
    EXPECT_TRUE(frame.menuItem(kCmdError)->checked);
    ASSERT_TRUE(frame.userMenuCommand(kCmdError));
    EXPECT_EQ(TheApp().errorDisplay, 0);
    EXPECT_FALSE(TheApp().errorWindow);
    // Switching on again builds a new window for the printer already connected, with no new
    // search.
    ASSERT_TRUE(frame.userMenuCommand(kCmdError));
    ASSERT_TRUE(TheApp().errorWindow);
    EXPECT_EQ(TheApp().errorWindow->printerId(), 1);
    TheApp().errorWindow->check();  // nothing to report: stays hidden
    EXPECT_FALSE(TheApp().errorWindow->IsWindowVisible());
    // "Hide" switches the display off; the frame frees the window later.
    TheApp().errorWindow->ShowWindow(SW_SHOW);
    ASSERT_TRUE(TheApp().errorWindow->clickButton(IDOK));
    EXPECT_EQ(TheApp().errorDisplay, 0);
    EXPECT_FALSE(TheApp().errorWindow);

    // Escape and Enter leave the frame as it is; Ctrl+P has nothing to print on headless.
    EXPECT_TRUE(frame.pressKey(VK_ESCAPE));
    EXPECT_TRUE(frame.pressKey('P', true));
    EXPECT_TRUE(frame.exists());

    EXPECT_EQ(frame.opacity(), 0);
    int ticks = 0;
    // The timer is driven by hand, and the limit of 20 keeps a fade that never finishes from
    // hanging the test.
    while (frame.opacity() < 255 && ticks < 20) {
        frame.OnTimer(CTunebenchFrame::kFadeTimer);
        ++ticks;
    }
    // With equal steps this means 20 or 21 per tick: twelve steps of 21 reach 252, still short of
    // 255, and the thirteenth has to be cut off at 255.
    EXPECT_EQ(ticks, 13);
    EXPECT_EQ(frame.GetWindowRect().width(), 606);
    // The greatest height is the current one, so the user cannot make the window taller.
    EXPECT_EQ(frame.maxTrackHeight(), frame.GetWindowRect().height());
}

}  // namespace
}  // namespace tunebench::test
