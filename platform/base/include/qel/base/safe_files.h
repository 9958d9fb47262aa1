// Folders and files that other users can reach, walked and opened without following links.
//
// The station root and its runtime folder are shared by the station's group: a member of the
// group can put a link (or a FIFO, or a hard link to someone else's file) where a program of the
// station, perhaps running as root, opens a file or makes a folder. These calls never follow a
// link below the folder they start from:
//   - the base folder is opened as given (links in its own path are followed: it comes from the
//     configuration, not from a shared folder);
//   - every component below it is made with mkdirat and opened with openat(O_DIRECTORY |
//     O_NOFOLLOW); a link or anything other than a folder there is refused;
//   - files are opened with openat(O_NOFOLLOW | O_CLOEXEC) from that folder's descriptor, so the
//     folder checked is the folder used;
//   - a file that is opened for sharing must be a regular file with one name (checkSharedFile).
// Failures return an invalid descriptor, keep errno, and give a text that names the path and
// says what is wrong.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qel {

// An owned file descriptor (closed by the destructor).
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd = -1;
};

struct FolderWalk {
    bool create = false;  // make missing components
    mode_t mode = 0770;   // of a component made here (set with fchmod when the umask changed it;
                          // a set-group bit inherited from the parent stays when it did not)
};

// Opens base/relative as described above. relative may be empty (base itself) and must not
// hold ".." components (refused: they could leave base).
UniqueFd openFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                         const FolderWalk& walk, std::string* error);
// The same from an open folder (baseFd, whose path basePath is only for the error text).
UniqueFd openFolderBelow(int baseFd, const std::filesystem::path& basePath,
                         const std::filesystem::path& relative, const FolderWalk& walk,
                         std::string* error);

// Opens (or, with O_CREAT in flags, creates) the file `name` of the folder dirFd with
// O_NOFOLLOW | O_CLOEXEC added. With O_CREAT the file is first made with O_EXCL, so *created
// tells whether this call made it (a file made here gets `mode` with fchmod, whatever the
// umask); an existing file is opened as it is. `path` is only for the error text.
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, bool* created,
                    const std::filesystem::path& path, std::string* error);

// Checks an open file that processes of the station share: a regular file with one name (a hard
// link to another file has two), owned by the effective user, or (for root, or when the file's
// group is one of the process's groups) by another user of the station. False with a text
// naming path otherwise.
bool checkSharedFile(int fd, const std::filesystem::path& path, std::string* error);

}  // namespace qel
