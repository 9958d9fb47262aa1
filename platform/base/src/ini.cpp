#include "qel/base/ini.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "qel/base/errors.h"
#include "qel/base/files.h"
#include "qel/base/handle.h"
#include "qel/base/station_root.h"
#include "qel/base/strings.h"

namespace fs = std::filesystem;

namespace qel {
namespace {

// One line of the file as read, without its line end.
struct Line {
    // Bare: a line of a section that is neither blank, a comment nor "key=value"; section reads
    // and writes treat it as an entry, key lookups do not.
    enum Kind { Other, Header, Entry, Bare } kind = Other;
    std::string text;
    std::string_view name() const;   // section name (Header) or key (Entry)
    std::string_view value() const;  // Entry: trimmed value, quotes kept
};

std::string_view Line::name() const {
    const std::string_view t = trimmed(text);
    if (kind == Header) {
        const size_t close = t.find(']');
        return trimmed(
            t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return trimmed(t.substr(0, t.find('=')));
}

std::string_view Line::value() const {
    const std::string_view t = text;
    return trimmed(t.substr(t.find('=') + 1));
}

std::string_view unquoted(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

class IniDocument {
  public:
    std::vector<Line> lines;
    std::string eol = "\r\n";   // line-end style of the file
    bool lastLineEnded = true;  // the file ended with a line end
    std::string bom;

    void parse(std::string_view data) {
        if (data.starts_with("\xEF\xBB\xBF")) {
            bom = "\xEF\xBB\xBF";
            data.remove_prefix(3);
        }
        // A line ends at CR LF, LF or a lone CR (files from old editors).
        bool styleSeen = false;
        lastLineEnded = data.empty() || data.back() == '\n' || data.back() == '\r';
        size_t pos = 0;
        while (pos < data.size()) {
            size_t end = data.find_first_of("\r\n", pos);
            if (end == std::string_view::npos) end = data.size();
            size_t next = end + 1;
            if (end + 1 < data.size() && data[end] == '\r' && data[end + 1] == '\n') ++next;
            if (!styleSeen && end < data.size()) {
                eol = std::string(data.substr(end, next - end));
                styleSeen = true;
            }
            lines.push_back(classify(std::string(data.substr(pos, end - pos))));
            pos = next;
        }
    }

    std::string serialise() const {
        std::string out = bom;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].text;
            if (i + 1 < lines.size() || lastLineEnded) out += eol;
        }
        return out;
    }

    static Line classify(std::string text) {
        Line line;
        const std::string_view t = trimmed(text);
        if (t.starts_with('['))
            line.kind = Line::Header;
        else if (!t.empty() && t.front() != ';')
            line.kind = t.find('=') != std::string_view::npos ? Line::Entry : Line::Bare;
        line.text = std::move(text);
        return line;
    }

    // Index of the first header of the section, or npos.
    size_t findSection(std::string_view section) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Header && equalsNoCase(lines[i].name(), section)) return i;
        return std::string::npos;
    }

    // One past the last line of the section whose header is at index header.
    size_t sectionEnd(size_t header) const {
        size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != Line::Header) ++i;
        return i;
    }

    size_t findKey(size_t header, std::string_view key) const {
        for (size_t i = header + 1, end = sectionEnd(header); i < end; ++i)
            if (lines[i].kind == Line::Entry && equalsNoCase(lines[i].name(), key)) return i;
        return std::string::npos;
    }

    // Where a new entry of the section goes: after its last non-blank line.
    size_t insertionPoint(size_t header) const {
        size_t at = sectionEnd(header);
        while (at > header + 1 && trimmed(lines[at - 1].text).empty()) --at;
        return at;
    }

    void appendSection(std::string_view section) {
        if (!lines.empty()) lastLineEnded = true;
        lines.push_back(classify("[" + std::string(section) + "]"));
    }
};

fs::path resolve(LPCSTR fileName) {
    fs::path p(fileName);
    if (!p.has_parent_path()) p = windowsDir() / p;
    return findNoCase(p);
}

// Reads a file into a document; false (with GetLastError) when it cannot be read.
bool load(const fs::path& file, IniDocument& doc) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setLastErrorFromErrno(errno, file);
        return false;
    }
    std::string data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            data.append(chunk, size_t(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;  // a folder, or an I/O error
            ::close(fd);
            setLastErrorFromErrno(err == EISDIR ? EACCES : err, file);
            return false;
        }
    }
    ::close(fd);
    doc.parse(data);
    return true;
}

