// Export and import of registry text files (see qel/registry/regfile.h).
#include "qel/registry/regfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace qel {
namespace {

// parse() wants one of these two as the first line that is neither blank nor a comment, compared
// exactly. regExport() writes this one. The other makes the import keep the bytes of hex text data
// as they are instead of decoding them from UTF-16LE.
constexpr const char* kHeader5 = "Windows Registry Editor Version 5.00";
constexpr const char* kHeader4 = "REGEDIT4";

using Bytes = std::vector<BYTE>;

// --- UTF-8 <-> UTF-16LE ---

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for a bad byte) and
// advances i.
char32_t decodeUtf8(const std::string& s, size_t& i) {
    // The lead byte tells how many continuation bytes follow: for C3 A9, 0xC3 >> 5 is 6, so there
    // is one. The payload is then 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 gives U+00E9.
    auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80           ? 0
                : (c >> 5) == 0x6  ? 1
                : (c >> 4) == 0xE  ? 2
                : (c >> 3) == 0x1E ? 3
                                   : -1;
    // A bad or cut-off sequence consumes a single byte, so decoding resumes at the next one and
    // the callers' loops still move forward.
    if (extra < 0 || (extra > 0 && i + extra >= s.size())) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (n & 0x3F);
    }
    // Smallest code point that needs 0, 1, 2 or 3 continuation bytes. Anything below it is an
    // overlong form and is refused, as are surrogates and values above U+10FFFF.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        // U+FFFD can also stand in the text itself, encoded as EF BF BD. Comparing the source
        // bytes tells that valid character from the decoder's error result.
        if (decodeUtf8(s, i) == 0xFFFD && s.compare(at, 3, "\xEF\xBF\xBD") != 0) return false;
    }
    return true;
}

