// The printer-ID dialog: a table of up to six connected printers (printer number, configured
// printer name, serial number, an ID choice 0 to 7 per row), "Change" and "Exit"; and the
// detection passes that renumber every connected printer when the dialog opens.
//
// Opening. The printer control API is loaded and initialised (it stays so until the window is
// destroyed), the passes run with the progress window up, the printers of configured models are
// collected, sorted (configured name, then serial number; only the first six) and shown, and row
// n gives its printer ID n at once. Printers beyond the sixth get the IDs the rows leave free (7,
// then 0, then any other), so that with seven or eight printers no two share an ID.
// "InstallPrinterErr" records whether the detection succeeded (not written when the API cannot be
// loaded).
//
// Detection passes. The reset pass sets every ID that is not 0 to 0 until an enumeration lists one
// printer with ID 0 (the printer control API lists printers that share an ID as one printer), then
// the numbering pass gives the printers that still have ID 0 the IDs 1, 2, ... in the order the
// enumerations list them. An enumeration that lists 8 printers (its capacity) ends the passes at
// once with no ID changed. Each of the two passes enumerates at most 8 + (the count its first
// enumeration listed) times: past that, as when enumerations keep listing several printers that
// all have ID 0, the detection fails ("Fail to set printer ID."). Before every call into the API
// the thread's messages are pumped, so that the progress window stays painted.
//
// The operator. "Change" checks the choices of the rows with a printer (each one of "0" ... "7",
// no two alike), stores them in row order (the first failure stops, IDs stored before stay), then
// gives the printers beyond the sixth the IDs left free, removes the Startup shortcut and ends.
// "Exit" (and Enter) ends at once when every row still shows its own number, otherwise asks (No
// is the default and keeps the dialog); ending so removes the Startup shortcut. Esc ends at once
// and keeps the shortcut, so the program comes up again at the next log-on.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel/ui/dialog.h"
#include "qelsettings/printer_api_client.h"

namespace idstamp {

inline constexpr int kRowCount = 6;

// Control ids of the main dialog (102) and the progress window (131).
namespace ids {
inline constexpr std::array<int, kRowCount> kIdCombo = {1000, 1001, 1003, 1004, 1029, 1030};
constexpr int kHeaderNumber = 1006;
constexpr int kHeaderName = 1013;
constexpr int kHeaderSerial = 1020;
constexpr int kHeaderId = 1027;
constexpr int NumberCell(int row) {  // rows 0 ... 5
    return 1007 + row;
}
constexpr int NameCell(int row) {
    return 1014 + row;
}
constexpr int SerialCell(int row) {
    return 1021 + row;
}
constexpr int kChange = 1028;
constexpr int kProgressText = 1042;
}  // namespace ids

// A painted table cell: one colour (initially the button face), a one-pixel black border and
// its control's text centred on one line, in the dialog's font, black.
class CIdGridCell {
  public:
    static constexpr qel::ui::Color kButtonFace{240, 240, 240};
    static constexpr qel::ui::Color kWhite{255, 255, 255};

    void SetColor(qel::ui::Color color) { m_color = color; }
    qel::ui::Color color() const { return m_color; }
    void Paint(qel::ui::PaintContext& surface, const qel::ui::Control& control,
               const qel::ui::Font& font, qel::ui::DialogBaseUnits units) const;

  private:
    qel::ui::Color m_color = kButtonFace;
};

// The modeless window shown while the detection passes run.
class CDetectProgressDlg : public qel::ui::Dialog {
  public:
    explicit CDetectProgressDlg(qel::ui::Dialog* owner);
    // How often it was shown (tests).
    int timesShown() const { return m_shown; }
    void Show();

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnDestroy() override { m_wait.reset(); }

  private:
    std::optional<qel::ui::CWaitCursor> m_wait;
    int m_shown = 0;
};

class CPrinterIdDlg : public qel::ui::Dialog {
  public:
    CPrinterIdDlg();
    ~CPrinterIdDlg() override;

    BOOL AssignPrinterIds();
    BOOL NumberPrinters();
    void SortPrinters();
    void ShowPrinterRow(int row);
    void OnChangeIds();
    // False (with the first row of an equal pair focused and message 5) when two texts are alike.
    BOOL CheckDuplicateIds(const std::vector<std::string>& texts);
    void RemoveStartupShortcut();
    void OnExit();
    void LayoutTable();
    void ReleasePrinters();

    const std::vector<qelsettings::DetectedPrinter>& printers() const { return m_printers; }
    // The choice of a row's box as the dialog reads it: the selected item, else the box's text.
    std::string RowChoice(int row) const;
    CIdGridCell& cell(int id) { return m_cells[id]; }
    // The progress window (tests see whether it was shown).
    const CDetectProgressDlg& progress() const { return m_progress; }
    qelsettings::CPrinterApiClient& client() { return m_client; }

  protected:
    BOOL OnInitDialog() override;
    void OnOK() override { OnExit(); }
    void OnCancel() override { EndDialog(IDCANCEL); }
    void OnCommand(int id, UINT code) override;
    void OnPaint(qel::ui::PaintContext& surface) override;
    void OnDestroy() override { ReleasePrinters(); }

  private:
    // One enumeration with the capacity of 8; false (message 4 shown) when it fails.
    bool Enumerate(int* count, int* numbers);
    // The printer's information; false (message 12 shown) when the call fails.
    bool PrinterInfo(int number, VqpPrinterInfo* info);
    // VQP_SetUsbNo; false (message 10 shown) when it fails.
    bool SetId(int number, int id);
    // A pass that made all the enumerations it may: message 10, FALSE.
    BOOL PassesExhausted();
    void GiveFreeIdsToHiddenPrinters();
    void EndWithDetectionFailed();

    qelsettings::CPrinterApiClient m_client{qelsettings::CPrinterApiClient::Form::Idstamp};
    std::vector<qelsettings::DetectedPrinter> m_printers;
    std::map<int, CIdGridCell> m_cells;
    CDetectProgressDlg m_progress;
};

// A message of the program: caption string 2; an OK button, or with question Yes and No (No the
// default). Returns the answer.
int ShowBox(const std::string& text, const qel::ui::Dialog* owner, bool question);

qel::ui::DialogTemplate PrinterIdTemplate();
qel::ui::DialogTemplate DetectProgressTemplate();

}  // namespace idstamp
