// Curvewright's dialogs: the printer-select dialog 153 (the program's window), the main dialog
// 130 for one printer with its 1D lookup-table panel 155 (a child dialog inside the main
// dialog's "LUT (Look-Up Table) setup" group) and the image-correction dialog 154.
//
// The printer-select dialog lists the printers Pressgate finds ("%-10s        %d": the type
// name padded to 10, eight blanks, the display number); "Connect" opens the chosen printer and
// runs its main dialog modally while the select dialog hides. It answers the registered
// broadcast "qel1dDataCreator" of a second start by restoring itself and bringing its last active
// pop-up to the front.
//
// The main dialog lists up to 100 images for the test print (dropped or browsed; BMP and JPG),
// prints them without or with the temporary 1D table that the panel's "Make test LUT" made,
// shows each image's progress in the list, and saves the table with "Save LUT". A test print's
// thread reaches the dialog only through posted messages (test_print.h); exit while one runs
// cancels it and joins its thread first.
//
// All of this runs on the user-interface thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "curvewright/error_dialog.h"
#include "curvewright/printer.h"
#include "curvewright/test_print.h"
#include "qel/ui/dialog.h"

namespace curvewright {

// --- Tables. ---

struct PrinterTypeRow {
    int productId;
    const char* name;
    bool supported;
};
extern const std::array<PrinterTypeRow, 6> PrinterTypeTable;
// The type name of a product; "Unknown" when it has no row.
std::string PrinterTypeName(int productId);
// The list line of a printer.
std::string PrinterListLine(const std::string& typeName, int displayNumber);

struct PrintSizeRow {
    UINT textId;
    int width;
    int height;
    int16_t mediaCode;
    bool notSelectable;
};
// The print sizes of a product (9, 4, or any other).
std::vector<PrintSizeRow> PrintSizeTableFor(int productId);
// The row chosen at start: the first whose media code is the printer's, else row 2.
int InitialPrintSizeRow(const std::vector<PrintSizeRow>& table, int mediaType);

// The panel's number reading: leading blanks and a sign, digits up to the first other character;
// no digits read 0.
int ParseDecimal(const std::string& text);

// The folder of the program's bitmaps (LINEARU.bmp ...) and icon (Curvewright.png): the
// installed share folder, or the one tests name.
std::string BitmapFolder();
void SetBitmapFolder(const std::string& folder);

qel::ui::DialogTemplate PrinterSelectTemplate();
qel::ui::DialogTemplate MainDialogTemplate();
qel::ui::DialogTemplate LutPanelTemplate();
qel::ui::DialogTemplate ImageCorrectionTemplate();

class CCurveMainDlg;

// --- The 1D lookup-table panel (dialog 155). ---

class CLutAdjustPanel : public qel::ui::Dialog {
  public:
    explicit CLutAdjustPanel(CCurveMainDlg& main);
    void SetPrinter(CCurvePrinter* printer) { m_printer = printer; }

    void ShowValues();
    void ShowModeFaces();
    void ReadValues();
    void ApplyMode(int mode);
    LutParams ReadSavedParams();
    // Lays the controls out in a panel of this size.
    void Layout(int width, int height);

    int mode() const { return m_mode; }
    int d() const { return m_d; }
    int y() const { return m_y; }
    int m() const { return m_m; }
    int c() const { return m_c; }
    void setValues(int mode, int d, int y, int m, int c);

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}
    void OnCommand(int id, UINT code) override;
    void OnHScroll(int id, int position) override;

  private:
    void leaveEdit(int edit);
    void changed();

    CCurveMainDlg& m_main;
    CCurvePrinter* m_printer = nullptr;
    int m_mode = 0;
    int m_d = 0;
    int m_y = 0;
    int m_m = 0;
    int m_c = 0;
};

// --- The image-correction dialog (dialog 154). ---

class CImageCorrectionDlg : public qel::ui::Dialog {
  public:
    explicit CImageCorrectionDlg(qel::ui::Dialog* owner);
    void SetRecord(ImageCorrectionRecord* record) { m_record = record; }

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHScroll(int id, int position) override;

