// A client of emulated printers for the tests: frames over the USB transport, as the link
// library sends them, and the decoding of the status record as the station reads it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qel/clock/clock.h"
#include "qel/emulator/emulator.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/usb.h"

namespace qel::emulator::test {

using Bytes = std::vector<uint8_t>;

inline Bytes header(uint8_t code, uint8_t length, uint8_t flag = 0, uint8_t b2 = 0) {
    return {0x1B, code, b2, 0, 0, length, flag};
}

// True once the event is set; gives up after `realMs` of real time (a test guard, not a wait the
// code under test makes).
inline bool signalledWithin(HANDLE event, int realMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One overlapped read, started at construction, as the link library makes it.
class OverlappedRead {
  public:
    OverlappedRead(HANDLE rep, size_t length) : m_rep(rep), m_buffer(length) {
        m_ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        m_started = ReadFile(rep, m_buffer.data(), static_cast<DWORD>(length), &n, &m_ov);
        m_pending = !m_started && GetLastError() == ERROR_IO_PENDING;
    }
    ~OverlappedRead() {
        CancelIo(m_rep);
        CloseHandle(m_ov.hEvent);
    }
    bool pending() const { return m_pending; }
    HANDLE event() const { return m_ov.hEvent; }
    OVERLAPPED* overlapped() { return &m_ov; }

  private:
    HANDLE m_rep;
    Bytes m_buffer;
    OVERLAPPED m_ov{};
    bool m_started = false;
    bool m_pending = false;
};

class Client {
  public:
    explicit Client(std::string path) : m_path(std::move(path)) {}

    HANDLE open(int pipe) const {
        return CreateFileA((m_path + (pipe ? "\\01" : "\\00")).c_str(),
                           GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }

    // Each write is one WriteFile on the command channel; false (with the error) on a failure.
    bool send(const std::vector<Bytes>& writes, DWORD* error = nullptr) const {
        HANDLE h = open(0);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return false;
        }
        bool ok = true;
        for (const auto& w : writes) {
            DWORD n = 0;
            if (!WriteFile(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr)) {
                if (error) *error = GetLastError();
                ok = false;
                break;
            }
        }
        CloseHandle(h);
        return ok;
    }

    // Sends the writes, then one read of `length` bytes; empty when nothing came within the real
    // time guard.
    Bytes query(const std::vector<Bytes>& writes, size_t length, int realMs = 5000) const {
        HANDLE rep = open(1);
        EXPECT_NE(rep, INVALID_HANDLE_VALUE);
        Bytes got;
        if (rep == INVALID_HANDLE_VALUE || !send(writes)) return got;
        got = read(rep, length, realMs);
        CloseHandle(rep);
        return got;
    }

    static Bytes read(HANDLE rep, size_t length, int realMs) {
        Bytes buf(length);
        HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED ov{};
        ov.hEvent = event;
        DWORD n = 0;
        if (!ReadFile(rep, buf.data(), static_cast<DWORD>(length), &n, &ov) &&
            GetLastError() == ERROR_IO_PENDING) {
            if (!signalledWithin(event, realMs)) CancelIo(rep);
            if (!GetOverlappedResult(rep, &ov, &n, TRUE)) n = 0;
        }
        CloseHandle(event);
        buf.resize(n);
        return buf;
    }

    // Reads a whole item listing: 20-byte records up to the one that starts with 0.
    std::vector<Bytes> items(const std::vector<Bytes>& writes) const {
        HANDLE rep = open(1);
        std::vector<Bytes> records;
        if (!send(writes)) return records;
        for (int i = 0; i < 200; ++i) {
            auto r = read(rep, 20, 5000);
            if (r.size() != 20 || r[0] == 0) break;
            records.push_back(r);
        }
        CloseHandle(rep);
        return records;
    }

    Bytes status() const { return query({header(0xE0, 0x0E)}, 14); }

    // The image as the link library sends it: frame, then pieces of 4096 bytes; a last remainder
    // that is a multiple of 64 or whose remainder by 512 is below 10 goes as 48 bytes and the rest.
    static std::vector<Bytes> imageWrites(const Bytes& data) {
        std::vector<Bytes> w;
        uint32_t n = static_cast<uint32_t>(data.size());
        w.push_back({0x1B, 0xEA, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                     uint8_t(n), 0});
        size_t off = 0;
        while (data.size() - off > 4096) {
            w.emplace_back(data.begin() + static_cast<long>(off),
                           data.begin() + static_cast<long>(off + 4096));
            off += 4096;
        }
        size_t r = data.size() - off;
        if (r && (r % 64 == 0 || r % 512 < 10)) {
            w.emplace_back(data.begin() + static_cast<long>(off),
                           data.begin() + static_cast<long>(off + 48));
            off += 48;
        }
        if (off < data.size()) w.emplace_back(data.begin() + static_cast<long>(off), data.end());
        return w;
    }

    static Bytes e1(int kind, int w, int h) {
        Bytes p(11, 0);
        p[1] = kind <= 1 ? 0x00 : 0x04;
        p[7] = uint8_t(w >> 8), p[8] = uint8_t(w), p[9] = uint8_t(h >> 8), p[10] = uint8_t(h);
        return p;
    }
    static Bytes p15(int w, int h) {
        Bytes p(13, 0);
        p[4] = 0x67;
        p[9] = uint8_t(w >> 8), p[10] = uint8_t(w), p[11] = uint8_t(h >> 8), p[12] = uint8_t(h);
        return p;
    }

  private:
    std::string m_path;
};

// The station's reading of a status record into one printer status code.
inline int decodeStatus(const Bytes& s) {
    auto bit = [&](int byte, int b) { return (s[byte] >> b) & 1; };
    if (bit(6, 0)) return 25;
    if (bit(6, 1)) return 24;
    if (bit(5, 2)) return 23;
    if (bit(4, 1)) return 20;
    if (bit(4, 5)) return 21;
    if (bit(4, 7)) return 22;
    if (bit(6, 2)) return 26;
    if (bit(6, 3)) return 27;
    if (bit(5, 0)) return 11;
    if (bit(5, 1)) return 10;
    if (bit(4, 0)) return 14;
    if (bit(4, 2)) return 11;
    if (bit(4, 3)) return 10;
    if (bit(4, 4)) return 13;
    if (bit(4, 6)) return 12;
    if (bit(5, 7)) return 4;
    if (bit(6, 7)) return 40;
    if (bit(6, 4)) return 6;
    if ((s[2] & 0xE0) == 0xE0) return 3;
    if ((s[2] & 0xE0) == 0) return bit(5, 5) ? 0 : 1;
    return 2;
}

// A station root of its own, the Linux back end off, and an emulator with folders in the root.
class EmulatorTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        qel::usb::setLinuxBackendEnabled(false);
        options.outputDir = root() / "prints";
        options.stateDir = root() / "state";
        options.logDir = root() / "logs";
    }
    void TearDown() override {
        emulator.reset();
        qel::usb::setLinuxBackendEnabled(true);
        qel::Clock::reset();
    }

    EmulatedPrinter& add(int kind, PrinterConfig c = {}) {
        if (!emulator) emulator = std::make_unique<Emulator>(options);
        c.kind = kind;
        return emulator->add(c);
    }
    Client client(size_t i) { return Client(emulator->endpoint(i).devicePath()); }

    EmulatorOptions options;
    std::unique_ptr<Emulator> emulator;
};

}  // namespace qel::emulator::test
