// The transport against a small scripted device: one-piece writes, fixed-length reads,
// overlapped completion on events, cancel, soft reset, and a peer that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qel/clock/clock.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/endpoint.h"
#include "qel/usb/usb.h"

namespace {

using qel::usb::Endpoint;
using qel::usb::EndpointInfo;

// Records each write; answers reads from a queue the test fills.
class ScriptedDevice : public qel::usb::EmulatedDevice {
  public:
    DWORD write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex);
        writes.emplace_back(data, data + length);
        return failWrites ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
    }
    bool read(size_t max, std::vector<uint8_t>& out) override {
        std::lock_guard lock(mutex);
        if (replies.empty()) return false;
        size_t n = std::min(max, replies.size());
        out.assign(replies.begin(), replies.begin() + static_cast<long>(n));
        replies.erase(replies.begin(), replies.begin() + static_cast<long>(n));
        return true;
    }
    void softReset() override {
        std::lock_guard lock(mutex);
        replies.clear();
        ++resets;
    }
    void connected() override {
        std::lock_guard lock(mutex);
        ++connections;
    }
    int connectionCount() {
        std::lock_guard lock(mutex);
        return connections;
    }
    void queue(std::vector<uint8_t> bytes) {
        std::lock_guard lock(mutex);
        replies.insert(replies.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::vector<uint8_t>> takeWrites() {
        std::lock_guard lock(mutex);
        return std::exchange(writes, {});
    }

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> writes;
    std::deque<uint8_t> replies;
    int resets = 0;
    int connections = 0;
    bool failWrites = false;
};

std::string socketOf(const std::string& instance) {
    return (qel::usb::endpointDir() / (instance + ".sock")).string();
}

// A bare client of an endpoint's socket: says hello for a channel and gives the endpoint's
// answer (0 when taken, else the error of the refusal; -1 when none came). Makes no allocation,
// so that a child forked from the threaded test may call it.
int rawConnect(const std::string& sock, int* fdOut) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const uint8_t hello[2] = {'H', 0};
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, hello, 2, MSG_NOSIGNAL) != 2)
        return -1;
    pollfd p{fd, POLLIN, 0};
    uint8_t answer[16] = {};
    if (::poll(&p, 1, 10000) != 1 || ::recv(fd, answer, sizeof answer, 0) < 9 || answer[0] != 'h')
        return -1;
    *fdOut = fd;
    return answer[5] | answer[6] << 8 | answer[7] << 16 | answer[8] << 24;
}

// Answers each write with its bytes, due a fixed station time after the write, and says when.
class DelayedEchoDevice : public qel::usb::EmulatedDevice {
  public:
    explicit DelayedEchoDevice(uint64_t delayMs) : m_delay(delayMs) {}
    DWORD write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(m_mutex);
        m_reply.assign(data, data + length);
        m_due = qel::Clock::now() + m_delay;
        return ERROR_SUCCESS;
    }
    bool read(size_t max, std::vector<uint8_t>& out) override {
        std::lock_guard lock(m_mutex);
        if (m_reply.empty() || qel::Clock::now() < m_due) return false;
        out.assign(m_reply.begin(), m_reply.begin() + long(std::min(max, m_reply.size())));
        m_reply.clear();
        return true;
    }
    void softReset() override {}
    std::optional<uint64_t> nextReplyAt() override {
        std::lock_guard lock(m_mutex);
        if (m_reply.empty()) return std::nullopt;
        return m_due;
    }
    uint64_t due() {
        std::lock_guard lock(m_mutex);
        return m_due;
    }

  private:
    std::mutex m_mutex;
    uint64_t m_delay;
    std::vector<uint8_t> m_reply;
    uint64_t m_due = 0;
};

class TransportTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { qel::usb::setLinuxBackendEnabled(false); }
    void TearDown() override {
        qel::usb::setLinuxBackendEnabled(true);
        qel::Clock::reset();
    }

    EndpointInfo info(const std::string& instance, int port, uint16_t pid = 0xc011) {
        EndpointInfo i;
        i.vendorId = 0x5a3e;
        i.productId = pid;
        i.instance = instance;
        i.port = port;
        i.serial = "S" + instance;
        return i;
    }

    static HANDLE open(const std::string& path, int pipe) {
        return CreateFileA((path + (pipe ? "\\01" : "\\00")).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
};

TEST_F(TransportTest, EnumerationListsLiveEndpointsOnly) {
    ScriptedDevice a, b;
    auto ea = std::make_unique<Endpoint>(info("emu0002", 2), a);
    Endpoint eb(info("emu0001", 1, 0xc000), b);
    auto found = qel::usb::enumeratePrinters();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].instance, "emu0001");
    EXPECT_EQ(found[0].port, 1);
    EXPECT_EQ(found[0].productId, 0xc000);
    EXPECT_EQ(found[0].path, qel::usb::devicePath(0x5a3e, 0xc000, "emu0001"));
    EXPECT_TRUE(found[0].emulated);
    EXPECT_EQ(found[1].port, 2);
    ea.reset();
    found = qel::usb::enumeratePrinters();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance, "emu0001");
    EXPECT_THROW(Endpoint(info("emu0001", 3), a), std::runtime_error) << "same instance twice";
    EXPECT_THROW(Endpoint(info("bad/name", 3), a), std::runtime_error);
    EXPECT_THROW(Endpoint(info("emu0009", 128), a), std::runtime_error);
}

// What a member of the station's group can put in run/usb: a FIFO (an open without O_NONBLOCK
// waits for a writer for ever), links to a live endpoint's files, a live description of its own
// whose socket is a link to another endpoint's. The listing skips them all and does not block.
TEST_F(TransportTest, EnumerationSkipsPlantedFifosAndLinks) {
    namespace fs = std::filesystem;
    ScriptedDevice a;
    Endpoint ea(info("emu0001", 1), a);
    const fs::path dir = qel::usb::endpointDir();
    ASSERT_EQ(::mkfifo((dir / "evil.dev").c_str(), 0660), 0);
    fs::create_symlink(dir / "emu0001.dev", dir / "linked.dev");
    fs::create_symlink(dir / "emu0001.sock", dir / "linked.sock");
    std::ofstream(dir / "spoof.dev") << "vid=5a3e\npid=c000\nport=9\ninstance=spoof\n";
    const int spoof = ::open((dir / "spoof.dev").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(spoof, F_OFD_SETLK, &lk), 0);
    fs::create_symlink(dir / "emu0001.sock", dir / "spoof.sock");

    const auto found = qel::usb::enumeratePrinters();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance, "emu0001");
    ::close(spoof);
}

TEST_F(TransportTest, AnEndpointIsNotMadeThroughAPlantedLink) {
    namespace fs = std::filesystem;
    const fs::path victim = root() / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, qel::usb::endpointDir() / "emu0003.dev");
    ScriptedDevice a;
    EXPECT_THROW(Endpoint(info("emu0003", 3), a), std::runtime_error);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

