// Class objects offered by this process (CoRegisterClassObject) and activation of server
// programs.
//
// Endpoints live in <root>/run/com (created for the user only): "{clsid}.sock" is the listening
// socket of the process that offers the class, "{clsid}.owner" is locked by that process while it
// offers it (so a socket whose owner lock is free is stale: its process ended without revoking),
// and "{clsid}.start" is locked by a client while it starts the server program, so that clients
// racing to create the first object start one server, not several. Both ends check that the peer
// runs as the same user (SO_PEERCRED) before a byte is exchanged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "qel/base/handle.h"
#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/safe_files.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/remote.h"
#include "qel/registry/registry.h"
#include "remote_internal.h"

namespace qel::detail {

namespace {

namespace fs = std::filesystem;

fs::path endpointDir() {
    const fs::path run = runDir();
    // Made for the user only, without following links: a link planted in its place is refused.
    FolderWalk walk;
    walk.create = true;
    walk.mode = 0700;
    std::string error;
    if (!openFolderBelow(run, "com", walk, &error)) {
        std::fprintf(stderr, "qel com: %s\n", error.c_str());
        return "/dev/null";  // no path below it exists: every call on the folder fails
    }
    return run / "com";
}

// A socket address for dir/name; paths too long for sockaddr_un go through an open descriptor
// of the folder.
class SocketAddress {
  public:
    SocketAddress(const fs::path& dir, const std::string& name) {
        std::memset(&m_addr, 0, sizeof m_addr);
        m_addr.sun_family = AF_UNIX;
        std::string path = (dir / name).string();
        if (path.size() >= sizeof m_addr.sun_path) {
            m_dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_dirFd < 0) return;
            path = "/proc/self/fd/" + std::to_string(m_dirFd) + "/" + name;
            if (path.size() >= sizeof m_addr.sun_path) return;
        }
        std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
        m_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    ~SocketAddress() {
        if (m_dirFd >= 0) ::close(m_dirFd);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool valid() const { return m_len != 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t size() const { return m_len; }

  private:
    sockaddr_un m_addr{};
    socklen_t m_len = 0;
    int m_dirFd = -1;
};

std::string endpointName(REFCLSID clsid) {
    return guidToString(clsid) + ".sock";
}

// Only a peer of our own user is served or believed.
bool samePeer(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
           cred.uid == ::geteuid();
}

// Takes an exclusive lock on dir/name without waiting; the descriptor, or -1.
int tryLock(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// --- Server ---

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    ~Listener() { stop(); }

    static HRESULT start(REFCLSID clsid, std::shared_ptr<Apartment> apt,
                         std::shared_ptr<Listener>* out) {
        const fs::path dir = endpointDir();
        const std::string id = guidToString(clsid);
        auto l = std::make_shared<Listener>();
        l->m_apt = std::move(apt);
        l->m_clsid = clsid;
        l->m_lockFd = tryLock(dir / (id + ".owner"));
        if (l->m_lockFd < 0) return CO_E_OBJISREG;  // another living process offers it
        l->m_socket = dir / endpointName(clsid);
        ::unlink(l->m_socket.c_str());  // a stale one of a process that ended
        SocketAddress addr(dir, endpointName(clsid));
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || !addr.valid() || ::bind(fd, addr.get(), addr.size()) != 0 ||
            ::chmod(l->m_socket.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return E_FAIL;
        }
        l->m_fd = fd;
        std::thread([l, fd] { l->acceptLoop(fd); }).detach();
        *out = std::move(l);
        return S_OK;
    }

    // Stops offering: new clients are refused, connected ones stay served.
    void stop() {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0) return;
        ::unlink(m_socket.c_str());   // before the owner lock goes, so no successor's is removed
        ::shutdown(m_fd, SHUT_RDWR);  // ends the accept loop, which closes the socket
        m_fd = -1;
        ::close(m_lockFd);
        m_lockFd = -1;
    }

    const std::shared_ptr<Apartment>& apartment() const { return m_apt; }

  private:
    void acceptLoop(int fd) {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;
            }
            if (!samePeer(c)) {
                ::close(c);
                continue;
            }
            serveConnection(c, m_clsid, m_apt);
        }
        ::close(fd);
    }

