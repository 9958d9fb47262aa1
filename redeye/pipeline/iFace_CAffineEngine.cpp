/*
 * Resamples a picture through a 3x3 transform by mapping output pixels back to source positions
 * with the inverse matrix. Callers set the transform, interpolation and output size first;
 * CalcOutImgInfo then checks the sizes, and OnInfoChanged picks the line maker and cache size and
 * builds the tables. Settings changed later reach those choices only through another
 * OnInfoChanged. A transform without rotation gets position lists for each axis, while
 * CalcSrcPixelInterval describes a line by a start and a constant step. Positions are fixed-point
 * numbers in 1/4096 of a pixel.
 */
#include "iFace_CAffineEngine.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "iFace_UAffine.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CAffineEngine.cpp");

// The cast needs the iFace_IObject part to lie at the very start of iFace_CAffineEngine, so
// nothing may be placed in front of it.
iFace_CAffineEngine* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CAffineEngine*>(object);
}

void DestroyEngine(iFace_IObject* object) {
    delete_iFace_CAffineEngine(Self(object));
}

std::uint32_t Kind() {
    return kKindAffineEngine;
}

EngineResult OnInfoChangedEntry(iFace_IObject* engine) {
    return iFace_CAffineEngine_OnInfoChanged(Self(engine));
}

const ObjectClass kClass{"iFace_CAffineEngine", 1, DestroyEngine};

double Element(const iFace_CMatrix* m, std::uint32_t r, std::uint32_t c) {
    return iFace_CMatrix_Get(m, r, c);
}

// result := inverse x (x, y, 1).
void MapToSource(iFace_CAffineEngine* e, double x, double y) {
    // Only x and y are written; the third element has been 1 since construction. The result matrix
    // is shared, so a caller must read it before mapping another point.
    iFace_CMatrix_Set(e->position, 0, 0, x);
    iFace_CMatrix_Set(e->position, 1, 0, y);
    iFace_CMatrix_Multiply(e->result, e->inverse, e->position);
}

// The offset that makes output and source pixel centres meet on an axis of scale a; a mirrored
// axis takes the offset of its magnitude with the sign turned, so that a plain mirror (a = -1)
// has none and is exact.
double CentreOffset(double a) {
    // This is i / a shifted so that centres match: at a = 0.5 the offset is 0.5, so output 0 lands
    // between source pixels 0 and 1. At a = 2 it is -0.25.
    if (a > 0.0) return (1.0 - a) / (2.0 * a);
    if (a < 0.0) return -(1.0 - -a) / (2.0 * -a);
    return 0.0;
}

// One axis of the position lists: positions and indices of `count` outputs along it.
void FillAxis(iFace_CAffineEngine* e, std::uint32_t count, std::uint32_t axis, double offset,
              std::uint32_t size, std::int32_t* positions, std::int32_t* indices) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // The other coordinate can be held at 0 because the lists serve only transforms without
        // rotation, where the axes do not influence each other.
        MapToSource(e, axis == 0 ? double(i) : 0.0, axis == 0 ? 0.0 : double(i));
        const double s = iFace_CMatrix_Get(e->result, axis, 0) + offset;
        // Index -1 marks an output outside the source, and its position entry is left unwritten.
        // At scale 2 with offset -0.25, output 0 maps to -0.25 and is marked, while output 1 maps
        // to 0.25 and gets position 1024, index 0. The negated test also catches NaN.
        if (!(s >= 0.0) || s >= double(size)) {
            indices[i] = -1;
            continue;
        }
        // The product fits 32 bits only while s is below 524288, which the source size must
        // respect.
        positions[i] = static_cast<std::int32_t>(s * 4096.0);
        const double whole = std::floor(s);
        indices[i] = whole > double(size - 1) ? std::int32_t(size - 1) : std::int32_t(whole);
    }
}

