/*
 * Drives an engine through its section, whatever its class. Describing the source comes first: it
 * stores both descriptions, lets the engine react, and then sizes the source cache. Lines are then
 * made one at a time by the engine's MakeLine slot, which receives the callback for fetching
 * source lines. The section owns its two line caches from init to term.
 */
#include "iFace_IEngine.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_IEngine.cpp");

iFace_IEngine* EngineOf(iFace_IObject* object) {
    return static_cast<iFace_IEngine*>(QueryInterface(object, kTypeId_iFace_IEngine));
}

}  // namespace

void init_iFace_IEngine(iFace_IEngine* section, const EngineEnv* env) {
    EngineOp op(env->errManager, "init_iFace_IEngine", kFile);
    *section = iFace_IEngine{};
    section->typeId = kTypeId_iFace_IEngine;
    section->size = sizeof(iFace_IEngine);
    section->srcCache = new_iFace_CLineCache(env);
    // The second cache is not attempted after a failure. Its pointer stays null from the reset
    // above, which term_iFace_IEngine tolerates because DeleteObject ignores null.
    if (!op.failed()) section->secondCache = new_iFace_CLineCache(env);
    op.finish(__LINE__);
}

void term_iFace_IEngine(iFace_IEngine* section) {
    DeleteObject(reinterpret_cast<iFace_IObject*>(section->srcCache));
    DeleteObject(reinterpret_cast<iFace_IObject*>(section->secondCache));
    // Cleared pointers make a repeated term harmless.
    section->srcCache = nullptr;
    section->secondCache = nullptr;
}

EngineResult setSrcImgInfo_iFace_IEngine(iFace_IObject* engine, ImageInfo* info) {
    EngineOp op(engine->errManager, "setSrcImgInfo_iFace_IEngine", kFile);
    iFace_IEngine* e = EngineOf(engine);
    if (e == nullptr || e->CalcSrcCacheSize == nullptr || e->srcCache == nullptr) {
        // Not an engine, or one without the slots every engine fills.
        op.fail(kErrInternal, __LINE__);
        return op.finish(__LINE__);
    }
    // Saved first, because info is both input and output and is overwritten with the output
    // description below.
    e->srcInfo = *info;
    if (e->CalcOutImgInfo != nullptr) {
        ImageInfo out{};
        // The result goes to a separate structure, so the slot can read the source while it fills
        // the output, and the caller's info stays unchanged on failure.
        e->CalcOutImgInfo(engine, info, &out);
        if (op.failed()) return op.finish(__LINE__);
        *info = out;
    }
    // Without a CalcOutImgInfo slot, info still holds the source description, so output equals
    // source.
    e->outInfo = *info;
    if (e->OnInfoChanged != nullptr) e->OnInfoChanged(engine);
    if (!op.failed()) {
        // The size is asked for only after OnInfoChanged, so CalcSrcCacheSize can use both
        // descriptions and whatever that slot has derived from them.
        iFace_CLineCache_SetCacheMax(e->srcCache, e->CalcSrcCacheSize(engine));
        iFace_CLineCache_SetImageInfo(e->srcCache, &e->srcInfo);
    }
    return op.finish(__LINE__);
}

EngineResult getLine_iFace_IEngine(iFace_IObject* engine, SourceLineFunc source, void* context,
                                   std::uint32_t line, iFace_CImage* image) {
    EngineOp op(engine->errManager, "getLine_iFace_IEngine", kFile);
    iFace_IEngine* e = EngineOf(engine);
    if (e == nullptr || e->MakeLine == nullptr)
        op.fail(kErrInternal, __LINE__);
    else
        e->MakeLine(engine, source, context, line, image);
    // The slot's result is not examined: a failure in MakeLine stays current in the error manager,
    // and finish handles it.
    return op.finish(__LINE__);
}

}  // namespace irisweep
