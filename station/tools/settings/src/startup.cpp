/*
 * Finds the autostart folder from the environment and writes or deletes desktop entries in it; an
 * empty path stands for no folder.
 */
#include "qelsettings/startup.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace qelsettings {

std::filesystem::path StartupFolder() {
    if (const char* own = std::getenv("QEL_AUTOSTART_DIR"); own && *own) return own;
    std::string dirs = "/etc/xdg";
    if (const char* xdg = std::getenv("XDG_CONFIG_DIRS"); xdg && *xdg) dirs = xdg;
    // Without a colon the whole text is taken. "/a:/b" gives "/a/autostart", and ":/b" has an
    // empty first part and gives no folder.
    const std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty()) return {};
    return std::filesystem::path(first) / "autostart";
}

std::filesystem::path StartupShortcutPath(const std::filesystem::path& folder,
                                          const std::string& name) {
    // Otherwise the result would be a relative name in the current folder.
    if (folder.empty()) return {};
    return folder / (name + ".desktop");
}

bool CreateShortcut(const std::filesystem::path& target, const std::filesystem::path& shortcut,
                    const std::string& description) {
    std::ofstream out(shortcut, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "[Desktop Entry]\nType=Application\nName=" << description << "\nExec=\""
        << target.string() << "\"\n";
    // Flushing here brings a write error into the result; in the destructor it would go unnoticed.
    return bool(out.flush());
}

void RemoveShortcut(const std::filesystem::path& shortcut) {
    std::error_code ec;
    // The error_code forms keep a file system error from throwing.
    if (std::filesystem::exists(shortcut, ec)) std::filesystem::remove(shortcut, ec);
}

}  // namespace qelsettings
