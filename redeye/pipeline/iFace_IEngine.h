// The engine interface: an object's IEngine section makes output lines from the lines of the
// stage before it, which it asks for through a source-line callback. setSrcImgInfo gives an
// engine its source description (and derives its output description and sizes its source line
// cache); getLine makes one output line.
#pragma once

#include <cstdint>

#include "iFace_CImage.h"
#include "iFace_CLineCache.h"

namespace irisweep {

// Fills the line image with that line of the stage before the engine.
using SourceLineFunc = EngineResult (*)(void* context, std::uint32_t line, iFace_CImage* image);

struct iFace_IEngine {
    TypeId typeId;
    std::uint32_t size;
    ImageInfo srcInfo;  // the lines the engine receives
    ImageInfo outInfo;  // the lines the engine makes
    void (*spare)();    // left empty; nothing calls it
    std::uint32_t (*GetKind)();
    // May be empty (output = source).
    EngineResult (*CalcOutImgInfo)(iFace_IObject* engine, const ImageInfo* src, ImageInfo* out);
    // Source lines the engine must hold at once; must be filled.
    std::uint32_t (*CalcSrcCacheSize)(iFace_IObject* engine);
    // Runs after both descriptions are set; may be empty.
    EngineResult (*OnInfoChanged)(iFace_IObject* engine);
    // Makes output line `line` into the line image; must be filled.
    EngineResult (*MakeLine)(iFace_IObject* engine, SourceLineFunc source, void* context,
                             std::uint32_t line, iFace_CImage* image);
    iFace_CLineCache* srcCache;     // the source lines the engine asked for
    iFace_CLineCache* secondCache;  // at the engine's own disposal
};

// Type id, size, descriptions zeroed, slots empty, then both line caches; a failure is left
// current in the error manager.
void init_iFace_IEngine(iFace_IEngine* section, const EngineEnv* env);
void term_iFace_IEngine(iFace_IEngine* section);

// Source description := info; info := the output description; then OnInfoChanged and the
// source cache sized (CalcSrcCacheSize) and described.
EngineResult setSrcImgInfo_iFace_IEngine(iFace_IObject* engine, ImageInfo* info);
EngineResult getLine_iFace_IEngine(iFace_IObject* engine, SourceLineFunc source, void* context,
                                   std::uint32_t line, iFace_CImage* image);

}  // namespace irisweep
