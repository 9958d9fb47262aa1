/*
 * Drives two dialogs: a panel for editing a printer's lookup-table values, and a dialog that edits
 * an image-correction record. In the panel, values come from the printer object or the saved
 * settings, pass through setValues and ApplyMode, and are shown by ShowValues. From then on the
 * edit texts are the working copy: sliders write into them, and ReadValues takes the members back
 * from them before they are used. Pressing OK makes the test table first and stores the values on
 * the printer only if that worked. Both dialogs are table-driven, so a control and its value are
 * matched by row.
 */
#include <algorithm>
#include <cstdio>

#include "curvewright/dialogs.h"
#include "curvewright/gui.h"
#include "curvewright/strings.h"
#include "qel/ui/bitmap.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright {

namespace {

// Bound in both directions: the slider ranges, the clamps and the check in OnOK all use -15 to 15.
constexpr int kLimit = 15;

struct ValueRow {
    int slider;
    int edit;
    int label;
};
// ShowValues pairs these rows by index with its own array of values, so the order D, Y, M, C has
// to be the same in both places.
constexpr ValueRow kRows[] = {{ids::kSliderD, ids::kEditD, ids::kLabelD},
                              {ids::kSliderY, ids::kEditY, ids::kLabelY},
                              {ids::kSliderM, ids::kEditM, ids::kLabelM},
                              {ids::kSliderC, ids::kEditC, ids::kLabelC}};

std::string decimal(int value) {
    return std::to_string(value);
}

// The name is joined straight to the folder, so BitmapFolder() has to end with a separator.
std::string face(const char* name) {
    return BitmapFolder() + name + ".bmp";
}

// The face's size, or a plain button's when the bitmap is missing.
std::pair<int, int> faceSize(const char* name) {
    if (auto b = qel::ui::Bitmap24::load(face(name))) return {b->width(), b->height()};
    return {60, 30};
}

}  // namespace

CLutAdjustPanel::CLutAdjustPanel(CCurveMainDlg& main)
    : Dialog(LutPanelTemplate(), &main), m_main(main) {}

void CLutAdjustPanel::setValues(int mode, int d, int y, int m, int c) {
    m_mode = mode;
    m_d = d;
    m_y = y;
    m_m = m;
    m_c = c;
}

BOOL CLutAdjustPanel::OnInitDialog() {
    Dialog::OnInitDialog();
    LutParams p;
    // Values already stored on the printer object win over the saved ones, so reopening the panel
    // keeps what was last applied. Otherwise the saved values are read and stored on the printer,
    // which marks them valid for the next time.
    if (m_printer && m_printer->lutParams().valid) {
        p = m_printer->lutParams();
    } else {
        p = ReadSavedParams();
        if (m_printer) m_printer->StoreLutParams(p.mode, p.d, p.y, p.m, p.c);
    }
    setValues(p.mode, p.d, p.y, p.m, p.c);
    // Must follow setValues, since it limits the members and then writes them to the controls.
    ApplyMode(m_mode);
    RunDialogHook(*this);
    return TRUE;
}

// Places the controls from the top down, with OK measured from the bottom edge. With the fallback
// face of 60 by 30, the second button starts at x = 50 + 60 + 5 + 10 = 125 and the rows start at y
// = 65 + 30 + 5 + 25 = 125.
void CLutAdjustPanel::Layout(int width, int height) {
    GetDlgItem(ids::kLoadLastValue)->MoveWindow(qel::ui::rectXYWH(10, 10, width - 20, 40));
    const auto [lw, lh] = faceSize("LINEARU");
    const auto [cw, ch] = faceSize("CURVEU");
    GetDlgItem(ids::kLinear)->MoveWindow(qel::ui::rectXYWH(50, 65, lw + 5, lh + 5));
    // Takes its height from the first face, so the two buttons stay equally tall; the second
    // face's own height is not needed.
    GetDlgItem(ids::kCurve)->MoveWindow(qel::ui::rectXYWH(50 + lw + 5 + 10, 65, cw + 5, lh + 5));
    (void)ch;
    int y = 65 + lh + 5 + 25;
    for (const ValueRow& r : kRows) {
        GetDlgItem(r.label)->MoveWindow(qel::ui::rectXYWH(10, y, 20, 20));
        GetDlgItem(r.slider)->MoveWindow(qel::ui::rectXYWH(55, y, 120, 24));
        GetDlgItem(r.edit)->MoveWindow({180, y, width - 10, y + 22});
        // The D row does not advance y, so D and Y share one position. Starting from 125, D and Y
        // are at 125, M at 165 and C at 205.
        if (r.slider != ids::kSliderD) y += 40;
    }
    GetDlgItem(IDOK)->MoveWindow(qel::ui::rectXYWH(10, height - 50, width - 20, 40));
}

