// Registered window messages: one table file for the whole station, so that a name has the same
// id in every process and after restarts. Lines are "C0A1 name"; new names are appended while the
// file is locked (an open-file-description lock, released by the kernel if the holder dies). A
// line torn by a crash is skipped when read and never reused, because the next id is always above
// every id in the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "qel/base/handle.h"
#include "qel/base/station_root.h"

namespace qel::msg {
namespace {

constexpr size_t kMaxNameBytes = 255;

std::string foldCase(const char* s) {
    std::string r = s;
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, UINT> ids;  // root + '\n' + folded name
};

Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

bool readAll(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    off_t off = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        off += n;
    }
}

bool writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Looks the name up in the table, appending it when missing. Returns the id or 0 (error set).
UINT lookUpOrAppend(const std::filesystem::path& file, const std::string& folded,
                    const char* name) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) {
        SetLastError(ERROR_CANTWRITE);
        return 0;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    UINT id = 0;
    std::string text;
    if (::fcntl(fd, F_OFD_SETLKW, &fl) != 0 || !readAll(fd, text)) {
        ::close(fd);
        SetLastError(ERROR_CANTREAD);
        return 0;
    }
    UINT highest = QEL_REGISTERED_MESSAGE_FIRST - 1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a torn last line
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 6 || line[4] != ' ') continue;
        const std::string digits = line.substr(0, 4);
        char* stop = nullptr;
        unsigned long v = std::strtoul(digits.c_str(), &stop, 16);
        if (!stop || *stop || v < QEL_REGISTERED_MESSAGE_FIRST || v > QEL_REGISTERED_MESSAGE_LAST)
            continue;
        highest = std::max(highest, static_cast<UINT>(v));
        if (!id && foldCase(line.c_str() + 5) == folded) id = static_cast<UINT>(v);
    }
    if (!id) {
        if (highest >= QEL_REGISTERED_MESSAGE_LAST) {
            ::close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        char head[8];
        std::snprintf(head, sizeof head, "%04X ", highest + 1);
        std::string line;
        if (!text.empty() && text.back() != '\n') line += '\n';  // end a torn line first
        line += head;
        line += name;
        line += '\n';
        if (!writeAll(fd, line)) {
            ::close(fd);
            SetLastError(ERROR_CANTWRITE);
            return 0;
        }
        id = highest + 1;
    }
    ::close(fd);
    return id;
}

}  // namespace

std::string registeredMessageName(UINT id) {
    if (id < QEL_REGISTERED_MESSAGE_FIRST || id > QEL_REGISTERED_MESSAGE_LAST) return {};
    const int fd = ::open((qel::stationRoot() / "messages.tbl").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    const bool read = readAll(fd, text);
    ::close(fd);
    if (!read) return {};
    char head[8];
    std::snprintf(head, sizeof head, "%04X ", id);
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a torn last line
        if (text.compare(pos, 5, head) == 0) return text.substr(pos + 5, end - pos - 5);
        pos = end + 1;
    }
    return {};
}

}  // namespace qel::msg

UINT RegisterWindowMessage(LPCSTR name) {
    using namespace qel::msg;
    if (!name || !*name || std::strlen(name) > kMaxNameBytes || std::strpbrk(name, "\r\n")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto file = qel::stationRoot() / "messages.tbl";
    const std::string folded = foldCase(name);
    const std::string key = file.string() + '\n' + folded;
    auto& c = cache();
    {
        std::lock_guard lock(c.mutex);
        auto it = c.ids.find(key);
        if (it != c.ids.end()) return it->second;
    }
    UINT id = lookUpOrAppend(file, folded, name);
    if (id) {
        std::lock_guard lock(c.mutex);
        c.ids.emplace(key, id);
    }
    return id;
}
