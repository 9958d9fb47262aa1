// The Qt view on the offscreen platform: widgets follow the model, the user's actions reach it,
// the platform queue runs inside Qt's loop, and the test dialog looks as its committed picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "../src/qt/qt_internal.h"
#include "log_capture.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/application.h"
#include "qel/ui/message_box.h"
#include "qel/ui/paint.h"
#include "qel/ui/tray.h"
#include "test_dialog.h"

namespace qel::ui {
namespace {

using test::LogCapture;

// One QApplication for the whole program; each test installs the host for its own span.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // A platform already chosen in the environment is kept; offscreen is only the default, for
        // machines without a display.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive this call.
        static int argc = 1;
        static char name[] = "qel_ui_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    // The application is destroyed here, while main still runs, and not among the static objects
    // at exit.
    void TearDown() override { m_app.reset(); }

  private:
    std::unique_ptr<QApplication> m_app;
};
// GoogleTest takes ownership of the environment and deletes it. As a global, it is registered
// before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class QtTest : public qel::test::StationRootTest {
  protected:
    int argc = 1;
    char name[16] = "qel_ui_tests";
    char* argv[2] = {name, nullptr};
    // Declared after argc, name and argv because members are built in that order and this one is
    // constructed from them.
    Application app{argc, argv, Application::Mode::Window};

