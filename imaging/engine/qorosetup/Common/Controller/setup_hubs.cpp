#include "Controller/setup_hubs.h"

#include "qoroprofile/qoro_profile_services.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kSetupUnknownClass = 611;

std::unique_ptr<CQoroDeviceHub> NoHubYet(SetupHubKind kind, const std::string&,
                                         const std::string&) {
    ThrowQoroErrorF(kSetupUnknownClass, "%s", SetupHubClassName(kind));
}

SetupHubMaker g_maker = &NoHubYet;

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
    SetupHubMaker previous = g_maker == &NoHubYet ? nullptr : g_maker;
    g_maker = maker ? maker : &NoHubYet;
    return previous;
}

std::unique_ptr<CQoroDeviceHub> MakeSetupHub(SetupHubKind kind, const std::string& deviceClass,
                                             const std::string& folder) {
    return g_maker(kind, deviceClass, folder);
}

}  // namespace qoro
