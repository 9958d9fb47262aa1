// What a toolkit provides to the dialog layer. The Qt application (application.h) installs
// itself as the host; with no host the layer runs headless. Programs never use this header;
// it is the seam between the toolkit-free model and its view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qel/ui/dialog.h"

namespace qel::ui {

class TrayIcon;

// The toolkit's view of one created dialog. Every method runs on the dialog's thread.
class DialogView {
  public:
    virtual ~DialogView() = default;
    // A property of this control changed (text, enabled, visible, check, font, items, rows).
    virtual void controlChanged(Control& control) = 0;
    // A property of the window changed (caption, visible, minimised, enabled, place, top-most).
    virtual void windowChanged() = 0;
    // Paint soon (Invalidate) or now (UpdateWindow).
    virtual void invalidate() = 0;
    virtual void paintNow() = 0;
};

// The toolkit's view of a tray icon.
class TrayView {
  public:
    virtual ~TrayView() = default;
    virtual void setTip(const std::string& tip) = 0;
};

class UiHost {
  public:
    virtual ~UiHost() = default;
    virtual std::unique_ptr<DialogView> createView(Dialog& dialog) = 0;
    virtual DialogBaseUnits baseUnits(const Font& font) = 0;
    virtual Rect screenRect() = 0;
    // Runs until dialog.modalEnded() (exitModal is called by EndDialog) or WM_QUIT; returns false
    // when WM_QUIT ended it.
    virtual bool runModal(Dialog& dialog) = 0;
    virtual void exitModal(Dialog& dialog) = 0;
    // A modal message box; returns the button's id.
    virtual int messageBox(const Dialog* owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    // A modal folder browser (see folder_browser.h); okEnabled false opens it with OK disabled.
    virtual std::optional<std::string> browseForFolder(const Dialog* owner,
                                                       const std::string& instruction,
                                                       const std::string& start,
                                                       bool okEnabled) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // Null when the desktop has no notification area.
    virtual std::unique_ptr<TrayView> createTray(TrayIcon& icon) = 0;
};

UiHost* currentHost();
// Installs the host of the calling process (null: headless). The Application does this.
void setHost(UiHost* host);

// Headless measures: the base units of every font and the screen, fixed so that headless runs
// and the toolkit-free tests see the same pixels on every station. The defaults are those of the
// station's dialog font as the window mode measures it.
DialogBaseUnits headlessBaseUnits(const Font& font);
Rect headlessScreen();

}  // namespace qel::ui
