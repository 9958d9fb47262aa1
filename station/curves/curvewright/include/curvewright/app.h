// Curvewright's application: one instance per station (the mutex "qel1dDataCreator"; a second
// start asks the first, by the registered broadcast of the same name, to bring its window to the
// front, and ends), the string table of the user's language, the printer control API, the
// optional outside image reader, the settings key's defaults, and the printer-select dialog run
// modally; the program ends when it closes. The exit undoes each step that was done, in the
// order reader, API, mutex, string table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "curvewright/printer.h"
#include "qel/base/types.h"

namespace curvewright {

// The user's language as a Windows language id in four hex digits ("0409", "0411", "0804", ...),
// from the process locale; "0409" when none is set or understood.
std::string WindowsLanguageId();
// The string file that replaces the English texts for a language: "Curvewright.<lang>.strings"
// in folder when it exists; none for "0409" (nothing is looked for) or a missing file.
std::optional<std::filesystem::path> ResourceModuleFor(const std::string& languageId,
                                                       const std::filesystem::path& folder);

class CCurveCreatorApp {
  public:
    // stringFolder: where Curvewright.en.strings lies.
    explicit CCurveCreatorApp(std::filesystem::path stringFolder);
    ~CCurveCreatorApp();
    CCurveCreatorApp(const CCurveCreatorApp&) = delete;
    CCurveCreatorApp& operator=(const CCurveCreatorApp&) = delete;

    // The start steps, the dialog, and the end; the exit status (0; 1 when the English string
    // table is missing).
    int Run();
    // Whether this start found the program running (and asked it to come to the front).
    bool secondStart() const { return m_secondStart; }
    CCurvePrinterApi& api() { return m_api; }

  private:
    void exitInstance();

    std::filesystem::path m_stringFolder;
    HANDLE m_mutex = nullptr;
    bool m_secondStart = false;
    bool m_resourceModule = false;
    bool m_readerLoaded = false;
    CCurvePrinterApi m_api;
};

}  // namespace curvewright
