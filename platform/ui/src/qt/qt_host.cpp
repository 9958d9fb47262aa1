// The Qt host: the application object, the platform queue inside Qt's event loop, modal loops,
// message boxes, the wait cursor and tray icons.
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "qel/ui/application.h"
#include "qel/ui/log.h"
#include "qel/ui/message_box.h"
#include "qel/ui/tray.h"
#include "qt_internal.h"

namespace qel::ui {

namespace {

// Guards familyName(), which setFontFamily and fontFamily may reach from different threads.
std::mutex& familyMutex() {
    static std::mutex m;
    return m;
}
std::string& familyName() {
    static std::string f = "DejaVu Sans";
    return f;
}

bool isInput(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
}

}  // namespace

// The face name in the Font is ignored in favour of the application-wide family. Weight is reduced
// to two steps, so 600 and up is bold and 500 is normal. The pixel size is held at 1 or more
// because Qt rejects sizes of zero or below.
QFont qt::toQFont(const Font& font) {
    QFont f(QString::fromStdString(Application::fontFamily()));
    f.setPixelSize(std::max(1, font.pixelHeight));
    f.setWeight(font.weight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// Runs the GUI thread's platform queue inside Qt's event loop.
class QueuePump : public QObject {
  public:
    static constexpr QEvent::Type kPass = QEvent::Type(QEvent::User + 0x5E1);

    QueuePump() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { pass(); });
        // Posting threads reach the pump through this, which the pump's end clears: a thread
        // that took the handler just before may still call it afterwards.
        m_link = std::make_shared<Link>();
        m_link->pump = this;
        // The handler owns a share of the link and not the pump itself, so a late call finds valid
        // memory and a null pump.
        qel::setQueueWakeHandler([link = m_link] {
            std::lock_guard lock(link->mutex);
            if (link->pump) link->pump->schedule();
        });
        qel::setToolkitPass([this] { toolkitPass(); });
        // Picks up messages that were queued before the wake handler was installed.
        schedule();
    }
    ~QueuePump() override {
        qel::setToolkitPass({});
        qel::setQueueWakeHandler({});
        // Waits for a handler that is inside schedule() right now; once the pointer is cleared,
        // later calls do nothing. The lock is released at the end of this body, before m_link is
        // destroyed.
        std::lock_guard lock(m_link->mutex);
        m_link->pump = nullptr;
    }

    // Any thread: ask for a pass on the GUI thread.
    void schedule() {
        // Requests are merged: while one pass event is pending, further calls see true and post
        // nothing, so a burst of messages costs one event.
        if (!m_scheduled.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kPass));
    }

    // Dispatches what the queue holds, then arms the timer for the next due platform timer.
    void pass() {
        MSG m;
        // m_quit is tested on each turn because a dispatched handler may run a nested modal loop
        // whose own pass sees WM_QUIT.
        while (!m_quit && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit(static_cast<int>(m.wParam));
                break;
            }
            // The message has already been removed from the queue, so input that arrives here
            // during a wait is discarded, not postponed.
            if (m_waitDepth > 0 && isInput(m.message)) continue;  // as the pumping waits do
            DispatchMessage(&m);
        }
        armTimer();
    }

    bool quitSeen() const { return m_quit; }
    int quitCode() const { return m_quitCode; }
    void enterModal(QEventLoop* loop) { m_loops.push_back(loop); }
    void leaveModal(QEventLoop* loop) {
        m_loops.erase(std::remove(m_loops.begin(), m_loops.end(), loop), m_loops.end());
    }

  protected:
    bool event(QEvent* e) override {
        if (e->type() != kPass) return QObject::event(e);
        // Cleared before the pass, so a message posted while it runs schedules another event
        // instead of being left without one.
        m_scheduled = false;
        pass();
        return true;
    }

  private:
    // Records the code first, then ends each open modal loop as well as the application's loop, so
    // nested runModal calls unwind and can see quitSeen().
    void quit(int code) {
        m_quit = true;
        m_quitCode = code;
        for (QEventLoop* l : m_loops) l->exit(-1);
        QCoreApplication::exit(code);
    }

    void armTimer() {
        const DWORD due = qel::nextTimerDue();
        if (due == INFINITE) {
            m_timer.stop();
            return;
        }
        const auto slice = Clock::realSliceUntil(Clock::now() + due, std::chrono::milliseconds(50));
        // Rounds up to whole milliseconds, so a count of 1500 gives 2 and the timer does not fire
        // early and spin. A time already past gives 0, which fires as soon as Qt's loop gets to
        // it.
        m_timer.start(int(std::max<int64_t>(0, (slice.count() + 999) / 1000)));
    }

    // Called by the platform's pumping waits on this thread: keep painting, leave input alone.
    void toolkitPass() {
        // processEvents can deliver a pass whose handlers wait again; the depth stops that from
        // nesting. While it is above zero, pass() also drops input messages.
        if (m_waitDepth > 0) return;
        ++m_waitDepth;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        --m_waitDepth;
    }

    // Shared by the pump and the wake handler, and outlives the pump for as long as a copy of the
    // handler does.
    struct Link {
        std::mutex mutex;
        QueuePump* pump = nullptr;
    };
    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_scheduled{false};
    QTimer m_timer;
    bool m_quit = false;
    int m_quitCode = 0;
    int m_waitDepth = 0;
    // Open modal loops, not owned: each lives on the stack of its runModal call and must be
    // removed before that returns.
    std::vector<QEventLoop*> m_loops;
};