// A source coordinate in 1/4096, truncated toward zero; coordinates beyond 32 bits lie outside
// every source and are held at the nearest 32-bit value.
std::int32_t ToFixed(double v) {
    const double fixed = v * 4096.0;
    // Written as a negation so that NaN ends here too, since converting it to an integer is
    // undefined. In range, -0.3 becomes -1228.8 and is cut to -1228.
    if (!(fixed > double(INT32_MIN))) return INT32_MIN;
    if (fixed >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(fixed);
}

}  // namespace

iFace_CAffineEngine* new_iFace_CAffineEngine(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CAffineEngine", kFile);
    auto* e = NewEngineObject<iFace_CAffineEngine>(env, op, kClass, __LINE__);
    if (e == nullptr) {
        op.finish(__LINE__);
        return nullptr;
    }
    init_iFace_IEngine(&e->engine, env);
    e->engine.GetKind = Kind;
    e->engine.CalcOutImgInfo = iFace_CAffineEngine_IEngine_Impl_CalcOutImgInfo;
    // The rotating variants and the nearest line maker are only starting values; OnInfoChanged
    // replaces them once the transform and interpolation are known.
    e->engine.CalcSrcCacheSize = iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_Rotate;
    e->engine.OnInfoChanged = OnInfoChangedEntry;
    e->engine.MakeLine = iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_NearestNeighbor;
    iFace_CMatrix** matrices[] = {&e->forward, &e->inverse, &e->fit, &e->result, &e->position};
    // The first three are 3x3 and start as identity, so a new engine maps each point to itself.
    // The last two are the 3x1 columns MapToSource works with.
    for (std::size_t i = 0; i < 5 && !op.failed(); ++i) {
        *matrices[i] = new_iFace_CMatrix(env);
        if (op.failed()) break;
        if (i < 3) {
            iFace_CMatrix_SetSize(*matrices[i], 3, 3);
            iFace_CMatrix_SetIdentity(*matrices[i]);
        } else {
            iFace_CMatrix_SetSize(*matrices[i], 3, 1);
        }
    }
    if (op.failed()) {
        op.cleanup();
        // A half-built engine goes through the ordinary delete, which also releases the matrices
        // made so far.
        delete_iFace_CAffineEngine(e);
        op.leave(__LINE__);
        return nullptr;
    }
    // The constant 1 lets the matrix's third column act as a shift.
    iFace_CMatrix_Set(e->position, 2, 0, 1.0);
    e->splineA = -3072;
    e->kind = kAffineNearest;
    e->taps = 1;
    e->centreAlign = 1;
    op.leave(__LINE__);
    return e;
}

void delete_iFace_CAffineEngine(iFace_CAffineEngine* engine) {
    if (engine == nullptr) return;
    EngineOp op(engine->object.errManager, "delete_iFace_CAffineEngine", kFile);
    term_iFace_IEngine(&engine->engine);
    delete_iFace_CMatrix(engine->forward);
    delete_iFace_CMatrix(engine->inverse);
    delete_iFace_CMatrix(engine->fit);
    delete_iFace_CMatrix(engine->result);
    delete_iFace_CMatrix(engine->position);
    iFace_CAffineEngine_DeletePosList(engine);
    iFace_CAffineEngine_DeleteEfecientTables(engine);
    // The manager is read out before the engine's memory goes back to it. The lists and tables
    // have to be freed earlier, as they are reached through the engine.
    MemManager* mm = engine->object.memManager;
    mm->Free(mm, engine);
    op.leave(__LINE__);
}

