/*
 * Builds the neutral 3D and 1D tables as text in memory and writes such text to new files. The
 * builders touch no disk; the writer takes any text and, once it has created the file, either
 * completes it or removes it again.
 */
#include "qelkit/neutral_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelkit {

namespace {

// The input value the readers give grid index q of a 33-point axis.
int gridValue(int q) {
    // Index 1 gives 7, 2 gives 15 and 32 gives 255, so the axis spans 0 to 255.
    return q == 0 ? 0 : 8 * (q - 1) + 7;
}

}  // namespace

std::string Neutral3dTableText() {
    std::string text = "3D,neutral\r\n";
    // 33 * 33 * 33 records of at most 22 bytes each, CR LF included, so appending never
    // reallocates.
    text.reserve(35937 * 24);
    char line[80];
    for (int r = 0; r <= 32; ++r)
        for (int g = 0; g <= 32; ++g)
            for (int b = 0; b <= 32; ++b) {
                std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d\r\n", r, g, b, gridValue(r),
                              gridValue(g), gridValue(b));
                text += line;
            }
    return text;
}

std::string Neutral1dTableText() {
    std::string text = "1D,neutral\r\n";
    char line[64];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(line, sizeof line, "%d,%d,%d,%d\r\n", i, i, i, i);
        text += line;
    }
    return text;
}

WriteOutcome WriteNewFile(const std::filesystem::path& path, const std::string& text,
                          std::string* error) {
    // O_EXCL: a file that appears meanwhile (or is there) is never replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0) {
        if (errno == EEXIST) return WriteOutcome::Kept;
        if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return WriteOutcome::Failed;
    }
    ::fchmod(fd, 0660);  // whatever the umask
    size_t done = 0;
    // write may take fewer bytes than asked; done advances by what it took.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A partial file must not stay: the next run would report it as Kept.
        if (n <= 0) {
            if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return WriteOutcome::Failed;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) {
        if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

}  // namespace qelkit
