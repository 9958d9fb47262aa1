// The serving side of emulated printers.
#include "qel/usb/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "endpoint_files.h"
#include "qel/base/safe_files.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/usb/usb.h"
#include "wire.h"

namespace qel::usb {
namespace detail {

std::string describe(const EndpointInfo& info) {
    char text[256];
    std::snprintf(text, sizeof text, "vid=%04x\npid=%04x\nport=%d\ninstance=%s\nserial=%s\n",
                  info.vendorId, info.productId, info.port, info.instance.c_str(),
                  info.serial.c_str());
    return text;
}

std::optional<EndpointInfo> parseDescription(const std::string& text) {
    EndpointInfo info;
    bool vid = false, pid = false, port = false, instance = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        try {
            if (key == "vid")
                info.vendorId = static_cast<uint16_t>(std::stoul(value, nullptr, 16)), vid = true;
            else if (key == "pid")
                info.productId = static_cast<uint16_t>(std::stoul(value, nullptr, 16)), pid = true;
            else if (key == "port")
                info.port = std::stoi(value), port = true;
            else if (key == "instance")
                info.instance = value, instance = !value.empty();
            else if (key == "serial")
                info.serial = value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!(vid && pid && port && instance)) return std::nullopt;
    return info;
}

namespace {

bool isLocked(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::vector<EndpointRecord> liveEndpoints() {
    std::vector<EndpointRecord> found;
    std::error_code ec;
    auto dir = endpointDir();
    std::string error;
    UniqueFd dirFd = openFolderBelow(dir, {}, {}, &error);
    if (!dirFd) return found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".dev") continue;
        // Anyone of the station's group can put something here: a FIFO would block an open
        // without O_NONBLOCK, a link would lead elsewhere. Only regular files are read.
        const std::string name = entry.path().filename().string();
        UniqueFd fd(::openat(dirFd.get(), name.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool live = isLocked(fd.get());
        std::string text;
        if (live) {
            char buf[512];
            ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
            if (n > 0) text.assign(buf, static_cast<size_t>(n));
        }
        if (!live) continue;
        auto info = parseDescription(text);
        if (!info) continue;
        auto sock = entry.path();
        sock.replace_extension(".sock");
        // The socket must be a socket of the description's owner, not a link to another's.
        struct stat ss {};
        if (::fstatat(dirFd.get(), sock.filename().c_str(), &ss, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(ss.st_mode) || ss.st_uid != st.st_uid)
            continue;
        found.push_back({*info, sock});
    }
    std::sort(found.begin(), found.end(), [](const EndpointRecord& a, const EndpointRecord& b) {
        if (a.info.port != b.info.port) return a.info.port < b.info.port;
        return a.info.instance < b.info.instance;
    });
    return found;
}

std::optional<EndpointRecord> findEndpoint(const std::string& instance) {
    auto wanted = lower(instance);
    for (auto& r : liveEndpoints())
        if (lower(r.info.instance) == wanted) return r;
    return std::nullopt;
}

}  // namespace detail

std::filesystem::path endpointDir() {
    const std::filesystem::path run = qel::runDir();
    // Made without following links; sticky, so that group members cannot rename each other's
    // endpoints. Failures surface at the caller's use of the folder.
    std::string ignored;
    FolderWalk walk;
    walk.create = true;
    walk.mode = 01770;
    openFolderBelow(run, "usb", walk, &ignored);
    return run / "usb";
}

namespace {

bool validInstance(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '_' || c == '-' ||
               c == '.';
    });
}

struct PendingRead {
    uint32_t id;
    size_t maxLength;
};

struct Connection {
    Connection() = default;
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    int fd = -1;
    bool hello = false;
    pid_t pid = 0;                    // the host: the process that opened the channel
    bool sameProcess = false;         // the client runs on this process's clock
    std::vector<uint8_t> assembling;  // a write arriving in several chunks
    std::deque<PendingRead> reads;
    std::vector<std::vector<uint8_t>> answers;  // to send once the round's holds are in place
    // The holds of read replies on their way: the client releases each once its read is done, and
    // its next message shows that it has moved on (a reply to a read it cancelled is kept for its
    // next read without holding time).
    std::vector<ClockHold> replyHolds;
};

}  // namespace

struct Endpoint::Impl {
    EndpointInfo info;
    EmulatedDevice& device;
    std::filesystem::path devFile, sockFile;

    mutable std::mutex mutex;  // guards the state below against disconnect()/reconnect()
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;

    Impl(EndpointInfo i, EmulatedDevice& d) : info(std::move(i)), device(d) {}

