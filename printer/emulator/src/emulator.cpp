/*
 * Keeps a list of emulated printers, each paired with the USB endpoint that presents it to a host,
 * and lets an operator drive them with text lines over a Unix socket. A line goes from
 * sendControl() through the socket to controlLoop(), which runs on a thread of its own and passes
 * it to command(); that acts on the printer or endpoint chosen by index, and the answer returns
 * the same way. An answer either ends with the line "OK" or starts with "ERR", which is how the
 * client knows it is whole. The list is locked by m_mutex, and a write to m_wakeFd ends the
 * thread.
 */
#include "qel/emulator/emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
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
    // Room for a space, two hex digits and the terminating NUL.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", d[i]);
        s += b;
    }
    return s;
}

// send() may take only part of the text, so the loop goes on from the offset reached. MSG_NOSIGNAL
// makes a client that has gone a false result here instead of a SIGPIPE that would end the
// process.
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
    // The path must leave one byte of sun_path for its NUL, hence >= and the size + 1 copied
    // below: with a 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.native().size() >= sizeof addr.sun_path)
        throw std::runtime_error("control socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

// The first word of a row is the verb, cut at the first space by commandList() and command(). A
// new row makes its verb known and puts it in the help, but command() also needs a branch that
// carries it out.
const char* const kCommands[][2] = {
    {"list", "one line per printer, with its sheets made and whether it is unplugged"},
    {"status <n>", "the 14 status bytes in hex, then the status in words"},
    {"fault <n> <fault> on|off [ms]", "set or clear a fault (below); on ms: hold it ms, then off"},
    {"slow-reply <n> <ms>", "the delay of replies while slow-reply is on"},
    {"media <n> <paper> <ribbon>", "prints left on the paper roll and the ribbon"},
    {"disconnect <n>", "unplug the printer"},
    {"reconnect <n>", "plug it in again"},
    {"power-cycle <n>", "off and on: unsaved items and held prints lost, it initialises"},
};

std::string faultList() {
    std::string out;
    // Walks the enum by number, so the faults must stay numbered without gaps and SlowReply must
    // stay the last one; a fault added after it would be missing from the help and the error text.
    for (int f = 0; f <= static_cast<int>(Fault::SlowReply); ++f)
        out += std::string(f ? ", " : "") + faultName(static_cast<Fault>(f));
    return out;
}

std::string commandList() {
    std::string out;
    for (const auto& c : kCommands) {
        std::string verb = c[0];
        out += (out.empty() ? "" : ", ") + verb.substr(0, verb.find(' '));
    }
    return out;
}

}  // namespace

std::string controlHelp() {
    std::string out = "control commands (--send, or one line each on the control socket):\n";
    char line[160];
    for (const auto& c : kCommands) {
        std::snprintf(line, sizeof line, "  %-30s %s\n", c[0], c[1]);
        out += line;
    }
    out += "faults: " + faultList() + "\n";
    out +=
        "  paper, ribbon, door and media faults hold the prints until they are cleared;\n"
        "  a jam or a hardware, ribbon or system error drops them.\n"
        "  A hold (ms) runs on the printer's clock: on a faster station clock it keeps its ratio\n"
        "  to the print and reply times, where a fault held by hand lasts as many times longer.\n";
    return out;
}

// Turns the status bytes into "state; faults; media". The top three bits of byte 2 give the state:
// all set is initialising, none set is idle, any other mix is printing. Faults are gathered in
// table order, so a byte 4 of 0x0C reads "paper end, ribbon end".
std::string statusWords(const std::array<uint8_t, 14>& s) {
    std::string state;
    if ((s[2] & 0xE0) == 0xE0)
        state = "initialising";
    else if ((s[2] & 0xE0) == 0)
        state = "idle";
    else
        state = "printing";
    if (s[5] & 0x80) state += ", buffer full";
    if (s[5] & 0x40) state += ", image held";
    if (s[6] & 0x10) state += ", recovering";
    static const struct {
        int byte;
        uint8_t bit;
        const char* words;
    } bits[] = {
        {4, 0x08, "paper end"},        {4, 0x04, "ribbon end"},    {4, 0x40, "paper door open"},
        {4, 0x10, "ribbon door open"}, {4, 0x02, "paper jam"},     {4, 0x01, "media mismatch"},
        {4, 0x80, "hardware error"},   {4, 0x20, "ribbon error"},  {5, 0x04, "system error"},
        {6, 0x01, "parameter error"},  {6, 0x02, "command error"}, {6, 0x04, "transfer error"},
    };
    std::string faults;
    for (const auto& b : bits)
        if (s[b.byte] & b.bit) faults += (faults.empty() ? "" : ", ") + std::string(b.words);
    // Byte 1 is shown as the character it holds, not as a number; zero means there is none to
    // show.
    if (s[1]) faults += std::string(faults.empty() ? "" : " ") + "(error " + char(s[1]) + ")";
    char media[64];
    // Both counts are two bytes, high byte first: 0x02 0xBC is 2 * 256 + 188 = 700 prints.
    std::snprintf(media, sizeof media, "paper %d, ribbon %d", s[10] << 8 | s[11],
                  s[12] << 8 | s[13]);
    return state + "; " + (faults.empty() ? "no error" : faults) + "; " + media;
}

