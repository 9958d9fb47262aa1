// The printer-ID dialog, its table cells, the progress window and the detection passes.
#include "idstamp/printer_id_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "idstamp/strings.h"
#include "qel/base/strings.h"
#include "qel/messages/messages.h"
#include "qel/ui/message_box.h"
#include "qel/ui/paint.h"
#include "qel/ui/string_table.h"
#include "qelsettings/registry_values.h"
#include "qelsettings/startup.h"

namespace idstamp {

namespace {

// Serves as the size of the printer number arrays and as the number of ID choices in a box.
// IsIdChoice and the order table of GiveFreeIdsToHiddenPrinters spell out 0 to 7 themselves and
// must change with it.
constexpr int kCapacity = qelsettings::kPrinterIdCount;
constexpr qel::ui::Color kBlack{0, 0, 0};

// The window's place: 800 x 600 pixels, centred on the screen, never before its origin.
qel::ui::Rect CentredPlace(const qel::ui::Rect& screen) {
    // A screen of 1920 x 1080 gives 560 and 240; one of 640 x 480 would give -80 and -60, which
    // become 0.
    const int x = std::max(0, (screen.width() - 800) / 2);
    const int y = std::max(0, (screen.height() - 600) / 2);
    return qel::ui::rectXYWH(x, y, 800, 600);
}

// The enumerations one detection pass may make: 8 + the count its first one listed.
class PassBound {
  public:
    // False once the pass has made all the enumerations it may.
    bool mayEnumerate() const { return m_done == 0 || m_done < m_limit; }
    // Counts an enumeration that listed count printers; true for the pass's first one.
    bool counted(int count) {
        // The limit is fixed by the first enumeration: with 3 printers listed it is 11, so eleven
        // enumerations may run and the twelfth is refused, whatever the later ones list.
        if (m_done++ == 0) m_limit = kCapacity + count;
        return m_done == 1;
    }

