// The toolkit-free dialog model, headless (no toolkit host installed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/folder_browser.h"
#include "qel/ui/host.h"
#include "qel/ui/message_box.h"
#include "qel/ui/tray.h"
#include "test_dialog.h"

namespace qel::ui {
namespace {

using test::LogCapture;

using test::testTemplate;

TEST(DialogUnits, OneRule) {
    // The first number divided by 52 gives the width: 364 / 52 = 7, 338 / 52 = 6.5 and 312 / 52 =
    // 6.
    EXPECT_EQ(baseUnitsFromFontMetrics(364, 14), (DialogBaseUnits{7, 14}));
    EXPECT_EQ(baseUnitsFromFontMetrics(338, 13), (DialogBaseUnits{7, 13}));  // 6.5 rounds up
    EXPECT_EQ(baseUnitsFromFontMetrics(312, 13), (DialogBaseUnits{6, 13}));
    struct Case {
        int x, y, cx, cy;
        DialogBaseUnits base;
        Rect expected;
    };
    // Horizontal units count quarters of the base width, vertical ones eighths of the base height.
    // In the second case the right edge is 447 * 7 / 4 = 782.25, so 782, and the bottom edge is 23
    // * 14 / 8 = 40.25, so 40. Converting the size 87 by itself would give 152 and, by chance, the
    // same edge.
    const Case cases[] = {
        {0, 0, 4, 8, {7, 14}, {0, 0, 7, 14}},
        {360, 4, 87, 19, {7, 14}, {630, 7, 782, 40}},  // edges convert, so 360+87 -> 782
        {2, 1, 1, 1, {6, 13}, {3, 2, 5, 3}},           // halves round away from zero
        {-2, -1, 2, 1, {6, 13}, {-3, -2, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialogUnitsToPixels(c.x, c.y, c.cx, c.cy, c.base), c.expected)
            << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
    // Both results fit points * 96 / 72: 9 gives 12, and 8 gives 10.67, rounded to 11.
    EXPECT_EQ(pointsToPixels(9), 12);
    EXPECT_EQ(pointsToPixels(8), 11);
}

class DialogTest : public qel::test::StationRootTest {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a toolkit
    // host installed.
    void SetUp() override { ASSERT_EQ(currentHost(), nullptr) << "these tests run headless"; }
};

TEST_F(DialogTest, TemplateGivesControlsById) {
    Dialog d(testTemplate());
    EXPECT_EQ(d.GetDlgItem(test::kStartStop), nullptr);  // nothing before the window exists
    ASSERT_TRUE(d.Create());
    EXPECT_NE(d.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(d.IsWindowVisible());  // the template is not dlg::Visible
    // The expected sizes are computed from the template's font and not written as pixels, so the
    // test holds for whatever units that font yields.
    const DialogBaseUnits base = headlessBaseUnits(Font{"Arial", 12});
    EXPECT_EQ(d.baseUnits(), base);
    EXPECT_EQ(d.GetClientRect(),
              (Rect{0, 0, dialogUnitsToPixelsX(300, base), dialogUnitsToPixelsY(200, base)}));
    struct Case {
        int id;
        ControlKind kind;
        const char* text;
        bool enabled, visible;
    };
    const Case cases[] = {
        {test::kStartStop, ControlKind::PushButton, "Pause", true, true},
        {test::kHiddenExit, ControlKind::PushButton, "Exit", false, false},
        {test::kMessageArea, ControlKind::Static, "", true, false},
        {test::kLogoPlace, ControlKind::Frame, "", true, false},
        {test::kJobs, ControlKind::ListView, "", true, true},
        {test::kName, ControlKind::Edit, "station 1", true, true},
        {test::kSize, ControlKind::ComboBox, "", true, true},
        {test::kAuto, ControlKind::CheckBox, "Automatic", true, true},
    };
    for (const auto& c : cases) {
        Control* ctl = d.GetDlgItem(c.id);
        ASSERT_NE(ctl, nullptr) << c.id;
        EXPECT_EQ(ctl->kind(), c.kind) << c.id;
        EXPECT_EQ(ctl->GetWindowText(), c.text) << c.id;
        EXPECT_EQ(ctl->IsWindowEnabled(), c.enabled) << c.id;
        // The dialog is still hidden at this point, yet some controls report true: a control
        // answers for its own flag and not for the window around it.
        EXPECT_EQ(ctl->IsWindowVisible(), c.visible) << c.id;
    }
    EXPECT_EQ(d.GetDlgItem(1011), nullptr);  // an id the template lacks: callers test for null
    EXPECT_EQ(d.GetDlgItem(-1), nullptr);    // unnamed labels are not addressable
    // The id exists but belongs to an edit, so asking for it as a list gives null.
    EXPECT_EQ(d.GetListCtrl(test::kName), nullptr);
    EXPECT_EQ(d.GetDlgItem(test::kStartStop)->GetRect(), dialogUnitsToPixels(230, 4, 64, 16, base));
    d.SetDlgItemText(1011, "tolerated");
    EXPECT_EQ(d.GetDlgItemText(1011), "");

    Control* combo = d.GetDlgItem(test::kSize);
    combo->AddString("L");
    combo->AddString("2L");
    EXPECT_EQ(combo->SetCurSel(1), 1);
    // There are two items, so index 2 is refused. The next line shows that the refused call leaves
    // the earlier choice in place.
    EXPECT_EQ(combo->SetCurSel(2), -1);
    EXPECT_EQ(combo->GetLBText(combo->GetCurSel()), "2L");
    d.DestroyWindow();
    EXPECT_FALSE(d.exists());
}

// Records what reaches the dialog.
class Recorder : public Dialog {
  public:
    using Dialog::Dialog;
    std::vector<std::string> events;
    // Registered ids are handed out at run time; registering the same name again gives the same
    // id, which is how separate senders and receivers agree on it.
    UINT registered = RegisterWindowMessage("QEL_UI_TEST_PING");
    bool closeAtInit = false;
    bool filterKeys = false;

  protected:
    BOOL OnInitDialog() override {
        events.push_back("init");
        // Posted and not called directly, so the close is handled only after OnInitDialog has
        // returned.
        if (closeAtInit) PostMessage(WM_CLOSE);
        return TRUE;
    }
    void OnCommand(int id, UINT code) override {
        events.push_back("command " + std::to_string(id));
        // The base handler must still run, since it carries IDOK and IDCANCEL on to OnOK and
        // OnCancel.
        Dialog::OnCommand(id, code);
    }
    void OnTimer(UINT_PTR id) override {
        events.push_back("timer " + std::to_string(id));
        // A timer repeats until it is killed, so this makes it tick once and post one message.
        KillTimer(id);
        PostMessage(registered, 7, 0);
    }
    void OnSize(UINT type, int, int) override { events.push_back("size " + std::to_string(type)); }
    void OnNotify(int id, UINT code, int vk) override {
        // A negative key state means the key is down. Recording it here shows what a handler sees
        // while the notification is being delivered.
        events.push_back("notify " + std::to_string(id) + " " + std::to_string(int(code)) + " " +
                         std::to_string(vk) + (GetKeyState(VK_CONTROL) < 0 ? " ctrl" : "") +
                         (GetKeyState('A') < 0 ? " A-down" : ""));
    }
    // The print manager's keyboard rule: only Tab, Ctrl, the arrows and Ctrl+A pass.
    BOOL PreTranslateMessage(MSG& m) override {
        if (!filterKeys || m.message != WM_KEYDOWN) return FALSE;
        const int vk = int(m.wParam);
        // The last test looks at the state of the A key and not at vk, so it depends on pressKey
        // marking the key as down before the message gets here.
        const bool passes = vk == VK_TAB || vk == VK_CONTROL || vk == VK_LEFT || vk == VK_UP ||
                            vk == VK_RIGHT || vk == VK_DOWN || GetKeyState('A') < 0;
        // TRUE swallows the message; FALSE lets it go on to the dialog and the focused control.
        return passes ? FALSE : TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The id is not a compile-time constant, so it cannot be a case label and is compared
        // before the base class sees the message.
        if (message == registered) {
            events.push_back("registered " + std::to_string(wParam));
            EndDialog(40 + INT_PTR(wParam));
            return 0;
        }
        return Dialog::WindowProc(message, wParam, lParam);
    }
};

TEST_F(DialogTest, ModalLoopRunsTimersAndRegisteredMessages) {
    ScopedClockSpeed fast(200);
    Recorder d(testTemplate());
    struct Starter : Recorder {
        using Recorder::Recorder;
        BOOL OnInitDialog() override {
            Recorder::OnInitDialog();
            // Starts a chain that ends the loop: the tick posts the registered message with 7, and
            // its handler ends the dialog with 40 + 7 = 47.
            SetTimer(1001, 1000);
            return TRUE;
        }
    } s(testTemplate());
    EXPECT_EQ(s.DoModal(), 47);
    EXPECT_EQ(s.events, (std::vector<std::string>{"init", "timer 1001", "registered 7"}));
    EXPECT_FALSE(s.exists());
}

TEST_F(DialogTest, ModalDialogClosedAtInitIsNeverShown) {
    struct Watch : Recorder {
        using Recorder::Recorder;
        bool everShown = false;
        void OnCancel() override {
            // Sampled inside the cancel handler, while the window still exists; after DoModal has
            // returned there would be nothing left to ask.
            everShown = everShown || IsWindowVisible();
            Recorder::OnCancel();
        }
    } d(testTemplate());
    d.closeAtInit = true;
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_FALSE(d.everShown);

    // Without the close the first idle shows it.
    struct ShowCheck : Recorder {
        using Recorder::Recorder;
        BOOL OnInitDialog() override {
            PostMessage(WM_COMMAND, IDOK);
            // Keeps the queue from being empty while OnOK runs, so no idle step can have shown the
            // window by then.
            PostMessage(WM_NULL);
            return TRUE;
        }
        void OnOK() override {
            shownAtOk = IsWindowVisible();
            Recorder::OnOK();
        }
        // Starts as true so that the check also fails if OnOK is never reached.
        bool shownAtOk = true;
    } e(testTemplate());
    EXPECT_EQ(e.DoModal(), IDOK);
    EXPECT_FALSE(e.shownAtOk);  // both posts came before the first idle
}

TEST_F(DialogTest, QuitEndsTheModalLoopAndIsPostedAgain) {
    struct Quitter : Recorder {
        using Recorder::Recorder;
        BOOL OnInitDialog() override {
            PostQuitMessage(3);
            return TRUE;
        }
    } d(testTemplate());
    // The loop ends with -1, which no handler chose, so a caller can tell a quit from an answer.
    EXPECT_EQ(d.DoModal(), -1);
    MSG m;
    // The quit must be back in the queue with its exit code for the loop outside. Taking it off
    // here also keeps it from reaching a later test on this thread.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(DialogTest, EnableRulesGateTheUser) {
    Recorder d(testTemplate());
    ASSERT_TRUE(d.Create());
    EXPECT_FALSE(d.clickButton(test::kStartStop)) << "a hidden dialog takes no clicks";
    d.ShowWindow(SW_SHOW);
    EXPECT_TRUE(d.clickButton(test::kStartStop));
    EXPECT_FALSE(d.clickButton(test::kHiddenExit)) << "hidden and disabled";
    d.GetDlgItem(test::kHiddenExit)->ShowWindow(SW_SHOW);
    EXPECT_FALSE(d.clickButton(test::kHiddenExit)) << "still disabled";
    // EnableWindow returns whether the window was disabled before the call, not whether the call
    // worked.
    EXPECT_TRUE(d.GetDlgItem(test::kHiddenExit)->EnableWindow(true)) << "was disabled";
    EXPECT_TRUE(d.clickButton(test::kHiddenExit));
    d.EnableWindow(false);
    EXPECT_FALSE(d.clickButton(test::kStartStop)) << "the dialog is disabled";
    d.EnableWindow(true);
    EXPECT_FALSE(d.clickButton(test::kName)) << "an edit is no button";
    EXPECT_TRUE(d.clickButton(test::kAuto));
    // The click itself ticks the box; no handler in Recorder does it.
    EXPECT_EQ(d.IsDlgButtonChecked(test::kAuto), UINT(BST_CHECKED));

    // A busy window holding the capture blocks the dialog under it.
    Dialog busy(DialogTemplate{129, "busy", "Arial", 9, 235, 66, 0, {}}, &d);
    ASSERT_TRUE(busy.Create());
    // The capture is held by a different window, so the dialog refuses clicks although it is still
    // visible and enabled.
    busy.SetCapture();
    EXPECT_FALSE(d.clickButton(test::kStartStop));
    Dialog::ReleaseCapture();
    EXPECT_TRUE(d.clickButton(test::kStartStop));
    // Refused clicks leave no trace: the four commands are the four clicks that returned true, in
    // order.
    EXPECT_EQ(d.events, (std::vector<std::string>{"init", "command 1000", "command 1003",
                                                  "command 1022", "command 1000"}));
}

TEST_F(DialogTest, KeyboardFilterAndListKeys) {
    Recorder d(testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    // Keys go to the focused control, so the list must have the focus for the A key to come back
    // as its notification.
    d.GetDlgItem(test::kJobs)->SetFocus();
    d.filterKeys = true;
    // True means that the filter or the dialog itself took the key; false means that it went on to
    // the focused control.
    EXPECT_TRUE(d.pressKey(VK_RETURN));
    EXPECT_TRUE(d.pressKey(VK_ESCAPE));
    EXPECT_FALSE(d.pressKey('A', true));  // passes the filter, reaches the list
    // B is not on the filter's list, and holding Ctrl does not help it, since Ctrl passes only as
    // a key of its own.
    EXPECT_TRUE(d.pressKey('B', true));
    EXPECT_EQ(GetKeyState('A'), 0) << "up again after the press";
    EXPECT_TRUE(d.exists()) << "neither Enter nor Escape closed it";
    d.filterKeys = false;
    EXPECT_TRUE(d.pressKey(VK_ESCAPE));
    EXPECT_FALSE(d.exists()) << "without the filter Escape cancels";
    // Three kinds of outcome show here: the one key that reached the list is reported with code
    // -155, LVN_KEYDOWN, and 65 for A; the swallowed keys are absent; the last Escape arrives as
    // command 2, IDCANCEL.
    EXPECT_EQ(d.events,
              (std::vector<std::string>{"init", "notify 1013 -155 65 ctrl A-down", "command 2"}));
}

TEST_F(DialogTest, WindowPlacesAndStates) {
    Recorder d(testTemplate());
    ASSERT_TRUE(d.Create());
    const Rect screen = headlessScreen();
    // SWP_NOMOVE makes the call ignore the two zeros for the position, so only the size changes.
    d.SetWindowPos(HWND_NOTOPMOST, 0, 0, 800, 600, SWP_NOMOVE);
    d.CenterWindow();
    EXPECT_EQ(d.GetWindowRect(),
              rectXYWH((screen.width() - 800) / 2, (screen.height() - 600) / 2, 800, 600));
    // A window larger than the screen centres to negative edges; the clamp brings them back.
    d.SetWindowPos(HWND_TOP, 0, 0, 2000, 1500, SWP_NOMOVE | SWP_NOZORDER);
    d.CenterWindow();
    // Holds while the headless screen is narrower than 2000 pixels: centring places the left edge
    // at half the difference, which is then negative.
    EXPECT_LT(d.GetWindowRect().left, 0);
    d.KeepTopLeftOnScreen();
    EXPECT_EQ(d.GetWindowRect(), rectXYWH(0, 0, 2000, 1500));
    d.MoveWindow(rectXYWH(10, -5, 100, 100));
    // Each edge is corrected by itself: left stays at 10, top goes from -5 to 0, and the size is
    // untouched.
    d.KeepTopLeftOnScreen();
    EXPECT_EQ(d.GetWindowRect(), rectXYWH(10, 0, 100, 100));

    // Read first because the calls above may already have raised the window; only the difference
    // counts.
    const int raises = d.raiseCount();
    d.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(d.IsTopMost());
    d.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(d.IsTopMost());
    // Entering and leaving the topmost state each count as a raise, even though both calls neither
    // move nor resize.
    EXPECT_EQ(d.raiseCount(), raises + 2);

    d.ShowWindow(SW_SHOW);
    d.ShowWindow(SW_MINIMIZE);
    EXPECT_TRUE(d.IsIconic());
    d.userMinimize(false);
    EXPECT_FALSE(d.IsIconic());
    EXPECT_TRUE(d.IsWindowVisible());
    // The sizes are SIZE_MINIMIZED, 1, and SIZE_RESTORED, 0. Resizing the hidden window and first
    // showing it added no entry.
    EXPECT_EQ(d.events, (std::vector<std::string>{"init", "size 1", "size 0"}));
    {
        CWaitCursor wait;
        CWaitCursor nested;
        // Wait cursors are counted, so the inner one ending does not end the outer; the block
        // closes both and brings the depth back to 0.
        EXPECT_EQ(CWaitCursor::depth(), 2);
    }
    EXPECT_EQ(CWaitCursor::depth(), 0);
}

TEST_F(DialogTest, MessageBoxesTakeQueuedAnswers) {
    {
        MessageBoxAnswers answers;
        // Answers are used up in the order they were pushed, one for each box.
        answers.push(IDCANCEL);
        answers.push(IDOK);
        EXPECT_EQ(MessageBox(nullptr, "Do you finish this application?", "QEL", MB_OKCANCEL),
                  IDCANCEL);
        EXPECT_EQ(MessageBox(nullptr, "again?", "QEL", MB_OKCANCEL | MB_TOPMOST), IDOK);
        LogCapture log;
        // The queue is empty by now, so the box is logged and answers as if it had been cancelled.
        EXPECT_EQ(MessageBox(nullptr, "unexpected", "QEL", MB_OKCANCEL), IDCANCEL);
        EXPECT_TRUE(log.has("no answer"));
        ASSERT_EQ(answers.shown().size(), 3u);
        EXPECT_EQ(answers.shown()[1].type, MB_OKCANCEL | MB_TOPMOST);
        EXPECT_EQ(answers.shown()[0].text, "Do you finish this application?");
        // A box without an answer is still recorded, so three were shown and one of them is
        // counted here.
        EXPECT_EQ(answers.unanswered(), 1);
    }
    LogCapture log;
    // With no answer queue alive, a headless box writes its text to the log and returns its only
    // button.
    EXPECT_EQ(MessageBox(nullptr, "Printer Color Correction Tool does not exist.", "QEL",
                         MB_OK | MB_ICONINFORMATION),
              IDOK);
    EXPECT_TRUE(log.has("message box QEL: Printer Color Correction Tool"));
}

TEST_F(DialogTest, TabsAndComboChoicesNotifyAndEditSelectionIsKept) {
    DialogTemplate t = testTemplate();
    // The control goes into the template before the dialog is built from it, since Create makes
    // the controls that the template lists.
    t.controls.push_back({ControlKind::TabControl, 1100, "", 4, 180, 100, 14, 0});
    Recorder d(t);
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    Control* tabs = d.GetDlgItem(1100);
    EXPECT_EQ(tabs->AddString("1"), 0);
    EXPECT_EQ(tabs->AddString("2"), 1);
    tabs->SetCurSel(0);
    // Drops the events of setting up, so the comparison below starts at the user's first choice.
    d.events.clear();
    EXPECT_TRUE(d.userSelectItem(1100, 1));
    EXPECT_FALSE(d.userSelectItem(1100, 2));  // no such tab
    d.GetDlgItem(test::kSize)->AddString("4x6");
    EXPECT_TRUE(d.userSelectItem(test::kSize, 0));
    // The refused choice of index 2 did not disturb the selection made before it.
    EXPECT_EQ(tabs->GetCurSel(), 1);
    // The two kinds report differently: a tab sends a notification with TCN_SELCHANGE, a combo box
    // a command with its id.
    EXPECT_EQ(d.events,
              (std::vector<std::string>{"notify 1100 " + std::to_string(int(TCN_SELCHANGE)) + " 0",
                                        "command " + std::to_string(test::kSize)}));
    d.GetDlgItem(test::kSize)->EnableWindow(false);
    // Item 0 exists and was accepted a moment ago, so only the disabled state can refuse it.
    EXPECT_FALSE(d.userSelectItem(test::kSize, 0));

    Control* edit = d.GetDlgItem(test::kName);
    // An end of -1 selects up to the end of the text, here its nine characters.
    edit->SetSel(0, -1);
    EXPECT_EQ(edit->selStart(), 0);
    EXPECT_EQ(edit->selEnd(), 9);  // "station 1"
    // An end beyond the text is cut back to its length, from 99 to 9.
    edit->SetSel(4, 99);
    EXPECT_EQ(edit->selEnd(), 9);
    d.DestroyWindow();
}

TEST_F(DialogTest, SlidersRadiosDropsAndLeavingAnEditReachTheHandlers) {
    struct Panel : Dialog {
        using Dialog::Dialog;
        std::vector<std::string> seen;
        void OnCommand(int id, UINT code) override {
            // Records the code as well, and does not call the base handler, so commands have no
            // effect beyond this entry.
            seen.push_back("command " + std::to_string(id) + " " + std::to_string(code));
        }
        void OnHScroll(int id, int pos) override {
            seen.push_back("scroll " + std::to_string(id) + " " + std::to_string(pos));
        }
        void OnDropFiles(const std::vector<std::string>& files) override {
            // Reads the first name without a check, so it relies on a drop carrying at least one
            // file.
            seen.push_back("drop " + std::to_string(files.size()) + " " + files.front());
        }
    };
    DialogTemplate t = testTemplate();
    t.controls.push_back({ControlKind::Slider, 1101, "", 4, 180, 100, 14, 0});
    t.controls.push_back({ControlKind::RadioButton, 1102, "LINEAR", 4, 200, 40, 14, ctl::PushLike});
    t.controls.push_back({ControlKind::RadioButton, 1103, "CURVE", 50, 200, 40, 14, ctl::PushLike});
    t.controls.push_back({ControlKind::ListBox, 1104, "", 4, 220, 100, 40, 0});
    Panel d(t);
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    Control* slider = d.GetDlgItem(1101);
    slider->SetRange(-15, 15);
    slider->SetTicFreq(3);
    // Setting the position from code is silent: the list at the end holds a scroll entry for the
    // user's move only.
    slider->SetPos(40);
    EXPECT_EQ(slider->GetPos(), 15) << "clamped into the range";
    // The position is clamped before the handler runs, so OnHScroll is given -15 and not -99.
    EXPECT_TRUE(d.userScroll(1101, -99));
    EXPECT_EQ(slider->GetPos(), -15);
    EXPECT_EQ(slider->GetTicFreq(), 3);

    EXPECT_TRUE(d.clickButton(1103));
    // The second click must clear the first button; neither handler does so, as they only record.
    EXPECT_TRUE(d.clickButton(1102));
    EXPECT_EQ(d.IsDlgButtonChecked(1102), UINT(BST_CHECKED));
    EXPECT_EQ(d.IsDlgButtonChecked(1103), UINT(BST_UNCHECKED)) << "one radio of the group";

    d.GetDlgItem(1104)->AddString("QEL-Corvo");
    EXPECT_TRUE(d.userSelectItem(1104, 0));

    // The refused drop does not reach OnDropFiles; the only drop entry below is the one with two
    // files.
    EXPECT_FALSE(d.userDropFiles({"/a.bmp"})) << "drops only where accepted";
    d.DragAcceptFiles(true);
    EXPECT_TRUE(d.userDropFiles({"/a.bmp", "/b.jpg"}));

    d.userFocus(test::kName);
    // Moving the focus on to the slider is what makes the edit report EN_KILLFOCUS.
    d.userFocus(1101);
    // Code 0 is BN_CLICKED for the two radio buttons, and code 1 is LBN_SELCHANGE for the list
    // box.
    EXPECT_EQ(d.seen, (std::vector<std::string>{"scroll 1101 -15", "command 1103 0",
                                                "command 1102 0", "command 1104 1", "drop 2 /a.bmp",
                                                "command " + std::to_string(test::kName) + " " +
                                                    std::to_string(EN_KILLFOCUS)}));
    d.DestroyWindow();
}

TEST_F(DialogTest, FolderBrowserAndYesNoBoxesTakeQueuedAnswers) {
    {
        FolderBrowserAnswers answers;
        answers.push(std::string("/srv/photo"));
        EXPECT_EQ(BrowseForFolder(nullptr, "C:\\gone", "/no/such/folder"), "/srv/photo");
        // The single answer is used up, so this call returns nothing, just as a cancelled browser
        // does.
        EXPECT_EQ(BrowseForFolder(nullptr, "again", root().string()), std::nullopt);
        ASSERT_EQ(answers.shown().size(), 2u);
        // The queued answer was returned although OK was disabled for this start folder; the
        // record keeps the two facts apart.
        EXPECT_FALSE(answers.shown()[0].okEnabled);  // a start that does not exist
        EXPECT_TRUE(answers.shown()[1].okEnabled);
        EXPECT_FALSE(answers.shown()[1].answered);
    }
    LogCapture log;
    EXPECT_EQ(BrowseForFolder(nullptr, "pick", "/"), std::nullopt);
    EXPECT_TRUE(log.has("folder browser"));
    // Headless, and closed without an answer, a Yes/No question answers No.
    EXPECT_EQ(MessageBox(nullptr, "exit?", "QEL", MB_YESNO | MB_DEFBUTTON2), IDNO);
    MessageBoxAnswers answers;
    // An empty queue gives No here and not Cancel, because a Yes/No box has no Cancel button to
    // return.
    EXPECT_EQ(MessageBox(nullptr, "exit?", "QEL", MB_YESNO), IDNO);
}

// A dialog that goes to the tray and comes back by a double-click on the icon.
class TrayDialog : public Recorder {
  public:
    using Recorder::Recorder;
    TrayIcon tray;
    UINT notify = RegisterWindowMessage("QEL_UI_TEST_NOTIFY_ICON");

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == notify) {
            events.push_back("icon " + std::to_string(wParam) + " " + std::to_string(lParam));
            // wParam carries the icon's id and lParam the mouse message, as TrayIcon::activated
            // posts them. The other mouse messages are recorded but restore nothing.
            if (wParam == 128 && lParam == WM_LBUTTONDBLCLK) {
                ShowWindow(SW_SHOWNORMAL);
                tray.remove();
            }
            return 0;
        }
        // Goes through Recorder and not straight to Dialog, so the registered test message keeps
        // working in this class.
        return Recorder::WindowProc(message, wParam, lParam);
    }
};

TEST_F(DialogTest, TrayWithoutNotificationAreaKeepsTheWindowShown) {
    TrayIcon::setTestNotificationArea(false);
    TrayDialog d(testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    LogCapture log;
    // The icon cannot be added, so sendToTray returns before it hides the window.
    EXPECT_FALSE(sendToTray(d, d.tray, 128, d.notify, "QEL Test Dialog"));
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_TRUE(log.has("no notification area"));
    EXPECT_TRUE(log.has("stays shown"));
    // The setting is shared by all icons and outlasts the test, so later tests would inherit it.
    TrayIcon::clearTestNotificationArea();
}

TEST_F(DialogTest, TrayIconRestoresOnLeftDoubleClickOnly) {
    TrayIcon::setTestNotificationArea(true);
    TrayDialog d(testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    const std::string longTip(200, 't');
    ASSERT_TRUE(sendToTray(d, d.tray, 128, d.notify, longTip));
    EXPECT_FALSE(d.IsWindowVisible());
    // The 200 characters given were cut to 127 when the icon was added.
    EXPECT_EQ(d.tray.tip().size(), 127u);
    // Activation only posts, so all three messages wait in the queue until the pump below delivers
    // them in this order.
    for (UINT mouse : {UINT(WM_LBUTTONUP), UINT(WM_RBUTTONDBLCLK), UINT(WM_LBUTTONDBLCLK)})
        d.tray.activated(mouse);
    pumpMessages();
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_FALSE(d.tray.shown());
    // 514, 518 and 515 are WM_LBUTTONUP, WM_RBUTTONDBLCLK and WM_LBUTTONDBLCLK.
    EXPECT_EQ(d.events,
              (std::vector<std::string>{"init", "icon 128 514", "icon 128 518", "icon 128 515"}));
    d.tray.activated(WM_LBUTTONDBLCLK);  // a removed icon sends nothing
    pumpMessages();
    EXPECT_EQ(d.events.size(), 4u);
    TrayIcon::clearTestNotificationArea();
}

}  // namespace
}  // namespace qel::ui

namespace qel::ui {
namespace {

TEST_F(DialogTest, HeadlessApplicationRunsThePlatformQueue) {
    int argc = 1;
    // A writable array, because argv takes char* and a string literal is const.
    char name[] = "qel_ui_tests";
    char* argv[] = {name, nullptr};
    Application app(argc, argv, Application::Mode::Headless);
    EXPECT_EQ(currentHost(), nullptr) << "headless installs no toolkit";
    Recorder d(testTemplate());
    ASSERT_TRUE(d.Create());
    d.PostMessage(d.registered, 5);
    PostQuitMessage(9);
    // The message was posted before the quit, so exec delivers it first and then returns the quit
    // code 9.
    EXPECT_EQ(app.exec(), 9);
    EXPECT_EQ(d.events, (std::vector<std::string>{"init", "registered 5"}));

    // Asked before the environment is changed: an explicit request for headless mode wins whatever
    // the variables hold.
    EXPECT_EQ(Application::chooseMode(true), Application::Mode::Headless);
    const char* names[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // Copied into a string because the pointer from getenv may not survive the unsetenv below.
        // An empty optional marks a variable that was not set, which differs from one set to
        // nothing.
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        unsetenv(n);
    }
    EXPECT_EQ(Application::chooseMode(false), Application::Mode::Headless) << "no display";
    setenv("DISPLAY", ":0", 1);
    // DISPLAY alone is enough for a window; the other two variables are still unset here.
    EXPECT_EQ(Application::chooseMode(false), Application::Mode::Window);
    // The environment belongs to the whole process, so each variable is put back as found, and one
    // that was absent is removed again.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace qel::ui
