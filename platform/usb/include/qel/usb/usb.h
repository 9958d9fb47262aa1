// The USB printer-class transport.
//
// A printer is reached through two channels: a command channel, written in one piece per call
// (one WriteFile = one transfer to the printer, never merged with or split from another), and a
// reply channel, read with a fixed length (one ReadFile of N bytes completes with at most N bytes,
// as soon as the printer has sent any). Both are opened by device interface path:
//
//     \\?\usb#vid_5a3e&pid_c011#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//
// with "\00" appended for the command channel and "\01" for the reply channel. Paths are matched
// without regard to case (callers lower-case the part after the first '#').
//
// Two back ends serve the same calls, chosen by the device found:
//  - the Linux USB printer class: printers found through sysfs (the usbmisc "lp*" devices with
//    their idVendor, idProduct, serial and port path), opened at /dev/usb/lpN; soft reset by the
//    printer-class soft-reset request. The port path gives the printer its stable port number.
//  - emulated printers: one endpoint per printer in "<station root>/run/usb/" (see
//    qel/usb/endpoint.h), served by the printer emulator in another process or in a thread.
//
// Enumeration (SetupDiGetClassDevs or qel::usb::enumeratePrinters) also keeps the registry keys
// that discovery reads for a printer's port number in step with the printers present:
//     HKLM "SYSTEM\CurrentControlSet\Enum\USB\<vid_vvvv&pid_pppp>\<instance>"  value
//          "ParentIdPrefix" (string)
//     HKLM "SYSTEM\CurrentControlSet\Enum\USBPRINT\<device name>\<prefix>&USB%03d"
//     and its subkey "Control", present only while the printer is attached.
// A printer that moves to another port keeps the key of its old port without "Control".
//
// Overlapped I/O: ReadFile and WriteFile with an OVERLAPPED return FALSE with ERROR_IO_PENDING;
// the transfer runs on a worker of the handle and, when it ends, fills Internal (the result
// code) and InternalHigh (the bytes moved) and sets hEvent (an event of qel/sync, so that
// WaitForSingleObject works on it; it is reset when the transfer starts). Without an OVERLAPPED
// the call blocks until the transfer ends. A printer that disappears or an endpoint whose peer
// goes away ends every pending and later transfer with ERROR_DEVICE_NOT_CONNECTED, never a hang.
// A read that the printer never answers stays pending until CancelIo or CloseHandle: time-outs
// are the caller's (waits on the event, on the station clock).
//
// After CancelIo (or CloseHandle) returns, the transport touches neither the OVERLAPPED nor the
// buffer of a cancelled transfer again: the caller may free both at once. Cancelled transfers
// end with ERROR_OPERATION_ABORTED and their event set. Data of a write is copied when the call
// starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/handle.h"  // CloseHandle, GetLastError
#include "qel/base/types.h"

// ---- Types shared with the rest of the platform ----

// GUID and HWND come from qel/base/types.h.

#ifndef QEL_OVERLAPPED_DEFINED
#define QEL_OVERLAPPED_DEFINED
struct OVERLAPPED {
    ULONG_PTR Internal;      // result code of the transfer; ERROR_IO_PENDING while it runs
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;            // ignored by devices
    DWORD OffsetHigh;        // ignored by devices
    HANDLE hEvent;           // set when the transfer ends (may be null)
};
using LPOVERLAPPED = OVERLAPPED*;
#endif

struct SECURITY_ATTRIBUTES;

// Access, sharing, disposition and flags of CreateFile.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Device control code of the printer-class soft reset (no input, no output).
inline constexpr DWORD IOCTL_USBPRINT_SOFT_RESET = 0x220040u;
// Device control code of the printer-class device-id request (no input): the output is the
// IEEE 1284 device id as the printer sends it, a 2-byte big-endian length (the two bytes
// included) and the text ("MFG:...;MDL:...;CMD:...;"), cut to the output size.
inline constexpr DWORD IOCTL_USBPRINT_GET_1284_ID = 0x220034u;

// ---- Device enumeration, in the form discovery is written against ----

// The device interface class of USB devices; the only class enumerated here.
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10u, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

using HDEVINFO = void*;

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001u;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002u;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004u;
inline constexpr DWORD DIGCF_PROFILE = 0x00000008u;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010u;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DATA), set by the caller
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;  // the index of the interface in its set
};

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

// A detail record: the caller allocates room for the path after cbSize and sets cbSize to the
// size of the fixed part, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A); 5 (the DWORD and the first
// character, packed) is accepted too.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[4];  // the path, zero-terminated; the record runs on past this array
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);

