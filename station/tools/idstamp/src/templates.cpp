// The printer-ID program's dialog templates: the main dialog with its table, and the progress
// window.
#include "idstamp/printer_id_dialog.h"

namespace idstamp {

using qel::ui::ControlKind;
namespace style = qel::ui::ctl;

// Builds a fresh template by value on each call. The list order is captions, header, row frames,
// then the boxes, Exit and Change.
qel::ui::DialogTemplate PrinterIdTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 102;
    t.caption = "RA-ZI Ver.6.0 QEL Printer ID Setup";
    t.fontFace = "Arial";
    t.pointSize = 10;
    t.cx = 400;
    t.cy = 320;
    t.style = qel::ui::dlg::NoSystemMenu;
    // The table cells get their place from the layout (the first row of row 1's box); their
    // places here only keep the template readable.
    const int left = 36, top = 48, cw = 80, ch = 12;
    // The two captions share the ID -1, so an ID lookup cannot tell them apart; the header frames
    // have IDs of their own because their cells are looked up later.
    t.controls = {
        {ControlKind::Static, -1, "Printer ID Setup", left, 10, 200, 10, 0},
        {ControlKind::Static, -1, "Please set the printer ID", left, 26, 200, 10, 0},
        {ControlKind::Frame, ids::kHeaderNumber, "Printer Number", left, top, cw, ch, 0},
        {ControlKind::Frame, ids::kHeaderName, "Printer Name", left + cw, top, cw, ch, 0},
        {ControlKind::Frame, ids::kHeaderSerial, "Serial No", left + 2 * cw, top, cw, ch, 0},
        {ControlKind::Frame, ids::kHeaderId, "Printer ID", left + 3 * cw, top, cw, ch, 0},
    };
    // Row 0 starts one cell height below the header: 48 + 12 * 1 = 60, and row 5 at 48 + 12 * 6 =
    // 120. The number text is fixed here, so a row without a printer still shows it, while name
    // and serial start empty.
    for (int r = 0; r < kRowCount; ++r) {
        const int y = top + ch * (r + 1);
        t.controls.push_back(
            {ControlKind::Frame, ids::NumberCell(r), std::to_string(r + 1), left, y, cw, ch, 0});
        t.controls.push_back({ControlKind::Frame, ids::NameCell(r), "", left + cw, y, cw, ch, 0});
        t.controls.push_back(
            {ControlKind::Frame, ids::SerialCell(r), "", left + 2 * cw, y, cw, ch, 0});
        // This frame is only the border around the row's box, which has the ID that code uses, so
        // -1 is enough here.
        t.controls.push_back({ControlKind::Frame, -1, "", left + 3 * cw, y, cw, ch, 0});
    }
    // kIdCombo needs an entry for each of the kRowCount rows. A box lies one unit inside its frame
    // on every side, 78 by 10 in a cell of 80 by 12, which keeps the border visible. It starts
    // disabled, and stays so in a row that gets no printer.
    for (int r = 0; r < kRowCount; ++r)
        t.controls.push_back({ControlKind::ComboBox, ids::kIdCombo[size_t(r)], "",
                              left + 3 * cw + 1, top + ch * (r + 1) + 1, cw - 2, ch - 2,
                              style::Disabled});
    // Exit is the default button under IDOK, so Enter leaves the dialog and does not store the
    // IDs; storing needs Change.
    t.controls.push_back(
        {ControlKind::PushButton, IDOK, "Exit", 290, 290, 60, 16, style::DefaultButton});
    t.controls.push_back({ControlKind::PushButton, ids::kChange, "Change", 220, 290, 60, 16, 0});
    return t;
}

// Has the main dialog's caption, font and size. The text starts empty, and both buttons start
// hidden, so neither can be clicked until code shows it.
qel::ui::DialogTemplate DetectProgressTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 131;
    t.caption = "RA-ZI Ver.6.0 QEL Printer ID Setup";
    t.fontFace = "Arial";
    t.pointSize = 10;
    t.cx = 400;
    t.cy = 320;
    t.style = qel::ui::dlg::NoSystemMenu;
    t.controls = {
        {ControlKind::Static, ids::kProgressText, "", 100, 140, 200, 30, style::MultiLine},
        {ControlKind::PushButton, IDOK, "OK", 150, 290, 50, 14, style::Hidden},
        {ControlKind::PushButton, IDCANCEL, "Cancel", 210, 290, 50, 14, style::Hidden},
    };
    return t;
}

}  // namespace idstamp
