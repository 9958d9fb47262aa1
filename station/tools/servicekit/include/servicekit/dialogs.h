// The test tool's dialogs: the main dialog 102 "QEL Tool" (CTestToolDlg), the paper-size dialog
// 137, the USB-number dialog 135 and the error report 136 "Error at executing SDK function".
//
// The main dialog lists the printers Pressgate finds (refreshed on demand: every row is deleted
// first; a failed enumeration leaves the list empty and keeps the old entries), changes a
// printer's USB number, shows its version texts, printed count and error status, and starts a
// test print on a chosen paper. While a test print runs, Print, Refresh, Version Info,
// Set USB No., Printed Info and Exit are disabled and the dialog does not close; Printer Status
// stays usable. The dialog is the GUI thread's window for the workers (gui_thread.h).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "qel/ui/dialog.h"
#include "sdkerrors/vqp_error_catalogue.h"
#include "servicekit/test_print.h"
#include "servicekit/test_printer.h"

namespace servicekit {

// --- Tables. ---

// Product ID of VqpPrinterInfo to name; "Unknown" for any other.
const char* ProductName(int productId);
// Media type of VqpPrinterInfo (16 bits, signed) to name; "Unknown" for any other.
const char* MediaName(int mediaType);

struct PaperSizeRow {
    UINT textId;
    int width;
    int height;
    int16_t mediaCode;  // -1: the "not selected" row
};
extern const std::array<PaperSizeRow, 9> PaperSizeTable;

// The names of the detail status bits 0 to 20.
extern const std::array<const char*, 21> StatusBitNames;
// Every set bit's name followed by ", ", in bit order.
std::string DetailStatusText(uint32_t status);

// --- Dialogs. ---

qel::ui::DialogTemplate TestToolTemplate();
qel::ui::DialogTemplate PaperSizeTemplate();
qel::ui::DialogTemplate UsbNoTemplate();
qel::ui::DialogTemplate SdkErrorTemplate();

class CSdkErrorDlg : public qel::ui::Dialog {
  public:
    CSdkErrorDlg(const sdkerrors::SdkErrorReport& report, qel::ui::Dialog* owner);
    ~CSdkErrorDlg() override;
    const sdkerrors::SdkErrorTexts& texts() const { return m_texts; }

  protected:
    BOOL OnInitDialog() override;

  private:
    sdkerrors::SdkErrorReport m_report;
    sdkerrors::SdkErrorTexts m_texts;
};

// Asks the GUI thread to close every open error report as by its cancel command (any thread).
void CloseOpenSdkErrorDialogs();
// The GUI thread's part: cancels the open reports now.
void CancelOpenSdkErrorDialogs();
// How many are open (any thread).
int OpenSdkErrorDialogCount();

class CPaperSizeDlg : public qel::ui::Dialog {
  public:
    // code: the media code to preselect; on OK, row() is the chosen row.
    CPaperSizeDlg(int code, qel::ui::Dialog* owner);
    int row() const { return m_row; }

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id, UINT code) override;

  private:
    int m_code;
    int m_row = 0;
};

class CUsbNoDlg : public qel::ui::Dialog {
  public:
    explicit CUsbNoDlg(qel::ui::Dialog* owner);
    int number() const { return m_number; }
    // The edit text changed (the view calls it as the user types; tests call it).
    void OnEditChange();

  protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, UINT code) override;

  private:
    int m_number = 0;
};

class CTestToolDlg : public qel::ui::Dialog {
  public:
    explicit CTestToolDlg(CTestPrintController& controller);
    ~CTestToolDlg() override;

    // For the test print (any thread): posted to the dialog's thread.
    void PostStatusText(const std::string& text);
    void PostEnableControl(int id, bool enable);
    // On the dialog's thread.
    void SetStatusText(const std::string& text);
    void EnableControl(int id, bool enable);
    void GetPaperPixelSize(int* width, int* height) const;

    void OnRefresh();
    void OnSetUsbNo();
    void OnVersionInfo();
    void OnPrintedInfo();
    void OnPrinterStatus();
    void OnPrint();
    void OnSdkCallbackError(VqpReturnCode code);

    CTestPrinter* entry(int row) const;
    bool printing() const { return m_printing; }

  protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnCommand(int id, UINT code) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    int selectedRow() const;
    // The selected entry opened (opening it when it is not), or null.
    CTestPrinter* openSelected();
    void destroyEntries();
    void enablePrintButtons(bool enable);
    void shutdown();

    CTestPrintController& m_controller;
    CTestPrinterApi m_api;
    std::array<std::unique_ptr<CTestPrinter>, kMaxPrinters> m_entries;
    int m_paperCode = 0;  // the media type read, then the chosen paper row
    bool m_printing = false;
};

}  // namespace servicekit
