/*
 * Maps drive letters to Linux mount points and answers questions about a letter: the drive form of
 * a path, the state of the drive, whether it is a CD, and its boot sector. The letter table is
 * read from the registry once, at construction, so a later change there needs a new object. The
 * base class methods reach the table through the virtual MountPoint, where an empty string means
 * no such drive. What concerns the volume behind a letter goes through FindMount, which reads the
 * system's mount table anew on each call.
 */
#include "zop/MediaDrives.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "qel/registry/registry.h"

namespace {

// The mount point holds the path when the path is the mount point or continues below it.
bool holds(const std::string& mount, const std::string& path) {
    // The root already ends in its slash, so the boundary test below would turn down /home.
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0) return false;
    // The next character must be a slash: /media/cf holds /media/cf/DCIM but not /media/cf2.
    return path.size() == mount.size() || path[mount.size()] == '/';
}

std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

class CConfiguredDrives final : public CMediaDrives {
  public:
    CConfiguredDrives() {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            auto mount = qel::regReadString(HKEY_LOCAL_MACHINE, ZOP_MEDIA_DRIVES_KEY,
                                            std::string(1, letter));
            if (mount && !mount->empty() && (*mount)[0] == '/')
                m_mounts[letter] = withoutTrailingSlash(*mount);
        }
        // try_emplace leaves a configured C alone and adds the root when C has no entry.
        m_mounts.try_emplace('C', "/");
    }
    std::string MountPoint(char letter) const override {
        auto it = m_mounts.find(char(std::toupper(static_cast<unsigned char>(letter))));
        return it == m_mounts.end() ? std::string() : it->second;
    }

  private:
    std::map<char, std::string> m_mounts;
};

}  // namespace

std::string CMediaDrives::DriveForm(const std::string& path) const {
    char best = 0;
    std::string bestMount;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string mount = MountPoint(letter);
        // The longest mount point wins: with C at / and E at /media/cf, /media/cf/a.jpg becomes
        // E:\a.jpg.
        if (!mount.empty() && holds(mount, path) && mount.size() > bestMount.size())
            best = letter, bestMount = mount;
    }
    std::string rest = path;
    if (best) rest = bestMount == "/" ? path : path.substr(bestMount.size());
    if (rest.empty()) rest = "/";
    for (char& c : rest)
        if (c == '/') c = '\\';
    return std::string(1, best ? best : 'C') + ":" + rest;
}

DWORD CMediaDrives::DriveError(char letter) const {
    const std::string mount = MountPoint(letter);
    if (mount.empty()) return 3;  // no such drive
    if (::access(mount.c_str(), F_OK) != 0)
        return errno == EINVAL ? 87 : 21;  // a medium that is not there is a drive not ready
    if (mount == "/") return 0;
    // A reader without its card leaves an empty mount point.
    std::error_code ec;
    const std::filesystem::directory_iterator first(mount, ec);
    // A folder that cannot be opened sets ec and does not count as an empty one.
    if (!ec && first == std::filesystem::directory_iterator()) return 21;
    return 0;
}

namespace {
// Mount-table fields escape blanks and backslashes as octal (\040).
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}
}  // namespace

bool CMediaDrives::FindMount(char letter, Mount& mount) const {
    const std::string point = MountPoint(letter);
    if (point.empty()) return false;
    const char* table = std::getenv("QEL_MEDIA_MOUNTS");
    std::ifstream in(table && *table ? table : "/proc/self/mounts");
    std::string line;
    bool found = false;
    // The search runs to the end of the table, so the last line for a mount point counts: a later
    // mount covers an earlier one.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, where, type;
        if (!(fields >> device >> where >> type)) continue;
        if (withoutTrailingSlash(unescape(where)) != point) continue;
        mount = {unescape(device), point, type};
        found = true;
    }
    return found;
}

bool CMediaDrives::IsCDROM(char letter) const {
    Mount m;
    return FindMount(letter, m) && (m.type == "iso9660" || m.type == "udf");
}

// On false, an empty why means there is no volume to test; a text means the open or the read
// failed.
bool CMediaDrives::ReadBootSector(char letter, std::vector<uint8_t>& sector,
                                  std::string& why) const {
    Mount m;
    if (!FindMount(letter, m) || m.device.empty() || m.device[0] != '/') {
        why.clear();  // a folder, not a volume: nothing to test
        return false;
    }
    const int fd = ::open(m.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = m.device + ": " + std::strerror(errno);
        return false;
    }
    int size = 0;
    // A failing query or a size out of range falls back to 512 bytes.
    if (::ioctl(fd, BLKSSZGET, &size) != 0 || size < 512 || size > 65536) size = 512;
    sector.assign(static_cast<size_t>(size), 0);
    const ssize_t got = ::pread(fd, sector.data(), sector.size(), 0);
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (got != static_cast<ssize_t>(sector.size())) {
        why = m.device + ": " + (got < 0 ? std::strerror(error) : "short read");
        return false;
    }
    return true;
}

std::unique_ptr<CMediaDrives> ZOPConfiguredDrives() {
    return std::make_unique<CConfiguredDrives>();
}