Bytes utf8ToUtf16le(const std::string& s) {
    Bytes out;
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<BYTE>(u & 0xFF));
        out.push_back(static_cast<BYTE>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        char32_t cp = decodeUtf8(s, i);
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16leToUtf8(const BYTE* p, size_t n) {
    std::string out;
    // An odd byte at the end is ignored, since a unit needs two.
    for (size_t i = 0; i + 1 < n; i += 2) {
        char32_t u = p[i] | (p[i + 1] << 8);
        // A high surrogate is joined with the unit after it only if that is a low surrogate.
        // Otherwise it stays alone and is written as U+FFFD below, so the output is valid UTF-8.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            char32_t low = p[i + 2] | (p[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// --- Export ---

std::string quoted(const std::string& s) {
    // Escapes just the backslash and the quote, which is what parseQuoted() undoes. Line breaks
    // have no escape here, so regValueText() has to keep such texts out of this form.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Appends "prefix" and the bytes as comma-separated hex, wrapped like the files from Windows.
void appendHex(std::string& line, const char* prefix, const Bytes& data, std::string& text) {
    line += prefix;
    for (size_t i = 0; i < data.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        line += hex;
        if (i + 1 < data.size()) {
            line += ',';
            // The break comes after a comma, and the unfinished piece stays in line, so the caller
            // must still append it after text. With the start "a"=hex: (8 characters) the first
            // line holds 23 bytes, as 8 + 23 * 3 = 77; the indented lines after it hold 25.
            if (line.size() > 76) {
                text += line + "\\\n";
                line = "  ";
            }
        }
    }
}

}  // namespace

// Picks the most readable form that parseData() can turn back into the same type and data, with
// hex(type) for whatever the short forms cannot express. An empty name is the key's default value,
// written as @.
std::string regValueText(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::string line = name.empty() ? "@=" : quoted(name) + "=";
    std::string text;
    std::string asText(data.begin(), data.end());
    // The quoted form implies exactly one NUL, at the end, because the import adds it back. Text
    // with no terminator, with an inner NUL, with a line break or with invalid UTF-8 therefore
    // goes to hex(1). A lone NUL passes and becomes "".
    if (type == REG_SZ && !data.empty() && data.back() == 0 &&
        std::memchr(data.data(), 0, data.size() - 1) == nullptr &&
        asText.find_first_of("\r\n") == std::string::npos && validUtf8(asText)) {
        asText.pop_back();
        line += quoted(asText);
    } else if (type == REG_DWORD && data.size() == 4) {
        char buf[16];
        // The data are little-endian while the text shows the number: 01 02 00 00 becomes
        // dword:00000201. The top byte is shifted as unsigned so that it cannot run into the sign
        // bit of an int. A REG_DWORD of another size is written as hex(4).
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      data[0] | (data[1] << 8) | (data[2] << 16) | (unsigned(data[3]) << 24));
        line += buf;
    } else if (type == REG_BINARY) {
        appendHex(line, "hex:", data, text);
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
        // Texts are held as UTF-8, but a version 5 file carries their hex data as UTF-16LE.
        // parseData() converts back for the same three types, so both lists must stay equal.
        bool isText = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        appendHex(line, prefix, isText ? utf8ToUtf16le(asText) : data, text);
    }
    return text + line + "\n";
}

namespace {

// Closes the handle when its holder goes. RegCloseKey() accepts a predefined root and does
// nothing, so a holder may also own a root that regOpenPath() returned as the key.
struct KeyCloser {
    void operator()(HKEY k) const { RegCloseKey(k); }
};
using KeyHolder = std::unique_ptr<QelRegistryKey, KeyCloser>;

// Writes the key's own values first, then a blank line, then the subkeys depth first, each with
// its full path. The caller keeps ownership of key. After a failure text holds a partial export,
// which is why regExport() passes a local string.
LONG exportKey(HKEY key, const std::string& path, std::string& text) {
    text += "[" + path + "]\n";
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                              &values, &maxName, &maxData, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    for (DWORD i = 0;; ++i) {
        // The maxima are byte lengths without a terminator, hence the + 1. They come from an
        // earlier call, so if a longer name or larger data is stored meanwhile, the enumeration
        // returns ERROR_MORE_DATA and the export fails.
        std::string name(maxName + 1, '\0');
        Bytes data(maxData + 1);
        // The sizes are in-out: capacity going in, actual length coming out. They must be set
        // again for each entry, or a short one would shrink the room for the next.
        DWORD nameSize = maxName + 1, dataSize = maxData + 1, type = 0;
        r = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        name.resize(nameSize);
        data.resize(dataSize);
        text += regValueText(name, type, data);
    }
    text += "\n";
    for (DWORD i = 0;; ++i) {
        std::string name(maxSubKey + 1, '\0');
        DWORD nameSize = maxSubKey + 1;
        r = RegEnumKeyExA(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        name.resize(nameSize);
        HKEY sub = nullptr;
        if ((r = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub)) != ERROR_SUCCESS) return r;
        // Closes the subkey at the end of this round, so the handles open at one time grow with
        // the depth of the tree and not with its number of keys.
        KeyHolder hold(sub);
        if ((r = exportKey(sub, path + "\\" + name, text)) != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

// --- Import ---

struct Operation {
    // One step of an import, in file order. SetValue uses all fields, DeleteValue only path and
    // name, and the two key kinds only path.
    enum Kind { CreateKey, DeleteTree, SetValue, DeleteValue } kind;
    std::string path;  // full key path
    // Without quotes and escapes; empty for the default value and for key operations.
    std::string name;
    DWORD type = REG_NONE;
    Bytes data;
};

// Turns one logical line at a time into an Operation. It does not touch the registry; parse()
// feeds it the lines and tracks the current key.
struct Parser {
    bool utf16Texts = true;  // hex(1/2/7) data are UTF-16LE (version 5 files)
    std::string error;
    // Set by parse() before each parseLine() to the first physical line of a continued value, so
    // messages point at where the value starts.
    int lineNumber = 0;

    // Returns false so that a caller can report and leave in one statement.
    bool fail(const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    }

    // A quoted string starting at s[i] == '"'; i ends after the closing quote.
    bool parseQuoted(const std::string& s, size_t& i, std::string* out) {
        ++i;
        for (; i < s.size(); ++i) {
            if (s[i] == '"') {
                ++i;
                return true;
            }
            // A backslash escapes only another backslash or a quote; before any other character it
            // is kept. Both C:\\temp and C:\temp are read as C:\temp.
            if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
            *out += s[i];
        }
        return fail("a quoted text has no closing quote");
    }

    // Takes one or two digits per byte. Empty input gives no bytes and succeeds, so an empty hex:
    // value survives export and import. A comma after the last byte is accepted too.
    bool parseHexBytes(const std::string& s, Bytes* out) {
        size_t i = 0;
        auto skip = [&] {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        };
        skip();
        while (i < s.size()) {
            size_t used = 0;
            unsigned long v = 0;
            std::string digits = s.substr(i, 2);
            try {
                v = std::stoul(digits, &used, 16);
            } catch (...) {
                used = 0;
            }
            // stoul() skips leading white space by itself, so that is refused here. Two digits
            // cannot exceed 0xFF, but a minus sign can: "-1" wraps to a huge unsigned value.
            if (used == 0 || std::isspace(static_cast<unsigned char>(digits[0])) || v > 0xFF)
                return fail("bad hex byte in \"" + s + "\"");
            out->push_back(static_cast<BYTE>(v));
            i += used;
            skip();
            if (i < s.size()) {
                if (s[i] != ',') return fail("bytes must be separated by \",\"");
                ++i;
                skip();
            }
        }
        return true;
    }

    // Expects s without surrounding blanks. It sets the operation's kind and, for a value to
    // store, its type and data.
    bool parseData(const std::string& s, Operation* op) {
        if (s == "-") {
            op->kind = Operation::DeleteValue;
            return true;
        }
        op->kind = Operation::SetValue;
        if (!s.empty() && s[0] == '"') {
            size_t i = 0;
            std::string text;
            if (!parseQuoted(s, i, &text)) return false;
            if (s.find_first_not_of(" \t", i) != std::string::npos)
                return fail("text after the closing quote");
            op->type = REG_SZ;
            op->data.assign(text.begin(), text.end());
            // The quotes do not show the terminator, but the stored data include it.
            op->data.push_back(0);
            return true;
        }
        if (s.rfind("dword:", 0) == 0) {
            std::string digits = s.substr(6);
            // Checking the digits first means stoul() cannot throw and the number fits in 32 bits.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return fail("a dword needs 1 to 8 hex digits");
            DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
            op->type = REG_DWORD;
            op->data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                        static_cast<BYTE>(v >> 24)};
            return true;
        }
        size_t colon = s.find(':');
        std::string kind = s.substr(0, colon);
        if (colon == std::string::npos || kind.rfind("hex", 0) != 0)
            return fail("unknown data \"" + s + "\"");
        op->type = REG_BINARY;
        if (kind != "hex") {
            // "hex(" with 1 to 8 digits and ")" is 6 to 13 characters long. The first character
            // from index 4 on that is not a digit must be the closing parenthesis, so hex(2)
            // yields "2" and type 2.
            if (kind.size() < 6 || kind.size() > 13 || kind[3] != '(' || kind.back() != ')' ||
                kind.find_first_not_of("0123456789abcdefABCDEF", 4) != kind.size() - 1)
                return fail("unknown data type \"" + kind + "\"");
            op->type = static_cast<DWORD>(std::stoul(kind.substr(4, kind.size() - 5), nullptr, 16));
        }
        if (!parseHexBytes(s.substr(colon + 1), &op->data)) return false;
        bool isText = op->type == REG_SZ || op->type == REG_EXPAND_SZ || op->type == REG_MULTI_SZ;
        // For hex(1):41,00,00,00 the two units become the bytes 41 00, an "A" and its terminator.
        // Under the older header the bytes stay as read.
        if (isText && utf16Texts) {
            std::string text = utf16leToUtf8(op->data.data(), op->data.size());
            op->data.assign(text.begin(), text.end());
        }
        return true;
    }

    // Needs a line that is not empty and has no leading blanks. On success it appends exactly one
    // operation, which parse() then reads with ops->back().
    bool parseLine(const std::string& line, const std::string& currentKey,
                   std::vector<Operation>* ops) {
        if (line[0] == '[') {
            // The last bracket counts, so a key name may itself contain "]".
            size_t close = line.rfind(']');
            if (close == std::string::npos || close < 2) return fail("a key line needs \"]\"");
            Operation op;
            bool remove = line[1] == '-';
            op.kind = remove ? Operation::DeleteTree : Operation::CreateKey;
            op.path = line.substr(remove ? 2 : 1, close - (remove ? 2 : 1));
            std::string root = op.path.substr(0, op.path.find('\\'));
            // Checked while parsing, so a misspelt root stops the import before anything has been
            // written.
            if (!registryRootByName(root)) return fail("unknown root key \"" + root + "\"");
            ops->push_back(std::move(op));
            return true;
        }
        if (currentKey.empty()) return fail("a value before the first key");
        Operation op;
        op.path = currentKey;
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            if (!parseQuoted(line, i, &op.name)) return false;
        } else {
            return fail("expected a key, a value or a comment");
        }
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos || line[i] != '=') return fail("expected \"=\" after the name");
        size_t start = line.find_first_not_of(" \t", i + 1);
        if (start == std::string::npos) return fail("no data after \"=\"");
        if (!parseData(line.substr(start, line.find_last_not_of(" \t") + 1 - start), &op))
            return false;
        ops->push_back(std::move(op));
        return true;
    }
};

// The text as UTF-8: a UTF-16LE file (with its byte-order mark) is converted, a UTF-8 mark
// dropped.
std::string decodeFile(const std::string& text) {
    if (text.size() >= 2 && static_cast<BYTE>(text[0]) == 0xFF &&
        static_cast<BYTE>(text[1]) == 0xFE)
        return utf16leToUtf8(reinterpret_cast<const BYTE*>(text.data()) + 2, text.size() - 2);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return text.substr(3);
    return text;
}

// Whether the text's last line that is not blank continues a value ("...,03,\"): the file was
// cut off, and the value must not be written half. *line is that line's number.
bool endsInsideValue(const std::string& text, int* line) {
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos || text[last] != '\\') return false;
    const size_t start = text.rfind('\n', last);
    // Key lines and comments may end in a backslash without being a value that was cut off.
    const size_t first = text.find_first_not_of(" \t", start == std::string::npos ? 0 : start + 1);
    if (text[first] == '[' || text[first] == ';') return false;
    *line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + long(last), '\n'));
    return true;
}