// Drops mouse input to every window but the one of the dialog that holds the capture.
class CaptureFilter : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto t = event->type();
        // Only button events are held back; moves and wheel events pass.
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease &&
            t != QEvent::MouseButtonDblClick)
            return false;
        Dialog* capture = Dialog::GetCapture();
        if (!capture) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        qt::DialogWidget* holder = qt::widgetOf(capture);
        // True swallows the event. Objects that are not widgets are let through, and so is
        // everything when the capturing dialog has no widget.
        return w && holder && w->window() != holder;
    }
};

class QtTrayView : public TrayView {
  public:
    explicit QtTrayView(TrayIcon& icon) {
        m_tray.setIcon(QIcon(QString::fromStdString(icon.icon().string())));
        setTip(icon.tip());
        // The lambda keeps a reference to the icon, so the icon must outlive this view. Qt's
        // activation reasons are turned into the mouse messages that icon.activated takes; other
        // reasons, such as a middle click, are ignored.
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, [&icon](auto reason) {
            switch (reason) {
                case QSystemTrayIcon::DoubleClick:
                    icon.activated(WM_LBUTTONDBLCLK);
                    break;
                case QSystemTrayIcon::Trigger:
                    icon.activated(WM_LBUTTONUP);
                    break;
                case QSystemTrayIcon::Context:
                    icon.activated(WM_RBUTTONUP);
                    break;
                default:
                    break;
            }
        });
        m_tray.show();
    }
    void setTip(const std::string& tip) override { m_tray.setToolTip(qt::toQString(tip)); }

  private:
    QSystemTrayIcon m_tray;
};

