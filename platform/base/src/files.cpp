/*
 * Carries out Windows file calls with Linux system calls, and adds helpers for reading, appending,
 * time conversion and finding names without regard to case. A Windows-named call typically checks
 * its paths with validPath, looks at the file with stat or lstat to apply Windows rules that Linux
 * lacks, makes the system call, and sets the last error through failErrno or succeed. Copies, and
 * moves of files between file systems, are written by copyContent under a temporary name beside
 * the target and then renamed into place.
 */
#include "qel/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qel/base/errors.h"
#include "qel/base/handle.h"
#include "qel/base/strings.h"

namespace fs = std::filesystem;

namespace qel {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// A null path gives ERROR_INVALID_PARAMETER, an empty one ERROR_PATH_NOT_FOUND.
bool validPath(LPCSTR path) {
    if (path && *path) return true;
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
}

BOOL failErrno(int err, const fs::path& path) {
    setLastErrorFromErrno(err, path);
    return FALSE;
}

// Clears the last error on success too, so that the code of an earlier failure does not linger.
BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// lstat looks at the link itself, so a dangling link counts as existing, and delete and move act
// on the link and not on its target.
bool exists(const char* path, struct stat& st) {
    return ::lstat(path, &st) == 0;
}

// Copies the content and permission bits of from into the file to; false with errno set.
bool copyContent(const char* from, const char* to, bool exclusive) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Opening a folder for reading succeeds on Linux, so a folder is turned away here. The
        // code is kept in err because close may change errno.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        errno = err;
        return false;
    }
    // With exclusive set, an existing name makes the open fail, even if it is a link, so nothing
    // already there is truncated.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    const int out = ::open(to, flags, st.st_mode & 07777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again from done onwards.
        // The break below leaves only this inner loop; the test of ok after it ends the outer one.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // Keeps the errno of a failed read or write from the calls that follow. The mode is then set
    // again with fchmod, since the umask may have removed bits from the one given to open.
    const int err = errno;
    ::fchmod(out, st.st_mode & 07777);
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(to);
        errno = err;
    }
    return ok;
}

}  // namespace

// For example, 0 (the start of 1970) gives 116444736000000000, which is split into high 0x019DB1DE
// and low 0xD53E8000.
FILETIME fileTimeFromUnixMs(int64_t unixMs) {
    const uint64_t v = uint64_t(unixMs * 10000 + kEpochDelta);
    return {DWORD(v & 0xFFFFFFFFu), DWORD(v >> 32)};
}

// The division drops anything below a millisecond, towards zero: 15000 intervals after the start
// of 1970 give 1, and 15000 before it give -1.
int64_t unixMsFromFileTime(const FILETIME& ft) {
    const int64_t v = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (v - kEpochDelta) / 10000;
}

// O_APPEND puts each write at the current end of the file, whoever else appends. Data that needs
// several writes can be mixed with another writer's, and a failure part way leaves the bytes
// already written. The last error is set only on failure.
bool appendToFile(const fs::path& file, std::string_view data) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        setLastErrorFromErrno(errno == EISDIR ? EACCES : errno, file);
        return false;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setLastErrorFromErrno(n < 0 ? errno : ENOSPC, file);
            ::close(fd);
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    ::close(fd);
    return true;
}

std::optional<uint64_t> fileSize(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        setLastErrorFromErrno(errno, file);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return uint64_t(st.st_size);
}

