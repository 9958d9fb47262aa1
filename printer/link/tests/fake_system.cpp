/*
 * Plays the operating system and the USB printers for the link library's tests, in memory except
 * for the port locks, which are named events that other processes can share. Attaching a printer
 * adds its device path and registry entries, through which it can be found and its pipes opened.
 * Bytes written to a pipe go to the printer, which decodes them by frame and queues its replies as
 * one byte stream that later reads drain. An operation that cannot finish at once leaves a record
 * in io.token, which waitIo looks at and endIo frees. Where both mutexes are needed, the system's
 * is taken before the printer's.
 */
#include "fake_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "krv_protocol.h"
#include "qel/clock/clock.h"
#include "qel/sync/sync.h"

namespace qel::krv::test {

namespace {

// The cast matters: tolower is undefined for a negative char. Registry keys and pipe names go
// through here, so that they match without regard to case, as on Windows.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* const kDownloadTotalNote = "16 parameter bytes, the image, 2 checksum bytes";
constexpr uint32_t kDownloadTotal = 16 + KRV_FIRMWARE_SIZE + 2;

}  // namespace

// Builds one fixed-size record: "M00", two decimal digits of length, the key from byte 5, the
// value from byte 10, zeros elsewhere. Key "!CNT0" with value "123" gives length 5 + 3, written
// "08". The cap of 99 keeps the number to two digits, and the copies stop at 5 and 10 bytes so
// that the fields cannot run into each other.
Bytes itemRecord(const std::string& key, const std::string& value) {
    Bytes r(kMcRecordSize, 0);
    r[0] = 'M';
    r[1] = '0';
    r[2] = '0';
    char len[3];
    std::snprintf(len, sizeof len, "%02d", int(std::min<size_t>(99, key.size() + value.size())));
    r[3] = BYTE(len[0]);
    r[4] = BYTE(len[1]);
    std::memcpy(r.data() + 5, key.data(), std::min<size_t>(5, key.size()));
    std::memcpy(r.data() + 10, value.data(), std::min<size_t>(10, value.size()));
    return r;
}

FakePrinter::FakePrinter(int k, std::string inst, int printerId, int port)
    : kind(k), instance(std::move(inst)), usbPort(port), prefix("7&1a2b3c4d&0") {
    inquiry[0] = 2;
    inquiry[1] = 0;
    // Sizes and resolution are two bytes, high byte first: 0x07 0x28 is 7 * 256 + 40 = 1832.
    inquiry[8] = 0x07;  // max width 1832
    inquiry[9] = 0x28;
    inquiry[10] = 0x0A;  // max height 2748
    inquiry[11] = 0xBC;
    inquiry[12] = 0x01;  // resolution 300
    inquiry[13] = 0x2C;
    inquiry[14] = 3;
    // The upper five bits are set on purpose, so a reader must mask them off: ID 5 is sent as
    // 0xFD. Only 0 to 7 fit; an ID of 8 would read back as 0.
    inquiry[15] = BYTE(0xF8 | printerId);  // the ID is the low three bits
    inquiry[18] = 1;
    // The same answer after a reset unless a test changes it, for instance to let the printer come
    // back with other data.
    inquiryAfterReset = inquiry;
    (void)kDownloadTotalNote;
}

std::string FakePrinter::path() const {
    // Vendor and product in upper case, as some systems report them.
    std::string vidPid = lower(kPrinterKinds[kind].idText.data());
    for (char& c : vidPid) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The GUID is the interface class Windows uses for USB devices. openPipe compares the whole
    // path in lower case, so the upper-case IDs still match.
    return "\\\\?\\usb#" + vidPid + "#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

int FakePrinter::countHeaders(BYTE code) {
    std::lock_guard lock(mutex);
    int n = 0;
    // Counts whole command frames only: seven bytes, 0x1B first, then the code. Payloads and
    // shortened frames are left out.
    for (const Bytes& w : writes) n += (w.size() == 7 && w[0] == 0x1B && w[1] == code) ? 1 : 0;
    return n;
}

void FakePrinter::clearWrites() {
    std::lock_guard lock(mutex);
    writes.clear();
}

// The caller must hold the mutex. Replies are joined without boundaries, so a reply that nobody
// read comes out ahead of the next one.
void FakePrinter::push(const BYTE* data, size_t length) {
    m_out.insert(m_out.end(), data, data + length);
}

DWORD FakePrinter::write(const BYTE* data, size_t length) {
    std::lock_guard lock(mutex);
    // Recorded before any failure is decided, so that tests can count refused attempts as well.
    writes.emplace_back(data, data + length);
    if (writeError) return writeError;
    // The hook runs with this printer's mutex held and sees the frame before the printer acts on
    // it. A non-zero result fails the write and the frame has no effect.
    if (onWrite) {
        if (DWORD error = onWrite(writes.back())) return error;
    }
    // During a download the bytes are only counted, not decoded, so image data that looks like a
    // command does nothing.
    if (m_download) {
        downloadBytes += uint32_t(length);
        // The count must land exactly on the total. The write that reaches it is kept as the
        // checksum, so the two checksum bytes have to come in a write of their own to be kept
        // alone.
        if (downloadBytes == kDownloadTotal) {
            downloadChecksum.assign(data, data + length);
            m_download = false;
            BYTE reply[48] = {};
            push(reply, sizeof reply);
        }
        return ERROR_SUCCESS;
    }
    // The frame type is told by length and first byte alone. What fits neither pattern is taken as
    // the payload of the last command.
    if (length == 7 && data[0] == 0x1B) {
        onHeader(data);
    } else if (length == 10 && data[0] == 0x07) {
        push(version.data(), version.size());
    } else {
        onPayload(data, length);
    }
    return ERROR_SUCCESS;
}

void FakePrinter::onHeader(const BYTE* h) {
    // A payload arrives in a later write that does not carry its command's code, so the code is
    // kept for onPayload.
    m_lastCode = h[1];
    switch (h[1]) {
        case 0x12:
            // After a reset the printer can stay away for a while: with silentInquiriesAfterReset
            // at 2, two inquiries get no reply and the third is answered.
            if (m_afterReset) {
                if (neverBackAfterReset) return;
                if (m_silentLeft > 0) {
                    --m_silentLeft;
                    return;
                }
                push(inquiryAfterReset.data(), 25);
                return;
            }
            push(inquiry.data(), 25);
            return;
        case 0xE0: {
            // A copy, so that the busy bit marks this reply only. It is set once a save has been
            // seen, for as many status replies as the counter says, and then the plain status
            // returns.
            std::array<BYTE, 14> s = status;
            if (busyStatusesAfterSave > 0 && saves > 0) {
                --busyStatusesAfterSave;
                s[6] |= 0x01;
            }
            push(s.data(), 14);
            return;
        }
        case 0x20: {
            // The value is in bytes 4 to 7, high byte first: 0x01020304 goes out as 01 02 03 04
            // after four zeros.
            BYTE r[8] = {0,
                         0,
                         0,
                         0,
                         BYTE(printCount >> 24),
                         BYTE(printCount >> 16),
                         BYTE(printCount >> 8),
                         BYTE(printCount)};
            push(r, 8);
            return;
        }
        case 0x21: {
            BYTE r[8] = {0,
                         0,
                         0,
                         0,
                         BYTE(ribbonValue >> 24),
                         BYTE(ribbonValue >> 16),
                         BYTE(ribbonValue >> 8),
                         BYTE(ribbonValue)};
            push(r, 8);
            return;
        }
        case 0x29: {
            for (const auto& [key, value] : items) {
                Bytes r = itemRecord(key, value);
                push(r.data(), r.size());
            }
            // A record of zeros ends the list. With no items it is the whole reply, so a reader
            // still gets an end.
            BYTE end[kMcRecordSize] = {};
            push(end, sizeof end);
            return;
        }
        case 0x28:
            ++saves;
            return;
        case 0xC1:
            push(temperatures.data(), 8);
            return;
        case 0x44:
            push(identification.data(), 20);
            return;
        case 0x1A:
            push(parameters.data(), 13);
            return;
        case 0x00:
            ++resets;
            m_afterReset = true;
            // Reloaded at each reset, so a second reset brings the same number of unanswered
            // inquiries.
            m_silentLeft = silentInquiriesAfterReset;
            return;
        case 0xFA:
            m_download = true;
            downloadBytes = 0;
            return;
        // Codes without a case get no reply, and a read for one stays pending. 0x2B and 0x24 also
        // come through here; their work is done when the payload arrives.
        default:
            return;
    }
}

void FakePrinter::onPayload(const BYTE* data, size_t length) {
    if (m_lastCode == 0x2B && length > 0) {
        // The text ends at the first zero byte or at the end of the payload. The check for length
        // > 0 keeps length - 1 from wrapping.
        const std::string text(reinterpret_cast<const char*>(data + 1),
                               strnlen(reinterpret_cast<const char*>(data + 1), length - 1));
        if (data[0] == 0x0B && text.size() >= 5) {
            // The first five characters are the key and the rest the value: "HDVLT0001" stores
            // "0001" under "HDVLT". Shorter texts are ignored.
            items[text.substr(0, 5)] = text.substr(5);
        } else if (data[0] == 0xFF) {
            auto it = sensors.find(text);
            // The reply is 15 bytes in every case, padded with blanks or cut; an unknown name
            // gives 15 blanks, not silence.
            std::string reply = it == sensors.end() ? std::string(15, ' ') : it->second;
            reply.resize(15, ' ');
            push(reinterpret_cast<const BYTE*>(reply.data()), 15);
        }
    } else if (m_lastCode == 0x24 && length == 4) {
        // Low byte first here, while the reply to 0x21 is high byte first: 05 00 00 00 sets 5,
        // which reads back as 00 00 00 05.
        ribbonValue = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                      uint32_t(data[3]) << 24;
    }
}

bool FakePrinter::read(size_t maxLength, Bytes& out) {
    std::lock_guard lock(mutex);
    // Silence hides the replies without dropping them, so they can be read once silent is cleared.
    if (silent || m_out.empty()) return false;
    size_t n = std::min(maxLength, m_out.size());
    // Lets a reply arrive in parts: with readPiece at 5, a 14-byte status takes reads of 5, 5 and
    // 4 bytes.
    if (readPiece > 0) n = std::min(n, readPiece);
    out.assign(m_out.begin(), m_out.begin() + long(n));
    m_out.erase(m_out.begin(), m_out.begin() + long(n));
    return true;
}

void FakePrinter::softReset() {
    std::lock_guard lock(mutex);
    ++softResets;
    // Undelivered replies are lost, but the last command and a running download are kept.
    m_out.clear();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<FakePrinter> FakeSystem::attach(int kind, std::string instance, int printerId,
                                                int usbPort) {
    auto p = std::make_shared<FakePrinter>(kind, std::move(instance), printerId, usbPort);
    std::lock_guard lock(m_mutex);
    m_printers.push_back(p);
    const std::string usbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" +
                               std::string(lower(kPrinterKinds[kind].idText.data())) + "\\" +
                               p->instance;
    registryKeys.insert(lower(usbKey));
    // This prefix links the two registry branches: it is stored under the USB key and begins the
    // last part of the USBPRINT key, which ends in the port, such as USB003 for port 3.
    registryValues[lower(usbKey) + "|ParentIdPrefix"] = p->prefix;
    char key[400];
    std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\%s\\%s&USB%03d",
                  kPrinterKinds[kind].deviceName, p->prefix.c_str(), usbPort);
    registryKeys.insert(lower(key));
    registryKeys.insert(lower(std::string(key) + "\\Control"));
    return p;
}

bool FakeSystem::waitForMessages(size_t count, uint64_t ms) {
    std::unique_lock lock(m_mutex);
    // The count is a total, not a number of new messages, since messages are not removed when they
    // are read.
    return Clock::waitFor(lock, m_posted, ms, [&] { return m_messages.size() >= count; });
}

std::vector<PostedMessage> FakeSystem::messages() {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

bool FakeSystem::deviceInterface(DWORD index, std::string& path) {
    std::lock_guard lock(m_mutex);
    // Other devices first, then the printers in the order they were attached.
    if (index < m_others.size()) {
        path = m_others[index];
        return true;
    }
    // Past the other devices the index counts printers: with two others, index 3 is the second
    // printer. The check above keeps the unsigned subtraction from wrapping.
    index -= DWORD(m_others.size());
    if (index >= m_printers.size()) return false;
    path = m_printers[index]->path();
    return true;
}

bool FakeSystem::regKeyExists(const std::string& key) {
    std::lock_guard lock(m_mutex);
    return registryKeys.count(lower(key)) > 0;
}

bool FakeSystem::regReadString(const std::string& key, const char* value, std::string& out) {
    std::lock_guard lock(m_mutex);
    // The key is matched without regard to case, but the value name must be spelled exactly.
    auto it = registryValues.find(lower(key) + "|" + value);
    if (it == registryValues.end()) return false;
    out = it->second;
    return true;
}

HANDLE FakeSystem::openPipe(const std::string& name, DWORD& error) {
    std::lock_guard lock(m_mutex);
    const std::string n = lower(name);
    for (auto& p : m_printers) {
        const std::string base = lower(p->path());
        // A pipe name is the device path plus three characters, "\00" or "\01". Any other ending
        // is refused as not found.
        if (n.size() != base.size() + 3 || n.compare(0, base.size(), base) != 0) continue;
        const std::string suffix = n.substr(base.size());
        if (suffix != "\\00" && suffix != "\\01") break;
        if (p->openFails) break;
        {
            std::lock_guard plock(p->mutex);
            // Counted after the openFails check, so opens holds successful opens only.
            ++p->opens;
        }
        HANDLE h = reinterpret_cast<HANDLE>(m_nextPipe++);
        m_pipes[h] = Pipe{p, suffix == "\\00" ? 0 : 1};
        return h;
    }
    error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

bool FakeSystem::closePipe(HANDLE pipe, DWORD& error) {
    std::lock_guard lock(m_mutex);
    // Closing a handle twice fails the second time, because the first close removed it from the
    // table.
    if (m_pipes.erase(pipe) == 0) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    return true;
}

namespace {
// Stands for a pending write as well, told apart by the flag. The buffer belongs to the caller and
// must stay valid until the operation is over; the shared pointer keeps the printer alive.
struct PendingRead {
    std::shared_ptr<FakePrinter> printer;
    BYTE* buffer = nullptr;
    DWORD length = 0;
    bool write = false;
};
}  // namespace

IoStart FakeSystem::startWrite(HANDLE pipe, const BYTE* data, DWORD length, KrvIo& io) {
    std::shared_ptr<FakePrinter> p;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pipes.find(pipe);
        if (it == m_pipes.end()) {
            io.error = ERROR_INVALID_HANDLE;
            return IoStart::Failed;
        }
        // The pointer is copied so that the system's mutex is free again before the printer runs,
        // including a test's onWrite hook.
        p = it->second.printer;
    }
    if (p->writesPend) {
        std::lock_guard plock(p->mutex);
        // Recorded so that the attempt can be counted, but the printer does not act on it and
        // sends no reply.
        p->writes.emplace_back(data, data + length);
        io.token = new PendingRead{p, nullptr, 0, true};
        io.error = ERROR_IO_PENDING;
        return IoStart::Pending;
    }
    const DWORD e = p->write(data, length);
    if (e != ERROR_SUCCESS) {
        io.error = e;
        return IoStart::Failed;
    }
    return IoStart::Done;
}

IoStart FakeSystem::startRead(HANDLE pipe, BYTE* buffer, DWORD length, KrvIo& io) {
    std::shared_ptr<FakePrinter> p;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pipes.find(pipe);
        if (it == m_pipes.end()) {
            io.error = ERROR_INVALID_HANDLE;
            return IoStart::Failed;
        }
        p = it->second.printer;
    }
    Bytes out;
    // The read returns at most length bytes, so the copy fits the caller's buffer. An empty queue
    // is not an error; the read becomes pending.
    if (p->read(length, out)) {
        std::memcpy(buffer, out.data(), out.size());
        io.moved = DWORD(out.size());
        return IoStart::Done;
    }
    io.token = new PendingRead{p, buffer, length, false};
    io.error = ERROR_IO_PENDING;
    return IoStart::Pending;
}

IoWait FakeSystem::waitIo(HANDLE, KrvIo& io, DWORD ms) {
    auto* pending = static_cast<PendingRead*>(io.token);
    // Data is looked for once, before the sleep, so a reply that arrives during it is left for a
    // later read. A pending write skips this and always times out.
    if (!pending->write) {
        Bytes out;
        if (pending->printer->read(pending->length, out)) {
            std::memcpy(pending->buffer, out.data(), out.size());
            io.moved = DWORD(out.size());
            return IoWait::Completed;
        }
    }
    Clock::sleep(ms);
    io.error = ERROR_IO_PENDING;
    return IoWait::TimedOut;
}

// No thread works on a pending operation, so there is nothing to stop; endIo does the freeing.
void FakeSystem::cancelIo(HANDLE, KrvIo*) {}

void FakeSystem::endIo(KrvIo& io) {
    delete static_cast<PendingRead*>(io.token);
    // Cleared so that a second endIo deletes a null pointer, which does nothing.
    io.token = nullptr;
}

bool FakeSystem::softReset(HANDLE pipe, DWORD& error) {
    std::shared_ptr<FakePrinter> p;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pipes.find(pipe);
        if (it == m_pipes.end()) {
            error = ERROR_INVALID_HANDLE;
            return false;
        }
        p = it->second.printer;
    }
    p->softReset();
    return true;
}

HANDLE FakeSystem::createLockEvent(const std::string& name) {
    // An auto-reset event that starts signalled acts as a free lock: one successful wait takes it
    // and SetEvent gives it back. If the name already exists, the existing event is opened with
    // its state unchanged, so a lock held elsewhere stays held.
    return CreateEvent(nullptr, FALSE, TRUE, name.c_str());
}

bool FakeSystem::waitLock(HANDLE event, DWORD ms) {
    // A missing event counts as a lock not obtained, so the caller does not go on without one.
    return event && WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

void FakeSystem::setLock(HANDLE event) {
    if (event) SetEvent(event);
}

void FakeSystem::closeLock(HANDLE event) {
    if (event) CloseHandle(event);
}

void FakeSystem::postMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd) return;
    // Notified under the lock: a test that sees the message may at once put a new fake in this
    // one's place, so the poster must be done with this one before the message can be seen.
    std::lock_guard lock(m_mutex);
    m_messages.push_back({hWnd, msg, wParam, lParam});
    m_posted.notify_all();
}

int FakeSystem::openPipes() {
    std::lock_guard lock(m_mutex);
    return int(m_pipes.size());
}

}  // namespace qel::krv::test
