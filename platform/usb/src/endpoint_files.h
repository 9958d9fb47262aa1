// The files of an emulated printer's endpoint in run/usb/: "<instance>.dev", a description kept
// locked (open-file-description lock) while the endpoint lives, and "<instance>.sock", the socket.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qel/usb/endpoint.h"

namespace qel::usb::detail {

struct EndpointRecord {
    EndpointInfo info;
    std::filesystem::path socket;
};

// The live endpoints (description locked by a living process), in port order then instance.
std::vector<EndpointRecord> liveEndpoints();

// The live endpoint whose instance equals `instance` without regard to case.
std::optional<EndpointRecord> findEndpoint(const std::string& instance);

std::string describe(const EndpointInfo& info);
std::optional<EndpointInfo> parseDescription(const std::string& text);

}  // namespace qel::usb::detail