    static qt::DialogWidget* view(Dialog& d) { return qt::widgetOf(&d); }
    template <class W>
    static W* widget(Dialog& d, int id) {
        // The cast gives null when the control's widget is of another class, so a wrong mapping
        // shows up as a null pointer.
        return qobject_cast<W*>(view(d)->widgetOf(id));
    }
    static void settle() {
        // Handling one event may post another, so the queue is run several times.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

// A dialog that records what reaches it and paints a logo and a notice as the print manager does.
class Probe : public Dialog {
  public:
    using Dialog::Dialog;
    // Commands, timers and pings share this one list, so a test can check their order as well as
    // their number.
    std::vector<std::string> events;
    // The broadcaster process is given the same name, which is how both sides arrive at the same
    // message number.
    UINT ping = RegisterWindowMessage("QEL_UI_TEST_PING");
    int pings = 0;
    int timers = 0;
    int paints = 0;
    std::optional<Bitmap24> logo;
    Region logoRegion;
    bool filterKeys = true;
    std::function<void()> onTimer;

  protected:
    void OnCommand(int id, UINT code) override {
        events.push_back("command " + std::to_string(id));
        Dialog::OnCommand(id, code);
    }
    void OnTimer(UINT_PTR id) override {
        ++timers;
        // The callback runs before the entry is written. Whatever arrives while it waits is
        // therefore listed ahead of this timer's own entry, which the modal test relies on.
        if (onTimer) onTimer();
        events.push_back("timer " + std::to_string(id));
    }
    BOOL PreTranslateMessage(MSG& m) override {
        if (!filterKeys || m.message != WM_KEYDOWN) return FALSE;
        const int vk = int(m.wParam);
        // TRUE swallows the key. Tab, Control and the four arrows, whose codes run from VK_LEFT to
        // VK_DOWN, pass, and so does any key while A is held, since a negative key state means
        // down. Enter and Escape are swallowed.
        return vk == VK_TAB || vk == VK_CONTROL || (vk >= VK_LEFT && vk <= VK_DOWN) ||
                       GetKeyState('A') < 0
                   ? FALSE
                   : TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The number is only known at run time, so it is compared here and cannot be a case label.
        if (message == ping) {
            ++pings;
            events.push_back("ping " + std::to_string(wParam));
            // The value 99 is the tests' signal to close: it is logged like the others and then
            // makes DoModal return IDOK.
            if (wParam == 99) EndDialog(IDOK);
            return 0;
        }
        return Dialog::WindowProc(message, wParam, lParam);
    }
    void OnPaint(PaintContext& p) override {
        ++paints;
        const Control* area = GetDlgItem(test::kMessageArea);
        if (area && area->IsWindowVisible()) {
            const Rect r = area->GetRect();
            const Font font{"Arial", 12};
            // Text wider or taller than the message area is cut at its edge. The clip has to be
            // lifted again below, or the logo would be cut by it too.
            p.clipTo(&r);
            p.drawRectangle(r, {0, 0, 0}, {255, 255, 255});
            p.drawText(r.left, r.top, "Currently in the print-stop condition. ", font, {255, 0, 0});
            p.drawText(r.left, r.top + 15, "When error occurs, after fixing the error,", font,
                       {255, 0, 0});
            p.clipTo(nullptr);
        }
        if (logo) {
            const Rect place = GetDlgItem(test::kLogoPlace)->GetRect();
            // The region is in the bitmap's own coordinates, so it is moved to the place where the
            // bitmap is drawn.
            const Region at = logoRegion.moved(place.left, place.top);
            p.drawBitmap(*logo, place.left, place.top, &at);
        }
    }
};

TEST_F(QtTest, WidgetsFollowTheModelAndClicksReachIt) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    settle();
    auto* start = widget<QPushButton>(d, test::kStartStop);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Pause");
    EXPECT_TRUE(view(d)->isVisible());
    EXPECT_EQ(view(d)->size(), QSize(d.GetClientRect().width(), d.GetClientRect().height()));
    const Rect r = d.GetDlgItem(test::kStartStop)->GetRect();
    EXPECT_EQ(start->geometry(), QRect(r.left, r.top, r.width(), r.height()));

    d.SetDlgItemText(test::kStartStop, "Print restart");
    d.GetDlgItem(test::kDelete)->EnableWindow(false);
    d.GetDlgItem(test::kMessageArea)->ShowWindow(SW_SHOW);
    d.CheckDlgButton(test::kAuto, BST_CHECKED);
    // No events are processed between the changes and these checks, so the widgets must have
    // followed the model at once.
    EXPECT_EQ(start->text(), "Print restart");
    EXPECT_FALSE(widget<QPushButton>(d, test::kDelete)->isEnabled());
    EXPECT_TRUE(widget<QLabel>(d, test::kMessageArea)->isVisible());
    EXPECT_TRUE(widget<QCheckBox>(d, test::kAuto)->isChecked());

    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(widget<QPushButton>(d, test::kDelete), Qt::LeftButton);  // disabled
    QTest::mouseClick(widget<QCheckBox>(d, test::kAuto), Qt::LeftButton);
    // The box was checked through the model above; the click has to clear it in the model, not
    // just in the widget.
    EXPECT_EQ(d.IsDlgButtonChecked(test::kAuto), UINT(BST_UNCHECKED));
    // The click on the disabled Delete button leaves no entry between the two commands.
    EXPECT_EQ(d.events, (std::vector<std::string>{"command 1000", "command 1022"}));

    // Enter and Escape pass through the dialog's keyboard filter, so they close nothing.
    QTest::keyClick(start, Qt::Key_Escape);
    QTest::keyClick(widget<QTableView>(d, test::kJobs), Qt::Key_Return);
    EXPECT_TRUE(d.exists());
    // With the filter off, the same Escape key closes the dialog, which shows that the filter was
    // what kept it open before.
    d.filterKeys = false;
    QTest::keyClick(start, Qt::Key_Escape);
    EXPECT_FALSE(d.exists());
}

TEST_F(QtTest, ListViewRefreshKeepsSelectionAndReadsBackColumns) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    ListCtrl* jobs = d.GetListCtrl(test::kJobs);
    jobs->InsertColumn(0, "File name", LVCFMT_LEFT, 120);
    jobs->InsertColumn(1, "Folder", LVCFMT_LEFT, 60);
    jobs->InsertColumn(2, "Status", LVCFMT_LEFT, 90);
    jobs->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < 5; ++i) {
        jobs->InsertItem(i, "img" + std::to_string(i) + ".jpg");
        jobs->SetItemText(i, 2, "Waiting");
    }
    jobs->SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    settle();
    auto* table = widget<QTableView>(d, test::kJobs);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->model()->rowCount(), 5);
    EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal).toString(), "Status");
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), "img1.jpg");
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 120);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows()[0].row(), 3);

    // A refresh rewrites the rows; the model's selection stands and the view follows it.
    for (int i = 0; i < 5; ++i) jobs->SetItemText(i, 2, "Printing");
    // Row 4 lies below the selected row 3, so the selection keeps its index after the deletion.
    jobs->DeleteItem(4);
    settle();
    EXPECT_EQ(table->model()->rowCount(), 4);
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), "Printing");
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows()[0].row(), 3);

    // The user: a click selects a row, a header drag reorders, a divider drag resizes.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(1, 0)).center());
    // The plain click replaces the earlier selection of row 3 and does not add to it.
    EXPECT_EQ(jobs->GetSelectedRows(), (std::vector<int>{1}));
    // moveSection takes positions on screen: the column at position 2 goes to the front, turning
    // 0, 1, 2 into 2, 0, 1. The resize below takes the column's own index instead, so 77 belongs
    // to column 1 wherever it is shown.
    table->horizontalHeader()->moveSection(2, 0);
    table->horizontalHeader()->resizeSection(1, 77);
    EXPECT_EQ(jobs->GetColumnOrderArray(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(jobs->GetColumnWidth(1), 77);

    // The printer list takes no clicks.
    ListCtrl* printers = d.GetListCtrl(test::kPrinters);
    printers->InsertColumn(0, "Printer number", LVCFMT_LEFT, 90);
    printers->InsertItem(0, "Printer 1");
    settle();
    auto* ptable = widget<QTableView>(d, test::kPrinters);
    QTest::mouseClick(ptable->viewport(), Qt::LeftButton, {},
                      ptable->visualRect(ptable->model()->index(0, 0)).center());
    // The row exists and the click hits its centre, so an empty selection means that the list
    // refused the input.
    EXPECT_EQ(printers->GetSelectedCount(), 0);
    d.DestroyWindow();
}

TEST_F(QtTest, BusyWindowCaptureDropsClicksOnTheDialogBelow) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    Dialog busy(
        DialogTemplate{129,
                       "QEL Print Manager",
                       "Arial",
                       9,
                       235,
                       66,
                       0,
                       {{ControlKind::Static, 1000, "Checking printer. ", 7, 17, 221, 24, 0}}},
        &d);
    ASSERT_TRUE(busy.Create());
    busy.CenterWindow();
    busy.ShowWindow(SW_SHOW);
    // While the busy window holds the capture, clicks on its parent must not reach the parent's
    // handlers.
    busy.SetCapture();
    settle();
    QTest::mouseClick(widget<QPushButton>(d, test::kStartStop), Qt::LeftButton);
    EXPECT_TRUE(d.events.empty());
    busy.DestroyWindow();  // a destroyed window gives the capture back
    EXPECT_EQ(Dialog::GetCapture(), nullptr);
    QTest::mouseClick(widget<QPushButton>(d, test::kStartStop), Qt::LeftButton);
    // One entry only: the click made during the capture was dropped, not kept and delivered later.
    EXPECT_EQ(d.events, (std::vector<std::string>{"command 1000"}));
    d.DestroyWindow();
}

