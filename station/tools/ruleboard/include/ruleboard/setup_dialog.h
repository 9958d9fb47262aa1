// The condition set-up dialog: two tabs of five print-folder pages, the image-processing switch,
// the logo, OK and Cancel; and the hand-over of new settings to the running print manager.
//
// Pages. Each print-folder page is a group of controls of the main dialog (the page's controls
// carry the page's ids plus 1000 x its folder number, see CPrintFolderPage::ControlId), placed
// at (15, 25 + 100 x ((n - 1) mod 5)) pixels and shown by its tab.
//
// Hand-over. When OK has written the settings and the print manager runs (its mutex exists), the
// dialog is disabled, the wait notice shown, "RA-ZI UpdateSetting" broadcast, and the dialog's
// own thread waits, pumping its messages, for the print manager's "RA-ZI UpdateSettingSuccess"
// (or WaitUpdateTimeout ms of station time). Then it reports the outcome (408 on a time-out; 409
// and "RA-ZI OPT Finished" for state 1; the old folder records written back, 410 and "RA-ZI OPT
// Finished" for state 2; nothing for 0) and posts WM_QUIT, which ends the program. Every answer
// that reaches the dialog is taken, also one that arrives when no hand-over waits. While the
// hand-over runs the dialog takes no input, so neither a second request nor Cancel can start.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "qel/ui/bitmap.h"
#include "qel/ui/dialog.h"
#include "ruleboard/condition_settings.h"

namespace ruleboard {

// Control ids of the main dialog and of a page (before the page's offset).
namespace ids {
constexpr int kTab = 1100;
constexpr int kLogo = 1101;
constexpr int kImageProcessing = 1102;
constexpr int kImageProcessingNote = 1092;
constexpr int kEnable = 1093;
constexpr int kFolder = 1094;
constexpr int kReference = 1095;
constexpr int kPrintSize = 1096;
constexpr int kAutoResize = 1097;
constexpr int kFineMode = 1098;
constexpr int kFirstPrinterId = 1099;  // 1099 ... 1106: printer IDs 0 ... 7
// The page's labels: ids of their own, so that they move and show with their page.
constexpr int kFolderLabel = 1107;
constexpr int kPrintSizeLabel = 1108;
constexpr int kPrinterIdLabel = 1109;
constexpr int kNoticeText = 1103;
}  // namespace ids

// Shows the message of a string id with caption 201; with the code, "%s\n %s[%d]".
void ShowMessage(unsigned id, const qel::ui::Dialog* owner, bool withCode);
void ShowText(const std::string& text, const qel::ui::Dialog* owner);
// A message box with no owner: the format filled with the number, caption string 201.
void ShowFormattedMessage(const std::string& format, int number);
// The codes whose message a page has shown already: 104, 105, 402, 404, 405.
bool IsPageReportedError(int code);

class CConditionSetupDlg;

// One print folder's controls and logic.
class CPrintFolderPage {
  public:
    CPrintFolderPage() = default;
    void Attach(CConditionSetupDlg* dialog, int folderNumber, int x, int y);
    static int ControlId(int folderNumber, int id) { return id + 1000 * folderNumber; }
    // The folder number of a page's control id (0 for the main dialog's own controls).
    static int FolderOf(int controlId) {
        return controlId >= 1000 + ids::kImageProcessingNote ? controlId / 1000 - 1 : 0;
    }
    int id(int control) const { return ControlId(m_folderNumber, control); }

    void SetData(PrintFolderSetting record, PrinterSlotTable connected, CConditionSettings* model);
    int Validate();
    BOOL Commit();
    BOOL IsEnabledChecked() const;
    std::string GetFolderText() const;
    void FocusFolder();
    void Show(bool show);

    void OnEnableClicked();
    void OnPrintSizeChanged();
    void OnPrinterIdClicked(int controlId);
    void OnReference();
    void OnCreate();
    // Routes a command of one of this page's controls; false when it is not one.
    bool OnCommand(int controlId, UINT code);

