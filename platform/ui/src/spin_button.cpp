/*
 * Steps a number that is kept as text in another control of the dialog: each step reads that text,
 * moves it by one and writes it back clamped.
 */
#include "qel/ui/spin_button.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "qel/ui/dialog.h"

namespace qel::ui {

namespace {
int clampTo(int v, int a, int b) {
    // std::clamp needs its lower bound first, and the caller's bounds may come reversed.
    return std::clamp(v, std::min(a, b), std::max(a, b));
}
}  // namespace

int SpinButton::GetPos() const {
    const std::string text = m_dialog.GetDlgItemText(m_buddy);
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str()) return m_lower;
    return clampTo(static_cast<int>(std::clamp<long>(v, -2147483647L, 2147483647L)), m_lower,
                   m_upper);
}

void SpinButton::SetPos(int pos) {
    m_dialog.SetDlgItemText(m_buddy, std::to_string(clampTo(pos, m_lower, m_upper)));
}

bool SpinButton::userStep(int delta) {
    const Control* buddy = m_dialog.GetDlgItem(m_buddy);
    if (!m_enabled || !m_dialog.IsWindowEnabled() || !buddy || !buddy->IsWindowEnabled() ||
        !buddy->IsWindowVisible() || delta == 0)
        return false;
    // With reversed bounds the step flips: lower 10, upper 0 and delta 1 give -1.
    const int direction = (m_upper >= m_lower) == (delta > 0) ? 1 : -1;
    SetPos(GetPos() + direction);
    return true;
}

}  // namespace qel::ui