TEST_F(QtTest, TrayFallbackOffscreenKeepsTheWindowShown) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    TrayIcon tray;
    // Must exist before the call, since it only collects lines logged during its lifetime.
    LogCapture log;
    // Without a notification area the call returns false and must leave the dialog visible, or the
    // user would have no way back to it.
    EXPECT_FALSE(sendToTray(d, tray, 128, RegisterWindowMessage("QEL_UI_TEST_ICON"), "QEL"));
    settle();
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_TRUE(view(d)->isVisible());
    EXPECT_TRUE(log.has("no notification area"));
    d.DestroyWindow();
}

TEST_F(QtTest, MessageBoxAnswersAreInjectedUnderTheToolkit) {
    MessageBoxAnswers answers;
    // The answer is queued before the box is asked for, so the call returns without waiting for a
    // user.
    answers.push(IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, "Do you finish this application?", "QEL", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(answers.unanswered(), 0);
}

// Broadcasts of another process and window timers reach a modal dialog through Qt's loop, and a
// pumping wait inside a handler keeps them coming and keeps the dialog painting.
TEST_F(QtTest, BroadcastsAndTimersReachAModalDialogAlsoDuringAPumpingWait) {
    ScopedClockSpeed fast(20);
    // The endpoint has to be there before the first broadcaster starts, so that its message has
    // somewhere to arrive.
    ASSERT_TRUE(ensureMessageEndpoint());
    Probe d(test::testTemplate());
    auto broadcast = [](int w) {
        HANDLE p = spawnProcess({QEL_UI_BROADCASTER, "QEL_UI_TEST_PING", std::to_string(w)});
        ASSERT_NE(p, nullptr);
        // When this wait ends the sender has finished, but the dialog sees the message only once
        // its own queue is run.
        ASSERT_EQ(WaitForSingleObject(p, INFINITE), WAIT_OBJECT_0);  // it ends by itself
        // Starts as a failure, so a GetExitCodeProcess call that stores nothing cannot pass for
        // success.
        DWORD code = 1;
        GetExitCodeProcess(p, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(p);
    };
    bool waited = false;
    d.onTimer = [&] {
        // OnTimer raises the count before it calls this, so the first tick sees 1. It returns to
        // the modal loop, which then has to deliver ping 1.
        if (d.timers == 1) {
            broadcast(1);  // arrives while the dialog is modal
            return;
        }
        if (d.timers != 2 || waited) return;
        // Set before the pumping below, together with KillTimer, so a tick delivered inside the
        // wait cannot start a second wait.
        waited = true;
        d.KillTimer(7);
        // The wait of the print core for its threads: pump until the second broadcast is in.
        const int paintsBefore = d.paints;
        // Asks for a repaint that can only happen while the wait pumps, so a rise in the paint
        // count proves that painting went on.
        d.Invalidate();
        broadcast(2);
        // No limit of its own: a loaded machine may be slow to deliver; ctest ends a lost one.
        EXPECT_TRUE(
            pumpUntil([&] { return d.pings >= 2 && d.paints > paintsBefore; }, INFINITE, 100));
        EXPECT_GT(d.paints, paintsBefore) << "the wait kept painting";
        // Sent after the wait, so it is handled when the loop runs again, by which time this
        // handler has logged its timer entry.
        broadcast(99);  // ends the dialog
    };
    // DoModal blocks, so the timer is set from a callback that Qt runs inside the modal loop, when
    // the window already exists.
    QTimer::singleShot(0, [&] { d.SetTimer(7, 500); });
    EXPECT_EQ(d.DoModal(), IDOK);
    // The first tick logs itself and ping 1 follows. The second tick waits for ping 2 before it
    // logs itself, so ping 2 comes first, and 99 ends the dialog.
    EXPECT_EQ(d.events,
              (std::vector<std::string>{"timer 7", "ping 1", "ping 2", "timer 7", "ping 99"}))
        << "ping 2 arrived inside the second timer's wait";
}

TEST_F(QtTest, WaitCursorAndTopMost) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    {
        CWaitCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // The cursor lasts exactly as long as the CWaitCursor object, and leaving the block restores
    // the former one.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The two flags make the zero position and size count for nothing; only the stacking changes.
    d.SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(view(d)->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags change, so the view has to show itself again after
    // each switch.
    EXPECT_TRUE(view(d)->isVisible());
    d.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(view(d)->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(view(d)->isVisible());
    d.DestroyWindow();
}

// A logo of 40 x 24 pixels: a blue field with keyed corners and a keyed stripe.
Bitmap24 testLogo() {
    const int w = 40, h = 24;
    // Bitmap rows are padded to a multiple of four bytes. Here 40 x 3 = 120 already is one, so the
    // file has 54 + 120 x 24 = 2934 bytes.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b(54 + stride * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        // Writes the low byte first, as the format demands, whatever the byte order of the
        // machine.
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool corner = (x < 6 || x >= w - 6) && (y < 6 || y >= h - 6);
            const bool stripe = y >= 10 && y < 13;
            // With a positive height the rows are stored from the bottom up, so the top row, y =
            // 0, goes into the last stored row, 23.
            uint8_t* p = &b[54 + size_t(h - 1 - y) * stride + size_t(x) * 3];
            if (corner || stripe) {
                p[0] = 128, p[1] = 128, p[2] = 0;  // the key colour (blue, green, red)
            } else {
                // Green rises by 3 per column, from 60 to 177, so it fits a byte and a shifted or
                // mirrored logo gives other colours.
                p[0] = 200, p[1] = uint8_t(60 + x * 3), p[2] = 20;
            }
        }
    return *Bitmap24::fromFileBytes(std::move(b), "test logo");
}

// Pixels that differ by more than a small step in any channel, as a fraction of all.
double differingFraction(const QImage& a, const QImage& b) {
    long differing = 0;
    // Both pictures must have the same size, because the bounds come from the first one alone; the
    // caller checks that beforehand.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // A difference of exactly 40 still counts as equal, which leaves room for small
            // variations in smoothing.
            if (std::abs(p.red() - q.red()) > 40 || std::abs(p.green() - q.green()) > 40 ||
                std::abs(p.blue() - q.blue()) > 40)
                ++differing;
        }
    return double(differing) / double(a.width() * a.height());
}

// The test dialog rendered offscreen, compared with the committed picture. Run with
// QEL_UI_UPDATE_SCREENSHOTS=1 to write a new picture after a deliberate change of the view.
TEST_F(QtTest, ScreenshotMatchesTheCommittedPicture) {
    Probe d(test::testTemplate());
    ASSERT_TRUE(d.Create());
    d.logo = testLogo();
    // The same colour as the keyed pixels, here in the order red, green, blue, while the bitmap
    // bytes run blue, green, red.
    d.logoRegion = regionFromBitmap(*d.logo, Color{0, 128, 128});
    d.GetDlgItem(test::kMessageArea)->ShowWindow(SW_SHOW);
    d.GetDlgItem(test::kDelete)->EnableWindow(false);
    d.CheckDlgButton(test::kAuto, BST_CHECKED);
    Control* size = d.GetDlgItem(test::kSize);
    size->AddString("L (89 x 127)");
    size->SetCurSel(0);
    ListCtrl* printers = d.GetListCtrl(test::kPrinters);
    printers->InsertColumn(0, "Printer number", LVCFMT_LEFT, 90);
    printers->InsertColumn(1, "Status", LVCFMT_LEFT, 100);
    printers->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < 2; ++i) {
        printers->InsertItem(i, "Printer " + std::to_string(i + 1));
        printers->SetItemText(i, 1, i ? "Idle" : "Printing");
    }
    ListCtrl* jobs = d.GetListCtrl(test::kJobs);
    jobs->InsertColumn(0, "File name", LVCFMT_LEFT, 160);
    jobs->InsertColumn(1, "Folder", LVCFMT_LEFT, 100);
    jobs->InsertColumn(2, "Status", LVCFMT_LEFT, 150);
    jobs->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < 3; ++i) {
        jobs->InsertItem(i, "photo" + std::to_string(i + 1) + ".jpg");
        jobs->SetItemText(i, 1, "Print folder" + std::to_string(i + 1));
        jobs->SetItemText(i, 2, i == 0 ? "Printing" : "Waiting");
    }
    jobs->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    d.MoveWindow(rectXYWH(0, 0, d.GetWindowRect().width(), d.GetWindowRect().height()));
    d.ShowWindow(SW_SHOW);
    settle();
    // Brings list changes that are still pending into the tables before the picture is taken.
    view(d)->flushLists();
    // Both pictures are converted to one format without transparency, so only their colours are
    // compared.
    const QImage shot = view(d)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::string committed = std::string(QEL_UI_TEST_DATA) + "/test_dialog.png";
    // In this mode nothing is compared: the picture is replaced and the test reports itself as
    // skipped, not passed.
    if (std::getenv("QEL_UI_UPDATE_SCREENSHOTS")) {
        ASSERT_TRUE(shot.save(QString::fromStdString(committed)));
        GTEST_SKIP() << "wrote " << committed;
    }
    const QImage expected =
        QImage(QString::fromStdString(committed)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << committed;
    ASSERT_EQ(shot.size(), expected.size());
    const double off = differingFraction(shot, expected);
    // Half a percent may differ; in a picture of 400 x 300 pixels that would be 600 of 120000.
    if (off > 0.005) {
        const std::string actual = ::testing::TempDir() + "test_dialog.actual.png";
        // Saved before FAIL, which leaves the test at once.
        shot.save(QString::fromStdString(actual));
        FAIL() << off * 100 << "% of the pixels differ from " << committed << "; see " << actual;
    }
    // The logo's keyed corner shows the dialog's background, its body the logo.
    const Rect place = d.GetDlgItem(test::kLogoPlace)->GetRect();
    // The point 1, 1 lies in the keyed 6 x 6 corner, so the key colour must not show there.
    EXPECT_NE(shot.pixelColor(place.left + 1, place.top + 1), QColor(0, 128, 128));
    // Column 20 of row 3 lies outside the corners and the stripe, so it is drawn. Its green is 60
    // + 20 x 3 = 120, and red and blue are the fixed 20 and 200.
    EXPECT_EQ(shot.pixelColor(place.left + 20, place.top + 3), QColor(20, 60 + 60, 200));
    d.DestroyWindow();
}

}  // namespace
}  // namespace qel::ui
