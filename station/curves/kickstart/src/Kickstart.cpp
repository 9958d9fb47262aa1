/*
 * Turns the user's locale into a language id, finds the installer package for that id and starts
 * an opener program on it. KickstartMain runs the steps in order: help, the named mutex, the
 * language, the launch. The mutex comes before the language, so a second copy stops without
 * looking at either the locale or the package. The id doubles as the folder name below bin, which
 * ties the language table to the folders on disk.
 */
#include "kickstart/Kickstart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/base/errors.h"
#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/strings.h"
#include "qel/sync/named_object_file.h"
#include "qel/sync/sync.h"

namespace kickstart {

namespace {

struct LanguageRow {
    const char* locale;  // language, or language_TERRITORY
    const char* id;
};
// Territory rows first: a locale takes its own row, else its language's.
constexpr LanguageRow kLanguages[] = {
    {"en_GB", "0809"}, {"en_AU", "0C09"}, {"en_CA", "1009"}, {"zh_TW", "0404"}, {"zh_HK", "0C04"},
    {"zh_SG", "1004"}, {"pt_BR", "0416"}, {"fr_CA", "0C0C"}, {"de_AT", "0C07"}, {"de_CH", "0807"},
    {"es_MX", "080A"}, {"en", "0409"},    {"ja", "0411"},    {"zh", "0804"},    {"ko", "0412"},
    {"de", "0407"},    {"fr", "040C"},    {"it", "0410"},    {"es", "0C0A"},    {"pt", "0816"},
    {"nl", "0413"},    {"sv", "041D"},    {"da", "0406"},    {"fi", "040B"},    {"nb", "0414"},
    {"no", "0414"},    {"pl", "0415"},    {"ru", "0419"},    {"cs", "0405"},    {"hu", "040E"},
    {"tr", "041F"},    {"el", "0408"},    {"th", "041E"},    {"ar", "0401"},    {"he", "040D"},
    {"uk", "0422"},
};

const char* const kUsage =
    "Usage: kickstart [--help]\n"
    "Opens the tone-curve creator's installer package in the user's language:\n"
    "<program folder>/bin/<id>/1ZArudida Installer.msi, where <id> is the Windows language id\n"
    "of LC_ALL, LC_MESSAGES or LANG (0409 when that folder has none). The package goes to\n"
    "xdg-open, or to the program named by QEL_KICKSTART_OPENER. Exit code 0 when it was handed\n"
    "on, -1 when another copy runs or the language is unknown, 1 when its lock file cannot be\n"
    "created (the message names the file).\n";

}  // namespace

// The encoding and modifier go first, so "C.UTF-8" counts as "C". "de_DE@euro" becomes "de_DE",
// which has no row of its own, and then "de", which gives 0407.
std::optional<std::string> languageIdOf(std::string_view locale) {
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::string("0409");
    // The whole name is tried before the language alone; otherwise "en_GB" would be cut to "en"
    // and get 0409 instead of 0809.
    for (const LanguageRow& row : kLanguages)
        if (qel::equalsNoCase(locale, row.locale)) return std::string(row.id);
    // Without an underscore find returns npos and substr keeps the whole name.
    const std::string_view language = locale.substr(0, locale.find('_'));
    for (const LanguageRow& row : kLanguages)
        if (qel::equalsNoCase(language, row.locale)) return std::string(row.id);
    return std::nullopt;
}

// The first variable that is set and not empty decides alone: if LC_ALL names an unknown language
// the result is nullopt, and LANG is not tried.
std::optional<std::string> GetUserLanguageId() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return languageIdOf(value);
    }
    return languageIdOf("");
}

std::filesystem::path packagePath(const std::filesystem::path& folder, const std::string& id) {
    const auto package = [&](const std::string& language) {
        return folder / "bin" / language / "1ZArudida Installer.msi";
    };
    std::error_code ec;
    const std::filesystem::path own = package(id);
    // With the error code overload a failing lookup does not throw; it counts as a missing package
    // and leads to 0409.
    return std::filesystem::exists(own, ec) ? own : package("0409");
}

void LaunchInstaller(const std::string& id) {
    const char* opener = std::getenv("QEL_KICKSTART_OPENER");
    const std::string program = opener && *opener ? opener : "xdg-open";
    HANDLE process = qel::spawnProcess({program, packagePath(qel::programFolder(), id).string()});
    // Closing the handle does not end the opener, which runs on by itself.
    if (process) CloseHandle(process);
}

// Help is answered before the mutex is made, so it works while another copy runs. Other arguments
// are ignored.
int KickstartMain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    HANDLE mutex = CreateMutex(nullptr, TRUE, "Kickstart");
    if (!mutex) {
        // Not another copy: the lock itself could not be made (a lock file left by another
        // user, a folder we may not write).
        const DWORD error = GetLastError();
        // The error code is already saved, because later calls may replace it.
        const std::filesystem::path file = qel::namedObjectPath("sync/mutex", "Kickstart");
        std::fprintf(stderr,
                     "kickstart: cannot create the lock file %s (%s). Remove it, or give this "
                     "user read and write access to %s, then start kickstart again.\n",
                     file.c_str(),
                     error == ERROR_ACCESS_DENIED ? "permission denied"
                                                  : ("error " + std::to_string(error)).c_str(),
                     file.parent_path().c_str());
        return 1;
    }
    // CreateMutex returns a valid handle for an existing mutex too, so only the last error reveals
    // another copy, and it must be read before any other call.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return -1;
    }
    const std::optional<std::string> id = GetUserLanguageId();
    if (!id) {
        CloseHandle(mutex);
        return -1;
    }
    LaunchInstaller(*id);
    return 0;  // the mutex is held until the program ends
}

}  // namespace kickstart