// The size is kept twice: outWidth and outHeight feed the checks and position lists, while outInfo
// shapes the second cache. Both must change together. The lists themselves are not rebuilt here.
EngineResult iFace_CAffineEngine_SetOutSize(iFace_CAffineEngine* engine, std::uint32_t width,
                                            std::uint32_t height) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_SetOutSize", kFile);
    engine->outWidth = width;
    engine->outHeight = height;
    engine->engine.outInfo.width = width;
    engine->engine.outInfo.height = height;
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_Clear3x3Mtx(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_Clear3x3Mtx", kFile);
    // Both are reset together, because the inverse must match the forward matrix at all times.
    iFace_CMatrix_SetIdentity(engine->forward);
    iFace_CMatrix_SetIdentity(engine->inverse);
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_Add3x3Mtx(iFace_CAffineEngine* engine,
                                           const iFace_CMatrix* matrix) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_Add3x3Mtx", kFile);
    // Argument error numbers count the engine as 1, so 2 stands for the matrix.
    if (iFace_CMatrix_GetRows(matrix) != 3 || iFace_CMatrix_GetCols(matrix) != 3) {
        op.fail(ArgumentErrorId(2), __LINE__);
        return op.finish(__LINE__);
    }
    // Both worked out aside, so that a transform without an inverse leaves the previous one.
    iFace_CMatrix forward = *engine->forward;
    // The new matrix goes on the left and so acts after what was already there: a scale by 2
    // followed by an added shift of 5 maps x to 2x + 5.
    iFace_CMatrix_Multiply(&forward, matrix, engine->forward);
    iFace_CMatrix inverse = forward;
    if (iFace_CMatrix_Inverse(&inverse, &forward) == 0) {
        op.fail(kErrCalculation, __LINE__);
        return op.finish(__LINE__);
    }
    iFace_CMatrix_Copy(engine->forward, &forward);
    iFace_CMatrix_Copy(engine->inverse, &inverse);
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_SetRotateFitParam(iFace_CAffineEngine* engine,
                                                   std::uint32_t srcWidth, std::uint32_t srcHeight,
                                                   double angle, std::uint32_t* outWidth,
                                                   std::uint32_t* outHeight) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_SetRotateFitParam", kFile);
    std::uint32_t width = 0, height = 0;
    iFace_UAffine_CalcRotateFitParam(srcWidth, srcHeight, angle, &width, &height, engine->fit);
    // Cleared first, because adding multiplies onto the current transform and the fit is meant to
    // replace it. If the addition then fails, the engine is left with the identity and its old
    // output size.
    if (!op.failed()) iFace_CAffineEngine_Clear3x3Mtx(engine);
    if (!op.failed()) iFace_CAffineEngine_Add3x3Mtx(engine, engine->fit);
    if (!op.failed()) {
        // Either pointer may be null. On failure the caller's variables stay untouched.
        if (outWidth != nullptr) *outWidth = width;
        if (outHeight != nullptr) *outHeight = height;
        iFace_CAffineEngine_SetOutSize(engine, width, height);
    }
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_SetInterpolation(iFace_CAffineEngine* engine, std::int32_t kind,
                                                  std::uint32_t taps) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_SetInterpolation", kFile);
    if (kind < 1 || kind > 3) {
        op.fail(ArgumentErrorId(2), __LINE__);
    } else if (kind == 3 && (taps < 4 || taps > 16)) {
        op.fail(ArgumentErrorId(3), __LINE__);
    } else {
        engine->kind = static_cast<std::uint32_t>(kind);
        // The taps argument counts only for kind 3, which accepts 4 to 16; kind 2 with taps 8
        // still stores 2. A refused call leaves the earlier kind and taps in place.
        engine->taps = kind == 1 ? 1 : kind == 2 ? 2 : taps;
    }
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_SetBackColor(iFace_CAffineEngine* engine,
                                              const std::uint32_t color[4]) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_SetBackColor", kFile);
    // Four entries are read whatever the channel count, so the caller's array must hold four.
    for (int c = 0; c < 4; ++c) engine->backColor[c] = color[c];
    return op.finish(__LINE__);
}

// Any nonzero off-diagonal element counts, so a shear is treated as rotation too. The comparison
// is exact: a rounding residue of 1e-17 is enough to select the rotating path.
std::int32_t iFace_CAffineEngine_IsRotation(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_IsRotation", kFile);
    const std::int32_t rotation =
        Element(engine->forward, 0, 1) != 0.0 || Element(engine->forward, 1, 0) != 0.0;
    op.leave(__LINE__);
    return rotation;
}

