/*
 * Turns Linux errno values into Windows error codes and, on request, stores the result as the last
 * error. One switch does the mapping for all callers, and values it does not list become
 * ERROR_GEN_FAILURE. The forms that take a path look at the disk first, because ENOENT alone does
 * not tell a missing file from a missing folder.
 */
#include "qel/base/errors.h"

#include <cerrno>
#include <system_error>

#include "qel/base/handle.h"

namespace qel {

DWORD errorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// For "/a/b/c.txt" the result is ERROR_PATH_NOT_FOUND when "/a/b" is no folder, else
// ERROR_FILE_NOT_FOUND. A bare name has no parent and gets the latter. Passing ec keeps the check
// from throwing.
DWORD errorFromErrno(int err, const std::filesystem::path& path) {
    if (err == ENOENT) {
        std::error_code ec;
        const auto parent = path.parent_path();
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
            return ERROR_PATH_NOT_FOUND;
    }
    return errorFromErrno(err);
}

DWORD setLastErrorFromErrno(int err) {
    const DWORD code = errorFromErrno(err);
    SetLastError(code);
    return code;
}

DWORD setLastErrorFromErrno(int err, const std::filesystem::path& path) {
    const DWORD code = errorFromErrno(err, path);
    SetLastError(code);
    return code;
}

}  // namespace qel