// The permission bits a newly created file gets (0666 less the process's umask), read without
// changing the umask, which other threads may rely on at the same moment.
mode_t newFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) {
            mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// Copies one string with the single-string cut rule.
DWORD copyString(std::string_view s, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    s = s.substr(0, std::min(s.find('\0'), s.size()));
    const size_t n = std::min<size_t>(s.size(), size - 1);
    std::memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    return DWORD(n);
}

// Copies a list of strings with the list cut rule.
DWORD copyList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    for (const auto& raw : items) {
        const std::string_view item(raw.data(), std::min(raw.find('\0'), raw.size()));
        if (pos + item.size() + 1 > size - 1) {  // does not fit with the closing NUL
            const size_t room = pos < size - 2 ? size - 2 - pos : 0;
            std::memcpy(buffer + pos, item.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + pos, item.data(), item.size());
        pos += item.size();
        buffer[pos++] = '\0';
    }
    buffer[pos] = '\0';
    if (pos == 0 && size >= 2) buffer[1] = '\0';
    return DWORD(pos == 0 ? 0 : pos);
}

// Holds an exclusive lock on a folder while a file in it is rewritten.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& folder)
        : m_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd;
};

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

// Replaces the file with the document atomically; false with GetLastError on failure. Under the
// folder lock no other writer is at work, so the temporary file has one fixed name per file and
// what a writer killed before its rename left there is removed by the next write of the file.
// Without the lock (a folder that cannot be opened for reading) a unique name keeps writers apart.
bool store(const fs::path& file, const IniDocument& doc, mode_t mode, bool locked) {
    const fs::path folder = file.parent_path();
    std::string tmp = (folder / ("." + file.filename().string() + ".qel-")).string();
    int fd = -1;
    if (locked) {
        tmp += "tmp";
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
        tmp += "XXXXXX";
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        setLastErrorFromErrno(errno, file);
        return false;
    }
    const bool ok = writeAll(fd, doc.serialise()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        setLastErrorFromErrno(ok ? errno : err, file);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Read-modify-write of one file under the folder lock. edit returns false when nothing changed.
template <class Edit>
bool modify(const fs::path& requested, Edit edit) {
    std::error_code ec;
    fs::path file = requested;
    if (fs::is_symlink(file, ec)) file = fs::weakly_canonical(file, ec);  // write the target
    const fs::path folder = file.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    FolderLock lock(folder);
    IniDocument doc;
    mode_t mode = newFileMode();
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR) || ::access(file.c_str(), W_OK) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        mode = st.st_mode & 07777;
        if (!load(file, doc)) return false;
    } else if (errno != ENOENT) {
        setLastErrorFromErrno(errno, file);
        return false;
    }
    if (!edit(doc)) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (!store(file, doc, mode, lock.held())) return false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool setKey(IniDocument& doc, std::string_view section, std::string_view key,
            std::optional<std::string_view> value) {
    size_t header = doc.findSection(section);
    if (!value) {
        if (header == std::string::npos) return false;
        const size_t at = doc.findKey(header, key);
        if (at == std::string::npos) return false;
        doc.lines.erase(doc.lines.begin() + long(at));
        return true;
    }
    if (header == std::string::npos) {
        doc.appendSection(section);
        header = doc.lines.size() - 1;
    }
    const size_t at = doc.findKey(header, key);
    if (at != std::string::npos) {
        const std::string kept(doc.lines[at].name());
        const std::string line = kept + "=" + std::string(*value);
        // The same line again leaves the file as it is: callers that write a whole status file
        // on every change then touch only the keys that changed.
        if (doc.lines[at].text == line && doc.lastLineEnded) return false;
        doc.lines[at] = IniDocument::classify(line);
    } else {
        doc.lines.insert(doc.lines.begin() + long(doc.insertionPoint(header)),
                         IniDocument::classify(std::string(key) + "=" + std::string(*value)));
    }
    doc.lastLineEnded = true;
    return true;
}

bool deleteSection(IniDocument& doc, std::string_view section) {
    const size_t header = doc.findSection(section);
    if (header == std::string::npos) return false;
    doc.lines.erase(doc.lines.begin() + long(header),
                    doc.lines.begin() + long(doc.sectionEnd(header)));
    return true;
}

std::vector<std::string> sectionNames(const IniDocument& doc) {
    std::vector<std::string> out;
    for (const auto& line : doc.lines)
        if (line.kind == Line::Header) out.emplace_back(line.name());
    return out;
}

std::vector<std::string> keyNames(const IniDocument& doc, std::string_view section) {
    std::vector<std::string> out;
    const size_t header = doc.findSection(section);
    if (header == std::string::npos) return out;
    for (size_t i = header + 1, end = doc.sectionEnd(header); i < end; ++i)
        if (doc.lines[i].kind == Line::Entry) out.emplace_back(doc.lines[i].name());
    return out;
}

std::optional<std::string> lookup(const IniDocument& doc, std::string_view section,
                                  std::string_view key) {
    const size_t header = doc.findSection(section);
    if (header == std::string::npos) return std::nullopt;
    const size_t at = doc.findKey(header, key);
    if (at == std::string::npos) return std::nullopt;
    return std::string(unquoted(doc.lines[at].value()));
}

}  // namespace

