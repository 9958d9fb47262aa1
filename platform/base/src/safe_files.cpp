/*
 * Opens folders and files step by step through descriptors, refusing symbolic links on the way,
 * and checks that an opened file is acceptable to share. A caller typically walks to a folder with
 * openFolderBelow, opens a name in it with openFileAt, and passes the descriptor to
 * checkSharedFile. Working from descriptors keeps each step tied to the object opened before it,
 * even if a path is renamed meanwhile. Failures leave a readable text and errno for the caller,
 * and UniqueFd closes whatever was open on early returns.
 */
#include "qel/base/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qel {
namespace {

std::string reason(int err) {
    return std::strerror(err);
}

// Sets errno last, because building or assigning the text may allocate and change it. It returns
// false so that a check can fail in one return statement.
bool fail(std::string* error, const std::string& text, int err) {
    if (error) *error = text;
    errno = err;
    return false;
}

// getgroups with size 0 only reports the number of groups. If the second call fails, got is -1,
// the loop does not run and the answer is false. The effective group is tested separately, because
// getgroups need not include it.
bool inGroups(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

}  // namespace

// Closes the descriptor held so far before taking over the other one. Without the self check,
// assigning an object to itself would close the descriptor it is meant to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

// The base may itself be reached through links, since it is opened without O_NOFOLLOW; the refusal
// of links applies to the parts of relative. An empty base means the current directory, and an
// empty relative path gives the base folder itself.
UniqueFd openFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                         const FolderWalk& walk, std::string* error) {
    UniqueFd dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int err = errno;
        fail(error, "cannot open the folder " + base.string() + ": " + reason(err), err);
        return {};
    }
    if (relative.empty()) return dir;
    return openFolderBelow(dir.get(), base, relative, walk, error);
}

UniqueFd openFolderBelow(int baseFd, const std::filesystem::path& basePath,
                         const std::filesystem::path& relative, const FolderWalk& walk,
                         std::string* error) {
    // Works on a duplicate, so the caller's descriptor stays open and remains the caller's to
    // close while dir is replaced at each step.
    UniqueFd dir(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    if (!dir) {
        const int err = errno;
        fail(error, "cannot open the folder " + basePath.string() + ": " + reason(err), err);
        return {};
    }
    std::filesystem::path reached = basePath;
    for (const std::filesystem::path& part : relative) {
        const std::string name = part.string();
        // A trailing slash yields an empty part and a leading one yields "/". Both are skipped, so
        // "/a/b/" is walked as a, then b, below the base and not from the file system root.
        if (name.empty() || name == "." || name == "/") continue;
        reached /= part;
        // Going up could leave the base folder, so the walk stops here; folders created for
        // earlier parts stay in place.
        if (name == "..") {
            fail(error, reached.string() + ": a path with \"..\" is not walked", EINVAL);
            return {};
        }
        bool made = false;
        if (walk.create) {
            if (::mkdirat(dir.get(), name.c_str(), walk.mode) == 0) {
                made = true;
            } else if (errno != EEXIST) {
                // An existing name is not an error here: the open below decides whether it is a
                // real folder. Other errors are saved at once, since building the message may
                // change errno.
                const int err = errno;
                fail(error, "cannot create the folder " + reached.string() + ": " + reason(err),
                     err);
                return {};
            }
        }
        UniqueFd next(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
            struct stat st {};
            // On Linux, opening a link with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR,
            // just as for a plain file. Looking at the entry itself tells the two apart, so the
            // message names the right cause. err was saved first because fstatat may overwrite
            // errno.
            const bool isLink = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISLNK(st.st_mode);
            if (isLink || err == ELOOP)
                fail(error,
                     reached.string() +
                         " is a link: refused (a folder of the station must be a real folder; "
                         "remove the link)",
                     ELOOP);
            else if (err == ENOTDIR)
                fail(error, reached.string() + " is not a folder: remove or rename it", err);
            else
                fail(error, "cannot open the folder " + reached.string() + ": " + reason(err), err);
            return {};
        }
        // Made here: its mode is ours to set (a folder that was there keeps its own). The set-group
        // bit a folder inherits from a set-group parent is kept when the umask left the mode as
        // asked; a chmod would drop it.
        struct stat st {};
        // With mode 0775 and umask 022 the new folder has 0755, which differs, so the mode is set.
        // With umask 002 it already has 0775 and is left alone, together with an inherited
        // set-group bit, which the comparison masks out.
        if (made && (::fstat(next.get(), &st) != 0 || (st.st_mode & 07777 & ~S_ISGID) != walk.mode))
            ::fchmod(next.get(), walk.mode);
        // The move closes the parent's descriptor, so the walk holds one folder open between
        // steps, however deep the path is.
        dir = std::move(next);
    }
    return dir;
}

// Tries an exclusive create first, because only that tells whether this call made the file. If the
// name exists, it is opened without creating, unless the caller asked for O_EXCL, which makes an
// existing file an error. Without O_CREAT only the plain open runs. path serves for messages; the
// file is found through dirFd and name.
UniqueFd openFileAt(int dirFd, const std::string& name, int flags, mode_t mode, bool* created,
                    const std::filesystem::path& path, std::string* error) {
    if (created) *created = false;
    const int common = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC;
    // Another process may keep creating and deleting the name between the two opens; the limit
    // keeps this from looping forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (flags & O_CREAT) {
            UniqueFd fd(::openat(dirFd, name.c_str(), common | O_CREAT | O_EXCL, mode));
            // The umask may have removed bits from the mode at creation, so it is set again on the
            // new file. An existing file keeps its mode.
            if (fd) {
                ::fchmod(fd.get(), mode);
                if (created) *created = true;
                return fd;
            }
            if (errno != EEXIST || (flags & O_EXCL)) break;
        }
        UniqueFd fd(::openat(dirFd, name.c_str(), common));
        if (fd) return fd;
        // Deleted between the two opens: make it again.
        if (errno != ENOENT || !(flags & O_CREAT)) break;
    }
    // A failed open leaves no descriptor to close, so errno still belongs to the open that ended
    // the loop.
    const int err = errno;
    if (err == ELOOP)
        fail(error, path.string() + " is a link: refused (remove the link)", err);
    else
        fail(error, "cannot open " + path.string() + ": " + reason(err), err);
    return {};
}

// Examines the open descriptor and not the path, so the verdict holds for the very file the caller
// will use. The file must be regular, have exactly one name, and belong to this user or to one of
// its groups; when running as root, any owner is accepted.
bool checkSharedFile(int fd, const std::filesystem::path& path, std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        return fail(error, "cannot read the state of " + path.string() + ": " + reason(err), err);
    }
    if (!S_ISREG(st.st_mode))
        return fail(error, path.string() + " is not a regular file: refused (remove it)", EPERM);
    // A file deleted while open has 0 names and is refused too.
    if (st.st_nlink != 1)
        return fail(error,
                    path.string() + " has " + std::to_string(st.st_nlink) +
                        " names (a hard link to another file): refused (remove it)",
                    EPERM);
    const uid_t me = ::geteuid();
    if (st.st_uid != me && me != 0 && !inGroups(st.st_gid))
        return fail(error,
                    path.string() + " belongs to user " + std::to_string(st.st_uid) +
                        " outside this program's groups: refused (remove it)",
                    EPERM);
    return true;
}

}  // namespace qel
