/*
 * Reads per-language text files into maps from id to UTF-8 text and looks texts up by id. A load
 * fills the English map and, for another language, a second map that lookups try first; an overlay
 * adds to that second map. A setting or the locale variables decide the language to load. One
 * table is shared by the whole program: it is installed once loaded, and LoadResString reads from
 * it. Faulty lines are logged and skipped, so a mistake costs one text and not the table.
 */
#include "qel/ui/string_table.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "qel/base/module.h"
#include "qel/base/strings.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {

constexpr size_t kMaxCharacters = 255;

// Byte length of the first `count` code points of a UTF-8 text (all of it when shorter).
size_t prefixOfCodePoints(std::string_view s, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // Stops at the first byte of the code point after the last one kept, so a cut never splits
        // a character. With count 2, a one-byte, a two-byte and a one-byte character give 3.
        if (seen == count) return i;
        ++seen;
    }
    return s.size();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Parses `"..."` at the start of rest into out; false on a missing quote or a bad escape.
bool parseQuoted(std::string_view rest, std::string& out, std::string& why) {
    if (rest.empty() || rest.front() != '"') {
        why = "the text must stand in double quotes";
        return false;
    }
    size_t i = 1;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') break;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash at the very end leaves i equal to the size, which the check after the loop
        // reports as a missing quote.
        if (++i == rest.size()) break;
        switch (rest[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                why = std::string("unknown escape \\") + rest[i];
                return false;
        }
    }
    if (i >= rest.size()) {
        why = "the closing double quote is missing";
        return false;
    }
    for (size_t j = i + 1; j < rest.size(); ++j) {
        // Lines are split at '\n' alone, so a file with CRLF line ends still has its '\r' here.
        if (!isBlank(rest[j]) && rest[j] != '\r') {
            why = "text follows the closing double quote";
            return false;
        }
    }
    return true;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    // An empty file sets only the fail bit of s, so it comes back as an empty text and not as a
    // failure.
    if (in.bad()) return std::nullopt;
    return s.str();
}

StringTable& globalTable() {
    // Built at first use, so a lookup before any table is installed finds an empty one.
    static StringTable t;
    return t;
}

std::mutex& globalMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

const char* languageCode(Language language) {
    switch (language) {
        case Language::Japanese:
            return "ja";
        case Language::Chinese:
            return "zh";
        case Language::English:
            break;
    }
    return "en";
}

std::optional<Language> parseLanguage(std::string_view setting) {
    const std::string s = asciiLower(trimmed(setting));
    if (s.empty()) return std::nullopt;
    if (s == "english") return Language::English;
    if (s == "japanese") return Language::Japanese;
    if (s == "chinese") return Language::Chinese;
    const bool hex = s.size() > 2 && s[0] == '0' && s[1] == 'x';
    const bool decimal = s.find_first_not_of("0123456789") == std::string::npos;
    if (hex || decimal) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(s.c_str(), &end, hex ? 16 : 10);
        // Trailing characters refuse the number, and so does a value too large for strtoul,
        // because the result it then gives is above 0xFFFF.
        if (end == s.c_str() || *end != '\0' || id > 0xFFFF) return std::nullopt;
        // The low ten bits decide and the upper six are ignored: "0x0411" and "1041" both leave
        // 0x11, Japanese.
        switch (id & 0x3FF) {  // the primary language
            case 0x09:
                return Language::English;
            case 0x11:
                return Language::Japanese;
            case 0x04:
                return Language::Chinese;
            default:
                return std::nullopt;
        }
    }
    // Cuts a locale name down to its language, "ja_JP.UTF-8" to "ja"; without a separator the
    // whole text is compared.
    const std::string code = s.substr(0, s.find_first_of("_-.@"));
    if (code == "en" || code == "c" || code == "posix") return Language::English;
    if (code == "ja") return Language::Japanese;
    if (code == "zh") return Language::Chinese;
    return std::nullopt;
}

Language languageFromLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        // The first variable that is set and not empty decides, even when its language is unknown:
        // LC_ALL=fr_FR gives English and LANG is not looked at.
        return parseLanguage(value).value_or(Language::English);
    }
    return Language::English;
}

Language chooseLanguage(std::string_view setting) {
    if (auto l = parseLanguage(setting)) return *l;
    return languageFromLocale();
}

