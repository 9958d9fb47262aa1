#include "zop/MediaDrives.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>

#include "qel/registry/registry.h"

namespace {

// The mount point holds the path when the path is the mount point or continues below it.
bool holds(const std::string& mount, const std::string& path) {
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0) return false;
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
    if (::access(mount.c_str(), F_OK) == 0) return 0;
    return errno == EINVAL ? 87 : 21;  // a medium that is not there is a drive not ready
}

std::unique_ptr<CMediaDrives> ZOPConfiguredDrives() {
    return std::make_unique<CConfiguredDrives>();
}
