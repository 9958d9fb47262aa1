// The serving side of emulated printers.
#include "qel/usb/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "endpoint_files.h"
#include "qel/base/station_root.h"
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
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".dev") continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        bool live = isLocked(fd);
        std::string text;
        if (live) {
            char buf[512];
            ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            if (n > 0) text.assign(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        if (!live) continue;
        auto info = parseDescription(text);
        if (!info) continue;
        auto sock = entry.path();
        sock.replace_extension(".sock");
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
    auto dir = qel::runDir() / "usb";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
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
    int fd = -1;
    bool hello = false;
    std::vector<uint8_t> assembling;  // a write arriving in several chunks
    std::deque<PendingRead> reads;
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
        int fd = ::open(devFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("emulated printer: cannot create " + devFile.string());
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

    // Serves every connection on this thread.
    void serve() {
        std::vector<Connection> conns;
        std::vector<uint8_t> msg;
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
            if (fds[1].revents & POLLIN) {
                int cfd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (cfd >= 0) {
                    conns.emplace_back();
                    conns.back().fd = cfd;
                }
            }
            for (size_t i = 0; i < conns.size(); ++i) {
                auto& c = conns[i];
                short re = fds.size() > i + 2 ? fds[i + 2].revents : 0;
                bool alive = true;
                if (re & POLLIN)
                    alive = wire::receive(c.fd, msg) && handle(c, msg);
                else if (re & (POLLHUP | POLLERR))
                    alive = false;
                if (alive) alive = answerReads(c);
                if (!alive) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            conns.erase(std::remove_if(conns.begin(), conns.end(),
                                       [](const Connection& c) { return c.fd < 0; }),
                        conns.end());
        }
        for (auto& c : conns) ::close(c.fd);
    }

    bool handle(Connection& c, const std::vector<uint8_t>& m) {
        if (m.empty()) return false;
        char type = static_cast<char>(m[0]);
        if (!c.hello) {
            if (type != 'H' || m.size() < 2) return false;
            c.hello = true;
            return true;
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
                return wire::send(c.fd, reply);
            }
            case 'R': {
                if (m.size() < 9) return false;
                size_t max = std::min<size_t>(wire::getU32(&m[5]), wire::kMaxRead);
                c.reads.push_back({id, max});
                return true;
            }
            case 'C':
                std::erase_if(c.reads,
                              [id](const PendingRead& r) { return id == 0 || r.id == id; });
                return true;
            case 'S': {
                c.reads.clear();
                device.softReset();
                auto reply = wire::message('s', id);
                wire::putU32(reply, ERROR_SUCCESS);
                return wire::send(c.fd, reply);
            }
            default:
                return false;
        }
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
            reply.insert(reply.end(), data.begin(), data.end());
            c.reads.pop_front();
            if (!wire::send(c.fd, reply)) return false;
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
