// "Is this file still being written?" for watchers that must take a new file only once its
// writer is done with it (a print folder receiving pictures, a folder of command files).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

// What the kernel's read lease says of a file's writers, given back at once (rule 2 above).
enum class LeaseAnswer {
    NoWriter,  // granted: no process has the file open for writing
    Writer,    // refused: some process (this one included) has it open for writing
    Unknown,   // no lease for this process here: another user's file without CAP_LEASE, a file
               // this process cannot open, a file system without leases
};
LeaseAnswer askReadLease(const std::filesystem::path& file);

// "Is this file done being written?" over repeated looks, as a folder watch asks it scan after
// scan, for files of any writer. A regular file is ready:
//  - where askReadLease answers, exactly when no process has it open for writing;
//  - otherwise (Unknown) when
//    a. no write to it was seen since its writer last closed it: its folder is watched (inotify)
//       for writes and closes of files opened for writing by any process (watchFolder, or from
//       the first call about a file of the folder on), so that a writer that keeps the file
//       open and idle is seen however long it pauses (unless its last write came before the
//       watch began; making a file or a link is no write), and
//    b. its size and last-write time have stayed the same for settleMs of station time
//       (qel::Clock) across calls: the first call about a file, and every call that finds it
//       changed or still written, notes its look and the time, and answers not ready.
//    Nothing sleeps. A file this process cannot read becomes ready this way too, for its reader
//    to refuse.
// A missing or non-regular file is never ready. Files not asked about for a while (ten settle
// periods, at least a minute) are forgotten. One instance per watching thread (not thread-safe);
// it owns one inotify descriptor. Without inotify (limits reached) rule a is left out.
class WriteSettle {
  public:
    explicit WriteSettle(uint32_t settleMs);
    ~WriteSettle();
    WriteSettle(const WriteSettle&) = delete;
    WriteSettle& operator=(const WriteSettle&) = delete;

    bool ready(const std::filesystem::path& file);
    // Watches a folder for writes from now on (ready does so for the folder of each file it is
    // asked about): a watch that begins before the files come sees every write to them. A
    // watcher calls it at every scan: it also reads the events gathered meanwhile.
    void watchFolder(const std::filesystem::path& folder);
    size_t remembered() const { return m_seen.size(); }

  private:
    struct Seen {
        FileLook look;
        uint64_t sinceMs = 0;  // station time of the first look with this look
        uint64_t askedMs = 0;  // station time of the last call about the file
    };
    void forgetOld(uint64_t nowMs);
    void readEvents();

    uint32_t m_settleMs;
    uint64_t m_sweptMs = 0;
    std::unordered_map<std::string, Seen> m_seen;
    int m_inotify = -1;
    std::unordered_map<int, std::filesystem::path> m_folders;  // by watch descriptor
    std::unordered_set<std::string> m_watched;                 // folders watched
    std::unordered_set<std::string> m_written;  // files written since their last close
};

}  // namespace qel
