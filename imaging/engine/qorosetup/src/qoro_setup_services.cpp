#include "qorosetup/qoro_setup_services.h"

#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr int kSetupUnknownClass = 611;

CQoroSetupServices g_builtIn;
CQoroSetupServices* g_current = &g_builtIn;

}  // namespace

std::unique_ptr<CSetupFactory> CQoroSetupServices::NewSetupFactory(const char* deviceClass) {
    if (!deviceClass) QORO_THROW(kSetupUnknownClass);
    // No class's set-up is part of the build yet.
    ThrowQoroErrorF(kSetupUnknownClass, "%s", deviceClass);
}

CQoroSetupServices& QoroSetupServices() {
    return *g_current;
}

CQoroSetupServices* SetQoroSetupServices(CQoroSetupServices* services) {
    CQoroSetupServices* previous = g_current == &g_builtIn ? nullptr : g_current;
    g_current = services ? services : &g_builtIn;
    return previous;
}

}  // namespace qoro
