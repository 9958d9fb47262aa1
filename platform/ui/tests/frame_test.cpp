// The frame window, spin buttons, the animation control and the file dialogs, headless.
#include <gtest/gtest.h>

#include <fstream>

#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/animation.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/frame_window.h"
#include "qel/ui/spin_button.h"

namespace qel::ui {
namespace {

// Overrides the frame's protected hooks to record what gets through, so a test can compare the
// recorded lists with the input it simulated. The menu holds two commands, 10 and 11, with a
// separator of id 0 between them.
class CountingFrame : public FrameWindow {
  public:
    CountingFrame()
        : FrameWindow(DialogTemplate{1, "Frame", "MS Shell Dlg", 8, 100, 80, 0, {}},
                      {{"&Menu", {{10, "First"}, {0, ""}, {11, "Second"}}}}, {200, 30}, 1) {}
    bool allowSecond = false;
    std::vector<int> ran;
    std::vector<std::pair<int, int>> moves;

  protected:
    // Command 10 is left as it comes, and the tests expect it to run. Only 11 depends on the flag,
    // which is read anew at each update, so a test can flip it between two calls.
    void OnUpdateCommand(MenuItem& item) override {
        if (item.id == 11) item.enabled = allowSecond;
    }
    void OnCommand(int id, UINT) override { ran.push_back(id); }
    void OnMouseMove(int x, int y) override { moves.emplace_back(x, y); }
};

class FrameWindowTest : public qel::test::StationRootTest {};

TEST_F(FrameWindowTest, MenuCommandsRunOnlyWhileTheirUpdateEnablesThem) {
    CountingFrame f;
    ASSERT_TRUE(f.Create());
    EXPECT_TRUE(f.userMenuCommand(10));
    EXPECT_FALSE(f.userMenuCommand(11));
    EXPECT_FALSE(f.userMenuCommand(0));  // a separator is no command
    f.allowSecond = true;
    EXPECT_TRUE(f.userMenuCommand(11));
    // The refused attempt on 11 left no entry; otherwise 11 would stand here twice.
    EXPECT_EQ(f.ran, (std::vector<int>{10, 11}));
    EXPECT_EQ(f.menuAt(9), 0);
    // There is a single menu, so an x of 400 lies beyond its title and the answer is -1, not an
    // index.
    EXPECT_EQ(f.menuAt(400), -1);
    f.EnableWindow(false);
    f.userMouseMove(3, 4);
    EXPECT_TRUE(f.moves.empty());
    f.DestroyWindow();
}

TEST_F(FrameWindowTest, StatusPanesAndProgress) {
    CountingFrame f;
    f.SetPaneText(0, "Ready");
    // The valid panes are 0 to 2, so a write to pane 7 must be dropped without harm.
    f.SetPaneText(7, "ignored");
    EXPECT_EQ(f.GetPaneText(0), "Ready");
    EXPECT_EQ(f.paneCount(), 3);
    ProgressCtrl& p = f.progress();
    p.SetRange(0, 20);
    p.SetStep(1);
    // Twenty steps reach 20; the next would be 21, and its overshoot of one is carried over the
    // wrap, giving 1 and not 0.
    for (int i = 0; i < 21; ++i) p.StepIt();
    EXPECT_EQ(p.GetPos(), 1);  // wraps past the upper end
    // SetPos returns the former position, 1, while the new one is cut from 50 to the upper end,
    // 20.
    EXPECT_EQ(p.SetPos(50), 1);
    EXPECT_EQ(p.GetPos(), 20);
    f.SetLayeredWindowAttributes(300);
    EXPECT_EQ(f.opacity(), 255);
}

TEST_F(FrameWindowTest, SpinButtonStepsWithinItsRangeThroughTheBuddy) {
    DialogTemplate t{2,
                     "Spin",
                     "MS Shell Dlg",
                     8,
                     100,
                     50,
                     0,
                     {{ControlKind::Edit, 1008, "1", 4, 4, 30, 12, 0}}};
    Dialog d(t);
    ASSERT_TRUE(d.Create());
    // The button keeps its value in the text of edit 1008, so the test sets and reads that text on
    // the dialog.
    SpinButton spin(d, 1007, 1008);
    spin.SetRange(1, 99);
    // The step counts as taken even though the value already stands at the lower end and stays 1.
    EXPECT_TRUE(spin.userStep(-1));
    EXPECT_EQ(d.GetDlgItemText(1008), "1");
    d.SetDlgItemText(1008, "98");
    spin.userStep(1);
    spin.userStep(1);
    EXPECT_EQ(d.GetDlgItemText(1008), "99");
    d.SetDlgItemText(1008, "abc");
    // Text that is no number reads as 1, the low end of the range 1 to 99.
    EXPECT_EQ(spin.GetPos(), 1);
    spin.SetRange(7, 0);  // a reversed range counts down on the up arrow
    d.SetDlgItemText(1008, "3");
    spin.userStep(1);
    EXPECT_EQ(d.GetDlgItemText(1008), "2");
    d.GetDlgItem(1008)->EnableWindow(false);
    // A disabled buddy refuses the step, and the false result tells that apart from a step stopped
    // at an end of the range.
    EXPECT_FALSE(spin.userStep(1));
    d.DestroyWindow();
}

TEST_F(FrameWindowTest, AnimationPlaysTheStripsFramesOnItsTimer) {
    // A 4 x 1 strip of four frames, 24 bits.
    const auto file = root() / "strip.bmp";
    {
        // The inner block closes the stream, so the whole file is on disk before Open reads it.
        std::ofstream out(file, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("BM", 2);
        // The headers take 14 + 40 = 54 bytes. One row of four pixels takes 4 x 3 = 12 bytes, a
        // multiple of four, so it needs no padding.
        u32(54 + 12);
        u32(0);
        u32(54);
        u32(40);
        u32(4);
        u32(1);
        u16(1);
        u16(24);
        for (int i = 0; i < 6; ++i) u32(0);
        out.write(std::string(12, '\x7f').data(), 12);
    }
    Dialog d(DialogTemplate{3, "Anim", "MS Shell Dlg", 8, 60, 40, 0, {}});
    ASSERT_TRUE(d.Create());
    AnimateCtrl a(d, 9);
    EXPECT_FALSE(a.Open(root() / "missing.bmp", 4));
    ASSERT_TRUE(a.Open(file, 4));
    ASSERT_TRUE(a.Play(0, -1, 1));
    // The last frame is given as -1, the end of the strip. Three ticks go 0, 1, 2, 3, and a fourth
    // one finds the single run finished.
    for (int i = 0; i < 3; ++i) a.onTimer(9);
    EXPECT_EQ(a.frame(), 3);
    a.onTimer(9);  // one run only
    EXPECT_FALSE(a.isPlaying());
    ASSERT_TRUE(a.Play(1, 2, -1));
    // An endless run over frames 1 and 2 goes 1, 2, 1, 2 in three ticks.
    for (int i = 0; i < 3; ++i) a.onTimer(9);
    EXPECT_EQ(a.frame(), 2);
    EXPECT_TRUE(a.isPlaying());
    EXPECT_FALSE(a.onTimer(8));
    a.Seek(0);
    EXPECT_FALSE(a.isPlaying());
    a.Close();
    EXPECT_FALSE(a.isOpen());
    d.DestroyWindow();
}

TEST(FileDialog, FilterPairsAndAnswers) {
    const auto pairs = parseFileFilter("txt file(*.txt)|*.txt|All Files (*.*)|*.*||");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].first, "All Files (*.*)");
    EXPECT_EQ(pairs[0].second, "*.txt");
    EXPECT_TRUE(parseFileFilter("broken|").empty());
    FileDialogAnswers answers;
    answers.push("/tmp/a.dat");
    EXPECT_EQ(GetSaveFileName(nullptr, "Save", "x|*.x||", true), "/tmp/a.dat");
    // The one queued answer was used by the save dialog, so this call gets none and returns
    // nullopt, yet it is still listed in shown().
    EXPECT_EQ(GetOpenFileName(nullptr, "Load", "x|*.x||"), std::nullopt);
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_TRUE(answers.shown()[0].save);
    EXPECT_TRUE(answers.shown()[0].promptOverwrite);
    EXPECT_FALSE(answers.shown()[1].answered);
}

}  // namespace
}  // namespace qel::ui
