// Opened channels as handles, and overlapped transfers on a worker per handle.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "channel.h"
#include "devices.h"
#include "qel/base/handle.h"
#include "qel/sync/sync.h"
#include "qel/usb/usb.h"

namespace qel::usb::detail {
namespace {

// Turns Win32 file calls on a printer channel into Request objects that a DeviceFile carries out
// one at a time. submit runs a synchronous request on the caller's thread if the handle is idle,
// and otherwise queues it for the worker; both ways lead through perform and complete. m_mutex
// guards the queue, m_current and the completion state, but is released during channel calls so
// that cancel can interrupt them. Overlapped callers learn the outcome from their OVERLAPPED and
// event, synchronous ones from the request itself.
enum class Kind { Write, Read, Reset, DeviceId };

struct Request {
    Kind kind;
    std::vector<uint8_t> data;  // write: the bytes; read: filled by the worker
    size_t length = 0;
    void* buffer = nullptr;  // read: the caller's buffer
    OVERLAPPED* overlapped = nullptr;
    HANDLE event = nullptr;
    bool done = false;
    DWORD error = ERROR_IO_PENDING;
    DWORD bytes = 0;
    ClockHold hold;  // from the moment the transfer starts (channels that share the clock)
};

// The byte count goes first and the status last with release order, so a thread that sees a final
// status through readStatus also sees the matching count.
void publish(OVERLAPPED* ov, DWORD error, DWORD bytes) {
    std::atomic_ref<ULONG_PTR>(ov->InternalHigh).store(bytes, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(ov->Internal).store(error, std::memory_order_release);
}

DWORD readStatus(OVERLAPPED* ov) {
    return static_cast<DWORD>(
        std::atomic_ref<ULONG_PTR>(ov->Internal).load(std::memory_order_acquire));
}

}  // namespace

class DeviceFile : public KernelObject {
  public:
    explicit DeviceFile(std::unique_ptr<Channel> channel) : m_channel(std::move(channel)) {
        m_worker = std::thread([this] { run(); });
    }
    ~DeviceFile() override { shutdown(); }