// Fills ops without changing the registry. On failure ops may hold the steps read so far, and the
// caller must drop them.
bool parse(const std::string& fileText, std::vector<Operation>* ops, std::string* error) {
    Parser p;
    const std::string text = decodeFile(fileText);
    if (int cut = 0; endsInsideValue(text, &cut)) {
        *error =
            "line " + std::to_string(cut) + ": the file ends inside a value continued with \"\\\"";
        return false;
    }
    bool seenHeader = false;
    std::string currentKey, logical;
    int logicalStart = 0;
    size_t pos = 0;
    int lineNumber = 0;
    // <= gives one last, empty round when the text ends in a line break.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // Removing "\r" here lets files with CRLF line ends through.
        size_t last = line.find_last_not_of(" \t\r");
        line = last == std::string::npos ? "" : line.substr(0, last + 1);
        if (!logical.empty()) {
            size_t first = line.find_first_not_of(" \t");
            line = logical + (first == std::string::npos ? "" : line.substr(first));
        } else {
            logicalStart = lineNumber;
            size_t first = line.find_first_not_of(" \t");
            line = first == std::string::npos ? "" : line.substr(first);
        }
        // A key line has to end in "]", so a backslash at its end does not join it to the next
        // line.
        if (!line.empty() && line.back() == '\\' && line[0] != '[') {
            line.pop_back();
            logical = line;
            if (pos <= text.size()) continue;
        }
        logical.clear();
        p.lineNumber = logicalStart;
        if (line.empty() || line[0] == ';') continue;
        if (!seenHeader) {
            if (line == kHeader4) {
                p.utf16Texts = false;
            } else if (line != kHeader5) {
                *error = "line " + std::to_string(logicalStart) + ": expected \"" + kHeader5 + "\"";
                return false;
            }
            seenHeader = true;
            continue;
        }
        if (!p.parseLine(line, currentKey, ops)) {
            *error = p.error;
            return false;
        }
        const Operation& op = ops->back();
        if (op.kind == Operation::CreateKey) currentKey = op.path;
        // After a deletion there is no current key, so a value needs a new key line first.
        // regImport() relies on this, since it has no open key at that point.
        if (op.kind == Operation::DeleteTree) currentKey.clear();
    }
    if (!seenHeader) {
        *error = std::string("not a registry file (no \"") + kHeader5 + "\" line)";
        return false;
    }
    return true;
}

