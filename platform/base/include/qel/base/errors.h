// Mapping of Linux errors (errno) to the Windows error codes that callers compare against.
#pragma once

#include <filesystem>

#include "qel/base/types.h"

namespace qel {

// The Windows error for an errno value: ENOENT -> ERROR_FILE_NOT_FOUND, ENOTDIR ->
// ERROR_PATH_NOT_FOUND, EACCES/EPERM/EROFS/EISDIR -> ERROR_ACCESS_DENIED, EEXIST ->
// ERROR_ALREADY_EXISTS, ENAMETOOLONG -> ERROR_FILENAME_EXCED_RANGE, ENOTEMPTY ->
// ERROR_DIR_NOT_EMPTY, EBUSY/ETXTBSY -> ERROR_SHARING_VIOLATION, ENOSPC -> ERROR_DISK_FULL,
// ENOMEM -> ERROR_NOT_ENOUGH_MEMORY, EMFILE/ENFILE -> ERROR_TOO_MANY_OPEN_FILES, EINVAL ->
// ERROR_INVALID_PARAMETER, anything else ERROR_GEN_FAILURE.
DWORD errorFromErrno(int err);

// The same for a call on a path: ENOENT becomes ERROR_PATH_NOT_FOUND when the path's folder is
// missing too (as Windows tells "no such file" from "no such folder").
DWORD errorFromErrno(int err, const std::filesystem::path& path);

// SetLastError(errorFromErrno(...)); returns the code set.
DWORD setLastErrorFromErrno(int err);
DWORD setLastErrorFromErrno(int err, const std::filesystem::path& path);

}  // namespace qel
