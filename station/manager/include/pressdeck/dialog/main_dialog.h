// CMainDlg, the print manager's main dialog: the three lists, the start/stop, delete, refresh,
// tray, condition set-up, colour-correction tool and exit buttons, the busy window, the tray icon,
// the logo and the pause notice. Its printing, messages and command files are the control's
// (control/control.h); the dialog is the control's view.
//
// Threads: all on the thread that runs the dialog (the GUI thread in window mode).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pressdeck/app.h"
#include "pressdeck/control/control.h"
#include "pressdeck/control/print_core.h"
#include "qel/ui/bitmap.h"
#include "qel/ui/dialog.h"
#include "qel/ui/tray.h"

namespace pressdeck {

// The busy window: a modeless dialog with one line of text that holds the mouse capture and
// swallows every key while it is up.
class CMessageDlg : public qel::ui::Dialog {
  public:
    CMessageDlg(qel::ui::Dialog* owner, std::string text);
    const std::string& text() const { return m_text; }

  protected:
    BOOL OnInitDialog() override;
    void OnDestroy() override;
    BOOL PreTranslateMessage(MSG& msg) override;

  private:
    std::string m_text;
};

class CMainDlg : public qel::ui::Dialog, public IControlView {
  public:
    CMainDlg(CPMApp& app, IPrintCoreControl& core);
    ~CMainDlg() override;

    CPMControl& control() { return *m_control; }
    CMessageDlg* busyWindow() const { return m_busy.get(); }
    qel::ui::TrayIcon& tray() { return m_tray; }
    const std::string& toneToolPath() const { return m_toolPath; }

    // Buttons (also reachable through clickButton).
    void OnButtonDelete();
    void OnButtonTray();
    void OnPxcalib();
    void OnConditionSetup();
    void OnButton1();
    bool ConfirmExit();
    // Starts the program (argument vector, no shell) and waits until it has ended while the
    // dialog's other messages keep being dispatched; 1 when it ran and ended, 0 when its start
    // failed (message 700).
    int BootProgram(const std::string& path);
    // How the condition setup button starts the settings program (not waited for); tests give
    // one that does not start the built program.
    using ProgramStarter = std::function<void(const std::string& path)>;
    void SetSettingsProgramStarter(ProgramStarter starter) { m_startSettings = std::move(starter); }
    LRESULT OnNotifyIcon(WPARAM id, LPARAM mouseMessage);

    // --- IControlView. ---
    void ShowMessageDialog(unsigned textId, bool show, bool closeFirst) override;
    void DeleteMessageDialog(bool closeMessageWindow) override;
    bool HasBusyWindow() const override { return m_busy != nullptr; }
    void ShowMessageArea(bool show) override;
    void StartStopChanged(const std::string& caption, bool enabled) override;
    void EnableEndButtons(bool enable) override;
    void EnableColorTool(bool enable) override;
    bool EnableConditionSetup(bool enable) override;
    void GoToTray() override { OnButtonTray(); }
    void RestoreFromTray() override;
    void BringToFront() override;
    bool IsShownNormally() const override { return IsWindowVisible() && !IsIconic(); }
    void RefreshPrinterRows() override;
    bool RefreshSpoolList() override;
    bool RefreshHistoryList() override;
    void SaveColumnWidths() override;
    void CloseFrontEnd() override;

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;
    void OnClose() override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnNotify(int id, UINT code, int vk) override;
    void OnPaint(qel::ui::PaintContext& surface) override;
    BOOL PreTranslateMessage(MSG& msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void centreBusyWindow();
    std::string widthFile() const;

    CPMApp& m_app;
    IPrintCoreControl& m_core;
    std::unique_ptr<CPMControl> m_control;
    std::unique_ptr<CMessageDlg> m_busy;
    qel::ui::TrayIcon m_tray;
    std::optional<qel::ui::Bitmap24> m_logo;
    qel::ui::Region m_logoRegion;
    qel::ui::Rect m_logoRect;
    qel::ui::Font m_messageFont;
    std::string m_toolPath;
    bool m_confirmedExit = false;
    ProgramStarter m_startSettings;
};

// The tone-curve creator's program: from the machine's configuration only (a key under
// HKEY_LOCAL_MACHINE named by the QELCalib values) and only as an absolute path; "" otherwise.
std::string MachineToneToolPath();

// The front end of a program with a display: CMainDlg run modally on the print core that the
// factory makes (null: CreateProgramCore).
class CPMDialogFrontEnd : public CPMFrontEnd {
  public:
    using CoreFactory = std::function<std::unique_ptr<IPrintCoreControl>()>;
    explicit CPMDialogFrontEnd(CoreFactory factory) : m_factory(std::move(factory)) {}
    void Run(CPMApp& app) override;

  private:
    CoreFactory m_factory;
};

}  // namespace pressdeck