std::optional<std::string> readIniString(const fs::path& file, std::string_view section,
                                         std::string_view key) {
    IniDocument doc;
    if (!load(findNoCase(file), doc)) return std::nullopt;
    return lookup(doc, section, key);
}

std::vector<std::string> readIniSections(const fs::path& file) {
    IniDocument doc;
    load(findNoCase(file), doc);
    return sectionNames(doc);
}

std::vector<std::string> readIniKeys(const fs::path& file, std::string_view section) {
    IniDocument doc;
    load(findNoCase(file), doc);
    return keyNames(doc, section);
}

bool writeIniString(const fs::path& file, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value) {
    return modify(findNoCase(file),
                  [&](IniDocument& doc) { return setKey(doc, section, key, value); });
}

}  // namespace qel

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName) {
    using namespace qel;
    if (!buffer || size == 0) return 0;
    IniDocument doc;
    const bool loaded = fileName && *fileName && load(resolve(fileName), doc);
    if (!fileName || !*fileName) SetLastError(ERROR_INVALID_PARAMETER);
    if (!section) return copyList(sectionNames(doc), buffer, size);
    if (!key) return copyList(keyNames(doc, section), buffer, size);
    if (loaded) {
        if (auto value = lookup(doc, section, key)) {
            SetLastError(ERROR_SUCCESS);
            return copyString(*value, buffer, size);
        }
        SetLastError(ERROR_FILE_NOT_FOUND);  // as Windows reports a missing key
    }
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (fallback.ends_with(' ')) fallback.remove_suffix(1);
    return copyString(fallback, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    char text[256];
    const DWORD n = GetPrivateProfileStringA(section, key, "", text, sizeof text, fileName);
    if (!section || !key || n == 0) return UINT(defaultValue);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + uint32_t(*p - '0');  // wraps like a UINT
    return negative ? UINT(0u - v) : UINT(v);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    using namespace qel;
    if (!section && !key && !value) return TRUE;  // a request to flush: nothing is cached
    if (!section || !fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const fs::path file = resolve(fileName);
    if (!key) return modify(file, [&](IniDocument& doc) { return deleteSection(doc, section); });
    if (!value)
        return modify(file,
                      [&](IniDocument& doc) { return setKey(doc, section, key, std::nullopt); });
    const std::string_view v(value);
    return modify(file, [&](IniDocument& doc) { return setKey(doc, section, key, v); });
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName) {
    using namespace qel;
    if (!buffer || size == 0) return 0;
    IniDocument doc;
    std::vector<std::string> entries;
    if (!section) SetLastError(ERROR_INVALID_PARAMETER);
    if (section && fileName && *fileName && load(resolve(fileName), doc)) {
        const size_t header = doc.findSection(section);
        if (header != std::string::npos)
            for (size_t i = header + 1, end = doc.sectionEnd(header); i < end; ++i) {
                const Line& line = doc.lines[i];
                if (line.kind == Line::Entry)
                    entries.push_back(std::string(line.name()) + "=" + std::string(line.value()));
                else if (line.kind == Line::Bare)
                    entries.emplace_back(trimmed(line.text));
            }
    }
    return copyList(entries, buffer, size);
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR entries, LPCSTR fileName) {
    using namespace qel;
    if (!section || !fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return modify(resolve(fileName), [&](IniDocument& doc) {
        if (!entries) return deleteSection(doc, section);
        size_t header = doc.findSection(section);
        if (header == std::string::npos) {
            doc.appendSection(section);
            header = doc.lines.size() - 1;
        }
        // The old entries (and lines without "=", which a section read returns as entries) go;
        // comments and blank lines of the section stay.
        for (size_t i = doc.sectionEnd(header); i-- > header + 1;)
            if (doc.lines[i].kind == Line::Entry || doc.lines[i].kind == Line::Bare)
                doc.lines.erase(doc.lines.begin() + long(i));
        size_t at = doc.insertionPoint(header);
        for (const char* p = entries; *p; p += std::strlen(p) + 1)
            doc.lines.insert(doc.lines.begin() + long(at++), IniDocument::classify(p));
        doc.lastLineEnded = true;
        return true;
    });
}
