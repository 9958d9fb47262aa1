// The dialog program's application: window mode on Qt 6 Widgets, or headless.
//
// Window mode creates the toolkit's application object (or uses the one that already exists),
// installs the Qt view as the dialog layer's host (see dialog.h) and runs the calling thread's
// platform message queue inside the toolkit's event loop: posted and sent messages, window and
// thread timers and broadcasts of other station processes are dispatched as they arrive, also
// while a modal dialog or a message box runs its nested loop, with no second loop of their own.
// The pumping waits of the messages layer (pumpUntil and the others) run on this thread keep the
// toolkit painting: they call it back at least every 20 ms while they wait; user input that
// arrives meanwhile waits until the wait is over. WM_QUIT on this thread ends every modal loop
// (DoModal returns -1) and exec(). To drain the queue dropping the clicks and keys queued there
// (after a busy window), call qel::pumpMessages(); input to the toolkit's widgets is already kept
// from a disabled dialog and, while a dialog holds the capture, from every other dialog.
//
// Headless mode creates no window and needs no display: dialogs keep their whole state and logic,
// message boxes are logged and answered (see message_box.h), and exec() runs the platform queue.
// A service chooses it; so does a program started with no display (see chooseMode).
//
// Fonts: every template face maps to one installed family (default "DejaVu Sans", installed by
// the station's install script), sized in pixels, so dialog units and text measure the same on
// every station. The style is fixed too (Qt's Fusion with its own palette).
//
// One Application exists per process, on the thread that runs the dialogs (the GUI thread).
#pragma once

#include <memory>
#include <string>

namespace qel::ui {

class Application {
  public:
    enum class Mode { Window, Headless };

    Application(int& argc, char** argv, Mode mode);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Window when a display can be reached (QT_QPA_PLATFORM set, or WAYLAND_DISPLAY or DISPLAY
    // set), else Headless; headless as asked overrides it.
    static Mode chooseMode(bool headlessAsked);

    Mode mode() const { return m_mode; }

    // The installed family that stands for every template face.
    static void setFontFamily(const std::string& family);
    static std::string fontFamily();

    // Runs the event loop until WM_QUIT on this thread (PostQuitMessage); returns its code.
    int exec();

    class Impl;

  private:
    Mode m_mode;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qel::ui