Emulator::Emulator(EmulatorOptions options) : m_options(std::move(options)) {}

Emulator::~Emulator() {
    if (m_controlThread.joinable()) {
        // An eventfd takes writes of eight bytes. The control loop never reads the value back, so
        // the descriptor stays readable and wakes whichever of its two polls comes next.
        uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
        // The thread polls both descriptors, so they are closed only after it has ended; closed
        // earlier, their numbers could be reused while it still waits on them.
        m_controlThread.join();
        ::close(m_controlFd);
        ::close(m_wakeFd);
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(m_controlPath, ec);
    }
    std::lock_guard lock(m_mutex);
    // Each endpoint was built with a reference to its printer, so all endpoints go before any
    // printer is destroyed.
    for (auto& e : m_entries) e.endpoint.reset();
}

// Fills in what the config leaves open, then creates the printer and its endpoint. The returned
// reference outlives later additions to the list because the printer itself sits behind a
// unique_ptr.
EmulatedPrinter& Emulator::add(PrinterConfig config) {
    std::lock_guard lock(m_mutex);
    if (config.port == 0) {
        std::set<int> used;
        for (const auto& d : qel::usb::enumeratePrinters()) used.insert(d.port);
        // The emulator's own printers are counted as well, whether or not the enumeration lists
        // them at the moment. The lowest free port wins: with 1, 2 and 4 used, the new printer
        // gets 3.
        for (const auto& e : m_entries) used.insert(e.printer->config().port);
        for (int p = 1; p <= 127 && config.port == 0; ++p)
            if (!used.count(p)) config.port = p;
        if (config.port == 0)
            throw std::runtime_error("no free printer port number for another printer");
    }
    // An ID of 0 means "by position": the first printer gets 0, the second 1, and the ninth 0
    // again, as IDs run from 0 to 7.
    if (config.printerId == 0) config.printerId = static_cast<int>(m_entries.size() % 8);
    if (config.outputDir.empty()) config.outputDir = m_options.outputDir;
    if (config.stateDir.empty()) config.stateDir = m_options.stateDir;
    // Must come after the port is chosen, since a default serial is made from kind and port, and
    // before the log file is named, since the instance may be filled in only here.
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

// Throws std::out_of_range for a bad index; within command() that becomes an "ERR" answer.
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
    // The temporary "path ..." string lives until the end of this whole statement, so its c_str()
    // is still valid while snprintf reads it. A line longer than the buffer is cut, not overrun.
    std::snprintf(
        line, sizeof line,
        "printer %zu: %s (kind %d) port %d serial %s ID %d firmware %s sheets %u %s", index,
        k.modelName, k.kind, c.port, c.serial.c_str(), e.printer->printerId(),
        e.printer->firmwareVersion().c_str(), e.printer->totalPrintCount(),
        e.endpoint->connected() ? ("path " + e.endpoint->devicePath()).c_str() : "unplugged");
    return line;
}

// The endpoint is unplugged first, so the printer drops unread replies and a half-received frame
// once its host side is already gone.
void Emulator::disconnect(size_t index) {
    auto& e = entry(index);
    e.endpoint->disconnect();
    e.printer->connectionLost();
}
void Emulator::reconnect(size_t index) {
    entry(index).endpoint->reconnect();
}

// The power cycle happens between unplugging and plugging in, so the host sees the printer leave
// and come back rather than change its state on an open connection.
void Emulator::powerCycle(size_t index) {
    auto& e = entry(index);
    e.endpoint->disconnect();
    e.printer->powerCycle();
    e.endpoint->reconnect();
}

