/*
 * Provides the Windows folder change notification calls on top of one inotify descriptor shared by
 * the whole process. No thread reads events here: the queue is read when a wait polls a handle or
 * a new handle is made, and each event goes to the handles that own its watch. A matching event
 * sets a flag in the handle, which stays set until FindNextChangeNotification clears it. One mutex
 * guards the descriptor, the ownership map and the state of the handles.
 */
#include "qel/notify/notify.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qel/base/errors.h"
#include "qel/base/handle.h"

namespace qel {
namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr DWORD kKnownFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

// File and folder names map to the same events, because inotify tells the two apart only on the
// event itself, by IN_ISDIR; counts() then sorts them.
uint32_t inotifyMask(DWORD filter) {
    uint32_t mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) mask |= kNameEvents;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
    if (filter & FILE_NOTIFY_CHANGE_SIZE) mask |= IN_MODIFY;
    if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS) mask |= IN_ACCESS;
    if (filter & FILE_NOTIFY_CHANGE_CREATION) mask |= IN_CREATE;
    return mask;
}

// Whether one inotify event is a change under the filter.
bool counts(DWORD filter, uint32_t event) {
    const bool dir = event & IN_ISDIR;
    if (event & kNameEvents) {
        if ((filter & FILE_NOTIFY_CHANGE_FILE_NAME) && !dir) return true;
        if ((filter & FILE_NOTIFY_CHANGE_DIR_NAME) && dir) return true;
        if ((filter & FILE_NOTIFY_CHANGE_CREATION) && (event & IN_CREATE)) return true;
    }
    // Name events were judged above and must be masked out here. A folder created under a
    // file-name filter gives IN_CREATE | IN_ISDIR: no branch above accepts it, and without the
    // mask IN_CREATE would match the filter's own events.
    return (event & inotifyMask(filter) & ~kNameEvents) != 0;
}

class ChangeNotification;

// The process's one inotify descriptor and which handles each watch serves.
class Watcher {
  public:
    static Watcher& instance() {
        static Watcher* w = new Watcher;  // handles may be closed at exit
        return *w;
    }

    // Taken by the callers, not by the methods, and not recursive: nothing called with it held may
    // lock it again.
    std::mutex mutex;

    int descriptor(DWORD& error) {
        if (m_fd < 0) {
            // Non-blocking, so that drain() ends on an empty queue instead of hanging with the
            // mutex held.
            m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_fd < 0) error = errorFromErrno(errno);
        }
        return m_fd;
    }

    // Adds a watch for one folder, for the handle; -1 with errno set on failure.
    int addWatch(const std::string& folder, uint32_t mask, ChangeNotification* owner) {
        // inotify returns the same descriptor for a folder that is already watched and would
        // replace its mask. IN_MASK_ADD joins the masks instead, so a second handle cannot cut off
        // the first one's events; counts() drops the surplus for each handle. IN_ONLYDIR makes a
        // plain file fail with ENOTDIR.
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(),
                                           mask | kSelfEvents | IN_ONLYDIR | IN_MASK_ADD);
        if (wd >= 0) m_owners[wd].insert(owner);
        return wd;
    }

    // The kernel watch ends only with its last owner. The IN_IGNORED that this queues finds no
    // entry in m_owners, and drain() skips it.
    void removeOwner(ChangeNotification* owner, const std::set<int>& wds) {
        for (int wd : wds) {
            auto it = m_owners.find(wd);
            if (it == m_owners.end()) continue;
            it->second.erase(owner);
            if (it->second.empty()) {
                ::inotify_rm_watch(m_fd, wd);
                m_owners.erase(it);
            }
        }
    }

    // Reads every pending event and hands it to the handles of its watch. Lock held.
    void drain();

  private:
    int m_fd = -1;
    // Plain pointers that own nothing: the destructor of a handle takes its pointer out under the
    // mutex, so drain() does not meet a destroyed object.
    std::map<int, std::set<ChangeNotification*>> m_owners;
};

class ChangeNotification : public KernelObject {
  public:
    ChangeNotification(std::string folder, bool subtree, DWORD filter)
        : m_folder(std::move(folder)), m_subtree(subtree), m_filter(filter) {}

    ~ChangeNotification() override {
        auto& w = Watcher::instance();
        std::lock_guard lock(w.mutex);
        w.removeOwner(this, m_watches);
    }

    bool isWaitable() const override { return true; }
    bool needsPolling() const override { return true; }

    // Only looks, despite its name: the flag stays set for later waits. The drain serves the other
    // handles' events too.
    WaitState tryTake() override {
        auto& w = Watcher::instance();
        std::lock_guard lock(w.mutex);
        w.drain();
        return m_signalled ? WaitState::Signalled : WaitState::NotSignalled;
    }

    // Starts watching; false with GetLastError set. Watcher lock held.
    bool start(Watcher& w) {
        const int wd = w.addWatch(m_folder, inotifyMask(m_filter), this);
        if (wd < 0) {
            const int err = errno;
            SetLastError(err == ENOTDIR                   ? ERROR_DIRECTORY
                         : err == ENOSPC || err == EMFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                          : errorFromErrno(err, m_folder));
            return false;
        }
        m_rootWatch = wd;
        m_watches.insert(wd);
        if (m_subtree) watchBelow(w, m_folder);
        return true;
    }