// The present printers as one device set (snapshot); refreshes the port-number registry keys.
// Only GUID_DEVINTERFACE_USB_DEVICE with DIGCF_DEVICEINTERFACE is served; other classes give an
// empty set. Returns INVALID_HANDLE_VALUE only on a failure to list devices.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND parent,
                              DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last interface.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* devInfo, const GUID* classGuid,
                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data);
// With a null or short detail record: FALSE, ERROR_INSUFFICIENT_BUFFER and *requiredSize set.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

inline HDEVINFO SetupDiGetClassDevs(const GUID* g, const char* e, HWND p, DWORD f) {
    return SetupDiGetClassDevsA(g, e, p, f);
}
inline BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO s, SP_DEVICE_INTERFACE_DATA* d,
                                            SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size,
                                            DWORD* required, SP_DEVINFO_DATA* info) {
    return SetupDiGetDeviceInterfaceDetailA(s, d, detail, size, required, info);
}
using SP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A;

// ---- The channels ----

// Opens "<device path>\00" (command channel) or "<device path>\01" (reply channel). Only printer
// device paths are served: another name gives INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND, a
// path of no present printer ERROR_FILE_NOT_FOUND, a printer held open by another process
// ERROR_SHARING_VIOLATION (the Linux printer class lets one process open a printer at a time;
// inside one process both channels and any number of handles share it). Access, sharing, security
// and template are accepted and ignored; flags may hold FILE_FLAG_OVERLAPPED (overlapped calls are
// served on every handle).
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
inline HANDLE CreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
    return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

// One transfer of `length` bytes to the printer. Overlapped: FALSE with ERROR_IO_PENDING, then the
// event. Synchronous: TRUE with *written = length, or FALSE with the error. A zero length succeeds
// at once with 0 written, sending nothing.
BOOL WriteFile(HANDLE file, const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped);

// One read of at most `length` bytes from the reply channel; completes when the printer has sent
// anything (possibly fewer bytes than asked). Overlapped as WriteFile.
BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped);

// The result of an overlapped transfer: TRUE with *transferred when it succeeded; FALSE with its
// error when it failed or was cancelled; FALSE with ERROR_IO_INCOMPLETE while it runs and wait is
// FALSE. With wait TRUE it blocks until the transfer ends.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);

// Cancels every pending transfer of the handle (from any thread). TRUE even when none is pending.
BOOL CancelIo(HANDLE file);
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);  // overlapped null: every transfer

// IOCTL_USBPRINT_SOFT_RESET: resets the printer's channels (pending transfers of the printer are
// ended, data not yet read is dropped); the printer itself is not restarted.
// IOCTL_USBPRINT_GET_1284_ID: the device id (see above) into out, *returned its bytes; it waits
// for the transfers queued before it. Other codes give FALSE with ERROR_INVALID_FUNCTION. The
// overlapped form completes at once (TRUE, event set).
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED* overlapped);

// ---- Our own helpers ----

namespace qel::usb {

// The text of GUID_DEVINTERFACE_USB_DEVICE as it ends every device path.
inline constexpr std::string_view kUsbDeviceInterfaceClass =
    "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct PrinterDevice {
    std::string path;  // device interface path (see above)
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instance;  // the device instance text (the serial number when it has one)
    int port = 0;          // printer-class port number 1..127; 0 when not known
    std::string serial;    // USB serial number (may be empty)
    bool emulated = false;
    std::string node;      // /dev/usb/lpN or the endpoint in run/usb/
    std::string portPath;  // USB port path (Linux "1-1.2"; emulated printers "emu")
};

// The printers present now, emulated ones first by port number, then the Linux printer-class
// devices in port-path order. Refreshes the registry keys as SetupDiGetClassDevs does.
std::vector<PrinterDevice> enumeratePrinters();

// "\\?\usb#vid_vvvv&pid_pppp#<instance>#{a5dcbf10-...}" (instance as given).
std::string devicePath(uint16_t vendorId, uint16_t productId, std::string_view instance);

// The printer device name under USBPRINT for a vendor and product id ("KESTOVAN-QEL-Dune" for
// 5a3e:c011); empty for a device that is not one of the station's printers.
std::string printerDeviceName(uint16_t vendorId, uint16_t productId);

// Where the Linux back end looks; tests point them at a fake tree. Defaults "/sys" and "/dev",
// or the environment variables QEL_USB_SYSFS_ROOT and QEL_USB_DEV_ROOT when set.
void setLinuxRoots(const std::string& sysfsRoot, const std::string& devRoot);
// Turns the Linux back end off (tests that want emulated printers only) or on again.
void setLinuxBackendEnabled(bool enabled);

}  // namespace qel::usb
