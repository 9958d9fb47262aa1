// Device paths and the table of the station's printers.
#include <cstdio>

#include "qel/usb/usb.h"

namespace qel::usb {
namespace {

struct KnownPrinter {
    uint16_t vendorId;
    uint16_t productId;
    const char* deviceName;
};

// The printers the station drives, in the order of their kinds, with the device name they carry
// under the USB printer registry key.
constexpr KnownPrinter kKnownPrinters[] = {
    {0x5a3e, 0xc000, "BRAXOKRV-Avla"},  {0x5a3e, 0xc002, "Vantor_MX31"},
    {0x5a3e, 0xc005, "BRAXO_KRV-Brio"}, {0x5a3e, 0xc006, "Vantor_MX32"},
    {0x5a3e, 0xc007, "BRAXO_KRV-Ebro"}, {0x5a3e, 0xc008, "Vantor_MX51"},
    {0x5a3e, 0xc009, "BRAXO_KRV-Fjel"}, {0x5a3e, 0xc00a, "Vantor_MX41"},
    {0x6b1d, 0x02c9, "ORNEX_LX-HS9"},   {0x5a3e, 0xc00f, "BRAXO_KRV-EbroA4"},
    {0x5a3e, 0xc010, "BRAXO-KRV-Gala"}, {0x5a3e, 0xc011, "KESTOVAN-QEL-Dune"},
};

}  // namespace

std::string devicePath(uint16_t vendorId, uint16_t productId, std::string_view instance) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendorId, productId);
    std::string path = "\\\\?\\usb#";
    path += ids;
    path += '#';
    path += instance;
    path += '#';
    path += kUsbDeviceInterfaceClass;
    return path;
}

std::string printerDeviceName(uint16_t vendorId, uint16_t productId) {
    for (const auto& p : kKnownPrinters)
        if (p.vendorId == vendorId && p.productId == productId) return p.deviceName;
    return {};
}

}  // namespace qel::usb
