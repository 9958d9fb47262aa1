// The Startup folder and its shortcuts, in their Linux form.
//
// The common Startup folder is the desktop's autostart folder: QEL_AUTOSTART_DIR when it is set
// and not empty, else the first folder of XDG_CONFIG_DIRS (default "/etc/xdg") with "autostart"
// appended. It is never created here. A shortcut named <name> is the desktop entry
// "<folder>/<name>.desktop":
//
//     [Desktop Entry]
//     Type=Application
//     Name=<description>
//     Exec="<target>"
#pragma once

#include <filesystem>
#include <string>

namespace qelsettings {

std::filesystem::path StartupFolder();
// <folder>/<name>.desktop ("" when the folder is empty).
std::filesystem::path StartupShortcutPath(const std::filesystem::path& folder,
                                          const std::string& name);
// Writes the desktop entry; false when the file cannot be written.
bool CreateShortcut(const std::filesystem::path& target, const std::filesystem::path& shortcut,
                    const std::string& description);
// Deletes the shortcut when it exists; no error is reported.
void RemoveShortcut(const std::filesystem::path& shortcut);

}  // namespace qelsettings