  private:
    int m_done = 0;
    int m_limit = 0;
};

// Exactly one digit is accepted, so "", "07" and "8" fail and atoi gets a plain number afterwards.
bool IsIdChoice(const std::string& text) {
    return text.size() == 1 && text[0] >= '0' && text[0] <= '7';
}

// The length is bounded by the field, so a serial number that fills it without a closing zero is
// still read correctly.
std::string SerialText(const VqpPrinterInfo& info) {
    return std::string(info.serialNumber, strnlen(info.serialNumber, sizeof info.serialNumber));
}

// Entry a goes behind entry b: its configured name compares greater, or the names are equal and
// its serial number compares greater byte by byte.
bool SortsAfter(const qelsettings::DetectedPrinter& a, const qelsettings::DetectedPrinter& b) {
    const int byName = std::strcmp(a.name.c_str(), b.name.c_str());
    if (byName != 0) return byName > 0;
    // The buffers start zeroed and take 63 bytes, so the last byte stays zero and strcmp ends
    // inside them. The serial number field must be at least that long.
    char serialA[64] = {}, serialB[64] = {};
    std::memcpy(serialA, a.info.serialNumber, sizeof serialA - 1);
    std::memcpy(serialB, b.info.serialNumber, sizeof serialB - 1);
    return std::strcmp(serialA, serialB) > 0;
}

}  // namespace

int ShowBox(const std::string& text, const qel::ui::Dialog* owner, bool question) {
    const UINT type = question ? MB_YESNO | MB_DEFBUTTON2 : MB_OK;
    return qel::ui::MessageBox(owner, text, LoadResString(kStrCaption), type);
}

// --- The table cells. ---

void CIdGridCell::Paint(qel::ui::PaintContext& surface, const qel::ui::Control& control,
                        const qel::ui::Font& font, qel::ui::DialogBaseUnits units) const {
    const qel::ui::Rect r = control.GetRect();
    surface.drawRectangle(r, kBlack, m_color);
    const std::string text = control.GetWindowText();
    if (text.empty()) return;
    // Three pixels narrower on the left and the right; the text is centred by the font's
    // average character width, the measure the dialog layer gives.
    const qel::ui::Rect inner{r.left + 3, r.top, r.right - 3, r.bottom};
    // In a cell 100 pixels wide the inner width is 94; four characters of 6 pixels take 24, so the
    // text starts 3 + 35 pixels from the cell's left edge. A text wider than the cell gets a
    // negative offset and loses both ends to the clip.
    const int width = int(text.size()) * units.cx;
    const int x = inner.left + (inner.width() - width) / 2;
    const int y = inner.top + (inner.height() - font.pixelHeight) / 2;
    surface.clipTo(&inner);
    surface.drawText(x, y, text, font, kBlack);
    // The clip is lifted again because the next cell is painted on the same surface.
    surface.clipTo(nullptr);
}

// --- The progress window. ---

CDetectProgressDlg::CDetectProgressDlg(qel::ui::Dialog* owner)
    : Dialog(DetectProgressTemplate(), owner) {}

BOOL CDetectProgressDlg::OnInitDialog() {
    MoveWindow(CentredPlace(screenRect()));
    SetDlgItemText(ids::kProgressText, LoadResString(kStrDetecting));
    return TRUE;
}

void CDetectProgressDlg::Show() {
    // Without a window nothing is shown or counted, so a call before Create or after DestroyWindow
    // has no effect.
    if (!exists()) return;
    ++m_shown;
    // The wait cursor lives in the member, not in this function, and so lasts until OnDestroy
    // resets it.
    m_wait.emplace();
    ShowWindow(SW_SHOW);
    Invalidate();
    UpdateWindow();
}

// --- The main dialog. ---

CPrinterIdDlg::CPrinterIdDlg() : Dialog(PrinterIdTemplate()), m_progress(this) {
    // OnPaint walks this map, so a control without an entry here is not painted as a cell; the ID
    // boxes are left out on purpose and draw themselves.
    for (int id : {ids::kHeaderNumber, ids::kHeaderName, ids::kHeaderSerial, ids::kHeaderId})
        m_cells[id] = CIdGridCell{};
    for (int r = 0; r < kRowCount; ++r)
        for (int id : {ids::NumberCell(r), ids::NameCell(r), ids::SerialCell(r)})
            m_cells[id] = CIdGridCell{};
}

CPrinterIdDlg::~CPrinterIdDlg() {
    // The progress window has this dialog as its owner and goes first. Destroying the main window
    // releases the printers through OnDestroy; without a window they are released directly.
    if (m_progress.exists()) m_progress.DestroyWindow();
    if (exists())
        DestroyWindow();
    else
        ReleasePrinters();
}

BOOL CPrinterIdDlg::OnInitDialog() {
    MoveWindow(CentredPlace(screenRect()));
    LayoutTable();
    // The boxes' items "0" ... "7"; row n shows n until a printer is given to it.
    for (int r = 0; r < kRowCount; ++r) {
        qel::ui::Control* box = GetDlgItem(ids::kIdCombo[size_t(r)]);
        box->ResetContent();
        for (int id = 0; id < kCapacity; ++id) box->AddString(std::to_string(id));
        box->EnableWindow(false);
        // The items were added in the order "0" to "7", so the index is the ID: the first row
        // shows 1. Rows that get no printer keep this number, which OnExit counts as unchanged.
        box->SetCurSel(r + 1);
    }
    if (!m_client.Initialize()) {
        ShowBox(LoadResString(kStrSdkLoadFailed), this, false);
        EndDialog(0);
        return TRUE;
    }
    // Created hidden; the first counted enumeration of the reset pass shows it.
    m_progress.Create();
    if (!AssignPrinterIds()) {
        EndWithDetectionFailed();
        return TRUE;
    }
    int connected = 0;
    // An empty list fails as well: printers may be connected without one of them belonging to a
    // configured model.
    if (!m_client.CollectPrinters(&connected, &m_printers) || m_printers.empty()) {
        ShowBox(LoadResString(kStrNotReady), this, false);
        EndWithDetectionFailed();
        return TRUE;
    }
    m_progress.DestroyWindow();
    qelsettings::WriteInstallPrinterErr(0);
    // The order of these steps matters. A printer's row decides its ID, so sorting comes before
    // showing, and the hidden printers come last because they take what the rows' choices leave
    // free. ShowPrinterRow ignores the indexes past the sixth row.
    SortPrinters();
    for (size_t i = 0; i < m_printers.size(); ++i) ShowPrinterRow(int(i));
    GiveFreeIdsToHiddenPrinters();
    return TRUE;
}

// Ends the dialog with result 0 after a failure. The progress window may still be up and is taken
// down first; the message has been shown by then.
void CPrinterIdDlg::EndWithDetectionFailed() {
    if (m_progress.exists()) m_progress.DestroyWindow();
    qelsettings::WriteInstallPrinterErr(1);
    EndDialog(0);
}

// The count goes in as the capacity and comes back as the number listed, so it is set anew for
// each call; numbers must have room for kCapacity entries. A function that the API does not
// provide is treated like a failed call.
bool CPrinterIdDlg::Enumerate(int* count, int* numbers) {
    qel::pumpMessages();
    *count = kCapacity;
    auto enumerate = qelsettings::PressgateChecked().VQP_EnumPrinter;
    if (enumerate && enumerate(count, numbers) == VQP_OK) return true;
    ShowBox(LoadResString(kStrNotReady), this, false);
    return false;
}

bool CPrinterIdDlg::PrinterInfo(int number, VqpPrinterInfo* info) {
    qel::pumpMessages();
    // Clears what an earlier printer left, so a field the call does not fill reads as zero.
    std::memset(info, 0, sizeof *info);
    auto get = qelsettings::PressgateChecked().VQP_GetPrinterInfo;
    if (get && get(number, info) == VQP_OK) return true;
    ShowBox(LoadResString(kStrInfoFailed), this, false);
    return false;
}

bool CPrinterIdDlg::SetId(int number, int id) {
    qel::pumpMessages();
    auto set = qelsettings::PressgateChecked().VQP_SetUsbNo;
    if (set && set(number, id) == VQP_OK) return true;
    ShowBox(LoadResString(kStrSetIdFailed), this, false);
    return false;
}

BOOL CPrinterIdDlg::PassesExhausted() {
    ShowBox(LoadResString(kStrSetIdFailed), this, false);
    return FALSE;
}

// Works in rounds, because setting IDs changes what the next enumeration lists. Two printers with
// the IDs 3 and 5 are both listed and set to 0; the next round lists them as one printer with ID
// 0, and the numbering starts. The result is TRUE when the dialog may go on, and a message has
// been shown before each FALSE.
BOOL CPrinterIdDlg::AssignPrinterIds() {
    int numbers[kCapacity] = {};
    int count = 0;
    PassBound bound;
    for (;;) {
        if (!bound.mayEnumerate()) return PassesExhausted();
        if (!Enumerate(&count, numbers)) return FALSE;
        if (count <= 0) {
            ShowBox(LoadResString(kStrNotReady), this, false);
            return FALSE;
        }
        // A full list counts as success. The test stands before counted(), so when the first list
        // is full the progress window is not shown at all.
        if (count >= kCapacity) return TRUE;
        if (bound.counted(count)) m_progress.Show();
        for (int i = 0; i < count; ++i) {
            VqpPrinterInfo info;
            if (!PrinterInfo(numbers[i], &info)) return FALSE;
            const int id = info.printerId;
            // A lone printer with another ID does not pass here: it is set to 0 below and must be
            // seen with 0 in a further round.
            if (count == 1 && id == 0) {
                if (NumberPrinters()) return TRUE;
                ShowBox(LoadResString(kStrSetIdFailed), this, false);
                return FALSE;
            }
            if (id != 0 && !SetId(numbers[i], 0)) return FALSE;
        }
    }
}

// Starts with the printers hidden behind a shared ID 0. With two of them, the first round lists
// one and gives it 1; the second lists 1 and 0 and gives the other 2; the third finds no 0 and
// ends the pass.
BOOL CPrinterIdDlg::NumberPrinters() {
    int numbers[kCapacity] = {};
    int count = 0;
    int assigned = 0;
    PassBound bound;
    for (;;) {
        if (!bound.mayEnumerate()) return PassesExhausted();
        if (!Enumerate(&count, numbers)) return FALSE;
        if (count >= kCapacity || count <= 0) return TRUE;
        bound.counted(count);
        const int before = assigned;
        for (int i = 0; i < count; ++i) {
            VqpPrinterInfo info;
            if (!PrinterInfo(numbers[i], &info)) return FALSE;
            if (info.printerId != 0) continue;
            // The counter moves on only after the ID was stored, and it runs across the rounds, so
            // no number is given twice. Counting starts at 1 because 0 marks a printer that still
            // waits.
            if (!SetId(numbers[i], assigned + 1)) return FALSE;
            ++assigned;
        }
        // A round that met no printer with ID 0 has nothing left to number.
        if (assigned == before) return TRUE;
    }
}

// A bubble sort over the shown rows: each pass moves the greatest remaining entry to the end, so
// the next one can stop earlier. Entries that compare equal are not swapped and keep their order.
// Printers past the sixth are not compared, so a smaller name there does not move up into the
// table.
void CPrinterIdDlg::SortPrinters() {
    const int n = std::min(int(m_printers.size()), kRowCount);
    if (n < 2) return;
    for (int pass = 0; pass < n; ++pass)
        for (int j = 0; j + 1 < n - pass; ++j)
            if (SortsAfter(m_printers[size_t(j)], m_printers[size_t(j + 1)]))
                std::swap(m_printers[size_t(j)], m_printers[size_t(j + 1)]);
}

// A missing box gives an empty text, which IsIdChoice refuses.
std::string CPrinterIdDlg::RowChoice(int row) const {
    const qel::ui::Control* box = GetDlgItem(ids::kIdCombo[size_t(row)]);
    if (!box) return {};
    const int sel = box->GetCurSel();
    return sel >= 0 ? box->GetLBText(sel) : box->GetWindowText();
}

void CPrinterIdDlg::ShowPrinterRow(int row) {
    if (row < 0 || row >= kRowCount || size_t(row) >= m_printers.size()) return;
    const qelsettings::DetectedPrinter& p = m_printers[size_t(row)];
    SetDlgItemText(ids::NameCell(row), p.name);
    SetDlgItemText(ids::SerialCell(row), SerialText(p.info));
    for (int id : {ids::NumberCell(row), ids::SerialCell(row), ids::NameCell(row)})
        m_cells[id].SetColor(CIdGridCell::kWhite);
    Invalidate();
    GetDlgItem(ids::kIdCombo[size_t(row)])->EnableWindow(true);
    // The box still shows its preset number, so the first row stores ID 1 here.
    m_client.ChangePrinterId(p, std::atoi(RowChoice(row).c_str()));
}

// The printers beyond the sixth are never shown; they get the IDs that the rows leave free,
// 7 and 0 first, so that no two connected printers share an ID. A printer listed twice (its
// product matches two configured models) is given one ID.
void CPrinterIdDlg::GiveFreeIdsToHiddenPrinters() {
    if (m_printers.size() <= size_t(kRowCount)) return;
    std::set<int> used;
    std::set<int> given;
    // The size test above guarantees that the six rows have printers. Numbers and IDs are gathered
    // from the rows first, so a hidden entry can clash with neither.
    for (int r = 0; r < kRowCount; ++r) {
        used.insert(std::atoi(RowChoice(r).c_str()));
        given.insert(m_printers[size_t(r)].printerNumber);
    }
    const int order[kCapacity] = {7, 0, 1, 2, 3, 4, 5, 6};
    for (size_t i = size_t(kRowCount); i < m_printers.size(); ++i) {
        const qelsettings::DetectedPrinter& p = m_printers[i];
        // The insertion fails for a printer number already met, in a row or further up the hidden
        // ones, and that entry is skipped.
        if (!given.insert(p.printerNumber).second) continue;
        // With the rows at 1 to 6, the seventh printer gets 7 and the eighth 0. If the first row
        // was changed to 7, the seventh gets 0 and the eighth 1.
        const int* free = std::find_if(std::begin(order), std::end(order),
                                       [&](int id) { return !used.count(id); });
        if (free == std::end(order)) return;
        used.insert(*free);
        m_client.ChangePrinterId(p, *free);
    }
}

BOOL CPrinterIdDlg::CheckDuplicateIds(const std::vector<std::string>& texts) {
    // The outer index is the lower one when a pair is first met, so the focus goes to the upper
    // row: "3", "5", "3" stops at the first row. The caller has stored nothing at this point.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = 0; j < texts.size(); ++j) {
            if (i == j || !qel::equalsNoCase(texts[i], texts[j])) continue;
            GetDlgItem(ids::kIdCombo[i])->SetFocus();
            ShowBox(LoadResString(kStrDuplicateId), this, false);
            return FALSE;
        }
    return TRUE;
}

