// A recording fake of the link library's system: printers in memory that answer the ESC
// protocol, the registry keys of discovery, and the real named events of the sync layer for the
// port locks (so that another process can hold one).
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "krv_system.h"

namespace qel::krv::test {

using Bytes = std::vector<BYTE>;

// One printer: its answers, its maintenance items, its faults and what it received.
class FakePrinter {
  public:
    FakePrinter(int kind, std::string instance, int printerId, int usbPort);

    // --- What the printer answers ---
    std::array<BYTE, 25> inquiry{};
    std::array<BYTE, 14> status{};
    uint32_t printCount = 1000;
    uint32_t ribbonValue = 1500;
    std::array<BYTE, 8> temperatures{};
    std::array<BYTE, 20> identification{};
    std::array<BYTE, 13> parameters{};
    std::array<BYTE, 48> version{};
    std::map<std::string, std::string> items;    // key -> value text ("+0000123")
    std::map<std::string, std::string> sensors;  // name -> 15-byte reply text

    // --- Faults ---
    bool silent = false;            // reads never complete
    size_t readPiece = 0;           // a read brings at most so many bytes (0: what was asked)
    bool openFails = false;         // the pipes cannot be opened
    DWORD writeError = 0;           // every write fails at once with this error
    bool writesPend = false;        // writes never complete
    int busyStatusesAfterSave = 0;  // status replies with byte 6 bit 0 after a save
    // After the reset frame: so many inquiries go unanswered, then the inquiry reply is
    // `inquiryAfterReset` (default: the inquiry with bytes 0 and 1 = 2 and 0).
    int silentInquiriesAfterReset = 0;
    bool neverBackAfterReset = false;
    std::array<BYTE, 25> inquiryAfterReset{};
    // Called with every write as it arrives (under the printer's lock); a non-zero result fails
    // that write with this error.
    std::function<DWORD(const Bytes&)> onWrite;

    // --- What the printer received ---
    std::vector<Bytes> writes;  // one entry per write
    int softResets = 0;
    int opens = 0;
    int resets = 0;
    int saves = 0;
    uint32_t downloadBytes = 0;
    Bytes downloadChecksum;

    // Serving side (called by the fake system).
    DWORD write(const BYTE* data, size_t length);
    bool read(size_t maxLength, Bytes& out);
    void softReset();

    std::string path() const;  // device interface path as enumeration gives it
    int kind;
    std::string instance;
    int usbPort;
    std::string prefix;

    std::mutex mutex;

    // Frames received with this header code (7-byte headers), in order.
    int countHeaders(BYTE code);
    // Clears the record of received frames.
    void clearWrites();

  private:
    void onHeader(const BYTE* h);
    void onPayload(const BYTE* data, size_t length);
    void push(const BYTE* data, size_t length);
    std::deque<BYTE> m_out;
    BYTE m_lastCode = 0;
    bool m_download = false;
    bool m_afterReset = false;
    int m_silentLeft = 0;
};

struct PostedMessage {
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class FakeSystem final : public KrvSystem {
  public:
    // Attaches a printer: enumeration lists it and the registry gets its keys.
    std::shared_ptr<FakePrinter> attach(int kind, std::string instance, int printerId, int usbPort);
    // A device interface that is no printer of the kind table.
    void attachOther(std::string path) { m_others.push_back(std::move(path)); }
    std::set<std::string> registryKeys;
    std::map<std::string, std::string> registryValues;  // "key|value" -> text

    // Waits (station time) until `count` messages were posted.
    bool waitForMessages(size_t count, uint64_t ms);
    std::vector<PostedMessage> messages();

    bool deviceInterface(DWORD index, std::string& path) override;
    bool regKeyExists(const std::string& key) override;
    bool regReadString(const std::string& key, const char* value, std::string& out) override;
    HANDLE openPipe(const std::string& name, DWORD& error) override;
    bool closePipe(HANDLE pipe, DWORD& error) override;
    IoStart startWrite(HANDLE pipe, const BYTE* data, DWORD length, KrvIo& io) override;
    IoStart startRead(HANDLE pipe, BYTE* buffer, DWORD length, KrvIo& io) override;
    IoWait waitIo(HANDLE pipe, KrvIo& io, DWORD ms) override;
    void cancelIo(HANDLE pipe, KrvIo* io) override;
    void endIo(KrvIo& io) override;
    bool softReset(HANDLE pipe, DWORD& error) override;
    HANDLE createLockEvent(const std::string& name) override;
    bool waitLock(HANDLE event, DWORD ms) override;
    void setLock(HANDLE event) override;
    void closeLock(HANDLE event) override;
    void postMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

    int openPipes();  // pipes open now

  private:
    struct Pipe {
        std::shared_ptr<FakePrinter> printer;
        int channel;
    };
    std::mutex m_mutex;
    std::vector<std::shared_ptr<FakePrinter>> m_printers;
    std::vector<std::string> m_others;
    std::map<HANDLE, Pipe> m_pipes;
    uintptr_t m_nextPipe = 0x1000;
    std::condition_variable m_posted;
    std::vector<PostedMessage> m_messages;
};

// A 20-byte item record as the printer lists it.
Bytes itemRecord(const std::string& key, const std::string& value);

}  // namespace qel::krv::test
