// How the set-up factory gets a device hub. The hubs belong to the device database's part of the
// engine; the factory names the hub it needs and the folder the hub reads, and one installable
// maker builds it. The built-in maker builds the device database's hubs (devicedb/
// qoro_device_hub.h), raising what their constructors raise; tests install makers of their own.
#pragma once

#include <memory>
#include <string>

namespace qoro {

class CQoroDeviceHub;

enum class SetupHubKind {
    kScnrng,   // CQoroDeviceHubScnrng
    kScnrbw,   // CQoroDeviceHubScnrbw
    kScnrrv,   // CQoroDeviceHubScnrrv
    kScnrref,  // CQoroDeviceHubScnrref
    kSrgb,     // CQoroDeviceHubSrgb
    kQA7LM,    // CQoroDeviceHubQA7LM
};

const char* SetupHubClassName(SetupHubKind kind);

// The hub of that kind for the device class, reading the folder.
using SetupHubMaker = std::unique_ptr<CQoroDeviceHub> (*)(SetupHubKind kind,
                                                          const std::string& deviceClass,
                                                          const std::string& folder);

// Installs a maker and returns the one it replaces; null restores the built-in one.
SetupHubMaker SetSetupHubMaker(SetupHubMaker maker);
std::unique_ptr<CQoroDeviceHub> MakeSetupHub(SetupHubKind kind, const std::string& deviceClass,
                                             const std::string& folder);

}  // namespace qoro
