/*
 * Keeps an icon in the notification area and turns mouse activity on it into messages posted to a
 * window. Adding it asks the current host for a view, unless a test has fixed the answer;
 * sendToTray hides the dialog only once that succeeded.
 */
#include "qel/ui/tray.h"

#include <optional>

#include "qel/ui/dialog.h"
#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {

// Without a value the host decides; true or false stands in for its answer.
std::optional<bool> g_testArea;

std::string cutTip(std::string_view tip) {
    size_t seen = 0;
    for (size_t i = 0; i < tip.size(); ++i) {
        if ((static_cast<unsigned char>(tip[i]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of the 128th code point, so 127 whole characters are kept.
        if (seen == 127) return std::string(tip.substr(0, i));
        ++seen;
    }
    return std::string(tip);
}

}  // namespace

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
    remove();
}

void TrayIcon::setTestNotificationArea(bool present) {
    g_testArea = present;
}

void TrayIcon::clearTestNotificationArea() {
    g_testArea.reset();
}

bool TrayIcon::add(HWND window, UINT id, UINT callbackMessage, const std::filesystem::path& icon,
                   std::string_view tip) {
    m_window = window;
    m_id = id;
    m_message = callbackMessage;
    m_icon = icon;
    m_tip = cutTip(tip);
    // An icon already shown keeps its view; the new window, id and message apply from the next
    // activation, which reads the fields.
    if (m_shown) {
        if (m_view) m_view->setTip(m_tip);
        return true;
    }
    if (g_testArea) {
        m_shown = *g_testArea;
    } else if (auto* host = currentHost()) {
        m_view = host->createTray(*this);
        m_shown = m_view != nullptr;
    }
    if (!m_shown) logLine("no notification area on this desktop: the tray icon cannot be added");
    return m_shown;
}

void TrayIcon::remove() {
    m_view.reset();
    m_shown = false;
}

void TrayIcon::activated(UINT mouseMessage) {
    if (m_shown && m_window) PostMessage(m_window, m_message, m_id, LPARAM(mouseMessage));
}

bool sendToTray(Dialog& dialog, TrayIcon& icon, UINT id, UINT callbackMessage,
                std::string_view tip) {
    if (!icon.add(dialog.GetSafeHwnd(), id, callbackMessage, dialog.GetIcon(), tip)) {
        logLine("\"" + dialog.GetWindowText() +
                "\" stays shown: without a tray icon there would be no way back to it");
        return false;
    }
    dialog.ShowWindow(SW_HIDE);
    return true;
}

}  // namespace qel::ui