// Returns the whole content, or nothing with the last error set and, if asked for, the step that
// failed. maxBytes is inclusive: with a limit of 100, a file of 100 bytes is returned and one of
// 101 fails with ERROR_NOT_ENOUGH_MEMORY.
template <typename Byte>
std::optional<std::vector<Byte>> readWholeFile(const fs::path& file, uint64_t maxBytes,
                                               FileReadStep* failedStep) {
    auto fail = [&](FileReadStep step, int err) -> std::optional<std::vector<Byte>> {
        if (failedStep) *failedStep = step;
        if (err == EFBIG)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else
            setLastErrorFromErrno(err, file);
        return std::nullopt;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(FileReadStep::open, errno);
    // A regular file is read into a buffer of its size plus one byte, which sees the end in
    // the same pass; anything else grows from 64 KiB.
    struct stat st {};
    std::size_t capacity = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < maxBytes)
        capacity = std::size_t(st.st_size) + 1;
    std::vector<Byte> bytes(capacity);
    std::size_t used = 0;
    for (;;) {
        // A 100-byte file gets a buffer of 101, so the second read has room for one byte, returns
        // 0 and ends the loop without growing. Doubling works because the buffer starts with at
        // least one byte, even for a reported size of 0.
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || used + std::size_t(got) > maxBytes) {
            const int err = got < 0 ? errno : EFBIG;
            ::close(fd);
            return fail(FileReadStep::read, err);
        }
        if (got == 0) break;
        used += std::size_t(got);
    }
    bytes.resize(used);
    if (::close(fd) != 0) return fail(FileReadStep::close, errno);
    return bytes;
}

// The template body is in this source file, so other sources can link only against the element
// types instantiated here.
template std::optional<std::vector<std::uint8_t>> readWholeFile(const fs::path&, uint64_t,
                                                                FileReadStep*);
template std::optional<std::vector<char>> readWholeFile(const fs::path&, uint64_t, FileReadStep*);

// Only the last component is matched without regard to case; the folder must be spelled as on
// disk. An exact match wins, then the lowest name in byte order: "log.txt" finds "LOG.txt" before
// "Log.txt". Without a match the path comes back unchanged, so that the caller's own open reports
// the error.
fs::path findNoCase(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || fs::exists(fs::symlink_status(path, ec))) return path;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string wanted = path.filename().string();
    std::string best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (equalsNoCase(name, wanted) && (best.empty() || name < best)) best = name;
    }
    return best.empty() ? path : path.parent_path() / best;
}

}  // namespace qel

