// Dialog templates described in code, and the one rule that turns dialog units into pixels.
//
// A template lists a dialog's controls by id with their place in dialog units, as the design's
// resource scripts did. Dialog units follow the template font: horizontally 4 units are the
// average width of its characters, vertically 8 units its height (the dialog base units). The
// base units of a font are measured once by the toolkit (or fixed in headless mode, see
// Application), so the same template gives the same pixels on every station with the same fonts.
#pragma once

#include <string>
#include <vector>

#include "qel/ui/types.h"

namespace qel::ui {

enum class ControlKind {
    PushButton,
    Static,    // text
    Frame,     // an empty frame that marks a place (the logo place of a dialog)
    GroupBox,  // a captioned frame
    Edit,
    ComboBox,  // a drop-down list
    CheckBox,
    ListView,    // report style
    TabControl,  // a row of tabs: the tabs are its items (AddString), the chosen one GetCurSel
    Slider,      // a horizontal track bar: a position in a range, ticks every n values
    ListBox,     // a list of text lines: its items (AddString), the chosen one GetCurSel
    // A radio button; the radios of a dialog form one group (checking one clears the others).
    // With ctl::PushLike it looks like a push button that stays pressed while checked.
    RadioButton,
};

// Control styles (template flags).
namespace ctl {
constexpr uint32_t Hidden = 1u << 0;     // created hidden (no WS_VISIBLE)
constexpr uint32_t Disabled = 1u << 1;   // created disabled
constexpr uint32_t MultiLine = 1u << 2;  // buttons and statics wrap their text; multi-line edits
constexpr uint32_t SingleSelection = 1u << 3;      // list view: at most one selected row
constexpr uint32_t ShowSelectionAlways = 1u << 4;  // list view: selection shown without focus
constexpr uint32_t ReadOnly = 1u << 5;             // edit
constexpr uint32_t DefaultButton = 1u << 6;        // push button answering Enter
constexpr uint32_t Sunken = 1u << 7;               // static with a sunken edge
constexpr uint32_t NoInput = 1u << 8;  // list view that ignores keys and clicks (never selected)
// Edit whose every change by the user sends WM_COMMAND (id, EN_CHANGE) to its dialog.
constexpr uint32_t NotifyChange = 1u << 9;
constexpr uint32_t PushLike = 1u << 10;  // radio button drawn as a push button
}  // namespace ctl

// Dialog styles.
namespace dlg {
constexpr uint32_t Disabled = 1u << 0;      // created disabled
constexpr uint32_t NoSystemMenu = 1u << 1;  // caption without close box or menu
constexpr uint32_t ToolWindow = 1u << 2;    // no task-bar button
constexpr uint32_t Visible = 1u << 3;       // a modeless dialog is shown by Create()
// A child dialog: no window frame; it lives inside its owner's client area, its place
// (MoveWindow, GetWindowRect) in the owner's client coordinates, and it is not centred.
constexpr uint32_t Child = 1u << 4;
}  // namespace dlg

// The notification code of an edit's change by the user (HIWORD of WM_COMMAND's wParam), sent
// by edits of style ctl::NotifyChange; a change made by the code does not notify.
constexpr UINT EN_CHANGE = 0x0300;
// An edit lost the keyboard focus to another control of its dialog (sent by every edit).
constexpr UINT EN_KILLFOCUS = 0x0200;
// A list box's selection changed by the user.
constexpr UINT LBN_SELCHANGE = 1;

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;  // -1: a control that the code never addresses (a label, a group box)
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    uint32_t style = 0;                // ctl:: flags
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    std::string fontFace = "MS Shell Dlg";
    int pointSize = 8;
    int cx = 0, cy = 0;  // client size in dialog units
    uint32_t style = 0;  // dlg:: flags
    std::vector<ControlTemplate> controls;
};

struct DialogBaseUnits {
    int cx = 0;
    int cy = 0;
    bool operator==(const DialogBaseUnits&) const = default;
};

// The base units of a font from its measures: the width in pixels of the 52 letters "A".."Z",
// "a".."z" written in one run, and the character height.
constexpr DialogBaseUnits baseUnitsFromFontMetrics(int widthOf52Letters, int height) {
    return {(widthOf52Letters / 26 + 1) / 2, height};
}

// Dialog units to pixels, rounded to the nearest pixel (halves away from zero).
int dialogUnitsToPixelsX(int du, DialogBaseUnits base);
int dialogUnitsToPixelsY(int du, DialogBaseUnits base);
// A place (x, y, cx, cy in dialog units) in pixels.
Rect dialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits base);

}  // namespace qel::ui