    // Re-arms; false when the folder is gone. Watcher lock held.
    bool rearm() {
        if (m_gone) return false;
        // Does not read the queue: a change made since the last look is still there and signals
        // the next wait.
        m_signalled = false;
        return true;
    }

    // One event of one of this handle's watches. Watcher lock held.
    void onEvent(Watcher& w, int wd, uint32_t mask, const char* name) {
        // Events were lost and nothing tells which, so the handle reports a change rather than
        // miss one.
        if (mask & IN_Q_OVERFLOW) {
            m_signalled = true;
            return;
        }
        if (mask & IN_IGNORED) {  // the watch ended: its folder was deleted
            m_watches.erase(wd);
            m_paths.erase(wd);
            if (wd == m_rootWatch) m_gone = m_signalled = true;
            return;
        }
        // A moved folder keeps its watch, but the path no longer leads to it, so the handle counts
        // as gone for good.
        if (wd == m_rootWatch && (mask & kSelfEvents)) {
            m_gone = m_signalled = true;
            return;
        }
        if (mask & kSelfEvents) return;  // a subfolder moved away: its parent reports the name
        if (counts(m_filter, mask)) m_signalled = true;
        if (m_subtree && (mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)) && name) {
            auto it = m_paths.find(wd);
            // Events carry only the entry's name, so the full path is rebuilt from the watch:
            // "late" in the watch of /a/sub gives /a/sub/late.
            const std::string parent = wd == m_rootWatch     ? m_folder
                                       : it != m_paths.end() ? it->second
                                                             : std::string();
            if (!parent.empty()) {
                const std::string sub = parent + "/" + name;
                addSub(w, sub);
                watchBelow(w, sub);
                // Entries made in the new folder before its watch began were not reported.
                std::error_code ec;
                // is_empty returns false when it fails, so without the test of ec a folder that
                // has already vanished would count as filled.
                if ((m_filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) &&
                    !std::filesystem::is_empty(sub, ec) && !ec)
                    m_signalled = true;
            }
        }
    }

  private:
    void addSub(Watcher& w, const std::string& folder) {
        const int wd = w.addWatch(folder, inotifyMask(m_filter), this);
        if (wd < 0) return;  // vanished meanwhile, or the watch limit: the rest still works
        m_watches.insert(wd);
        // A folder renamed inside the tree keeps its descriptor, so this replaces its old path.
        m_paths[wd] = folder;
    }

    void watchBelow(Watcher& w, const std::string& folder) {
        std::error_code ec;
        namespace fs = std::filesystem;
        // The iterator does not enter linked folders, and links get no watch below, which keeps
        // the scan inside the tree and free of cycles.
        for (fs::recursive_directory_iterator
                 it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                addSub(w, it->path().string());
        }
    }

    const std::string m_folder;
    const bool m_subtree;
    const DWORD m_filter;
    int m_rootWatch = -1;
    std::set<int> m_watches;
    std::map<int, std::string> m_paths;  // subfolder watches
    bool m_signalled = false;
    bool m_gone = false;
};

void Watcher::drain() {
    if (m_fd < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more
        }
        // Records vary in length: one with len 16 takes 16 bytes of header and 16 of padded name,
        // so the next starts 32 bytes on.
        for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            pos += ssize_t(sizeof(inotify_event) + e->len);
            const char* name = e->len ? e->name : nullptr;
            if (e->mask & IN_Q_OVERFLOW) {
                // An overflow event carries wd -1 and belongs to no watch, so each handle with a
                // watch is told. onEvent returns at once for it and leaves m_owners unchanged
                // during this loop.
                for (auto& [wd, owners] : m_owners)
                    for (auto* owner : owners) owner->onEvent(*this, wd, e->mask, name);
                continue;
            }
            auto it = m_owners.find(e->wd);
            if (it == m_owners.end()) continue;
            const std::set<ChangeNotification*> owners = it->second;  // onEvent may add watches
            for (auto* owner : owners) owner->onEvent(*this, e->wd, e->mask, name);
            if (e->mask & IN_IGNORED) m_owners.erase(e->wd);
        }
    }
}

}  // namespace
}  // namespace qel

HANDLE FindFirstChangeNotificationA(LPCSTR path, BOOL watchSubtree, DWORD filter) {
    using namespace qel;
    if (!path || !*path || (filter & kKnownFilters) == 0) {
        SetLastError(path && *path ? ERROR_INVALID_PARAMETER
                                   : (path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER));
        return INVALID_HANDLE_VALUE;
    }
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Declared outside the locked block: when a step below fails, the lock is released before the
    // object's destructor takes the same mutex.
    auto object = std::make_shared<ChangeNotification>(folder, watchSubtree != FALSE, filter);
    {
        auto& w = Watcher::instance();
        std::lock_guard lock(w.mutex);
        DWORD error = ERROR_SUCCESS;
        if (w.descriptor(error) < 0) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // Events already queued belong to earlier handles, not to this new one.
        w.drain();
        if (!object->start(w)) return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return registerHandle(std::move(object));
}

BOOL FindNextChangeNotification(HANDLE handle) {
    auto object = qel::lookupHandleAs<qel::ChangeNotification>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto& w = qel::Watcher::instance();
    std::lock_guard lock(w.mutex);
    if (!object->rearm()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE handle) {
    // The type check keeps other kinds of handle from being closed through this call. The watches
    // end with the object's destructor.
    if (!qel::lookupHandleAs<qel::ChangeNotification>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}
