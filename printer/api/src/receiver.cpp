/*
 * Turns window messages from the link library into results that job threads can wait for. The
 * receiver thread owns the window, and its procedure passes messages on to OnMessage, which marks
 * the matching table entry, lets go of a kept image and wakes the waiters. A job takes an id with
 * resistPrintProgressInfoToArray before it sends, then calls WaitNotification with it; a job that
 * ends early hands its image and ids to the keep methods instead. m_lock guards the table and both
 * image lists, m_arrivalMutex the arrival counter.
 */
#include "receiver.h"

#include <algorithm>

#include "printer.h"
#include "qel/clock/clock.h"
#include "sdk_log.h"

namespace pressgate {
namespace {

// One below the first notification id 0x8001, so the end message can't be mistaken for the id of a
// table entry.
constexpr UINT kEndReceiverLoop = 0x8000;
constexpr UINT kLastNotifyMessage = 0xBFFF;
constexpr uint64_t kStopSliceMs = 100;
const char kWindowClass[] = "PressgateNotifyWindow";

LRESULT receiveDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Receiver().OnMessage(hwnd, message, wParam, lParam);
}

}  // namespace

CWndReceive::CWndReceive() {
    InitializeCriticalSection(&m_lock);
    // Each slot keeps its message id for the life of the object: slot 0 has 0x8001, slot 19 has
    // 0x8014. Taking or freeing a slot changes just the other fields.
    for (int i = 0; i < kNotifyTableSize; ++i)
        m_table[i] = {0, 0, 0, kFirstNotifyMessage + static_cast<uint32_t>(i), 0, 0};
}

CWndReceive::~CWndReceive() {
    // Must come first: the receiver thread uses m_lock and the table until it is joined.
    StopReceiveThread();
    // The link library's threads may still read the images kept for them while the process
    // exits (it ends no thread of its own at exit): they stay allocated to the very end, held
    // where they remain reachable.
    {
        CsLock lock(&m_lock);
        std::vector<std::vector<uint8_t>> left = std::move(m_leftKept);
        for (auto& k : m_kept)
            if (!k.image.empty()) left.push_back(std::move(k.image));
        if (!left.empty()) {
            static auto* const forever = new std::vector<std::vector<uint8_t>>;
            for (auto& image : left) forever->push_back(std::move(image));
        }
    }
    DeleteCriticalSection(&m_lock);
}

CWndReceive& Receiver() {
    static CWndReceive r;
    return r;
}

bool CWndReceive::StartReceiveThread() {
    if (m_thread.joinable()) return true;  // a second VQP_Init keeps the running window
    // Created before the thread, because the thread signals it. It resets itself after one wait.
    m_startEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    try {
        m_thread = std::thread([this] { ReceiverThread(); });
    } catch (const std::system_error&) {
        CloseHandle(m_startEvent);
        m_startEvent = nullptr;
        return false;
    }
    // Holds the caller until the receiver thread has stored m_window, so that Window() can be read
    // as soon as the start returns.
    WaitForSingleObject(m_startEvent, INFINITE);
    CloseHandle(m_startEvent);
    m_startEvent = nullptr;
    return true;
}

void CWndReceive::StopReceiveThread() {
    if (!m_thread.joinable()) return;
    m_running = false;
    // The loop sleeps in its queue: the end message wakes it.
    if (HWND hwnd = m_window.load()) PostMessage(hwnd, kEndReceiverLoop, 0, 0);
    m_thread.join();
}