// Splits a full key path into its root and subkey.
HKEY splitRoot(const std::string& fullPath, std::string* subKey) {
    size_t sep = fullPath.find('\\');
    *subKey = sep == std::string::npos ? "" : fullPath.substr(sep + 1);
    return registryRootByName(fullPath.substr(0, sep));
}

}  // namespace

// A path that is just a root gives the predefined key itself. The caller closes *result with
// RegCloseKey(). With an unknown root *result is left unset.
LONG regOpenPath(const std::string& fullPath, REGSAM desired, bool create, HKEY* result) {
    std::string subKey;
    HKEY root = splitRoot(fullPath, &subKey);
    if (!root) return ERROR_BAD_PATHNAME;
    if (create)
        return RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, desired,
                               nullptr, result, nullptr);
    return RegOpenKeyExA(root, subKey.c_str(), 0, desired, result);
}

LONG regExport(const std::string& fullPath, std::string* text) {
    HKEY key = nullptr;
    LONG r = regOpenPath(fullPath, KEY_READ, false, &key);
    if (r != ERROR_SUCCESS) return r;
    KeyHolder hold(key);
    // The path as the file names it: the root's full name, then the subkey as given.
    std::string subKey;
    // The open succeeded, so the root is known and has a name. HKCU\Software is written as
    // HKEY_CURRENT_USER\Software.
    std::string path = registryRootName(splitRoot(fullPath, &subKey));
    if (!subKey.empty()) path += "\\" + subKey;
    std::string out = std::string(kHeader5) + "\n\n";
    if ((r = exportKey(key, path, out)) != ERROR_SUCCESS) return r;
    *text = std::move(out);
    return ERROR_SUCCESS;
}

