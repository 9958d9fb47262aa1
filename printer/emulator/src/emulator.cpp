#include "qel/emulator/emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include "qel/usb/usb.h"

namespace qel::emulator {
namespace {

std::string hexBytes(const uint8_t* d, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", d[i]);
        s += b;
    }
    return s;
}

bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

sockaddr_un socketAddress(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path)
        throw std::runtime_error("control socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

}  // namespace

Emulator::Emulator(EmulatorOptions options) : m_options(std::move(options)) {}

Emulator::~Emulator() {
    if (m_controlThread.joinable()) {
        uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
        m_controlThread.join();
        ::close(m_controlFd);
        ::close(m_wakeFd);
        std::error_code ec;
        std::filesystem::remove(m_controlPath, ec);
    }
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) e.endpoint.reset();
}

EmulatedPrinter& Emulator::add(PrinterConfig config) {
    std::lock_guard lock(m_mutex);
    if (config.port == 0) {
        std::set<int> used;
        for (const auto& d : qel::usb::enumeratePrinters()) used.insert(d.port);
        for (const auto& e : m_entries) used.insert(e.printer->config().port);
        for (int p = 1; p <= 127 && config.port == 0; ++p)
            if (!used.count(p)) config.port = p;
        if (config.port == 0)
            throw std::runtime_error("no free printer port number for another printer");
    }
    if (config.printerId == 0) config.printerId = static_cast<int>(m_entries.size() % 8);
    if (config.outputDir.empty()) config.outputDir = m_options.outputDir;
    if (config.stateDir.empty()) config.stateDir = m_options.stateDir;
    config = completeConfig(std::move(config));
    if (!m_options.logDir.empty() && config.logFile.empty())
        config.logFile = m_options.logDir / (config.instance + ".log");
    Entry e;
    e.printer = std::make_unique<EmulatedPrinter>(config);
    const auto& k = e.printer->kind();
    e.endpoint = std::make_unique<qel::usb::Endpoint>(
        qel::usb::EndpointInfo{k.vendorId, k.productId, e.printer->config().instance,
                               e.printer->config().port, e.printer->config().serial},
        *e.printer);
    m_entries.push_back(std::move(e));
    return *m_entries.back().printer;
}

size_t Emulator::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

Emulator::Entry& Emulator::entry(size_t index) {
    std::lock_guard lock(m_mutex);
    if (index >= m_entries.size()) throw std::out_of_range("no printer " + std::to_string(index));
    return m_entries[index];
}

EmulatedPrinter& Emulator::printer(size_t index) {
    return *entry(index).printer;
}
qel::usb::Endpoint& Emulator::endpoint(size_t index) {
    return *entry(index).endpoint;
}

std::string Emulator::describe(size_t index) {
    auto& e = entry(index);
    const auto& c = e.printer->config();
    const auto& k = e.printer->kind();
    char line[512];
    std::snprintf(line, sizeof line,
                  "printer %zu: %s (kind %d) port %d serial %s ID %d firmware %s path %s", index,
                  k.modelName, k.kind, c.port, c.serial.c_str(), e.printer->printerId(),
                  e.printer->firmwareVersion().c_str(), e.endpoint->devicePath().c_str());
    return line;
}

void Emulator::disconnect(size_t index) {
    entry(index).endpoint->disconnect();
}
void Emulator::reconnect(size_t index) {
    entry(index).endpoint->reconnect();
}

void Emulator::powerCycle(size_t index) {
    auto& e = entry(index);
    e.endpoint->disconnect();
    e.printer->powerCycle();
    e.endpoint->reconnect();
}

std::string Emulator::command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    try {
        if (verb == "list") {
            std::string out;
            for (size_t i = 0; i < size(); ++i) out += describe(i) + "\n";
            return out + "OK\n";
        }
        size_t n = 0;
        if (!(in >> n) || n >= size()) return "ERR no such printer\n";
        if (verb == "status") {
            auto s = printer(n).status();
            return hexBytes(s.data(), s.size()) + "\nOK\n";
        }
        if (verb == "fault") {
            std::string name, state;
            in >> name >> state;
            auto f = parseFault(name);
            if (!f) return "ERR unknown fault \"" + name + "\"\n";
            if (state != "on" && state != "off") return "ERR say on or off\n";
            printer(n).setFault(*f, state == "on");
            return "OK\n";
        }
        if (verb == "slow-reply") {
            uint32_t ms = 0;
            if (!(in >> ms)) return "ERR slow-reply needs milliseconds\n";
            printer(n).setSlowReplyMs(ms);
            return "OK\n";
        }
        if (verb == "media") {
            int paper = 0, ribbon = 0;
            if (!(in >> paper >> ribbon)) return "ERR media needs paper and ribbon counts\n";
            printer(n).setMedia(paper, ribbon);
            return "OK\n";
        }
        if (verb == "disconnect") return disconnect(n), "OK\n";
        if (verb == "reconnect") return reconnect(n), "OK\n";
        if (verb == "power-cycle") return powerCycle(n), "OK\n";
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what() + "\n";
    }
    return "ERR unknown command \"" + verb + "\"\n";
}

void Emulator::serveControl(const std::filesystem::path& socketPath) {
    auto addr = socketAddress(socketPath);
    ::unlink(socketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on control socket " + socketPath.string());
    }
    m_controlPath = socketPath;
    m_controlFd = fd;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_controlThread = std::thread([this] { controlLoop(); });
}

void Emulator::controlLoop() {
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_controlFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        if (!(fds[1].revents & POLLIN)) continue;
        int c = ::accept4(m_controlFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // One client at a time, one command per line, until it closes.
        std::string pending;
        char buf[512];
        for (;;) {
            pollfd p[2] = {{m_wakeFd, POLLIN, 0}, {c, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            if (p[0].revents) {
                ::close(c);
                return;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            if (pending.size() > 4096) break;
            size_t nl;
            bool ok = true;
            while (ok && (nl = pending.find('\n')) != std::string::npos) {
                ok = sendAll(c, command(pending.substr(0, nl)));
                pending.erase(0, nl + 1);
            }
            if (!ok) break;
        }
        ::close(c);
    }
}

std::string sendControl(const std::filesystem::path& socketPath, const std::string& line) {
    sockaddr_un addr;
    try {
        addr = socketAddress(socketPath);
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what() + "\n";
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return "ERR no emulator listens on " + socketPath.string() + "\n";
    }
    std::string answer;
    if (sendAll(fd, line + "\n")) {
        char buf[512];
        auto complete = [&] {
            return answer.rfind("OK\n", 0) == 0 || answer.find("\nOK\n") != std::string::npos ||
                   (answer.rfind("ERR", 0) == 0 && answer.back() == '\n');
        };
        while (!complete()) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.empty() ? "ERR no answer\n" : answer;
}

}  // namespace qel::emulator
