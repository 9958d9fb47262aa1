/*
 * Takes the program from start to end. The English string table loads first, a named mutex then
 * lets one instance continue, and the language overlay, printer API, EXIF reader and settings
 * follow before the printer selection dialog runs modally. Run can return early at several points,
 * so it marks what it has acquired in members, and exitInstance, reached through the destructor,
 * undoes what those marks show.
 */
#include "curvewright/app.h"

#include <cstdlib>
#include <cstring>

#include "curveimage/image_file.h"
#include "curvewright/dialogs.h"
#include "curvewright/gui.h"
#include "curvewright/settings.h"
#include "curvewright/strings.h"
#include "qel/base/errors.h"
#include "qel/base/module.h"
#include "qel/sync/sync.h"
#include "qel/ui/string_table.h"

namespace curvewright {

namespace {

struct LanguageRow {
    const char* code;
    const char* id;
};
constexpr LanguageRow kLanguageIds[] = {
    {"en", "0409"}, {"ja", "0411"}, {"zh", "0804"}, {"de", "0407"}, {"fr", "040C"},
    {"es", "0C0A"}, {"it", "0410"}, {"ko", "0412"}, {"pt", "0416"}, {"nl", "0413"},
};

}  // namespace

// The first non-empty variable decides, and its first two characters are looked up: "de_AT.UTF-8"
// gives "0407". No variable, "C" or an unlisted language gives "0409".
std::string WindowsLanguageId() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) {
            locale = v;
            break;
        }
    const std::string code = locale.substr(0, 2);
    for (const LanguageRow& row : kLanguageIds)
        if (code == row.code) return row.id;
    return "0409";
}

// nullopt means staying with the English strings that are already loaded, either for "0409" itself
// or when the folder holds no overlay. For "0407" the file is Curvewright.0407.strings.
std::optional<std::filesystem::path> ResourceModuleFor(const std::string& languageId,
                                                       const std::filesystem::path& folder) {
    if (languageId == "0409") return std::nullopt;
    const auto file = folder / ("Curvewright." + languageId + ".strings");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

CCurveCreatorApp::CCurveCreatorApp(std::filesystem::path stringFolder)
    : m_stringFolder(std::move(stringFolder)) {}

CCurveCreatorApp::~CCurveCreatorApp() {
    exitInstance();
}

int CCurveCreatorApp::Run() {
    qel::ui::StringTable table;
    // This is the one return of 1, which main reports as a missing string table.
    if (!table.load(m_stringFolder, "Curvewright", qel::ui::Language::English)) return 1;
    // The title stays English whatever the language.
    SetProgramTitle(table.text(kStrTitle));

    m_mutex = CreateMutex(nullptr, TRUE, kMutexName);
    if (!m_mutex) return 0;
    // The error code has to be read straight after CreateMutex. An existing mutex still yields a
    // valid handle, so exitInstance has one to close.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        m_secondStart = true;
        PostMessage(HWND_BROADCAST, RegisterWindowMessage(kMutexName), 0, 0);
        return 0;
    }
    if (const auto module = ResourceModuleFor(WindowsLanguageId(), m_stringFolder))
        m_resourceModule = table.overlay(*module);
    qel::ui::setProgramStrings(std::move(table));

    if (!m_api.Init()) return 0;
    curveimage::LoadExifReader();
    m_readerLoaded = true;
    const std::string folder = ProgramFolder();
    std::filesystem::create_directories(folder);
    EnsureSettingsDefaults(folder, qel::programFile().string());

    CPrinterSelectDlg dialog(m_api);
    SetGuiDialog(&dialog);
    dialog.DoModal();
    SetGuiDialog(nullptr);
    return 0;
}

void CCurveCreatorApp::exitInstance() {
    if (m_readerLoaded) curveimage::FreeExifReader();
    m_readerLoaded = false;
    m_api.Finish();
    if (m_mutex) {
        // A second instance was never given ownership of the mutex, so it closes its handle
        // without a release.
        if (!m_secondStart) ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    if (m_resourceModule) qel::ui::setProgramStrings(qel::ui::StringTable{});
    m_resourceModule = false;
}

}  // namespace curvewright
