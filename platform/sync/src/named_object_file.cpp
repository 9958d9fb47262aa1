#include "qel/sync/named_object_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>

#include "qel/base/safe_files.h"
#include "qel/base/station_root.h"
#include "qel/sync/sync.h"

namespace qel {
namespace {

std::atomic<uint64_t> g_forkGeneration{1};
std::atomic<uint64_t> g_processKey{0};

uint64_t newKey() {
    std::random_device rd;
    uint64_t key = 0;
    while (key <= 1) key = (static_cast<uint64_t>(rd()) << 32) ^ rd();  // 0 and 1 are states
    return key;
}

// The descriptors and mappings of named objects. A forked child closes and unmaps its copies at
// once: they would keep the parent's file descriptions, and with them the parent's locks, alive
// after the parent has closed them or died.
struct ForkedResources {
    std::mutex mutex;
    std::set<int> fds;
    std::map<void*, size_t> mappings;
};

ForkedResources& forkedResources() {
    static ForkedResources* r = new ForkedResources;  // never destroyed
    return *r;
}

void beforeFork() {
    forkedResources().mutex.lock();
}
void afterForkParent() {
    forkedResources().mutex.unlock();
}
void afterForkChild() {
    auto& r = forkedResources();
    for (auto& [address, length] : r.mappings) {
        // Same addresses, private anonymous memory: the child's stale pointers stay harmless.
        ::mmap(address, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0);
    }
    for (int fd : r.fds) ::close(fd);
    r.mappings.clear();
    r.fds.clear();
    r.mutex.unlock();
    g_forkGeneration.fetch_add(1);
    g_processKey.store(0);
}

void registerForkHandler() {
    static const bool registered = [] {
        pthread_atfork(beforeFork, afterForkParent, afterForkChild);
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

// True while the name `name` of the folder dirFd (not followed when a link) is the open file fd.
bool sameFile(int fd, int dirFd, const std::string& name) {
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::fstatat(dirFd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folders of named objects below the runtime folder: group members share them, and the
// sticky bit keeps each member from renaming or deleting the files of another.
constexpr mode_t kObjectFolderMode = 01770;

UniqueFd openObjectFolder(const std::filesystem::path& base, const std::filesystem::path& folder,
                          bool create, std::string* error) {
    FolderWalk walk;
    walk.create = create;
    walk.mode = kObjectFolderMode;
    // The runtime folder itself is configuration; its last component must still be a real
    // folder (a shared root could hold a planted "run" link).
    UniqueFd top = openFolderBelow(base.parent_path(), base.filename(), walk, error);
    if (!top) return top;
    return openFolderBelow(top.get(), base, folder, walk, error);
}

thread_local std::string t_lastErrorText;

bool isKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.' || c >= 0x80;
}

// The named objects this process has open, by file path. Recursive: an object's destructor
// (which removes its entry) may run while the table is locked. A new table starts after fork():
// the parent's objects are not the child's.
struct NamedObjectTable {
    std::recursive_mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<KernelObject>> objects;
    uint64_t generation = 0;
    NamedObjectTable* parent = nullptr;  // kept reachable: its handles are the parent's
};

NamedObjectTable& namedObjects() {
    // Never destroyed: handles may be closed at exit. Two threads that meet the first use (or the
    // first use after fork) at once must end with one table, or each would guard its own.
    static std::atomic<NamedObjectTable*> current{nullptr};
    NamedObjectTable* t = current.load(std::memory_order_acquire);
    const uint64_t generation = forkGeneration();
    if (t && t->generation == generation) return *t;
    auto* fresh = new NamedObjectTable;
    fresh->generation = generation;
    fresh->parent = t;
    if (current.compare_exchange_strong(t, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread installed its table first
    return *t;
}

}  // namespace

NamedKernelObject::~NamedKernelObject() {
    if (!m_file) return;
    auto& table = namedObjects();
    std::lock_guard lock(table.mutex);  // a Create of the name waits until the file is left
    auto it = table.objects.find(m_key);
    if (it != table.objects.end() && it->second.expired()) table.objects.erase(it);
    m_file.reset();
}

HANDLE openNamedObject(std::string_view folder, LPCSTR name, NamedObjectFile::Mode mode,
                       size_t size, std::shared_ptr<NamedKernelObject> fresh,
                       const std::function<void(NamedObjectFile&)>& init,
                       const std::function<void(NamedKernelObject&, bool)>& after,
                       bool mapContent) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool creating = mode == NamedObjectFile::Mode::CreateOrOpen;
    const std::filesystem::path base = runDir();
    const std::string fileName = encodeObjectName(name);
    const std::filesystem::path path = base / std::string(folder) / fileName;
    std::string key = path.string();
    auto& table = namedObjects();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(key);
    if (it != table.objects.end()) {
        if (auto existing = it->second.lock()) {
            HANDLE h = registerHandle(std::move(existing));
            SetLastError(creating ? ERROR_ALREADY_EXISTS : 0);
            return h;
        }
    }
    auto opened =
        NamedObjectFile::open(base, std::string(folder), fileName, mode, size, init, mapContent);
    if (!opened.file) {
        // Not found is an answer; any other failure is a fault of the station's files that a
        // person has to mend, and says so once.
        if (opened.error != ERROR_FILE_NOT_FOUND && opened.errorText != t_lastErrorText)
            std::fprintf(stderr, "qel sync: %s\n", opened.errorText.c_str());
        t_lastErrorText = opened.errorText;
        SetLastError(opened.error);
        return nullptr;
    }
    t_lastErrorText.clear();
    fresh->m_file = std::move(opened.file);
    fresh->m_key = key;
    if (after) after(*fresh, opened.created);
    table.objects[key] = fresh;
    HANDLE h = registerHandle(std::move(fresh));
    SetLastError(creating && !opened.created ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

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
    return runDir() / std::string(folder) / encodeObjectName(name);
}

std::string namedObjectErrorText() {
    return t_lastErrorText;
}

void trackSharedFd(int fd, bool track) {
    registerForkHandler();
    auto& r = forkedResources();
    std::lock_guard lock(r.mutex);
    if (track)
        r.fds.insert(fd);
    else
        r.fds.erase(fd);
}

void trackSharedMapping(void* address, size_t length, bool track) {
    registerForkHandler();
    auto& r = forkedResources();
    std::lock_guard lock(r.mutex);
    if (track)
        r.mappings[address] = length;
    else
        r.mappings.erase(address);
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
    const std::filesystem::path& base, const std::string& folder, const std::string& name,
    Mode mode, size_t size, const std::function<void(NamedObjectFile&)>& onCreated,
    bool mapContent) {
    registerForkHandler();
    OpenResult result;
    const std::filesystem::path path = base / folder / name;
    const bool creating = mode == Mode::CreateOrOpen;
    auto failed = [&](int err, std::string text) {
        result.error = errorFromErrno(err);
        result.errorText = std::move(text);
        return std::move(result);
    };
    auto failedErrno = [&](const char* what) {
        const int err = errno;
        return failed(
            err, std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(err));
    };
    std::string text;
    UniqueFd dir = openObjectFolder(base, folder, creating, &text);
    if (!dir) {
        if (errno == ENOENT && !creating) {
            result.error = ERROR_FILE_NOT_FOUND;
            return result;
        }
        return failed(errno, text);
    }
    for (;;) {
        // Station processes share these files through the station's group, nobody else: owner
        // and group read and write, whatever the umask. A file found there is used only when it
        // is a plain file of the station; only a file made by this call gets its mode set.
        UniqueFd opened = openFileAt(dir.get(), name, O_RDWR | (creating ? O_CREAT : 0), 0660,
                                     nullptr, path, &text);
        if (!opened) {
            if (errno == ENOENT && !creating) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            const int err = errno;
            if (err == EACCES || err == EPERM)
                text +=
                    " (left by another user? remove it, or let this program's user or group "
                    "write its folder)";
            else if (text.find("remove") == std::string::npos)
                text += " (remove it)";
            return failed(err, text);
        }
        // Its last user may have deleted the file between our open and here: a file without a
        // name is no object any more, so look again rather than refuse it as a hard link.
        struct stat named {};
        if (::fstat(opened.get(), &named) == 0 && named.st_nlink == 0) continue;
        if (!checkSharedFile(opened.get(), path, &text)) return failed(errno, text);
        struct stat own {};
        if (::fstat(opened.get(), &own) == 0 && own.st_uid == ::geteuid() &&
            (own.st_mode & 07777) != 0660)
            ::fchmod(opened.get(), 0660);
        const int fd = opened.release();
        // From here on the destructor leaves (and, when nobody else has it, deletes) the file.
        std::unique_ptr<NamedObjectFile> file(new NamedObjectFile);
        file->m_path = path;
        file->m_base = base;
        file->m_folder = folder;
        file->m_name = name;
        file->m_fd = fd;
        file->m_generation = forkGeneration();
        trackSharedFd(fd, true);
        struct flock guard = byteLock(F_WRLCK, kGuardByte);
        if (fcntlRetry(fd, F_OFD_SETLKW, &guard) != 0) return failedErrno("lock");
        // The file may have been deleted by its last user between our open and the guard.
        if (!sameFile(fd, dir.get(), name)) {
            file->m_name.clear();  // not ours to delete
            continue;
        }
        const bool present = file->lockedByOther(kPresenceByte);
        if (!present && mode == Mode::OpenExisting) {
            result.error = ERROR_FILE_NOT_FOUND;  // left by processes that died: deleted
            return result;
        }
        if (!present && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0))
            return failedErrno("clear");
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !file->tryLockByte(kPresenceByte, false))
            return failedErrno("join");
        file->m_size = static_cast<size_t>(st.st_size);
        if (mapContent && file->m_size > 0) {
            void* p = ::mmap(nullptr, file->m_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) return failedErrno("map");
            file->m_data = p;
            trackSharedMapping(p, file->m_size, true);
        }
        if (!present && onCreated) onCreated(*file);
        file->unlockByte(kGuardByte);
        result.created = !present;
        result.file = std::move(file);
        return result;
    }
}

NamedObjectFile::~NamedObjectFile() {
    // A forked child dropped its copies of the descriptor and mapping at the fork.
    if (m_fd < 0 || !usable()) return;
    struct flock guard = byteLock(F_WRLCK, kGuardByte);
    if (fcntlRetry(m_fd, F_OFD_SETLKW, &guard) == 0) {
        unlockByte(kPresenceByte);
        if (!m_name.empty() && !lockedByOther(kPresenceByte)) {
            // Walked again without following links: the name is deleted only while it is this
            // file. In a sticky folder only the file's owner (or the folder's) may delete it; a
            // file left by another user is cleared and reused by the next opener.
            std::string ignored;
            UniqueFd dir = openObjectFolder(m_base, m_folder, false, &ignored);
            if (dir && sameFile(m_fd, dir.get(), m_name)) ::unlinkat(dir.get(), m_name.c_str(), 0);
        }
    }
    if (m_data) {
        trackSharedMapping(m_data, m_size, false);
        ::munmap(m_data, m_size);
    }
    // Every lock of this description goes now, even if a copy of the descriptor lives on in a
    // child between its fork and exec.
    struct flock all = byteLock(F_UNLCK, 0);
    all.l_len = 0;
    fcntlRetry(m_fd, F_OFD_SETLK, &all);
    trackSharedFd(m_fd, false);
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