void CWndReceive::ReceiverThread() {
    SdkLog50("\tStart thread for display window for print progress notify.");
    // Set before the start event is signalled, so a stop that follows the start can't have its
    // false overwritten here.
    m_running = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = receiveDlgProc;
    wc.lpszClassName = kWindowClass;
    RegisterClass(&wc);
    HWND hwnd =
        CreateWindowEx(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Stored before WM_INITDIALOG is sent, since handling that message lets the starting thread go
    // on.
    m_window = hwnd;
    // A hidden dialog's initialisation: it lets the start return.
    SendMessage(hwnd, WM_INITDIALOG, 0, 0);
    // Without a window no procedure runs to signal the event, and the start would wait forever.
    if (!hwnd) SetEvent(m_startEvent);
    // Waits in the queue for each message; the messages are taken one at a time in the order
    // they came, as they were when the loop looked every millisecond.
    while (hwnd && m_running.load()) {
        MSG msg;
        // GetMessage returns 0 for WM_QUIT and -1 on an error; both end the loop.
        if (GetMessage(&msg, hwnd, 0, 0) <= 0) break;
        if (msg.message == kEndReceiverLoop) break;
        DispatchMessage(&msg);
    }
    SdkLog50("\tEnd   thread for display window for print progress notify.");
    m_window = nullptr;
    if (hwnd) DestroyWindow(hwnd);
    // The class names this library's procedure: it must not outlive an unload of the library.
    UnregisterClass(kWindowClass, nullptr);
}

LRESULT CWndReceive::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        if (m_startEvent) SetEvent(m_startEvent);
        return FALSE;
    }
    if (message < kFirstNotifyMessage || message > kLastNotifyMessage)
        return DefWindowProc(hwnd, message, wParam, lParam);
    const int printerId = static_cast<int>(wParam);
    // The low 16 bits are the status and the high 16 bits the result. For 0x01050002 the log shows
    // abort YES, error code 5 (the low byte of 0x0105) and status 2, while the table entry gets
    // the whole 0x0105.
    const uint32_t word = static_cast<uint32_t>(lParam);
    SdkLog50("\t\t< Message to notify prepare or send image end >");
    SdkLog50("\t\t\tWindow messege ID : %08Xh", message);
    SdkLog50("\t\t\tPrinter No.       : %d", printerId);
    SdkLog50("\t\t\tPrint abort       : %s", (word >> 16) != 0 ? "YES" : "NO");
    SdkLog50("\t\t\tError code        : %d", static_cast<int>((word >> 16) & 0xFF));
    SdkLog50("\t\t\tStatus code       : %d", static_cast<int>(word & 0xFFFF));
    std::vector<uint8_t> freed;  // a kept image, freed outside the lock
    {
        CsLock lock(&m_lock);
        for (auto& e : m_table)
            if (e.inUse && e.printerId == printerId && e.messageId == message) {
                e.received = 1;
                e.result = static_cast<uint16_t>(word >> 16);
                break;
            }
        // Does nothing unless a finished job left an image waiting for this id. A job that still
        // waits finds its entry untouched, with the result in it.
        FreeKeptId(printerId, message, freed);
    }
    {
        // Counted after the table was updated, so a waiter woken by the new count finds the result
        // in its entry.
        std::lock_guard<std::mutex> wake(m_arrivalMutex);
        ++m_arrivals;
    }
    m_arrival.notify_all();
    return TRUE;
}

UINT CWndReceive::resistPrintProgressInfoToArray(int printerId, int kind) {
    CsLock lock(&m_lock);
    // Gives back the ids of overdue kept images first, so that they can be handed out in the
    // search below.
    ExpireKept();
    for (auto& e : m_table)
        if (!e.inUse) {
            e.inUse = 1;
            e.kind = kind;
            e.printerId = printerId;
            e.received = 0;
            e.result = 0;
            return e.messageId;
        }
    return 0;
}

void CWndReceive::DeletePrintProgressInfo(int printerId, UINT messageId) {
    CsLock lock(&m_lock);
    for (auto& e : m_table)
        if (e.inUse && e.printerId == printerId && e.messageId == messageId) {
            SdkLog50("[%d]\t\tDeletePrintProgressInfo() MessageId = 0x%08X", printerId, messageId);
            // The id stays in the slot for the next job. m_lock is often held by the caller
            // already, so this method relies on the critical section being re-entrant.
            e.inUse = 0;
            return;
        }
}

void CWndReceive::KeepImageUntilNotified(int printerId, const std::vector<UINT>& ids,
                                         std::vector<uint8_t> image) {
    // Declared before the lock, so it is destroyed after the lock is released and a large image is
    // not freed while other threads wait.
    std::vector<uint8_t> freed;
    CsLock lock(&m_lock);
    m_kept.push_back({printerId, {}, std::move(image), GetTickCount64()});
    // A message that came since the job gave up its wait is taken at once.
    for (UINT id : ids) {
        bool received = false;
        for (const auto& e : m_table)
            if (e.inUse && e.printerId == printerId && e.messageId == id) received = e.received;
        m_kept.back().ids.push_back(id);
        if (received) FreeKeptId(printerId, id, freed);
    }
}