// The whole source description is copied first, so everything but width and height passes through
// unchanged. On failure the output still carries the source's size.
EngineResult iFace_CAffineEngine_IEngine_Impl_CalcOutImgInfo(iFace_IObject* engine,
                                                             const ImageInfo* src, ImageInfo* out) {
    EngineOp op(engine->errManager, "iFace_CAffineEngine_IEngine_Impl_CalcOutImgInfo", kFile);
    iFace_CAffineEngine* e = Self(engine);
    *out = *src;
    // The source must be at least as large as the kernel on both axes: 8 taps on a picture 7
    // pixels wide is refused.
    if (e->taps > src->width || e->taps > src->height || src->width >= kAffineSideLimit ||
        src->height >= kAffineSideLimit || e->outWidth >= kAffineSideLimit ||
        e->outHeight >= kAffineSideLimit) {
        op.fail(kErrImageSize, __LINE__);
    } else if (src->channels < 1 || src->channels > 4) {
        // The background colour and the line makers' accumulators hold four channels.
        op.fail(kErrChannels, __LINE__);
    } else {
        out->width = e->outWidth;
        out->height = e->outHeight;
    }
    return op.finish(__LINE__);
}

// A slanted output line can cross any source row, so the cache is sized for the full source
// height.
std::uint32_t iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_Rotate(iFace_IObject* engine) {
    return Self(engine)->engine.srcInfo.height;
}

// Without rotation an output line stays on one source height, so as many rows as the kernel has
// taps are enough.
std::uint32_t iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_NoRotate(iFace_IObject* engine) {
    return Self(engine)->taps;
}