void CLutAdjustPanel::ShowValues() {
    const int values[] = {m_d, m_y, m_m, m_c};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SetDlgItemText(kRows[i].edit, decimal(values[i]));
        GetDlgItem(kRows[i].slider)->SetPos(values[i]);
    }
    // Setting the edits' texts is a change of the panel as the operator's typing is.
    changed();
    ShowModeFaces();
}

// Any mode other than 1 counts as linear here. The "D" bitmap goes to the checked button and the
// "U" bitmap to the other one.
void CLutAdjustPanel::ShowModeFaces() {
    CheckDlgButton(ids::kLinear, m_mode == 1 ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(ids::kCurve, m_mode == 1 ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(ids::kLinear)->SetBitmap(face(m_mode == 1 ? "LINEARU" : "LINEARD"));
    GetDlgItem(ids::kCurve)->SetBitmap(face(m_mode == 1 ? "CURVED" : "CURVEU"));
}

// Takes the mode from the curve button's check state and the numbers from the edits, not from the
// sliders. The numbers are not limited here; ApplyMode, leaveEdit and OnOK deal with the range.
void CLutAdjustPanel::ReadValues() {
    m_mode = IsDlgButtonChecked(ids::kCurve) == BST_CHECKED ? 1 : 0;
    m_d = ParseDecimal(GetDlgItemText(ids::kEditD));
    m_y = ParseDecimal(GetDlgItemText(ids::kEditY));
    m_m = ParseDecimal(GetDlgItemText(ids::kEditM));
    m_c = ParseDecimal(GetDlgItemText(ids::kEditC));
}

// Sets the slider ranges before ShowValues moves the sliders, so that positions are set against
// the right scale. Mode 1 has no D value: D is forced to 0, and the other three are clamped, so a
// saved Y of 20 becomes 15.
void CLutAdjustPanel::ApplyMode(int mode) {
    for (const ValueRow& r : kRows) {
        GetDlgItem(r.slider)->SetRange(-kLimit, kLimit);
        GetDlgItem(r.slider)->SetTicFreq(3);
    }
    m_mode = mode;
    if (mode == 1) {
        m_d = 0;
        m_y = std::clamp(m_y, -kLimit, kLimit);
        m_m = std::clamp(m_m, -kLimit, kLimit);
        m_c = std::clamp(m_c, -kLimit, kLimit);
    }
    ShowValues();
}

LutParams CLutAdjustPanel::ReadSavedParams() {
    VqpPrinterInfo info{};
    // Without a printer or its information there is no serial number to look up, so default values
    // are returned.
    if (!m_printer || !m_printer->GetPrinterInfo(&info)) return {};
    // A serial number that fills the whole array would have no terminator, and turning it into a
    // string would read past the end.
    info.serialNumber[sizeof info.serialNumber - 1] = '\0';
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    return curvewright::ReadSavedParams(info.serialNumber);
}

void CLutAdjustPanel::changed() {
    m_main.OnLutChanged();
}

// Normalises an edit when it loses the focus: the text is cut at the first line break or at 256
// characters, parsed, clamped and written back. Typing 20 leaves 15 in the edit and moves the
// matching slider to 15.
void CLutAdjustPanel::leaveEdit(int edit) {
    std::string text = GetDlgItemText(edit);
    text = text.substr(0, std::min(text.find('\n'), size_t(256)));
    const int value = std::clamp(ParseDecimal(text), -kLimit, kLimit);
    SetDlgItemText(edit, decimal(value));
    for (const ValueRow& r : kRows)
        if (r.edit == edit) GetDlgItem(r.slider)->SetPos(value);
    changed();
}

// Copies the slider's position into its edit but leaves the members alone; they catch up at the
// next ReadValues.
void CLutAdjustPanel::OnHScroll(int id, int position) {
    for (const ValueRow& r : kRows)
        if (r.slider == id) SetDlgItemText(r.edit, decimal(position));
    changed();
}

void CLutAdjustPanel::OnCommand(int id, UINT code) {
    switch (id) {
        case ids::kLoadLastValue: {
            const LutParams p = ReadSavedParams();
            setValues(p.mode, p.d, p.y, p.m, p.c);
            ApplyMode(m_mode);
            changed();
            return;
        }
        case ids::kLinear:
        case ids::kCurve:
            // Typed numbers have to be read back first, because ApplyMode rewrites the edits from
            // the members and would otherwise discard them.
            ReadValues();
            ShowModeFaces();
            ApplyMode(m_mode);
            return;
        case ids::kEditD:
        case ids::kEditY:
        case ids::kEditM:
        case ids::kEditC:
            if (code == qel::ui::EN_CHANGE) changed();
            if (code == qel::ui::EN_KILLFOCUS) leaveEdit(id);
            return;
        default:
            Dialog::OnCommand(id, code);
    }
}

void CLutAdjustPanel::OnOK() {
    ReadValues();
    const auto inRange = [](int v) { return v >= -kLimit && v <= kLimit; };
    // D is checked in mode 0 only, since it has no part in the other mode.
    const bool ok = inRange(m_y) && inRange(m_m) && inRange(m_c) && (m_mode != 0 || inRange(m_d));
    if (!ok) {
        std::string message = LoadResString(kStrSetValueRange);
        // The table's text with its two numbers; the text itself is never used as a format.
        for (const int n : {-kLimit, kLimit}) {
            const size_t at = message.find("%d");
            if (at != std::string::npos) message.replace(at, 2, std::to_string(n));
        }
        ShowMessageCaption(message, LoadResString(kStrSetValueError), MB_OK | MB_ICONWARNING);
        return;
    }
    // A failed table leaves the stored values untouched, so the printer object keeps describing
    // the last values that were accepted.
    if (!m_printer || !m_printer->MakeTestLut(m_mode, m_d, m_y, m_m, m_c)) return;
    m_printer->StoreLutParams(m_mode, m_d, m_y, m_m, m_c);
    ShowMessage(kStrTempLutMade, MB_OK);
    m_main.OnLutMade();
}

// --- The image-correction dialog. ---

namespace {

// Ties a slider and its edit to one field of the record through a member pointer, so that loading
// and saving can loop over the rows. A new value needs just a new row.
struct CorrectionRow {
    int slider;
    int edit;
    int low;
    int high;
    int tick;
    int ImageCorrectionRecord::*field;
};
const CorrectionRow kCorrectionRows[] = {
    {1191, 1010, 70, 130, 10, &ImageCorrectionRecord::first},
    {1192, 1011, -30, 30, 10, &ImageCorrectionRecord::second},
    {1193, 1012, -150, 150, 10, &ImageCorrectionRecord::third},
    {1194, 1013, -7, 7, 1, &ImageCorrectionRecord::cr},
    {1195, 1014, -7, 7, 1, &ImageCorrectionRecord::cb},
    {1190, 1196, -7, 7, 1, &ImageCorrectionRecord::red},
    {1187, 1007, -7, 7, 1, &ImageCorrectionRecord::green},
    {1189, 1008, -7, 7, 1, &ImageCorrectionRecord::blue},
};

}  // namespace

CImageCorrectionDlg::CImageCorrectionDlg(qel::ui::Dialog* owner)
    : Dialog(ImageCorrectionTemplate(), owner) {}

BOOL CImageCorrectionDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    qel::ui::Control* combo = GetDlgItem(ids::kCorrectionMode);
    combo->ResetContent();
    for (const char* item : {"DSC", "AM", "MANUAL"}) combo->AddString(item);
    const ImageCorrectionRecord r = m_record ? *m_record : ImageCorrectionRecord{};
    // List positions 0, 1 and 2 stand for the modes 95, 127 and 64, and OnOK maps them back. Any
    // other mode is shown as position 0 and is therefore saved as 95.
    combo->SetCurSel(r.mode == 64 ? 2 : r.mode == 127 ? 1 : 0);
    for (const CorrectionRow& row : kCorrectionRows) {
        qel::ui::Control* slider = GetDlgItem(row.slider);
        slider->SetRange(row.low, row.high);
        slider->SetTicFreq(row.tick);
        slider->SetPos(r.*row.field);
        SetDlgItemText(row.edit, decimal(r.*row.field));
    }
    RunDialogHook(*this);
    return TRUE;
}

void CImageCorrectionDlg::OnHScroll(int id, int position) {
    for (const CorrectionRow& row : kCorrectionRows)
        if (row.slider == id) SetDlgItemText(row.edit, decimal(position));
}

void CImageCorrectionDlg::OnOK() {
    // With no record attached, the dialog was filled from a default one and closes without writing
    // anything.
    if (m_record) {
        const int item = GetDlgItem(ids::kCorrectionMode)->GetCurSel();
        m_record->mode = item == 1 ? 127 : item == 2 ? 64 : 95;
        for (const CorrectionRow& row : kCorrectionRows)
            m_record->*row.field = ParseDecimal(GetDlgItemText(row.edit));
    }
    EndDialog(IDOK);
}

}  // namespace curvewright