    void start() {
        if (!validInstance(info.instance))
            throw std::runtime_error("emulated printer: bad instance text \"" + info.instance +
                                     "\"");
        if (info.port < 1 || info.port > 127)
            throw std::runtime_error("emulated printer " + info.instance + ": port number " +
                                     std::to_string(info.port) + " outside 1..127");
        auto dir = endpointDir();
        devFile = dir / (info.instance + ".dev");
        sockFile = dir / (info.instance + ".sock");
        sockaddr_un addr{};
        if (sockFile.native().size() >= sizeof addr.sun_path)
            throw std::runtime_error("emulated printer " + info.instance +
                                     ": endpoint path too long: " + sockFile.string());
        std::string error;
        UniqueFd dirFd = openFolderBelow(dir, {}, {}, &error);
        UniqueFd opened = dirFd ? openFileAt(dirFd.get(), devFile.filename().string(),
                                             O_RDWR | O_CREAT, 0644, nullptr, devFile, &error)
                                : UniqueFd();
        if (!opened || !checkSharedFile(opened.get(), devFile, &error))
            throw std::runtime_error("emulated printer: cannot create " + devFile.string() + ": " +
                                     error);
        int fd = opened.release();
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
            ::close(fd);
            throw std::runtime_error("emulated printer " + info.instance + " is already present");
        }
        std::string text = detail::describe(info);
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            ::close(fd);
            throw std::runtime_error("emulated printer: cannot write " + devFile.string());
        }
        ::unlink(sockFile.c_str());
        int ls = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, sockFile.c_str(), sockFile.native().size() + 1);
        if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(ls, 16) != 0) {
            if (ls >= 0) ::close(ls);
            ::unlink(devFile.c_str());
            ::close(fd);
            throw std::runtime_error("emulated printer: cannot listen on " + sockFile.string());
        }
        lockFd = fd;
        listenFd = ls;
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stop = false;
        thread = std::thread([this] { serve(); });
    }

    void shutdown() {
        if (!thread.joinable()) return;
        stop = true;
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
        thread.join();
        ::unlink(sockFile.c_str());
        ::unlink(devFile.c_str());
        ::close(listenFd);
        ::close(wakeFd);
        ::close(lockFd);  // releases the lock: the endpoint is no longer listed
        listenFd = wakeFd = lockFd = -1;
    }

    // Serves every connection on this thread. A round takes the messages that came, answers
    // what the device has for the pending reads, holds the clock at the time of the device's next
    // reply, and only then answers the requests and releases the holds their clients took: no
    // station time passes between a request and what it makes the printer send.
    void serve() {
        std::vector<Connection> conns;
        std::vector<uint8_t> msg;
        ClockHold nextReply;  // station time stops at the device's next reply until it is asked
        std::vector<uint64_t> taken;  // holds of the requests of this round
        while (!stop) {
            std::vector<pollfd> fds;
            fds.push_back({wakeFd, POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            bool anyRead = false;
            for (auto& c : conns) {
                fds.push_back({c.fd, POLLIN, 0});
                anyRead |= !c.reads.empty();
            }
            // Pending reads are asked again every 2 ms so that replies can wait on the clock.
            int n = ::poll(fds.data(), fds.size(), anyRead ? 2 : -1);
            if (n < 0 && errno != EINTR) break;
            if (stop) break;
            const size_t polled = conns.size();
            // Station time stands still for the round, so that what the device answers and when
            // it answers next are seen at one time.
            const bool shared = std::any_of(conns.begin(), conns.end(),
                                            [](const Connection& c) { return c.sameProcess; });
            ClockHold round = shared ? ClockHold::atNow() : ClockHold();
            if (fds[1].revents & POLLIN) {
                int cfd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (cfd >= 0) {
                    conns.emplace_back();
                    conns.back().fd = cfd;
                    ucred peer{};
                    socklen_t size = sizeof peer;
                    if (::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
                        conns.back().pid = peer.pid;
                    conns.back().sameProcess = conns.back().pid == ::getpid();
                }
            }
            // In accept order, and a client that hung up is closed in the round that shows it:
            // a host that closed its channels before the next one opened is gone by the time the
            // next one's hello is taken, so the next one starts clean.
            for (size_t i = 0; i < polled; ++i) {
                auto& c = conns[i];
                short re = fds[i + 2].revents;
                bool alive = true;
                if (re & (POLLHUP | POLLERR)) {
                    // What it sent before it went is still taken, then it is closed.
                    while (alive && wire::receive(c.fd, msg)) alive = handle(c, conns, msg, taken);
                    alive = false;
                } else if (re & POLLIN) {
                    c.replyHolds.clear();
                    alive = wire::receive(c.fd, msg) && handle(c, conns, msg, taken);
                }
                if (!alive) close(c);
            }
            bool clientWaits = false;
            for (auto& c : conns) {
                if (c.fd >= 0 && !answerReads(c)) close(c);
                clientWaits |=
                    c.fd >= 0 && c.sameProcess && !c.reads.empty() && c.reads.front().maxLength > 0;
            }
            const std::optional<uint64_t> due = clientWaits ? device.nextReplyAt() : std::nullopt;
            // A reply already due was answered above; one the device holds back anyway is asked
            // for again next round without stopping time.
            nextReply = due && *due > Clock::now() ? ClockHold::at(*due) : ClockHold();
            for (auto& c : conns) {
                for (const auto& a : c.answers)
                    if (c.fd >= 0 && !wire::sendNow(c.fd, a)) close(c);
                c.answers.clear();
            }
            for (uint64_t token : taken) Clock::release(token);
            taken.clear();
            round.release();
            conns.erase(std::remove_if(conns.begin(), conns.end(),
                                       [](const Connection& c) { return c.fd < 0; }),
                        conns.end());
        }
        for (auto& c : conns) close(c);
        for (uint64_t token : taken) Clock::release(token);
    }

    static void close(Connection& c) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
        c.reads.clear();
        c.replyHolds.clear();
    }

    bool handle(Connection& c, const std::vector<Connection>& conns, const std::vector<uint8_t>& m,
                std::vector<uint64_t>& taken) {
        if (m.empty()) return false;
        char type = static_cast<char>(m[0]);
        if (!c.hello) {
            if (type != 'H' || m.size() < 2) return false;
            return hello(c, conns);
        }
        if (m.size() < 5) return false;
        uint32_t id = wire::getU32(&m[1]);
        switch (type) {
            case 'W': {
                if (m.size() < 6) return false;
                c.assembling.insert(c.assembling.end(), m.begin() + 6, m.end());
                if (!m[5]) return true;
                DWORD error = device.write(c.assembling.data(), c.assembling.size());
                c.assembling.clear();
                auto reply = wire::message('w', id);
                wire::putU32(reply, error);
                c.answers.push_back(std::move(reply));
                return true;
            }
            case 'R': {
                if (m.size() < 9) return false;
                size_t max = std::min<size_t>(wire::getU32(&m[5]), wire::kMaxRead);
                if (m.size() >= 17 && c.sameProcess) taken.push_back(wire::getU64(&m[9]));
                c.reads.push_back({id, max});
                return true;
            }
            case 'C':
                std::erase_if(c.reads,
                              [id](const PendingRead& r) { return id == 0 || r.id == id; });
                return true;
            case 'I': {
                const std::string text = device.deviceId();
                auto reply = wire::message('i', id);
                wire::putU32(reply, ERROR_SUCCESS);
                reply.insert(reply.end(), text.begin(), text.end());
                c.answers.push_back(std::move(reply));
                return true;
            }
            case 'S': {
                c.reads.clear();
                device.softReset();
                auto reply = wire::message('s', id);
                wire::putU32(reply, ERROR_SUCCESS);
                c.answers.push_back(std::move(reply));
                return true;
            }
            default:
                return false;
        }
    }

    // A channel opens: refused while another process holds the printer; the first channel of
    // a host tells the device that a new connection starts.
    bool hello(Connection& c, const std::vector<Connection>& conns) {
        bool others = false, otherHost = false;
        for (const auto& o : conns)
            if (&o != &c && o.fd >= 0 && o.hello) {
                others = true;
                otherHost |= o.pid != c.pid;
            }
        auto answer = wire::message('h', 0);
        wire::putU32(answer, otherHost ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS);
        if (otherHost) {
            wire::sendNow(c.fd, answer);
            return false;
        }
        c.hello = true;
        if (!others) device.connected();
        c.answers.push_back(std::move(answer));
        return true;
    }

    bool answerReads(Connection& c) {
        std::vector<uint8_t> data;
        while (!c.reads.empty()) {
            auto& r = c.reads.front();
            data.clear();
            if (r.maxLength == 0 || !device.read(r.maxLength, data)) return true;
            if (data.size() > r.maxLength) data.resize(r.maxLength);
            auto reply = wire::message('r', r.id);
            wire::putU32(reply, ERROR_SUCCESS);
            ClockHold hold = c.sameProcess ? ClockHold::atNow() : ClockHold();
            wire::putU64(reply, hold.token());
            reply.insert(reply.end(), data.begin(), data.end());
            c.reads.pop_front();
            if (!wire::sendNow(c.fd, reply)) return false;
            c.replyHolds.push_back(std::move(hold));
        }
        return true;
    }
};

Endpoint::Endpoint(EndpointInfo info, EmulatedDevice& device)
    : m_impl(std::make_unique<Impl>(std::move(info), device)) {
    m_impl->start();
}

Endpoint::~Endpoint() {
    m_impl->shutdown();
}

void Endpoint::disconnect() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->shutdown();
}

void Endpoint::reconnect() {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->thread.joinable()) m_impl->start();
}

bool Endpoint::connected() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->thread.joinable();
}

const EndpointInfo& Endpoint::info() const {
    return m_impl->info;
}

std::string Endpoint::devicePath() const {
    return usb::devicePath(m_impl->info.vendorId, m_impl->info.productId, m_impl->info.instance);
}

}  // namespace qel::usb
