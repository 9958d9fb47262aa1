#include "qel/notify/file_ready.h"

#include <fcntl.h>
#include <sys/inotify.h>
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

WriteSettle::WriteSettle(uint32_t settleMs)
    : m_settleMs(settleMs), m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

WriteSettle::~WriteSettle() {
    if (m_inotify >= 0) ::close(m_inotify);
}

bool WriteSettle::ready(const std::filesystem::path& given) {
    const std::filesystem::path file = given.lexically_normal();
    const std::string key = file.string();
    const uint64_t now = Clock::now();
    forgetOld(now);
    const FileLook look = lookAt(file);
    if (!look.exists) {
        m_seen.erase(key);
        return false;
    }
    switch (askReadLease(file)) {
        case LeaseAnswer::NoWriter:
            m_seen.erase(key);
            return true;
        case LeaseAnswer::Writer:
            m_seen.erase(key);
            return false;
        case LeaseAnswer::Unknown:
            break;
    }
    watchFolder(file.parent_path());
    auto [it, first] = m_seen.try_emplace(key, Seen{look, now, now});
    Seen& seen = it->second;
    seen.askedMs = now;
    if (first || seen.look != look || m_written.count(key)) {
        seen.look = look;
        seen.sinceMs = now;
        return false;
    }
    return now - seen.sinceMs >= m_settleMs;
}

void WriteSettle::watchFolder(const std::filesystem::path& given) {
    std::filesystem::path folder = given.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
    readEvents();  // also so that the kernel's queue of events never overflows
    if (m_inotify < 0 || m_watched.count(folder.string())) return;
    const int wd = ::inotify_add_watch(
        m_inotify, folder.c_str(),
        IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) return;
    m_folders[wd] = folder;
    m_watched.insert(folder.string());
}

void WriteSettle::readEvents() {
    if (m_inotify < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0) return;  // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                m_written.clear();  // writes were lost: the look alone decides from here
                continue;
            }
            const auto folder = m_folders.find(e->wd);
            if (folder == m_folders.end()) continue;
            if (e->mask & IN_IGNORED) {  // the folder went
                m_watched.erase(folder->second.string());
                m_folders.erase(folder);
                continue;
            }
            if (e->len == 0 || (e->mask & IN_ISDIR)) continue;
            const std::string key = (folder->second / e->name).string();
            // A creation alone is no write: links are made without one, and a writer that
            // opened the file writes soon or is held back by the look.
            if (e->mask & IN_MODIFY)
                m_written.insert(key);
            else  // closed after writing, deleted, renamed away, or renamed into place whole
                m_written.erase(key);
        }
    }
}

void WriteSettle::forgetOld(uint64_t nowMs) {
    const uint64_t keep = std::max<uint64_t>(10ull * m_settleMs, 60000);
    if (nowMs - m_sweptMs < keep / 10) return;
    m_sweptMs = nowMs;
    std::erase_if(m_seen, [&](const auto& e) { return nowMs - e.second.askedMs > keep; });
    // A file deleted without its deletion seen (an overflow) must not stay written for ever.
    std::erase_if(m_written, [&](const std::string& f) { return !lookAt(f).exists; });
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
