// Enumeration of both back ends and the device-set calls.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "devices.h"
#include "endpoint_files.h"
#include "qel/base/handle.h"

namespace qel::usb {
namespace {

// Builds one printer list from two sources, the live emulated endpoints and the lp entries in
// Linux sysfs, and serves it through enumeratePrinters and the SetupDi calls. enumeratePrinters
// passes the list to updateRegistry, which assigns the Linux port numbers. SetupDiGetClassDevsA
// keeps the result behind a handle, and the later calls pick from it by index. Opening goes the
// other way: parseDevicePath splits a path, then findEmulated or findLinuxNode turns it into a
// socket or a node. The backend settings are shared state under g_configMutex.
std::mutex g_configMutex;
std::string g_sysfsRoot, g_devRoot;
bool g_rootsSet = false;
bool g_linuxEnabled = true;

// Roots given to setLinuxRoots win over the environment, even if they are empty strings. An
// environment variable that is unset or empty falls back to the default.
std::pair<std::string, std::string> linuxRoots() {
    std::lock_guard lock(g_configMutex);
    if (g_rootsSet) return {g_sysfsRoot, g_devRoot};
    const char* s = std::getenv("QEL_USB_SYSFS_ROOT");
    const char* d = std::getenv("QEL_USB_DEV_ROOT");
    return {s && *s ? s : "/sys", d && *d ? d : "/dev"};
}

bool linuxEnabled() {
    std::lock_guard lock(g_configMutex);
    return g_linuxEnabled;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A missing or empty file gives an empty string, which linuxPrinters treats as an absent
// attribute.
std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// 32-bit FNV-1a; the product wraps modulo 2^32. The value ends up in instance names and registry
// key names, so a different hash would rename printers and leave their old keys behind.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Letters and digits only, so a serial used as the instance cannot hold '#', on which
// parseDevicePath splits, or a backslash, which would split a registry key.
bool plainSerial(const std::string& s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
}

// "1-1.2" -> 2, the number of the last port on the way to the device.
int lastPort(const std::string& portPath) {
    auto cut = portPath.find_last_of("-.");
    return cut == std::string::npos ? 0 : std::atoi(portPath.c_str() + cut + 1);
}

std::vector<PrinterDevice> linuxPrinters() {
    std::vector<PrinterDevice> found;
    if (!linuxEnabled()) return found;
    auto [sysfs, dev] = linuxRoots();
    std::error_code ec;
    // A missing class directory only sets ec and gives an empty loop, so the result is an empty
    // list and not an exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(sysfs) / "class/usbmisc", ec)) {
        auto name = entry.path().filename().string();
        if (name.rfind("lp", 0) != 0) continue;
        std::error_code ec2;
        // The "device" link leads to the USB interface directory; the ids and the serial are
        // attributes of the device, one directory up.
        auto iface = std::filesystem::canonical(entry.path() / "device", ec2);
        if (ec2) continue;
        auto usbDev = iface.parent_path();
        auto vid = readLine(usbDev / "idVendor"), pid = readLine(usbDev / "idProduct");
        if (vid.empty() || pid.empty()) continue;
        PrinterDevice d;
        // std::stoul throws on text that is not hexadecimal; such an entry is skipped and the scan
        // goes on.
        try {
            d.vendorId = static_cast<uint16_t>(std::stoul(vid, nullptr, 16));
            d.productId = static_cast<uint16_t>(std::stoul(pid, nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        d.portPath = usbDev.filename().string();
        d.serial = readLine(usbDev / "serial");
        // Without a plain serial the instance comes from the port path, so it changes when the
        // printer moves to another port. For "1-1.2" it is "6&", eight hex digits of the hash,
        // then "&0&2".
        if (plainSerial(d.serial)) {
            d.instance = d.serial;
        } else {
            char inst[48];
            std::snprintf(inst, sizeof inst, "6&%08x&0&%d", fnv1a(d.portPath),
                          lastPort(d.portPath));
            d.instance = inst;
        }
        d.node = (std::filesystem::path(dev) / "usb" / name).string();
        d.path = devicePath(d.vendorId, d.productId, d.instance);
        found.push_back(std::move(d));
    }
    // Directory order is unspecified; sorting makes the list repeatable, and with it the order in
    // which updateRegistry hands out new port numbers. The comparison is textual, so "1-10" comes
    // before "1-2".
    std::sort(found.begin(), found.end(), [](const PrinterDevice& a, const PrinterDevice& b) {
        return a.portPath < b.portPath;
    });
    return found;
}

}  // namespace

namespace detail {

// Expects a lower-case path without the channel suffix, as openChannel prepares it: the fixed
// parts are compared exactly.
std::optional<ParsedPath> parseDevicePath(const std::string& path) {
    const std::string head = "\\\\?\\usb#";
    if (path.compare(0, head.size(), head) != 0) return std::nullopt;
    auto rest = path.substr(head.size());
    auto h1 = rest.find('#');
    if (h1 == std::string::npos) return std::nullopt;
    auto h2 = rest.find('#', h1 + 1);
    if (h2 == std::string::npos) return std::nullopt;
    if (rest.substr(h2 + 1) != kUsbDeviceInterfaceClass) return std::nullopt;
    unsigned vid = 0, pid = 0;
    char tail = 0;
    auto ids = rest.substr(0, h1);
    // "vid_1234&pid_5678" has 17 characters. The extra %c catches shifted digits:
    // "vid_123&pid_56789" is also 17 long, but leaves the 9 for tail, so sscanf returns 3.
    if (ids.size() != 17 || std::sscanf(ids.c_str(), "vid_%4x&pid_%4x%c", &vid, &pid, &tail) != 2)
        return std::nullopt;
    ParsedPath p;
    p.vendorId = static_cast<uint16_t>(vid);
    p.productId = static_cast<uint16_t>(pid);
    p.instance = rest.substr(h1 + 1, h2 - h1 - 1);
    if (p.instance.empty()) return std::nullopt;
    return p;
}

std::optional<std::string> findEmulated(const ParsedPath& path) {
    auto ep = findEndpoint(path.instance);
    if (!ep || ep->info.vendorId != path.vendorId || ep->info.productId != path.productId)
        return std::nullopt;
    return ep->socket.string();
}

// Scans sysfs again on each call, so a printer unplugged since enumeration is not found. The
// path's instance must already be lower case; only the device's side is lowered here.
std::optional<std::string> findLinuxNode(const ParsedPath& path) {
    for (auto& d : linuxPrinters())
        if (d.vendorId == path.vendorId && d.productId == path.productId &&
            lower(d.instance) == path.instance)
            return d.node;
    return std::nullopt;
}

std::vector<PrinterDevice> listPrinters() {
    std::vector<PrinterDevice> all;
    for (auto& r : liveEndpoints()) {
        PrinterDevice d;
        d.vendorId = r.info.vendorId;
        d.productId = r.info.productId;
        d.instance = r.info.instance;
        d.port = r.info.port;
        d.serial = r.info.serial;
        d.emulated = true;
        d.node = r.socket.string();
        d.portPath = "emu";
        d.path = devicePath(d.vendorId, d.productId, d.instance);
        all.push_back(std::move(d));
    }
    for (auto& d : linuxPrinters()) all.push_back(std::move(d));
    return all;
}

// Lowering the case first gives one prefix for an instance however its letters are written.
std::string parentIdPrefix(const std::string& instance) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "7&%08x&0", fnv1a(lower(instance)));
    return prefix;
}

// The device set of SetupDiGetClassDevs.
class DeviceSet : public KernelObject {
  public:
    explicit DeviceSet(std::vector<PrinterDevice> d) : devices(std::move(d)) {}
    // Fixed when the set is made, so an index handed out by SetupDiEnumDeviceInterfaces keeps
    // meaning the same printer while devices come and go.
    std::vector<PrinterDevice> devices;
};

}  // namespace detail

std::vector<PrinterDevice> enumeratePrinters() {
    auto all = detail::listPrinters();
    detail::updateRegistry(all);
    return all;
}

void setLinuxRoots(const std::string& sysfsRoot, const std::string& devRoot) {
    std::lock_guard lock(g_configMutex);
    g_sysfsRoot = sysfsRoot;
    g_devRoot = devRoot;
    g_rootsSet = true;
}

void setLinuxBackendEnabled(bool enabled) {
    std::lock_guard lock(g_configMutex);
    g_linuxEnabled = enabled;
}

}  // namespace qel::usb

using qel::usb::detail::DeviceSet;

// Another class, or a call without DIGCF_DEVICEINTERFACE, still gets a valid handle, but to an
// empty set whose enumeration ends at index 0.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char*, HWND, DWORD flags) {
    std::vector<qel::usb::PrinterDevice> devices;
    bool usbClass = classGuid && *classGuid == GUID_DEVINTERFACE_USB_DEVICE;
    if (usbClass && (flags & DIGCF_DEVICEINTERFACE)) devices = qel::usb::enumeratePrinters();
    return qel::registerHandle(std::make_shared<DeviceSet>(std::move(devices)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    auto s = qel::lookupHandleAs<DeviceSet>(set);
    if (!s || !data) {
        SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!classGuid || !(*classGuid == GUID_DEVINTERFACE_USB_DEVICE) || index >= s->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
    data->Flags = 1;  // active
    // The index is the only link between this record and its printer;
    // SetupDiGetDeviceInterfaceDetailA reads it back.
    data->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* devInfo) {
    auto s = qel::lookupHandleAs<DeviceSet>(set);
    if (!s || !data || data->Reserved >= s->devices.size()) {
        SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto& d = s->devices[data->Reserved];
    const DWORD fixed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const DWORD need = fixed + static_cast<DWORD>(d.path.size()) + 1;
    // Written before the size check, so a first call with a null detail learns the size to
    // allocate. A path of 80 characters needs the fixed part plus 81 bytes, terminator included.
    if (requiredSize) *requiredSize = need;
    if (devInfo) devInfo->DevInst = static_cast<DWORD>(data->Reserved);
    if (!detail || detailSize < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // 5 is the structure's size without padding, a four-byte cbSize and one char; sizeof here may
    // be larger.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) && detail->cbSize != 5) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, d.path.c_str(), d.path.size() + 1);
    return TRUE;
}

// The type check keeps this call from closing a handle of another kind.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!qel::lookupHandleAs<DeviceSet>(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(set);
}
