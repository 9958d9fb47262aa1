// The link library's system on the station's platform layers: device interfaces and channels of
// the USB layer, registry keys, and the named events of the synchronisation layer.
#include <cstring>
#include <vector>

#include "krv_system.h"
#include "qel/registry/registry.h"
#include "qel/sync/sync.h"
#include "qel/usb/usb.h"

namespace qel::krv {

// Posting a window message lives in its own file: it needs the message layer.
void postWindowMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

// Lives on the heap because Windows keeps using the OVERLAPPED at this address until the transfer
// ends, which can be after the starting call has returned. It is zeroed, and KrvIo's token owns it
// until endIo.
struct Transfer {
    OVERLAPPED ov{};
};

Transfer* transferOf(KrvIo& io) {
    return static_cast<Transfer*>(io.token);
}

// Holds no state of its own; what a transfer needs travels in KrvIo. A transfer goes through
// startWrite or startRead, then waitIo if it is pending, and finally endIo, which is due after
// failed and immediate transfers too, as the token is allocated before the system call.
class PlatformSystem final : public KrvSystem {
  public:
    // Callers walk the devices by raising the index; false means there is no such entry or its
    // path could not be read.
    bool deviceInterface(DWORD index, std::string& path) override {
        HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return false;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        bool found = false;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index,
                                        &data)) {
            DWORD required = 0;
            // This call fetches only the needed size, so its failure is expected and not tested.
            // The second call fills the buffer.
            SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &required, nullptr);
            std::vector<BYTE> buffer(std::max<DWORD>(required, sizeof(DWORD) + 1) + 1);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buffer.data());
            // The system expects the size of the fixed structure here, not the size of the buffer.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
            if (SetupDiGetDeviceInterfaceDetail(set, &data, detail, DWORD(buffer.size()), nullptr,
                                                nullptr)) {
                path = detail->DevicePath;
                found = true;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    bool regKeyExists(const std::string& key) override {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(k);
        return true;
    }

    bool regReadString(const std::string& key, const char* value, std::string& out) override {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
            return false;
        }
        char data[257] = {};
        // One byte less than the array, so a zero always follows the data. A value longer than 256
        // bytes makes the query fail, and the function returns false.
        DWORD size = 256;
        DWORD type = 0;
        const LONG r =
            RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return false;
        // Registry strings may be stored with or without a terminator; the text ends at the first
        // zero byte or at the returned size.
        out.assign(data, strnlen(data, size));
        return true;
    }

    HANDLE openPipe(const std::string& name, DWORD& error) override {
        // The overlapped flag is required by startWrite and startRead, which pass an OVERLAPPED
        // and rely on pending transfers.
        HANDLE h = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE || h == nullptr) {
            error = GetLastError();
            return INVALID_HANDLE_VALUE;
        }
        return h;
    }

    bool closePipe(HANDLE pipe, DWORD& error) override {
        if (CloseHandle(pipe)) return true;
        error = GetLastError();
        return false;
    }

    IoStart startWrite(HANDLE pipe, const BYTE* data, DWORD length, KrvIo& io) override {
        auto* t = new Transfer;
        io.token = t;
        t->ov.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        DWORD written = 0;
        if (WriteFile(pipe, data, length, &written, &t->ov)) return IoStart::Done;
        io.error = GetLastError();
        return io.error == ERROR_IO_PENDING ? IoStart::Pending : IoStart::Failed;
    }

    IoStart startRead(HANDLE pipe, BYTE* buffer, DWORD length, KrvIo& io) override {
        auto* t = new Transfer;
        io.token = t;
        t->ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ResetEvent(t->ov.hEvent);
        DWORD read = 0;
        // A read that finishes at once reports its byte count here; a pending one gets it from
        // waitIo.
        if (ReadFile(pipe, buffer, length, &read, &t->ov)) {
            io.moved = read;
            return IoStart::Done;
        }
        io.error = GetLastError();
        return io.error == ERROR_IO_PENDING ? IoStart::Pending : IoStart::Failed;
    }

    IoWait waitIo(HANDLE pipe, KrvIo& io, DWORD ms) override {
        Transfer* t = transferOf(io);
        const DWORD w = WaitForSingleObject(t->ov.hEvent, ms);
        // A timeout does not end the transfer: the buffer and the token remain in use by the
        // system, so it must be waited for again or cancelled before endIo.
        if (w == WAIT_TIMEOUT) {
            io.error = ERROR_IO_PENDING;
            return IoWait::TimedOut;
        }
        if (w != WAIT_OBJECT_0) {
            io.error = GetLastError();
            return IoWait::Failed;
        }
        // The transfer ended: a transfer that ended with an error did not go through.
        DWORD moved = 0;
        if (GetOverlappedResult(pipe, &t->ov, &moved, FALSE)) {
            io.moved = moved;
            return IoWait::Completed;
        }
        io.error = GetLastError();
        // The event was signalled but the transfer is still running, so this is treated as a
        // timeout and not as a failure.
        if (io.error == ERROR_IO_INCOMPLETE) return IoWait::TimedOut;
        return IoWait::Failed;
    }

    // CancelIo works on the handle and stops what the calling thread started on it, so the KrvIo
    // is not needed, but the call must come from the starting thread.
    void cancelIo(HANDLE pipe, KrvIo*) override { CancelIo(pipe); }

    // Clearing the token makes a second call do nothing. The transfer must have ended, because its
    // OVERLAPPED is freed here.
    void endIo(KrvIo& io) override {
        Transfer* t = transferOf(io);
        if (!t) return;
        if (t->ov.hEvent) CloseHandle(t->ov.hEvent);
        delete t;
        io.token = nullptr;
    }

    bool softReset(HANDLE pipe, DWORD& error) override {
        DWORD returned = 0;
        if (DeviceIoControl(pipe, IOCTL_USBPRINT_SOFT_RESET, nullptr, 0, nullptr, 0, &returned,
                            nullptr)) {
            return true;
        }
        error = GetLastError();
        return false;
    }

    HANDLE createLockEvent(const std::string& name) override {
        // An auto-reset event that starts signalled acts as a lock: one wait takes it and SetEvent
        // gives it back. Unlike a mutex it has no owning thread, which lets mKRV_Start_Print take
        // it and a thread release it. If the name already exists, the existing event is opened
        // with its current state.
        return CreateEvent(nullptr, FALSE, TRUE, name.c_str());
    }

    bool waitLock(HANDLE event, DWORD ms) override {
        return event && WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
    }

    void setLock(HANDLE event) override {
        if (event) SetEvent(event);
    }

    void closeLock(HANDLE event) override {
        if (event) CloseHandle(event);
    }

    void postMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (hWnd) postWindowMessage(hWnd, msg, wParam, lParam);
    }
};

}  // namespace

std::shared_ptr<KrvSystem> makePlatformSystem() {
    return std::make_shared<PlatformSystem>();
}

}  // namespace qel::krv
