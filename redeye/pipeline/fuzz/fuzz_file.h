// The fuzz input as a file the readers open by name: an anonymous memory file, named through
// /proc, so that no run touches the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace irisweep::fuzzing {

class MemoryFile {
  public:
    MemoryFile(const std::uint8_t* data, std::size_t size)
        : m_fd(::memfd_create("irisweep-fuzz", MFD_CLOEXEC)) {
        std::size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return m_fd >= 0; }
    const char* path() const { return m_path.c_str(); }

  private:
    int m_fd;
    std::string m_path;
};

}  // namespace irisweep::fuzzing
