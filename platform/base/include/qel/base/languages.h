// The primary language ids of Windows language ids (the low 10 bits of a LANGID), with the
// English name of each language and its ISO 639 code.
//
// The names are what the station's texts and reports print for a language: the section names
// of the printer's message files ("Japanese") and the "Country:" line of a diagnosis report.
#pragma once

#include <span>
#include <string_view>

namespace qel {

struct PrimaryLanguage {
    unsigned id;       // 9 English, 17 Japanese, ...
    const char* name;  // "English", "Japanese", ...
    const char* iso;   // "en", "ja", ... ("" for the neutral language)
};

// Every known language in the order of its id; a language with two codes ("nb", "no") has one
// entry for each.
std::span<const PrimaryLanguage> primaryLanguages();

// The English name of a primary language id, or null when the id is not known.
const char* primaryLanguageName(unsigned id);

// The primary language id of an ISO 639 code ("ja" -> 17), or 0 when it is not known.
unsigned primaryLanguageOfIso(std::string_view iso);

}  // namespace qel
