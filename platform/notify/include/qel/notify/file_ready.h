// "Is this file still being written?" for watchers that must take a new file only once its
// writer is done with it (a print folder receiving pictures, a folder of command files).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace qel {

enum class WriteCheck {
    Auto,         // the lease where the kernel grants it, else size and time
    SizeAndTime,  // size and time only (for file systems where leases are not meaningful)
};

// True while the file is being written. The rule:
//  1. A missing, unreadable or non-regular file counts as being written: it is not ready.
//  2. Auto: where the kernel grants this process a read lease on the file (its owner or a process
//     with CAP_LEASE, on a local file system), the answer is the lease: it is refused exactly
//     while some process (this one included) has the file open for writing. The lease is given
//     back at once. This is the Windows test "opens for reading with read sharing only".
//  3. Otherwise the file counts as being written when its size or last-write time differs
//     between two looks settleMs of station time apart (qel::Clock::sleep). A writer that stays
//     idle for longer than settleMs while keeping the file open is not seen by this rule.
bool isFileBeingWritten(const std::filesystem::path& file, uint32_t settleMs = 200,
                        WriteCheck check = WriteCheck::Auto);

// One look at a file for rule 3: exists, size and last-write time (ns).
struct FileLook {
    bool exists = false;
    uint64_t size = 0;
    int64_t lastWriteNs = 0;
    bool operator==(const FileLook&) const = default;
};
FileLook lookAt(const std::filesystem::path& file);

}  // namespace qel
