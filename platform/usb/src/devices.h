// Finding the printers of both back ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qel/usb/usb.h"

namespace qel::usb::detail {

struct ParsedPath {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instance;  // lower case
};

// "\\?\usb#vid_vvvv&pid_pppp#<instance>#{...}" in lower case.
std::optional<ParsedPath> parseDevicePath(const std::string& lowerPath);

// The endpoint socket of a present emulated printer with that path.
std::optional<std::string> findEmulated(const ParsedPath& path);
// The device node of a present Linux printer-class device with that path.
std::optional<std::string> findLinuxNode(const ParsedPath& path);

// Both back ends, without touching the registry.
std::vector<PrinterDevice> listPrinters();

// Brings the port-number keys of the registry in step with the printers present; gives Linux
// printers their port numbers (kept per USB port path).
void updateRegistry(std::vector<PrinterDevice>& present);

// ParentIdPrefix of a device instance.
std::string parentIdPrefix(const std::string& instance);

}  // namespace qel::usb::detail
