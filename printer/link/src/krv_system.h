// The services of the operating system that the link library uses, behind one small interface:
// the USB device interfaces and their two pipes, the registry keys of discovery, the named
// cross-process lock events and posted window messages.
//
// The library calls only this interface, so that tests can put a recording fake in place of the
// real platform (KrvSetSystem) and check every frame byte for byte. The real implementation
// forwards to the station's platform layers.
#pragma once

#include <memory>
#include <string>

#include "qel/base/types.h"

namespace qel::krv {

// Outcome of starting an overlapped transfer.
enum class IoStart {
    Done,     // completed at once
    Pending,  // started; wait for it with waitIo
    Failed,   // failed at once; error holds the system error code
};

// Outcome of one bounded wait on a pending transfer.
enum class IoWait {
    Completed,  // the transfer completed
    TimedOut,   // still pending after the wait; error is ERROR_IO_PENDING or ERROR_IO_INCOMPLETE
    Failed,     // the wait failed; error holds the code
};

// One overlapped transfer in flight on a pipe.
struct KrvIo {
    void* token = nullptr;  // owned by the system implementation
    DWORD error = 0;
    DWORD moved = 0;  // the bytes the transfer moved once it is done
};

class KrvSystem {
  public:
    virtual ~KrvSystem() = default;

    // The device interface path of the present USB device with this index
    // ("\\?\usb#vid_....&pid_....#instance#{a5dcbf10-6530-11d2-901f-00c04fb951ed}").
    // False when the index is past the last interface or the set cannot be read.
    virtual bool deviceInterface(DWORD index, std::string& path) = 0;

    // HKEY_LOCAL_MACHINE keys and string values.
    virtual bool regKeyExists(const std::string& key) = 0;
    virtual bool regReadString(const std::string& key, const char* value, std::string& out) = 0;

    // Opens a pipe of a device: the interface path with "\00" (command pipe) or "\01" (reply
    // pipe) appended, overlapped. INVALID_HANDLE_VALUE on failure, error set.
    virtual HANDLE openPipe(const std::string& name, DWORD& error) = 0;
    virtual bool closePipe(HANDLE pipe, DWORD& error) = 0;

    // Overlapped write and read. A transfer that starts Pending must be finished by a waitIo that
    // completes or by cancelIo, and then released by endIo.
    virtual IoStart startWrite(HANDLE pipe, const BYTE* data, DWORD length, KrvIo& io) = 0;
    virtual IoStart startRead(HANDLE pipe, BYTE* buffer, DWORD length, KrvIo& io) = 0;
    virtual IoWait waitIo(HANDLE pipe, KrvIo& io, DWORD ms) = 0;
    virtual void cancelIo(HANDLE pipe, KrvIo* io) = 0;
    virtual void endIo(KrvIo& io) = 0;

    // The USB printer-class soft reset (device control 0x220040) of a pipe.
    virtual bool softReset(HANDLE pipe, DWORD& error) = 0;

    // A named event shared across processes (auto-reset, initially signalled; opened when
    // another process has it). Taking the lock waits on it; releasing sets it.
    virtual HANDLE createLockEvent(const std::string& name) = 0;
    virtual bool waitLock(HANDLE event, DWORD ms) = 0;  // true: taken
    virtual void setLock(HANDLE event) = 0;
    virtual void closeLock(HANDLE event) = 0;

    // Posts a window message; a null window posts nothing.
    virtual void postMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// The system the library uses now: the installed one, or the real platform.
KrvSystem& sys();

// Installs a system for tests (nullptr: back to the real one). The library's lock events are
// created anew on the installed system.
void KrvSetSystem(std::shared_ptr<KrvSystem> system);

// The real platform (or, where it is not built, a system without devices).
std::shared_ptr<KrvSystem> makePlatformSystem();

}  // namespace qel::krv