EngineResult iFace_CAffineEngine_OnInfoChanged(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_OnInfoChanged", kFile);
    iFace_CAffineEngine* e = engine;
    // Integer division gives 0 for 1 or 2 taps, 1 for 4 and 3 for 8.
    e->halfTaps = (e->taps - 1) / 2;
    const bool rotation = iFace_CAffineEngine_IsRotation(e) != 0;
    if (!rotation) {
        // The lists depend on the transform, both picture sizes and the centre setting, so they
        // are refilled on every change. If that fails, the previous cache function and line maker
        // stay in place.
        iFace_CAffineEngine_CreatePosList(e);
        if (op.failed()) return op.finish(__LINE__);
        e->engine.CalcSrcCacheSize = iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_NoRotate;
    } else {
        iFace_CAffineEngine_DeletePosList(e);
        e->engine.CalcSrcCacheSize = iFace_CAffineEngine_IEngine_Impl_CalcSrcCacheSize_Rotate;
    }
    switch (e->kind) {
        case kAffineNearest:
            e->engine.MakeLine =
                rotation ? iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_NearestNeighbor
                         : iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_NearestNeighbor;
            break;
        case kAffineBilinear:
            e->engine.MakeLine = rotation
                                     ? iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bilinear
                                     : iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bilinear;
            break;
        case kAffineBicubic:
            e->engine.MakeLine = rotation
                                     ? iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bicubic
                                     : iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bicubic;
            break;
        // SetInterpolation admits only kinds 1 to 3, so this catches a kind that has no line
        // maker.
        default:
            op.fail(kErrInternal, __LINE__);
            return op.finish(__LINE__);
    }
    if (e->kind != kAffineNearest) {
        // The second cache describes a picture of output width but source height: halving 2000 x
        // 2000 gives 1000 x 2000. It holds as many lines as there are taps. Nearest neighbour
        // leaves it alone.
        ImageInfo rows = e->engine.outInfo;
        rows.height = e->engine.srcInfo.height;
        iFace_CLineCache_SetCacheMax(e->engine.secondCache, e->taps);
        iFace_CLineCache_SetImageInfo(e->engine.secondCache, &rows);
        if (op.failed()) return op.finish(__LINE__);
    }
    if (e->kind == kAffineBicubic) {
        iFace_CAffineEngine_MakeSplineCurve(e);
        e->kernelScale = iFace_CAffineEngine_KernelScale(e->taps);
        // Only the path without rotation gets these tables, and they are made again on each
        // change.
        if (!rotation) iFace_CAffineEngine_CreateEfecientTables(e);
    }
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_CreatePosList(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_CreatePosList", kFile);
    iFace_CAffineEngine* e = engine;
    // An empty output needs no lists, and this counts as success.
    if (e->outWidth == 0 || e->outHeight == 0) return op.finish(__LINE__);
    MemManager* mm = e->object.memManager;
    const auto entries = [&](std::uint32_t n) {
        return EngineAlloc(mm, std::uint64_t{n} * sizeof(std::int32_t), kFile, __LINE__);
    };
    // Lists only grow: after a width of 1000, one of 600 reuses them and one of 1200 replaces
    // them. Old entries are not carried over, since FillAxis runs through the lists again below.
    if (e->outWidth > e->xCapacity) {
        mm->Free(mm, e->xPositions);
        mm->Free(mm, e->xIndices);
        e->xPositions = static_cast<std::int32_t*>(entries(e->outWidth));
        e->xIndices = static_cast<std::int32_t*>(entries(e->outWidth));
        e->xCapacity = e->outWidth;
    }
    if (e->outHeight > e->yCapacity) {
        mm->Free(mm, e->yPositions);
        mm->Free(mm, e->yIndices);
        e->yPositions = static_cast<std::int32_t*>(entries(e->outHeight));
        e->yIndices = static_cast<std::int32_t*>(entries(e->outHeight));
        e->yCapacity = e->outHeight;
    }
    // The capacities were already raised even if an allocation gave null. DeletePosList sets them
    // back to 0, so the next attempt allocates afresh instead of trusting missing lists.
    if (e->xPositions == nullptr || e->xIndices == nullptr || e->yPositions == nullptr ||
        e->yIndices == nullptr) {
        op.fail(kErrNoMemory, __LINE__);
        op.cleanup();
        iFace_CAffineEngine_DeletePosList(e);
        return op.leave(__LINE__);
    }
    double ox = 0.0, oy = 0.0;
    // With alignment off the offsets stay 0, and output 0 maps exactly to where the inverse puts
    // the origin. The offsets come from the forward diagonal, the scale of each axis.
    if (e->centreAlign != 0) {
        ox = CentreOffset(Element(e->forward, 0, 0));
        oy = CentreOffset(Element(e->forward, 1, 1));
    }
    const ImageInfo& src = e->engine.srcInfo;
    FillAxis(e, e->outWidth, 0, ox, src.width, e->xPositions, e->xIndices);
    FillAxis(e, e->outHeight, 1, oy, src.height, e->yPositions, e->yIndices);
    return op.finish(__LINE__);
}

// Reports under the name of the list's maker, as the pair always has.
void iFace_CAffineEngine_DeletePosList(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_CreatePosList", kFile);
    MemManager* mm = engine->object.memManager;
    for (std::int32_t** list :
         {&engine->xPositions, &engine->xIndices, &engine->yPositions, &engine->yIndices}) {
        // Free ignores null, so this also works before any list was made and after a partly failed
        // allocation.
        mm->Free(mm, *list);
        *list = nullptr;
    }
    engine->xCapacity = 0;
    engine->yCapacity = 0;
    op.leave(__LINE__);
}

EngineResult iFace_CAffineEngine_CalcSrcPixelInterval(iFace_CAffineEngine* engine, std::uint32_t y,
                                                      std::int32_t* startX, std::int32_t* startY,
                                                      std::int32_t* stepX, std::int32_t* stepY) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_CalcSrcPixelInterval", kFile);
    MapToSource(engine, 0.0, double(y));
    const double x0 = iFace_CMatrix_Get(engine->result, 0, 0);
    const double y0 = iFace_CMatrix_Get(engine->result, 1, 0);
    // The second mapping overwrites the shared result, so x0 and y0 had to be read before it.
    MapToSource(engine, 1.0, double(y));
    const double x1 = iFace_CMatrix_Get(engine->result, 0, 0);
    const double y1 = iFace_CMatrix_Get(engine->result, 1, 0);
    *startX = ToFixed(x0);
    *startY = ToFixed(y0);
    *stepX = ToFixed(x1 - x0);
    *stepY = ToFixed(y1 - y0);
    return op.finish(__LINE__);
}

}  // namespace irisweep
