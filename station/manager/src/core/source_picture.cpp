/*
 * Opens a picture once, checks what the descriptor really opened, and then makes a link to that
 * descriptor in a fresh temporary folder for the reader. close() undoes these steps; it runs at
 * the start of open(), after each failed step and in the destructor, so one object holds at most
 * one picture.
 */
#include "source_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace pressdeck::core {

namespace fs = std::filesystem;

namespace {

// The real path of what the descriptor opened.
fs::path openedPath(int fd) {
    std::error_code ec;
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fs::path() : real;
}

// Compares whole path components, so with the folder /prints the file /prints/a/b.jpg passes and
// /prints2/b.jpg does not. The folder itself does not count as within.
bool within(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec || file.empty()) return false;
    const auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return r == root.end() && f != file.end();
}

}  // namespace

SourcePicture::~SourcePicture() {
    close();
}

void SourcePicture::close() {
    // The link goes first, since rmdir removes only an empty folder.
    if (!m_readPath.empty()) ::unlink(m_readPath.c_str());
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
    m_readPath.clear();
}

bool SourcePicture::open(const std::string& path, const std::string& folder) {
    close();
    if (path.empty()) return false;
    // O_NONBLOCK: a FIFO planted under a picture's name must not hold the print core.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !within(folder, openedPath(m_fd))) {
        close();
        return false;
    }
    std::error_code ec;
    std::string work = (fs::temp_directory_path(ec) / "pressdeck-read-XXXXXX").string();
    if (ec || !::mkdtemp(work.data())) {
        close();
        return false;
    }
    // Kept before the link is made, so close() removes the folder if symlink fails.
    m_folder = work;
    const std::string link = m_folder + "/picture" + fs::path(path).extension().string();
    if (::symlink(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), link.c_str()) != 0) {
        close();
        return false;
    }
    m_readPath = link;
    return true;
}

}  // namespace pressdeck::core
