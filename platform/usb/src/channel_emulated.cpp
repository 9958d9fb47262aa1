// Channels of emulated printers: one seqpacket connection per opened channel.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "channel.h"
#include "wire.h"

namespace qel::usb::detail {

// Carries out each channel call as a numbered request and its answer on one socket. sendOrAbort()
// sends the request, then awaitDone() sleeps on the socket and the interrupt eventfd until the
// matching answer, an interrupt or a hang-up ends the wait. Bytes from a read that was given up
// too late collect in m_stash, which the next read() empties before it asks the peer. Once the
// peer is lost, m_gone stays set and later sends fail at once. openEmulatedChannel() completes the
// hello exchange before it builds a channel, so requests start on an accepted connection.
Interrupter::Interrupter() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Interrupter::~Interrupter() {
    if (m_fd >= 0) ::close(m_fd);
}
void Interrupter::raise() {
    uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
}
// One read takes the whole eventfd count, however many raises it holds; the next fails because the
// descriptor is non-blocking, and that ends the loop.
void Interrupter::clear() {
    uint64_t v;
    while (::read(m_fd, &v, sizeof v) > 0) {
    }
}
// Polls with no wait and does not read the count, so the flag stays up until clear().
bool Interrupter::raised() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

namespace {

class EmulatedChannel : public Channel {
  public:
    EmulatedChannel(int fd, bool sameProcess) : m_fd(fd), m_sharesClock(sameProcess) {}
    ~EmulatedChannel() override { ::close(m_fd); }

    DWORD write(const uint8_t* data, size_t length) override {
        uint32_t id = ++m_nextId;
        size_t off = 0;
        // The body runs at least once, so an empty write still sends one chunk marked as last and
        // gets its answer. The endpoint collects chunks until that mark and hands them to the
        // device as one write.
        do {
            size_t n = std::min(length - off, wire::kChunk);
            auto m = wire::message('W', id);
            m.push_back(off + n == length ? 1 : 0);
            m.insert(m.end(), data + off, data + off + n);
            if (!sendOrAbort(m)) return m_lastError;
            off += n;
        } while (off < length);
        return awaitDone('w', id, nullptr, 0, nullptr);
    }

    DWORD read(uint8_t* buffer, size_t maxLength, size_t& got, ClockHold& hold) override {
        got = 0;
        if (takeStash(buffer, maxLength, got)) return ERROR_SUCCESS;
        uint32_t id = ++m_nextId;
        auto m = wire::message('R', id);
        wire::putU32(m, static_cast<uint32_t>(std::min(maxLength, wire::kMaxRead)));
        // The endpoint releases the request's hold once it has the read; the reply's hold comes
        // back in its place.
        wire::putU64(m, m_sharesClock ? hold.token() : 0);
        if (!sendOrAbort(m)) return m_lastError;
        DWORD e = awaitDone('r', id, buffer, maxLength, &got, &hold);
        // The cancel may cross an answer already on its way. That answer then carries an old id,
        // and a later awaitDone() stashes its bytes.
        if (e == ERROR_OPERATION_ABORTED) wire::send(m_fd, wire::message('C', id));
        return e;
    }

    DWORD softReset() override {
        uint32_t id = ++m_nextId;
        if (!sendOrAbort(wire::message('S', id))) return m_lastError;
        return awaitDone('s', id, nullptr, 0, nullptr);
    }

    DWORD deviceId(std::string& text) override {
        uint32_t id = ++m_nextId;
        if (!sendOrAbort(wire::message('I', id))) return m_lastError;
        return awaitDone('i', id, nullptr, 0, nullptr, nullptr, &text);
    }

    void interrupt() override { m_interrupt.raise(); }
    void clearInterrupt() override { m_interrupt.clear(); }
    bool sharesClock() const override { return m_sharesClock; }