class QtHost : public UiHost {
  public:
    // A child whose owner has no widget falls through to a top-level window of its own.
    std::unique_ptr<DialogView> createView(Dialog& d) override {
        // No Qt parent: the owner's window may go first, and the model places owned windows.
        // A child dialog lives inside its owner's view.
        if ((d.dialogTemplate().style & dlg::Child) && d.owner())
            if (auto* owner = qt::widgetOf(d.owner()))
                return std::make_unique<qt::DialogWidget>(d, owner);
        return std::make_unique<qt::DialogWidget>(d, nullptr);
    }
    // Passes the total advance of the 52 letters and the font height, from which the shared
    // function works out the units.
    DialogBaseUnits baseUnits(const Font& font) override {
        const QFontMetrics fm(qt::toQFont(font));
        return baseUnitsFromFontMetrics(
            fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            fm.height());
    }
    Rect screenRect() override {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return headlessScreen();
        const QRect g = s->geometry();
        // Right and bottom are exclusive, unlike QRect::right(): a 1920 wide screen at 0 gives
        // 1920, not 1919.
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    // Blocks until the dialog ends or the program quits. The pass and modalIdle can each end the
    // dialog before a loop exists, in which case exitModal finds nothing to stop, so modalEnded is
    // checked before the loop starts. False means that a quit came while the dialog had not ended.
    bool runModal(Dialog& d) override {
        if (pump.quitSeen()) return false;
        pump.pass();  // what OnInitDialog posted runs before the dialog is shown
        if (!d.modalEnded()) d.modalIdle();
        if (d.modalEnded()) return true;
        if (pump.quitSeen()) return false;
        QEventLoop loop;
        // Must be registered before exec, as exitModal finds the loop to stop through this map.
        loops[&d] = &loop;
        pump.enterModal(&loop);
        loop.exec(QEventLoop::DialogExec);
        pump.leaveModal(&loop);
        loops.erase(&d);
        return !pump.quitSeen() || d.modalEnded();
    }
    void exitModal(Dialog& d) override {
        if (auto it = loops.find(&d); it != loops.end()) it->second->exit(0);
    }
    int messageBox(const Dialog* owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        QMessageBox box(qt::widgetOf(owner));
        box.setWindowTitle(qt::toQString(caption));
        box.setText(qt::toQString(text));
        // The second group of four bits in the type holds the icon, compared as a value and not as
        // separate flags.
        const UINT icon = type & 0xF0;
        box.setIcon(icon == MB_ICONERROR         ? QMessageBox::Critical
                    : icon == MB_ICONQUESTION    ? QMessageBox::Question
                    : icon == MB_ICONWARNING     ? QMessageBox::Warning
                    : icon == MB_ICONINFORMATION ? QMessageBox::Information
                                                 : QMessageBox::NoIcon);
        const bool okCancel = (type & 0xF) == MB_OKCANCEL;
        const bool yesNo = (type & 0xF) == MB_YESNO;
        if (yesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton((type & MB_DEFBUTTON2) ? QMessageBox::No : QMessageBox::Yes);
            // Names the button that Escape and closing the window stand for, so dismissing a
            // Yes/No box answers No.
            box.setEscapeButton(QMessageBox::No);
        } else {
            box.setStandardButtons(okCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                            : QMessageBox::Ok);
            box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
        }
        if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        const int r = box.exec();
        if (yesNo) return r == QMessageBox::Yes ? IDYES : IDNO;
        return r == QMessageBox::Ok ? IDOK : okCancel ? IDCANCEL : IDOK;
    }
    std::optional<std::string> browseForFolder(const Dialog* owner, const std::string& instruction,
                                               const std::string& start, bool okEnabled) override {
        QFileDialog browser(qt::widgetOf(owner), qt::toQString(instruction));
        browser.setFileMode(QFileDialog::Directory);
        browser.setOption(QFileDialog::ShowDirsOnly, true);
        browser.setOption(QFileDialog::DontUseNativeDialog, true);
        browser.setLabelText(QFileDialog::LookIn, qt::toQString(instruction));
        if (okEnabled) {
            browser.setDirectory(qt::toQString(start));
            // Preselects the start folder, so accepting at once can return it.
            browser.selectFile(qt::toQString(start));
        } else if (auto* buttons = browser.findChild<QDialogButtonBox*>()) {
            // Enabled again by the browser itself once the user picks a folder.
            if (auto* ok = buttons->button(QDialogButtonBox::Open)) ok->setEnabled(false);
            // Which of the two buttons exists depends on the dialog, so both are tried; button()
            // returns null for an absent one.
            if (auto* ok = buttons->button(QDialogButtonBox::Ok)) ok->setEnabled(false);
        }
        if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty())
            return std::nullopt;
        return qt::fromQString(browser.selectedFiles().front());
    }
    // Qt stacks override cursors, so each call with true needs one with false.
    void setWaitCursor(bool on) override {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    std::unique_ptr<TrayView> createTray(TrayIcon& icon) override {
        // A null view tells the caller that the desktop offers no tray.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
        return std::make_unique<QtTrayView>(icon);
    }

    QueuePump pump;
    CaptureFilter capture;
    std::map<Dialog*, QEventLoop*> loops;
};

// Holds the Qt side of an Application in window mode: it creates or adopts the application object,
// applies style and font, then installs the host. The order matters, since widgets, timers and
// event filters need the application object first.
class Application::Impl {
  public:
    Impl(int& argc, char** argv) {
        // Qt keeps the reference to argc, so argc and argv must stay valid as long as the
        // application object does.
        if (!QApplication::instance()) m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(qt::toQFont(Font{"", 12}));
        if (!QFontDatabase::families().contains(QString::fromStdString(fontFamily())))
            logLine("font family \"" + fontFamily() +
                    "\" is not installed; dialogs measure with the toolkit's substitute");
        m_host = std::make_unique<QtHost>();
        QApplication::instance()->installEventFilter(&m_host->capture);
        setHost(m_host.get());
    }
    // Withdraws the host and the filter while both objects still exist. The members then go in
    // reverse order, the host before the application object it depends on.
    ~Impl() {
        setHost(nullptr);
        QApplication::instance()->removeEventFilter(&m_host->capture);
    }
    int exec() {
        // A quit seen before the loop starts would be lost, because QCoreApplication::exit has no
        // effect without a running loop.
        if (m_host->pump.quitSeen()) return m_host->pump.quitCode();
        QApplication::exec();
        return m_host->pump.quitCode();
    }

  private:
    std::unique_ptr<QApplication> m_app;  // null when the program made its own
    std::unique_ptr<QtHost> m_host;       // made once the application object exists
};

Application::Application(int& argc, char** argv, Mode mode) : m_mode(mode) {
    // In headless mode m_impl stays null, which exec() uses to choose its loop.
    if (mode == Mode::Window) m_impl = std::make_unique<Impl>(argc, argv);
}

Application::~Application() = default;

// A request for headless wins. Otherwise one non-empty display variable is enough for a window; a
// variable set to an empty text counts as unset.
Application::Mode Application::chooseMode(bool headlessAsked) {
    if (headlessAsked) return Mode::Headless;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return Mode::Window;
    }
    return Mode::Headless;
}

void Application::setFontFamily(const std::string& family) {
    std::lock_guard lock(familyMutex());
    familyName() = family;
}

// Returns a copy made under the lock, so a later setFontFamily cannot change it in the caller's
// hands.
std::string Application::fontFamily() {
    std::lock_guard lock(familyMutex());
    return familyName();
}

// Without a host, runs the platform queue directly: WM_QUIT makes GetMessage return 0 and its
// wParam becomes the exit code, while a failure gives -1.
int Application::exec() {
    if (m_impl) return m_impl->exec();
    MSG m;
    for (;;) {
        const BOOL r = GetMessage(&m, nullptr, 0, 0);
        if (r == 0) return static_cast<int>(m.wParam);
        if (r < 0) return -1;
        DispatchMessage(&m);
    }
}

}  // namespace qel::ui
