/*
 * Forwards the run's requests to the engine's own service objects and keeps the pointer that
 * decides which provider answers. Callers reach that pointer through RunServices(), so a provider
 * installed by SetRunServices() takes effect at the next call that asks for it.
 */
#include "run_services.h"

#include "devicedb/qoro_maker_note.h"
#include "qoroprofile/qoro_profile.h"

namespace tagforge {

namespace {

CRunServices g_builtIn;
CRunServices* g_current = &g_builtIn;

}  // namespace

std::unique_ptr<qoro::CSetupFactory> CRunServices::NewSetupFactory(const char* deviceClass) {
    return qoro::QoroSetupServices().NewSetupFactory(deviceClass);
}

std::unique_ptr<qoro::CQoroProfileDb> CRunServices::NewProfileDb(const char* paramFolder) {
    return qoro::QoroProfileServices().NewProfileDb(paramFolder);
}

void CRunServices::LoadProfile(qoro::CQoroProfile& profile, const char* path) {
    profile.LoadFile(path);
}

std::unique_ptr<qoro::CQoroService> CRunServices::NewService(const char* deviceClass,
                                                             const char* paramFolder) {
    return qoro::QoroProfileServices().NewService(deviceClass, paramFolder);
}

bool CRunServices::IsMakerProcessed(const qoro::CQoroImageTag* tag) {
    return qoro::IsMakerProcessed(tag);
}

CRunServices& RunServices() {
    return *g_current;
}

// The replaced provider is not deleted. Handing the returned pointer back undoes the swap, so
// nested swaps must be undone in reverse order.
CRunServices* SetRunServices(CRunServices* services) {
    CRunServices* old = g_current;
    g_current = services ? services : &g_builtIn;
    return old;
}

}  // namespace tagforge