    std::mutex m_mutex;
    int m_fd = -1;
    int m_lockFd = -1;
    fs::path m_socket;
    CLSID m_clsid{};
    std::shared_ptr<Apartment> m_apt;
};

struct Offered {
    CLSID clsid;
    ComPtr<IUnknown> factory;
    DWORD context;
    DWORD flags;
    std::shared_ptr<Listener> listener;
};

std::mutex& offeredMutex() {
    static std::mutex m;
    return m;
}
std::map<DWORD, Offered>& offered() {
    static auto* table = new std::map<DWORD, Offered>;
    return *table;
}

// --- Client ---

std::mutex& connectionCacheMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<Connection>>& connectionCache() {
    static auto* cache = new std::map<std::string, std::weak_ptr<Connection>>;
    return *cache;
}

// Connects to the class's endpoint: the socket, -1 when nobody serves it, -2 when the peer is
// not of our user.
int tryConnect(const fs::path& dir, REFCLSID clsid) {
    SocketAddress addr(dir, endpointName(clsid));
    if (!addr.valid()) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, addr.get(), addr.size()) != 0) {
        ::close(fd);
        return -1;
    }
    if (!samePeer(fd)) {
        ::close(fd);
        return -2;
    }
    return fd;
}

// The program and its arguments from a LocalServer32 value: a path (quoted when it holds
// spaces, or a whole value that names a file), then arguments separated by spaces. Nothing else
// is interpreted: no shell, no search.
std::vector<std::string> serverCommand(const std::string& value) {
    std::string v = value;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
    size_t start = v.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    v.erase(0, start);
    std::string program, rest;
    std::error_code ec;
    if (v[0] == '"') {
        size_t end = v.find('"', 1);
        if (end == std::string::npos) return {};
        program = v.substr(1, end - 1);
        rest = v.substr(end + 1);
    } else if (fs::is_regular_file(v, ec)) {
        program = v;
    } else {
        size_t space = v.find_first_of(" \t");
        program = v.substr(0, space);
        if (space != std::string::npos) rest = v.substr(space);
    }
    std::vector<std::string> argv{program};
    for (size_t i = 0; i < rest.size();) {
        size_t b = rest.find_first_not_of(" \t", i);
        if (b == std::string::npos) break;
        size_t e = rest.find_first_of(" \t", b);
        argv.push_back(rest.substr(b, e == std::string::npos ? std::string::npos : e - b));
        i = e == std::string::npos ? rest.size() : e;
    }
    return argv;
}

// A connected socket to a server of the class, starting the registered program when nobody
// serves it. The socket, or -1 with *hr set.
int connectOrStart(REFCLSID clsid, const std::string& command, HRESULT* hr) {
    const fs::path dir = endpointDir();
    const uint64_t deadline = Clock::now() + kServerStartTimeoutMs;
    int fd = tryConnect(dir, clsid);
    if (fd == -2) *hr = E_ACCESSDENIED;
    if (fd != -1) return fd;

    std::vector<std::string> argv = serverCommand(command);
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        *hr = CO_E_SERVER_EXEC_FAILURE;  // only an absolute program path is started
        return -1;
    }
    // Only a program of the installation: the registry is writable by the station's group.
    fs::path real;
    std::string why;
    if (!isInstalledFile(argv[0], installedProgramFolder(), &real, &why)) {
        if (!real.empty())
            std::fprintf(stderr,
                         "qel com: refused to start the server program %s: %s (server programs "
                         "are started only from the station's program folder)\n",
                         argv[0].c_str(), why.c_str());
        *hr = real.empty() ? CO_E_SERVER_EXEC_FAILURE : E_ACCESSDENIED;
        return -1;
    }
    argv[0] = real.string();
    argv.push_back("-Embedding");

    int lock = -1;
    while ((lock = tryLock(dir / (guidToString(clsid) + ".start"))) < 0) {
        if (Clock::now() >= deadline) {
            *hr = CO_E_SERVER_EXEC_FAILURE;
            return -1;
        }
        Clock::sleep(5);
    }
    // Another client may have started it while we waited for the lock.
    fd = tryConnect(dir, clsid);
    HANDLE process = nullptr;
    if (fd == -1) {
        process = spawnProcess(argv);
        if (!process) *hr = CO_E_SERVER_EXEC_FAILURE;
    }
    while (process && fd == -1) {
        fd = tryConnect(dir, clsid);
        if (fd != -1) break;
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) {
            *hr = CO_E_SERVER_EXEC_FAILURE;  // it ended without offering the class
            break;
        }
        if (Clock::now() >= deadline) {
            // A program that does not offer its class in time is not left running for nothing.
            TerminateProcess(process, 1);
            *hr = CO_E_SERVER_EXEC_FAILURE;
            break;
        }
        Clock::sleep(5);
    }
    if (process) CloseHandle(process);
    ::close(lock);
    if (fd == -2) {
        *hr = E_ACCESSDENIED;
        fd = -1;
    }
    return fd;
}

}  // namespace

HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    ComPtr<IUnknown> factory;
    {
        std::lock_guard lock(offeredMutex());
        for (auto& [cookie, o] : offered())
            if (o.clsid == clsid) {
                factory = o.factory;
                break;
            }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory->QueryInterface(riid, ppv);
}

HRESULT offeredLocalClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    *ppv = nullptr;
    ComPtr<IUnknown> factory;
    std::shared_ptr<Listener> stopNow;
    {
        std::lock_guard lock(offeredMutex());
        for (auto& [cookie, o] : offered())
            if (o.clsid == clsid && o.listener) {
                factory = o.factory;
                if (o.flags == REGCLS_SINGLEUSE) stopNow = std::move(o.listener);
                break;
            }
    }
    if (stopNow) stopNow->stop();  // a single-use class object serves one activation
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory->QueryInterface(riid, ppv);
}

HRESULT localServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    auto command = regReadString(HKEY_CLASSES_ROOT, classKeyOf(clsid) + "\\LocalServer32", "");
    if (!command) return REGDB_E_CLASSNOTREG;
    const std::string key = (endpointDir() / endpointName(clsid)).string();
    HRESULT hr = S_OK;
    // A second try after a lost connection: the server we reached was on its way out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard lock(connectionCacheMutex());
            connection = connectionCache()[key].lock();
            if (connection && connectionBroken(*connection)) connection.reset();
        }
        if (!connection) {
            int fd = connectOrStart(clsid, *command, &hr);
            if (fd < 0) return hr;
            connection = makeConnection(fd);
            std::lock_guard lock(connectionCacheMutex());
            connectionCache()[key] = connection;
        }
        hr = remoteClassObject(connection, clsid, riid, ppv);
        if (hr != RPC_E_DISCONNECTED) return hr;
    }
    return hr;
}

}  // namespace qel::detail

using namespace qel::detail;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                              LPDWORD cookie) {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!factory) return E_INVALIDARG;
    if (!threadInitialized()) return CO_E_NOTINITIALIZED;
    std::shared_ptr<Listener> listener;
    if (context & CLSCTX_LOCAL_SERVER) {
        std::shared_ptr<Apartment> apt = callingApartment();
        if (threadIsApartment() && !apt) return E_OUTOFMEMORY;
        HRESULT hr = Listener::start(clsid, apt, &listener);
        if (FAILED(hr)) return hr;
        // The apartment's end stops the offer and cuts its clients off, on its own thread.
        if (apt) {
            std::weak_ptr<Listener> weak = listener;
            addApartmentEndHook(apt, [weak, owner = apt.get()] {
                if (auto l = weak.lock()) l->stop();
                endServerConnectionsOf(owner);
            });
        }
    }
    static DWORD next = 1;
    std::lock_guard lock(offeredMutex());
    DWORD id = next++;
    offered()[id] = {clsid, factory, context, flags, std::move(listener)};
    *cookie = id;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    Offered gone;
    {
        std::lock_guard lock(offeredMutex());
        auto it = offered().find(cookie);
        if (it == offered().end()) return E_INVALIDARG;
        gone = std::move(it->second);
        offered().erase(it);
    }
    if (gone.listener) gone.listener->stop();
    return S_OK;
}
