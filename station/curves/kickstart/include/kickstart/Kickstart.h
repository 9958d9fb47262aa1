// Kickstart, the launcher of the tone-curve creator's installer: opens
// <program folder>/bin/<language id>/1ZArudida Installer.msi, the language id being the user's
// locale as a Windows language id in four hexadecimal digits (0409 when that folder has no
// package). It shows nothing; one copy runs at a time (mutex "Kickstart").
//
// The package is handed to the desktop's opener, "xdg-open", or to the program that the
// environment variable QEL_KICKSTART_OPENER names; its result is not examined.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kickstart {

// The Windows language id of a locale name ("ja_JP.UTF-8" -> "0411"; "C", "POSIX" and an empty
// name -> "0409"); nullopt for a language this table does not know.
std::optional<std::string> languageIdOf(std::string_view locale);
// The user's language id: from LC_ALL, LC_MESSAGES or LANG, the first that is set.
std::optional<std::string> GetUserLanguageId();

// The package for the language in folder, or the 0409 one when it is missing (not checked).
std::filesystem::path packagePath(const std::filesystem::path& folder, const std::string& id);
// Hands the package of the program's folder to the opener.
void LaunchInstaller(const std::string& id);

// The program: 0 when the package was handed on, -1 for a second copy or an unknown language,
// 1 when the lock could not be created (the message on standard error names its file).
int KickstartMain(int argc, char** argv);

}  // namespace kickstart