// Parses the whole text before applying anything, so a syntax error changes nothing. The steps
// then run one by one, each committed by its own registry call; if one fails, those before it
// remain.
LONG regImport(const std::string& text, std::string* error) {
    std::vector<Operation> ops;
    std::string parseError;
    if (!parse(text, &ops, &parseError)) {
        if (error) *error = parseError;
        return ERROR_INVALID_DATA;
    }
    KeyHolder current;
    std::string currentPath;
    for (const auto& op : ops) {
        LONG r = ERROR_SUCCESS;
        if (op.kind == Operation::CreateKey || op.kind == Operation::DeleteTree) current.reset();
        if (op.kind == Operation::DeleteTree) {
            std::string subKey;
            HKEY root = splitRoot(op.path, &subKey);
            // A deletion that names just a root is refused here, because RegDeleteTreeA() with an
            // empty subkey would clear everything below it.
            r = subKey.empty() ? ERROR_ACCESS_DENIED : RegDeleteTreeA(root, subKey.c_str());
            // A key that is already gone counts as deleted, so the same file can be imported
            // twice. Values are treated alike below.
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
        } else if (op.kind == Operation::CreateKey) {
            HKEY key = nullptr;
            r = regOpenPath(op.path, KEY_ALL_ACCESS, true, &key);
            current.reset(key);
        } else if (op.kind == Operation::SetValue) {
            // The handle is open here: parseLine() refuses a value that has no current key, and a
            // failed create has already returned.
            r = RegSetValueExA(current.get(), op.name.c_str(), 0, op.type, op.data.data(),
                               static_cast<DWORD>(op.data.size()));
        } else {
            r = RegDeleteValueA(current.get(), op.name.c_str());
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
        }
        if (r != ERROR_SUCCESS) {
            if (error) *error = op.path + (op.name.empty() ? "" : ": \"" + op.name + "\"");
            return r;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace qel
