/*
 * Keeps one table of image engine functions for the whole process and fills it from a loaded
 * library in one step. BindEngine resolves the names into a local table through forEachEntry and
 * publishes it once the last lookup has succeeded, so a partly filled table is not seen. Callers
 * read the shared table by reference through Engine(), so a bind, unbind or install changes what
 * they see. No lock guards this, so such changes must not overlap with engine calls.
 */
#include "engine.h"

#include <type_traits>

#include "qel/base/module.h"

namespace setupflow {

namespace {

EngineTable g_table;
HMODULE g_module = nullptr;

// Visits the entries in the order the library looks them up.
template <class Visit>
bool forEachEntry(EngineTable& t, Visit visit) {
    // The && chain stops at the first visit that returns false, so the slots after it stay null.
    return visit(t.checkSupport, "ZyQORO_F_CheckSupport") &&
           visit(t.resizeRaw, "ZyQORO_R_ResizeImage") &&
           visit(t.rotateRaw, "ZyQORO_R_RotateImage") &&
           visit(t.rawToDib, "ZyQORO_R_FormatConversion") &&
           visit(t.rendering, "ZyQORO_B_Rendering") &&
           visit(t.csConversion, "ZyQORO_B_CSConversion") &&
           visit(t.dibToRaw, "ZyQORO_B_FormatConversion") &&
           visit(t.tagCreate, "ZyQORO_H_TAG_CreateHandle") &&
           visit(t.tagDataSize, "ZyQORO_H_TAG_GetDataSize") &&
           visit(t.tagExport, "ZyQORO_H_TAG_ExportData") &&
           visit(t.tagDelete, "ZyQORO_H_TAG_DeleteHandle") &&
           visit(t.tagProp, "ZyQORO_H_TAG_GetTagProp") &&
           visit(t.tagValue, "ZyQORO_H_TAG_GetTagValue") &&
           visit(t.imageDataSize, "ZyQORO_H_IMG_GetDataSize") &&
           visit(t.imageExport, "ZyQORO_H_IMG_ExportData") &&
           visit(t.imageSize, "ZyQORO_H_IMG_GetImageSize") &&
           visit(t.imagePixels, "ZyQORO_H_IMG_GetImagePtr") &&
           visit(t.imageDelete, "ZyQORO_H_IMG_DeleteHandle") &&
           visit(t.setupCreate, "ZyQORO_H_SUP_CreateHandle") &&
           visit(t.setupSetProfile, "ZyQORO_H_SUP_SetProfile") &&
           visit(t.autoSetup, "ZyQORO_H_SUP_AutoSetup") &&
           visit(t.manualSetup, "ZyQORO_H_SUP_ManualSetup") &&
           visit(t.setupDelete, "ZyQORO_H_SUP_DeleteHandle") &&
           visit(t.profileCreate, "ZyQORO_H_PRF_CreateHandle") &&
           visit(t.profileDataSize, "ZyQORO_H_PRF_GetDataSize") &&
           visit(t.profileExport, "ZyQORO_H_PRF_ExportData") &&
           visit(t.profileDelete, "ZyQORO_H_PRF_DeleteHandle") &&
           visit(t.defaultParameter, "ZyQORO_ST_DefaultParameter") &&
           visit(t.offParameter, "ZyQORO_ST_ZyOffParameter");
}

}  // namespace

const EngineTable& Engine() {
    return g_table;
}

int BindEngine(const std::string& library) {
    // A module already held wins: the library argument is then ignored and no second reference is
    // taken.
    if (g_module) return 0;
    g_module = LoadLibraryA(library.c_str());
    if (!g_module) return 1001;
    EngineTable bound;
    const bool all = forEachEntry(bound, [](auto& slot, const char* name) {
        slot = qel::getProc<std::remove_reference_t<decltype(slot)>>(g_module, name);
        return slot != nullptr;
    });
    // g_module was set before the lookups, so UnbindEngine can release the library just loaded and
    // a later call can try again.
    if (!all) {
        UnbindEngine();
        return 1001;
    }
    g_table = bound;
    return 0;
}

void UnbindEngine() {
    if (g_module) FreeLibrary(g_module);
    g_module = nullptr;
    g_table = EngineTable{};
}

void InstallEngine(const EngineTable& table) {
    // A module left in g_module would make the next BindEngine return 0 without binding anything.
    UnbindEngine();
    g_table = table;
}

}  // namespace setupflow
