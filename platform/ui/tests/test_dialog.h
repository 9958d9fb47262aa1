// The test dialog: one control of every kind, laid out like the print manager's main dialog.
#pragma once

#include "qel/ui/dialog.h"

namespace qel::ui::test {

// Unscoped, so that the ids convert to int in the control rows; controls without an id of their
// own use -1 there.
enum : int {
    kStartStop = 1000,
    kDelete = 1001,
    kHiddenExit = 1003,
    kMessageArea = 1005,
    kLogoPlace = 1006,
    kJobs = 1013,
    kHistory = 1014,
    kPrinters = 1015,
    kName = 1020,
    kSize = 1021,
    kAuto = 1022,
};

// Returns a new template on each call, so a test can change its copy without touching another's.
inline DialogTemplate testTemplate() {
    DialogTemplate t;
    t.id = 142;
    t.caption = "QEL Test Dialog";
    t.fontFace = "Arial";
    t.pointSize = 9;
    t.cx = 300;
    t.cy = 200;
    using K = ControlKind;
    // Each row holds kind, id, text, left, top, width, height and flags, in the units of cx and
    // cy: the Delete button ends at 230 + 64 = 294 of 300, and the printer list ends at 9 + 47 =
    // 56, inside the group box's 60.
    t.controls = {
        {K::PushButton, kStartStop, "Pause", 230, 4, 64, 16, 0},
        {K::PushButton, kDelete, "Delete selected JOB", 230, 24, 64, 16, 0},
        {K::PushButton, kHiddenExit, "Exit", 230, 44, 64, 16, ctl::Hidden | ctl::Disabled},
        {K::GroupBox, -1, "Printer status", 4, 0, 222, 60, 0},
        {K::ListView, kPrinters, "", 8, 9, 214, 47, ctl::NoInput},
        {K::Static, -1, "Spool list", 4, 63, 60, 8, 0},
        {K::ListView, kJobs, "", 4, 72, 290, 50, ctl::ShowSelectionAlways},
        {K::ListView, kHistory, "", 4, 126, 290, 30,
         ctl::SingleSelection | ctl::ShowSelectionAlways},
        {K::Static, kMessageArea, "", 110, 160, 184, 36, ctl::Hidden},
        {K::Frame, kLogoPlace, "", 4, 160, 28, 20, ctl::Hidden},
        {K::Edit, kName, "station 1", 36, 160, 70, 12, 0},
        {K::ComboBox, kSize, "", 36, 176, 70, 60, 0},
        {K::CheckBox, kAuto, "Automatic", 36, 190, 70, 10, 0},
    };
    return t;
}

}  // namespace qel::ui::test