std::map<uint32_t, std::string> StringTable::parse(std::string_view text, std::string_view source) {
    std::map<uint32_t, std::string> out;
    // A byte order mark would otherwise make the first line fail the test for a leading digit.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The line is taken off before it is examined, so each continue below still moves on to
        // the next one.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#' || line[i] == '\r') continue;
        auto bad = [&](const std::string& why) {
            logLine(std::string(source) + ":" + std::to_string(lineNo) + ": " + why +
                    "; line skipped");
        };
        const size_t digits = line.find_first_not_of("0123456789", i);
        // Five digits at most keep std::stoul from overflowing; 99999 passes here and is refused
        // by the range check below.
        if (digits == i || digits == std::string_view::npos || digits - i > 5 ||
            !isBlank(line[digits])) {
            bad("a line must be an id (0 to 65535), blanks and a quoted text");
            continue;
        }
        const uint32_t id =
            static_cast<uint32_t>(std::stoul(std::string(line.substr(i, digits - i))));
        if (id > 0xFFFF) {
            bad("id " + std::to_string(id) + " is above 65535");
            continue;
        }
        size_t start = digits;
        while (start < line.size() && isBlank(line[start])) ++start;
        std::string value;
        std::string why;
        if (!parseQuoted(line.substr(start), value, why)) {
            bad(why);
            continue;
        }
        // Checked only after the text has parsed, so a faulty line does not claim its id and a
        // later good one can still supply the text.
        if (out.count(id)) {
            bad("id " + std::to_string(id) + " repeats; the first text stands");
            continue;
        }
        const size_t cut = prefixOfCodePoints(value, kMaxCharacters);
        if (cut < value.size()) {
            logLine(std::string(source) + ":" + std::to_string(lineNo) + ": text of id " +
                    std::to_string(id) + " is longer than 255 characters; cut to 255");
            value.resize(cut);
        }
        out.emplace(id, std::move(value));
    }
    return out;
}

bool StringTable::load(const std::filesystem::path& folder, std::string_view program,
                       Language language) {
    m_program = std::string(program);
    m_language = language;
    // Both maps are emptied before any file is read, so a failed load leaves no texts of an
    // earlier one.
    m_english.clear();
    m_own.clear();
    const auto fileOf = [&](Language l) {
        return folder / (m_program + "." + languageCode(l) + ".strings");
    };
    const auto english = fileOf(Language::English);
    auto text = readFile(english);
    // The English file is required because it backs every other language; a missing file of the
    // chosen language is only logged and the load still succeeds.
    if (!text) {
        logLine("string table " + english.string() + " cannot be read");
        return false;
    }
    m_english = parse(*text, english.string());
    if (language != Language::English) {
        const auto own = fileOf(language);
        if (auto t = readFile(own)) {
            m_own = parse(*t, own.string());
        } else {
            logLine("string table " + own.string() + " is missing; " + m_program +
                    " shows its English texts");
        }
    }
    return true;
}

bool StringTable::overlay(const std::filesystem::path& file) {
    auto text = readFile(file);
    if (!text) {
        logLine("string table " + file.string() + " cannot be read");
        return false;
    }
    // Unlike a repeat within one file, where the first text stands, an overlaid text replaces the
    // one already in m_own. The English map stays as it was.
    for (auto& [id, t] : parse(*text, file.string())) m_own[id] = std::move(t);
    return true;
}

bool StringTable::hasOwn(UINT id) const {
    // For a language other than English, a text that exists only as the English fallback does not
    // count here, though has() accepts it.
    return m_language == Language::English ? m_english.count(id) > 0 : m_own.count(id) > 0;
}

bool StringTable::has(UINT id) const {
    return m_own.count(id) > 0 || m_english.count(id) > 0;
}

std::string StringTable::text(UINT id) const {
    if (auto it = m_own.find(id); it != m_own.end()) return it->second;
    if (auto it = m_english.find(id); it != m_english.end()) return it->second;
    logLine("string " + std::to_string(id) + " is not in the string table of " +
            (m_program.empty() ? std::string("this program") : m_program));
    // An entry may itself be empty, so the result alone does not tell a missing id from an empty
    // text; has() does.
    return {};
}

std::filesystem::path defaultStringFolder() {
    return programFolder().parent_path() / "share" / "qel-station" / "strings";
}

void setProgramStrings(StringTable table) {
    std::lock_guard lock(globalMutex());
    globalTable() = std::move(table);
}

const StringTable& programStrings() {
    return globalTable();
}

}  // namespace qel::ui

std::string LoadResString(UINT id) {
    return qel::ui::programStrings().text(id);
}
