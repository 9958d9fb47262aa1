// Spin buttons: an up-down pair bound to its buddy edit field.
//
// The position lives in the buddy's text, as on Windows with a buddy that shows the integer: a
// step reads the buddy's number (text that is not a number counts as the lower end), moves it by
// one within the range and writes it back; SetPos clamps to the range. The range may run either
// way (lower above upper): the up step then counts down, as the design's controls did. The
// toolkit shows the buddy edit; the steps come from the code or from tests acting as the user
// (userStep), and only while the buddy is enabled and visible.
#pragma once

namespace qel::ui {

class Dialog;

class SpinButton {
  public:
    SpinButton(Dialog& dialog, int id, int buddyId)
        : m_dialog(dialog), m_id(id), m_buddy(buddyId) {}

    int GetDlgCtrlID() const { return m_id; }
    int buddy() const { return m_buddy; }
    void SetRange(int lower, int upper) {
        m_lower = lower;
        m_upper = upper;
    }
    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    // The buddy's number clamped to the range.
    int GetPos() const;
    void SetPos(int pos);
    // Enables or disables the spin button (the buddy keeps its own state).
    void EnableWindow(bool enable) { m_enabled = enable; }
    bool IsWindowEnabled() const { return m_enabled; }
    // The user pressed the up (delta > 0) or down arrow; false when the step was not taken.
    bool userStep(int delta);

  private:
    Dialog& m_dialog;
    int m_id;
    int m_buddy;
    int m_lower = 0;
    int m_upper = 100;
    bool m_enabled = true;
};

}  // namespace qel::ui