// Reads and checks the choices of all shown printers before it stores one, so a wrong choice
// leaves the printers as they were. Each early return keeps the dialog open for another try.
void CPrinterIdDlg::OnChangeIds() {
    const int n = std::min(int(m_printers.size()), kRowCount);
    std::vector<std::string> texts;
    for (int r = 0; r < n; ++r) {
        const std::string text = RowChoice(r);
        // The focus is set before the message, so the operator returns to the faulty box; an empty
        // choice brings the message alone.
        if (!text.empty() && !IsIdChoice(text)) GetDlgItem(ids::kIdCombo[size_t(r)])->SetFocus();
        if (!IsIdChoice(text)) {
            ShowBox(LoadResString(kStrSetIdFailed), this, false);
            return;
        }
        texts.push_back(text);
    }
    if (!CheckDuplicateIds(texts)) return;
    for (int r = 0; r < n; ++r)
        if (!m_client.ChangePrinterId(m_printers[size_t(r)], std::atoi(texts[size_t(r)].c_str()))) {
            ShowBox(LoadResString(kStrSetIdFailed), this, false);
            return;
        }
    // Runs again because the new choices may have taken an ID that a hidden printer got when the
    // dialog opened.
    GiveFreeIdsToHiddenPrinters();
    RemoveStartupShortcut();
    EndDialog(IDOK);
}

