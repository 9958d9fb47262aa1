/*
 * Turns a command line into one registry operation and an exit code: 0 for success, 1 when the
 * operation fails, 2 when the arguments do not fit. The runner first takes the global option, then
 * picks the registry's access mode, and the dispatcher chooses a handler by command name and
 * argument count. Results go to the output stream and messages to the error stream. Registry
 * result codes become text in one place, so handlers pass on the code together with the path it
 * concerns.
 */
#include "regtool.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "qel/registry/regfile.h"

namespace qel {
namespace {

constexpr const char* kUsage =
    "usage: qel-reg [--root DIR] COMMAND ...\n"
    "  list KEY                      subkeys and values of KEY\n"
    "  get KEY NAME                  a value's data (NAME @ is the default value)\n"
    "  set KEY NAME TYPE DATA...     TYPE: sz expand_sz dword qword binary multi_sz\n"
    "  delete KEY [NAME]             a value, or KEY with everything below it\n"
    "  export KEY [FILE]             KEY as .reg text (to standard output without FILE)\n"
    "  import FILE|-                 a .reg text (- reads standard input)\n"
    "KEY is a full path such as HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker (HKLM, HKCU, HKCR, HKU and\n"
    "HKCC name the roots); NAME @ is the default value. The station root is --root DIR, else\n"
    "QEL_STATION_ROOT, else /var/lib/qel-station.\n";

// Lets a handler return from any point after a successful open without leaking the key.
struct KeyCloser {
    void operator()(HKEY k) const { RegCloseKey(k); }
};
using KeyHolder = std::unique_ptr<QelRegistryKey, KeyCloser>;

std::string resultText(LONG r) {
    switch (r) {
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_INVALID_PARAMETER:
            return "invalid name or argument";
        case ERROR_BAD_PATHNAME:
            return "unknown root key (use HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "
                   "HKEY_CLASSES_ROOT, HKEY_USERS or HKEY_CURRENT_CONFIG)";
        case ERROR_INVALID_DATA:
            return "not a valid registry file";
        case ERROR_REGISTRY_CORRUPT:
        case ERROR_REGISTRY_IO_FAILED:
            // The detail for these two codes is kept by the registry library, not in the code
            // itself. Handlers build this text before their KeyHolder closes the key, so no close
            // comes between the error and its text.
            return registryLastErrorText();
        default:
            return "error " + std::to_string(r);
    }
}

std::string hexBytes(const BYTE* p, size_t n) {
    std::string s;
    // Room for a comma, two hex digits and the terminating zero. The bytes 0x01 0xab come out as
    // "01,ab"; no bytes give an empty string.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// Prints a value's data for people: texts as they are, numbers in decimal, lists one item per
// line, other data as hex bytes.
void printData(std::ostream& out, DWORD type, const std::vector<BYTE>& data) {
    const char* text = reinterpret_cast<const char*>(data.data());
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Stops at the first zero or at the end of the data, so a text stored without its
            // terminator is not read past its end.
            out << std::string(text, strnlen(text, data.size())) << "\n";
            return;
        case REG_MULTI_SZ:
            // An empty item ends the list. For "a\0bc\0\0", i goes 0, 2, 5: it prints "a" and
            // "bc", then finds the zero at 5 and stops.
            for (size_t i = 0; i < data.size() && text[i];) {
                size_t n = strnlen(text + i, data.size() - i);
                out << std::string(text + i, n) << "\n";
                // If the last item has no terminator, this moves i beyond the size, and the loop's
                // size test ends it before text[i] is read.
                i += n + 1;
            }
            return;
        case REG_DWORD:
        case REG_QWORD:
            // A number of the wrong size must not be copied into v, which holds eight bytes; it
            // falls through to the hex output below.
            if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
                uint64_t v = 0;
                std::memcpy(&v, data.data(), data.size());
                out << v << "\n";
                return;
            }
            break;
    }
    out << hexBytes(data.data(), data.size()) << "\n";
}

// Drops the separators first and pairs the digits afterwards: "01,ab" becomes "01ab" and then the
// bytes 0x01 and 0xab. Text without digits succeeds and adds no bytes.
bool parseHex(const std::string& s, std::vector<BYTE>* out) {
    std::string digits;
    for (char c : s) {
        if (c == ',' || c == ' ' || c == '\t' || c == ':') continue;
        // isxdigit is undefined for negative values other than EOF, which a plain char above 0x7f
        // can be, hence the cast.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

bool parseNumber(const std::string& s, uint64_t max, uint64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoull signals overflow through errno but does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    // Base 0 takes the base from the prefix: "16" and "0x10" both give 16, while "010" is octal
    // and gives 8. Trailing characters, as in "12x", leave end short of the terminator and are
    // refused.
    unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || s[0] == '-' || n > max) return false;
    *v = n;
    return true;
}

// The type and data of `set` from its TYPE and DATA arguments; false when they do not fit.
bool makeData(const std::string& type, const std::vector<std::string>& args, DWORD* regType,
              std::vector<BYTE>* data) {
    auto text = [&](DWORD t) {
        if (args.size() != 1) return false;
        *regType = t;
        data->assign(args[0].begin(), args[0].end());
        // The terminator is part of the stored data, so "ab" takes three bytes.
        data->push_back(0);
        return true;
    };
    // The limit max must fit in size bytes, because the copy below keeps just the low ones. As a
    // dword, 258 is stored as 02 01 00 00.
    auto number = [&](DWORD t, uint64_t max, size_t size) {
        uint64_t v = 0;
        if (args.size() != 1 || !parseNumber(args[0], max, &v)) return false;
        *regType = t;
        data->resize(size);
        std::memcpy(data->data(), &v, size);  // little-endian
        return true;
    };
    if (type == "sz") return text(REG_SZ);
    if (type == "expand_sz") return text(REG_EXPAND_SZ);
    if (type == "dword") return number(REG_DWORD, 0xFFFFFFFFull, 4);
    if (type == "qword") return number(REG_QWORD, ~0ull, 8);
    if (type == "binary") {
        *regType = REG_BINARY;
        std::string all;
        // parseHex skips the joining spaces, so the arguments 01 02 give the same bytes as the
        // single argument 01,02.
        for (const auto& a : args) all += a + " ";
        return parseHex(all, data);
    }
    if (type == "multi_sz") {
        *regType = REG_MULTI_SZ;
        for (const auto& a : args) {
            if (a.empty()) return false;  // an empty string would end the list
            data->insert(data->end(), a.begin(), a.end());
            data->push_back(0);
        }
        // The extra zero closes the list: the arguments a and bc are stored as 61 00 62 63 00 00.
        data->push_back(0);
        return true;
    }
    return false;
}

// The command line writes the default value as @, while the registry calls take an empty name for
// it.
std::string valueName(const std::string& name) {
    return name == "@" ? "" : name;
}

// Keeps references to the streams, so they must outlive the object.
class Tool {
  public:
    Tool(std::istream& in, std::ostream& out, std::ostream& err)
        : m_in(in), m_out(out), m_err(err) {}

    int run(std::vector<std::string> args) {
        // The option counts just in first place and with a directory after it. It replaces an
        // inherited QEL_STATION_ROOT and must be set before the first registry call; it stays set
        // for the rest of the process.
        if (args.size() >= 2 && args[0] == "--root") {
            setenv("QEL_STATION_ROOT", args[1].c_str(), 1);
            args.erase(args.begin(), args.begin() + 2);
        }
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            m_out << kUsage;
            return 0;
        }
        if (args.empty()) return usage();
        const std::string command = args[0];
        args.erase(args.begin());
        // Commands that only read open the registry read-only (a file the station's group can
        // write is read by whoever runs this, root included).
        const bool reads = command == "list" || command == "get" || command == "export";
        // The mode lives outside this object, so the former value is put back for a caller that
        // goes on using the registry in the same process.
        const bool wasReadOnly = qel::registryReadOnly();
        if (reads) qel::setRegistryReadOnly(true);
        const int rc = dispatch(command, args);
        if (reads) qel::setRegistryReadOnly(wasReadOnly);
        return rc;
    }

  private:
    int dispatch(const std::string& command, std::vector<std::string>& args) {
        if (command == "list" && args.size() == 1) return list(args[0]);
        if (command == "get" && args.size() == 2) return get(args[0], valueName(args[1]));
        // Three arguments are enough because binary and multi_sz accept an empty DATA, storing no
        // bytes and a lone zero; makeData refuses it for the other types.
        if (command == "set" && args.size() >= 3) return set(args);
        if (command == "delete" && (args.size() == 1 || args.size() == 2)) return remove(args);
        if (command == "export" && (args.size() == 1 || args.size() == 2)) return exportKey(args);
        if (command == "import" && args.size() == 1) return importFile(args[0]);
        return usage();
    }

    int usage() {
        m_err << kUsage;
        return 2;
    }

    int failed(const std::string& what, LONG r) {
        m_err << "qel-reg: " << what << ": " << resultText(r) << "\n";
        return 1;
    }

    // The key's values as .reg lines, then its subkeys as "[name]".
    int list(const std::string& path) {
        HKEY key = nullptr;
        LONG r = regOpenPath(path, KEY_READ, false, &key);
        if (r != ERROR_SUCCESS) return failed(path, r);
        KeyHolder hold(key);
        // One buffer serves both the value names and the subkey names below.
        std::string name(QEL_REG_MAX_VALUE_NAME * 4 + 1, '\0');
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = static_cast<DWORD>(name.size()), type = 0, size = 0;
            // The first call asks for the data size alone, and the second fetches name, type and
            // data into a buffer of that size.
            if ((r = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr,
                                   &size)) != ERROR_SUCCESS)
                break;
            std::vector<BYTE> data(size);
            // nameSize is both input and output: the first call left the name's length in it, so
            // it must be set back to the buffer's capacity.
            nameSize = static_cast<DWORD>(name.size());
            if ((r = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(),
                                   &size)) != ERROR_SUCCESS)
                break;
            data.resize(size);
            m_out << regValueText(name.substr(0, nameSize), type, data);
        }
        // The value loop ends normally with ERROR_NO_MORE_ITEMS. After any other error this loop
        // is skipped and the error reaches the return below.
        for (DWORD i = 0; r == ERROR_SUCCESS || r == ERROR_NO_MORE_ITEMS; ++i) {
            DWORD size = static_cast<DWORD>(name.size());
            if ((r = RegEnumKeyExA(key, i, name.data(), &size, nullptr, nullptr, nullptr,
                                   nullptr)) != ERROR_SUCCESS)
                break;
            m_out << "[" << name.substr(0, size) << "]\n";
        }
        // Running out of items is the one good ending; on another error, the lines already printed
        // stay in the output.
        return r == ERROR_NO_MORE_ITEMS ? 0 : failed(path, r);
    }

    int get(const std::string& path, const std::string& name) {
        HKEY key = nullptr;
        LONG r = regOpenPath(path, KEY_READ, false, &key);
        if (r != ERROR_SUCCESS) return failed(path, r);
        KeyHolder hold(key);
        DWORD type = 0, size = 0;
        std::vector<BYTE> data;
        // The value can grow between the size query and the read. The read then reports
        // ERROR_MORE_DATA, and the loop asks for the size again.
        do {
            if ((r = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size)) !=
                ERROR_SUCCESS)
                break;
            data.resize(size);
            r = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
        } while (r == ERROR_MORE_DATA);
        if (r != ERROR_SUCCESS) return failed(path + ": \"" + name + "\"", r);
        // The value may also have shrunk since the size query, so the buffer is cut to what was
        // read.
        data.resize(size);
        printData(m_out, type, data);
        return 0;
    }

    int set(const std::vector<std::string>& args) {
        DWORD type = 0;
        std::vector<BYTE> data;
        // The data are checked before the key is opened, so a bad TYPE or DATA leaves the registry
        // untouched.
        if (!makeData(args[2], {args.begin() + 3, args.end()}, &type, &data)) {
            m_err << "qel-reg: set: data do not fit type \"" << args[2] << "\"\n";
            return usage();
        }
        HKEY key = nullptr;
        LONG r = regOpenPath(args[0], KEY_WRITE, true, &key);
        if (r != ERROR_SUCCESS) return failed(args[0], r);
        KeyHolder hold(key);
        const std::string name = valueName(args[1]);
        r = RegSetValueExA(key, name.c_str(), 0, type, data.data(),
                           static_cast<DWORD>(data.size()));
        return r == ERROR_SUCCESS ? 0 : failed(args[0] + ": \"" + name + "\"", r);
    }

    int remove(const std::vector<std::string>& args) {
        HKEY key = nullptr;
        if (args.size() == 2) {
            LONG r = regOpenPath(args[0], KEY_WRITE, false, &key);
            if (r != ERROR_SUCCESS) return failed(args[0], r);
            KeyHolder hold(key);
            const std::string name = valueName(args[1]);
            r = RegDeleteValueA(key, name.c_str());
            return r == ERROR_SUCCESS ? 0 : failed(args[0] + ": \"" + name + "\"", r);
        }
        // Splits the path at the first backslash: HKLM\SOFTWARE\Maker gives the root HKLM and the
        // subkey SOFTWARE\Maker. Without a backslash the whole text is the root name.
        size_t sep = args[0].find('\\');
        std::string subKey = sep == std::string::npos ? "" : args[0].substr(sep + 1);
        HKEY root = registryRootByName(args[0].substr(0, sep));
        if (!root) return failed(args[0], ERROR_BAD_PATHNAME);
        // Catches a bare root as well as one followed by nothing but backslashes. Without this
        // test the recursive delete below would be aimed at the root itself.
        if (subKey.find_first_not_of('\\') == std::string::npos) {
            m_err << "qel-reg: " << args[0] << ": a root key cannot be deleted\n";
            return 1;
        }
        LONG r = RegDeleteTreeA(root, subKey.c_str());
        return r == ERROR_SUCCESS ? 0 : failed(args[0], r);
    }

    int exportKey(const std::vector<std::string>& args) {
        std::string text;
        // The text is complete before the file is opened, so a failed export does not truncate an
        // existing FILE.
        LONG r = regExport(args[0], &text);
        if (r != ERROR_SUCCESS) return failed(args[0], r);
        if (args.size() == 1) {
            m_out << text;
            return 0;
        }
        std::ofstream file(args[1], std::ios::binary);
        file << text;
        // Buffered output may fail only when it is flushed, so the result is tested here. A file
        // that could not be opened is caught too, as its stream stays in the failed state.
        if (!file.flush()) {
            m_err << "qel-reg: " << args[1] << ": cannot write the file\n";
            return 1;
        }
        return 0;
    }

    int importFile(const std::string& path) {
        std::string text;
        if (path == "-") {
            // The whole text is read before regImport is called, from standard input just as from
            // a file.
            text.assign(std::istreambuf_iterator<char>(m_in), std::istreambuf_iterator<char>());
        } else {
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                m_err << "qel-reg: " << path << ": cannot read the file\n";
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        std::string error;
        LONG r = regImport(text, &error);
        if (r == ERROR_SUCCESS) return 0;
        // The importer's own message, if it gives one, goes between the path and the general text
        // for the code.
        return failed(path + (error.empty() ? "" : ": " + error), r);
    }

    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
};

}  // namespace

// The arguments are copied into run, which removes entries as it parses, so the caller's vector
// stays as it was.
int runRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
    return Tool(in, out, err).run(args);
}

}  // namespace qel