void CWndReceive::KeepImage(std::vector<uint8_t> image) {
    CsLock lock(&m_lock);
    m_leftKept.push_back(std::move(image));
}

void CWndReceive::ReleaseKeptIds() {
    CsLock lock(&m_lock);
    for (auto& k : m_kept) {
        for (UINT id : k.ids) DeletePrintProgressInfo(k.printerId, id);
        // An image is still here if none of its messages came. It is moved to the lifetime list
        // rather than freed.
        if (!k.image.empty()) m_leftKept.push_back(std::move(k.image));
    }
    m_kept.clear();
}

void CWndReceive::FreeKeptId(int printerId, UINT messageId, std::vector<uint8_t>& freed) {
    // With ids 0x8003 and 0x8004 awaited, message 0x8003 moves the image to freed and leaves the
    // entry with 0x8004, whose slot stays taken. Message 0x8004 then finds an empty image and
    // removes the entry. The iterator is not used after the erase, as the method returns.
    for (auto k = m_kept.begin(); k != m_kept.end(); ++k) {
        if (k->printerId != printerId) continue;
        auto id = std::find(k->ids.begin(), k->ids.end(), messageId);
        if (id == k->ids.end()) continue;
        DeletePrintProgressInfo(printerId, messageId);
        k->ids.erase(id);
        // Either message says that the link library no longer reads the image.
        if (freed.empty()) freed.swap(k->image);
        if (k->ids.empty()) m_kept.erase(k);
        return;
    }
}

void CWndReceive::ExpireKept() {
    const uint64_t now = GetTickCount64();
    for (auto k = m_kept.begin(); k != m_kept.end();) {
        if (now - k->since < kNotificationDeadlineMs) {
            ++k;
            continue;
        }
        for (UINT id : k->ids) DeletePrintProgressInfo(k->printerId, id);
        // Empty when one message already came and released the image; then just the remaining ids
        // were overdue.
        if (!k->image.empty()) {
            SdkLog50("[%d]\t\tImage left with the link library", k->printerId);
            m_leftKept.push_back(std::move(k->image));
        }
        k = m_kept.erase(k);
    }
}

WaitOutcome CWndReceive::WaitNotification(int printerId, UINT messageId, uint64_t deadlineMs,
                                          const std::function<bool()>& stop, uint16_t* result) {
    // The table is looked at before stop() and the deadline, so a message that has already come
    // wins over both, even with a deadline of 0. On Interrupted or TimedOut the entry stays taken
    // and *result is not written: the caller must delete the id or hand it over with the image.
    const uint64_t start = GetTickCount64();
    for (;;) {
        int kind = -1;
        {
            CsLock lock(&m_lock);
            for (auto& e : m_table)
                if (e.inUse && e.received && e.printerId == printerId && e.messageId == messageId) {
                    kind = e.kind;
                    *result = e.result;
                    break;
                }
        }
        if (kind >= 0) {
            if (kind == kNotifyKindImage)
                SdkLog50(
                    "[%d]\t\tmKRV_Send_Image_Data_Plus() image process in PC complete message "
                    "received.",
                    printerId);
            else
                SdkLog50(
                    "[%d]\t\tmKRV_Send_Image_Data_Plus() transfer image data complete message "
                    "received.",
                    printerId);
            DeletePrintProgressInfo(printerId, messageId);
            return WaitOutcome::Received;
        }
        if (stop && stop()) return WaitOutcome::Interrupted;
        const uint64_t waited = GetTickCount64() - start;
        if (waited >= deadlineMs) return WaitOutcome::TimedOut;
        // Woken by the next message that arrives; the requests behind stop() are looked at
        // every slice.
        std::unique_lock<std::mutex> wake(m_arrivalMutex);
        // A message recorded between the table check and this read is already in seen and doesn't
        // wake the wait; the slice bounds that delay to 100 ms. With a deadline of 250 ms and 200
        // ms waited, the slice is 50 ms. Messages for other ids also wake it, and the loop then
        // checks its own entry again.
        const uint64_t seen = m_arrivals;
        qel::Clock::waitFor(wake, m_arrival, std::min(kStopSliceMs, deadlineMs - waited),
                            [&] { return m_arrivals != seen; });
    }
}

}  // namespace pressgate