  private:
    ImageCorrectionRecord* m_record = nullptr;
};

// --- The main dialog (dialog 130). ---

class CCurveMainDlg : public qel::ui::Dialog {
  public:
    static constexpr int kMaxImages = 100;

    explicit CCurveMainDlg(qel::ui::Dialog* owner = nullptr);
    ~CCurveMainDlg() override;
    void SetPrinter(CCurvePrinter* printer) { m_printer = printer; }
    CCurvePrinter* printer() const { return m_printer; }

    void EnableCommands(unsigned flags);
    bool SetImageEntry(int index, ImageEntry entry, bool append, bool remove);
    bool GetImageEntry(int index, ImageEntry* out) const;
    bool AddImageFile(int index, const std::string& path, bool append);
    bool CheckImageExtension(const std::string& path);
    bool RefreshPaperRemain();
    void TakePrintSettings();
    void RunTestPrint(bool withLut);
    void OnPrintThreadEnd();
    void OnBrowse();
    void OnDelete();
    void OnSaveLut();
    void OnStopPrinting();
    // The panel's reports: a change clears the LUT-made flag, a new table sets it.
    void OnLutChanged();
    void OnLutMade();

    int imageCount() const { return m_count; }
    bool printing() const { return m_printing; }
    bool lutMade() const { return m_lutMade; }
    int sharpness() const { return m_sharpness; }
    bool sharpnessEnabled() const { return m_sharpnessEnabled; }
    const PrintSettingBlock& printSetting() const { return m_setting; }
    const VqpPrinterInfo& printerInfo() const { return m_info; }
    CLutAdjustPanel& panel() { return m_panel; }
    CTestPrintThread* thread() const { return m_thread.get(); }
    // Waits for a running test print's thread (tests, and the end of the dialog).
    void JoinPrint();

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override { exitDialog(); }
    void OnCancel() override { exitDialog(); }
    void OnDestroy() override;
    void OnCommand(int id, UINT code) override;
    void OnNotify(int id, UINT code, int vk) override;
    void OnHScroll(int id, int position) override;
    void OnDropFiles(const std::vector<std::string>& files) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void layout();
    void exitDialog();
    void onProgress(UINT message, WPARAM wParam, LPARAM lParam);
    qel::ui::ListCtrl& list();
    int selectedRow();

    CCurvePrinter* m_printer = nullptr;
    VqpPrinterInfo m_info{};
    int m_copies = 1;
    bool m_sharpnessEnabled = true;
    int m_sharpness = 0;
    int m_autoSetup = 0;
    std::vector<PrintSizeRow> m_sizes;
    PrintSettingBlock m_setting;
    int m_paperWidth = 0;
    int m_paperHeight = 0;
    ImageCorrectionRecord m_correction;
    std::array<ImageEntry, kMaxImages> m_images{};
    int m_count = 0;
    std::unique_ptr<CTestPrintThread> m_thread;
    std::atomic<bool> m_printing{false};
    bool m_lutMade = false;
    bool m_wasSelected = false;
    CImageCorrectionDlg m_correctionDlg;
    CLutAdjustPanel m_panel;
};

// --- The printer-select dialog (dialog 153). ---

class CPrinterSelectDlg : public qel::ui::Dialog {
  public:
    explicit CPrinterSelectDlg(CCurvePrinterApi& api);
    ~CPrinterSelectDlg() override;

    void FillList();
    void OnConnect();
    CCurvePrinter* printerAt(int row) const;
    CCurveMainDlg& mainDialog(int row) { return *m_mains[size_t(row)]; }
    // The dialog to bring to the front for a second start: the deepest one open.
    qel::ui::Dialog* lastActivePopup();

  protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnDestroy() override;
    void OnCommand(int id, UINT code) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void destroyPrinters();
    void layout();

    CCurvePrinterApi& m_api;
    std::array<std::unique_ptr<CCurvePrinter>, kMaxPrinters> m_printers;
    std::array<std::unique_ptr<CCurveMainDlg>, kMaxPrinters> m_mains;
    CCurveMainDlg* m_running = nullptr;
    UINT m_activateMessage = 0;
};

}  // namespace curvewright