DWORD GetFileAttributesA(LPCSTR path) {
    if (!qel::validPath(path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (::stat(path, &st) != 0) {
        qel::setLastErrorFromErrno(errno, path);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only reflects the owner's write bit alone, not whether this process may write.
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    const std::string name = fs::path(path).filename().string();
    // A leading dot marks a hidden file, as in ".ini"; the names "." and ".." are left out.
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    if (!qel::validPath(path)) return FALSE;
    struct stat st {};
    if (::stat(path, &st) != 0) return qel::failErrno(errno, path);
    mode_t mode = st.st_mode & 07777;
    // Only the read-only attribute has an effect. Setting it turns 0644 into 0444; clearing it
    // then gives 0664, because the group may read, while others do not get write permission. A
    // file its owner can already write keeps its mode.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if (!(mode & S_IWUSR)) {
        // Write permission comes back for the owner and for whoever may read.
        mode |= S_IWUSR | ((mode & S_IRGRP) ? S_IWGRP : 0);
    }
    if (::chmod(path, mode) != 0) return qel::failErrno(errno, path);
    return qel::succeed();
}

BOOL DeleteFileA(LPCSTR path) {
    if (!qel::validPath(path)) return FALSE;
    struct stat st {};
    if (!qel::exists(path, st)) return qel::failErrno(errno, path);
    // unlink asks for write permission on the folder, not on the file, so the Windows refusal to
    // delete a read-only file has to be made here. A link is exempt: only the link goes, and its
    // target stays.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path) != 0) return qel::failErrno(errno, path);
    return qel::succeed();
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    return MoveFileExA(from, to, 0);
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!qel::validPath(from) || !qel::validPath(to)) return FALSE;
    struct stat src {
    }, dst{};
    if (!qel::exists(from, src)) return qel::failErrno(errno, from);
    const bool targetExists = qel::exists(to, dst);
    if (targetExists) {
        const bool same = src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;  // a case rename
        if (!same && (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dst.st_mode) ||
                      S_ISDIR(src.st_mode))) {
            // Without the replace flag an existing target is the reason for the refusal; with it,
            // the reason is that one side is a folder, which is never replaced and never replaces
            // anything.
            SetLastError((flags & MOVEFILE_REPLACE_EXISTING) ? ERROR_ACCESS_DENIED
                                                             : ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (!same && !(dst.st_mode & S_IWUSR)) {
            SetLastError(ERROR_ACCESS_DENIED);  // a read-only target is not replaced
            return FALSE;
        }
    }
    // rename() replaces silently; without the replace flag a target that appears meanwhile must
    // not be lost, hence RENAME_NOREPLACE.
    const unsigned renameFlags =
        (targetExists || (flags & MOVEFILE_REPLACE_EXISTING)) ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, renameFlags) == 0) return qel::succeed();
    // EINVAL also comes from moving a folder into itself; the plain rename then fails as well, and
    // its errno goes on to the checks below.
    if (errno == EINVAL && renameFlags) {
        if (::rename(from, to) == 0) return qel::succeed();  // file system without NOREPLACE
    }
    // rename cannot cross file systems. The copy is made beside the target, so the last step is a
    // rename within one file system. A folder is not copied and ends in the general failure at the
    // bottom.
    if (errno == EXDEV && !S_ISDIR(src.st_mode)) {
        const std::string tmp = std::string(to) + ".qel-move";
        if (!qel::copyContent(from, tmp.c_str(), true)) return qel::failErrno(errno, to);
        if (::rename(tmp.c_str(), to) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return qel::failErrno(err, to);
        }
        ::unlink(from);
        return qel::succeed();
    }
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // The source was found above, so ENOENT here normally means that the target's folder is
    // missing; passing the target path turns that into ERROR_PATH_NOT_FOUND.
    return qel::failErrno(errno, errno == ENOENT ? fs::path(to) : fs::path(from));
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!qel::validPath(from) || !qel::validPath(to)) return FALSE;
    struct stat src {
    }, dst{};
    // stat follows links, as the open in copyContent does, so a link is copied as the file it
    // names.
    if (::stat(from, &src) != 0) return qel::failErrno(errno, from);
    if (S_ISDIR(src.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::stat(to, &dst) == 0) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
            SetLastError(ERROR_SHARING_VIOLATION);  // a file onto itself
            return FALSE;
        }
    }
    // Written beside the target and renamed over it, so that a reader never sees half a file.
    const std::string tmp = std::string(to) + ".qel-copy";
    ::unlink(tmp.c_str());
    if (!qel::copyContent(from, tmp.c_str(), true)) return qel::failErrno(errno, to);
    // The target may have appeared since the check above, so failIfExists is enforced again by the
    // rename itself.
    const unsigned flags = failIfExists ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to, flags) != 0) {
        int err = errno;
        // For a file system without RENAME_NOREPLACE: link also refuses an existing name, so
        // nothing is overwritten. The temporary name is removed next, which leaves the file with
        // the target name alone.
        if (err == EINVAL && flags && ::link(tmp.c_str(), to) == 0) err = 0;
        ::unlink(tmp.c_str());
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (err) return qel::failErrno(err, to);
    }
    return qel::succeed();
}

// Makes the last component only: a missing parent gives ERROR_PATH_NOT_FOUND, an existing name
// ERROR_ALREADY_EXISTS. The second argument is ignored, and the umask reduces the mode 0777.
BOOL CreateDirectoryA(LPCSTR path, void*) {
    if (!qel::validPath(path)) return FALSE;
    if (::mkdir(path, 0777) != 0) return qel::failErrno(errno, path);
    return qel::succeed();
}

BOOL RemoveDirectoryA(LPCSTR path) {
    if (!qel::validPath(path)) return FALSE;
    struct stat st {};
    if (!qel::exists(path, st)) return qel::failErrno(errno, path);
    // A link to a folder is refused here too, because exists looks at the link itself.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // POSIX lets rmdir report a folder that is not empty as EEXIST or ENOTEMPTY; without this step
    // the first would come out as ERROR_ALREADY_EXISTS.
    if (::rmdir(path) != 0) return qel::failErrno(errno == EEXIST ? ENOTEMPTY : errno, path);
    return qel::succeed();
}
