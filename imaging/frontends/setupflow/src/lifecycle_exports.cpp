// ISPL_Init, ISPL_Finish and ISPL_SetDefaultParam: the handles and the red-eye object.
#include "engine.h"
#include "red_eye_provider.h"
#include "state.h"

using namespace setupflow;

namespace {

// Deletes a handle when present and clears it; the engine's result.
template <class Handle, class Delete>
int deleteHandle(Handle*& handle, Delete del) {
    // An absent handle counts as deleted, so leftovers of a half-finished start and a second
    // finish pass through.
    if (!handle) return 0;
    const int r = del(&handle);
    // Cleared even when the delete failed, so the same handle is never deleted twice.
    handle = nullptr;
    return r;
}

void destroyRedEye(IsplState& s) {
    const RedEyeProvider* p = InstalledRedEyeProvider();
    if (s.redEye && p) p->destroy(s.redEye);
    s.redEye = nullptr;
    // Without these two copies the next red-eye export takes its image as a new base.
    s.redEyeBase.clear();
    s.redEyeWritten.clear();
}

}  // namespace

ISPL_API int ISPL_Init(void) {
    IsplState& s = State();
    if (s.initialised) return ISPL_E_ALREADY_INITIALISED;
    if (s.bindError != 0) return s.bindError;
    s.status = 0;
    const EngineTable& e = Engine();
    // Handles can remain from an ISPL_Init that failed between the two creates, as that one never
    // set initialised.
    if (const int r = deleteHandle(s.setupHandle, e.setupDelete)) return StorePublic(r);
    if (const int r = deleteHandle(s.profileHandle, e.profileDelete)) return StorePublic(r);
    if (const int r = e.setupCreate("Dsc", s.paramFolder.c_str(), &s.setupHandle))
        return StorePublic(r);
    if (const int r = e.profileCreate(&s.profileHandle)) return StorePublic(r);
    s.profileList.Clear();
    s.profilesFilled = false;
    s.initialised = true;
    s.setupDone = false;
    s.undoKind = UndoKind::None;
    s.undoCount = 0;
    destroyRedEye(s);
    const RedEyeProvider* p = InstalledRedEyeProvider();
    s.redEye = p ? p->createInstance(false, nullptr) : nullptr;
    // By now the state is initialised: exports that need no red-eye object work although this call
    // reports an error.
    if (!s.redEye) return StorePublic(ISPL_E_RED_EYE_OBJECT);
    return PublicStatus();
}

// Unlike ISPL_Init it goes on after a failed delete, so everything is released; when both deletes
// fail, the profile handle's code is reported.
ISPL_API int ISPL_Finish(void) {
    IsplState& s = State();
    s.status = 0;
    const EngineTable& e = Engine();
    if (const int r = deleteHandle(s.setupHandle, e.setupDelete)) s.status = r;
    if (const int r = deleteHandle(s.profileHandle, e.profileDelete)) s.status = r;
    s.profileList.Clear();
    s.profilesFilled = false;
    s.initialised = false;
    s.setupDone = false;
    destroyRedEye(s);
    return PublicStatus();
}

ISPL_API int ISPL_SetDefaultParam(IsplSetupParam* param) {
    State().status = 0;
    if (param) {
        *param = IsplSetupParam{};
        // Set after the reset of the whole struct, which would otherwise wipe them.
        param->reservedRate1 = 100;
        param->reservedRate2 = 100;
    }
    return 0;
}
