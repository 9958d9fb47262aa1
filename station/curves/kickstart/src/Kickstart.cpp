#include "kickstart/Kickstart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/base/errors.h"
#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/strings.h"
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
    "on, -1 when another copy runs or the language is unknown, 1 (with a message) when the opener\n"
    "cannot be started or the lock file that keeps a second copy out cannot be made.\n";

}  // namespace

std::optional<std::string> languageIdOf(std::string_view locale) {
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::string("0409");
    for (const LanguageRow& row : kLanguages)
        if (qel::equalsNoCase(locale, row.locale)) return std::string(row.id);
    const std::string_view language = locale.substr(0, locale.find('_'));
    for (const LanguageRow& row : kLanguages)
        if (qel::equalsNoCase(language, row.locale)) return std::string(row.id);
    return std::nullopt;
}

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
    return std::filesystem::exists(own, ec) ? own : package("0409");
}

bool LaunchInstaller(const std::string& id) {
    const char* opener = std::getenv("QEL_KICKSTART_OPENER");
    const std::string program = opener && *opener ? opener : "xdg-open";
    const std::string package = packagePath(qel::programFolder(), id).string();
    HANDLE process = qel::spawnProcess({program, package});
    if (!process) {
        const DWORD error = GetLastError();
        std::fprintf(stderr,
                     "kickstart: cannot start %s to open %s (%s): install it (xdg-open comes with "
                     "xdg-utils) or name another opener in QEL_KICKSTART_OPENER\n",
                     program.c_str(), package.c_str(),
                     error == ERROR_FILE_NOT_FOUND  ? "no such program"
                     : error == ERROR_ACCESS_DENIED ? "not executable"
                                                    : "it could not be run");
        return false;
    }
    CloseHandle(process);
    return true;
}

int KickstartMain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    HANDLE mutex = CreateMutex(nullptr, TRUE, "Kickstart");
    if (!mutex) {
        // Not another copy: the lock file itself cannot be made (the text names it).
        std::fprintf(stderr, "kickstart: %s\n", qel::namedObjectErrorText().c_str());
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return -1;
    }
    const std::optional<std::string> id = GetUserLanguageId();
    if (!id) {
        CloseHandle(mutex);
        return -1;
    }
    return LaunchInstaller(*id) ? 0 : 1;  // the mutex is held until the program ends
}

}  // namespace kickstart
