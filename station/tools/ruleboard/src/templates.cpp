// The settings program's dialog templates: the main dialog with its ten pages, and the notice.
#include "ruleboard/setup_dialog.h"

namespace ruleboard {

using qel::ui::ControlKind;
namespace style = qel::ui::ctl;

namespace {

// One page's controls, in dialog units from the page's own corner; the page moves them to its
// place in pixels when it is created.
void addPage(qel::ui::DialogTemplate& t, int n) {
    // Combines the folder number with a control's base ID, so that all ten pages can share one set
    // of constants.
    auto id = [n](int control) { return CPrintFolderPage::ControlId(n, control); };
    // The dialog opens on the first tab, so the controls of folders 6 to 10 start hidden.
    const uint32_t hidden = n > 5 ? style::Hidden : 0;
    auto add = [&](ControlKind kind, int control, const char* text, int x, int y, int cx, int cy,
                   uint32_t s) {
        t.controls.push_back({kind, control, text, x, y, cx, cy, s | hidden});
    };
    // The %d is still open here; on screen it is the folder number, as in "Print folder
    // settings1".
    add(ControlKind::CheckBox, id(ids::kEnable), "Print folder settings%d", 0, 0, 120, 10, 0);
    add(ControlKind::Static, id(ids::kFolderLabel), "Print Folder", 10, 15, 48, 8, 0);
    add(ControlKind::Edit, id(ids::kFolder), "", 60, 13, 280, 12, 0);
    add(ControlKind::PushButton, id(ids::kReference), "Reference", 345, 12, 50, 14, 0);
    add(ControlKind::Static, id(ids::kPrintSizeLabel), "Print size", 10, 31, 48, 8, 0);
    add(ControlKind::ComboBox, id(ids::kPrintSize), "", 60, 29, 160, 100, 0);
    add(ControlKind::CheckBox, id(ids::kAutoResize), "Auto resize", 230, 30, 60, 10, 0);
    // Hidden on every page at first: the box appears only while the ticked printers offer fine
    // mode.
    add(ControlKind::CheckBox, id(ids::kFineMode), "FINE MODE", 295, 30, 60, 10, style::Hidden);
    add(ControlKind::Static, id(ids::kPrinterIdLabel), "Printer ID", 10, 46, 48, 8, 0);
    // One digit for each printer ID, so the list must have at least kIdCount entries. The boxes
    // stand 26 units apart, from x 60 for ID 0 to x 242 for ID 7, and their control IDs follow on
    // from kFirstPrinterId.
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    for (int j = 0; j < kIdCount; ++j)
        add(ControlKind::CheckBox, id(ids::kFirstPrinterId + j), digits[j], 60 + 26 * j, 45, 24, 10,
            0);
}

}  // namespace

qel::ui::DialogTemplate ConditionSetupTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 146;
    t.caption = "RA-ZI Ver.6.0 QEL Print Condition Setup";
    t.fontFace = "Arial";
    t.pointSize = 9;
    // Size in dialog units; OnInitDialog then sets the window to 800 by 600 pixels.
    t.cx = 457;
    t.cy = 343;
    // The tab control is only a strip of 11 units. The pages' controls belong to the dialog and
    // not to the tab, so changing the tab has to show and hide them one by one. OnInitDialog shows
    // the image-processing box and its note, while the logo frame stays hidden as a placeholder.
    t.controls = {
        {ControlKind::TabControl, ids::kTab, "", 4, 2, 449, 11, 0},
        {ControlKind::Frame, ids::kLogo, "", 8, 300, 80, 36, style::Hidden},
        {ControlKind::CheckBox, ids::kImageProcessing, "Image Processing", 100, 302, 90, 10,
         style::Hidden},
        {ControlKind::Static, ids::kImageProcessingNote,
         "Please select this checkbox when printing directly from the printer. Please deselect "
         "this checkbox in this other cases.",
         100, 314, 230, 20, style::Hidden | style::MultiLine},
        {ControlKind::PushButton, IDOK, "OK", 340, 320, 50, 16, style::DefaultButton},
        {ControlKind::PushButton, IDCANCEL, "Cancel", 396, 320, 50, 16, 0},
    };
    for (int n = 1; n <= kFolderCount; ++n) addPage(t, n);
    return t;
}

qel::ui::DialogTemplate UpdateWaitTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 149;
    t.caption = "";
    t.fontFace = "Arial";
    t.pointSize = 9;
    t.cx = 187;
    t.cy = 90;
    // Caption and text are left empty for CBusyNotice to fill. Without a system menu the notice
    // has no close button, so it stays up until its owner takes it down.
    t.style = qel::ui::dlg::NoSystemMenu;
    t.controls = {{ControlKind::Static, ids::kNoticeText, "", 10, 20, 167, 50, style::MultiLine}};
    return t;
}

}  // namespace ruleboard
