// The file behind a named kernel object shared by the station's processes (named mutexes, events,
// semaphores and file mappings). Other layers use it for their own named objects.
//
// Each named object has one file under <runtime folder>/<folder>/ (qel::runDir(), by default
// <station root>/run), its name encoded so that any name fits a file name. Links are never
// followed there: the folders below the runtime folder are made (mode 1770: the sticky bit keeps
// group members from renaming each other's files) and walked with mkdirat/openat and O_NOFOLLOW,
// and the file is opened with O_NOFOLLOW and used only when it is a regular file with one name
// that belongs to the station (qel/base/safe_files.h). Only a file this process made, or its own,
// gets its mode set; a failure names the file and what to do (qel::namedObjectErrorText).
// Everything that must not outlive a crashed process is an open-file-description lock (fcntl
// F_OFD_*) on a byte of that file, which the kernel drops when the process dies; the state that has
// to be shared is kept in the file's pages (mapped), changed by atomic operations or under the
// file's guard lock. Byte locks are advisory and independent of the file's size and content, so
// they may lie on the data bytes.
//
//   byte 0         guard: held for write for the few microseconds of a state change
//   byte 1         presence: every process that has the object open holds a shared lock on it
//   byte 2         free for the object's own use
//   byte >= 2^32   one byte per process (processKeyOffset()): "this process holds something"
//
// Presence. open() joins under the guard: when no other open file description holds a presence
// lock, nobody living has the object, the file is cleared to `size` zero bytes and onCreated runs
// (still under the guard); otherwise the object already exists. Closing (the destructor) leaves
// under the guard and deletes the file when nobody is left. A file left by crashed processes has no
// presence lock and is treated as absent. One process keeps at most one open file description per
// object (its layer shares one object between its handles).
//
// After fork() the child must not use the parent's objects: the child drops its copies of their
// descriptors and mappings at the fork (see trackSharedFd), and their destructors do nothing there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qel/base/handle.h"
#include "qel/base/types.h"

namespace qel {

// The name with "Global\" or "Local\" dropped and encoded as one file name: letters, digits, space,
// '-', '_' and bytes >= 0x80 stay, everything else (and a leading '.') becomes %XX; a name too long
// for a file name is shortened and completed by a hash of the whole name.
std::string encodeObjectName(std::string_view name);

// <runtime folder>/<folder>/<encoded name>; creates nothing below the runtime folder.
std::filesystem::path namedObjectPath(std::string_view folder, std::string_view name);

// Changes with every fork(); objects remember the value they were made with.
uint64_t forkGeneration();

// Descriptors and shared mappings that belong to named objects. A forked child closes these
// descriptors and replaces these mappings by private anonymous memory at once: its copies would
// keep the parent's file descriptions, and so the parent's locks, alive after the parent closed
// them or died. (Descriptors are opened O_CLOEXEC for the same reason.)
void trackSharedFd(int fd, bool track);
void trackSharedMapping(void* address, size_t length, bool track);

class NamedObjectFile {
  public:
    enum class Mode { CreateOrOpen, OpenExisting };
    struct OpenResult {
        std::unique_ptr<NamedObjectFile> file;  // null on failure
        bool created = false;                   // no living process had the object
        DWORD error = 0;                        // on failure: ERROR_FILE_NOT_FOUND, ...
        std::string errorText;                  // on failure other than not found
    };

    // Opens or creates the object's file base/folder/name (base: the runtime folder; folder:
    // one or more components below it). size: the bytes of a new object (zero-filled);
    // an existing object keeps its size. mapContent: map the file for data(). onCreated runs
    // under the guard for a new object.
    static OpenResult open(const std::filesystem::path& base, const std::string& folder,
                           const std::string& name, Mode mode, size_t size,
                           const std::function<void(NamedObjectFile&)>& onCreated = {},
                           bool mapContent = true);
    ~NamedObjectFile();
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    // The mapped content of the file (size() bytes, shared with every process).
    void* data() const { return m_data; }
    size_t size() const { return m_size; }
    int fd() const { return m_fd; }
    // False after fork() in the child: the object belongs to the parent.
    bool usable() const { return m_generation == forkGeneration(); }

    // Holds the guard for one scope.
    class Guard {
      public:
        explicit Guard(const NamedObjectFile& file);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        const NamedObjectFile& m_file;
    };

    // Byte locks of this file description (never blocking).
    bool tryLockByte(off_t byte, bool exclusive = true) const;
    void unlockByte(off_t byte) const;
    // True when another open file description (another process) holds a lock on the byte.
    bool lockedByOther(off_t byte) const;

    static constexpr off_t kGuardByte = 0;
    static constexpr off_t kPresenceByte = 1;
    static constexpr off_t kObjectByte = 2;

    // This process's random key (never 0 or 1; new after fork) and its lock byte.
    static uint64_t processKey();
    static off_t processKeyOffset(uint64_t key);

  private:
    NamedObjectFile() = default;
    std::filesystem::path m_path;  // for texts
    std::filesystem::path m_base;  // the file is m_base/m_folder/m_name
    std::string m_folder;
    std::string m_name;  // empty: not ours to delete
    int m_fd = -1;
    void* m_data = nullptr;
    size_t m_size = 0;
    uint64_t m_generation = 0;
};

// A kernel object that may have a name. A named one has its NamedObjectFile and is this
// process's one object for its name: every handle that a Create or Open of the name returns in
// this process names it.
class NamedKernelObject : public KernelObject {
  public:
    ~NamedKernelObject() override;
    bool isNamed() const { return m_file != nullptr; }
    // False for a named object inherited through fork(): it belongs to the parent.
    bool usable() const { return !m_file || m_file->usable(); }
    NamedObjectFile* file() const { return m_file.get(); }

  private:
    friend HANDLE openNamedObject(std::string_view, LPCSTR, NamedObjectFile::Mode, size_t,
                                  std::shared_ptr<NamedKernelObject>,
                                  const std::function<void(NamedObjectFile&)>&,
                                  const std::function<void(NamedKernelObject&, bool)>&, bool);
    std::unique_ptr<NamedObjectFile> m_file;
    std::string m_key;
};

// Create (mode CreateOrOpen) or Open (OpenExisting) of a named object of one kind, whose files
// live in run/<folder>/. When this process already has the name open, a new handle to its object
// is returned. Otherwise the file is opened (see NamedObjectFile::open, with size, init and
// mapContent) and `fresh` becomes this process's object for the name; after(object, created) runs
// before the handle is made. Sets GetLastError() to ERROR_ALREADY_EXISTS (a Create that found the
// object), 0, or the failure; returns NULL on failure (ERROR_INVALID_PARAMETER for no name).
HANDLE openNamedObject(std::string_view folder, LPCSTR name, NamedObjectFile::Mode mode,
                       size_t size, std::shared_ptr<NamedKernelObject> fresh,
                       const std::function<void(NamedObjectFile&)>& init,
                       const std::function<void(NamedKernelObject&, bool created)>& after,
                       bool mapContent = true);

}  // namespace qel
