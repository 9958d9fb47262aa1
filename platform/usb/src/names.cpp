// Device paths and the device names of the station's printers.
#include <cstdio>

#include "qel/usb/printer_kinds.h"
#include "qel/usb/usb.h"

namespace qel::usb {

// Builds the device path that parseDevicePath takes apart, with ids padded to four lower-case hex
// digits (0x4b gives "vid_004b"), and looks up device names.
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
    // Negative for an unlisted id pair; updateRegistry skips printers with an empty name.
    const int kind = printerKindOf(vendorId, productId);
    return kind < 0 ? std::string() : kPrinterKinds[kind].deviceName;
}

}  // namespace qel::usb