// Runs one line and returns the full answer, newline included. Exceptions from the calls below end
// up as "ERR" text, so a failing command does not end the control thread.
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
        bool known = false;
        // The verb is checked before the printer number, so a mistyped command is answered with
        // the list of commands and not with "no such printer".
        for (const auto& c : kCommands)
            known |= verb == std::string(c[0]).substr(0, std::string(c[0]).find(' '));
        if (!known)
            return "ERR unknown command \"" + verb + "\"; commands: " + commandList() + "\n";
        size_t n = 0;
        // A negative number is caught too: read into an unsigned type, "-1" wraps to the largest
        // value, which is beyond any index.
        if (!(in >> n) || n >= size()) return "ERR no such printer\n";
        if (verb == "status") {
            auto s = printer(n).status();
            return hexBytes(s.data(), s.size()) + "\n" + statusWords(s) + "\nOK\n";
        }
        if (verb == "fault") {
            std::string name, state;
            in >> name >> state;
            auto f = parseFault(name);
            if (!f) return "ERR unknown fault \"" + name + "\"; faults: " + faultList() + "\n";
            if (state != "on" && state != "off") return "ERR say on or off\n";
            uint64_t holdMs = 0;
            std::string rest;
            if (in >> rest) {
                // from_chars accepts digits only and reports where it stopped: "500" is taken
                // whole, while "500ms" stops at the "m" and is refused, as is a number too big for
                // 64 bits. 0 is refused because setFault() reads it as "held until cleared".
                const auto [end, ec] =
                    std::from_chars(rest.data(), rest.data() + rest.size(), holdMs);
                if (state != "on" || ec != std::errc() || end != rest.data() + rest.size() ||
                    holdMs == 0)
                    return "ERR a hold is a whole number of milliseconds above 0 after on\n";
            }
            printer(n).setFault(*f, state == "on", holdMs);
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
        // The comma runs the action first and then yields "OK"; if the action throws, the catch
        // below answers instead.
        if (verb == "disconnect") return disconnect(n), "OK\n";
        if (verb == "reconnect") return reconnect(n), "OK\n";
        if (verb == "power-cycle") return powerCycle(n), "OK\n";
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what() + "\n";
    }
    // Reached only by a verb that has a row in kCommands but no branch above.
    return "ERR unknown command \"" + verb + "\"; commands: " + commandList() + "\n";
}

// Throws when the path is too long, when another emulator answers on it, or when listening fails.
// Call it once per emulator: assigning a new thread over a running one ends the program.
void Emulator::serveControl(const std::filesystem::path& socketPath) {
    auto addr = socketAddress(socketPath);
    // A socket that answers belongs to a living emulator: taking it over would hide its printers
    // from their operator and give the new ones the same printer IDs.
    if (int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); probe >= 0) {
        const bool live =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (live)
            throw std::runtime_error(
                "another emulator already serves this station root (control "
                "socket " +
                socketPath.string() + "); stop it first");
    }
    ::unlink(socketPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on control socket " + socketPath.string());
    }
    // The path and both descriptors are set before the thread starts, because the loop uses the
    // descriptors at once and the destructor cleans up all three whenever there is a thread.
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
            // The wake descriptor is watched here too; otherwise a client that stays connected
            // without sending would keep the destructor waiting in join(). Further clients wait in
            // the listen queue meanwhile.
            pollfd p[2] = {{m_wakeFd, POLLIN, 0}, {c, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            if (p[0].revents) {
                ::close(c);
                return;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            // Bounds what a client can pile up without a newline. The check comes before lines are
            // taken out, so complete commands sent in one burst count towards it as well.
            if (pending.size() > 4096) break;
            size_t nl;
            bool ok = true;
            // A read may hold part of a line or several lines. After "li" and then "st\nfau",
            // "list" is run and "fau" stays for the next read; a last line without its newline is
            // never run.
            while (ok && (nl = pending.find('\n')) != std::string::npos) {
                ok = sendAll(c, command(pending.substr(0, nl)));
                pending.erase(0, nl + 1);
            }
            if (!ok) break;
        }
        ::close(c);
    }
}

// Does not throw for a path that is too long or an emulator that is not there: both come back as
// "ERR" text, the form a refused command has.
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
        // Tests the whole answer after each read, so an ending split over two reads is still
        // found. "OK" alone matches at the start, after other lines it needs the newline before
        // it, and an "ERR" answer is complete at its newline.
        auto complete = [&] {
            return answer.rfind("OK\n", 0) == 0 || answer.find("\nOK\n") != std::string::npos ||
                   (answer.rfind("ERR", 0) == 0 && answer.back() == '\n');
        };
        while (!complete()) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // If the connection closes early, what has arrived so far is returned as it is,
            // without a closing "OK".
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.empty() ? "ERR no answer\n" : answer;
}

}  // namespace qel::emulator
