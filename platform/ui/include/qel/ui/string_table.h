// String tables: a program's texts by id, in English, Japanese and Chinese.
//
// Files. Each program keeps one file per language, "<Program>.<lang>.strings" with lang "en",
// "ja" or "zh", UTF-8, in one folder (installed under share/qel-station/strings). A file is
// lines of
//
//     <id> "<text>"
//
// with a decimal id from 0 to 65535, blanks between, and the text in double quotes, in which
// \n (line break), \t, \" and \\ are the only escapes. Blank lines and lines whose first non-blank
// character is '#' are comments. A UTF-8 byte-order mark at the start is skipped. A line that does
// not follow this form, or repeats an id, is logged with the file name and line number and
// skipped (the first text of an id stands); the rest of the file still loads. A text longer than
// 255 characters (code points) is cut to 255 and logged: the design's resource strings hold no
// more.
//
// Lookup. The table of the chosen language is asked first; an id it lacks falls back to the
// English table; an id neither has gives "" and a log line naming the program and the id, never
// an error. The English file must exist; a missing Japanese or Chinese file leaves that language
// English-only (logged once at load).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/types.h"

namespace qel::ui {

enum class Language { English, Japanese, Chinese };

// "en", "ja", "zh".
const char* languageCode(Language language);

// A language setting as the station keeps it: a code ("en", "ja", "zh", also with a region as in
// "ja_JP"), an English name ("English", "Japanese", "Chinese") or a Windows language id in decimal
// or hex ("1041", "0x0411"; the primary language decides). Case does not matter. nullopt for
// anything else (an empty setting included).
std::optional<Language> parseLanguage(std::string_view setting);

// The process locale: the first set of LC_ALL, LC_MESSAGES and LANG, parsed as above; English
// when none is set or none is understood.
Language languageFromLocale();

// The station's setting when it names a language, else the process locale.
Language chooseLanguage(std::string_view setting);

class StringTable {
  public:
    StringTable() = default;

    // Loads <folder>/<program>.en.strings and, for another language, its own file. False (and
    // logged) when the English file cannot be read; the table is then empty.
    bool load(const std::filesystem::path& folder, std::string_view program, Language language);

    // Puts the texts of another file of the same form over the table's own texts (a program's
    // resource module named by a Windows language id). False (logged) when it cannot be read;
    // the table is then unchanged.
    bool overlay(const std::filesystem::path& file);

    // Parses one file's text into a table of id -> text (the rules above; source names the file
    // in log lines). Exposed for the loader's tests and for tools that check table files.
    static std::map<uint32_t, std::string> parse(std::string_view text, std::string_view source);

    // The text of id in the table's language, falling back to English; "" (logged) when absent.
    std::string text(UINT id) const;
    // True when the language's own table or the English one has the id.
    bool has(UINT id) const;
    // True when the chosen language's table itself holds the id (no fallback).
    bool hasOwn(UINT id) const;

    Language language() const { return m_language; }
    const std::string& program() const { return m_program; }

  private:
    std::string m_program;
    Language m_language = Language::English;
    std::map<uint32_t, std::string> m_english;
    std::map<uint32_t, std::string> m_own;  // empty for English
};

// The folder where an installed program finds its tables: <prefix>/share/qel-station/strings,
// with <prefix> the parent of the running program's folder.
std::filesystem::path defaultStringFolder();

// The running program's table, used by LoadResString. Set once at start by the program.
void setProgramStrings(StringTable table);
const StringTable& programStrings();

}  // namespace qel::ui

// The text of a string of the running program's table in its language (see above); "" when the
// id has no text.
std::string LoadResString(UINT id);
