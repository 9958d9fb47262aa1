// The notification window: a hidden window on a receiver thread of its own, from VQP_Init to
// VQP_Finish, to which the link library posts the progress of each image send. Job threads take
// message ids from a table of 20 (0x8001 to 0x8014), hand them to the link library with the
// window, and wait until the message of their id has come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qel/messages/messages.h"
#include "qel/sync/sync.h"

namespace pressgate {

struct PrintProgressInfo {
    int32_t inUse;
    int32_t kind;  // 1 image processed, 0 transfer
    int32_t printerId;
    uint32_t messageId;
    int32_t received;
    uint16_t result;  // bits 16 to 31 of the message's second parameter
};

constexpr int kNotifyKindTransfer = 0;
constexpr int kNotifyKindImage = 1;
constexpr UINT kFirstNotifyMessage = 0x8001;
constexpr int kNotifyTableSize = 20;

enum class WaitOutcome {
    Received,     // the message came; result holds its result
    TimedOut,     // the deadline passed first
    Interrupted,  // stop() said the waiting job ends
};

class CWndReceive {
  public:
    CWndReceive();
    ~CWndReceive();

    bool StartReceiveThread();
    void StopReceiveThread();
    HWND Window() const { return m_window.load(); }

    // One id for a job step of the printer; 0 when the table is full.
    UINT resistPrintProgressInfoToArray(int printerId, int kind);
    void DeletePrintProgressInfo(int printerId, UINT messageId);
    // Waits for the id's message until it came, deadlineMs of station time passed, or stop()
    // holds (looked at every 100 ms). A received entry is freed.
    WaitOutcome WaitNotification(int printerId, UINT messageId, uint64_t deadlineMs,
                                 const std::function<bool()>& stop, uint16_t* result);

    // Takes over the image of a job that ends before the link library reported it done with it,
    // and the step's ids that it still awaits. The image is freed when the first of their
    // messages comes; each id is freed by its own message, or once the deadline of a notification
    // passed since the hand-over (the image is then kept for the process's lifetime).
    void KeepImageUntilNotified(int printerId, const std::vector<UINT>& ids,
                                std::vector<uint8_t> image);
    // Keeps an image the link library may still read for the process's lifetime (also past the
    // receiver's own end at exit).
    void KeepImage(std::vector<uint8_t> image);
    // The link library was unloaded: no message comes for the ids of kept images any more.
    void ReleaseKeptIds();

    // Records a notification as the window procedure does (the receiver thread calls it).
    LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    struct KeptImage {
        int printerId;
        std::vector<UINT> ids;  // awaited, still taken in the table
        std::vector<uint8_t> image;
        uint64_t since;
    };

    void ReceiverThread();
    // With m_lock held: frees the table entry of the id (its kept image with it, moved to freed).
    void FreeKeptId(int printerId, UINT messageId, std::vector<uint8_t>& freed);
    // With m_lock held: frees the ids of kept images whose deadline passed.
    void ExpireKept();

    PrintProgressInfo m_table[kNotifyTableSize];
    CRITICAL_SECTION m_lock;
    std::vector<KeptImage> m_kept;                 // under m_lock
    std::vector<std::vector<uint8_t>> m_leftKept;  // under m_lock
    std::atomic<HWND> m_window{nullptr};
    std::thread m_thread;
    HANDLE m_startEvent = nullptr;
    std::atomic<bool> m_running{false};
    // Counts the messages recorded, so that waiting steps wake when one arrives.
    std::mutex m_arrivalMutex;
    std::condition_variable m_arrival;
    uint64_t m_arrivals = 0;
};

CWndReceive& Receiver();

}  // namespace pressgate
