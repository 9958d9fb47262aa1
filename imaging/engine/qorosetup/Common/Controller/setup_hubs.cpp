/*
 * Builds device hubs through one replaceable function pointer shared by the whole process.
 * MakeSetupHub forwards to whichever maker is installed, and SetSetupHubMaker swaps it.
 */
#include "Controller/setup_hubs.h"

#include "devicedb/qoro_device_hub.h"
#include "qoroprofile/qoro_profile_services.h"

namespace qoro {

namespace {

// The pointers borrow from the caller's strings, which need only outlast the constructor call.
std::unique_ptr<CQoroDeviceHub> DeviceDbHub(SetupHubKind kind, const std::string& cls,
                                            const std::string& folder) {
    const char* c = cls.c_str();
    const char* f = folder.c_str();
    switch (kind) {
        case SetupHubKind::kScnrng:
            return std::make_unique<CQoroDeviceHubScnrng>(c, f);
        case SetupHubKind::kScnrbw:
            return std::make_unique<CQoroDeviceHubScnrbw>(c, f);
        case SetupHubKind::kScnrrv:
            return std::make_unique<CQoroDeviceHubScnrrv>(c, f);
        case SetupHubKind::kScnrref:
            return std::make_unique<CQoroDeviceHubScnrref>(c, f);
        case SetupHubKind::kSrgb:
            return std::make_unique<CQoroDeviceHubSrgb>(c, f);
        case SetupHubKind::kQA7LM:
            return std::make_unique<CQoroDeviceHubQA7LM>(c, f);
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return nullptr;
}

// Stays non-null, because SetSetupHubMaker puts the built-in maker in place of null; MakeSetupHub
// therefore calls it without a test.
SetupHubMaker g_maker = &DeviceDbHub;

}  // namespace

const char* SetupHubClassName(SetupHubKind kind) {
    switch (kind) {
        case SetupHubKind::kScnrng:
            return "CQoroDeviceHubScnrng";
        case SetupHubKind::kScnrbw:
            return "CQoroDeviceHubScnrbw";
        case SetupHubKind::kScnrrv:
            return "CQoroDeviceHubScnrrv";
        case SetupHubKind::kScnrref:
            return "CQoroDeviceHubScnrref";
        case SetupHubKind::kSrgb:
            return "CQoroDeviceHubSrgb";
        case SetupHubKind::kQA7LM:
            return "CQoroDeviceHubQA7LM";
    }
    return "CQoroDeviceHub";
}

SetupHubMaker SetSetupHubMaker(SetupHubMaker maker) {
    // The built-in maker is reported as null, so a caller can hand the returned value back later
    // and restore the earlier state in either case.
    SetupHubMaker previous = g_maker == &DeviceDbHub ? nullptr : g_maker;
    g_maker = maker ? maker : &DeviceDbHub;
    return previous;
}

std::unique_ptr<CQoroDeviceHub> MakeSetupHub(SetupHubKind kind, const std::string& deviceClass,
                                             const std::string& folder) {
    return g_maker(kind, deviceClass, folder);
}

}  // namespace qoro
