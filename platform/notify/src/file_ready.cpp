#include "qel/notify/file_ready.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qel/clock/clock.h"

namespace qel {
namespace {

enum class Lease { Granted, Refused, Unavailable };

// Tries a read lease and gives it back at once.
Lease tryReadLease(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == EWOULDBLOCK ? Lease::Refused : Lease::Unavailable;
    Lease result = Lease::Granted;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        // EAGAIN: a writer has the file open. EACCES, EINVAL, ENOLCK...: no lease for us here.
        result = errno == EAGAIN ? Lease::Refused : Lease::Unavailable;
    } else {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return result;
}

}  // namespace

FileLook lookAt(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

LeaseAnswer askReadLease(const std::filesystem::path& file) {
    switch (tryReadLease(file)) {
        case Lease::Granted:
            return LeaseAnswer::NoWriter;
        case Lease::Refused:
            return LeaseAnswer::Writer;
        case Lease::Unavailable:
            break;
    }
    return LeaseAnswer::Unknown;
}

bool WriteSettle::ready(const std::filesystem::path& file) {
    const uint64_t now = Clock::now();
    forgetOld(now);
    const FileLook look = lookAt(file);
    if (!look.exists) {
        m_seen.erase(file.string());
        return false;
    }
    switch (askReadLease(file)) {
        case LeaseAnswer::NoWriter:
            m_seen.erase(file.string());
            return true;
        case LeaseAnswer::Writer:
            m_seen.erase(file.string());
            return false;
        case LeaseAnswer::Unknown:
            break;
    }
    auto [it, first] = m_seen.try_emplace(file.string(), Seen{look, now, now});
    Seen& seen = it->second;
    seen.askedMs = now;
    if (first || seen.look != look) {
        seen.look = look;
        seen.sinceMs = now;
        return false;
    }
    return now - seen.sinceMs >= m_settleMs;
}

void WriteSettle::forgetOld(uint64_t nowMs) {
    const uint64_t keep = std::max<uint64_t>(10ull * m_settleMs, 60000);
    if (nowMs - m_sweptMs < keep / 10) return;
    m_sweptMs = nowMs;
    std::erase_if(m_seen, [&](const auto& e) { return nowMs - e.second.askedMs > keep; });
}

bool isFileBeingWritten(const std::filesystem::path& file, uint32_t settleMs, WriteCheck check) {
    const FileLook first = lookAt(file);
    if (!first.exists || ::access(file.c_str(), R_OK) != 0) return true;
    if (check == WriteCheck::Auto) {
        switch (tryReadLease(file)) {
            case Lease::Granted:
                return false;
            case Lease::Refused:
                return true;
            case Lease::Unavailable:
                break;
        }
    }
    Clock::sleep(settleMs);
    const FileLook second = lookAt(file);
    return !second.exists || second != first;
}

}  // namespace qel
