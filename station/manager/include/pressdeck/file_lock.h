// Named-mutex locks of the print manager's shared files and data.
//
// Lock names of files. A file that the print manager shares with outside programs (order files,
// the command file, the printer status file) is guarded by the named mutex
//
//     "PM_FILE_" + 16 upper-case hexadecimal digits of the 64-bit FNV-1a hash of the UTF-8 bytes
//     of the file's canonical path
//
// The canonical path is absolute, with symbolic links of its existing part resolved and "." and
// ".." pieces removed (std::filesystem::weakly_canonical), "/"-separated, and case kept. Every
// program that reads or writes such a file takes the same mutex for one read or write.
// FNV-1a 64: h = 0xcbf29ce484222325; for each byte: h ^= byte; h *= 0x100000001b3 (mod 2^64).
#pragma once

#include <string>

#include "qel/base/types.h"

namespace pressdeck {

// The mutex name of a file by the rule above.
std::string FileLockName(const std::string& path);

// Creates or opens the named mutex without initial ownership and waits for it without time
// limit. The handle (held) or null when the mutex could not be created or the wait failed; an
// abandoned mutex counts as taken.
HANDLE AcquireNamedMutex(const std::string& name);
// Releases and closes a handle of AcquireNamedMutex (null: nothing).
void ReleaseNamedMutex(HANDLE mutex);

// A named mutex taken and given back by its owner's Lock and Unlock (released on destruction).
class NamedMutexLock {
  public:
    NamedMutexLock() = default;
    ~NamedMutexLock() { Unlock(); }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    // TRUE when held (also when it was held already); FALSE when it cannot be taken.
    BOOL Lock(const std::string& name) {
        if (!m_handle) m_handle = AcquireNamedMutex(name);
        return m_handle ? TRUE : FALSE;
    }
    void Unlock() {
        ReleaseNamedMutex(m_handle);
        m_handle = nullptr;
    }
    bool held() const { return m_handle != nullptr; }

  private:
    HANDLE m_handle = nullptr;
};

// Holds a named mutex for one scope; ok() tells whether it was taken.
class ScopedNamedMutex {
  public:
    explicit ScopedNamedMutex(const std::string& name) : m_handle(AcquireNamedMutex(name)) {}
    ~ScopedNamedMutex() { ReleaseNamedMutex(m_handle); }
    ScopedNamedMutex(const ScopedNamedMutex&) = delete;
    ScopedNamedMutex& operator=(const ScopedNamedMutex&) = delete;
    bool ok() const { return m_handle != nullptr; }

  private:
    HANDLE m_handle;
};

}  // namespace pressdeck