  private:
    bool sendOrAbort(const std::vector<uint8_t>& m) {
        // Checked before sending, so a request made while the flag is up does not reach the peer.
        if (m_interrupt.raised()) {
            m_lastError = ERROR_OPERATION_ABORTED;
            return false;
        }
        if (m_gone || !wire::send(m_fd, m)) {
            m_gone = true;
            m_lastError = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        return true;
    }

    // Waits for the answer of type `type` to request `id`; answers to earlier (cancelled)
    // requests are dropped.
    DWORD awaitDone(char type, uint32_t id, uint8_t* buffer, size_t maxLength, size_t* got,
                    ClockHold* hold = nullptr, std::string* text = nullptr) {
        std::vector<uint8_t> m;
        for (;;) {
            if (m_gone) return ERROR_DEVICE_NOT_CONNECTED;
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_interrupt.fd(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return ERROR_GEN_FAILURE;
            }
            // The interrupt wins when an answer is ready too; the answer stays in the socket for a
            // later call to sort out.
            if (fds[1].revents & POLLIN) return ERROR_OPERATION_ABORTED;
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Nine bytes are the least an answer has: type, four of id, four of error code.
            // Anything shorter counts as a lost peer.
            if (!wire::receive(m_fd, m) || m.size() < 9) {
                m_gone = true;
                return ERROR_DEVICE_NOT_CONNECTED;
            }
            const bool readDone = static_cast<char>(m[0]) == 'r';
            if (readDone && m.size() < wire::kReadDoneHeader) {
                m_gone = true;
                return ERROR_DEVICE_NOT_CONNECTED;
            }
            // Adopted before the id is checked, so the hold of a late answer has an owner as well
            // and does not outlive this turn of the loop unless it is handed to the caller.
            ClockHold replyHold;
            if (readDone && m_sharesClock) replyHold = ClockHold::adopt(wire::getU64(&m[9]));
            // Say read 5 was aborted and its answer comes while write 6 waits: the bytes are
            // stashed and the write goes on waiting. If read 6 waits instead, it is served from
            // the stash and its own request is cancelled.
            if (readDone && wire::getU32(&m[1]) != id) {
                // The answer to a read cancelled too late: its bytes stay for the next read, as
                // they would stay in the printer.
                m_stash.insert(m_stash.end(), m.begin() + wire::kReadDoneHeader, m.end());
                if (type == 'r' && takeStash(buffer, maxLength, *got)) {
                    wire::send(m_fd, wire::message('C', id));
                    if (hold) *hold = std::move(replyHold);
                    return ERROR_SUCCESS;
                }
                continue;
            }
            // Drops late answers to aborted writes, resets and id requests; their results have no
            // taker any more.
            if (static_cast<char>(m[0]) != type || wire::getU32(&m[1]) != id) continue;
            DWORD error = wire::getU32(&m[5]);
            // Set for reads alone, whose answers passed the header check above, so the subtraction
            // cannot wrap below zero.
            if (got) {
                size_t n2 = std::min(m.size() - wire::kReadDoneHeader, maxLength);
                std::memcpy(buffer, m.data() + wire::kReadDoneHeader, n2);
                *got = n2;
            }
            if (hold) *hold = std::move(replyHold);
            if (text) text->assign(m.begin() + 9, m.end());
            return error;
        }
    }

    bool takeStash(uint8_t* buffer, size_t maxLength, size_t& got) {
        // A zero-length read goes on to the peer even with bytes in the stash; the endpoint keeps
        // such a read pending until it is cancelled.
        if (m_stash.empty() || maxLength == 0) return false;
        // With 10 bytes stashed and room for 4, the caller gets the first 4 and the other 6 stay
        // in order for the next read.
        got = std::min(maxLength, m_stash.size());
        std::copy_n(m_stash.begin(), got, buffer);
        m_stash.erase(m_stash.begin(), m_stash.begin() + static_cast<long>(got));
        return true;
    }

    int m_fd;
    bool m_sharesClock;
    std::vector<uint8_t> m_stash;
    uint32_t m_nextId = 0;
    bool m_gone = false;
    // Meaningful only right after sendOrAbort() returned false.
    DWORD m_lastError = 0;
    Interrupter m_interrupt;
};

// Says which channel this is and waits for the endpoint to take it: ERROR_SUCCESS, the refusal
// it answered (another process holds the printer), or ERROR_FILE_NOT_FOUND when it went away or
// did not answer within kHelloWaitMs of real time (a serving process that hangs).
DWORD hello(int fd, int pipe) {
    constexpr int kHelloWaitMs = 10000;
    if (!wire::send(fd, {'H', static_cast<uint8_t>(pipe)})) return ERROR_FILE_NOT_FOUND;
    pollfd p{fd, POLLIN, 0};
    int n;
    // A signal restarts the wait with the full time-out.
    while ((n = ::poll(&p, 1, kHelloWaitMs)) < 0 && errno == EINTR) {
    }
    std::vector<uint8_t> m;
    if (n <= 0 || !wire::receive(fd, m) || m.size() < 9 || m[0] != 'h') return ERROR_FILE_NOT_FOUND;
    return wire::getU32(&m[5]);
}

}  // namespace

std::unique_ptr<Channel> openEmulatedChannel(const std::string& socketPath, int pipe,
                                             DWORD* error) {
    sockaddr_un addr{};
    // The path needs room for its terminating null as well, so one that exactly fills sun_path is
    // refused.
    if (socketPath.size() >= sizeof addr.sun_path) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // An endpoint served by this process runs on this process's clock: the open takes no
    // station time.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool sameProcess =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid();
    // Lives until this function returns and so covers the whole hello exchange.
    ClockHold hold = sameProcess ? ClockHold::atNow() : ClockHold();
    const DWORD answer = hello(fd, pipe);
    if (answer != ERROR_SUCCESS) {
        ::close(fd);
        *error = answer;
        return nullptr;
    }
    // The channel owns the descriptor from here on; the failure paths above close it themselves.
    return std::make_unique<EmulatedChannel>(fd, sameProcess);
}

}  // namespace qel::usb::detail
