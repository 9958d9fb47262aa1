/*
 * Builds the layouts of two dialogs as plain data: a main window with lists, buttons and status
 * areas, and a small window with one text control. Each function fills a fresh template and
 * returns it by value, so callers share no state. Controls carry an identifier from ctl, or -1
 * where they are only a caption or a box around others.
 */
#include "pressdeck/dialog/templates.h"

namespace pressdeck {

using qel::ui::ControlKind;
namespace style = qel::ui::ctl;

qel::ui::DialogTemplate MainDialogTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 142;
    t.caption = "RA-ZI Ver.6.0 QEL Print Manager";
    t.fontFace = "Arial";
    t.pointSize = 9;
    t.cx = 454;
    t.cy = 306;
    t.style = qel::ui::dlg::Disabled | qel::ui::dlg::NoSystemMenu;
    // Shared by the spool and history lists only. The history list adds SingleSelection; the spool
    // list does not.
    const uint32_t report = style::ShowSelectionAlways;
    // Positions read x, y, width, height. The delete button at 360 with width 87 ends at 447, 7
    // short of the dialog width of 454. The kHiddenExit button reaches down to 263 + 22 = 285 and
    // so overlaps kExit, which starts at 278; making both visible would need new positions.
    t.controls = {
        {ControlKind::PushButton, ctl::kStartStop, "Pause", 360, 4, 87, 19, 0},
        {ControlKind::PushButton, ctl::kDelete, "Delete selected JOB", 360, 32, 87, 19, 0},
        {ControlKind::PushButton, ctl::kRefresh, "Update to latest condition", 360, 60, 87, 19,
         style::MultiLine},
        {ControlKind::PushButton, ctl::kTray, "Add to task tray", 346, 278, 61, 22, 0},
        {ControlKind::PushButton, ctl::kHiddenExit, "Exit", 411, 263, 36, 22,
         style::Hidden | style::Disabled},
        {ControlKind::GroupBox, -1, "Printer status", 7, 0, 345, 79, 0},
        {ControlKind::ListView, ctl::kPrinterList, "", 13, 9, 330, 65, style::NoInput},
        {ControlKind::ListView, ctl::kSpoolList, "", 7, 91, 440, 87, report},
        {ControlKind::ListView, ctl::kHistoryList, "", 7, 190, 440, 82,
         report | style::SingleSelection},
        {ControlKind::Static, -1, "Spool list", 7, 82, 41, 8, 0},
        {ControlKind::Static, -1, "Receive history list", 7, 181, 78, 8, 0},
        {ControlKind::Static, ctl::kMessageArea, "", 161, 276, 180, 29, style::Hidden},
        {ControlKind::Frame, ctl::kLogoPlace, "", 7, 276, 42, 29, style::Hidden},
        {ControlKind::PushButton, ctl::kColorTool, "  Printer Color Correction Tool", 103, 278, 54,
         22, style::MultiLine | style::Disabled},
        {ControlKind::PushButton, ctl::kConditionSetup, "Condition setup", 56, 278, 45, 22,
         style::MultiLine},
        {ControlKind::PushButton, ctl::kExit, "Exit", 411, 278, 36, 22, 0},
    };
    return t;
}

qel::ui::DialogTemplate BusyWindowTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 129;
    t.caption = "QEL Print Manager";
    t.fontFace = "Arial";
    t.pointSize = 9;
    t.cx = 235;
    t.cy = 66;
    t.style = qel::ui::dlg::NoSystemMenu;
    // The text is centred across the window: 7 + 221 = 228 leaves 7 of the 235 on the right as
    // well.
    t.controls = {{ControlKind::Static, ctl::kBusyText, "", 7, 17, 221, 24, style::MultiLine}};
    return t;
}

}  // namespace pressdeck
