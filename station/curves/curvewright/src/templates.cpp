/*
 * Builds the dialog layouts in memory as lists of controls, one function for each dialog. Each
 * call fills a fresh template and returns it by value, so nothing is shared between calls. The
 * dialogs are tied together by their geometry and by the ids in the strings header: the main
 * dialog leaves a group box empty where the child panel with the tone sliders fits. A control that
 * has to be reached from code needs its own id, while plain frames and labels may share -1.
 */
#include "curvewright/dialogs.h"
#include "curvewright/strings.h"

namespace curvewright {

namespace {
using qel::ui::ControlKind;
namespace style = qel::ui::ctl;
}  // namespace

qel::ui::DialogTemplate PrinterSelectTemplate() {
    qel::ui::DialogTemplate t;
    t.id = ids::kSelectDialog;
    t.caption = "QEL Printer 1d Data Creator";
    t.cx = 300;
    t.cy = 200;
    // Each row gives kind, id, text, x, y, width, height and style. The group box starts at 7 and
    // is 286 wide, so it ends at 293 and leaves the same margin of 7 on the right of the 300 wide
    // dialog.
    t.controls = {
        {ControlKind::GroupBox, 1201, "Printer Select", 7, 7, 286, 150, 0},
        {ControlKind::Static, 1153, "Printer Type    Printer ID", 14, 20, 200, 10, 0},
        {ControlKind::ListBox, ids::kPrinterList, "", 14, 32, 272, 118, 0},
        {ControlKind::PushButton, ids::kConnect, "Connect", 120, 165, 60, 14, style::DefaultButton},
        {ControlKind::PushButton, ids::kRefresh, "Refresh", 230, 160, 60, 14, 0},
        {ControlKind::PushButton, IDCANCEL, "Exit", 230, 180, 60, 14, 0},
    };
    return t;
}

qel::ui::DialogTemplate MainDialogTemplate() {
    qel::ui::DialogTemplate t;
    t.id = ids::kMainDialog;
    t.caption = "Printer No. :";
    t.cx = 500;
    t.cy = 350;
    // Controls with this style keep their ids and their place in the template although they are
    // not shown. Removing one also removes its id from the dialog, so check the users of that id
    // first.
    const uint32_t hidden = style::Hidden;
    // The LUT group box has no controls of its own in this list. It measures 150 by 240, which
    // leaves room for the 140 by 220 panel of LutPanelTemplate. The visible Exit button carries
    // IDOK, while IDCANCEL belongs to a hidden button without text, so both ids exist and a
    // handler must expect either.
    t.controls = {
        {ControlKind::GroupBox, ids::kPrintSetupGroup, "Print Setup", 7, 7, 330, 240, 0},
        {ControlKind::GroupBox, ids::kImageCorrectionGroup, "Image Correction", 14, 18, 160, 60, 0},
        {ControlKind::CheckBox, ids::kSharpnessCheck, "Sharpness", 20, 30, 60, 10, 0},
        {ControlKind::Slider, ids::kSharpnessSlider, "", 20, 44, 110, 14, 0},
        {ControlKind::Edit, ids::kSharpnessEdit, "", 135, 44, 30, 12, style::ReadOnly},
        {ControlKind::CheckBox, ids::kAutoSetupCheck, "", 20, 62, 10, 10, hidden},
        {ControlKind::PushButton, ids::kImageCorrectionButton, "", 90, 28, 60, 12, hidden},
        {ControlKind::GroupBox, ids::kPrintSizeGroup, "Print Size Selection", 180, 18, 150, 60, 0},
        {ControlKind::Static, 1217, "Print Size:", 186, 30, 60, 10, 0},
        {ControlKind::ComboBox, ids::kPrintSizeCombo, "", 186, 42, 138, 100, 0},
        {ControlKind::Edit, ids::kCopiesEdit, "1", 186, 60, 30, 12, hidden},
        {ControlKind::Static, ids::kCopiesSpin, "", 218, 60, 10, 12, hidden},
        {ControlKind::Static, ids::kSpeedLabel, "", 240, 60, 20, 10, hidden},
        {ControlKind::ComboBox, ids::kSpeedCombo, "", 262, 60, 60, 40, hidden},
        {ControlKind::GroupBox, ids::kImageFileGroup, "Image File", 14, 82, 316, 160, 0},
        {ControlKind::ListView, ids::kImageList, "", 20, 94, 240, 140,
         style::SingleSelection | style::ShowSelectionAlways},
        {ControlKind::PushButton, ids::kBrowse, "Browse", 266, 94, 58, 14, 0},
        {ControlKind::PushButton, ids::kDelete, "Delete", 266, 112, 58, 14, 0},
        {ControlKind::PushButton, ids::kStopPrinting, "Stop Printing", 266, 130, 58, 14, 0},
        {ControlKind::GroupBox, ids::kLutGroup, "LUT (Look-Up Table) setup", 342, 7, 150, 240, 0},
        {ControlKind::GroupBox, ids::kCommandGroup, "Command", 100, 252, 392, 60, 0},
        {ControlKind::PushButton, ids::kPrintWithoutLut, "Print without LUT", 110, 266, 110, 16, 0},
        {ControlKind::PushButton, ids::kPrintWithLut, "Test Print with LUT", 230, 266, 110, 16, 0},
        {ControlKind::PushButton, ids::kSaveLut, "Save LUT", 350, 266, 110, 16, 0},
        {ControlKind::GroupBox, ids::kStatusGroup, "Printer status", 7, 316, 330, 28, 0},
        {ControlKind::Static, 1218, "Paper (Sheets):", 14, 328, 60, 10, 0},
        {ControlKind::Static, ids::kPaperRemain, "", 80, 328, 60, 10, 0},
        {ControlKind::GroupBox, -1, "", 0, 0, 10, 10, hidden},
        {ControlKind::PushButton, ids::kRecreatePanel, "", 0, 0, 10, 10, hidden},
        {ControlKind::PushButton, ids::kDeleteTempLut, "", 0, 0, 10, 10, hidden},
        {ControlKind::PushButton, IDCANCEL, "", 0, 0, 10, 10, hidden},
        {ControlKind::PushButton, IDOK, "Exit", 440, 326, 52, 16, 0},
    };
    return t;
}

qel::ui::DialogTemplate LutPanelTemplate() {
    qel::ui::DialogTemplate t;
    t.id = ids::kPanelDialog;
    t.cx = 140;
    t.cy = 220;
    // The child style makes this a panel inside another window, which is why it has a size but no
    // caption.
    t.style = qel::ui::dlg::Child;
    const uint32_t hidden = style::Hidden;
    // The four colour rows stand 20 units apart, D at 60, Y at 80, M at 100 and C at 120. D starts
    // hidden but keeps its slot, so it can be shown without moving the others. The edits start at
    // "0" and carry NotifyChange, unlike the read-only sharpness edit of the main dialog. IDOK is
    // the button that makes the test LUT here, not one that merely closes the panel.
    t.controls = {
        {ControlKind::PushButton, ids::kLoadLastValue, "Load last value", 5, 5, 130, 20, 0},
        {ControlKind::RadioButton, ids::kLinear, "LINEAR", 25, 32, 40, 20, style::PushLike},
        {ControlKind::RadioButton, ids::kCurve, "CURVE", 70, 32, 40, 20, style::PushLike},
        {ControlKind::PushButton, ids::kPanelHidden, "", 0, 0, 10, 10, hidden},
        {ControlKind::Static, ids::kLabelD, "D :", 5, 60, 12, 10, hidden},
        {ControlKind::Slider, ids::kSliderD, "", 20, 60, 80, 14, hidden},
        {ControlKind::Edit, ids::kEditD, "0", 105, 60, 30, 12, hidden | style::NotifyChange},
        {ControlKind::Static, ids::kLabelY, "Y :", 5, 80, 12, 10, 0},
        {ControlKind::Slider, ids::kSliderY, "", 20, 80, 80, 14, 0},
        {ControlKind::Edit, ids::kEditY, "0", 105, 80, 30, 12, style::NotifyChange},
        {ControlKind::Static, ids::kLabelM, "M :", 5, 100, 12, 10, 0},
        {ControlKind::Slider, ids::kSliderM, "", 20, 100, 80, 14, 0},
        {ControlKind::Edit, ids::kEditM, "0", 105, 100, 30, 12, style::NotifyChange},
        {ControlKind::Static, ids::kLabelC, "C :", 5, 120, 12, 10, 0},
        {ControlKind::Slider, ids::kSliderC, "", 20, 120, 80, 14, 0},
        {ControlKind::Edit, ids::kEditC, "0", 105, 120, 30, 12, style::NotifyChange},
        {ControlKind::PushButton, IDOK, "Make test LUT", 5, 195, 130, 20, 0},
        {ControlKind::PushButton, IDCANCEL, "Cancel", 0, 0, 10, 10, hidden},
    };
    return t;
}

qel::ui::DialogTemplate ImageCorrectionTemplate() {
    qel::ui::DialogTemplate t;
    t.id = ids::kCorrectionDialog;
    t.caption = "?";
    t.cx = 230;
    t.cy = 230;
    t.controls = {
        {ControlKind::GroupBox, -1, "?", 7, 7, 216, 24, 0},
        {ControlKind::ComboBox, ids::kCorrectionMode, "", 14, 15, 100, 60, 0},
        {ControlKind::GroupBox, -1, "?", 7, 34, 216, 60, 0},
        {ControlKind::GroupBox, -1, "?", 7, 97, 216, 100, 0},
        {ControlKind::PushButton, IDOK, "?", 60, 205, 50, 14, style::DefaultButton},
        {ControlKind::PushButton, IDCANCEL, "?", 120, 205, 50, 14, 0},
    };
    // The eight rows: label, slider, edit.
    const struct {
        const char* label;
        // The slider and edit ids follow no common step (1190 pairs with 1196, 1187 with 1007), so
        // each pair is written out and must not be computed from the row number.
        int slider;
        int edit;
    } rows[] = {{"?", 1191, 1010},           {"?", 1192, 1011},
                {"?", 1193, 1012},           {"Cr :", 1194, 1013},
                {"Cb :", 1195, 1014},        {"R Balance :", 1190, 1196},
                {"G Balance :", 1187, 1007}, {"B Balance :", 1189, 1008}};
    int y = 44;
    for (const auto& r : rows) {
        // All the row labels share id -1, so they cannot be told apart by id; the slider and the
        // edit are the parts to look up.
        t.controls.push_back({ControlKind::Static, -1, r.label, 14, y, 45, 10, 0});
        // The slider is 14 high and the label 10, so starting 2 units higher centres the slider on
        // its label.
        t.controls.push_back({ControlKind::Slider, r.slider, "", 62, y - 2, 110, 14, 0});
        t.controls.push_back({ControlKind::Edit, r.edit, "0", 176, y - 2, 40, 12, 0});
        // Rows are 16 apart, except that the step after y 76 is 30, to cross from the second group
        // box into the third. The rows land at 44, 60, 76, then 106, 122, 138, 154 and 170. Moving
        // the start value without changing the 76 would lose the jump and push rows over the
        // frame.
        y += y == 76 ? 30 : 16;
    }
    return t;
}

}  // namespace curvewright
