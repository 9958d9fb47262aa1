/*
 * Keeps the services object that set-ups ask for a new factory, the built-in one until another is
 * installed; a replaced built-in is reported as null, which reinstalls it when passed back.
 */
#include "qorosetup/qoro_setup_services.h"

namespace qoro {

namespace {

CQoroSetupServices g_builtIn;
CQoroSetupServices* g_current = &g_builtIn;

}  // namespace

std::unique_ptr<CSetupFactory> CQoroSetupServices::NewSetupFactory(const char* deviceClass) {
    return std::make_unique<CSetupFactory>(deviceClass);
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
