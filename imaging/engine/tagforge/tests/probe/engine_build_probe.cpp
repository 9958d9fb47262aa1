// A library of one engine build for the tests that load both builds by name into one process:
// compiled once against each build's objects, it answers with that build's own behaviour.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "qoroprofile/qoro_profile_param.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorotool/qoro_exception.h"

#define QORO_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// 0, or the code with which the build refuses an empty parameter of the data type.
QORO_PROBE_EXPORT int QoroProbeCreateEmptyParam(uint32_t dataType) {
    try {
        std::unique_ptr<qoro::CQoroProfileParam> param(qoro::CreateEmptyParam(dataType));
        return 0;
    } catch (const qoro::CQoroException& e) {
        return e.GetCode();
    }
}

// The 10-bit hub class text of the build's camera controller over the data folder, or the code
// with which the controller is refused.
QORO_PROBE_EXPORT int QoroProbeCameraHubClass10(const char* dataFolder, char* text, int size) {
    try {
        qoro::CSetupFactory factory("Dsc");
        auto setup = factory.CreateSetup(dataFolder, 0, 0, 0);
        std::snprintf(text, size_t(size), "%s", setup->GetHubClass10());
        return 0;
    } catch (const qoro::CQoroException& e) {
        return e.GetCode();
    }
}