void CPrinterIdDlg::RemoveStartupShortcut() {
    const auto shortcut = qelsettings::StartupShortcutPath(qelsettings::StartupFolder(),
                                                           LoadResString(kStrShortcutName));
    // An empty path means there is no shortcut to look for.
    if (!shortcut.empty()) qelsettings::RemoveShortcut(shortcut);
}

void CPrinterIdDlg::OnExit() {
    int changed = 0;
    // Rows without a printer are compared too, but their disabled boxes still show the preset
    // number and add nothing.
    for (int r = 0; r < kRowCount; ++r)
        if (RowChoice(r) != std::to_string(r + 1)) ++changed;
    if (changed && ShowBox(LoadResString(kStrExitQuestion), this, true) != IDYES) return;
    RemoveStartupShortcut();
    EndDialog(IDOK);
}

// Places the cells by their order among the controls, not by their IDs: from the number header up
// to the first ID box they fill rows of four, so index 5 is row 1, column 1. Adding or reordering
// controls in that part of the template shifts the table.
void CPrinterIdDlg::LayoutTable() {
    const qel::ui::Control* box = GetDlgItem(ids::kIdCombo[0]);
    const qel::ui::Control* header = GetDlgItem(ids::kHeaderNumber);
    if (!box || !header) return;
    // A cell is two pixels larger than the box, which leaves room for a border of one pixel on
    // each side. The step is one pixel less than the cell, so neighbours share a border: a box 60
    // wide gives cells of 62 at a distance of 61.
    const int cw = box->GetRect().width() + 2;
    const int ch = box->GetRect().height() + 2;
    const int left = header->GetRect().left;
    const int top = header->GetRect().top;
    const auto& all = controls();
    auto at = std::find_if(all.begin(), all.end(),
                           [](const auto& c) { return c->GetDlgCtrlID() == ids::kHeaderNumber; });
    for (int k = 0; at != all.end() && (*at)->GetDlgCtrlID() != ids::kIdCombo[0]; ++at, ++k) {
        const int row = k / 4, column = k % 4;
        const qel::ui::Rect place =
            qel::ui::rectXYWH(left + column * (cw - 1), top + row * (ch - 1), cw, ch);
        (*at)->MoveWindow(place);
        // Row 0 holds the headers, so table row 1 takes the box with index 0.
        if (column == 3 && row >= 1 && row <= kRowCount)
            GetDlgItem(ids::kIdCombo[size_t(row - 1)])
                ->MoveWindow({place.left + 1, place.top + 1, place.right - 1, place.bottom - 1});
    }
}

// The list is emptied before the client is finished, so no printer entry outlasts the API it came
// from.
void CPrinterIdDlg::ReleasePrinters() {
    m_printers.clear();
    m_client.Finish();
}

void CPrinterIdDlg::OnCommand(int id, UINT code) {
    if (id == ids::kChange) {
        OnChangeIds();
        return;
    }
    // Other commands go to the base class, through which OnOK and OnCancel are reached.
    Dialog::OnCommand(id, code);
}

void CPrinterIdDlg::OnPaint(qel::ui::PaintContext& surface) {
    const qel::ui::Font font = templateFont();
    // A cell whose control is absent or hidden is skipped.
    for (const auto& [id, cell] : m_cells)
        if (const qel::ui::Control* c = GetDlgItem(id); c && c->IsWindowVisible())
            cell.Paint(surface, *c, font, baseUnits());
}

}  // namespace idstamp
