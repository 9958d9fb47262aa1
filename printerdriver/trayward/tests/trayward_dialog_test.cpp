/*
 * Drives the desk from both of its ends: the tests send a job's messages over a real socket and
 * work the resulting dialog's buttons, keys and tray icon. A message or click takes effect on the
 * dialog only when the posted change is handled, so each step is followed by a wait that pumps
 * messages until the expected state is there. The last test runs the built program as a child
 * process instead, and follows it through its log and its exit status.
 */
#include "trayward/trayward_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "qel/messages/messages.h"
#include "qel/ui/application.h"
#include "qel/ui/picture_check.h"

namespace trayward {
namespace {

using portsentry::TraywardKind;
using portsentry::TraywardMessage;

constexpr char16_t kTitle[] = u"QEL-Dune USB001";

// The window-mode application, a desk on a private socket, and the backend's side of one job's
// connection.
class TraywardDeskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application comes before the desk, which creates windows, and the desk before
        // connect, which needs its socket to be listening.
        ui = std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
        qel::ui::TrayIcon::setTestNotificationArea(true);
        dir = std::filesystem::temp_directory_path() / ("trayward-ui-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        desk = std::make_unique<CTraywardDesk>(dir / "trayward", TRAYWARD_ICON);
        job = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (dir / "trayward").c_str());
        ASSERT_EQ(::connect(job, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override {
        ::close(job);
        // The desk and its windows go while the application still exists; ui is therefore released
        // last.
        desk.reset();
        qel::ui::TrayIcon::clearTestNotificationArea();
        std::filesystem::remove_all(dir);
        ui.reset();
    }
    // Returns void because ASSERT_EQ needs that; a failure leaves this helper but not the test
    // that called it.
    void send(TraywardKind kind, std::u16string heading = u"", std::u16string detail = u"") {
        const auto b = portsentry::encodeTraywardMessage(
            {uint16_t(kind), kTitle, std::move(heading), std::move(detail)});
        // SOCK_SEQPACKET keeps message borders, so one send is one message. MSG_NOSIGNAL turns a
        // closed peer into a failed check instead of a SIGPIPE that ends the test program.
        ASSERT_EQ(::send(job, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // The job's dialog (null when there is none).
    CTraywardDialog* dialog() {
        const auto ids = desk->dialogs();
        // Two or more dialogs give null as well, so the helpers fit tests with a single
        // connection.
        return ids.size() == 1 ? desk->dialog(ids[0]) : nullptr;
    }
    // Pumps the GUI thread's messages (bounded real time) until pred holds.
    bool until(const std::function<bool()>& pred) { return qel::pumpUntil(pred, 10000, 5); }
    bool shownAs(bool visible) {
        // A missing dialog satisfies neither value: shownAs(false) waits for one that exists and
        // is hidden.
        return until([&] { return dialog() && dialog()->IsWindowVisible() == visible; });
    }

    // Declared before ui and so destroyed after it, which keeps the arguments alive as long as the
    // application.
    int argc = 1;
    char name[16] = "trayward_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<qel::ui::Application> ui;
    std::filesystem::path dir;
    std::unique_ptr<CTraywardDesk> desk;
    int job = -1;
};

TEST_F(TraywardDeskTest, AJobsWindowStartsHiddenInTheTrayAndShowsItsConditions) {
    send(TraywardKind::Reset);
    // The first message creates the dialog even when it is a Reset; it enters the desk's list only
    // after its texts are set, so they can be checked at once.
    ASSERT_TRUE(until([&] { return dialog() != nullptr; }));
    // This reference is valid until the Close message below is handled, because the desk owns the
    // dialog.
    CTraywardDialog& d = *dialog();
    EXPECT_FALSE(d.IsWindowVisible());
    EXPECT_EQ(d.GetWindowText(), "QEL-Dune USB001");
    EXPECT_EQ(d.GetDlgItemText(kTraywardHeadingId), "Infomation from the Printer");
    EXPECT_EQ(d.GetDlgItemText(kTraywardDetailId), "Printing");
    EXPECT_TRUE(d.tray().shown());
    EXPECT_EQ(d.tray().tip(), "QEL-Dune USB001");
    const qel::ui::Rect screen = d.screenRect(), place = d.GetWindowRect();
    EXPECT_EQ(place.right, screen.right);
    EXPECT_EQ(place.bottom, screen.bottom);

    send(TraywardKind::Show, u"Error : E05",
         u"Paper jam during feeding.\r\nPlease re-start the printer.");
    ASSERT_TRUE(shownAs(true));
    EXPECT_EQ(d.GetDlgItemText(kTraywardHeadingId), "Error : E05");
    // The CR of the sent CR LF has been removed, leaving the LF alone.
    EXPECT_EQ(d.GetDlgItemText(kTraywardDetailId),
              "Paper jam during feeding.\nPlease re-start the printer.");
    EXPECT_TRUE(d.GetDlgItem(IDCANCEL)->IsWindowVisible());
    // Compared while the condition is on the screen; the steps after it hide the window and
    // replace its texts.
    qel::ui::test::expectPicture(d,
                                 std::filesystem::path(TRAYWARD_TEST_DATA) / "message_window.png");

    // Hide, then the icon brings it back; a second click hides it again.
    ASSERT_TRUE(d.clickButton(kTraywardHideId));
    ASSERT_TRUE(shownAs(false));
    // Stands in for a click on the icon. The click travels through the server and the queue, hence
    // the wait after each one.
    d.tray().activated(WM_LBUTTONUP);
    ASSERT_TRUE(shownAs(true));
    d.tray().activated(WM_LBUTTONUP);
    ASSERT_TRUE(shownAs(false));
    d.tray().activated(WM_LBUTTONUP);
    ASSERT_TRUE(shownAs(true));
    // A reset of a shown window gives the idle texts (of a hidden one, nothing: the first
    // message above).
    send(TraywardKind::Reset);
    ASSERT_TRUE(shownAs(false));
    // apply() sets texts and visibility while handling one message, so once the window is hidden
    // the new texts are in place.
    EXPECT_EQ(d.GetWindowText(), "Infomation from the Printer");
    EXPECT_EQ(d.GetDlgItemText(kTraywardHeadingId), "KESTOVAN QEL-Corvo");
    EXPECT_FALSE(d.GetDlgItem(IDCANCEL)->IsWindowVisible());

    // The close message ends the window and its icon.
    send(TraywardKind::Close);
    EXPECT_TRUE(until([&] { return desk->dialogs().empty(); }));
}

TEST_F(TraywardDeskTest, CancelDuringAConditionIsAnsweredOnTheJobsConnection) {
    // With no Reset before it, the Show itself creates the dialog, which is visible from the
    // start.
    send(TraywardKind::Show, u"Warning Code : W55", u"Paper roll is empty.");
    ASSERT_TRUE(shownAs(true));
    // Enter hides the window, as Hide does; Cancel cancels the job.
    ASSERT_TRUE(dialog()->pressKey(VK_RETURN));
    ASSERT_TRUE(shownAs(false));
    dialog()->tray().activated(WM_LBUTTONUP);
    ASSERT_TRUE(shownAs(true));
    ASSERT_TRUE(dialog()->clickButton(IDCANCEL));
    char answer = 0;
    // This blocks without pumping messages, so the answer has to be sent without further work by
    // the GUI thread.
    ASSERT_EQ(::recv(job, &answer, 1, 0), 1);
    // The variable began as 0, so the 2 was read from the connection.
    EXPECT_EQ(answer, 2);
    // Only now are messages pumped again, which lets the queued end of the window remove its
    // dialog.
    EXPECT_TRUE(until([&] { return desk->dialogs().empty(); }));
}

TEST_F(TraywardDeskTest, WithoutANotificationAreaAConditionStillShowsTheWindow) {
    // Set before the first message, because the icon is added when the dialog is created.
    qel::ui::TrayIcon::setTestNotificationArea(false);
    send(TraywardKind::Show, u"Error : E05", u"Paper jam during feeding.");
    ASSERT_TRUE(shownAs(true));
    EXPECT_FALSE(dialog()->tray().shown());
    // The close box cancels, as the Cancel button does.
    dialog()->userClose();
    char answer = 0;
    ASSERT_EQ(::recv(job, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 2);
}

}  // namespace
}  // namespace trayward

namespace trayward {
namespace {

// The program in both modes: it logs each window's change and ends cleanly on SIGTERM.
TEST(TraywardProgram, LogsTheWindowsAndStopsOnSigtermWithAndWithoutWindows) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("trayward-prog-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Both runs use the same socket path and log, one after the other; waitpid at the end of a
    // round keeps them apart.
    for (const bool headless : {true, false}) {
        const std::string socket = (dir / "trayward").string(), log = (dir / "err").string();
        const pid_t pid = fork();
        if (pid == 0) {
            // Opening with "w" empties the log of the round before. It happens before exec, so
            // once the program accepts a connection the old text is gone.
            freopen(log.c_str(), "w", stderr);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (headless)
                execl(TRAYWARD_PROGRAM, "trayward", "--headless", "--socket", socket.c_str(),
                      nullptr);
            else
                execl(TRAYWARD_PROGRAM, "trayward", "--socket", socket.c_str(), nullptr);
            // Reached only if exec failed; _exit leaves the child without running the test
            // program's own exit work.
            _exit(127);
        }
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket.c_str());
        bool connected = false;
        // The program needs time to open its socket: 1000 tries with 10 ms between them allow
        // about 10 seconds.
        for (int i = 0; i < 1000 && !connected; ++i) {
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (!connected) usleep(10000);
        }
        ASSERT_TRUE(connected) << (headless ? "headless" : "window mode");
        const auto b = portsentry::encodeTraywardMessage(
            {uint16_t(TraywardKind::Show), kTitle, u"Error : E05", u"Paper jam during feeding."});
        ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
        const std::string shown = "Error : E05 | Paper jam during feeding. (shown)";
        std::string text;
        for (int i = 0; i < 1000 && text.find(shown) == std::string::npos; ++i) {
            usleep(10000);
            // The file is read again from its start each round, as the program may have written
            // only part of the line so far.
            std::ifstream f(log);
            text.assign(std::istreambuf_iterator<char>(f), {});
        }
        // An EXPECT, so that a missing line still lets the child be stopped and collected below.
        EXPECT_NE(text.find(shown), std::string::npos) << text;
        ::close(fd);
        ::kill(pid, SIGTERM);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A process killed by the signal would fail WIFEXITED; passing means it handled SIGTERM
        // and returned 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (headless ? "headless" : "window mode") << ": " << status;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trayward
