/*
 * Builds the layouts of the tool's dialogs as plain data, without creating a window. Each template
 * function starts from make(), fills the control list with kind, id, text, position, size and
 * style, and returns the result by value. The ids tie a layout to the dialog code that handles it,
 * so an id changed here has to change there too; controls with id -1 are labels, frames and group
 * boxes that need no id of their own. Ids are reused between templates and have a meaning only
 * within one dialog.
 */
#include "tunebench/templates.h"

#include "qel/ui/types.h"

namespace tunebench {

using qel::ui::ControlKind;
using K = ControlKind;
namespace ctl = qel::ui::ctl;

namespace {

// Sets the id, caption and size and leaves the control list to the caller.
qel::ui::DialogTemplate make(int id, const char* caption, int cx, int cy) {
    qel::ui::DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.cx = cx;
    t.cy = cy;
    return t;
}

// The copy count with its label and the spin's place, at (x, y).
void addCopies(qel::ui::DialogTemplate& t, int x, int y) {
    // The label sits 2 units lower than the edit field to line up with its text. With x = 10 the
    // label runs from 10 to 40, the field from 42 to 72, and the hidden marker stands at 72, the
    // field's right edge. The ids are fixed, so a dialog can take this group only once.
    t.controls.push_back({K::Static, -1, "Copies", x, y + 2, 30, 8, 0});
    t.controls.push_back({K::Edit, 1008, "1", x + 32, y, 30, 12, 0});
    t.controls.push_back({K::Static, 1007, "", x + 62, y, 0, 12, ctl::Hidden});
}

}  // namespace

qel::ui::DialogTemplate AboutTemplate() {
    auto t = make(100, "About QEL Adjustment tool", 200, 60);
    t.controls = {{K::Frame, -1, "", 10, 10, 21, 20, 0},
                  {K::Static, -1, "QEL Adjustment tool Ver.2.160", 40, 10, 150, 8, 0},
                  {K::Static, -1, "Kestovan Corporation", 40, 24, 150, 8, 0},
                  {K::PushButton, IDOK, "OK", 140, 40, 50, 14, ctl::DefaultButton}};
    return t;
}

qel::ui::DialogTemplate SizeSelectTemplate() {
    auto t = make(145, "Paper size", 160, 70);
    // The two buttons start without a caption and are MultiLine, which leaves room for text of
    // more than one line. Ids 1001 and 1002 are the plus and minus or arrow buttons in other
    // templates.
    t.controls = {{K::Static, -1, "Please select the loaded paper.", 10, 6, 140, 8, 0},
                  {K::PushButton, 1001, "", 10, 20, 65, 36, ctl::MultiLine},
                  {K::PushButton, 1002, "", 85, 20, 65, 36, ctl::MultiLine}};
    return t;
}

qel::ui::DialogTemplate DataTransferTemplate() {
    auto t = make(142, "Print mode", 220, 120);
    t.controls = {{K::Static, 1013, "", 10, 8, 200, 10, 0},
                  {K::Frame, 1015, "", 10, 22, 96, 64, 0},
                  {K::PushButton, 1011, "High Speed", 120, 24, 90, 18, 0},
                  {K::PushButton, 1012, "High Quality", 120, 48, 90, 18, 0},
                  {K::PushButton, IDOK, "Finish", 160, 98, 50, 14, 0}};
    // Has to come after the assignment above, which replaces the whole control list; called
    // earlier, its three controls would be lost.
    addCopies(t, 10, 96);
    return t;
}

qel::ui::DialogTemplate HeadVoltageTemplate() {
    auto t = make(132, "Density Correction", 230, 150);
    // As created, one resistance field, 1022, is visible. The second field, 1023, and the Old and
    // New labels exist but are hidden, and Set is disabled, so code that needs them must show or
    // enable them.
    t.controls = {{K::Frame, 133, "", 10, 8, 80, 60, 0},
                  {K::Edit, 1006, "", 110, 26, 40, 12, ctl::NotifyChange},
                  {K::PushButton, 1001, "+", 156, 18, 20, 14, 0},
                  {K::PushButton, 1002, "-", 156, 34, 20, 14, 0},
                  {K::GroupBox, -1, "Head Resistance", 10, 74, 210, 40, 0},
                  {K::Static, 1044, "Old", 16, 88, 20, 8, ctl::Hidden},
                  {K::Edit, 1022, "", 38, 86, 50, 12, ctl::NotifyChange},
                  {K::Static, 1045, "New", 96, 88, 20, 8, ctl::Hidden},
                  {K::Edit, 1023, "", 118, 86, 50, 12, ctl::NotifyChange | ctl::Hidden},
                  {K::PushButton, 1005, "Set", 174, 85, 40, 14, ctl::Disabled},
                  {K::PushButton, 1004, "Print", 110, 128, 50, 14, 0},
                  {K::PushButton, IDOK, "Finish", 170, 128, 50, 14, 0}};
    // Shares the bottom row with Print and Finish: the group ends at 72 and Print begins at 110.
    addCopies(t, 10, 128);
    return t;
}

qel::ui::DialogTemplate PrintPositionTemplate() {
    auto t = make(134, "Image Position", 230, 130);
    // The upper row of buttons, 1001 and 1002, belongs to field 1009, and the lower row, 1006 and
    // 1011, to field 1010. Note that 1006 is a button here but an edit field in
    // HeadVoltageTemplate().
    t.controls = {{K::Frame, 138, "", 10, 8, 80, 60, 0},
                  {K::Static, -1, "PA1QJ", 100, 14, 30, 8, 0},
                  {K::PushButton, 1001, "<", 132, 10, 18, 14, 0},
                  {K::Edit, 1009, "", 152, 11, 40, 12, 0},
                  {K::PushButton, 1002, ">", 196, 10, 18, 14, 0},
                  {K::Static, -1, "CENTR", 100, 44, 30, 8, 0},
                  {K::PushButton, 1006, "+", 132, 40, 18, 14, 0},
                  {K::Edit, 1010, "", 152, 41, 40, 12, 0},
                  {K::PushButton, 1011, "-", 196, 40, 18, 14, 0},
                  {K::PushButton, 1004, "Print", 110, 108, 50, 14, 0},
                  {K::PushButton, IDOK, "Finish", 170, 108, 50, 14, 0}};
    addCopies(t, 10, 108);
    return t;
}

qel::ui::DialogTemplate SlugLengthTemplate() {
    auto t = make(135, "Trimming Adjustment", 230, 100);
    t.controls = {{K::Frame, 141, "", 10, 8, 80, 60, 0},
                  {K::PushButton, 1001, "+", 160, 14, 20, 14, 0},
                  {K::Edit, 1000, "", 110, 24, 44, 12, 0},
                  {K::PushButton, 1002, "-", 160, 32, 20, 14, 0},
                  {K::PushButton, 1004, "Print", 110, 80, 50, 14, 0},
                  {K::PushButton, IDOK, "Finish", 170, 80, 50, 14, 0}};
    addCopies(t, 10, 80);
    return t;
}

qel::ui::DialogTemplate ReadMcDataTemplate() {
    auto t = make(162, "MC data", 300, 200);
    // Adds one line of label, field, Set button and, if reset is not 0, a Reset button. The
    // columns start at 10, 92, 168 and 212, so the lines align whatever their y. It captures t by
    // reference and must be called only after the list is assigned below.
    auto row = [&](const char* label, int edit, int set, int reset, int y) {
        t.controls.push_back({K::Static, -1, label, 10, y + 2, 80, 8, 0});
        t.controls.push_back({K::Edit, edit, "", 92, y, 70, 12, 0});
        t.controls.push_back({K::PushButton, set, "Set", 168, y, 40, 13, 0});
        if (reset) t.controls.push_back({K::PushButton, reset, "Reset", 212, y, 40, 13, 0});
    };
    // The hidden control 1073 has no width and stands at 126, the right edge of field 1033 (66 +
    // 60), the same arrangement as the marker in addCopies().
    t.controls = {{K::GroupBox, -1, "MC", 4, 2, 292, 34, 0},
                  {K::Edit, 1075, "", 10, 16, 50, 12, ctl::NotifyChange},
                  {K::Edit, 1033, "", 66, 16, 60, 12, 0},
                  {K::Static, 1073, "", 126, 16, 0, 12, ctl::Hidden},
                  {K::PushButton, 1060, "Set", 132, 15, 40, 13, ctl::Disabled},
                  {K::PushButton, 1071, "Read && Save MC", 178, 15, 60, 13, 0},
                  {K::PushButton, 1074, "Load MCdata", 242, 15, 50, 13, 0},
                  {K::Static, 1077, "", 0, 0, 0, 0, ctl::Hidden}};
    // Printer ID and Serial No. pass 0 for reset and so get no Reset button.
    row("Printer ID", 1034, 1061, 0, 44);
    row("Serial No.", 1035, 1062, 0, 62);
    row("Print head exchange", 1022, 1063, 1064, 86);
    row("Cutter exchange", 1023, 1065, 1066, 104);
    row("Print count", 1027, 1067, 1068, 122);
    t.controls.push_back({K::CheckBox, 1045, "HQ mode configuration", 10, 146, 120, 10, 0});
    t.controls.push_back({K::PushButton, IDOK, "Finish", 240, 180, 50, 14, 0});
    return t;
}

qel::ui::DialogTemplate SingleTestTemplate() {
    auto t = make(160, "Single test", 330, 230);
    // The boxes are disabled because they only display: CSingleTest::sensor() sets them and the
    // operator cannot toggle them.
    auto box = [&](int id, const char* text, int x, int y) {
        t.controls.push_back({K::CheckBox, id, text, x, y, 80, 10, ctl::Disabled});
    };
    auto button = [&](int id, const char* text, int x, int y) {
        t.controls.push_back({K::PushButton, id, text, x, y, 90, 14, 0});
    };
    t.controls.push_back({K::GroupBox, -1, "Sensor", 4, 2, 180, 130, 0});
    // These ids must match kSensorBox in CSingleTest's code, where the position in the table is
    // the sensor number: 1038 is sensor 0, 1042 sensor 5 and 1040 sensor 9.
    box(1038, "6 inch", 10, 14);
    box(1039, "Paper", 10, 26);
    box(1050, "Left side", 10, 38);
    box(1051, "Right side", 10, 50);
    box(1052, "Head unit", 10, 62);
    box(1042, "Pinch roller", 96, 14);
    box(1046, "Paper magazine", 96, 26);
    box(1045, "Cutter home", 96, 38);
    box(1041, "Cut position", 96, 50);
    box(1040, "Paper end", 96, 62);
    const char* ribbons[] = {"Ribbon sensor 1(L)", "Ribbon sensor 2", "Ribbon sensor 3",
                             "Ribbon sensor 4(R)"};
    // The value fields take consecutive ids from 1031, as kRibbonText + n - 10 expects: i = 2
    // gives id 1033 at y = 102, which shows sensor 12.
    for (int i = 0; i < 4; ++i) {
        t.controls.push_back({K::Static, -1, ribbons[i], 10, 78 + 12 * i, 70, 8, 0});
        t.controls.push_back({K::Static, 1031 + i, "", 84, 78 + 12 * i, 30, 8, ctl::Sunken});
    }
    t.controls.push_back({K::Static, -1, "Head temp", 120, 80, 40, 8, 0});
    // Filled by showTemperatures(), with the head value in 1048 and the room value in 1049;
    // read-only, so the operator cannot overwrite them.
    t.controls.push_back({K::Edit, 1048, "", 120, 90, 40, 12, ctl::ReadOnly});
    t.controls.push_back({K::Static, -1, "Room temp", 120, 104, 40, 8, 0});
    t.controls.push_back({K::Edit, 1049, "", 120, 114, 40, 12, ctl::ReadOnly});
    button(1026, "Start Ribbon Motor", 190, 6);
    button(1027, "Detect Yellow Mark", 190, 22);
    button(1028, "Detect Other Mark", 190, 38);
    button(1029, "Rewind", 190, 54);
    button(1030, "Stop Ribbon Motor", 190, 70);
    // Shows the raw ribbon readings only. The other Refresh button, 1058, reads temperatures and
    // all sensors again and puts On or Off in the ribbon fields.
    button(1060, "Refresh", 190, 86);
    button(1035, "Feed and Rewind", 190, 110);
    button(1043, "Pinch pressure", 190, 126);
    button(1059, "Pinch release", 190, 142);
    button(1044, "Paper cutter", 190, 158);
    // The ids 1053 to 1056 must stay consecutive and in this order, because
    // CSingleTest::OnCommand() uses id - 1053 as an index into its list of actions.
    button(1053, "Initialize Print Head", 96, 140);
    button(1054, "Head Down", 96, 156);
    button(1055, "Head Up", 96, 172);
    button(1056, "Head Normal", 96, 188);
    button(1057, "Set Head Unit", 4, 140);
    button(1058, "Refresh", 4, 188);
    t.controls.push_back({K::PushButton, IDOK, "Exit", 270, 210, 50, 14, 0});
    return t;
}

qel::ui::DialogTemplate ErrorMessageTemplate() {
    auto t = make(144, "Error message", 240, 60);
    // The Hide button carries IDOK, which CErrorMsgDlg::OnCommand() takes as the order to destroy
    // the window and switch the error display off, not just to hide it until the next error.
    t.controls = {{K::Frame, 200, "", 6, 6, 32, 32, 0},
                  {K::Static, 1018, "", 44, 10, 190, 24, ctl::MultiLine},
                  {K::PushButton, IDOK, "Hide", 184, 40, 50, 14, 0}};
    return t;
}

}  // namespace tunebench