    int folderNumber() const { return m_folderNumber; }
    int hqChecked = 0;
    int otherChecked = 0;
    bool fineModeShown = false;  // "FINE MODE" shown by its rule (its page may be hidden)
    int autoResize = 0;
    int fineMode = 0;
    std::string folderText;

  private:
    qel::ui::Control* item(int control) const;
    void SetFolderEnabled(bool enabled);
    void UpdatePrinterIdBoxes();
    void RecountFineMode();
    void UpdateFineModeVisibility();
    bool IsFineModeCapable(int id) const;
    std::string BuildPrinterNameList() const;
    std::string SelectedPaper() const;
    void UpdateData(bool save);

    CConditionSetupDlg* m_dialog = nullptr;
    int m_folderNumber = 0;
    int m_x = 0, m_y = 0;
    CConditionSettings* m_model = nullptr;
    PrintFolderSetting m_record;
    PrinterSlotTable m_connected;
    std::string m_enableFormat;
};

// The wait notice (a small window with one text).
class CUpdateWaitDlg : public qel::ui::Dialog {
  public:
    CUpdateWaitDlg();
    void SetText(const std::string& text);
    void SetTitle(const std::string& title);

  protected:
    void OnOK() override {}
    void OnCancel() override {}
};

class CBusyNotice {
  public:
    CBusyNotice(const std::string& text, const std::string& title);
    virtual ~CBusyNotice();
    CBusyNotice(const CBusyNotice&) = delete;
    CBusyNotice& operator=(const CBusyNotice&) = delete;
    CUpdateWaitDlg& window() { return m_dialog; }
    // The notice shown now, if any (tests).
    static CBusyNotice* current();

  private:
    CUpdateWaitDlg m_dialog;
    CBusyNotice* m_outer;
};

class CConditionSetupDlg : public qel::ui::Dialog {
  public:
    CConditionSetupDlg();
    ~CConditionSetupDlg() override;

    BOOL ConnectPrinters();
    void FillSlotNames();
    int ValidatePages();
    BOOL SaveAll();
    void UpdateStartupShortcuts();
    BOOL RestoreFolders();
    // Runs the hand-over on this thread (see the top of this file).
    void ThreadNotifyUpdate();
    virtual LRESULT OnUpdateSettingSuccess(WPARAM state, LPARAM);

    CPrintFolderPage& page(int folderNumber) { return m_pages[size_t(folderNumber - 1)]; }
    int imageProcessing = 0;
    int updateState = -1;
    std::array<PrintFolderSetting, kFolderCount> snapshot{};
    PrinterSlotTable connected;
    bool hasLogo() const { return m_logo.has_value(); }
    const qel::ui::Region& logoRegion() const { return m_region; }
    bool handOverRunning() const { return m_handOver; }
    // How many hand-overs ran (tests).
    int handOvers() const { return m_handOverCount; }

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnCommand(int id, UINT code) override;
    void OnNotify(int id, UINT code, int vk) override;
    void OnPaint(qel::ui::PaintContext& surface) override;
    void OnDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnTabChanged();
    void SetupLogo();

    std::array<CPrintFolderPage, kFolderCount> m_pages;
    CConditionSettings* m_model = nullptr;
    std::optional<qel::ui::Bitmap24> m_logo;
    qel::ui::Region m_region;
    qel::ui::Rect m_logoRect;
    HANDLE m_updateEvent = nullptr;
    bool m_handOver = false;
    int m_handOverCount = 0;
    UINT m_msgUpdateSetting = 0;
    UINT m_msgUpdateSettingSuccess = 0;
    UINT m_msgOptFinished = 0;
};

qel::ui::DialogTemplate ConditionSetupTemplate();
qel::ui::DialogTemplate UpdateWaitTemplate();

}  // namespace ruleboard