    // Starts a transfer; overlapped: returns at once, else waits for its end. A synchronous
    // transfer on an idle handle runs on the caller's thread (CancelIo still reaches it).
    BOOL submit(std::shared_ptr<Request> r, DWORD* transferred) {
        // Must come before the request is queued; afterwards the worker could already have
        // finished it, and this would overwrite its final status and clear its event.
        if (r->overlapped) {
            publish(r->overlapped, ERROR_IO_PENDING, 0);
            if (r->event) ResetEvent(r->event);
        }
        bool inline_ = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            // Both conditions count: a waiting queue means the worker has yet to pick up its next
            // request, and a new transfer must not overtake it.
            const bool idle = m_queue.empty() && !m_current;
            // A transfer queued behind another starts, and holds the clock, when that one ends.
            if (idle && m_channel->sharesClock()) r->hold = ClockHold::atNow();
            if (!r->overlapped && idle) {
                m_current = r;
                // Clears an interrupt left from an earlier cancel. Doing so under the mutex,
                // together with setting m_current, means a later cancel still takes effect.
                m_channel->clearInterrupt();
                inline_ = true;
            } else {
                m_queue.push_back(r);
            }
        }
        if (inline_) {
            perform(*r);
        } else {
            // Worker, synchronous callers and waitFor share one condition variable, so waking a
            // single thread could wake the wrong one.
            m_cv.notify_all();
            // An overlapped transfer reports ERROR_IO_PENDING even if the worker has finished it
            // by now; the result is then in the OVERLAPPED.
            if (r->overlapped) {
                SetLastError(ERROR_IO_PENDING);
                return FALSE;
            }
        }
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return r->done; });
        if (transferred) *transferred = r->bytes;
        if (r->error) {
            SetLastError(r->error);
            return FALSE;
        }
        return TRUE;
    }

    // Ends every pending transfer (or the one of `only`) with ERROR_OPERATION_ABORTED.
    void cancel(OVERLAPPED* only) {
        std::lock_guard lock(m_mutex);
        for (auto& r : m_queue)
            if (!only || r->overlapped == only) complete(*r, ERROR_OPERATION_ABORTED, 0);
        // Completed requests must leave the queue here, or the worker would still send them to the
        // channel.
        std::erase_if(m_queue, [](const auto& r) { return r->done; });
        // The aborted request stays in m_current until its channel call returns, so nothing else
        // starts on the channel before then. The late result is dropped because complete ignores a
        // request that is done.
        if (m_current && !m_current->done && (!only || m_current->overlapped == only)) {
            complete(*m_current, ERROR_OPERATION_ABORTED, 0);
            m_channel->interrupt();
        }
        m_cv.notify_all();
    }

    // Works because complete publishes under m_mutex and its callers notify afterwards, so the
    // change cannot slip between the check and the wait.
    void waitFor(OVERLAPPED* ov) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return readStatus(ov) != ERROR_IO_PENDING; });
    }

    // A thread blocked in a transfer holds its own reference to this object, so the destructor
    // alone could not end that transfer; closing the last handle does.
    void onLastHandleClosed() override { shutdown(); }

  private:
    // m_closing is set first so that no request can enter after the cancel. A second call, as from
    // the destructor after the last handle closed, returns at once.
    void shutdown() {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing) return;
            m_closing = true;
        }
        cancel(nullptr);
        m_channel->interrupt();
        m_cv.notify_all();
        if (m_worker.joinable()) m_worker.join();
    }

    // Called with m_mutex held.
    void complete(Request& r, DWORD error, DWORD bytes) {
        // The first outcome wins: a cancelled read never touches the caller's buffer afterwards.
        if (r.done) return;
        r.done = true;
        r.error = error;
        r.bytes = bytes;
        // The data is copied before the status is published and the event set, so a caller who
        // sees the end finds the buffer filled.
        if ((r.kind == Kind::Read || r.kind == Kind::DeviceId) && !error && bytes)
            std::memcpy(r.buffer, r.data.data(), bytes);
        if (r.overlapped) publish(r.overlapped, error, bytes);
        if (r.event) SetEvent(r.event);
    }

    // Runs the current request (m_current, set under the mutex) and completes it.
    void perform(Request& r) {
        DWORD error = 0;
        size_t bytes = 0;
        ClockHold hold;
        {
            std::lock_guard lock(m_mutex);
            hold = std::move(r.hold);
        }
        // Runs without the mutex, since the channel call may block and cancel needs the lock to
        // interrupt it.
        switch (r.kind) {
            case Kind::Write:
                error = m_channel->write(r.data.data(), r.data.size());
                bytes = error ? 0 : r.data.size();
                break;
            case Kind::Read:
                r.data.resize(r.length);
                error = m_channel->read(r.data.data(), r.length, bytes, hold);
                break;
            case Kind::Reset:
                error = m_channel->softReset();
                break;
            case Kind::DeviceId: {
                std::string text;
                error = m_channel->deviceId(text);
                if (!error) {
                    // The id is preceded by its total length, high byte first, counting these two
                    // bytes: a text of 300 characters gives 302, sent as 0x01 0x2E. A short buffer
                    // cuts the data but leaves the length, so the caller can tell how much it
                    // needs.
                    const size_t length = text.size() + 2;
                    r.data = {uint8_t(length >> 8), uint8_t(length)};
                    r.data.insert(r.data.end(), text.begin(), text.end());
                    if (r.data.size() > r.length) r.data.resize(r.length);
                    bytes = r.data.size();
                }
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        complete(r, error, static_cast<DWORD>(bytes));
        m_current.reset();
        // The next request takes its hold before this one's is released below, leaving no gap
        // between the two.
        if (!m_queue.empty() && m_channel->sharesClock())
            m_queue.front()->hold = ClockHold::atNow();
        m_cv.notify_all();
        hold.release();  // the waiter has seen the end of the transfer on the clock
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // An inline transfer also occupies m_current, so the worker waits until perform has
            // reset it.
            m_cv.wait(lock, [&] { return m_closing || (!m_queue.empty() && !m_current); });
            if (m_closing) return;
            m_current = m_queue.front();
            m_queue.pop_front();
            // perform resets m_current, so this copy keeps the request alive until it returns.
            auto r = m_current;
            m_channel->clearInterrupt();
            lock.unlock();
            perform(*r);
            lock.lock();
        }
    }

    std::unique_ptr<Channel> m_channel;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Request>> m_queue;
    std::shared_ptr<Request> m_current;
    bool m_closing = false;
    std::thread m_worker;
};

