// The registry keys that discovery reads for a printer's port number, kept in step with the
// printers present:
//   HKLM\SYSTEM\CurrentControlSet\Enum\USB\<vid_vvvv&pid_pppp>\<instance>   "ParentIdPrefix"
//   HKLM\SYSTEM\CurrentControlSet\Enum\USBPRINT\<device name>\<prefix>&USB%03d\Control
// The "Control" subkey exists only while its printer is attached at that port; the port key
// itself stays, as it does when a printer is unplugged or moved.
//
// Linux printers get their port number per USB port path, kept under
//   HKLM\SYSTEM\CurrentControlSet\Control\QelUsbPrintPorts   "<port path>" = DWORD
// so that a printer plugged into the same socket gets the same number again.
#include <cstdio>
#include <set>

#include "devices.h"
#include "qel/registry/registry.h"

namespace qel::usb::detail {

namespace {

const std::string kUsbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
const std::string kUsbPrintKey = "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT";
const std::string kPortsKey = "SYSTEM\\CurrentControlSet\\Control\\QelUsbPrintPorts";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> subkeys(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

bool keyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void createKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// The port number of a Linux printer: the one kept for its port path, else the lowest number
// that no kept port path and no present printer uses.
int linuxPort(const std::string& portPath, const std::set<int>& taken) {
    if (auto kept = regReadDword(HKEY_LOCAL_MACHINE, kPortsKey, portPath))
        return static_cast<int>(*kept);
    std::set<int> used = taken;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD size = sizeof name, type = 0, value = 0, vsize = sizeof value;
            if (RegEnumValueA(key, i, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                              &vsize) != ERROR_SUCCESS)
                break;
            if (type == REG_DWORD) used.insert(static_cast<int>(value));
        }
        RegCloseKey(key);
    }
    for (int n = 1; n <= 127; ++n)
        if (!used.count(n)) {
            regWriteDword(HKEY_LOCAL_MACHINE, kPortsKey, portPath, static_cast<DWORD>(n));
            return n;
        }
    return 0;
}

}  // namespace

void updateRegistry(std::vector<PrinterDevice>& present) {
    std::set<int> taken;
    for (const auto& d : present)
        if (d.emulated) taken.insert(d.port);
    for (auto& d : present)
        if (!d.emulated) {
            d.port = linuxPort(d.portPath, taken);
            taken.insert(d.port);
        }

    // The port keys that belong to a present printer (lower case "<name>\<sub>").
    std::set<std::string> attached;
    for (const auto& d : present) {
        auto name = printerDeviceName(d.vendorId, d.productId);
        if (name.empty() || d.port < 1 || d.port > 127) continue;
        char ids[32];
        std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", d.vendorId, d.productId);
        auto prefix = parentIdPrefix(d.instance);
        regWriteString(HKEY_LOCAL_MACHINE, kUsbKey + ids + "\\" + d.instance, "ParentIdPrefix",
                       prefix);
        char sub[64];
        std::snprintf(sub, sizeof sub, "%s&USB%03d", prefix.c_str(), d.port);
        auto portKey = kUsbPrintKey + "\\" + name + "\\" + sub;
        if (!keyExists(portKey + "\\Control")) createKey(portKey + "\\Control");
        attached.insert(lower(name + "\\" + sub));
    }
    // Printers gone or moved: their old port keys lose "Control".
    for (const auto& name : subkeys(HKEY_LOCAL_MACHINE, kUsbPrintKey))
        for (const auto& sub : subkeys(HKEY_LOCAL_MACHINE, kUsbPrintKey + "\\" + name)) {
            if (attached.count(lower(name + "\\" + sub))) continue;
            auto portKey = kUsbPrintKey + "\\" + name + "\\" + sub;
            if (keyExists(portKey + "\\Control"))
                RegDeleteTreeA(HKEY_LOCAL_MACHINE, (portKey + "\\Control").c_str());
        }
}

}  // namespace qel::usb::detail
