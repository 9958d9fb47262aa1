#include "qel/sync/named_object_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "station_dirs.h"

namespace qel {
namespace {

std::atomic<uint64_t> g_forkGeneration{1};
std::atomic<uint64_t> g_processKey{0};

uint64_t newKey() {
    std::random_device rd;
    uint64_t key = 0;
    while (key == 0) key = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return key;
}

void onForkChild() {
    g_forkGeneration.fetch_add(1);
    g_processKey.store(0);
}

void registerForkHandler() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, onForkChild);
        return true;
    }();
    (void)registered;
}

int fcntlRetry(int fd, int cmd, struct flock* fl) {
    int rc;
    do {
        rc = ::fcntl(fd, cmd, fl);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

struct flock byteLock(short type, off_t byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    fl.l_pid = 0;  // required by the OFD commands
    return fl;
}

DWORD errorFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

bool sameFile(int fd, const std::filesystem::path& path) {
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.' || c >= 0x80;
}

}  // namespace

std::string encodeObjectName(std::string_view name) {
    for (std::string_view prefix : {"Global\\", "Local\\"}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (isKept(c) && !(i == 0 && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    constexpr size_t kMaxFileName = 200;
    if (out.size() > kMaxFileName) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the name as given
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        out.resize(kMaxFileName - 17);
        out.push_back('~');
        for (int shift = 60; shift >= 0; shift -= 4) out.push_back(hex[(h >> shift) & 15]);
    }
    return out;
}

std::filesystem::path namedObjectPath(std::string_view folder, std::string_view name) {
    std::filesystem::path dir = stationRunDir() / std::string(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir / encodeObjectName(name);
}

uint64_t forkGeneration() {
    return g_forkGeneration.load(std::memory_order_relaxed);
}

uint64_t NamedObjectFile::processKey() {
    registerForkHandler();
    uint64_t key = g_processKey.load();
    if (key == 0) {
        uint64_t fresh = newKey();
        if (g_processKey.compare_exchange_strong(key, fresh)) key = fresh;
    }
    return key;
}

off_t NamedObjectFile::processKeyOffset(uint64_t key) {
    return static_cast<off_t>((uint64_t{1} << 32) + (key & ((uint64_t{1} << 40) - 1)));
}

NamedObjectFile::OpenResult NamedObjectFile::open(
    const std::filesystem::path& path, Mode mode, size_t size,
    const std::function<void(NamedObjectFile&)>& onCreated) {
    registerForkHandler();
    OpenResult result;
    const int flags = O_RDWR | O_CLOEXEC | (mode == Mode::CreateOrOpen ? O_CREAT : 0);
    for (;;) {
        int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) {
            result.error = (errno == ENOENT && mode == Mode::OpenExisting) ? ERROR_FILE_NOT_FOUND
                                                                           : errorFromErrno(errno);
            return result;
        }
        struct flock guard = byteLock(F_WRLCK, kGuardByte);
        if (fcntlRetry(fd, F_OFD_SETLKW, &guard) != 0) {
            result.error = errorFromErrno(errno);
            ::close(fd);
            return result;
        }
        // The file may have been deleted by its last user between our open and the guard.
        if (!sameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<NamedObjectFile> file(new NamedObjectFile);
        file->m_path = path;
        file->m_fd = fd;
        file->m_generation = forkGeneration();
        const bool present = file->lockedByOther(kPresenceByte);
        if (!present && mode == Mode::OpenExisting) {
            ::unlink(path.c_str());  // left by processes that died: nobody has it
            result.error = ERROR_FILE_NOT_FOUND;
            return result;  // closing fd drops the guard
        }
        if (!present) {
            if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                result.error = errorFromErrno(errno);
                ::unlink(path.c_str());
                return result;
            }
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            result.error = errorFromErrno(errno);
            return result;
        }
        if (!file->tryLockByte(kPresenceByte, false)) {
            result.error = errorFromErrno(errno);
            return result;
        }
        file->m_size = static_cast<size_t>(st.st_size);
        if (file->m_size > 0) {
            void* p = ::mmap(nullptr, file->m_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                result.error = errorFromErrno(errno);
                file->unlockByte(kPresenceByte);
                if (!present) ::unlink(path.c_str());
                return result;
            }
            file->m_data = p;
        }
        if (!present && onCreated) onCreated(*file);
        file->unlockByte(kGuardByte);
        result.created = !present;
        result.file = std::move(file);
        return result;
    }
}

NamedObjectFile::~NamedObjectFile() {
    if (m_fd < 0) return;
    if (usable()) {
        struct flock guard = byteLock(F_WRLCK, kGuardByte);
        if (fcntlRetry(m_fd, F_OFD_SETLKW, &guard) == 0) {
            unlockByte(kPresenceByte);
            if (!lockedByOther(kPresenceByte) && sameFile(m_fd, m_path)) ::unlink(m_path.c_str());
        }
    }
    // In a forked child the parent still uses these locks: only unmap and close (the locks stay
    // with the parent's descriptor).
    if (m_data) ::munmap(m_data, m_size);
    ::close(m_fd);
}

NamedObjectFile::Guard::Guard(const NamedObjectFile& file) : m_file(file) {
    struct flock fl = byteLock(F_WRLCK, kGuardByte);
    fcntlRetry(m_file.m_fd, F_OFD_SETLKW, &fl);
}

NamedObjectFile::Guard::~Guard() {
    m_file.unlockByte(kGuardByte);
}

bool NamedObjectFile::tryLockByte(off_t byte, bool exclusive) const {
    struct flock fl = byteLock(exclusive ? F_WRLCK : F_RDLCK, byte);
    return fcntlRetry(m_fd, F_OFD_SETLK, &fl) == 0;
}

void NamedObjectFile::unlockByte(off_t byte) const {
    struct flock fl = byteLock(F_UNLCK, byte);
    fcntlRetry(m_fd, F_OFD_SETLK, &fl);
}

bool NamedObjectFile::lockedByOther(off_t byte) const {
    struct flock fl = byteLock(F_WRLCK, byte);
    if (fcntlRetry(m_fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

}  // namespace qel
