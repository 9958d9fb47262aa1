// Channels of printers of the Linux USB printer class (/dev/usb/lpN). The class driver lets one
// open file at a time per printer, so every channel of this process shares one descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "channel.h"

namespace qel::usb::detail {
namespace {

// The printer-class soft-reset request of the Linux driver.
constexpr unsigned long kSoftResetRequest = _IOC(_IOC_NONE, 'P', 7, 0);
// Its device-id request: a 2-byte big-endian length (the two included), then the text.
constexpr unsigned kDeviceIdSize = 1024;
// The request code carries the buffer size, so it must stay in step with the array deviceId()
// passes.
constexpr unsigned long kDeviceIdRequest = _IOC(_IOC_READ, 'P', 1, kDeviceIdSize);

// Translates errno into the codes callers of Channel expect. The first group means the printer has
// gone; EBUSY from the open means that someone else has the node.
DWORD errorOf(int e) {
    switch (e) {
        case ENODEV:
        case ENXIO:
        case EPIPE:
        case ESHUTDOWN:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOTTY:
        case EINVAL:
            return ERROR_INVALID_FUNCTION;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Owns the descriptor and closes it when the last channel on the node is destroyed.
struct SharedNode {
    int fd = -1;
    ~SharedNode() {
        if (fd >= 0) ::close(fd);
    }
};

// Held across lookup and open, so two threads opening the same node cannot both try to open it.
std::mutex g_nodesMutex;
// Weak references, so the map alone does not keep a printer open. After the last channel closes,
// lock() gives null and the next open replaces the entry.
std::map<std::string, std::weak_ptr<SharedNode>> g_nodes;

// Each channel has its own interrupt flag over the shared descriptor, so interrupting one leaves
// calls on the others waiting.
class LinuxChannel : public Channel {
  public:
    explicit LinuxChannel(std::shared_ptr<SharedNode> node) : m_node(std::move(node)) {}

    DWORD write(const uint8_t* data, size_t length) override {
        size_t off = 0;
        // The driver may take part of the data: if it accepts 8192 of 10000 bytes, the next turn
        // offers the remaining 1808. An empty write succeeds without touching the device.
        while (off < length) {
            DWORD e = waitFor(POLLOUT);
            if (e) return e;
            ssize_t n = ::write(m_node->fd, data + off, length - off);
            if (n > 0)
                off += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return errorOf(errno);
        }
        return ERROR_SUCCESS;
    }

    DWORD read(uint8_t* buffer, size_t maxLength, size_t& got, ClockHold&) override {
        got = 0;
        for (;;) {
            DWORD e = waitFor(POLLIN);
            if (e) return e;
            ssize_t n = ::read(m_node->fd, buffer, maxLength);
            // Returns with the first bytes that come, which may be fewer than maxLength.
            if (n > 0) {
                got = static_cast<size_t>(n);
                return ERROR_SUCCESS;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return errorOf(errno);
            // Nothing yet (a zero-length packet): look again shortly.
            pollfd p{m_interrupt.fd(), POLLIN, 0};
            // Sleeps 5 ms on the interrupt flag, which keeps the loop from spinning when poll
            // reports input but the read brings none, and still lets interrupt() end the call at
            // once.
            if (::poll(&p, 1, 5) > 0) return ERROR_OPERATION_ABORTED;
        }
    }

    DWORD softReset() override {
        return ::ioctl(m_node->fd, kSoftResetRequest) == 0 ? ERROR_SUCCESS : errorOf(errno);
    }

    DWORD deviceId(std::string& text) override {
        unsigned char buffer[kDeviceIdSize] = {};
        if (::ioctl(m_node->fd, kDeviceIdRequest, buffer) != 0) return errorOf(errno);
        // Bytes 0x01 0x2C give 300, so 298 characters of text follow. The clamp below keeps a
        // length of 0 to 2 from wrapping and a too large one from reading past the buffer.
        const size_t length = size_t(buffer[0]) << 8 | buffer[1];
        text.assign(reinterpret_cast<char*>(buffer) + 2,
                    length > 2 ? std::min<size_t>(length - 2, kDeviceIdSize - 2) : 0);
        return ERROR_SUCCESS;
    }

    void interrupt() override { m_interrupt.raise(); }
    void clearInterrupt() override { m_interrupt.clear(); }

  private:
    DWORD waitFor(short events) {
        for (;;) {
            pollfd fds[2] = {{m_node->fd, events, 0}, {m_interrupt.fd(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errorOf(errno);
            }
            if (fds[1].revents & POLLIN) return ERROR_OPERATION_ABORTED;
            if (fds[0].revents & (POLLERR | POLLNVAL)) return ERROR_DEVICE_NOT_CONNECTED;
            // A hang-up alone means the printer is gone; if the wanted event is reported with it,
            // the caller still gets its turn to transfer.
            if (fds[0].revents & POLLHUP && !(fds[0].revents & events))
                return ERROR_DEVICE_NOT_CONNECTED;
            if (fds[0].revents & events) return ERROR_SUCCESS;
        }
    }

    std::shared_ptr<SharedNode> m_node;
    Interrupter m_interrupt;
};

}  // namespace

std::unique_ptr<Channel> openLinuxChannel(const std::string& node, DWORD* error) {
    std::lock_guard lock(g_nodesMutex);
    // For a node not seen before, the lookup inserts an empty entry, whose lock() is null as well.
    auto shared = g_nodes[node].lock();
    if (!shared) {
        // Non-blocking, so that waiting happens in waitFor(), where the interrupt flag is watched
        // too, and not inside the driver.
        int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = errorOf(errno);
            return nullptr;
        }
        shared = std::make_shared<SharedNode>();
        shared->fd = fd;
        g_nodes[node] = shared;
    }
    return std::make_unique<LinuxChannel>(std::move(shared));
}

}  // namespace qel::usb::detail