TEST_F(TransportTest, SetupDiListsTheDevicePathsWithTheirSizes) {
    ScriptedDevice a;
    Endpoint ea(info("emu0001", 1), a);
    HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> buf(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buf.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetail(set, &data, detail, need, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), ea.devicePath());
    EXPECT_FALSE(
        SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(TransportTest, WritesArriveWholeAndReadsTakeAtMostTheirLength) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    // The path as discovery lower-cases it still opens; unknown paths do not.
    std::string path = ep.devicePath();
    HANDLE cmd = open(path, 0);
    HANDLE rep = open(path, 1);
    ASSERT_NE(cmd, INVALID_HANDLE_VALUE);
    ASSERT_NE(rep, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(qel::usb::devicePath(0x5a3e, 0xc011, "nothere"), 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("/etc/passwd", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    std::vector<uint8_t> header{0x1B, 0xE0, 0, 0, 0, 0x0E, 0};
    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(cmd, header.data(), 7, &n, nullptr));
    EXPECT_EQ(n, 7u);
    ASSERT_TRUE(WriteFile(cmd, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
    auto writes = dev.takeWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], header);
    EXPECT_EQ(writes[1], big);

    dev.queue({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t buf[4] = {};
    ASSERT_TRUE(ReadFile(rep, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buf[3], 4);
    uint8_t rest[100] = {};
    ASSERT_TRUE(ReadFile(rep, rest, 100, &n, nullptr));
    EXPECT_EQ(n, 6u) << "a read completes with what the printer sent";
    EXPECT_EQ(rest[5], 10);
    CloseHandle(cmd);
    CloseHandle(rep);
}

TEST_F(TransportTest, OverlappedReadSignalsTheEventAndAnUnansweredOneTimesOutOnTheClock) {
    qel::ScopedClockSpeed fast(100.0);
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    HANDLE rep = open(ep.devicePath(), 1);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    uint8_t buf[14];
    DWORD n = 99;
    EXPECT_FALSE(ReadFile(rep, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(rep, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // The printer says nothing: thirty waits of 100 ms on the station clock run out.
    uint64_t t0 = qel::Clock::now();
    int waits = 0;
    while (waits < 30 && WaitForSingleObject(event, 100) == WAIT_TIMEOUT) ++waits;
    EXPECT_EQ(waits, 30);
    EXPECT_GE(qel::Clock::now() - t0, 3000u);
    EXPECT_TRUE(CancelIo(rep));
    EXPECT_FALSE(GetOverlappedResult(rep, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // The next read on the same handle gets the reply; the cancelled one took none of it.
    dev.queue(std::vector<uint8_t>(14, 0x5A));
    EXPECT_FALSE(ReadFile(rep, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(WaitForSingleObject(event, 100000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(rep, &ov, &n, FALSE));
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(buf[13], 0x5A);
    CloseHandle(event);
    CloseHandle(rep);
}

// A channel of an endpoint in this process shares the station clock: a reply due before the
// reader's time-out arrives before it, however fast the clock runs against the threads that carry
// it (a real microsecond is a station second here), and not before the device makes it due.
TEST_F(TransportTest, AReplyDueBeforeTheTimeOutArrivesBeforeItOnAnyClockSpeed) {
    qel::ScopedClockSpeed fast(1000000.0);
    DelayedEchoDevice dev(1000);
    Endpoint ep(info("emu0001", 1), dev);
    HANDLE cmd = open(ep.devicePath(), 0);
    HANDLE rep = open(ep.devicePath(), 1);
    ASSERT_NE(cmd, INVALID_HANDLE_VALUE);
    ASSERT_NE(rep, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    for (bool readFirst : {false, true}) {
        for (uint8_t round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(readFirst ? "read first, " : "write first, ") +
                         std::to_string(round));
            const uint8_t frame[3] = {0x1B, round, uint8_t(readFirst)};
            OVERLAPPED ov{};
            ov.hEvent = event;
            uint8_t buf[3] = {};
            DWORD n = 0;
            auto write = [&] { ASSERT_TRUE(WriteFile(cmd, frame, sizeof frame, &n, nullptr)); };
            if (!readFirst) write();
            const BOOL now = ReadFile(rep, buf, sizeof buf, &n, &ov);
            ASSERT_TRUE(now || GetLastError() == ERROR_IO_PENDING);
            if (readFirst) write();
            ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
            EXPECT_GE(qel::Clock::now(), dev.due());
            ASSERT_TRUE(GetOverlappedResult(rep, &ov, &n, FALSE));
            EXPECT_EQ(n, 3u);
            EXPECT_EQ(buf[1], round);
        }
    }
    CloseHandle(event);
    CloseHandle(cmd);
    CloseHandle(rep);
}

TEST_F(TransportTest, FailedWriteSoftResetAndDisconnectEndTransfersWithErrors) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    HANDLE cmd = open(ep.devicePath(), 0);
    HANDLE rep = open(ep.devicePath(), 1);
    uint8_t frame[7] = {0x1B, 0x0A, 0, 0, 0, 0, 0};
    DWORD n = 0;
    dev.failWrites = true;
    EXPECT_FALSE(WriteFile(cmd, frame, 7, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    dev.failWrites = false;

    dev.queue({1, 2, 3});
    EXPECT_TRUE(
        DeviceIoControl(rep, IOCTL_USBPRINT_SOFT_RESET, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(dev.resets, 1);
    EXPECT_FALSE(DeviceIoControl(rep, 0x22003C, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // A device without an id answers the device-id request with the length bytes alone.
    char id[8] = {1, 1, 1};
    EXPECT_TRUE(
        DeviceIoControl(rep, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, id, sizeof id, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(id[0], 0);
    EXPECT_EQ(id[1], 2);

    // A read pending when the printer goes away ends with an error, and so does every later call.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    uint8_t buf[25];
    EXPECT_FALSE(ReadFile(rep, buf, 25, &n, &ov));
    ep.disconnect();
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(rep, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(cmd, frame, 7, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(open(ep.devicePath(), 0), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(qel::usb::enumeratePrinters().empty());
    CloseHandle(cmd);
    CloseHandle(rep);

    ep.reconnect();
    cmd = open(ep.devicePath(), 0);
    ASSERT_NE(cmd, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(cmd, frame, 7, &n, nullptr));
    CloseHandle(cmd);
    CloseHandle(event);
}

// Each host's first open is a new connection for the device; channels opened beside an open one,
// or one after the other while another stays open, are not.
TEST_F(TransportTest, TheFirstOpenOfEachHostTellsTheDevice) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    for (int round = 1; round <= 30; ++round) {
        HANDLE cmd = open(ep.devicePath(), 0);
        HANDLE rep = open(ep.devicePath(), 1);
        ASSERT_NE(cmd, INVALID_HANDLE_VALUE);
        ASSERT_NE(rep, INVALID_HANDLE_VALUE);
        CloseHandle(cmd);
        HANDLE again = open(ep.devicePath(), 0);
        CloseHandle(again);
        CloseHandle(rep);
        ASSERT_EQ(dev.connectionCount(), round) << "closed and reopened at once";
    }
    ep.disconnect();
    ep.reconnect();
    HANDLE cmd = open(ep.devicePath(), 0);
    EXPECT_EQ(dev.connectionCount(), 31);
    CloseHandle(cmd);
}

// A printer serves one host: another process's open is refused while a channel is open, and
// taken once every channel is closed.
TEST_F(TransportTest, AnotherProcessIsRefusedWhileTheHostHasTheChannelsOpen) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    // The other process says hello on a bare socket only (no threads after fork).
    const std::string sock = socketOf("emu0001");
    auto other = [&sock] {
        int answer[2];
        EXPECT_EQ(::pipe(answer), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int fd = -1;
            const int r = rawConnect(sock, &fd);
            (void)!::write(answer[1], &r, sizeof r);
            ::_exit(0);
        }
        int r = -2;
        EXPECT_EQ(::read(answer[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(answer[0]);
        ::close(answer[1]);
        return r;
    };
    HANDLE rep = open(ep.devicePath(), 1);
    ASSERT_NE(rep, INVALID_HANDLE_VALUE);
    EXPECT_EQ(other(), static_cast<int>(ERROR_SHARING_VIOLATION));
    HANDLE cmd = open(ep.devicePath(), 0);
    EXPECT_NE(cmd, INVALID_HANDLE_VALUE) << "the host itself opens more channels";
    CloseHandle(cmd);
    EXPECT_EQ(other(), static_cast<int>(ERROR_SHARING_VIOLATION));
    CloseHandle(rep);
    EXPECT_EQ(other(), 0);
    EXPECT_EQ(dev.connectionCount(), 2);
    // The other process's channel went with it: this one opens again.
    cmd = open(ep.devicePath(), 0);
    EXPECT_NE(cmd, INVALID_HANDLE_VALUE);
    CloseHandle(cmd);
}

// A client that sends requests and never takes the answers is dropped; the printer goes on
// serving the others and can be unplugged.
TEST_F(TransportTest, AClientThatStopsTakingAnswersIsDropped) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    HANDLE cmd = open(ep.devicePath(), 0);
    ASSERT_NE(cmd, INVALID_HANDLE_VALUE);
    int fd = -1;
    ASSERT_EQ(rawConnect(socketOf("emu0001"), &fd), 0);
    // Without the drop the endpoint would stop in its send, and so would these sends once the
    // socket is full: a send that waits this long is taken as that wedge.
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const uint8_t write[7] = {'W', 1, 0, 0, 0, 1, 0x55};
    int sent = 0;
    while (sent < 1000000 && ::send(fd, write, sizeof write, MSG_NOSIGNAL) == sizeof write) ++sent;
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno) << " after " << sent;
    ::close(fd);
    const uint8_t frame[7] = {0x1B, 0xE0, 0, 0, 0, 0x0E, 0};
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(cmd, frame, 7, &n, nullptr));
    CloseHandle(cmd);
    ep.disconnect();
    EXPECT_FALSE(ep.connected());
}

TEST_F(TransportTest, ClosingAHandleWithAReadPendingEndsIt) {
    ScriptedDevice dev;
    Endpoint ep(info("emu0001", 1), dev);
    HANDLE rep = open(ep.devicePath(), 1);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    uint8_t buf[8];
    DWORD n;
    EXPECT_FALSE(ReadFile(rep, buf, 8, &n, &ov));
    EXPECT_TRUE(CloseHandle(rep));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
    CloseHandle(event);
}

}  // namespace