namespace {

std::shared_ptr<DeviceFile> fileOf(HANDLE h) {
    auto f = lookupHandleAs<DeviceFile>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// Needed before parseDevicePath and findLinuxNode, which compare exactly; callers may write the
// path in any case.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::unique_ptr<Channel> openChannel(const std::string& name, DWORD* error) {
    *error = ERROR_FILE_NOT_FOUND;
    // "<device path>\00" or "<device path>\01".
    if (name.size() < 4 || name[name.size() - 3] != '\\' || name[name.size() - 2] != '0')
        return nullptr;
    char p = name.back();
    if (p != '0' && p != '1') return nullptr;
    // The digit selects the pipe of an emulated printer; a Linux printer opens the same node for
    // either.
    int pipe = p - '0';
    auto path = lower(name.substr(0, name.size() - 3));
    auto parsed = parseDevicePath(path);
    if (!parsed) return nullptr;
    if (auto ep = findEmulated(*parsed)) return openEmulatedChannel(*ep, pipe, error);
    if (auto node = findLinuxNode(*parsed)) return openLinuxChannel(*node, error);
    return nullptr;
}

}  // namespace qel::usb::detail

using qel::usb::detail::DeviceFile;
using qel::usb::detail::Kind;
using qel::usb::detail::Request;

// Access, sharing and flags are ignored; whether a transfer is overlapped depends on the
// OVERLAPPED passed to each call.
HANDLE CreateFileA(const char* name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    auto channel = qel::usb::detail::openChannel(name, &error);
    if (!channel) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return qel::registerHandle(std::make_shared<DeviceFile>(std::move(channel)));
}

BOOL WriteFile(HANDLE file, const void* data, DWORD length, DWORD* written, OVERLAPPED* ov) {
    auto f = qel::usb::detail::fileOf(file);
    if (!f) return FALSE;
    if (written) *written = 0;
    if (!data && length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An empty write completes here without reaching the channel or waiting for queued transfers.
    if (length == 0) {
        if (ov) {
            qel::usb::detail::publish(ov, ERROR_SUCCESS, 0);
            if (ov->hEvent) SetEvent(ov->hEvent);
        }
        return TRUE;
    }
    auto r = std::make_shared<Request>();
    r->kind = Kind::Write;
    auto bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the caller may reuse its buffer as soon as the call returns.
    r->data.assign(bytes, bytes + length);
    r->overlapped = ov;
    r->event = ov ? ov->hEvent : nullptr;
    return f->submit(r, written);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, OVERLAPPED* ov) {
    auto f = qel::usb::detail::fileOf(file);
    if (!f) return FALSE;
    if (read) *read = 0;
    if (!buffer && length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto r = std::make_shared<Request>();
    r->kind = Kind::Read;
    r->length = length;
    // Not copied: the buffer must stay valid until the transfer has ended or been cancelled.
    r->buffer = buffer;
    r->overlapped = ov;
    r->event = ov ? ov->hEvent : nullptr;
    return f->submit(r, read);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
    auto f = qel::usb::detail::fileOf(file);
    if (!f) return FALSE;
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (wait) f->waitFor(ov);
    DWORD status = qel::usb::detail::readStatus(ov);
    // Reached only without waiting; the byte count has no meaning until the status is final.
    if (status == ERROR_IO_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    return CancelIoEx(file, nullptr);
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* ov) {
    auto f = qel::usb::detail::fileOf(file);
    if (!f) return FALSE;
    f->cancel(ov);
    return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void*, DWORD, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* ov) {
    auto f = qel::usb::detail::fileOf(device);
    if (!f) return FALSE;
    if (returned) *returned = 0;
    if (code == IOCTL_USBPRINT_GET_1284_ID) {
        // The request gets no OVERLAPPED, so submit waits for the end even when ov is given; the
        // result is then published to ov below.
        auto r = std::make_shared<Request>();
        r->kind = Kind::DeviceId;
        r->buffer = out;
        // A null buffer gives length 0, so the id is cut to nothing and complete copies nothing.
        r->length = out ? outSize : 0;
        DWORD bytes = 0;
        const BOOL ok = f->submit(r, &bytes);
        if (ok && returned) *returned = bytes;
        if (ov) {
            qel::usb::detail::publish(ov, ok ? ERROR_SUCCESS : GetLastError(), bytes);
            if (ov->hEvent) SetEvent(ov->hEvent);
        }
        return ok;
    }
    if (code != IOCTL_USBPRINT_SOFT_RESET) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // A soft reset ends what the channel had pending, then goes to the printer.
    f->cancel(nullptr);
    // Queued behind an interrupted transfer that has not yet returned, so the reset never overlaps
    // it on the channel.
    auto r = std::make_shared<Request>();
    r->kind = Kind::Reset;
    BOOL ok = f->submit(r, nullptr);
    if (ov) {
        qel::usb::detail::publish(ov, ok ? ERROR_SUCCESS : GetLastError(), 0);
        if (ov->hEvent) SetEvent(ov->hEvent);
    }
    return ok;
}
