// Placeholder bodies until the back ends land.
#include <stdexcept>

#include "qel/base/handle.h"
#include "qel/usb/endpoint.h"
#include "qel/usb/usb.h"

// Lets callers of the Win32 device calls and of the endpoint interface link with no back end
// behind them. Listings come back empty, opens and transfers fail with a Win32 error, and cancel
// and cleanup calls succeed, so a caller that checks results ends up on its no-printer path. Apart
// from the last-error value no state is kept between calls, so their order does not matter.
HDEVINFO SetupDiGetClassDevsA(const GUID*, const char*, HWND, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
}
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO, SP_DEVINFO_DATA*, const GUID*, DWORD,
                                 SP_DEVICE_INTERFACE_DATA*) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO, SP_DEVICE_INTERFACE_DATA*,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A*, DWORD, DWORD*,
                                      SP_DEVINFO_DATA*) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) {
    return TRUE;
}
HANDLE CreateFileA(const char*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}
// The byte count and the OVERLAPPED are left untouched. The error is not ERROR_IO_PENDING, so a
// caller must not wait on the event for a completion.
BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL GetOverlappedResult(HANDLE, OVERLAPPED*, DWORD*, BOOL) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL CancelIo(HANDLE) {
    return TRUE;
}
BOOL CancelIoEx(HANDLE, OVERLAPPED*) {
    return TRUE;
}
BOOL DeviceIoControl(HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace qel::usb {
std::vector<PrinterDevice> enumeratePrinters() {
    return {};
}
void setLinuxRoots(const std::string&, const std::string&) {}
void setLinuxBackendEnabled(bool) {}

struct Endpoint::Impl {};
// Construction always throws, so no Endpoint ever exists and the member bodies below serve only to
// link.
Endpoint::Endpoint(EndpointInfo, EmulatedDevice&) {
    throw std::runtime_error("emulated endpoints are not available yet");
}
Endpoint::~Endpoint() = default;
void Endpoint::disconnect() {}
void Endpoint::reconnect() {}
bool Endpoint::connected() const {
    return false;
}
const EndpointInfo& Endpoint::info() const {
    // Static, because the returned reference must outlive the call.
    static EndpointInfo none;
    return none;
}
std::string Endpoint::devicePath() const {
    return {};
}
std::filesystem::path endpointDir() {
    return {};
}
}  // namespace qel::usb
